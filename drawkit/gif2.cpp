// GIF2: saves the whole screen as a GIF file and draws a GIF file on the screen, through the
// display driver.
#include "drawkit/gif.h"

#include "drawkit/globals.h"
#include "drawkit/image_save.h"
#include "drawkit/path.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

#include <cstring>

namespace {

IMAGE_FILE load_image;  // LoadGIF's record

void reset_gif2() { load_image = IMAGE_FILE{}; }

const bool registered = (pc::Machine::on_reset(reset_gif2), true);

}  // namespace

// The file is written under a temporary name beside `name` and takes its name only when complete,
// so a failed save leaves neither a partial file nor a lost earlier one.
int SaveGIF(const char* name) {
    (void)registered;
    if (info.colors > 256) return IMG_ERR_UNSUPPORTED;
    const int w = info.maxx + 1;
    const int colors = info.colors;
    auto* row = static_cast<uint16_t*>(dos::malloc(size_t(w) * sizeof(uint16_t)));
    auto* pal = static_cast<uint8_t*>(dos::malloc(size_t(colors) * 3));
    auto release = [&] {
        if (row) dos::free(row);
        if (pal) dos::free(pal);
    };
    if (!row || !pal) {
        release();
        return IMG_ERR_MEMORY;
    }
    for (int i = 0; i < colors; ++i)
        gr_library(GR_GET_PALETTE_ENTRY, i, &pal[3 * i], &pal[3 * i + 1], &pal[3 * i + 2]);

    IMAGE_FILE image{};
    image.width = int16_t(w);
    image.height = int16_t(info.maxy + 1);
    image.colors = uint16_t(colors);
    image.palette = pal;
    char temp[MAXPATH];
    const int fd = create_new_file(name, temp);
    if (fd < 0) {
        release();
        return IMG_ERR_OPEN;
    }
    dos::close(fd);
    if (OpenGIF(temp, &image, GIF_WRITE) != IMG_OK) {
        release();
        discard_new_file(-1, temp);
        return IMG_ERR_OPEN;
    }
    gr_library(GR_SET_COLOR, 0x7FFF);
    gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
    for (int y = 0; y <= info.maxy; ++y) {
        gr_library(GR_MOVE_TO, 0, y);
        gr_library(GR_READ_ROW, row, w);
        gr_library(GR_LINE_TO, int(info.maxx), y);  // progress line over the row being saved
        const int r = WriteGIF(&image, row);
        gr_library(GR_MOVE_TO, 0, y);
        gr_library(GR_WRITE_ROW, row, w);            // the row put back
        if (r != IMG_OK) {
            release();
            CloseGIF(&image);
            discard_new_file(-1, temp);
            return IMG_ERR_FORMAT;
        }
    }
    const int r = CloseGIF(&image);
    release();
    if (r < 0) {
        discard_new_file(-1, temp);
        return IMG_ERR_OPEN;
    }
    return replace_file(temp, name) == 0 ? IMG_OK : IMG_ERR_OPEN;
}

int LoadGIF(const char* name) {
    (void)registered;
    if (OpenGIF(name, &load_image, GIF_READ) < 0) return -1;
    if (ReadGIF(&load_image, load_gif_callback) < 0) {
        CloseGIF(&load_image);
        return -1;
    }
    CloseGIF(&load_image);
    return 0;
}

int16_t load_gif_callback(int16_t x, int16_t row, uint16_t* pixels, int16_t count) {
    return show_image_row(load_image, x, row, pixels, count);
}
