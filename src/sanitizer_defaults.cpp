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

// A program may follow these settings with its own, which then win, by
// defining lumasplit_asan_options: the load fuzzer does.
extern "C" __attribute__((weak)) const char* lumasplit_asan_options();

// Not instrumented: AddressSanitizer calls it before its shadow memory
// exists, and the array of parts below would be poisoned there.
extern "C" __attribute__((no_sanitize_address)) const char* __asan_default_options() {
  static const char kDefaults[] =
      "abort_on_error=1:allocator_may_return_null=1:detect_leaks=1:fast_unwind_on_malloc=0";
  if (lumasplit_asan_options == nullptr) return kDefaults;
  // Joined by hand: the sanitizer reads these before the C library is
  // ready for it.
  static char joined[1024];
  const char* parts[] = {kDefaults, ":", lumasplit_asan_options()};
  unsigned length = 0;
  for (const char* part : parts) {
    for (; *part != '\0' && length + 1 < sizeof joined; ++part) joined[length++] = *part;
  }
  return joined;
}

extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }

extern "C" const char* __lsan_default_suppressions() { return "leak:FreeImage_SaveToMemory\n"; }

// A suppressed leak is no finding, so it prints nothing either: the tests
// check that the tool writes nothing to stderr.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
