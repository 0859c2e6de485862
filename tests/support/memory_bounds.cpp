/*
 * Reads a process's page counts from /proc and sets address-space limits: a soft one relative to
 * what is mapped now, which can be lifted again, or one fixed for good.
 */
#include "memory_bounds.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

std::uint64_t StatmBytes(pid_t pid, Statm field) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  const int file = open(path, O_RDONLY);
  char text[128] = {};
  const ssize_t length = file < 0 ? -1 : read(file, text, sizeof text - 1);
  if (file >= 0) close(file);
  ssize_t i = 0;
  // Steps over `field` numbers: in "500 120 30", kResident leaves i at 4, so 120 is read. A failed
  // read has length -1, so no digit is taken.
  for (int skip = 0; skip < static_cast<int>(field); ++skip) {
    while (i < length && text[i] != ' ') ++i;
    ++i;
  }
  std::uint64_t pages = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

void BoundAddressSpace(std::uint64_t extra) {
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = limit.rlim_max;
  if (extra > 0) {
    const std::uint64_t wanted = StatmBytes(getpid(), Statm::kMapped) + extra;
    if (limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max) limit.rlim_cur = wanted;
  }
  setrlimit(RLIMIT_AS, &limit);
}

void LimitAddressSpace(std::uint64_t bytes) {
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
}
