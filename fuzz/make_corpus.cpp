// Writes the seed corpus into fuzz/corpus/: for the load target one small
// image of each container FreeImage reads and tells by its bytes, for the binarize target a few
// geometries (odd widths, padding, a single level, every level).
//
// Usage: make_corpus FUZZ_FOLDER
#include <cstdio>
#include <fstream>
#include <string>

#include "container_samples.h"

namespace {

// The load target knows a format by the file's bytes alone, as it has no
// file name: a seed of a format FreeImage knows only by name (PCD, CUT,
// WBMP) would never reach its reader.
bool IdentifiedByBytes(const std::string& bytes) {
  FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                          static_cast<DWORD>(bytes.size()));
  const bool known = FreeImage_GetFileTypeFromMemory(memory, 0) != FIF_UNKNOWN;
  FreeImage_CloseMemory(memory);
  return known;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

// The binarize target's header: width (2 bytes), height, extra pitch, fill.
std::string Geometry(unsigned width, unsigned height, unsigned padding, unsigned fill) {
  return {static_cast<char>(width & 0xFF), static_cast<char>(width >> 8), static_cast<char>(height),
          static_cast<char>(padding), static_cast<char>(fill)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Usage : make_corpus <fuzz_folder>\n");
    return 1;
  }
  const std::string folder = argv[1];
  bool written = true;
  for (const Container& c : kContainers) {
    const std::string bytes = ValidFile(c);
    if (!IdentifiedByBytes(bytes)) continue;
    written = Write(folder + "/corpus/load/" + c.name + "." + c.extension, bytes) && written;
  }

  std::string every_level;
  for (int level = 0; level < 256; ++level) every_level += static_cast<char>(level);
  written = Write(folder + "/corpus/binarize/13x3-pitch16",
                  Geometry(13, 3, 3, 0xA5) + std::string("\x00\xFF\x55\x80", 4)) &&
            written;
  written = Write(folder + "/corpus/binarize/one-level", Geometry(64, 8, 0, 0) + "\x4D") && written;
  written =
      Write(folder + "/corpus/binarize/every-level", Geometry(256, 1, 0, 0xFF) + every_level) &&
      written;
  written = Write(folder + "/corpus/binarize/12-pixels",
                  Geometry(12, 1, 4, 0x0F) +
                      std::string("\x00\x55\xAA\xFF\x55\x00\xFF\xAA\x00\x55\xAA\xFF", 12)) &&
            written;
  written = Write(folder + "/corpus/binarize/empty", Geometry(0, 5, 2, 0) + "\x01") && written;
  return written ? 0 : 1;
}
