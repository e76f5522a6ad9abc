// The GIF module against independent tools: our files decoded by Pillow, netpbm and ImageMagick;
// files made by ImageMagick, netpbm, giflib's gifbuild and Pillow decoded by us to the same pixels.
#include "drawkit/gif.h"
#include "tests/support/image_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

using imgfix::Bytes;
using imgfix::Sandbox;

namespace {

// One missing tool skips every test here, even those that do not call it, so a partial
// installation shows as skipped and not as failed.
bool have_tools() {
    return imgfix::have_pillow() && imgfix::have_tool("giftopnm") && imgfix::have_tool("pamtogif") &&
           imgfix::have_tool("gifbuild") && imgfix::have_tool("convert");
}
// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body. Inside a helper it would leave only the helper and the test would run on.
#define REQUIRE_TOOLS() \
    if (!have_tools()) GTEST_SKIP() << "oracle tools missing (scripts/deps installs them)"

// Values wrap at 256: entry 1 is 42, 90, 138. As 37 is odd, the first component differs for each
// of up to 256 entries, so no two entries share a colour. The colour count that ImageMagick
// reports below depends on this.
std::vector<uint8_t> make_palette(int colors) {
    std::vector<uint8_t> p(size_t(colors) * 3);
    for (int i = 0; i < colors; ++i)
        for (int c = 0; c < 3; ++c) p[size_t(3 * i + c)] = uint8_t(i * (c + 1) * 37 + c * 11 + 5);
    return p;
}

// An RGB image of at most `colors` distinct colours, row-major.
struct Rgb {
    int w, h;
    Bytes rgb;
};
// k picks one of `colors` colours, and k * 97 modulo 256 is different for each k below 256, so
// distinct k never merge into one colour. For k = 20 the pixel is 67, 155, 148.
Rgb rgb_image(int w, int h, int colors) {
    Rgb img{w, h, Bytes(size_t(w) * size_t(h) * 3)};
    for (int i = 0; i < w * h; ++i) {
        const int k = (i * 7 + i / 5) % colors;
        img.rgb[size_t(3 * i)] = uint8_t(k * 16 + 3);
        img.rgb[size_t(3 * i + 1)] = uint8_t(255 - k * 5);
        img.rgb[size_t(3 * i + 2)] = uint8_t(k * 97);
    }
    return img;
}
void write_ppm(const std::string& path, const Rgb& img) {
    Bytes f;
    const std::string head = "P6\n" + std::to_string(img.w) + " " + std::to_string(img.h) + "\n255\n";
    f.insert(f.end(), head.begin(), head.end());
    f.insert(f.end(), img.rgb.begin(), img.rgb.end());
    imgfix::write_file(path, f);
}
Bytes ppm_pixels(const std::string& ppm) {
    // P6 header of three tokens then one whitespace byte.
    std::istringstream in(ppm);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Extraction of max stops on the whitespace after it, so one more byte is skipped and no
    // further: the first pixel bytes may themselves have whitespace values. The header must hold
    // no comment lines, as the token reads would take them for numbers.
    const size_t at = size_t(in.tellg()) + 1;
    return Bytes(ppm.begin() + long(at), ppm.end());
}

// Our reading of a GIF as RGB through its palette, plus the callback rows.
struct Decoded {
    // Stays -99 when OpenGIF fails, so a test expecting 0 reports the failed open too.
    int read = -99;
    IMAGE_FILE img{};
    Bytes rgb;
    // Row numbers in the order the callback received them, which shows the interlace passes that
    // rgb hides.
    std::vector<int> order;
};
// The callback stores rows in a list shared by all tests, so it is reset before each read. Rows
// are then placed by number, which undoes interlacing. A row that never arrived adds nothing,
// leaving rgb too short to match the source.
Decoded decode_rgb(const Sandbox& sb, const std::string& name) {
    Decoded d;
    imgfix::collect_reset();
    if (OpenGIF(sb.dos(name).c_str(), &d.img, GIF_READ) != 0) return d;
    d.read = ReadGIF(&d.img, imgfix::collect_row);
    std::vector<std::vector<uint16_t>> rows(size_t(d.img.height));
    for (const auto& r : imgfix::rows()) {
        d.order.push_back(r.row);
        if (r.row < d.img.height) rows[size_t(r.row)] = r.pixels;
    }
    // Colours are looked up after ReadGIF, because a local colour table can replace the palette
    // during the read, and before CloseGIF.
    for (const auto& row : rows)
        for (uint16_t p : row)
            for (int c = 0; c < 3; ++c) d.rgb.push_back(d.img.palette[3 * p + c]);
    CloseGIF(&d.img);
    return d;
}

struct WriterCase {
    int colors, width;
};
class GifOracleWriter : public ::testing::TestWithParam<WriterCase> {};

TEST_P(GifOracleWriter, PillowAndNetpbmDecodeOurFiles) {
    REQUIRE_TOOLS();
    const auto [colors, width] = GetParam();
    const int height = 5;
    Sandbox sb;
    auto pal = make_palette(colors);
    std::vector<uint16_t> px(size_t(width * height));
    // Indices stay below colors: at width 1 with 3 colours the five pixels are 0, 1, 2, 0, 1.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t((i * 13 + i / 7) % unsigned(colors));
    IMAGE_FILE img{};
    img.width = int16_t(width);
    img.height = int16_t(height);
    img.colors = uint16_t(colors);
    img.palette = pal.data();
    ASSERT_EQ(OpenGIF(sb.dos("O.GIF").c_str(), &img, GIF_WRITE), 0);
    // WriteGIF takes one row per call, from the top, and the height set before OpenGIF is met
    // exactly before closing.
    for (int y = 0; y < height; ++y) ASSERT_EQ(WriteGIF(&img, px.data() + size_t(y * width)), 0);
    ASSERT_EQ(CloseGIF(&img), 0);

    const imgfix::PilImage pil = imgfix::pil_read(sb.host("O.GIF"));
    ASSERT_TRUE(pil.ok);
    EXPECT_EQ(pil.mode, "P");
    EXPECT_EQ(pil.w, width);
    EXPECT_EQ(pil.h, height);
    // In mode P Pillow returns palette indices, so this checks the stored indices themselves and
    // would catch a reordered palette that still shows the right colours.
    EXPECT_EQ(pil.values, std::vector<int>(px.begin(), px.end()));
    // The decoded palette may be longer than ours, since GIF colour tables have power-of-two
    // sizes: 3 colours need a table of 4. Only the entries we supplied are compared.
    ASSERT_GE(pil.palette.size(), pal.size());
    EXPECT_EQ(std::vector<int>(pil.palette.begin(), pil.palette.begin() + long(pal.size())),
              std::vector<int>(pal.begin(), pal.end()));

    std::string ppm;
    ASSERT_EQ(imgfix::run("giftopnm " + imgfix::quote(sb.host("O.GIF")) + " 2>/dev/null", &ppm), 0);
    const Bytes rgb = ppm_pixels(ppm);
    ASSERT_EQ(rgb.size(), px.size() * 3);
    // giftopnm yields colours without indices, so each pixel is checked through the palette we
    // wrote.
    for (size_t i = 0; i < px.size(); ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(rgb[3 * i + size_t(c)], pal[3 * px[i] + size_t(c)]) << "pixel " << i;
}

// The widths run from 5 pixels in all (1 by 5) to 3200 (640 by 5), and 3 colours covers a count
// that is not a power of two.
INSTANTIATE_TEST_SUITE_P(ColoursAndWidths, GifOracleWriter,
                         ::testing::Values(WriterCase{2, 1}, WriterCase{2, 7}, WriterCase{2, 640},
                                           WriterCase{3, 1}, WriterCase{3, 7}, WriterCase{3, 640},
                                           WriterCase{16, 1}, WriterCase{16, 7}, WriterCase{16, 640},
                                           WriterCase{256, 1}, WriterCase{256, 7}, WriterCase{256, 640}),
                         [](const ::testing::TestParamInfo<WriterCase>& i) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must be unique, for example 16colours_width7.
                             return std::to_string(i.param.colors) + "colours_width" + std::to_string(i.param.width);
                         });

TEST(GifOracleWriter, ImageMagickIdentifiesOurFile) {
    REQUIRE_TOOLS();
    Sandbox sb;
    auto pal = make_palette(256);
    std::vector<uint16_t> row(320);
    // The row runs through 0 to 255 and then 0 to 63, so every palette entry is used and %k, the
    // number of unique colours, must be 256.
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint16_t(i & 0xFF);
    IMAGE_FILE img{};
    img.width = 320;
    img.height = 200;
    img.colors = 256;
    img.palette = pal.data();
    ASSERT_EQ(OpenGIF(sb.dos("I.GIF").c_str(), &img, GIF_WRITE), 0);
    for (int y = 0; y < 200; ++y) ASSERT_EQ(WriteGIF(&img, row.data()), 0);
    ASSERT_EQ(CloseGIF(&img), 0);
    std::string out;
    ASSERT_EQ(imgfix::run("identify -format '%m %w %h %k' " + imgfix::quote(sb.host("I.GIF")), &out), 0);
    EXPECT_EQ(out, "GIF 320 200 256");
}

TEST(GifOracleReader, ImageMagickFilesAtSeveralColourCounts) {
    REQUIRE_TOOLS();
    Sandbox sb;
    for (int colors : {2, 4, 8, 16, 32, 64, 128, 256}) {
        const Rgb src = rgb_image(37, 11, colors);
        write_ppm(sb.host("S.PPM"), src);
        ASSERT_EQ(imgfix::run("convert " + imgfix::quote(sb.host("S.PPM")) + " " + imgfix::quote(sb.host("M.GIF"))), 0);
        const Decoded d = decode_rgb(sb, "M.GIF");
        EXPECT_EQ(d.read, 0) << colors;
        // Colours are compared, not indices, because the converter may order its palette as it
        // likes.
        EXPECT_EQ(d.rgb, src.rgb) << colors;
    }
}

TEST(GifOracleReader, NetpbmInterlacedFileWithComment) {
    REQUIRE_TOOLS();
    Sandbox sb;
    // Height 3 has no row 4, so the second interlace pass is empty; 10 and 33 have rows in all
    // four passes and do not end on a multiple of 8.
    for (int h : {3, 10, 33}) {
        const Rgb src = rgb_image(21, h, 50);
        write_ppm(sb.host("S.PPM"), src);
        ASSERT_EQ(imgfix::run("pamtogif -interlace -comment 'made by netpbm' " + imgfix::quote(sb.host("S.PPM")) +
                              " > " + imgfix::quote(sb.host("N.GIF")) + " 2>/dev/null"),
                  0);
        const Bytes f = imgfix::read_file(sb.host("N.GIF"));
        ASSERT_NE(std::search(f.begin(), f.end(), std::begin("made by"), std::end("made by") - 1), f.end());
        const Decoded d = decode_rgb(sb, "N.GIF");
        EXPECT_EQ(d.read, 0) << h;
        EXPECT_EQ(d.rgb, src.rgb) << h;
        std::vector<int> order;
        // GIF interlacing sends every 8th row from 0, every 8th from 4, every 4th from 2, then the
        // odd rows. Height 10 gives 0, 8, 4, 2, 6, 1, 3, 5, 7, 9, and height 3 gives 0, 2, 1.
        for (int start : {0, 4, 2, 1})
            for (int y = start; y < h; y += start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2) order.push_back(y);
        EXPECT_EQ(d.order, order) << h;
    }
}

// The file has a global table of 16 colours and an image with its own table of 256, separated by a
// comment and a graphics control block that the reader must get past to reach the image.
TEST(GifOracleReader, GifbuildLocalTableAfterGlobalTableWithExtensions) {
    REQUIRE_TOOLS();
    Sandbox sb;
    std::ostringstream t;
    t << "screen width 6\nscreen height 2\nscreen colors 16\nscreen background 0\npixel aspect byte 0\n\nscreen map\n";
    for (int i = 0; i < 16; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "\trgb %03d %03d %03d is %x\n", i * 16, i * 3, 7, i);
        t << line;
    }
    t << "end\n\ncomment\nlocal table test\nend\n\ngraphics control\ndisposal mode 0\nuser input flag off\ndelay 5\nend\n";
    t << "image # 1\nimage left 0\nimage top 0\nimage map\n";
    for (int i = 0; i < 256; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "\trgb %03d %03d %03d\n", i, 255 - i, (i * 7) % 256);
        t << line;
    }
    // Two hex digits make one pixel, so each line holds 6. Values such as ff and 80 exist only in
    // the local table, being beyond the 16 global entries.
    t << "end\nimage bits 6 by 2 hex\n00ff107f8001\n0203fefdfcfb\n";
    const std::string text = t.str();
    imgfix::write_file(sb.host("L.TXT"), Bytes(text.begin(), text.end()));
    ASSERT_EQ(imgfix::run("gifbuild " + imgfix::quote(sb.host("L.TXT")) + " > " + imgfix::quote(sb.host("L.GIF"))), 0);

    IMAGE_FILE img{};
    ASSERT_EQ(OpenGIF(sb.dos("L.GIF").c_str(), &img, GIF_READ), 0);
    // After opening, colors describes the global table. ReadGIF changes it to 256 on meeting the
    // local one, so callers must look at colors and palette again after the read.
    EXPECT_EQ(img.colors, 16);
    imgfix::collect_reset();
    EXPECT_EQ(ReadGIF(&img, imgfix::collect_row), 0);
    EXPECT_EQ(img.colors, 256);
    // The local colours follow a different formula from the global ones: entry 1 is 1, 254, 7 here
    // but 16, 3, 7 in the global map, so a palette left unreplaced fails at once.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(img.palette[3 * i], i);
        ASSERT_EQ(img.palette[3 * i + 1], 255 - i);
        ASSERT_EQ(img.palette[3 * i + 2], (i * 7) % 256);
    }
    CloseGIF(&img);
    ASSERT_EQ(imgfix::rows().size(), 2u);
    EXPECT_EQ(imgfix::rows()[0].pixels, (std::vector<uint16_t>{0x00, 0xff, 0x10, 0x7f, 0x80, 0x01}));
    EXPECT_EQ(imgfix::rows()[1].pixels, (std::vector<uint16_t>{0x02, 0x03, 0xfe, 0xfd, 0xfc, 0xfb}));
}

TEST(GifOracleReader, PillowFilesAtEveryCodeSize) {
    REQUIRE_TOOLS();
    Sandbox sb;
    // Pillow sizes the table to the colours used: 2..256 colours give code sizes 2..8.
    ASSERT_EQ(imgfix::python(
                  "from PIL import Image\n"
                  "for bits in range(1, 9):\n"
                  "    n = 1 << bits\n"
                  "    im = Image.new('P', (53, 17))\n"
                  "    im.putdata([(i * 7 + i // 5) % n for i in range(53 * 17)])\n"
                  "    im.putpalette([(i * 5 + c * 50) % 256 for i in range(n) for c in range(3)])\n"
                  "    im.save(" + imgfix::quote(sb.dir() + "/P") + " + str(bits) + '.GIF', optimize=False)\n"),
              0);
    for (int bits = 1; bits <= 8; ++bits) {
        const std::string name = "P" + std::to_string(bits) + ".GIF";
        // The expected indices come from Pillow reading back its own file, not from the formula
        // above, so the test holds even if saving renumbered the palette.
        const imgfix::PilImage pil = imgfix::pil_read(sb.host(name));
        ASSERT_TRUE(pil.ok);
        imgfix::collect_reset();
        IMAGE_FILE img{};
        ASSERT_EQ(OpenGIF(sb.dos(name).c_str(), &img, GIF_READ), 0) << bits;
        EXPECT_EQ(ReadGIF(&img, imgfix::collect_row), 0) << bits;
        CloseGIF(&img);
        // Pillow interlaces its files: place each row by its number.
        std::vector<int> ours(pil.values.size(), -1);
        // Cells start at -1, which no index can equal, so a missing row or pixel shows as a
        // mismatch. The bound keeps a wrong row number from writing outside the buffer; 53 is the
        // image width.
        for (const auto& r : imgfix::rows())
            for (size_t x = 0; x < r.pixels.size() && size_t(r.row) * 53 + x < ours.size(); ++x)
                ours[size_t(r.row) * 53 + x] = r.pixels[x];
        EXPECT_EQ(ours, pil.values) << bits;
    }
}

}  // namespace
