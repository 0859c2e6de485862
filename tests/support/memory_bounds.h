// What a process has mapped and holds, and bounds on what it may map: for
// the tests' child processes and the load fuzzer's workers. Every function
// here allocates nothing, so each may be called between fork and exec.
#pragma once

#include <sys/types.h>

#include <cstdint>

// The fields of /proc/PID/statm that are read.
enum class Statm { kMapped = 0, kResident = 1 };

// Field `field` of process `pid`'s /proc/PID/statm in bytes; 0 when it
// cannot be read.
std::uint64_t StatmBytes(pid_t pid, Statm field);

// Lets this process map at most `extra` bytes more address space than it
// has mapped now; 0 lifts the bound (up to the hard limit it was given).
void BoundAddressSpace(std::uint64_t extra);

// Bounds this process's address space to `bytes` in all, for good: what a
// program started after it by exec is given, as under `ulimit -v`.
void LimitAddressSpace(std::uint64_t bytes);
