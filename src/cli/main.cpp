// lumasplit IMAGE: thresholds an 8-bit greyscale image at its maximum-entropy
// level and writes the black-and-white result to filtered.tif.
//
// Exit status: 0 when filtered.tif was written and all that was printed
// reached standard output, 1 on every other path.

#include <cstdio>
#include <cstdlib>

#include "binarize/bilevel.h"
#include "cli/cli.h"
#include "confine/confine.h"

int main(int argc, char** argv) {
  FreeImage_SetOutputMessage(ReportLibraryMessage);
  SilenceLibtiff();

  if (argc != 2) {
    std::printf("Usage : lumasplit <input_file>\n");
    return CloseStandardOutput(EXIT_FAILURE);
  }
  ConfineToRun(argv[1], OUTPUT_FILE_NAME);

  FIBITMAP* input = LoadInputImage(argv[1], 0);
  if (input == nullptr) return EndRun(CloseStandardOutput(EXIT_FAILURE));

  bool saved = false;
  if (FreeImage_GetImageType(input) != FIT_BITMAP || FreeImage_GetBPP(input) != 8) {
    std::printf("%s\n", "Unsupported color mode.");
  } else if (FIBITMAP* output = BinarizeMaxEntropy(input)) {
    saved = SaveOutputImage(output);
    FreeImage_Unload(output);
  }
  FreeImage_Unload(input);
  return EndRun(CloseStandardOutput(saved ? EXIT_SUCCESS : EXIT_FAILURE));
}
