// Packing one row of 8-bit grey levels into 1-bit pixels at a threshold.
//
// Pure computation on plain byte buffers, like the threshold: nothing here
// knows about the image library, so it builds and is tested on any target.
//
// Bit layout, as FreeImage stores a 1-bit row: pixel x is bit 7 - x % 8 of
// byte x / 8, so the most significant bit of a byte is its leftmost pixel.
#pragma once

#include <cstdint>

// Writes the bits of `width` pixels to `bits`: pixel x is 1 when
// pixels[x] >= threshold. Reads exactly `width` bytes of `pixels`. Every
// byte whose 8 bits are all pixels is stored whole; in a last partial byte
// only its width % 8 high bits change, and no byte past it is touched. Uses
// SSE2 where the target has it.
void PackBilevelRow(const std::uint8_t* pixels, std::uint32_t width, int threshold,
                    std::uint8_t* bits);

// The same contract and the same bits without vector instructions: the path
// of targets without SSE2, callable everywhere so the two can be compared.
void PackBilevelRowScalar(const std::uint8_t* pixels, std::uint32_t width, int threshold,
                          std::uint8_t* bits);
