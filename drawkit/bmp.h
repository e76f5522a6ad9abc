// BMP: reads and writes uncompressed device-independent bitmaps row by row through the shared
// image-file record (OpenBMP, WriteBMP, ReadBMP, CloseBMP). Read: 1, 4, 8 and 24 bits per pixel
// with the 12-byte core header or an information header of 40 bytes or more (the 108- and
// 124-byte forms included), bottom-up or top-down. Written: 4 bits for up to 16 colours, 8 for up
// to 256, 24 above (15-bit pixels), rows bottom-up. Plain DOS file calls; one BMP file is open at
// a time.
#pragma once

#include "drawkit/image.h"

constexpr int BMP_WRITE = 1;  // mode of OpenBMP: create for writing; any other value reads
constexpr int BMP_READ = 0;

constexpr int BMP_FILE_HEADER = 14;
constexpr int BMP_INFO_HEADER = 40;
constexpr int BMP_CORE_HEADER = 12;

// Opens `path` for writing (the caller's width, height, colors and palette) or reading (fills
// width, height and colors; the palette is read by ReadBMP). 0, -1 cannot open/create, -2 memory,
// -3 read/write error or not a BMP file (bad signature, header size, compression, colours used),
// -4 no palette given for a palette image, or bits and sizes this module does not read.
int OpenBMP(const char* path, IMAGE_FILE* image, int mode);
// Writes one row (the first call the bottom row): palette indices, or 15-bit pixels for 24 bits.
// 0 or -3.
int WriteBMP(IMAGE_FILE* image, const uint16_t* row);
// Reads the palette, then calls `callback` with (0, row, pixels, width) for every row in file
// order (from the bottom of the image up, or from the top for a top-down file). 0 (also when the
// callback stops), -1 open for writing, -2 memory, -3 read error or bad data offset.
int ReadBMP(IMAGE_FILE* image, ROW_CALLBACK callback);
// Writing: rewrites the file header with the size and closes; a file whose writing failed is
// removed (-3). Reading: frees the palette and closes. 0 or -3.
int CloseBMP(IMAGE_FILE* image);

// A 24-bit pixel's 15-bit value and back (each component in the top five bits of its byte).
inline uint16_t bmp_to_15(uint8_t blue, uint8_t green, uint8_t red) {
    return uint16_t(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
}
inline void bmp_from_15(uint16_t v, uint8_t* bgr) {
    bgr[0] = uint8_t((v << 3) & 0xF8);
    bgr[1] = uint8_t((v >> 2) & 0xF8);
    bgr[2] = uint8_t((v >> 7) & 0xF8);
}
