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
