// The I/O floor: everything a run of lumasplit asks of the image library and
// nothing of its own work. It loads the input, allocates the 1-bit image,
// fills it with the expected result read from a raw file made beforehand
// (the real bits matter: CCITT G4 encoding time depends on the content),
// saves it as filtered.tif and releases both images.
//
// Usage: io_floor INPUT RAW_BITS
// RAW_BITS holds the rows of the result in storage order, (width + 7) / 8
// bytes each, as make_bench_images writes them.

#include <FreeImage.h>
#include <tiffio.h>

#include <cstdio>

int main(int argc, char** argv) {
  // As quiet as the tool: libtiff's stderr chatter is not the library's work.
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  if (argc != 3) {
    std::printf("Usage : io_floor <input_file> <raw_bits>\n");
    return 1;
  }
  FIBITMAP* input = FreeImage_Load(FreeImage_GetFileType(argv[1], 0), argv[1], 0);
  FILE* raw = std::fopen(argv[2], "rb");
  if (input == nullptr || raw == nullptr) return 1;

  const unsigned width = FreeImage_GetWidth(input);
  const unsigned height = FreeImage_GetHeight(input);
  FIBITMAP* output = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 1);
  RGBQUAD* palette = FreeImage_GetPalette(output);
  palette[1].rgbRed = palette[1].rgbGreen = palette[1].rgbBlue = 255;
  bool complete = true;
  for (unsigned y = 0; y < height; ++y) {
    complete = complete && std::fread(FreeImage_GetScanLine(output, static_cast<int>(y)), 1,
                                      (width + 7) / 8, raw) == (width + 7) / 8;
  }
  std::fclose(raw);
  FreeImage_SetDotsPerMeterX(output, FreeImage_GetDotsPerMeterX(input));
  FreeImage_SetDotsPerMeterY(output, FreeImage_GetDotsPerMeterY(input));
  const bool saved = complete && FreeImage_Save(FIF_TIFF, output, "filtered.tif", 0) != FALSE;
  FreeImage_Unload(output);
  FreeImage_Unload(input);
  return saved ? 0 : 1;
}
