#include <cstdio>

#include "cli/cli.h"

FIBITMAP* LoadInputImage(const char* path, int flags) {
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path);
  if (format == FIF_UNKNOWN || FreeImage_FIFSupportsReading(format) == FALSE) return nullptr;

  FIBITMAP* image = FreeImage_Load(format, path, flags);
  if (image == nullptr) std::printf("%s%s%s\n", "File \"", path, "\" not found.");
  return image;
}

bool SaveOutputImage(FIBITMAP* output) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(OUTPUT_FILE_NAME);
  return format != FIF_UNKNOWN && FreeImage_Save(format, output, OUTPUT_FILE_NAME, 0) != FALSE;
}
