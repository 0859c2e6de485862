#include <tiffio.h>

#include <cstdio>

#include "cli/cli.h"

void ReportLibraryMessage(FREE_IMAGE_FORMAT format, const char* message) {
  // printf is given neither text as a format: a null name or message would
  // be undefined behaviour there, and a message may hold per-cent signs.
  const char* name = FreeImage_GetFormatFromFIF(format);
  std::fputs("\n*** ", stdout);
  std::fputs(name != nullptr ? name : "(null)", stdout);
  std::fputs(" Format\n", stdout);
  std::fputs(message != nullptr ? message : "(null)", stdout);
  std::fputs(" ***\n", stdout);
}

void SilenceLibtiff() {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
}
