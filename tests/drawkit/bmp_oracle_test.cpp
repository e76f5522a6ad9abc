// The BMP module against independent tools: files written by netpbm, ImageMagick and Pillow read
// by us to the same pixels and palette as the tools read them; our files read back by them.
#include "drawkit/bmp.h"
#include "tests/drawkit/raster_fixture.h"

#include <gtest/gtest.h>

using imgfix::Sandbox;
using raster::Rgb;

namespace {

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper and the test would go on.
#define REQUIRE_TOOLS() \
    if (!raster::have_tools({"ppmtobmp", "bmptopnm", "convert"})) GTEST_SKIP() << "oracle tools missing (scripts/deps installs them)"

struct Made {
    const char* what;
    int w, h, colors;
    std::string cmd;  // {in} a PPM of the source, {out} the BMP file
    bool lossless;    // the tool keeps every colour (24-bit files: to 15 bits)
};

// Each case has a tool write the file, reads it with OpenBMP, ReadBMP and CloseBMP, and compares
// the pixels with those two other readers get from the same file. Where the tool loses nothing,
// the source picture is a third reference.
TEST(BmpOracle, FilesOfOtherWritersReadAsTheyReadThem) {
    REQUIRE_TOOLS();
    Sandbox sb;
    // The widths make most rows need padding: 13 pixels take 2 bytes at 1 bit, 7 at 4 bits, 13 at
    // 8 bits and 39 at 24 bits, each rounded up to a multiple of 4. "-compress None" asks for
    // plain rows, as the reader refuses run-length files. The first three Pillow cases convert the
    // colours before saving, so they cannot be held against the source.
    const Made cases[] = {
        {"ppmtobmp Windows 1 bit", 13, 7, 2, "ppmtobmp -windows -bpp=1 {in} > {out}", true},
        {"ppmtobmp Windows 4 bits", 13, 7, 16, "ppmtobmp -windows -bpp=4 {in} > {out}", true},
        {"ppmtobmp Windows 8 bits", 13, 7, 200, "ppmtobmp -windows -bpp=8 {in} > {out}", true},
        {"ppmtobmp Windows 24 bits", 13, 7, 300, "ppmtobmp -windows -bpp=24 {in} > {out}", true},
        {"ppmtobmp OS/2 1 bit", 13, 7, 2, "ppmtobmp -os2 -bpp=1 {in} > {out}", true},
        {"ppmtobmp OS/2 4 bits", 13, 7, 16, "ppmtobmp -os2 -bpp=4 {in} > {out}", true},
        {"ppmtobmp OS/2 8 bits", 13, 7, 200, "ppmtobmp -os2 -bpp=8 {in} > {out}", true},
        {"ppmtobmp OS/2 24 bits", 13, 7, 300, "ppmtobmp -os2 -bpp=24 {in} > {out}", true},
        {"ImageMagick BMP3 2 colours", 13, 7, 2, "convert {in} -type Palette BMP3:{out}", true},
        {"ImageMagick BMP3 16 colours", 13, 7, 16, "convert {in} -type Palette BMP3:{out}", true},
        {"ImageMagick BMP3 200 colours", 13, 7, 200, "convert {in} -type Palette -compress None BMP3:{out}", true},
        {"ImageMagick BMP3 true colour", 13, 7, 300, "convert {in} BMP3:{out}", true},
        {"ImageMagick BMP2 16 colours", 13, 7, 16, "convert {in} -type Palette BMP2:{out}", true},
        {"ImageMagick BMP2 true colour", 13, 7, 300, "convert {in} BMP2:{out}", true},
        {"ImageMagick BMP 16 colours", 13, 7, 16, "convert {in} -type Palette BMP:{out}", true},
        {"ImageMagick BMP 200 colours", 13, 7, 200, "convert {in} -type Palette -compress None BMP:{out}", true},
        {"ImageMagick BMP true colour", 13, 7, 300, "convert {in} BMP:{out}", true},
        {"Pillow 1", 29, 9, 50, raster::pillow_save("BMP", ".convert('1')"), false},
        {"Pillow L", 30, 9, 150, raster::pillow_save("BMP", ".convert('L')"), false},
        {"Pillow P", 31, 9, 200, raster::pillow_save("BMP", ".convert('P', palette=Image.ADAPTIVE, colors=256)"), false},
        {"Pillow RGB", 31, 9, 300, raster::pillow_save("BMP", ""), true},
    };
    for (const auto& c : cases) {
        const Rgb src = raster::make_with_tool(sb, c.w, c.h, c.colors, c.cmd, "T.BMP");
        const raster::Decoded d = raster::decode(sb.dos("T.BMP"), OpenBMP, ReadBMP, CloseBMP);
        ASSERT_EQ(d.open, 0) << c.what;
        EXPECT_EQ(d.read, 0) << c.what;
        EXPECT_EQ(d.close, 0) << c.what;
        // A direct-colour image reaches us with 15 bits a pixel while the tools give 24, so their
        // pixels are reduced the same way before the comparison. Palette images keep full 8-bit
        // components and are compared as they are.
        const bool direct = d.image.colors == IMG_DIRECT_COLORS;
        auto want = [&](Rgb r) { return direct ? raster::to_15bit(r) : r; };
        if (c.lossless) raster::expect_same(d.rgb, want(src), std::string(c.what) + " vs the source");
        // These two comparisons hold for lossy cases as well, since they ask only what the
        // finished file contains.
        raster::expect_same(d.rgb, want(raster::netpbm_rgb("bmptopnm " + imgfix::quote(sb.host("T.BMP")))),
                            std::string(c.what) + " vs bmptopnm");
        raster::expect_same(d.rgb, want(raster::pillow_rgb(sb.host("T.BMP"))), std::string(c.what) + " vs Pillow");
    }
}

// The opposite direction: WriteBMP makes the file and three separate tools must all read the
// source picture from it, so a mistake shared by our reader and writer would still show.
TEST(BmpOracle, OurFilesReadBackByTheTools) {
    REQUIRE_TOOLS();
    Sandbox sb;
    // The cases cover part-filled and full palettes as well as direct colour, with and without
    // padding: 64 pixels at 8 bits need none, 33 need 3 bytes, and 31 pixels at 24 bits take 93
    // bytes and 3 more.
    struct Case {
        int w, h, colors;
    } cases[] = {{13, 5, 16}, {3, 4, 5}, {33, 7, 100}, {64, 8, 256}, {31, 9, 300}};
    for (const auto& c : cases) {
        const Rgb src = raster::pattern(c.w, c.h, c.colors);
        const bool direct = c.colors > 256;
        const raster::Indexed ix = raster::index_of(src);
        // img holds only a pointer to the palette, so this copy has to live until the file is
        // closed.
        std::vector<uint8_t> pal = ix.palette;
        IMAGE_FILE img{};
        img.width = int16_t(c.w);
        img.height = int16_t(c.h);
        img.colors = direct ? IMG_DIRECT_COLORS : uint16_t(c.colors);
        img.palette = direct ? nullptr : pal.data();
        ASSERT_EQ(OpenBMP(sb.dos("OURS.BMP").c_str(), &img, BMP_WRITE), 0);
        // The rows go out bottom first, the order in which a BMP of positive height stores them.
        for (int y = c.h - 1; y >= 0; --y) {
            std::vector<uint16_t> row;
            for (int x = 0; x < c.w; ++x) {
                const uint8_t* p = &src.rgb[size_t(3 * (y * c.w + x))];
                // bmp_to_15 is given the three bytes of the pixel in reverse, last one first.
                // Palette images pass the pixel's index instead.
                row.push_back(direct ? bmp_to_15(p[2], p[1], p[0]) : ix.index[size_t(y * c.w + x)]);
            }
            ASSERT_EQ(WriteBMP(&img, row.data()), 0);
        }
        ASSERT_EQ(CloseBMP(&img), 0);
        // Only direct colour loses precision on the way into the file; palette files must give
        // back the exact source.
        const Rgb want = direct ? raster::to_15bit(src) : src;
        const std::string what = std::to_string(c.colors) + " colours, width " + std::to_string(c.w);
        const std::string path = sb.host("OURS.BMP");
        raster::expect_same(raster::netpbm_rgb("bmptopnm " + imgfix::quote(path)), want, what + ": bmptopnm");
        raster::expect_same(raster::pillow_rgb(path), want, what + ": Pillow");
        raster::expect_same(raster::magick_rgb(path), want, what + ": ImageMagick");
    }
}

}  // namespace
