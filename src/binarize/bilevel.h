// Bilevel conversion: the 8-bit input becomes a 1-bit image, white where a
// pixel is at or above the maximum-entropy threshold.
//
// Layout this code relies on, as FreeImage stores images:
// - Rows follow one another at the pitch (bytes per stored row, padded past
//   the pixels). Storage runs bottom-up, but input and output are walked in
//   the same storage order, so the result keeps the input's orientation
//   without either side knowing which row is the top.
// - An 8-bit row holds one byte per pixel, left to right.
// - A 1-bit row holds pixel x in bit 7 - x % 8 of byte x / 8: the most
//   significant bit is the leftmost pixel (PackBilevelRow, packing.h).
//   Bit 1 is palette entry 1 (white).
#pragma once

#include <FreeImage.h>

// Takes a lent 8-bit FIT_BITMAP (the caller has checked type and depth) and
// returns a new 1-bit image owned by the caller: same width, height and
// resolution, palette entry 0 black and entry 1 white. Prints exactly one
// line: "threshold=N", or why there is no image. Returns null when the
// output image cannot be created or the input has no pixel; it then releases
// whatever it allocated. The input is never changed.
FIBITMAP* BinarizeMaxEntropy(FIBITMAP* input);
