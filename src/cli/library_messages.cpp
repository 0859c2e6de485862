#include <tiffio.h>

#include <cstdio>

#include "cli/cli.h"
#include "text/printable.h"

void ReportLibraryMessage(FREE_IMAGE_FORMAT format, const char* message) {
  // printf is given neither text as a format: a null name or message would
  // be undefined behaviour there, and a message may hold per-cent signs. A
  // message can carry a file's own bytes (an XPM colour name, an OpenEXR
  // attribute name): none of them may reach the terminal raw.
  const char* name = FreeImage_GetFormatFromFIF(format);
  std::fputs("\n*** ", stdout);
  std::fputs(name != nullptr ? name : "(null)", stdout);
  std::fputs(" Format\n", stdout);
  std::fputs(message != nullptr ? Printable(message).c_str() : "(null)", stdout);
  std::fputs(" ***\n", stdout);
}

void ReportTiffError(const char* module, const char* format, va_list arguments) {
  // Formatted here, into bounded buffers: FreeImage's own formatting of a
  // message overflows its fixed buffer on long texts.
  char text[kTiffErrorTextCapacity];
  std::vsnprintf(text, sizeof text, format, arguments);
  // Module and text, each cut to the capacity, with ": ", "." and the NUL.
  char line[2 * kTiffErrorTextCapacity + 2];
  if (module != nullptr) {
    std::snprintf(line, sizeof line, "%.*s: %s.", static_cast<int>(kTiffErrorTextCapacity - 1),
                  module, text);
  } else {
    std::snprintf(line, sizeof line, "%s.", text);
  }
  ReportLibraryMessage(FIF_TIFF, line);
}

void SilenceLibtiff() {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
}
