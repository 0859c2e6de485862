// The command-line front end: loading the input, saving the result, and
// showing the image library's own diagnostics.
#pragma once

#include <FreeImage.h>

#include <cstdarg>
#include <cstddef>

// The output is always written here, relative to the working directory, in
// the format the library gives for this name (TIFF).
inline constexpr const char* OUTPUT_FILE_NAME = "filtered.tif";

// The format the tool reads an input as: `content`, the one the library
// tells from the input's first bytes, else the one `name` implies (none
// when `name` is null). FIF_UNKNOWN when neither is known or the library
// cannot read that format.
FREE_IMAGE_FORMAT ReadableInputFormat(FREE_IMAGE_FORMAT content, const char* name);

// Loads the image at `path` (passed to the library unchanged) with the
// given load flags, in ReadableInputFormat's format for its content and
// name. Returns a new image owned by the caller, or null: silently when no
// readable format is found, after the line `File "PATH" not found.` when the
// library fails to load it (PATH as Printable shows it). Paths of any length are safe: for one too
// long for the library's "failed to open file" diagnostic, that diagnostic alone is left out.
FIBITMAP* LoadInputImage(const char* path, int flags);

// Saves `output` as OUTPUT_FILE_NAME with the library's default options.
// Returns true only when the library reports the file written and libtiff
// raised no error while writing it. The first such error of the save is
// printed with ReportTiffError; later ones only count as failure.
bool SaveOutputImage(FIBITMAP* output);

// The library's message callback: prints each diagnostic on stdout, in the
// order of the calls that raised it, as
//   "\n*** NAME Format\nMESSAGE ***\n"
// with NAME the library's name for `format` ("(null)" when it has none) and
// MESSAGE as Printable gives it: byte for byte but for control bytes
// (newline included: a message is one line of its frame) and bytes that are
// not valid UTF-8, each shown as \xhh.
void ReportLibraryMessage(FREE_IMAGE_FORMAT format, const char* message);

// Bytes of a libtiff module name or error text, NUL included, that
// ReportTiffError keeps; the rest is cut.
inline constexpr std::size_t kTiffErrorTextCapacity = 512;

// Shows a libtiff error (its handler's arguments) as a TIFF diagnostic
// through ReportLibraryMessage, worded as libtiff's own handler prints it:
// "MODULE: TEXT." or, without a module, "TEXT.". Module and text are each
// cut to kTiffErrorTextCapacity - 1 bytes, so no length overflows anything.
void ReportTiffError(const char* module, const char* format, va_list arguments);

// Ends the run's standard output: flushes it, and checks what closing it
// would report, with descriptor 1 kept open. Returns `status`
// when everything printed there was written; otherwise prints
// "lumasplit: standard output: REASON" (REASON from strerror) on stderr and
// returns EXIT_FAILURE, so that a lost threshold line is never a success.
// On a pipe whose reader is gone, the write raises SIGPIPE as any other.
int CloseStandardOutput(int status);

// Turns off libtiff's own warning and error printing (to stderr) for the
// whole process. The system libtiff that FreeImage uses would otherwise
// print dozens of lines per TIFF; FreeImage reports what matters through
// ReportLibraryMessage.
void SilenceLibtiff();
