// Fuzz target: the tool's whole path on arbitrary file bytes, in memory.
// Identify and load, the mode test, BinarizeMaxEntropy, save as TIFF,
// release. Inputs over 1 MiB and images over 4 million pixels are skipped,
// as image libraries' fuzz targets do, so a run measures faults, not size.
#include <cstdint>
#include <cstdio>

#include "binarize/bilevel.h"
#include "cli/cli.h"

namespace {

constexpr std::size_t kMaxInputBytes = 1 << 20;
constexpr std::uint64_t kMaxPixels = 4u << 20;

void IgnoreMessage(FREE_IMAGE_FORMAT, const char*) {}

bool Quiet() {
  FreeImage_SetOutputMessage(IgnoreMessage);
  SilenceLibtiff();
  // BinarizeMaxEntropy prints its threshold line for every input.
  return std::freopen("/dev/null", "w", stdout) != nullptr;
}

// Whether the image's header announces no more pixels than the cap, read
// without decoding where the format allows it.
bool SmallEnough(FREE_IMAGE_FORMAT format, FIMEMORY* memory) {
  if (!FreeImage_FIFSupportsNoPixels(format)) return true;
  FIBITMAP* header = FreeImage_LoadFromMemory(format, memory, FIF_LOAD_NOPIXELS);
  FreeImage_SeekMemory(memory, 0, SEEK_SET);
  if (header == nullptr) return false;
  const std::uint64_t pixels =
      std::uint64_t{FreeImage_GetWidth(header)} * FreeImage_GetHeight(header);
  FreeImage_Unload(header);
  return pixels <= kMaxPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = Quiet();
  (void)quiet;
  if (size > kMaxInputBytes) return 0;

  FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory, 0);
  if (format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format) &&
      SmallEnough(format, memory)) {
    if (FIBITMAP* input = FreeImage_LoadFromMemory(format, memory, 0)) {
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
  }
  FreeImage_CloseMemory(memory);
  return 0;
}
