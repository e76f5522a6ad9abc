// Fixtures of the surface editor's tests.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/dos_sandbox.h"
#include "tests/tools/surfedit/palette_screen.h"
#include "tools/surfedit/surfedit.h"

namespace surftest {

// A fresh machine with a sandbox drive C: and the palette screen as the display (256 colours).
struct RenderTest : testing::Test {
    dostest::DosSandbox sandbox;
    PaletteScreen screen;

    RenderTest() {
        install_palette_screen(&screen);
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
