# Finds the FreeImage image library (Debian: libfreeimage-dev), which ships
# neither a pkg-config file nor a CMake package of its own. The imported
# target FreeImage::FreeImage is the shared library, which initialises
# itself when loaded.
include(FindHeaderAndLibrary)
find_header_and_library(FreeImage FreeImage.h freeimage)
