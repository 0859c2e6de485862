// supervised_child OUTPUT: the supervisor alone, without Landlock or a
// seccomp filter. Calls ForkSupervisorWhenNeeded(OUTPUT) and, in the
// process it returns in, says so, tries to open the controlling terminal,
// and writes an escape sequence (a window title and a bell) to stdout.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "confine/supervisor.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ForkSupervisorWhenNeeded(argv[1]);
  std::printf("child\n");
  const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
  std::printf("/dev/tty: %s\n", terminal < 0 ? std::strerror(errno) : "opened");
  std::printf("\x1b]2;x\x07\n");
  return 0;
}
