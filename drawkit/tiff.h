// TIFF: reads and writes TIFF files row by row in the shape of the GIF module (open, write, read,
// close on an IMAGE_FILE, rows handed to a ROW_CALLBACK), and saves the screen as a TIFF file or
// draws one on the screen (TIFF2: SaveTIFF, LoadTIFF).
//
// The writer makes little-endian, uncompressed, single-strip files: palette images of 2 to 256
// colours and 15-bit (5-5-5) RGB images. The reader takes little-endian, uncompressed, chunky
// images of one to four samples of 1 to 8 bits each in one or more strips, and delivers palette
// indices or 15-bit pixels; each ReadTIFF call decodes the next directory's image. One TIFF file is
// open at a time.
#pragma once

#include "drawkit/image.h"

constexpr int TIFF_WRITE = 1;
constexpr int TIFF_READ = 0;

// Results of OpenTIFF for writing: -1 cannot create, no memory for the row, or colours other than
// 2..256 and 32768; -2 no memory for the directory or the ColorMap; -3 a write failed. For reading:
// -2 no memory for the directory, -1 anything else.
// Results of ReadTIFF:
constexpr int TIFF_OK = 0;
constexpr int TIFF_ERR_OPEN = -1;              // open for writing; a sample of more than 8 bits
constexpr int TIFF_NO_DIRECTORY = -2;          // no directory left to read
constexpr int TIFF_ERR_SEEK_DIRECTORY = -3;
constexpr int TIFF_ERR_READ_COUNT = -4;        // cannot read the entry count
constexpr int TIFF_ERR_DIRECTORY_MEMORY = -5;
constexpr int TIFF_ERR_READ_ENTRIES = -6;
constexpr int TIFF_ERR_NO_WIDTH = -7;          // no ImageWidth (or 0, or above 32767)
constexpr int TIFF_ERR_NO_LENGTH = -8;         // no ImageLength (or 0, or above 32767)
constexpr int TIFF_ERR_COMPRESSION = -9;       // Compression other than 1
constexpr int TIFF_ERR_STRIP_MEMORY = -10;
constexpr int TIFF_ERR_NO_STRIPS = -11;        // no StripOffsets, or not one per strip
constexpr int TIFF_ERR_STRIP_TYPE = -12;       // StripOffsets not of type LONG
constexpr int TIFF_ERR_SEEK_STRIPS = -13;
constexpr int TIFF_ERR_READ_STRIPS = -14;
constexpr int TIFF_ERR_SAMPLES = -15;          // SamplesPerPixel above 4
constexpr int TIFF_ERR_PLANAR = -16;           // PlanarConfiguration other than 1
constexpr int TIFF_ERR_BITS_COUNT = -17;       // BitsPerSample count differs; 0 samples or 0 bits
constexpr int TIFF_ERR_SEEK_BITS = -18;
constexpr int TIFF_ERR_READ_BITS = -19;
constexpr int TIFF_ERR_PHOTOMETRIC = -21;      // above 3, or below 2 with more than one sample
constexpr int TIFF_ERR_PALETTE_MEMORY = -22;
constexpr int TIFF_ERR_NO_COLORMAP = -23;      // Photometric 3 without a usable ColorMap
constexpr int TIFF_ERR_COLORMAP_MEMORY = -24;
constexpr int TIFF_ERR_SEEK_COLORMAP = -25;
constexpr int TIFF_ERR_READ_COLORMAP = -26;
constexpr int TIFF_ERR_ROW_MEMORY = -27;
constexpr int TIFF_ERR_DATA_ENDED = -28;       // image data ended early (after the rows delivered)

int OpenTIFF(const char* name, IMAGE_FILE* image, int mode);
// Packs and writes one row of `width` values. 0, or -1 (not open for writing, or the write failed).
int WriteTIFF(IMAGE_FILE* image, const uint16_t* row);
int ReadTIFF(IMAGE_FILE* image, ROW_CALLBACK callback);
// Writing: pads to an even offset, writes the sorted directory and the header's directory offset.
// 0, -1 (not open, or the pad byte failed), -3 (the directory or header write failed). Reading: 0.
int CloseTIFF(IMAGE_FILE* image);

// Saves the screen: 0; -1 open or close failed; -2 no memory; -3 a row could not be written.
int SaveTIFF(const char* name);
// Draws a TIFF file on the screen. 0, or -1 for any failure.
int LoadTIFF(const char* name);
int16_t load_tiff_callback(int16_t x, int16_t row, uint16_t* pixels, int16_t count);
