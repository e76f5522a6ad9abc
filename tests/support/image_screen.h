// Test-side screen fixture for the image modules' screen save and load: a sandbox drive C:, the
// built display drivers as drive D:, a display mode set through set_graphics, and helpers that
// draw, read and clear the screen and its palette through the driver entry. Header-only, so that
// only tests linking the library compile it.
#pragma once

#include "drawkit/drawkit.h"
#include "drawkit/globals.h"
#include "platform/dos/dos.h"
#include "tests/support/image_fixtures.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace imgfix {

class Screen {
public:
    // Sets library display mode `mode` (11: 640x480x16, 14: 640x480x256, 26: 640x480x32768).
    explicit Screen(int mode);
    ~Screen();
    bool ok() const { return ok_; }
    const Sandbox& sandbox() const { return sb_; }
    int width() const;
    int height() const;
    unsigned colors() const;

    // Fills the screen with a pattern of the mode's colours and sets a known palette.
    void draw_pattern();
    // Clears every pixel to 0 and the palette to black.
    void clear();
    std::vector<uint16_t> pixels() const;    // every row, top to bottom
    std::vector<uint8_t> palette() const;    // 256 x (r, g, b)

private:
    Sandbox sb_;
    bool ok_ = false;
};



namespace screen_detail {
inline std::string machine_for_drivers() {
    ::setenv("BRAMWICK", "D:\\", 1);
    return std::string("drive.D=") + ROVKIT_BIN_DIR + "/drivers";
}
}  // namespace screen_detail

inline Screen::Screen(int mode) : sb_(screen_detail::machine_for_drivers()) {
    try {
        ok_ = driver_dir("C:\\PROG.EXE") != nullptr && set_graphics(mode) == 1;
    } catch (const dos::ExitUnwind&) {
        ok_ = false;
    }
}

inline Screen::~Screen() { ::unsetenv("BRAMWICK"); }

inline int Screen::width() const { return info.maxx + 1; }
inline int Screen::height() const { return info.maxy + 1; }
inline unsigned Screen::colors() const { return info.colors; }

inline void Screen::draw_pattern() {
    if (colors() <= 256) {
        std::vector<uint8_t> pal(768);
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c) pal[size_t(3 * i + c)] = uint8_t(((i * (c + 3) * 7 + c * 40) & 0x3F) << 2);
        gr_library(GR_SET_PALETTE, pal.data());
    }
    std::vector<uint16_t> row(static_cast<size_t>(width()));
    for (int y = 0; y < height(); ++y) {
        for (int x = 0; x < width(); ++x) {
            const unsigned v = unsigned(x * 3 + y * 5 + (x * y) / 7);
            row[size_t(x)] = uint16_t(colors() > 256 ? (v * 2654435761u >> 7) & 0x7FFF : v % colors());
        }
        gr_library(GR_MOVE_TO, 0, y);
        gr_library(GR_WRITE_ROW, row.data(), width());
    }
}

inline void Screen::clear() {
    std::vector<uint16_t> row(static_cast<size_t>(width()), 0);
    for (int y = 0; y < height(); ++y) {
        gr_library(GR_MOVE_TO, 0, y);
        gr_library(GR_WRITE_ROW, row.data(), width());
    }
    if (colors() <= 256) {
        std::vector<uint8_t> pal(768, 0);
        gr_library(GR_SET_PALETTE, pal.data());
    }
}

inline std::vector<uint16_t> Screen::pixels() const {
    std::vector<uint16_t> out(size_t(width()) * size_t(height()));
    for (int y = 0; y < height(); ++y) {
        gr_library(GR_MOVE_TO, 0, y);
        gr_library(GR_READ_ROW, out.data() + size_t(y) * size_t(width()), width());
    }
    return out;
}

inline std::vector<uint8_t> Screen::palette() const {
    std::vector<uint8_t> pal(768);
    for (int i = 0; i < 256; ++i) gr_library(GR_GET_PALETTE_ENTRY, i, &pal[size_t(3 * i)], &pal[size_t(3 * i + 1)], &pal[size_t(3 * i + 2)]);
    return pal;
}

}  // namespace imgfix
