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
  const bool lost_now = std::fclose(stdout) != 0;
  if (!lost_earlier && !lost_now) return status;
  std::fprintf(stderr, "lumasplit: standard output: %s\n",
               errno != 0 ? std::strerror(errno) : "write error");
  return EXIT_FAILURE;
}
