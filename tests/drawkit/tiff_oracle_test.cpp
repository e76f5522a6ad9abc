// The TIFF module against independent tools: our files listed by tiffinfo and tiffdump and decoded
// by Pillow and ImageMagick (the only one of them that decodes 5-5-5 RGB); files made by Pillow and
// by libtiff's tiffcp and tiffset decoded by us to the same pixels.
#include "drawkit/tiff.h"
#include "tests/support/image_fixtures.h"

#include <gtest/gtest.h>

using imgfix::Bytes;
using imgfix::Sandbox;

namespace {

// All the tools are checked together, so one missing tool skips every test here, including a test
// that would not use it.
bool have_tools() {
    return imgfix::have_pillow() && imgfix::have_tool("tiffinfo") && imgfix::have_tool("tiffdump") &&
           imgfix::have_tool("tiffcp") && imgfix::have_tool("tiffset") && imgfix::have_tool("convert");
}
// This has to be a macro because GTEST_SKIP returns from the function it stands in. Inside a
// helper it would leave only the helper, and the test would run on without its tools. Use it as
// the first statement of a TEST body.
#define REQUIRE_TOOLS() \
    if (!have_tools()) GTEST_SKIP() << "oracle tools missing (scripts/deps installs them)"

// RGB triplets with a different slope for each component, so swapped components or entries show
// up. Entry 0 is 1, 14, 27 and entry 1 is 59, 101, 143; larger sums wrap modulo 256 in the cast.
std::vector<uint8_t> make_palette(int colors) {
    std::vector<uint8_t> p(size_t(colors) * 3);
    for (int i = 0; i < colors; ++i)
        for (int c = 0; c < 3; ++c) p[size_t(3 * i + c)] = uint8_t(i * (c + 2) * 29 + c * 13 + 1);
    return p;
}

// Writes a whole image through the module, one WriteTIFF call per row from top to bottom, and
// returns the pixels as the reference for the outside decoders. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value, so a failed write is recorded and the
// caller still goes on.
std::vector<uint16_t> write_tiff(const Sandbox& sb, const char* name, int w, int h, unsigned colors,
                                 std::vector<uint8_t>* pal) {
    std::vector<uint16_t> px(size_t(w) * size_t(h));
    // Palette indices stay below the colour count; the i / 3 term keeps rows from repeating a
    // plain ramp. With 5 colours the first six are 0, 2, 4, 2, 4, 1. Direct colour takes 15 bits
    // from the middle of a multiplicative hash, so all three components vary.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint16_t(colors == 32768 ? (i * 2654435761u >> 9) & 0x7FFF : (i * 7 + i / 3) % colors);
    // Size, colour count and palette must be set before OpenTIFF in write mode, since the header
    // part of the file is made from them. A null palette goes with 32768 colours.
    IMAGE_FILE img{};
    img.width = int16_t(w);
    img.height = int16_t(h);
    img.colors = uint16_t(colors);
    img.palette = pal ? pal->data() : nullptr;
    EXPECT_EQ(OpenTIFF(sb.dos(name).c_str(), &img, TIFF_WRITE), 0);
    for (int y = 0; y < h; ++y) EXPECT_EQ(WriteTIFF(&img, px.data() + size_t(y) * size_t(w)), 0);
    EXPECT_EQ(CloseTIFF(&img), 0);
    return px;
}

// Our reading of every directory: the ReadTIFF results and the pixels of all rows.
struct Decoded {
    // A value that none of the expected results uses, so a result that was never filled in cannot
    // pass for success or for a refusal.
    int open = -99;
    std::vector<int> reads;
    unsigned colors = 0;
    std::vector<uint8_t> palette;
    std::vector<int> pixels;
};
// The rows arrive through the shared collect_row store, which is emptied first so that an earlier
// decode leaves nothing behind. When OpenTIFF fails, the result carries only its code and
// CloseTIFF is not called.
Decoded decode(const Sandbox& sb, const std::string& name, int calls = 1) {
    Decoded d;
    imgfix::collect_reset();
    IMAGE_FILE img{};
    d.open = OpenTIFF(sb.dos(name).c_str(), &img, TIFF_READ);
    if (d.open != 0) return d;
    for (int i = 0; i < calls; ++i) {
        d.reads.push_back(ReadTIFF(&img, imgfix::collect_row));
        // Colour count and palette are those of the first directory, while reads and pixels cover
        // every call. The palette is copied before CloseTIFF and always as 768 bytes, even when
        // the image has fewer than 256 colours.
        if (i == 0) {
            d.colors = img.colors;
            if (img.palette) d.palette.assign(img.palette, img.palette + 768);
        }
    }
    CloseTIFF(&img);
    for (const auto& r : imgfix::rows()) d.pixels.insert(d.pixels.end(), r.pixels.begin(), r.pixels.end());
    return d;
}

// Standard error is merged in because libtiff prints its warnings there, and the tests search for
// them. The exit status is dropped, so callers must judge by the text.
std::string run_out(const std::string& cmd) {
    std::string out;
    imgfix::run(cmd + " 2>&1", &out);
    return out;
}

// Row length is the point of 640 pixels at 15 bits: 9600 bits make exactly 1200 bytes, with no
// padding. The strip starts at 14, after the 8-byte header and three 2-byte sample depths.
TEST(TiffOracleWriter, DirectColourFileIsListedAndDecodedByImageMagick) {
    REQUIRE_TOOLS();
    Sandbox sb;
    const auto px = write_tiff(sb, "D.TIF", 640, 48, 32768, nullptr);
    const std::string info = run_out("tiffinfo " + imgfix::quote(sb.host("D.TIF")));
    EXPECT_NE(info.find("Image Width: 640 Image Length: 48"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: 5"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
    EXPECT_NE(info.find("Photometric Interpretation: RGB"), std::string::npos) << info;
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    const std::string dump = run_out("tiffdump " + imgfix::quote(sb.host("D.TIF")));
    EXPECT_NE(dump.find("Directory 0: offset 57614"), std::string::npos) << dump;  // 14 + 1200 x 48
    EXPECT_NE(dump.find("StripOffsets (273) LONG (4) 1<14>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("BitsPerSample (258) SHORT (3) 3<5 5 5>"), std::string::npos) << dump;

    int w = 0, h = 0;
    const Bytes rgb = imgfix::magick_rgb(sb.host("D.TIF"), &w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 48);
    ASSERT_EQ(rgb.size(), px.size() * 3);
    for (size_t i = 0; i < px.size(); ++i) {
        // Splits a pixel into its 5-bit components, red in bits 10 to 14, green in 5 to 9 and blue
        // in 0 to 4.
        const int comp[3] = {(px[i] >> 10) & 31, (px[i] >> 5) & 31, px[i] & 31};
        for (int c = 0; c < 3; ++c) {
            // Scales 0..31 to 0..255 with rounding: 1 gives 8, 16 gives 132 and 31 gives 255. The
            // tolerance of 1 below allows for a decoder that rounds differently.
            const int want = (comp[c] * 255 + 15) / 31;
            ASSERT_NEAR(rgb[3 * i + size_t(c)], want, 1) << "pixel " << i << " component " << c;
        }
    }
}

// The colour counts need 2, 3, 4, 7 and 8 bits a pixel. At 33 pixels wide, the rows of the first
// four end inside a byte (33 x 3 bits is 99, so 13 bytes), which tests that each row starts on a
// new byte.
TEST(TiffOracleWriter, PaletteAndBilevelFilesDecodeInPillow) {
    REQUIRE_TOOLS();
    Sandbox sb;
    for (int colors : {3, 5, 16, 100, 256}) {
        auto pal = make_palette(colors);
        const auto px = write_tiff(sb, "P.TIF", 33, 7, unsigned(colors), &pal);
        const std::string info = run_out("tiffinfo " + imgfix::quote(sb.host("P.TIF")));
        // A normal tiffinfo listing spells the entry "Color Map" with a space, so the joined word
        // can only come from a message about the tag.
        EXPECT_EQ(info.find("ColorMap"), std::string::npos) << colors << info;  // no "Incorrect count" warning
        EXPECT_NE(info.find("Photometric Interpretation: palette color"), std::string::npos) << info;
        // ImageMagick reads every bit depth (it scales a map value v as v x 255 / 65535: within 1).
        const Bytes rgb = imgfix::magick_rgb(sb.host("P.TIF"));
        // The size must match before the loop, which indexes the decoded bytes by our own pixel
        // count.
        ASSERT_EQ(rgb.size(), px.size() * 3) << colors;
        for (size_t i = 0; i < px.size(); ++i)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(rgb[3 * i + size_t(c)], pal[3 * px[i] + size_t(c)], 1) << colors << " pixel " << i;
        if (colors == 5 || colors == 100) continue;  // Pillow reads palette files of 1, 2, 4 and 8 bits only
        const imgfix::PilImage pil = imgfix::pil_read(sb.host("P.TIF"));
        ASSERT_TRUE(pil.ok) << colors;
        EXPECT_EQ(pil.mode, "P") << colors;
        // Mode P yields the stored indices rather than colours, so this checks the bit packing
        // apart from the map.
        EXPECT_EQ(pil.values, std::vector<int>(px.begin(), px.end())) << colors;
        // Only the entries we supplied are compared, as the file's map is filled up to a power of
        // two: 3 colours become 4 entries.
        for (int i = 0; i < colors * 3; ++i) ASSERT_EQ(pil.palette[size_t(i)], pal[size_t(i)]) << colors << " byte " << i;
    }
    // Exactly black and white, in this order, makes the writer produce a plain bilevel file, which
    // Pillow opens as mode 1 with values 0 and 255 instead of indices.
    std::vector<uint8_t> bw = {0, 0, 0, 255, 255, 255};
    const auto px = write_tiff(sb, "B.TIF", 13, 3, 2, &bw);
    const imgfix::PilImage pil = imgfix::pil_read(sb.host("B.TIF"));
    ASSERT_TRUE(pil.ok);
    EXPECT_EQ(pil.mode, "1");
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(pil.values[i], px[i] ? 255 : 0) << i;
}

// Pillow writes a source image; our reading must give Pillow's own pixels (as 15-bit RGB for
// multi-sample images).
std::string pil_save(const std::string& path, const std::string& mode, int w, int h, const std::string& extra = "") {
    // Builds a Python script. `extra` is inserted between filling the image and saving it, so it
    // must consist of whole lines ending in a newline, and it may rebind `im`. putdata needs plain
    // numbers for one band and tuples for several. Saving without compression matters because our
    // reader refuses compressed files.
    return "from PIL import Image\n"
           "im = Image.new('" + mode + "', (" + std::to_string(w) + ", " + std::to_string(h) + "))\n"
           "n = len(im.getbands())\n"
           "data = [tuple((x * 37 + y * 11 + b * 70) % 256 for b in range(n)) if n > 1 else (x * 37 + y * 11) % 256"
           " for y in range(im.size[1]) for x in range(im.size[0])]\n"
           "im.putdata(data)\n" + extra +
           "im.save(" + imgfix::quote(path) + ", compression=None)\n";
}

// The alpha sample of RGBA must be skipped without shifting the samples of the following pixels.
TEST(TiffOracleReader, PillowRgbAndRgbaGiveFifteenBitPixels) {
    REQUIRE_TOOLS();
    Sandbox sb;
    for (const char* mode : {"RGB", "RGBA"}) {
        ASSERT_EQ(imgfix::python(pil_save(sb.host("C.TIF"), mode, 19, 6)), 0);
        const imgfix::PilImage pil = imgfix::pil_read(sb.host("C.TIF"));
        const Decoded d = decode(sb, "C.TIF");
        EXPECT_EQ(d.reads, std::vector<int>{0}) << mode;
        EXPECT_EQ(d.colors, 32768u) << mode;
        // The stride through Pillow's flat sample list; the size check below proves it before the
        // list is indexed.
        const size_t n = pil.mode == "RGBA" ? 4 : 3;
        ASSERT_EQ(d.pixels.size() * n, pil.values.size()) << mode;
        for (size_t i = 0; i < d.pixels.size(); ++i) {
            // The reader keeps the top five bits of a sample and does not round. Pixel (1, 0) has
            // 37, 107, 177, which become 4, 13, 22 and so 0x11B6.
            const int want = ((pil.values[n * i] >> 3) << 10) | ((pil.values[n * i + 1] >> 3) << 5) | (pil.values[n * i + 2] >> 3);
            ASSERT_EQ(d.pixels[i], want) << mode << " pixel " << i;
        }
    }
}

TEST(TiffOracleReader, TiffcpStripsFillOrderByteOrderAndDirectories) {
    REQUIRE_TOOLS();
    Sandbox sb;
    // Quoted host path of a sandbox file, for use in shell commands.
    const auto q = [&](const char* n) { return imgfix::quote(sb.host(n)); };
    ASSERT_EQ(imgfix::python(pil_save(sb.host("G.TIF"), "L", 32, 480)), 0);
    const imgfix::PilImage grey = imgfix::pil_read(sb.host("G.TIF"));

    // 480 rows in strips of 16.
    ASSERT_EQ(imgfix::run("tiffcp -c none -r 16 " + q("G.TIF") + " " + q("S.TIF")), 0);
    // Proves that the tool really split the image, here into 30 strips; otherwise the decode below
    // would pass without testing strips.
    ASSERT_NE(run_out("tiffinfo " + q("S.TIF")).find("Rows/Strip: 16"), std::string::npos);
    Decoded d = decode(sb, "S.TIF");
    EXPECT_EQ(d.reads, std::vector<int>{0});
    EXPECT_EQ(d.pixels, grey.values);

    // A bilevel image with its bits reversed in every byte (FillOrder 2).
    ASSERT_EQ(imgfix::python(pil_save(sb.host("B.TIF"), "L", 21, 5, "im = im.point(lambda v: 255 if v > 127 else 0).convert('1')\n")), 0);
    // The source is reduced to 0 and 255 before its conversion to one bit, so dithering has
    // nothing to alter. Rows of 21 pixels leave three unused bits in the third byte, which the
    // reader must skip at the proper end for each fill order.
    const imgfix::PilImage bits = imgfix::pil_read(sb.host("B.TIF"));
    ASSERT_EQ(imgfix::run("tiffcp -c none -f lsb2msb " + q("B.TIF") + " " + q("F.TIF")), 0);
    ASSERT_NE(run_out("tiffinfo " + q("F.TIF")).find("FillOrder: lsb-to-msb"), std::string::npos);
    // The bytes must differ, or a reader that ignores the fill order would pass as well.
    ASSERT_NE(imgfix::read_file(sb.host("F.TIF")), imgfix::read_file(sb.host("B.TIF")));
    d = decode(sb, "F.TIF");
    EXPECT_EQ(d.reads, std::vector<int>{0});
    ASSERT_EQ(d.pixels.size(), bits.values.size());
    // Our bilevel pixels are 0 or 1 where Pillow's are 0 or 255, so only zero against nonzero is
    // compared.
    for (size_t i = 0; i < d.pixels.size(); ++i) ASSERT_EQ(d.pixels[i] ? 255 : 0, bits.values[i]) << i;

    // Big-endian files are refused.
    ASSERT_EQ(imgfix::run("tiffcp -c none -B " + q("G.TIF") + " " + q("M.TIF")), 0);
    ASSERT_EQ(imgfix::read_file(sb.host("M.TIF"))[0], 'M');
    // The refusal comes from OpenTIFF itself, so no row is ever read.
    EXPECT_EQ(decode(sb, "M.TIF").open, -1);

    // Two directories: the second call reads the second image, the third finds none left.
    ASSERT_EQ(imgfix::python(pil_save(sb.host("R.TIF"), "RGB", 7, 3)), 0);
    ASSERT_EQ(imgfix::run("tiffcp -c none " + q("B.TIF") + " " + q("R.TIF") + " " + q("T.TIF")), 0);
    // The bilevel image comes first and the RGB one second, so depth and size change between calls
    // on the same open file. The third call returns -2 and adds no rows, which the total of 105 +
    // 21 pixels confirms.
    d = decode(sb, "T.TIF", 3);
    EXPECT_EQ(d.reads, (std::vector<int>{0, 0, -2}));
    EXPECT_EQ(d.pixels.size(), size_t(21 * 5 + 7 * 3));
}

TEST(TiffOracleReader, TiffsetMinIsWhiteGivesAFallingRamp) {
    REQUIRE_TOOLS();
    Sandbox sb;
    ASSERT_EQ(imgfix::python(pil_save(sb.host("W.TIF"), "L", 8, 2)), 0);
    // Rewrites the photometric entry in place and leaves the pixel data alone. The reader is
    // expected to express white-is-zero through the palette: index 0 becomes 255 and index 255
    // becomes 0.
    ASSERT_EQ(imgfix::run("tiffset -s 262 0 " + imgfix::quote(sb.host("W.TIF"))), 0);
    const Decoded d = decode(sb, "W.TIF");
    EXPECT_EQ(d.reads, std::vector<int>{0});
    EXPECT_EQ(d.colors, 256u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(d.palette[size_t(3 * i)], 255 - i);
}

// Indices and colours are compared separately: the indices must come through unchanged, and all
// 256 palette entries must match, whether or not a pixel uses them.
TEST(TiffOracleReader, PillowPaletteFile) {
    REQUIRE_TOOLS();
    Sandbox sb;
    ASSERT_EQ(imgfix::python(pil_save(sb.host("P.TIF"), "P", 17, 4,
                                      "im.putpalette([(i * 3 + c * 90) % 256 for i in range(256) for c in range(3)])\n")),
              0);
    const imgfix::PilImage pil = imgfix::pil_read(sb.host("P.TIF"));
    const Decoded d = decode(sb, "P.TIF");
    EXPECT_EQ(d.reads, std::vector<int>{0});
    EXPECT_EQ(d.pixels, pil.values);
    ASSERT_EQ(pil.palette.size(), 768u);
    for (size_t i = 0; i < 768; ++i) ASSERT_EQ(d.palette[i], pil.palette[i]) << i;
}

}  // namespace
