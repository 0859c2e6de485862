// FreeImage on its own, outside the process that asks: whether an input is
// the library's fault. The load fuzzer asks before it runs an input
// (load_fuzzer.cpp); the tests ask when the tool crashed or hung on one
// (LibraryAloneCrashes).
//
// Each input is identified and loaded in a worker process bounded in time
// and memory; when the library does not end cleanly there (a crash, a
// sanitizer report, a leak, a hang, too much memory), the input is the
// library's fault. A worker serves input after input (a fork per input
// would cost more than the input) and is replaced after each fault. The
// header is read in the worker too, since it may itself allocate: for a
// progressive JPEG FreeImage's header-only load allocates the whole
// image's coefficients, gigabytes for a 300-byte file.
#pragma once

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <string>

// What a load may map beyond what its process has mapped, and the rest of
// the path as much again: an image whose header declares billions of
// pixels fails to load, as the tool does under `ulimit -v`, instead of
// ending the run.
inline constexpr std::uint64_t kStageBytes = std::uint64_t{512} << 20;

// The format the tool would load `memory` as, or FIF_UNKNOWN when it would
// load nothing or only a floating-point image (OpenEXR, Radiance, PFM),
// which the tool refuses at its mode test.
FREE_IMAGE_FORMAT ReadableFormat(FIMEMORY* memory);

struct LibraryVerdict {
  bool run_here;      // the library ended cleanly and the image is small enough
  std::string fault;  // what went wrong, in a few words, or "" when nothing did
};

// How a worker loads an input: as the load fuzzer runs it, or as the tool
// loads it, whatever its size and format, and with `name_format` (what the
// input's name implies) where its content names no format.
struct LibraryAloneLoad {
  bool as_the_tool = false;
  FREE_IMAGE_FORMAT name_format = FIF_UNKNOWN;
};

// FreeImage alone on `size` bytes at `data`, in a worker: identified, its
// header read and, when it announces at most 4 million pixels or is loaded
// as the tool loads it, loaded. When no worker can be started, the input is
// to be run here unchecked.
LibraryVerdict CheckLibraryAlone(const std::uint8_t* data, std::size_t size,
                                 const LibraryAloneLoad& load = {});

// Names the input on stderr by its format and a hash of its bytes, with
// its size and the library's fault, and keeps a copy of it in the folder
// LUMASPLIT_LIBRARY_FAULTS names, under that name.
void ReportLibraryFault(const std::uint8_t* data, std::size_t size, FREE_IMAGE_FORMAT format,
                        const std::string& fault);
