// The tool as it was before it confined itself: main.cpp linked with this
// in place of src/confine/, for the benchmark of what confinement costs
// alone and the tests that hold the confined tool's output to it. Never
// installed or shipped.
#include "confine/confine.h"

void ConfineToRun(const char*, const char*) {}

int EndRun(int status) { return status; }
