// GIF: reads and writes GIF files row by row (GIF: open, write, read, close), and saves the screen
// as a GIF file or draws one on the screen (GIF2: SaveGIF, LoadGIF). Files are written as GIF87a
// with one global colour table and one image; GIF87a and GIF89a files are read (the first image).
// One GIF file is open at a time.
#pragma once

#include "drawkit/image.h"

constexpr int GIF_WRITE = 1;  // mode of OpenGIF: create for writing
constexpr int GIF_READ = 0;   //                  open for reading

// Opens `name` for writing (mode 1: the caller's width, height, colors and palette) or for reading
// (mode 0: fills the record). 0, -1 (cannot create/open), -2 (memory), -3 (write failed / not a GIF
// / bad image edges), -4 (writing: fewer than 2 or more than 256 colours; nothing is created).
int OpenGIF(const char* name, IMAGE_FILE* image, int mode);
// Writes one row of `width` values (masked to the colour table's bits). 0, -1 (not open for
// writing), -3 (a write failed).
int WriteGIF(IMAGE_FILE* image, const uint16_t* row);
// Decodes the file's first image and calls `callback` once per row. 0 (also: stopped by the
// callback, or no image in the file), -1 (open for writing), -2, -3, -4 (data ended early or a
// code the stream cannot hold).
int ReadGIF(IMAGE_FILE* image, ROW_CALLBACK callback);
// Finishes a file open for writing (end of data, terminator, trailer), frees the palette of a file
// open for reading, closes the handle. 0, -1 (not open), -3 (a final write failed).
int CloseGIF(IMAGE_FILE* image);
// Non-zero between a successful OpenGIF and its CloseGIF.
int gif_operation_open();

// Saves the screen: 0, -1 (open or close failed), -2 (memory), -3 (a row could not be written),
// -4 (the display mode has more than 256 colours).
int SaveGIF(const char* name);
// Draws a GIF file on the screen (mode and screen contents otherwise unchanged). 0, or -1.
int LoadGIF(const char* name);
// The row callback of LoadGIF: sets the image's palette once, draws the row clipped to the screen.
int16_t load_gif_callback(int16_t x, int16_t row, uint16_t* pixels, int16_t count);
