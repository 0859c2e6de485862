#include <tiffio.h>

#include <cstdarg>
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

namespace {

// FreeImage's TIFF writer reports success even when libtiff could not
// write (a full disk, say); libtiff's error handler is the only place that
// learns of it. libtiff handlers take no user data, hence this flag, which
// only SaveOutputImage sets and reads.
bool tiff_error_during_save = false;

// Records the error and hands it to FreeImage's message callback as a TIFF
// diagnostic, worded as libtiff's own handler would print it.
void RecordTiffError(const char* module, const char* format, va_list arguments) {
  tiff_error_during_save = true;
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  if (module != nullptr) {
    FreeImage_OutputMessageProc(FIF_TIFF, "%s: %s.", module, text);
  } else {
    FreeImage_OutputMessageProc(FIF_TIFF, "%s.", text);
  }
}

}  // namespace

bool SaveOutputImage(FIBITMAP* output) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(OUTPUT_FILE_NAME);
  if (format == FIF_UNKNOWN) return false;
  tiff_error_during_save = false;
  const TIFFErrorHandler previous = TIFFSetErrorHandler(RecordTiffError);
  const bool saved = FreeImage_Save(format, output, OUTPUT_FILE_NAME, 0) != FALSE;
  TIFFSetErrorHandler(previous);
  return saved && !tiff_error_during_save;
}
