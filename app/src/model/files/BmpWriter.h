#pragma once
// The 24-bit bitmap file of "Save as .bmp": a 14-byte file header, a 40-byte information header and
// the pixels bottom row first, blue-green-red, without row padding (the width is a multiple of 4).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr int kBmpHeaderSize = 54;

// The width a saved picture takes: the client width rounded down to a multiple of 4 (the right-most
// columns are dropped), never below 0.
int BitmapWidth(int clientWidth);

// The 54 header bytes of a width x height picture, little-endian field by field.
std::vector<uint8_t> EncodeBmpHeader(int width, int height);

// Writes the header and width x height x 3 pixel bytes (rows bottom first) to an open file; false when a
// write fails or the width is not a multiple of 4.
bool WriteBmp(std::FILE* file, int width, int height, const uint8_t* bgrRows);
