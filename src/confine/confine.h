// Confinement of the running process to what one run of the tool needs:
// reading its input, writing its output file, and writing to the streams
// it already has open. Two layers, each enough alone for what it covers:
// Landlock decides which files may be reached, the seccomp filter which
// calls may be made at all.
#pragma once

#include "confine/landlock_rights.h"

// Asks the kernel, best effort and silently, to confine this process and
// every thread it starts to what one run needs. First the process lets go
// of what it inherited: every descriptor above 2 is closed but the one the
// input is named by, as /dev/fd/N or /proc/self/fd/N, when it is the input
// file itself; stdin is /dev/null unless
// it is the input, and a closed stdout or stderr gets a /dev/null that
// cannot be written, so that no file the run opens takes its number. Then
// ForkSupervisorWhenNeeded may split the run in two, and the call returns
// in the child. Then Landlock to `input_path` and `output_path` (as
// ChooseLandlockRights grants them), and the seccomp filter. Where the
// kernel offers less (no Landlock, an older ABI, no seccomp) the process
// keeps what the kernel cannot take; nothing is printed but when a
// terminal cannot be kept from the decoder (see supervisor.h). Call it
// once, before any other thread exists. In a build with AddressSanitizer,
// what its runtime needs stays allowed.
void ConfineToRun(const char* input_path, const char* output_path);

// Ends the run with `status`, once standard output is flushed: where
// ConfineToRun made this process the supervised child, in a build without
// AddressSanitizer (whose leak check runs at exit), at once with _exit, as
// nothing is left to flush and exit's teardown would only copy pages it
// shares with its parent; otherwise it returns `status` for main to return.
int EndRun(int status);

// The kernel's Landlock ABI version, or 0 when it has no Landlock.
int LandlockAbi();

// Restricts this thread, and every thread and process it starts later, to
// `rights`. False when they handle nothing or the kernel refuses; the
// caller must have set no_new_privs, unless it is privileged.
bool RestrictFileAccess(const LandlockRights& rights);

// Loads the tool's seccomp filter, or with `for_sanitizer_runtime` the
// wider one a sanitized build needs, for this thread and every one it
// starts later. It allows only the calls a run makes, and those only with
// the arguments a run gives; every other call, and every call of another
// architecture, fails with EPERM (clone3 with ENOSYS, so that glibc falls
// back to clone, whose flags the filter reads). False when the kernel
// refuses it; the caller must have set no_new_privs, unless it is
// privileged.
bool LoadSyscallFilter(bool for_sanitizer_runtime);

// Loads the supervising parent's own seccomp filter, which allows only
// what it does from the fork on: relaying its child's pipes, passing
// signals to `child`, removing the placeholder and ending as the child
// ended. False when the kernel refuses it.
bool LoadSupervisorSyscallFilter(int child, bool for_sanitizer_runtime);
