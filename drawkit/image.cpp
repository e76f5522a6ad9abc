// Showing a decoded image on the screen: what the screen-load functions of every image-file module
// do with each row their reader hands them.
#include "drawkit/image.h"

#include <cstring>

#include "drawkit/globals.h"
#include "platform/video/grlib.h"

int16_t show_image_row(IMAGE_FILE& image, int16_t x, int16_t row, uint16_t* pixels, int16_t count) {
    // The palette the module read is set once, with the first row.
    if ((image.flags & IMG_PALETTE) && image.palette) {
        uint8_t pal[256 * 3] = {};
        const unsigned n = image.colors < 256 ? image.colors : 256;
        std::memcpy(pal, image.palette, n * 3);
        gr_library(GR_SET_PALETTE, pal);
        image.flags &= ~IMG_PALETTE;
    }
    if (x >= 0 && row >= 0 && row <= info.maxy && x <= info.maxx && count > 0) {
        int n = count;
        if (n > info.maxx + 1 - x) n = info.maxx + 1 - x;
        gr_library(GR_MOVE_TO, int(x), int(row));
        gr_library(GR_WRITE_ROW, pixels, n);
    }
    return 0;
}
