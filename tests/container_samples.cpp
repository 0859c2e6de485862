/*
 * Builds small test images in memory as file bytes. ValidFile picks the route by format: PCX and
 * SGI are assembled byte by byte, while other formats go from a FreeImage bitmap through a memory
 * stream. Every route takes its pixels from the same Level pattern, so the output is repeatable
 * from run to run.
 */
#include "container_samples.h"

#include <cstdint>

#include "image_ptr.h"

namespace {

void AppendLittle16(std::string& bytes, unsigned value) {
  bytes += static_cast<char>(value & 0xFF);
  // The cast keeps only the low byte, so bits above the sixteenth are dropped.
  bytes += static_cast<char>(value >> 8);
}

void AppendBig16(std::string& bytes, unsigned value) {
  bytes += static_cast<char>(value >> 8);
  bytes += static_cast<char>(value & 0xFF);
}

void AppendBig32(std::string& bytes, unsigned value) {
  AppendBig16(bytes, value >> 16);
  AppendBig16(bytes, value & 0xFFFF);
}

std::uint8_t Level(unsigned x, unsigned y) {
  // Wraps modulo 256: at x 10, y 20 it is 330 ^ 200 = 386, stored as 130.
  return static_cast<std::uint8_t>((x * 7 + y * 13) ^ (x * y));
}

// FreeImage reads PCX but cannot write it: an 8-bit PCX, each byte as a
// run of one, then the 256-entry palette.
std::string PcxFile(unsigned size) {
  std::string bytes;
  bytes += "\x0A\x05\x01\x08";
  // Corners are inclusive, so a size of 64 is written as 63.
  for (const unsigned value : {0u, 0u, size - 1, size - 1, 72u, 72u}) AppendLittle16(bytes, value);
  // Pads from offset 16, putting the plane count at offset 65.
  bytes.append(48 + 1, '\0');
  bytes += '\x01';              // planes
  AppendLittle16(bytes, size);  // bytes per line
  AppendLittle16(bytes, 2);     // greyscale palette
  bytes.resize(128, '\0');
  for (unsigned y = 0; y < size; ++y) {
    for (unsigned x = 0; x < size; ++x) {
      // A level with its top two bits set would otherwise be read as a run count.
      bytes += '\xC1';
      bytes += static_cast<char>(Level(x, y));
    }
  }
  // Readers look for this marker 769 bytes before the end, so nothing may follow the palette.
  bytes += '\x0C';
  for (unsigned level = 0; level < 256; ++level) bytes.append(3, static_cast<char>(level));
  return bytes;
}

// Nor SGI: an uncompressed one-channel SGI image, rows bottom to top.
std::string SgiFile(unsigned size) {
  std::string bytes;
  AppendBig16(bytes, 474);
  bytes += '\x00';  // verbatim
  bytes += '\x01';  // one byte per channel
  for (const unsigned value : {2u, size, size, 1u}) AppendBig16(bytes, value);
  AppendBig32(bytes, 0);
  AppendBig32(bytes, 255);
  bytes.resize(512, '\0');
  // Testing before decrementing lets the unsigned y reach row 0 without wrapping.
  for (unsigned y = size; y-- > 0;) {
    for (unsigned x = 0; x < size; ++x) bytes += static_cast<char>(Level(x, y));
  }
  return bytes;
}

}  // namespace

// The two TIFF entries differ only in name and flags, which select the compression.
const std::vector<Container> kContainers = {
    {"PNG", "png", FIF_PNG, 8, 0},           {"JPEG", "jpg", FIF_JPEG, 8, 0},
    {"TIFF", "tif", FIF_TIFF, 8, TIFF_NONE}, {"TIFF_LZW", "tif", FIF_TIFF, 8, TIFF_LZW},
    {"BMP", "bmp", FIF_BMP, 8, 0},           {"GIF", "gif", FIF_GIF, 8, 0},
    {"PGM", "pgm", FIF_PGMRAW, 8, 0},        {"TGA", "tga", FIF_TARGA, 8, 0},
    {"WebP", "webp", FIF_WEBP, 24, 0},       {"J2K", "j2k", FIF_J2K, 8, 0},
    {"JP2", "jp2", FIF_JP2, 8, 0},           {"PSD", "psd", FIF_PSD, 24, 0},
    {"ICO", "ico", FIF_ICO, 8, 0},           {"PCX", "pcx", FIF_PCX, 8, 0},
    {"SGI", "sgi", FIF_SGI, 8, 0},
};

// 64 x 64 suits every writer: ICO wants a square, JPEG 2000 enough pixels
// for its resolution levels.
std::string ValidFile(const Container& container) {
  constexpr unsigned kSize = 64;
  if (container.format == FIF_PCX) return PcxFile(kSize);
  if (container.format == FIF_SGI) return SgiFile(kSize);

  ImagePtr grey(FreeImage_Allocate(kSize, kSize, 8));
  for (unsigned y = 0; y < kSize; ++y) {
    // FreeImage counts scanlines from the bottom, so y = 0 is the lowest row here but the top one
    // in PcxFile and SgiFile.
    BYTE* row = FreeImage_GetScanLine(grey.get(), static_cast<int>(y));
    for (unsigned x = 0; x < kSize; ++x) row[x] = Level(x, y);
  }
  ImagePtr image(container.bpp == 24 ? FreeImage_ConvertTo24Bits(grey.get())
                                     : FreeImage_Clone(grey.get()));
  FIMEMORY* memory = FreeImage_OpenMemory();
  std::string bytes;
  // A failed save leaves the result empty.
  if (FreeImage_SaveToMemory(container.format, image.get(), memory, container.flags)) {
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    // The stream owns this buffer, so it must be copied before the stream is closed.
    bytes.assign(reinterpret_cast<const char*>(data), size);
  }
  FreeImage_CloseMemory(memory);
  return bytes;
}
