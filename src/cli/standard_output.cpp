#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"

int CloseStandardOutput(int status) {
  // A write that failed earlier (a buffer that filled up mid-run) leaves the
  // stream's error flag; the rest is only written here.
  const bool lost_earlier = std::ferror(stdout) != 0;
  errno = 0;
  bool lost_now = std::fflush(stdout) != 0;
  // Closing a copy reports what closing stdout would (a file system that
  // writes back on close), while descriptor 1 stays taken: a file opened
  // later, by a library at exit, cannot get the number of a descriptor the
  // confined process may not read.
  const int copy = dup(STDOUT_FILENO);
  if (!lost_now && copy >= 0) lost_now = close(copy) != 0;
  if (!lost_earlier && !lost_now) return status;
  __fpurge(stdout);  // nothing is written again at exit
  std::fprintf(stderr, "lumasplit: standard output: %s\n",
               errno != 0 ? std::strerror(errno) : "write error");
  return EXIT_FAILURE;
}
