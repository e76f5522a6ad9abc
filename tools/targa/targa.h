// Targa converters: rovbuild (24-bit Targa images, named in a list file or taken from a POV-Ray
// animation batch file, into a 15-bit ROV animation) and stillbuild (one Targa image into a 15-bit
// TIFF file, or a list of them into a ROV animation). Both draw on the 640 x 480 screen with 32768
// colours (library mode 26) and record or save it.
#pragma once

#include <cstdint>

// Program entries.
int rovbuild_main(int argc, char** argv);
int stillbuild_main(int argc, char** argv);

// Dither tables, filled once by jitter_init and never changed.
constexpr int JITTER_SIZE = 1024;
extern float uranx[JITTER_SIZE];
extern float urany[JITTER_SIZE];
extern int irand[JITTER_SIZE];
// Fills the dither tables from the program's fixed generator (state 1 at program start).
void jitter_init();
// Dithers one pixel's three bytes (blue, green, red) in place for image position (x, y).
void rgbvary(uint8_t* p, int noise, int x, int y);
// Dithers the first n pixels (at most 640) of a 640-pixel row buffer `bgr` (blue, green, red
// bytes) at image row y into 15-bit pixels, as rgbvary with noise 0 and targa_pixel15 give them
// pixel by pixel.
void dither_row15(const uint8_t* bgr, int n, int y, uint16_t* out);
// The 15-bit pixel of three bytes blue, green, red.
inline uint16_t targa_pixel15(const uint8_t* bgr) {
    return uint16_t(((bgr[2] >> 3) << 10) | ((bgr[1] >> 3) << 5) | (bgr[0] >> 3));
}

// Replaces a batch-file line by the Targa name its "-o" option gives (empty when it has none).
void get_bat_tganame(char* line);

// Program states of pictype.
constexpr int PICTYPE_SINGLE = 1;
constexpr int PICTYPE_BATCH = 888;
constexpr int PICTYPE_LIST = 999;

// Bytes of a name line: list mode, batch mode.
constexpr int LIST_LINE_SIZE = 100;
constexpr int BATCH_LINE_SIZE = 150;
