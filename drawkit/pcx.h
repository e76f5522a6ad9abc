// PCX: reads and writes PCX images (version 5, run-length coded) row by row through the shared
// image-file record (OpenPCX, WritePCX, ReadPCX, ClosePCX). Read: 2, 4, 8 and 16 colours in 1 to
// 4 one-bit planes (palette from the header) and 256 colours in one 8-bit plane (palette from the
// end of the file). Written: up to 16 colours as four one-bit planes with the palette in the
// header; more, up to 256, as one 8-bit plane with the 256-entry palette at the end. Bytes go
// through the library's file buffer; one PCX file is open at a time.
#pragma once

#include "drawkit/image.h"

constexpr int PCX_WRITE = 1;  // mode of OpenPCX (bit 0): create for writing
constexpr int PCX_READ = 0;   //                          open for reading

constexpr int PCX_HEADER_SIZE = 128;
constexpr int PCX_MAX_RUN = 63;
constexpr uint8_t PCX_PALETTE_MARK = 0x0C;  // 769 bytes before the end of a 256-colour file

// Opens `path` for writing (the caller's width, height, colors (1 to 256) and palette; nothing is
// created for more than 256 colours: -4) or for reading (fills the record). 0, -1 cannot
// create/open, -2 memory, -3 read/write failed or not a PCX image of sane size, -4 unsupported
// (bits and planes other than 1 x 1-4 and 8 x 1).
int OpenPCX(const char* path, IMAGE_FILE* image, int mode);
// Writes one row of `width` values. 0, -1 not open for writing, -3 write error.
int WritePCX(IMAGE_FILE* image, const uint16_t* row);
// Calls `callback` with (0, row, pixels, width) for rows 0, 1, ... from the top. 0 (also when the
// callback stops), -1 open for writing or no memory for the row, -2 no memory for the planes,
// -3 the data ended before the last row.
int ReadPCX(IMAGE_FILE* image, ROW_CALLBACK callback);
// Writing: appends the 256-colour palette when there is one and closes; a file whose writing
// failed is removed (-3). Reading: frees the palette and closes. 0 or -3.
int ClosePCX(IMAGE_FILE* image);

// The run-length coder: reset (empties the file buffer), one byte, and the end of a row (emits the
// pending run and writes the buffer out; -1 on a write error).
void pcx_reset_run();
void pcx_put_byte(int handle, int byte);
int pcx_flush_run(int handle);
// The next decoded byte.
int pcx_get_byte(int handle);
// One pixel of the planar row being read: the colour index from bit `bit` of byte `index` of every
// plane buffer.
int pcx_plane_pixel(int index, int bit);
