// The supervisor: a parent process that runs nothing of the tool's and
// watches the child that does. It exists for two reasons. Landlock grants
// rights only to files that exist, so a run that has to create filtered.tif
// has it made first, empty, and someone must remove it again when the run
// fails. And a decoder that a crafted image took over must not hold the
// user's terminal, so when stdout or stderr is one, the child writes
// through pipes and the parent shows what arrives, escaped.
#pragma once

// May fork; in the parent it never returns. Call it once, before any
// other thread exists, with descriptors above 2 closed.
//
// When `output_path` (a name in the working folder) is absent, or a
// dangling symlink naming a file within the working folder, it first
// creates that file empty with the mode a save gives it (0666 less the
// umask). It forks when it made that file or when stdout or stderr is a
// terminal; otherwise it does nothing more and returns.
// - The call returns in the child, which runs the tool. The child has no
//   controlling terminal and is killed when its parent dies; a terminal on
//   its stdout or stderr is replaced by a pipe to the parent.
// - The parent waits for the child. It writes what arrives on the pipes to
//   the terminal, in order, each byte Printable escapes written as \xhh but
//   newline and tab. It passes on to the child every signal whose default
//   action would end it (but SIGKILL), unless the process was started
//   ignoring that signal, and kills the child with SIGKILL 2 seconds after
//   the first. Stop and continue signals keep their default action. When
//   the child did not exit 0 and the file made is still the empty one, it
//   removes it. It then ends as the child ended: the same exit status
//   (1 when the terminal could not be written), or the same signal, raised
//   again without a second core dump. From the fork on it runs under a
//   seccomp filter of its own.
// Only a SIGKILL of the parent itself can leave the empty file behind.
// When the file cannot be made (a read-only folder, a symlink pointing out
// of the folder) nothing is left; when the fork fails, the file made is
// removed and, where a terminal needed the pipes, the process exits 1 after
// saying so on stderr.
// Returns whether `output_path` exists now, for the caller's rights.
bool ForkSupervisorWhenNeeded(const char* output_path);
