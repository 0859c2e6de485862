// An owning FreeImage handle for test code: released when it goes out of
// scope, on every path out of a test.
#pragma once

#include <FreeImage.h>

#include <memory>

struct ImageDeleter {
  void operator()(FIBITMAP* image) const { FreeImage_Unload(image); }
};
using ImagePtr = std::unique_ptr<FIBITMAP, ImageDeleter>;
