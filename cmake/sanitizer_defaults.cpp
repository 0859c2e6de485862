// Compiled into every program of the sanitizer build (LUMASPLIT_SANITIZE),
// so that each run behaves alike however it is started: by CTest, as a
// child of the tests, or by hand.
// - A finding aborts: a sanitizer's default exit status 1 would pass for
//   the tool's own failure status.
// - malloc returns null on an impossible size, as it does in the normal
//   build, instead of the sanitizer stopping the run.
// - Leak reports carry whole call stacks (FreeImage has no frame pointers,
//   so the fast unwinder stops inside it), which lets the one suppression
//   name the library's own leak: its PSD writer loses 768 bytes per save,
//   which tests make through FreeImage_SaveToMemory. The tool never calls
//   it, so any image the tool forgets to release is still a finding.

extern "C" const char* __asan_default_options() {
  return "abort_on_error=1:allocator_may_return_null=1:detect_leaks=1:fast_unwind_on_malloc=0";
}

extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }

extern "C" const char* __lsan_default_suppressions() { return "leak:FreeImage_SaveToMemory\n"; }

// A suppressed leak is no finding, so it prints nothing either: the tests
// check that the tool writes nothing to stderr.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
