// Image textures: the loader with pictures ImageMagick writes in each of the four formats and in
// 2, 16 and 256 colours and direct colour (checked against ImageMagick's own decoding), the search
// beside the program and in MAPS, sampling and bump values, and missing or broken pictures.
#include <dirent.h>

#include <cmath>
#include <string>

#include "drawkit/path.h"
#include "platform/pc/machine.h"
#include "tests/support/image_fixtures.h"
#include "tests/tools/surfedit/surfedit_fixture.h"

namespace {

using namespace surfedit;
using surftest::RenderTest;

struct ImageTexture : RenderTest {
    ImageTexture() {
        program_path = "C:\\SURFEDIT.EXE";
        for (int i = 0; i < 256; ++i) screen.set(i, uint8_t(i), uint8_t(i), uint8_t(i));
    }
    ~ImageTexture() override { free_image_cache(); }

    // ImageMagick writes `leaf` in the sandbox from a gradient with `args`.
    void make(const std::string& leaf, const std::string& args, const std::string& size = "24x14") {
        const std::string cmd = "convert -size " + size + " gradient:'#f04010'-'#1040f0' " + args + " " +
                                imgfix::quote(sandbox.host(leaf)) + " 2>/dev/null";
        ASSERT_EQ(imgfix::run(cmd), 0) << cmd;
    }
    // The stored value of pixel (x, y) of the current image.
    static uint16_t stored(int x, int y) {
        auto* line = static_cast<uint16_t*>(VmemMapIn(current_pixels, uint16_t(y), 1));
        const uint16_t v = line[x];
        VmemMapOut(current_pixels);
        return v;
    }
};

TEST(ImageType, FromName) {
    const struct {
        const char* name;
        int type;
    } cases[] = {{"BRICK.GIF", 1}, {"wood.tif", 2}, {"A.BMP", 4}, {"X.GF", 0}, {"PICTUREPCX", 3}, {"SKY.PCX", 3},
                 {"NOTE.TXT", 0}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(image_type_from_name(c.name), c.type) << c.name;
}

// Every format and colour count the modules deliver: the pixel block holds what ImageMagick
// decodes (through the loader's palette copy, or as 15-bit pixels), and a sphere with the image
// draws differently from one without it.
TEST_F(ImageTexture, EveryFormatAndColourCountLoadsAndRenders) {
    if (!imgfix::have_tool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    // ImageMagick quantises its built-in rose picture and writes it; the planar 16- and 2-colour
    // PCX files (which ImageMagick does not write) are stored by netpbm from its quantised picture.
    const struct {
        const char* leaf;
        const char* tail;   // after "convert rose: -resize 24x14!"; @ stands for the file
        uint16_t colors;
    } cases[] = {
        {"G2.GIF", "-colors 2 @", 2},
        {"G16.GIF", "-colors 16 @", 16},
        {"G256.GIF", "-colors 200 @", 256},
        {"T2.TIF", "-colors 2 -type Palette -compress none @", 2},
        {"T16.TIF", "-colors 16 -type Palette -compress none @", 16},
        {"T256.TIF", "-colors 200 -type Palette -compress none @", 256},
        {"T15.TIF", "-type TrueColor -depth 8 -compress none @", IMG_DIRECT_COLORS},
        {"P2.PCX", "-colors 2 @.PPM && ppmtopcx @.PPM > @", 2},
        {"P16.PCX", "-colors 16 @.PPM && ppmtopcx @.PPM > @", 16},
        {"P256.PCX", "-colors 200 -type Palette @", 256},
        {"B2.BMP", "-colors 2 -type Palette -compress none BMP3:@", 2},
        {"B16.BMP", "-colors 16 -type Palette -compress none BMP3:@", 16},
        {"B256.BMP", "-colors 200 -type Palette -compress none BMP3:@", 256},
        {"B15.BMP", "-type TrueColor -compress none BMP3:@", IMG_DIRECT_COLORS},
    };
    SURFACE plain = surftest::plain_surface(255, 255, 255, 255, 255, 255, 0.9, 0.2, 10);
    set_ramp_palette(&plain, 20);
    render_sphere(&plain, 145, 399, 55);
    const std::vector<uint8_t> untextured = screen.pixels;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaf);
        std::string tail = c.tail;
        for (size_t at; (at = tail.find('@')) != std::string::npos;) tail.replace(at, 1, sandbox.host(c.leaf));
        const std::string cmd = "convert rose: -resize '24x14!' " + tail + " 2>/dev/null";
        if (tail.find("ppmtopcx") != std::string::npos && !imgfix::have_tool("ppmtopcx")) continue;
        ASSERT_EQ(imgfix::run(cmd), 0) << cmd;
        int w = 0, h = 0;
        // The picture as ImageMagick decodes it (for netpbm's files: the picture netpbm stored,
        // since ImageMagick reads two-colour PCX files as black and white whatever their palette).
        const bool stored_by_netpbm = tail.find("ppmtopcx") != std::string::npos;
        const imgfix::Bytes rgb = imgfix::magick_rgb(sandbox.host(c.leaf) + (stored_by_netpbm ? ".PPM" : ""), &w, &h);
        ASSERT_EQ(rgb.size(), size_t(24 * 14 * 3));

        load_texture_image(c.leaf);
        ASSERT_NE(current_pixels, nullptr);
        EXPECT_EQ(current_image.colors, c.colors);
        ASSERT_EQ(current_image.width, 24);
        ASSERT_EQ(current_image.height, 14);
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 24; ++x) {
                const uint8_t* m = &rgb[size_t(y * 24 + x) * 3];
                const uint16_t v = stored(x, y);
                if (c.colors == IMG_DIRECT_COLORS) {
                    ASSERT_EQ(v, uint16_t((m[0] >> 3) << 10 | (m[1] >> 3) << 5 | m[2] >> 3)) << x << "," << y;
                } else {
                    ASSERT_LT(v, c.colors);
                    const uint8_t* e = current_image.palette + 3 * v;
                    // TIFF colour maps hold 16-bit values, which readers take to 8 bits with either rounding.
                    ASSERT_TRUE(std::abs(e[0] - m[0]) <= 1 && std::abs(e[1] - m[1]) <= 1 && std::abs(e[2] - m[2]) <= 1)
                        << x << "," << y << " entry " << v << ": " << int(e[0]) << " " << int(e[1]) << " " << int(e[2])
                        << " against " << int(m[0]) << " " << int(m[1]) << " " << int(m[2]);
                }
            }
        free_image_cache();

        SURFACE s = plain;
        s.texture_flags = TEX_IMAGE;
        s.texture.param[2] = 180;
        s.texture.param[3] = 360;
        std::snprintf(s.image_name, sizeof s.image_name, "%s", c.leaf);
        screen.fill(0, 0, 639, 479, 0);
        set_ramp_palette(&s, 20);
        render_sphere(&s, 145, 399, 55);
        EXPECT_NE(screen.pixels, untextured);
        EXPECT_EQ(image_cache, nullptr);   // the render emptied the cache
    }
}

// Pictures are looked for beside the program, then in its MAPS directory; never in the current
// directory. The SRF reader's check looks in the same places.
TEST_F(ImageTexture, SearchesTheProgramDirectoryThenMaps) {
    if (!imgfix::have_tool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    ASSERT_EQ(imgfix::run("mkdir -p " + imgfix::quote(sandbox.host("PROG/MAPS")) + " " +
                          imgfix::quote(sandbox.host("WORK"))), 0);
    program_path = "C:\\PROG\\SURFEDIT.EXE";
    make("PROG/MAPS/SKY.GIF", "-colors 16", "30x20");
    make("WORK/SKY.GIF", "-colors 16", "40x20");
    pc::Regs r;
    r.ax = 0x3B00;
    char work[] = "C:\\WORK";
    r.ds_ptr = work;
    pc::int86(0x21, r);
    ASSERT_FALSE(r.flags & pc::Regs::CF);
    load_texture_image("SKY.GIF");
    ASSERT_NE(current_pixels, nullptr);
    EXPECT_EQ(current_image.width, 30);   // the MAPS copy, not the current directory's
    free_image_cache();
    make("PROG/SKY.GIF", "-colors 16", "20x20");
    load_texture_image("SKY.GIF");
    ASSERT_NE(current_pixels, nullptr);
    EXPECT_EQ(current_image.width, 20);   // beside the program first
    free_image_cache();
    char path[MAXPATH];
    EXPECT_EQ(find_texture_image("SKY.GIF", path), 1);
    EXPECT_STREQ(path, "C:\\PROG\\SKY.GIF");
    EXPECT_EQ(find_texture_image("NONE.GIF", path), 0);
    load_texture_image("NONE.GIF");
    EXPECT_EQ(current_pixels, nullptr);
}

// A uniform white palette image samples as 65535 (the colour is kept), a uniform 15-bit white as
// 65534; a uniform grey bump map leaves the normal as it was.
TEST_F(ImageTexture, UniformImagesSampleExactly) {
    if (!imgfix::have_tool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    ASSERT_EQ(imgfix::run("convert -size 9x7 xc:white -type Palette " + imgfix::quote(sandbox.host("W.GIF"))), 0);
    ASSERT_EQ(imgfix::run("convert -size 9x7 xc:white -type TrueColor BMP3:" + imgfix::quote(sandbox.host("W.BMP"))), 0);
    ASSERT_EQ(imgfix::run("convert -size 9x7 xc:'#808080' -type Palette " + imgfix::quote(sandbox.host("G.GIF"))), 0);
    MATRIX4 identity = {};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
    image_matrix = identity;
    const VEC3 colour = {0.5, 0.25, 1.0};
    const VEC3 points[] = {{0, 0, 0}, {-0.18, 0.1, 0.05}, {0.17, -0.17, 0.02}, {40, -33, 2}};
    load_texture_image("W.GIF");
    ASSERT_NE(current_pixels, nullptr);
    for (const VEC3& p : points) {
        for (double tiled : {0.0, 1.0}) {
            const VEC3 c = image_texture(p, colour, tiled, 180, 360);
            EXPECT_EQ(c.x, colour.x);
            EXPECT_EQ(c.y, colour.y);
            EXPECT_EQ(c.z, colour.z);
        }
    }
    free_image_cache();
    load_texture_image("W.BMP");
    ASSERT_NE(current_pixels, nullptr);
    EXPECT_EQ(current_image.colors, IMG_DIRECT_COLORS);
    const VEC3 c = image_texture({0.1, 0.1, 0.1}, {1, 1, 1}, 0, 0, 0);
    EXPECT_DOUBLE_EQ(c.x, 65534.0 / 65535);
    free_image_cache();
    load_texture_image("G.GIF");
    ASSERT_NE(current_pixels, nullptr);
    const VEC3 n = {0.6, -0.48, 0.64};
    for (const VEC3& p : points) {
        const VEC3 b = image_bump(p, n, 3.0, 180, 360);
        EXPECT_NEAR(b.x, n.x, 1e-12);
        EXPECT_NEAR(b.y, n.y, 1e-12);
        EXPECT_NEAR(b.z, n.z, 1e-12);
    }
    free_image_cache();
}

// A 100 x 51 image whose column x has red x: a point left of the image wraps to column 97 when
// tiled (cx 50, tile 100) and clamps to column 1 otherwise; an image bump on column 0 leaves the
// normal as it is, one inside the image tilts it.
TEST_F(ImageTexture, WrappingClampingAndTheBorder) {
    if (!imgfix::have_pillow()) GTEST_SKIP() << "needs Pillow";
    const std::string program =
        "from PIL import Image\n"
        "im = Image.new('P', (100, 51))\n"
        "im.putpalette([v for i in range(256) for v in (i, 255 - i, 0)])\n"
        "im.putdata([x for y in range(51) for x in range(100)])\n"
        "im.save('" + sandbox.host("COLS.GIF") + "')\n";
    ASSERT_EQ(imgfix::python(program), 0);
    MATRIX4 identity = {};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
    image_matrix = identity;
    load_texture_image("COLS.GIF");
    ASSERT_NE(current_pixels, nullptr);
    ASSERT_EQ(current_image.width, 100);
    ASSERT_EQ(current_image.height, 51);
    const VEC3 white = {1, 1, 1};
    const auto red = [&](double x, double tiled) { return image_texture({x, 0, 0}, white, tiled, 0, 0).x * 255; };
    EXPECT_NEAR(red(-53, 1.0), 97, 1e-9);    // u = -3 wraps to 97
    EXPECT_NEAR(red(-53, 2.0), 97, 1e-9);
    // Clamped to column 1: (0, v) repeats the centre and (0, v - 1) the sample (1, v - 1), (0, v + 1)
    // the sample (2, v - 1) before it, so the sum is 4/9 + 5/9 + 7/36 of red 1, cut to a whole
    // 16-bit value.
    EXPECT_NEAR(red(-53, 0.5), std::trunc(257 * (1 + 7.0 / 36)) / 257, 1e-9);
    EXPECT_NEAR(red(10, 0), 60, 1e-9);
    const VEC3 n = {0, 0, 1};
    const VEC3 at_border = image_bump({-50, 0, 0}, n, 1.0, 0, 0);
    EXPECT_EQ(at_border.x, 0);
    EXPECT_EQ(at_border.z, 1);
    const VEC3 inside = image_bump({-40, 0, 0}, n, 1.0, 0, 0);
    EXPECT_NE(inside.x, 0);
}

int open_host_files() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

int live_blocks() {
    int n = 0;
    for (int i = 0; i < vmem_state::list_size(); ++i)
        if (vmem_state::list_entry(i)->handle != -1) ++n;
    return n;
}

// Missing, empty, cut and foreign files, and pictures too small to sample, load nothing: the
// surface draws without the image, and thirty renders leave no file or memory behind.
TEST_F(ImageTexture, BrokenFilesDrawWithoutTheImageAndLeakNothing) {
    if (!imgfix::have_tool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    make("GOOD.GIF", "-colors 16");
    const imgfix::Bytes good = imgfix::read_file(sandbox.host("GOOD.GIF"));
    imgfix::write_file(sandbox.host("CUT.GIF"), imgfix::Bytes(good.begin(), good.begin() + long(good.size() / 2)));
    imgfix::write_file(sandbox.host("EMPTY.TIF"), {});
    imgfix::write_file(sandbox.host("TEXT.PCX"), imgfix::Bytes(200, 'x'));
    imgfix::write_file(sandbox.host("GIF.BMP"), good);
    make("ONE.BMP", "-type TrueColor", "1x9");
    make("ROW.PCX", "-colors 2 -type Palette", "9x1");
    SURFACE plain = surftest::plain_surface(200, 120, 40, 255, 255, 255, 0.8, 0.3, 12);
    set_ramp_palette(&plain, 20);
    render_sphere(&plain, 145, 399, 55);
    const std::vector<uint8_t> untextured = screen.pixels;
    const int files = open_host_files(), blocks = live_blocks();
    for (const char* name : {"MISSING.GIF", "CUT.GIF", "EMPTY.TIF", "TEXT.PCX", "GIF.BMP", "ONE.BMP", "ROW.PCX"}) {
        SCOPED_TRACE(name);
        load_texture_image(name);
        EXPECT_EQ(current_pixels, nullptr);
        EXPECT_EQ(image_cache, nullptr);
        for (double bump : {0.0, 2.0, -2.0}) {
            SURFACE s = plain;
            s.texture_flags = TEX_IMAGE;
            s.texture.param[0] = bump;
            s.texture.param[1] = 1;
            std::snprintf(s.image_name, sizeof s.image_name, "%s", name);
            for (int i = 0; i < 10; ++i) {
                screen.fill(0, 0, 639, 479, 0);
                set_ramp_palette(&s, 20);
                render_sphere(&s, 145, 399, 55);
            }
            EXPECT_EQ(screen.pixels, untextured);
        }
        EXPECT_EQ(open_host_files(), files);
        EXPECT_EQ(live_blocks(), blocks);
    }
}

}  // namespace
