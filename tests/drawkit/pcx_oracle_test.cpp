// The PCX module against independent tools: files written by netpbm, ImageMagick and Pillow read
// by us to the same pixels and palette as the tools read them; our files read back by them.
#include "drawkit/pcx.h"
#include "tests/drawkit/raster_fixture.h"

#include <gtest/gtest.h>

using imgfix::Sandbox;
using raster::Rgb;

namespace {

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would end the helper and the test would run on.
#define REQUIRE_TOOLS() \
    if (!raster::have_tools({"ppmtopcx", "pcxtoppm", "convert"})) GTEST_SKIP() << "oracle tools missing (scripts/deps installs them)"

// The fields are filled by position in the table below. The one with a default comes last so that
// most rows can leave it out.
struct Made {
    const char* what;
    int w, h, colors;
    std::string cmd;   // {in} a PPM of the source, {out} the PCX file
    bool lossless;     // the tool keeps every colour: we must also match the source
    int open;          // our OpenPCX result
    bool pillow = true;  // Pillow reads the file with its palette (it reads one-plane one-bit files as
                         // black and white whatever the header says, and no three-plane files)
};

TEST(PcxOracle, FilesOfOtherWritersReadAsTheyReadThem) {
    REQUIRE_TOOLS();
    Sandbox sb;
    // The sizes matter as well as the counts: 13 x 7 is 91 pixels, so that picture cannot show 200
    // colours, while 50 x 40 has room for them. A window origin of 300 needs both bytes of its
    // header field. The Pillow conversions may change colours, so those rows are not held to the
    // source.
    const Made cases[] = {
        {"ppmtopcx 2 colours", 13, 7, 2, "ppmtopcx {in} > {out}", true, 0, false},
        {"ppmtopcx 16 colours", 13, 7, 16, "ppmtopcx {in} > {out}", true, 0},
        {"ppmtopcx 200 colours", 13, 7, 200, "ppmtopcx {in} > {out}", true, 0},
        {"ppmtopcx one plane", 21, 5, 2, "ppmtopcx -planes=1 {in} > {out}", true, 0, false},
        {"ppmtopcx two planes", 21, 5, 4, "ppmtopcx -planes=2 {in} > {out}", true, 0},
        {"ppmtopcx three planes", 21, 5, 8, "ppmtopcx -planes=3 {in} > {out}", true, 0, false},
        {"ppmtopcx four planes", 21, 5, 16, "ppmtopcx -planes=4 {in} > {out}", true, 0},
        {"ppmtopcx 8 bits, odd width", 13, 9, 16, "ppmtopcx -8bit {in} > {out}", true, 0},
        {"ppmtopcx window origin", 11, 6, 16, "ppmtopcx -xpos=7 -ypos=3 {in} > {out}", true, 0},
        {"ppmtopcx 8 bits, window origin", 11, 6, 40, "ppmtopcx -8bit -xpos=300 -ypos=2 {in} > {out}", true, 0},
        {"ImageMagick palette, 2 colours", 13, 7, 2, "convert {in} -type Palette PCX:{out}", true, 0},
        {"ImageMagick palette, 16 colours", 13, 7, 16, "convert {in} -type Palette PCX:{out}", true, 0},
        {"ImageMagick palette, 200 colours", 50, 40, 200, "convert {in} -type Palette PCX:{out}", true, 0},
        {"Pillow P, odd width", 31, 9, 200, raster::pillow_save("PCX", ".convert('P', palette=Image.ADAPTIVE, colors=256)"), false, 0},
        {"Pillow L", 30, 9, 150, raster::pillow_save("PCX", ".convert('L')"), false, 0},
        {"Pillow 1", 29, 9, 50, raster::pillow_save("PCX", ".convert('1')"), false, 0},
        {"ppmtopcx 24 bits", 13, 7, 300, "ppmtopcx -24bit {in} > {out}", false, IMG_ERR_UNSUPPORTED},
        {"ImageMagick true colour", 30, 20, 300, "convert {in} PCX:{out}", false, IMG_ERR_UNSUPPORTED},
        {"Pillow RGB", 30, 20, 300, raster::pillow_save("PCX", ""), false, IMG_ERR_UNSUPPORTED},
    };
    for (const auto& c : cases) {
        const Rgb src = raster::make_with_tool(sb, c.w, c.h, c.colors, c.cmd, "T.PCX");
        const raster::Decoded d = raster::decode(sb.dos("T.PCX"), OpenPCX, ReadPCX, ClosePCX);
        // The open result is checked first and ends the test on a mismatch, since the later
        // comparisons would have no meaningful pixels to work on.
        ASSERT_EQ(d.open, c.open) << c.what;
        // A file that is expected to be refused has passed its test here and has no rows to
        // compare.
        if (c.open != 0) continue;
        EXPECT_EQ(d.read, 0) << c.what;
        EXPECT_EQ(d.close, 0) << c.what;
        if (c.lossless) raster::expect_same(d.rgb, src, std::string(c.what) + " vs the source");
        // The tool runs on the host and gets the host path, quoted for its command line, while our
        // reader was given the DOS path of the same file.
        raster::expect_same(d.rgb, raster::netpbm_rgb("pcxtoppm " + imgfix::quote(sb.host("T.PCX"))),
                            std::string(c.what) + " vs pcxtoppm");
        if (c.pillow) raster::expect_same(d.rgb, raster::pillow_rgb(sb.host("T.PCX")), std::string(c.what) + " vs Pillow");
    }
}

TEST(PcxOracle, OurFilesReadBackByTheTools) {
    REQUIRE_TOOLS();
    Sandbox sb;
    // Up to 16 colours are stored as bit planes and more as one byte a pixel, so 16 and 17 stand
    // on the two sides of that change. Widths such as 13 and 9 leave a plane's last byte partly
    // used, and 33 and 17 give byte rows of odd length.
    struct Case {
        int w, h, colors;
    } cases[] = {{100, 10, 16}, {13, 5, 2}, {9, 4, 4}, {33, 7, 100}, {64, 8, 256}, {17, 3, 17}};
    for (const auto& c : cases) {
        const Rgb src = raster::pattern(c.w, c.h, c.colors);
        const raster::Indexed ix = raster::index_of(src);
        std::vector<uint8_t> pal = ix.palette;
        // The buffer must hold three bytes for each declared colour, 51 for 17 colours, even if
        // the picture uses fewer. This comes before data() is taken, because resizing may move the
        // bytes.
        pal.resize(3u * c.colors, 0);
        IMAGE_FILE img{};
        img.width = int16_t(c.w);
        img.height = int16_t(c.h);
        img.colors = uint16_t(c.colors);
        img.palette = pal.data();
        ASSERT_EQ(OpenPCX(sb.dos("OURS.PCX").c_str(), &img, PCX_WRITE), 0);
        // The indices lie in one flat array without padding, so row y starts at y * w: with a
        // width of 33, row 2 starts at 66. Rows are handed over from the top down.
        for (int y = 0; y < c.h; ++y) ASSERT_EQ(WritePCX(&img, &ix.index[size_t(y * c.w)]), 0);
        // The file has to be closed before the tools read it, as it need not be complete until
        // then.
        ASSERT_EQ(ClosePCX(&img), 0);
        const std::string what = std::to_string(c.colors) + " colours, width " + std::to_string(c.w);
        const std::string path = sb.host("OURS.PCX");
        raster::expect_same(raster::netpbm_rgb("pcxtoppm " + imgfix::quote(path)), src, what + ": pcxtoppm");
        raster::expect_same(raster::pillow_rgb(path), src, what + ": Pillow");
        raster::expect_same(raster::magick_rgb(path), src, what + ": ImageMagick");
    }
}

}  // namespace
