// The tool as it was before it confined itself, for the benchmark of what
// confinement costs alone: main.cpp linked with this in place of
// src/confine/. Never installed or shipped.
#include "confine/confine.h"

void ConfineToRun(const char*, const char*) {}
