// TIFF2: saves the whole screen as a TIFF file and draws a TIFF file on the screen, through the
// display driver. A 16-colour screen gives a 4-bit palette file, a 256-colour screen an 8-bit
// palette file and a 32768-colour screen a 5-5-5 RGB file.
#include "drawkit/tiff.h"

#include "drawkit/globals.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

#include <cstring>

namespace {

IMAGE_FILE load_image;  // LoadTIFF's record

void reset_tiff2() { load_image = IMAGE_FILE{}; }

const bool registered = (pc::Machine::on_reset(reset_tiff2), true);

}  // namespace

int SaveTIFF(const char* name) {
    (void)registered;
    const int w = info.maxx + 1;
    const unsigned colors = info.colors;
    const bool palette_mode = colors <= 256;
    auto* row = static_cast<uint16_t*>(dos::malloc(size_t(w) * sizeof(uint16_t)));
    uint8_t* pal = palette_mode ? static_cast<uint8_t*>(dos::malloc(size_t(colors) * 3)) : nullptr;
    if (!row || (palette_mode && !pal)) {
        if (row) dos::free(row);
        if (pal) dos::free(pal);
        return -2;
    }
    for (unsigned i = 0; palette_mode && i < colors; ++i)
        gr_library(GR_GET_PALETTE_ENTRY, int(i), &pal[3 * i], &pal[3 * i + 1], &pal[3 * i + 2]);

    IMAGE_FILE image{};
    image.width = int16_t(w);
    image.height = int16_t(info.maxy + 1);
    image.colors = uint16_t(colors);
    image.palette = pal;
    auto release = [&] {
        dos::free(row);
        if (pal) dos::free(pal);
    };
    if (OpenTIFF(name, &image, TIFF_WRITE) != TIFF_OK) {
        release();
        return -1;
    }
    gr_library(GR_SET_COLOR, 0x7FFF);
    gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
    for (int y = 0; y <= info.maxy; ++y) {
        gr_library(GR_MOVE_TO, 0, y);
        gr_library(GR_READ_ROW, row, w);
        gr_library(GR_LINE_TO, int(info.maxx), y);  // progress line over the row being saved
        const int r = WriteTIFF(&image, row);
        gr_library(GR_MOVE_TO, 0, y);
        gr_library(GR_WRITE_ROW, row, w);            // the row put back
        if (r != TIFF_OK) {
            release();
            CloseTIFF(&image);  // writes the directory for the rows written
            return -3;
        }
    }
    const int r = CloseTIFF(&image);
    release();
    return r < 0 ? -1 : 0;
}

int LoadTIFF(const char* name) {
    (void)registered;
    if (OpenTIFF(name, &load_image, TIFF_READ) < 0) return -1;
    if (ReadTIFF(&load_image, load_tiff_callback) < 0) {
        CloseTIFF(&load_image);
        return -1;
    }
    CloseTIFF(&load_image);
    return 0;
}

int16_t load_tiff_callback(int16_t x, int16_t row, uint16_t* pixels, int16_t count) {
    return show_image_row(load_image, x, row, pixels, count);
}
