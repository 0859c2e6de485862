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

// The damaged variants of a container's valid file, by number: 0 leaves it
// intact, 1 to kTruncations - 1 cut it to that many twentieths,
// kTruncations cuts its last byte, and the rest, up to kVariants - 1,
// overwrite a few bytes in rounds of their own.
inline constexpr int kTruncations = 20;
inline constexpr int kOverwriteRounds = 30;
inline constexpr int kVariants = 1 + kTruncations + kOverwriteRounds;

// Variant `variant` of `valid`, the file of the container `name`. The
// overwrites draw from one random sequence per container, round after
// round, the same on every run of a build.
std::string Damaged(const std::string& valid, const char* name, int variant);

// "intact", "truncated to 5 of 20", "last byte cut", "overwrite round 3".
std::string VariantName(int variant);

// The level of pixel (x, y) in every sample image: many levels, in a
// texture no row or column repeats.
std::uint8_t SampleLevel(unsigned x, unsigned y);

// Appends `value` to `bytes` in two or four bytes, least or most
// significant first, as file formats store their fields.
void AppendLittle16(std::string& bytes, unsigned value);
void AppendLittle32(std::string& bytes, unsigned value);
void AppendBig16(std::string& bytes, unsigned value);
void AppendBig32(std::string& bytes, unsigned value);
