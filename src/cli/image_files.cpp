#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/cli.h"
#include "text/printable.h"

namespace {

// FreeImage formats every diagnostic into a 512-byte buffer with unbounded
// copies. The one diagnostic that holds the input path is FreeImage_Load's
// "failed to open file PATH": past this length it overflows the buffer and
// the process dies. Shorter messages are safe.
constexpr std::size_t kLibraryMessageCapacity = 512;
constexpr std::string_view kOpenFailurePrefix = "FreeImage_Load: failed to open file ";

bool LibraryCanReportOpenFailure(const char* path) {
  return kOpenFailurePrefix.size() + std::strlen(path) < kLibraryMessageCapacity;
}

// FreeImage_Load's own file access (stdio, binary read), for paths whose
// open failure the library cannot report safely.
unsigned ReadStream(void* buffer, unsigned size, unsigned count, fi_handle file) {
  return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<FILE*>(file)));
}
unsigned WriteStream(void* buffer, unsigned size, unsigned count, fi_handle file) {
  return static_cast<unsigned>(std::fwrite(buffer, size, count, static_cast<FILE*>(file)));
}
int SeekStream(fi_handle file, long offset, int origin) {
  return std::fseek(static_cast<FILE*>(file), offset, origin);
}
long TellStream(fi_handle file) { return std::ftell(static_cast<FILE*>(file)); }

// What FreeImage_Load does, without its open-failure diagnostic: returns a
// new image owned by the caller, or null when the file cannot be opened or
// the library fails to load it (its other diagnostics are still reported).
FIBITMAP* LoadWithoutNamingPath(FREE_IMAGE_FORMAT format, const char* path, int flags) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  FreeImageIO io{ReadStream, WriteStream, SeekStream, TellStream};
  FIBITMAP* image = FreeImage_LoadFromHandle(format, &io, file, flags);
  std::fclose(file);
  return image;
}

}  // namespace

FREE_IMAGE_FORMAT ReadableInputFormat(FREE_IMAGE_FORMAT content, const char* name) {
  const FREE_IMAGE_FORMAT format =
      content != FIF_UNKNOWN || name == nullptr ? content : FreeImage_GetFIFFromFilename(name);
  return format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format) != FALSE ? format
                                                                                : FIF_UNKNOWN;
}

FIBITMAP* LoadInputImage(const char* path, int flags) {
  const FREE_IMAGE_FORMAT format = ReadableInputFormat(FreeImage_GetFileType(path, 0), path);
  if (format == FIF_UNKNOWN) return nullptr;

  FIBITMAP* image = LibraryCanReportOpenFailure(path) ? FreeImage_Load(format, path, flags)
                                                      : LoadWithoutNamingPath(format, path, flags);
  // The path as typed, but no control byte of it reaches the terminal.
  if (image == nullptr)
    std::printf("%s%s%s\n", "File \"", Printable(path).c_str(), "\" not found.");
  return image;
}

namespace {

// FreeImage's TIFF writer reports success even when libtiff could not
// write (a full disk, say); libtiff's error handler is the only place that
// learns of it. libtiff handlers take no user data, hence this flag, which
// only SaveOutputImage sets and reads.
bool tiff_error_during_save = false;

// Marks the save failed and shows its first libtiff error. A write that
// fails once usually fails again for every strip that follows: those
// repeats would only flood the output.
void RecordTiffError(const char* module, const char* format, va_list arguments) {
  if (!tiff_error_during_save) ReportTiffError(module, format, arguments);
  tiff_error_during_save = true;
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
