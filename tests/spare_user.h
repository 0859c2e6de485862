// A user id no account uses, for the runs of an unprivileged user that
// root starts: what an unprivileged caller gets must hold when the suite
// runs as root too.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

inline constexpr int kSpareUser = 64123;

// Whether kSpareUser can run the test programs: not where the build lies
// in a folder only its owner may enter (root's home, say).
inline bool SpareUserReachesTheBuild() {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const bool reached =
        setgid(kSpareUser) == 0 && setuid(kSpareUser) == 0 && access(LUMASPLIT_BINARY, X_OK) == 0 &&
        access(LUMASPLIT_SUPERVISED, X_OK) == 0 && access(LUMASPLIT_STANDIN, R_OK) == 0;
    _exit(reached ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Why a run as kSpareUser cannot be made here, or empty when it can.
inline std::string WhyNoSpareUserRun() {
  if (geteuid() != 0) return "a run as another user needs root to start it";
  if (!SpareUserReachesTheBuild()) return "another user cannot reach the build's folder";
  return "";
}
