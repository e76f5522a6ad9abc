// Test-side display for the surface editor's renderer: a 640 x 480 screen of palette indices with
// a 256-entry palette, bound to gr_library, serving the codes the renderer uses (palette entries,
// colour, pixels) and counting pixel writes per position and pixel reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <vector>

#include "drawkit/globals.h"
#include "tests/support/dos_sandbox.h"
#include "tools/surfedit/surfedit.h"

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

// A fresh machine with a sandbox drive C: and the palette screen as the display (256 colours).
struct RenderTest : testing::Test {
    dostest::DosSandbox sandbox;
    PaletteScreen screen;

    RenderTest() {
        active_screen() = &screen;
        std::memset(&info, 0, sizeof info);
        info.mode = info.cur_mode = 14;
        info.maxx = PaletteScreen::kW - 1;
        info.maxy = PaletteScreen::kH - 1;
        info.colors = 256;
        gr_library = &palette_driver;
    }
    ~RenderTest() override {
        gr_library = nullptr;
        active_screen() = nullptr;
    }
};

// A surface with the given colours and coefficients, no texture, opaque.
inline surfedit::SURFACE plain_surface(uint8_t dr, uint8_t dg, uint8_t db, uint8_t sr, uint8_t sg, uint8_t sb,
                                       double kd, double ks, double shininess) {
    surfedit::SURFACE s = {};
    s.diffuse_color[0] = dr;
    s.diffuse_color[1] = dg;
    s.diffuse_color[2] = db;
    s.specular_color[0] = sr;
    s.specular_color[1] = sg;
    s.specular_color[2] = sb;
    s.diffuse = kd;
    s.specular = ks;
    s.shininess = shininess;
    for (double& v : s.texture.scale) v = 1;
    return s;
}

}  // namespace surftest
