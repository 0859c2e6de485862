// The seccomp filters, made at build time by make_syscall_filter with
// libseccomp and loaded by the tool as they are: building one at run time
// would take libseccomp most of a millisecond.
#pragma once

#include <cstdint>

// Where the filters compare a signal's target with the process itself, they
// hold this value instead of its id, which is written in before loading. It
// is above every process id Linux gives (at most 2^22) and no call number,
// flag or architecture a filter tests.
inline constexpr std::uint32_t kOwnProcessPlaceholder = 0x5ca1ab1e;

// Where the supervisor's filter compares a signal's target with its child,
// it holds this value instead of the child's id, written in before loading.
inline constexpr std::uint32_t kChildProcessPlaceholder = 0x5ca1ab1f;
