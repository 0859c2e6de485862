# Finds libseccomp (Debian: libseccomp-dev), with which the build makes the
# tool's seccomp filters (the tool itself does not link it), without needing
# pkg-config: the imported target Seccomp::Seccomp.
include(FindHeaderAndLibrary)
find_header_and_library(Seccomp seccomp.h seccomp)
