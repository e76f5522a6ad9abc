// TIFF2: saves the whole screen as a TIFF file and draws a TIFF file on the screen, through the
// display driver. A 16-colour screen gives a 4-bit palette file, a 256-colour screen an 8-bit
// palette file and a 32768-colour screen a 5-5-5 RGB file. The screen is saved under a temporary
// name beside the file's name and takes the name only when the whole file is written.
#include "drawkit/tiff.h"

#include "drawkit/globals.h"
#include "drawkit/image_save.h"
#include "drawkit/image_write.h"
#include "drawkit/path.h"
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
    char temp[MAXPATH];
    const int fd = create_new_file(name, temp);
    if (fd < 0) {
        release();
        return -1;
    }
    dos::close(fd);
    if (OpenTIFF(temp, &image, TIFF_WRITE) != TIFF_OK) {
        release();
        discard_new_file(-1, temp);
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
            CloseTIFF(&image);
            discard_new_file(-1, temp);  // a partial file is never kept
            return -3;
        }
    }
    const int r = CloseTIFF(&image);
    release();
    if (r < 0) {
        discard_new_file(-1, temp);
        return -1;
    }
    return replace_file(temp, name) == 0 ? 0 : -1;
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
