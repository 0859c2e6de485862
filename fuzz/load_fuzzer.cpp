// Fuzz target: the tool's whole path on arbitrary file bytes, in memory.
// Identify and load, the mode test, BinarizeMaxEntropy, save as TIFF,
// release. Inputs over 1 MiB, images whose header announces over 4 million
// pixels and floating-point images (which the tool refuses at the mode
// test) are skipped, so a run measures faults, not size.
//
// A finding must be the tool's own: FreeImage first loads each input alone
// (library_alone.h), and an input it fails on there is named as the
// library's fault and not run here. With LUMASPLIT_FUZZ_VERDICTS set, each
// input's verdict is printed on stderr as "verdict: WHAT" (not loadable,
// library fault, too large, run), which the replay tests check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "binarize/bilevel.h"
#include "cli/cli.h"
#include "library_alone.h"
#include "memory_bounds.h"

namespace {

constexpr std::size_t kMaxInputBytes = 1 << 20;

// Silences the library and the tool's threshold line, which
// BinarizeMaxEntropy prints for every input. Returns whether stdout could
// be silenced.
bool Quiet() {
  FreeImage_SetOutputMessage([](FREE_IMAGE_FORMAT, const char*) {});
  SilenceLibtiff();
  return std::freopen("/dev/null", "w", stdout) != nullptr;
}

// The tool's path from the load on, each stage within kStageBytes.
void Convert(FIMEMORY* memory, FREE_IMAGE_FORMAT format) {
  BoundAddressSpace(kStageBytes);
  if (FIBITMAP* input = FreeImage_LoadFromMemory(format, memory, 0)) {
    BoundAddressSpace(kStageBytes);
    if (FreeImage_GetImageType(input) == FIT_BITMAP && FreeImage_GetBPP(input) == 8) {
      if (FIBITMAP* output = BinarizeMaxEntropy(input)) {
        FIMEMORY* saved = FreeImage_OpenMemory();
        FreeImage_SaveToMemory(FIF_TIFF, output, saved, 0);
        FreeImage_CloseMemory(saved);
        FreeImage_Unload(output);
      }
    }
    FreeImage_Unload(input);
  }
  BoundAddressSpace(0);
}

}  // namespace

// Fast unwinding on each allocation, which the sanitizer build otherwise
// turns off for its leak suppression: OpenJPEG, say, makes millions of
// small allocations on some inputs, and the full unwinder takes seconds
// over them. Leak stacks then stop inside FreeImage, which has no frame
// pointers; its leaks in loading are told by the worker instead.
extern "C" const char* lumasplit_asan_options() { return "fast_unwind_on_malloc=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  [[maybe_unused]] static const bool quiet = Quiet();
  static const bool verdicts = std::getenv("LUMASPLIT_FUZZ_VERDICTS") != nullptr;
  if (size > kMaxInputBytes) return 0;

  FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
  const FREE_IMAGE_FORMAT format = ReadableFormat(memory);
  const LibraryVerdict alone =
      format != FIF_UNKNOWN ? CheckLibraryAlone(data, size) : LibraryVerdict{false, ""};
  if (!alone.fault.empty()) ReportLibraryFault(data, size, format, alone.fault);
  if (alone.run_here) Convert(memory, format);
  FreeImage_CloseMemory(memory);
  if (verdicts) {
    const char* what = format == FIF_UNKNOWN  ? "not loadable"
                       : !alone.fault.empty() ? "library fault"
                       : !alone.run_here      ? "too large"
                                              : "run";
    std::fprintf(stderr, "verdict: %s\n", what);
  }
  return 0;
}
