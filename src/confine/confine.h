// Confinement of the running process to what one run of the tool needs:
// reading its input, writing its output file, and writing to the streams
// it already has open.
#pragma once

// Asks the kernel, best effort and silently, to refuse this process and
// every thread it starts anything but reading `input_path` and writing
// `output_path` (created in its folder when absent) through Landlock, and,
// through a seccomp filter, every call the tool never makes: running a
// program, new processes, sockets, tracing, signals to other processes,
// namespaces, mounts, keyrings and the like fail with EPERM. Threads stay
// possible. Where the kernel offers less (no Landlock, an older ABI, no
// seccomp) the process keeps what the kernel cannot take; nothing is ever
// printed. Call it once, before any other thread exists. In a build with
// AddressSanitizer, what its runtime needs stays allowed.
void ConfineToRun(const char* input_path, const char* output_path);
