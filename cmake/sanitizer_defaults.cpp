// Compiled into every program of the sanitizer build (LUMASPLIT_SANITIZE),
// so that each run behaves alike however it is started: by CTest, as a
// child of the tests, or by hand.
// - A finding aborts: a sanitizer's default exit status 1 would pass for
//   the tool's own failure status.
// - malloc returns null on an impossible size, as it does in the normal
//   build, instead of the sanitizer stopping the run.
// - Leaks inside FreeImage and the codecs it carries are the library's.

extern "C" const char* __asan_default_options() {
  return "abort_on_error=1:allocator_may_return_null=1:detect_leaks=1";
}

extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }

extern "C" const char* __lsan_default_suppressions() { return "leak:libfreeimage.so\n"; }

// A suppressed leak is no finding, so it prints nothing either: the tests
// check that the tool writes nothing to stderr.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
