// The output file made to exist before the process confines itself:
// Landlock grants rights to files that exist, so a run that had to create
// filtered.tif could otherwise only be granted its whole folder.
#pragma once

// Makes sure `output_path` (a name in the working folder) exists. When it
// does already, does nothing. When it is absent, or a dangling symlink
// naming a file within the working folder, creates that file empty with
// the mode a save gives it (0666 less the umask), then forks:
// - the call returns in the child, which runs the tool and is killed when
//   its parent dies;
// - the parent runs nothing of the tool's. It waits for the child, passes
//   SIGINT, SIGTERM and SIGHUP on to it (unless the process was started
//   ignoring them), and kills it with SIGKILL 2 seconds after the first.
//   When the child did not exit 0 and the file is still the empty one it
//   made, it removes it. It then ends as the child ended: the same exit
//   status, or the same signal, raised again without a second core dump.
// Only a SIGKILL of the parent itself can leave the empty file behind.
// When the file cannot be made (a read-only folder, a symlink pointing out
// of the folder) or the fork fails, nothing is left and no child started.
// Returns whether `output_path` exists now, for the caller's rights.
bool PrepareOutputFile(const char* output_path);
