/*
 * Runs BinarizeMaxEntropy on small grey images built in memory and checks both things it yields:
 * the line it prints, caught by CaptureStdout, and the one-bit image it returns. Where an image is
 * expected, a lambda stores the raw pointer during the capture and an ImagePtr then takes it over,
 * so the image is released when the test ends. The cases cover exact bits, resolution and palette,
 * an input left unchanged, row padding and empty sizes.
 */
#include "binarize/bilevel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support.h"

namespace {

TEST(BinarizeMaxEntropy, TwelvePixelRow) {
  const std::uint8_t values[12] = {0, 85, 170, 255, 85, 0, 255, 170, 0, 85, 170, 255};
  ImagePtr input = MakeGreyImage(12, 1, [&](unsigned x, unsigned) { return values[x]; });
  FIBITMAP* raw = nullptr;
  EXPECT_EQ(CaptureStdout([&] { raw = BinarizeMaxEntropy(input.get()); }), "threshold=85\n");
  ImagePtr output(raw);
  ASSERT_NE(output, nullptr);
  const BYTE* bits = FreeImage_GetBits(output.get());
  // The leftmost pixel is the highest bit. With white at 85 and above, the first eight pixels 0 85
  // 170 255 85 0 255 170 give 01111011, or 0x7B.
  EXPECT_EQ(bits[0], 0x7B);
  // Twelve pixels fill only half of the second byte, so the mask drops the four unused low bits.
  EXPECT_EQ(bits[1] & 0xF0, 0x70);
}

TEST(BinarizeMaxEntropy, OutputImageProperties) {
  ImagePtr input = MakeGreyImage(13, 3, Pattern13x3);
  // The two axes differ, so swapping them would fail the checks below.
  FreeImage_SetDotsPerMeterX(input.get(), 2835);
  FreeImage_SetDotsPerMeterY(input.get(), 5669);
  // A coloured, inverted palette must not change which pixels are white.
  RGBQUAD* input_palette = FreeImage_GetPalette(input.get());
  for (int i = 0; i < 256; ++i) {
    input_palette[i].rgbRed = static_cast<BYTE>(255 - i);
    input_palette[i].rgbGreen = 0;
    input_palette[i].rgbBlue = static_cast<BYTE>(i);
  }
  // Whole rows, padding included: 16 * 3 = 48 bytes. The copies are taken after the palette is
  // changed, so a later difference can only come from the call.
  const unsigned input_size = FreeImage_GetPitch(input.get()) * 3;
  const std::vector<BYTE> pixels_before(FreeImage_GetBits(input.get()),
                                        FreeImage_GetBits(input.get()) + input_size);
  const std::vector<BYTE> palette_before(reinterpret_cast<BYTE*>(input_palette),
                                         reinterpret_cast<BYTE*>(input_palette + 256));

  FIBITMAP* raw = nullptr;
  EXPECT_EQ(CaptureStdout([&] { raw = BinarizeMaxEntropy(input.get()); }), "threshold=255\n");
  ImagePtr output(raw);
  ASSERT_NE(output, nullptr);

  ExpectThresholded(output.get(), input.get(), 255);
  EXPECT_EQ(FreeImage_GetDotsPerMeterX(output.get()), 2835u);
  EXPECT_EQ(FreeImage_GetDotsPerMeterY(output.get()), 5669u);
  const RGBQUAD* palette = FreeImage_GetPalette(output.get());
  // The OR is 0 only if all three channels are 0; the AND below is 255 only if all three are 255.
  EXPECT_EQ(palette[0].rgbRed | palette[0].rgbGreen | palette[0].rgbBlue, 0);
  EXPECT_EQ(palette[1].rgbRed & palette[1].rgbGreen & palette[1].rgbBlue, 255);

  EXPECT_EQ(std::memcmp(FreeImage_GetBits(input.get()), pixels_before.data(), input_size), 0);
  EXPECT_EQ(std::memcmp(input_palette, palette_before.data(), palette_before.size()), 0);
  EXPECT_EQ(FreeImage_GetDotsPerMeterX(input.get()), 2835u);
  EXPECT_EQ(FreeImage_GetDotsPerMeterY(input.get()), 5669u);
}

TEST(BinarizeMaxEntropy, SingleLevelImagesComeOutAllWhite) {
  for (const std::uint8_t level : {0, 77, 255}) {
    ImagePtr input = MakeGreyImage(9, 2, [&](unsigned, unsigned) { return level; });
    FIBITMAP* raw = nullptr;
    // Every level is at least 0, so even an all-black image turns white.
    EXPECT_EQ(CaptureStdout([&] { raw = BinarizeMaxEntropy(input.get()); }), "threshold=0\n");
    ImagePtr output(raw);
    for (unsigned y = 0; y < 2; ++y) {
      EXPECT_EQ(BitRow(output.get(), y), std::vector<bool>(9, true)) << "level " << int{level};
    }
  }
}

TEST(BinarizeMaxEntropy, PaddingBytesOfTheInputChangeNothing) {
  // Width 13 gives a pitch of 16: three padding bytes per row.
  const auto gradient = [](unsigned x, unsigned y) {
    // At most 12 * 19 + 2 * 7 = 242, so the cast never wraps.
    return static_cast<std::uint8_t>(x * 19 + y * 7);
  };
  ImagePtr plain = MakeGreyImage(13, 3, gradient);
  ImagePtr noisy = MakeGreyImage(13, 3, gradient);
  // Code that read whole pitches would count nine extra pixels of level 255.
  for (int y = 0; y < 3; ++y) std::memset(FreeImage_GetScanLine(noisy.get(), y) + 13, 0xFF, 3);
  FIBITMAP* a = nullptr;
  FIBITMAP* b = nullptr;
  const std::string plain_line = CaptureStdout([&] { a = BinarizeMaxEntropy(plain.get()); });
  EXPECT_EQ(CaptureStdout([&] { b = BinarizeMaxEntropy(noisy.get()); }), plain_line);
  ImagePtr plain_out(a);
  ImagePtr noisy_out(b);
  for (unsigned y = 0; y < 3; ++y)
    EXPECT_EQ(BitRow(plain_out.get(), y), BitRow(noisy_out.get(), y));
}

TEST(BinarizeMaxEntropy, ZeroWidthOrHeightGivesNoImage) {
  // The library loads no such image and refuses to allocate one, so a real
  // image is shrunk through its header.
  for (const auto& [width, height] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{0, 0}}) {
    ImagePtr input = MakeGreyImage(4, 4, [](unsigned, unsigned) { return std::uint8_t{9}; });
    FreeImage_GetInfoHeader(input.get())->biWidth = width;
    FreeImage_GetInfoHeader(input.get())->biHeight = height;
    // Starts non-null, so the null check below shows that the call itself returned null.
    FIBITMAP* output = input.get();
    EXPECT_EQ(CaptureStdout([&] { output = BinarizeMaxEntropy(input.get()); }),
              "Cannot create the output image.\n");
    EXPECT_EQ(output, nullptr);
  }
}

}  // namespace
