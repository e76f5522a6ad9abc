// The image-file record and row callback that every image-file module of the library shares (GIF,
// TIFF, PCX, BMP): open, write-row, read-rows and close on an IMAGE_FILE, decoded rows handed to a
// ROW_CALLBACK.
#pragma once

#include <cstdint>

// The caller owns the record; the module fills it. Writing: the caller fills width, height, colors
// and palette before the open call; the module sets fd and flags. Reading: the open call fills every
// field; the palette stays the module's and is freed by the close call.
struct IMAGE_FILE {
    int16_t width;     // image width in pixels
    int16_t height;    // image height in pixels
    uint16_t colors;   // palette entries (2 to 256), or 0x8000 for direct 15-bit pixels
    uint8_t* palette;  // colors entries of red, green, blue (0..255 each); NULL when there is none
    int16_t fd;        // DOS file handle of the open file
    int16_t flags;     // IMG_WRITE, IMG_PALETTE
};

constexpr int16_t IMG_WRITE = 0x0001;    // opened for writing
constexpr int16_t IMG_PALETTE = 0x0002;  // the module allocated and filled palette (it frees it at close)

constexpr uint16_t IMG_DIRECT_COLORS = 0x8000;  // colors of 15-bit pixels: red 14-10, green 9-5, blue 4-0

// Called once per decoded row: x the column of the first pixel, row the row number, pixels `count`
// values (palette indices, or 15-bit pixels when colors is 0x8000), valid only during the call.
// x and row are never negative; x + count and row may lie outside the image, so callbacks clip.
// A non-zero return stops reading (the read function then returns 0).
using ROW_CALLBACK = int16_t (*)(int16_t x, int16_t row, uint16_t* pixels, int16_t count);

// Results shared by the GIF, PCX and BMP modules (the TIFF reader has its own codes).
constexpr int IMG_OK = 0;
constexpr int IMG_ERR_OPEN = -1;         // cannot create or open; or the record is open the other way
constexpr int IMG_ERR_MEMORY = -2;       // not enough memory
constexpr int IMG_ERR_FORMAT = -3;       // a read or write failed, or the file is not of the format
constexpr int IMG_ERR_UNSUPPORTED = -4;  // unsupported; for GIF reading also data that ended early

// Shows one row handed to a screen-load callback: sets the image's palette with the first row (when
// the module read one), then writes the row at (x, row), clipped to the screen. Returns 0 (go on).
int16_t show_image_row(IMAGE_FILE& image, int16_t x, int16_t row, uint16_t* pixels, int16_t count);
