#include "container_samples.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>

#include "image_ptr.h"
#include "support.h"

void AppendLittle16(std::string& bytes, unsigned value) {
  bytes += static_cast<char>(value & 0xFF);
  bytes += static_cast<char>(value >> 8);
}

void AppendLittle32(std::string& bytes, unsigned value) {
  AppendLittle16(bytes, value & 0xFFFF);
  AppendLittle16(bytes, value >> 16);
}

void AppendBig16(std::string& bytes, unsigned value) {
  bytes += static_cast<char>(value >> 8);
  bytes += static_cast<char>(value & 0xFF);
}

void AppendBig32(std::string& bytes, unsigned value) {
  AppendBig16(bytes, value >> 16);
  AppendBig16(bytes, value & 0xFFFF);
}

std::uint8_t SampleLevel(unsigned x, unsigned y) {
  return static_cast<std::uint8_t>((x * 7 + y * 13) ^ (x * y));
}

namespace {

// FreeImage writes `pixels` made of SampleLevel in `format`; empty when it cannot.
std::string SavedFile(FREE_IMAGE_FORMAT format, Pixels pixels, int flags, unsigned size) {
  ImagePtr grey = MakeGreyImage(size, size, SampleLevel);
  RGBQUAD* palette = FreeImage_GetPalette(grey.get());
  for (unsigned level = 0; level < 256; ++level) {
    palette[level].rgbRed = palette[level].rgbGreen = palette[level].rgbBlue =
        static_cast<BYTE>(level);
  }
  ImagePtr image;
  switch (pixels) {
    case Pixels::kGrey:
      image.reset(FreeImage_Clone(grey.get()));
      break;
    case Pixels::kBilevel:
      image.reset(FreeImage_Threshold(grey.get(), 128));
      break;
    case Pixels::kColour:
      image.reset(FreeImage_ConvertTo24Bits(grey.get()));
      break;
    case Pixels::kFloat:
      image.reset(FreeImage_ConvertToFloat(grey.get()));
      break;
    case Pixels::kColourFloat:
      image.reset(FreeImage_ConvertToRGBF(grey.get()));
      break;
  }
  FIMEMORY* memory = FreeImage_OpenMemory();
  std::string bytes;
  if (image != nullptr && FreeImage_SaveToMemory(format, image.get(), memory, flags) != FALSE) {
    BYTE* data = nullptr;
    DWORD length = 0;
    FreeImage_AcquireMemory(memory, &data, &length);
    bytes.assign(reinterpret_cast<const char*>(data), length);
  }
  FreeImage_CloseMemory(memory);
  return bytes;
}

// An 8-bit PCX, each byte as a run of one, then the 256-entry palette.
std::string PcxFile(unsigned size) {
  std::string bytes;
  bytes += "\x0A\x05\x01\x08";
  for (const unsigned value : {0u, 0u, size - 1, size - 1, 72u, 72u}) AppendLittle16(bytes, value);
  bytes.append(48 + 1, '\0');
  bytes += '\x01';              // planes
  AppendLittle16(bytes, size);  // bytes per line
  AppendLittle16(bytes, 2);     // greyscale palette
  bytes.resize(128, '\0');
  for (unsigned y = 0; y < size; ++y) {
    for (unsigned x = 0; x < size; ++x) {
      bytes += '\xC1';
      bytes += static_cast<char>(SampleLevel(x, y));
    }
  }
  bytes += '\x0C';
  for (unsigned level = 0; level < 256; ++level) bytes.append(3, static_cast<char>(level));
  return bytes;
}

// An RLE8 BMP with a grey palette: each run of one level as a count and the
// level, each row closed by an end of line except the last, which the end
// of the bitmap closes. FreeImage refuses an end of line before the end of
// the bitmap (as its own writer puts it).
std::string BmpRleFile(unsigned size) {
  std::string pixels;
  for (unsigned y = 0; y < size; ++y) {
    for (unsigned x = 0; x < size;) {
      unsigned run = 1;
      while (x + run < size && run < 255 && SampleLevel(x + run, y) == SampleLevel(x, y)) ++run;
      pixels += static_cast<char>(run);
      pixels += static_cast<char>(SampleLevel(x, y));
      x += run;
    }
    pixels += y + 1 < size ? std::string(2, '\0') : std::string("\0\1", 2);
  }
  const unsigned offset = 14 + 40 + 1024;
  std::string bytes = "BM";
  for (const unsigned value :
       {offset + static_cast<unsigned>(pixels.size()), 0u, offset, 40u, size, size}) {
    AppendLittle32(bytes, value);
  }
  AppendLittle16(bytes, 1);  // planes
  AppendLittle16(bytes, 8);
  for (const unsigned value : {1u, static_cast<unsigned>(pixels.size()), 2835u, 2835u, 256u, 0u}) {
    AppendLittle32(bytes, value);
  }
  for (unsigned level = 0; level < 256; ++level) {
    bytes.append(3, static_cast<char>(level));
    bytes += '\0';
  }
  return bytes + pixels;
}

// The 512-byte header of a one-channel SGI image of one byte per channel.
std::string SgiHeader(unsigned size, bool rle) {
  std::string bytes;
  AppendBig16(bytes, 474);
  bytes += rle ? '\x01' : '\x00';
  bytes += '\x01';
  for (const unsigned value : {2u, size, size, 1u}) AppendBig16(bytes, value);
  AppendBig32(bytes, 0);
  AppendBig32(bytes, 255);
  bytes.resize(512, '\0');
  return bytes;
}

// An uncompressed SGI image, rows bottom to top.
std::string SgiFile(unsigned size) {
  std::string bytes = SgiHeader(size, false);
  for (unsigned y = size; y-- > 0;) {
    for (unsigned x = 0; x < size; ++x) bytes += static_cast<char>(SampleLevel(x, y));
  }
  return bytes;
}

// A run-length SGI image: the tables of row offsets and lengths, then each
// row as one literal packet and the closing zero.
std::string SgiRleFile(unsigned size) {
  std::string bytes = SgiHeader(size, true);
  const unsigned row_length = 1 + size + 1;
  const unsigned first_row = 512 + 8 * size;
  for (unsigned row = 0; row < size; ++row) AppendBig32(bytes, first_row + row * row_length);
  for (unsigned row = 0; row < size; ++row) AppendBig32(bytes, row_length);
  for (unsigned y = size; y-- > 0;) {
    bytes += static_cast<char>(0x80 | size);
    for (unsigned x = 0; x < size; ++x) bytes += static_cast<char>(SampleLevel(x, y));
    bytes += '\0';
  }
  return bytes;
}

// A Sun raster of 8 bits with a grey colour map; `encoded` packs runs as
// the format's 0x80 escapes. The map holds 255 colours: FreeImage refuses
// a full one of 256 as an invalid palette.
std::string SunRaster(unsigned size, bool encoded) {
  constexpr unsigned kColours = 255;
  std::string pixels;
  for (unsigned y = 0; y < size; ++y) {
    for (unsigned x = 0; x < size;) {
      const std::uint8_t value = SampleLevel(x, y);
      unsigned run = 1;
      while (x + run < size && run < 256 && SampleLevel(x + run, y) == value) ++run;
      if (encoded && (run >= 3 || value == 0x80)) {
        pixels += '\x80';
        pixels += static_cast<char>(run - 1);
        if (run > 1 || value != 0x80) pixels += static_cast<char>(value);
      } else {
        pixels.append(run, static_cast<char>(value));
      }
      x += run;
    }
  }
  std::string bytes;
  AppendBig32(bytes, 0x59A66A95);
  for (const unsigned value : {size, size, 8u, static_cast<unsigned>(pixels.size()),
                               encoded ? 2u : 1u, 1u, 3 * kColours}) {
    AppendBig32(bytes, value);
  }
  for (int channel = 0; channel < 3; ++channel) {
    for (unsigned level = 0; level < kColours; ++level) bytes += static_cast<char>(level);
  }
  return bytes + pixels;
}

std::string RasFile(unsigned size) { return SunRaster(size, false); }
std::string RasRleFile(unsigned size) { return SunRaster(size, true); }

// An X bitmap: C source text, eight pixels a byte, least significant first.
std::string XbmFile(unsigned size) {
  std::string text = "#define sample_width " + std::to_string(size) + "\n#define sample_height " +
                     std::to_string(size) + "\nstatic unsigned char sample_bits[] = {\n";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned y = 0; y < size; ++y) {
    for (unsigned x = 0; x < size; x += 8) {
      unsigned byte = 0;
      for (unsigned bit = 0; bit < 8; ++bit)
        byte |= (SampleLevel(x + bit, y) >= 128 ? 1u : 0u) << bit;
      text += "0x";
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
      text += y + 1 == size && x + 8 >= size ? "};\n" : ",";
    }
    text += '\n';
  }
  return text;
}

// An IFF chunk: its id, its big-endian length, the data, padded to even.
std::string Chunk(const char* id, const std::string& data) {
  std::string bytes = id;
  AppendBig32(bytes, static_cast<unsigned>(data.size()));
  bytes += data;
  if (data.size() % 2 != 0) bytes += '\0';
  return bytes;
}

// An ILBM of eight bit planes with a grey colour map, each plane row packed
// by ByteRun1 as one literal run.
std::string IlbmFile(unsigned size) {
  std::string header;
  AppendBig16(header, size);
  AppendBig16(header, size);
  AppendBig32(header, 0);  // position
  header += '\x08';        // planes
  header += '\x00';        // no mask
  header += '\x01';        // ByteRun1
  header += '\x00';
  AppendBig16(header, 0);  // transparent colour
  header += "\x01\x01";    // aspect
  AppendBig16(header, size);
  AppendBig16(header, size);
  std::string map;
  for (unsigned level = 0; level < 256; ++level) map.append(3, static_cast<char>(level));
  const unsigned row_bytes = (size + 15) / 16 * 2;
  std::string body;
  for (unsigned y = 0; y < size; ++y) {
    for (unsigned plane = 0; plane < 8; ++plane) {
      body += static_cast<char>(row_bytes - 1);
      for (unsigned i = 0; i < row_bytes; ++i) {
        unsigned byte = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
          const unsigned x = i * 8 + bit;
          const unsigned level = x < size ? SampleLevel(x, y) : 0;
          byte |= ((level >> plane) & 1u) << (7 - bit);
        }
        body += static_cast<char>(byte);
      }
    }
  }
  return Chunk("FORM", "ILBM" + Chunk("BMHD", header) + Chunk("CMAP", map) + Chunk("BODY", body));
}

// A Koala Painter picture: the C64 load address, then the multicolour
// bitmap of 320 x 200, the two colour memories and the background colour.
std::string KoalaFile(unsigned) {
  std::string bytes("\x00\x60", 2);
  bytes.reserve(10003);
  for (unsigned i = 0; i < 8000; ++i) bytes += static_cast<char>(SampleLevel(i % 320, i / 320));
  for (unsigned i = 0; i < 1000; ++i) bytes += static_cast<char>(0x1B);  // white, dark grey
  for (unsigned i = 0; i < 1000; ++i) bytes += static_cast<char>(0x0C);  // grey
  bytes += '\x00';                                                       // black
  return bytes;
}

// A Dr. Halo CUT picture: width, height, then each row as one literal
// packet, its closing zero and the byte count of the next row.
std::string CutFile(unsigned size) {
  std::string bytes;
  AppendLittle16(bytes, size);
  AppendLittle16(bytes, size);
  AppendLittle16(bytes, 0);
  for (unsigned y = 0; y < size; ++y) {
    AppendLittle16(bytes, size + 2);
    bytes += static_cast<char>(size);
    for (unsigned x = 0; x < size; ++x) bytes += static_cast<char>(SampleLevel(x, y));
    bytes += '\0';
  }
  return bytes;
}

// The 128 bytes before a DDS surface: magic, header, pixel format, caps.
std::string DdsHeader(unsigned size, bool dxt1) {
  std::string bytes = "DDS ";
  AppendLittle32(bytes, 124);
  AppendLittle32(bytes, dxt1 ? 0x81007 : 0x100F);  // caps, height, width, format, pitch or size
  AppendLittle32(bytes, size);
  AppendLittle32(bytes, size);
  AppendLittle32(bytes, dxt1 ? size * size / 2 : size * 3);
  AppendLittle32(bytes, 0);  // depth
  AppendLittle32(bytes, 0);  // mipmaps
  bytes.append(44, '\0');
  AppendLittle32(bytes, 32);
  if (dxt1) {
    AppendLittle32(bytes, 0x4);
    bytes += "DXT1";
    bytes.append(20, '\0');
  } else {
    AppendLittle32(bytes, 0x40);
    AppendLittle32(bytes, 0);
    for (const unsigned value : {24u, 0xFF0000u, 0xFF00u, 0xFFu, 0u}) AppendLittle32(bytes, value);
  }
  AppendLittle32(bytes, 0x1000);  // a texture
  bytes.append(16, '\0');
  return bytes;
}

// An uncompressed DDS of 24-bit pixels, top row first.
std::string DdsFile(unsigned size) {
  std::string bytes = DdsHeader(size, false);
  for (unsigned y = 0; y < size; ++y) {
    for (unsigned x = 0; x < size; ++x) bytes.append(3, static_cast<char>(SampleLevel(x, y)));
  }
  return bytes;
}

// A DXT1 DDS: each 4 x 4 block two grey 5:6:5 end colours and 2-bit indices.
std::string DdsDxt1File(unsigned size) {
  std::string bytes = DdsHeader(size, true);
  for (unsigned by = 0; by < size / 4; ++by) {
    for (unsigned bx = 0; bx < size / 4; ++bx) {
      const unsigned level = SampleLevel(bx, by) | 8;
      AppendLittle16(bytes, (level >> 3) << 11 | (level >> 2) << 5 | (level >> 3));
      AppendLittle16(bytes, 0);
      AppendLittle32(bytes, SampleLevel(by, bx) * 0x01010101u);
    }
  }
  return bytes;
}

// A version 2 PICT of one PackBitsRect opcode: 8-bit indexed pixels with a
// grey colour table, each row one PackBits literal run.
std::string PictFile(unsigned size) {
  std::string rect;
  for (const unsigned value : {0u, 0u, size, size}) AppendBig16(rect, value);
  std::string bytes(512, '\0');
  AppendBig16(bytes, 0);  // picture size, set below
  bytes += rect;
  AppendBig16(bytes, 0x0011);
  AppendBig16(bytes, 0x02FF);
  AppendBig16(bytes, 0x0C00);  // header: version -2, 72 dpi, the frame
  AppendBig16(bytes, 0xFFFE);
  AppendBig16(bytes, 0);
  AppendBig32(bytes, 72 << 16);
  AppendBig32(bytes, 72 << 16);
  bytes += rect;
  AppendBig32(bytes, 0);
  AppendBig16(bytes, 0x0001);  // the clip region: the frame
  AppendBig16(bytes, 10);
  bytes += rect;
  AppendBig16(bytes, 0x0098);
  AppendBig16(bytes, 0x8000 | size);  // row bytes, a pixel map
  bytes += rect;
  AppendBig16(bytes, 0);  // version
  AppendBig16(bytes, 0);  // packing: PackBits
  AppendBig32(bytes, 0);
  AppendBig32(bytes, 72 << 16);
  AppendBig32(bytes, 72 << 16);
  for (const unsigned value : {0u, 8u, 1u, 8u}) AppendBig16(bytes, value);  // indexed, 8 bits
  bytes.append(12, '\0');
  AppendBig32(bytes, 0);  // colour table seed
  AppendBig16(bytes, 0);
  AppendBig16(bytes, 255);
  for (unsigned level = 0; level < 256; ++level) {
    AppendBig16(bytes, level);
    for (int channel = 0; channel < 3; ++channel) AppendBig16(bytes, level * 0x101);
  }
  bytes += rect;  // source
  bytes += rect;  // destination
  AppendBig16(bytes, 0);
  for (unsigned y = 0; y < size; ++y) {
    bytes += static_cast<char>(size + 1);
    bytes += static_cast<char>(size - 1);
    for (unsigned x = 0; x < size; ++x) bytes += static_cast<char>(SampleLevel(x, y));
  }
  if (bytes.size() % 2 != 0) bytes += '\0';
  AppendBig16(bytes, 0x00FF);
  const std::size_t length = bytes.size() - 512;
  bytes[512] = static_cast<char>((length >> 8) & 0xFF);
  bytes[513] = static_cast<char>(length & 0xFF);
  return bytes;
}

// A PNG-style chunk: length, type and data, and the CRC of type and data.
std::string PngChunk(const std::string& type, const std::string& data) {
  std::string bytes;
  AppendBig32(bytes, static_cast<unsigned>(data.size()));
  AppendBig32(bytes, 0);
  bytes.replace(4, 4, type);
  bytes += data;
  const std::string covered = type + data;
  AppendBig32(bytes, static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(covered.data()),
                                                 static_cast<uInt>(covered.size()))));
  return bytes;
}

// A single-frame MNG: its header, the chunks of FreeImage's own grey PNG,
// the end.
std::string MngFile(unsigned size) {
  std::string header;
  for (const unsigned value : {size, size, 1u, 0u, 0u, 0u, 1u}) AppendBig32(header, value);
  const std::string png = SavedFile(FIF_PNG, Pixels::kGrey, 0, size);
  if (png.size() <= 8) return "";
  return "\x8AMNG\r\n\x1A\n" + PngChunk("MHDR", header) + png.substr(8) + PngChunk("MEND", "");
}

// A Kodak Photo CD image at its base resolution, which FreeImage reads by
// default: 768 x 512 at offset 192 KiB, rows in pairs of luma with one row
// of each chroma. The header carries no signature, only the orientation.
// The file ends with a spare sector: at exactly 768 KiB LibRaw would claim
// it as a camera's raw file, which it knows by size.
std::string PcdFile(unsigned) {
  constexpr unsigned kWidth = 768, kHeight = 512;
  std::string bytes(196608, '\0');
  bytes.reserve(bytes.size() + std::size_t{kHeight} / 2 * kWidth * 3);
  for (unsigned y = 0; y < kHeight; y += 2) {
    for (unsigned row = y; row < y + 2; ++row) {
      for (unsigned x = 0; x < kWidth; ++x) bytes += static_cast<char>(SampleLevel(x, row));
    }
    bytes.append(kWidth / 2, static_cast<char>(156));  // the chroma of grey
    bytes.append(kWidth / 2, static_cast<char>(137));
  }
  bytes.append(2048, '\0');
  return bytes;
}

// A camera raw file as LibRaw knows one without a header, by its size
// alone: 62,464 bytes are a Kodak DC20's 8-bit sensor dump.
std::string RawFile(unsigned) {
  std::string bytes;
  for (unsigned i = 0; i < 62464; ++i) bytes += static_cast<char>(SampleLevel(i % 256, i / 256));
  return bytes;
}

}  // namespace

const std::vector<Container> kContainers = {
    {"PNG", "png", FIF_PNG, Pixels::kGrey, 0, nullptr},
    {"PNG_INTERLACED", "png", FIF_PNG, Pixels::kGrey, PNG_INTERLACED, nullptr},
    {"JPEG", "jpg", FIF_JPEG, Pixels::kGrey, 0, nullptr},
    {"JPEG_PROGRESSIVE", "jpg", FIF_JPEG, Pixels::kGrey, JPEG_PROGRESSIVE, nullptr},
    {"JNG", "jng", FIF_JNG, Pixels::kGrey, 0, nullptr},
    {"MNG", "mng", FIF_MNG, Pixels::kGrey, 0, MngFile},
    {"TIFF", "tif", FIF_TIFF, Pixels::kGrey, TIFF_NONE, nullptr},
    {"TIFF_LZW", "tif", FIF_TIFF, Pixels::kGrey, TIFF_LZW, nullptr},
    {"TIFF_PACKBITS", "tif", FIF_TIFF, Pixels::kGrey, TIFF_PACKBITS, nullptr},
    {"TIFF_DEFLATE", "tif", FIF_TIFF, Pixels::kGrey, TIFF_ADOBE_DEFLATE, nullptr},
    {"TIFF_JPEG", "tif", FIF_TIFF, Pixels::kGrey, TIFF_JPEG, nullptr},
    {"TIFF_FAX3", "tif", FIF_TIFF, Pixels::kBilevel, TIFF_CCITTFAX3, nullptr},
    {"TIFF_FAX4", "tif", FIF_TIFF, Pixels::kBilevel, TIFF_CCITTFAX4, nullptr},
    {"TIFF_LOGLUV", "tif", FIF_TIFF, Pixels::kColourFloat, TIFF_LOGLUV, nullptr},
    {"BMP", "bmp", FIF_BMP, Pixels::kGrey, 0, nullptr},
    {"BMP_RLE", "bmp", FIF_BMP, Pixels::kGrey, 0, BmpRleFile},
    {"GIF", "gif", FIF_GIF, Pixels::kGrey, 0, nullptr},
    {"PBM", "pbm", FIF_PBMRAW, Pixels::kBilevel, 0, nullptr},
    {"PBM_ASCII", "pbm", FIF_PBM, Pixels::kBilevel, PNM_SAVE_ASCII, nullptr},
    {"PGM", "pgm", FIF_PGMRAW, Pixels::kGrey, 0, nullptr},
    {"PGM_ASCII", "pgm", FIF_PGM, Pixels::kGrey, PNM_SAVE_ASCII, nullptr},
    {"PPM", "ppm", FIF_PPMRAW, Pixels::kColour, 0, nullptr},
    {"PPM_ASCII", "ppm", FIF_PPM, Pixels::kColour, PNM_SAVE_ASCII, nullptr},
    {"PFM", "pfm", FIF_PFM, Pixels::kFloat, 0, nullptr},
    {"HDR", "hdr", FIF_HDR, Pixels::kColourFloat, 0, nullptr},
    {"EXR", "exr", FIF_EXR, Pixels::kFloat, 0, nullptr},
    {"EXR_FLOAT", "exr", FIF_EXR, Pixels::kFloat, EXR_FLOAT | EXR_NONE, nullptr},
    {"TGA", "tga", FIF_TARGA, Pixels::kGrey, 0, nullptr},
    {"TGA_RLE", "tga", FIF_TARGA, Pixels::kGrey, TARGA_SAVE_RLE, nullptr},
    {"WebP", "webp", FIF_WEBP, Pixels::kColour, 0, nullptr},
    {"J2K", "j2k", FIF_J2K, Pixels::kGrey, 0, nullptr},
    {"JP2", "jp2", FIF_JP2, Pixels::kGrey, 0, nullptr},
    {"PSD", "psd", FIF_PSD, Pixels::kColour, 0, nullptr},
    {"ICO", "ico", FIF_ICO, Pixels::kGrey, 0, nullptr},
    {"XPM", "xpm", FIF_XPM, Pixels::kGrey, 0, nullptr},
    {"WBMP", "wbmp", FIF_WBMP, Pixels::kBilevel, 0, nullptr},
    {"PCX", "pcx", FIF_PCX, Pixels::kGrey, 0, PcxFile},
    {"SGI", "sgi", FIF_SGI, Pixels::kGrey, 0, SgiFile},
    {"SGI_RLE", "sgi", FIF_SGI, Pixels::kGrey, 0, SgiRleFile},
    {"RAS", "ras", FIF_RAS, Pixels::kGrey, 0, RasFile},
    {"RAS_RLE", "ras", FIF_RAS, Pixels::kGrey, 0, RasRleFile},
    {"XBM", "xbm", FIF_XBM, Pixels::kBilevel, 0, XbmFile},
    {"IFF", "iff", FIF_IFF, Pixels::kGrey, 0, IlbmFile},
    {"KOALA", "koa", FIF_KOALA, Pixels::kColour, 0, KoalaFile},
    {"CUT", "cut", FIF_CUT, Pixels::kGrey, 0, CutFile},
    {"DDS", "dds", FIF_DDS, Pixels::kColour, 0, DdsFile},
    {"DDS_DXT1", "dds", FIF_DDS, Pixels::kColour, 0, DdsDxt1File},
    {"PICT", "pict", FIF_PICT, Pixels::kGrey, 0, PictFile},
    {"PCD", "pcd", FIF_PCD, Pixels::kColour, 0, PcdFile},
    {"RAW", "raw", FIF_RAW, Pixels::kColour, 0, RawFile},
};

// 64 x 64 suits every writer: ICO wants a square, JPEG 2000 enough pixels
// for its resolution levels.
void PrintTo(const Container& container, std::ostream* out) { *out << container.name; }

std::string ValidFile(const Container& container) {
  constexpr unsigned kSize = 64;
  if (container.by_hand != nullptr) return container.by_hand(kSize);
  return SavedFile(container.format, container.pixels, container.flags, kSize);
}

const Container& ContainerNamed(const std::string& name) {
  for (const Container& container : kContainers) {
    if (name == container.name) return container;
  }
  throw std::invalid_argument(name);
}

std::string VariantName(int variant) {
  if (variant == 0) return "intact";
  if (variant < kTruncations) return "truncated to " + std::to_string(variant) + " of 20";
  if (variant == kTruncations) return "last byte cut";
  return "overwrite round " + std::to_string(variant - kTruncations - 1);
}

std::string Damaged(const std::string& valid, const char* name, int variant) {
  if (variant == 0) return valid;
  if (variant < kTruncations) return valid.substr(0, valid.size() * variant / kTruncations);
  if (variant == kTruncations) return valid.substr(0, valid.size() - 1);
  std::mt19937 random(std::hash<std::string>{}(name)&0xFFFFFFFFu);
  std::string damaged;
  for (int round = 0; round <= variant - kTruncations - 1; ++round) {
    damaged = valid;
    // Half the rounds aim at the header, where the sizes and offsets are.
    const std::size_t span =
        round % 2 == 0 ? std::min<std::size_t>(valid.size(), 64) : valid.size();
    const int count = 1 + round % 4;
    for (int i = 0; i < count; ++i) damaged[random() % span] = static_cast<char>(random());
  }
  return damaged;
}
