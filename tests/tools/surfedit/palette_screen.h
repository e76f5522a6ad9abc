// Test-side display for the surface editor's renderer: a 640 x 480 screen of palette indices with
// a 256-entry palette, bound to gr_library, serving the codes the renderer uses (palette entries,
// colour, pixels) and counting pixel writes per position and pixel reads. Used by the tests and the
// benchmark.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drawkit/globals.h"

namespace surftest {

struct PaletteScreen {
    static constexpr int kW = 640, kH = 480;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kW) * kH, 0);
    std::vector<uint16_t> puts = std::vector<uint16_t>(size_t(kW) * kH, 0);   // GR_PUT_PIXEL per position
    uint8_t palette[256][3] = {};
    int colour = 0;
    long get_pixel_calls = 0;
    long put_pixel_calls = 0;
    long off_screen_puts = 0;

    uint8_t at(int x, int y) const { return pixels[size_t(y) * kW + size_t(x)]; }
    uint16_t puts_at(int x, int y) const { return puts[size_t(y) * kW + size_t(x)]; }
    void fill(int x1, int y1, int x2, int y2, uint8_t c) {
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) pixels[size_t(y) * kW + size_t(x)] = c;
    }
    void set(int i, uint8_t r, uint8_t g, uint8_t b) {
        palette[i][0] = r;
        palette[i][1] = g;
        palette[i][2] = b;
    }
};

inline PaletteScreen*& active_screen() {
    static PaletteScreen* s = nullptr;
    return s;
}

inline intptr_t palette_driver(int code, ...) {
    PaletteScreen& s = *active_screen();
    va_list ap;
    va_start(ap, code);
    intptr_t result = 0;
    switch (code) {
    case GR_SET_COLOR:
        s.colour = va_arg(ap, int);
        break;
    case GR_SET_PALETTE_ENTRY: {
        int i = va_arg(ap, int), r = va_arg(ap, int), g = va_arg(ap, int), b = va_arg(ap, int);
        s.set(i & 0xFF, uint8_t(r), uint8_t(g), uint8_t(b));
        break;
    }
    case GR_GET_PALETTE_ENTRY: {
        int i = va_arg(ap, int) & 0xFF;
        *va_arg(ap, uint8_t*) = s.palette[i][0];
        *va_arg(ap, uint8_t*) = s.palette[i][1];
        *va_arg(ap, uint8_t*) = s.palette[i][2];
        break;
    }
    case GR_PUT_PIXEL: {
        int x = va_arg(ap, int), y = va_arg(ap, int);
        ++s.put_pixel_calls;
        if (x >= 0 && y >= 0 && x < PaletteScreen::kW && y < PaletteScreen::kH) {
            s.pixels[size_t(y) * PaletteScreen::kW + size_t(x)] = uint8_t(s.colour);
            ++s.puts[size_t(y) * PaletteScreen::kW + size_t(x)];
        } else {
            ++s.off_screen_puts;
        }
        break;
    }
    case GR_GET_PIXEL: {
        int x = va_arg(ap, int), y = va_arg(ap, int);
        ++s.get_pixel_calls;
        if (x >= 0 && y >= 0 && x < PaletteScreen::kW && y < PaletteScreen::kH) result = s.at(x, y);
        break;
    }
    default:
        break;
    }
    va_end(ap);
    return result;
}

// Binds the screen to gr_library and describes a 640 x 480 display of 256 colours in `info`.
inline void install_palette_screen(PaletteScreen* s) {
    active_screen() = s;
    std::memset(&info, 0, sizeof info);
    info.mode = info.cur_mode = 14;
    info.maxx = PaletteScreen::kW - 1;
    info.maxy = PaletteScreen::kH - 1;
    info.colors = 256;
    gr_library = &palette_driver;
}

}  // namespace surftest
