// One small valid image in each container FreeImage reads: the material
// the damaged-file tests break and the fuzz corpus starts from.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// What FreeImage is given to save: some writers take colour, bilevel or
// floating-point images only.
enum class Pixels { kGrey, kBilevel, kColour, kFloat, kColourFloat };

struct Container {
  const char* name;
  const char* extension;
  FREE_IMAGE_FORMAT format;
  Pixels pixels;
  int flags;                         // FreeImage's save flags
  std::string (*by_hand)(unsigned);  // the writer of a format FreeImage only reads, or null
};

extern const std::vector<Container> kContainers;

// Names a container in test output by its name alone.
void PrintTo(const Container& container, std::ostream* out);
// The container of kContainers called `name`; throws std::invalid_argument
// when there is none.
const Container& ContainerNamed(const std::string& name);

// A 64 x 64 image of the container, as file bytes (KOALA's size is fixed at
// 320 x 200, PCD's at 768 x 512). FreeImage writes most; the formats it
// only reads are written here.
std::string ValidFile(const Container& container);

// The level of pixel (x, y) in every sample image: many levels, in a
// texture no row or column repeats.
std::uint8_t SampleLevel(unsigned x, unsigned y);

// Appends `value` to `bytes` in two or four bytes, least or most
// significant first, as file formats store their fields.
void AppendLittle16(std::string& bytes, unsigned value);
void AppendLittle32(std::string& bytes, unsigned value);
void AppendBig16(std::string& bytes, unsigned value);
void AppendBig32(std::string& bytes, unsigned value);
