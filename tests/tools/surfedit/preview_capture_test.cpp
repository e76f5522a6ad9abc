// Previews drawn through the real 640x480x256 display driver in the editor's layout (grey screen,
// three black frames, ramps at 20, 90 and 160), saved as PNG files in build/surfedit_previews for
// people to look at, and checked against the screen: each picture stays inside its frame and
// covers its sphere or square.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host/capture.h"
#include "platform/video/adapter.h"
#include "tests/support/image_screen.h"
#include "tools/surfedit/surfedit.h"

using namespace surfedit;

namespace {

const int kLeft[3] = {76, 246, 416};
const int kCentre[3] = {145, 315, 485};
const int kBase[3] = {20, 90, 160};

SURFACE make(const uint8_t d[3], const uint8_t sp[3], double kd, double ks, double sh, int16_t flags,
             const double (&t)[13], int16_t transparency = 0) {
    SURFACE s = {};
    std::memcpy(s.diffuse_color, d, 3);
    std::memcpy(s.specular_color, sp, 3);
    s.diffuse = kd;
    s.specular = ks;
    s.shininess = sh;
    s.texture_flags = flags;
    s.transparency = transparency;
    std::memcpy(&s.texture, t, sizeof t);
    return s;
}

void editor_screen() {
    const int pal[5][4] = {{0, 0, 0, 0}, {1, 0, 0, 160}, {2, 240, 20, 20}, {3, 128, 128, 128}, {255, 255, 255, 255}};
    for (const auto& p : pal) gr_library(GR_SET_PALETTE_ENTRY, p[0], p[1], p[2], p[3]);
    gr_library(GR_SET_COLOR, 3);
    gr_library(GR_FILL_RECT, 0, 0, 639, 479);
    for (int i = 0; i < 3; ++i) {
        gr_library(GR_SET_COLOR, 255);
        gr_library(GR_MOVE_TO, kLeft[i] - 1, 340);
        gr_library(GR_RECT_TO, kLeft[i] + 139, 459);
    }
}

// Fills frame i as the editor does before a preview (grey under a translucent surface).
void frame(int i, const SURFACE& s) {
    gr_library(GR_SET_COLOR, s.transparency > 0 ? 3 : 0);
    gr_library(GR_FILL_RECT, kLeft[i], 341, kLeft[i] + 138, 458);
    if (s.transparency > 0) {
        gr_library(GR_TEXT_COLOR, 255);
        gr_library(GR_TEXT_BACKGROUND, -1);
        gr_library(GR_TEXT_POS, kLeft[i] + 20, 394);
        gr_library(GR_TEXT, "translucency");
    }
}

std::string save(const std::string& name) {
    const std::string dir = std::string(ROVKIT_BIN_DIR) + "/../surfedit_previews";
    std::filesystem::create_directories(dir);
    int w = 0, h = 0;
    const std::string rgb = video::compose_rgb(w, h);
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(host::write_png(path, w, h, reinterpret_cast<const uint8_t*>(rgb.data())));
    return path;
}

// Pixels of frame i that differ from the frame's fill.
int changed(int i, uint16_t fill) {
    int n = 0;
    for (int y = 341; y <= 458; ++y)
        for (int x = kLeft[i]; x <= kLeft[i] + 138; ++x) n += gr_library(GR_GET_PIXEL, x, y) != fill;
    return n;
}

}  // namespace

TEST(PreviewCapture, ThreeSurfacesInTheEditorLayout) {
    imgfix::Screen screen(14);
    ASSERT_TRUE(screen.ok());
    editor_screen();
    const uint8_t orange[3] = {200, 100, 0}, white[3] = {255, 255, 255}, wood[3] = {190, 130, 70};
    const uint8_t rock[3] = {150, 140, 130}, cream[3] = {255, 250, 220};
    const double none[13] = {0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const double woodt[13] = {55, 30, 0, 195, 195, 195, 0, 0, 0, 0, 0.6, 0.4, 0};
    const double rockt[13] = {30, 0, 20, 35, 35, 35, 45, 0, 0, 16, 0.4, 0.8, 0.7};
    const SURFACE s[3] = {make(orange, white, 0.6, 0.5, 20, 0, none), make(wood, cream, 0.8, 0.3, 12, TEX_WOOD, woodt),
                          make(rock, white, 0.7, 0.2, 8, TEX_ROCK, rockt)};
    for (int i = 0; i < 3; ++i) {
        frame(i, s[i]);
        set_ramp_palette(&s[i], int16_t(kBase[i]));
        if (i < 2) render_sphere(&s[i], int16_t(kCentre[i]), 399, 55);
        else render_flat(&s[i], int16_t(kCentre[i]), 399, 55);
    }
    save("plain_wood_rock.png");
    // A sphere covers at most the 9 511 points of its disc, the patch 111 x 111, nothing outside.
    EXPECT_GT(changed(0, 0), 9000);
    EXPECT_LE(changed(0, 0), 9511);
    EXPECT_GT(changed(1, 0), 9000);
    EXPECT_LE(changed(1, 0), 9511);
    EXPECT_GT(changed(2, 0), 12000);
    EXPECT_LE(changed(2, 0), 111 * 111);
    // Each preview draws with its own ramp (20-89, 90-159, 160-229) or the fixed colours.
    for (int i = 0; i < 3; ++i) {
        const auto v = uint16_t(gr_library(GR_GET_PIXEL, kCentre[i] - 20, 380));
        EXPECT_TRUE((v >= kBase[i] && v < kBase[i] + 70) || v < 4 || v == 255) << i << ": " << v;
    }
}

TEST(PreviewCapture, BumpsDepthAndTranslucency) {
    imgfix::Screen screen(14);
    ASSERT_TRUE(screen.ok());
    editor_screen();
    const uint8_t blue[3] = {40, 80, 220}, white[3] = {255, 255, 255}, green[3] = {60, 200, 90};
    const uint8_t red[3] = {230, 40, 40};
    const double bumps[13] = {0, 0, 0, 35, 35, 35, 0, 0, 0, 1, 0.3, 0.3, 1};
    const double depth[13] = {0, 0, 0, 64, 64, 64, 0, 0, 0, 0, 64, 0, 0};
    const double none[13] = {0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const SURFACE s[3] = {make(blue, white, 0.7, 0.6, 30, TEX_BUMPS, bumps),
                          make(green, white, 0.8, 0.2, 10, TEX_DEPTH, depth),
                          make(red, white, 0.6, 0.6, 25, 0, none, 50)};
    for (int i = 0; i < 3; ++i) {
        frame(i, s[i]);
        set_ramp_palette(&s[i], int16_t(kBase[i]));
        if (i == 1) render_flat(&s[i], int16_t(kCentre[i]), 399, 55);
        else render_sphere(&s[i], int16_t(kCentre[i]), 399, 55);
    }
    save("bumps_depth_translucent.png");
    EXPECT_GT(changed(0, 0), 9000);
    EXPECT_GT(changed(1, 0), 12000);
    // Half transparent over grey: the frame's corners stay grey, the sphere changes the rest.
    EXPECT_EQ(gr_library(GR_GET_PIXEL, kLeft[2] + 2, 343), 3);
    EXPECT_GT(changed(2, 3), 9000);
}
