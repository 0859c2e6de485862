// One small valid image in each container FreeImage reads: the material
// the damaged-file tests break and the fuzz corpus starts from.
#pragma once

#include <FreeImage.h>

#include <string>
#include <vector>

struct Container {
  const char* name;
  const char* extension;
  FREE_IMAGE_FORMAT format;
  unsigned bpp;  // what FreeImage is given to save: some write colour only
  int flags;
};

extern const std::vector<Container> kContainers;

// A 64 x 64 image of the container, as file bytes. FreeImage writes most;
// PCX and SGI, which it only reads, are written here.
std::string ValidFile(const Container& container);
