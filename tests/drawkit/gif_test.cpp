// The GIF module: the bytes it writes, reading GIF87a and GIF89a with extensions, local tables,
// interlace, image offsets and truncation, and the refusal of malformed files.
#include "drawkit/gif.h"
#include "drawkit/lzw.h"
#include "platform/dos/dos.h"
#include "tests/support/image_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

using imgfix::Bytes;
using imgfix::GifBuilder;
using imgfix::Sandbox;

namespace {

// Bytes wrap modulo 256. Entry 0 is 5, 16, 27 and entry 1 is 42, 90, 138, so a real first entry
// can be told from zero padding. The result holds exactly colors * 3 bytes and is not rounded up
// to a power of two: 3 colours give 9 bytes, though the file's table has 12.
std::vector<uint8_t> make_palette(int colors) {
    std::vector<uint8_t> p(size_t(colors) * 3);
    for (int i = 0; i < colors; ++i)
        for (int c = 0; c < 3; ++c) p[size_t(3 * i + c)] = uint8_t(i * (c + 1) * 37 + c * 11 + 5);
    return p;
}

// The i / 5 term shifts the pattern every five pixels, so rows do not simply repeat. With 3
// colours the values begin 0, 1, 2, 0, 1, 0. The modulo keeps them below the colour count, so the
// writer's masking leaves them unchanged.
std::vector<uint16_t> make_pixels(int w, int h, int colors) {
    std::vector<uint16_t> px(size_t(w) * size_t(h));
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t((i * 7 + i / 5) % unsigned(colors));
    return px;
}

// The first non-zero result ends the run and is returned, so 0 means that the open, the rows and
// the close all succeeded. The record borrows pal's storage, and px must hold w * h values, top
// row first.
int write_gif(const Sandbox& sb, const char* name, int w, int h, int colors, std::vector<uint8_t>* pal,
              const std::vector<uint16_t>& px) {
    IMAGE_FILE img{};
    img.width = int16_t(w);
    img.height = int16_t(h);
    img.colors = uint16_t(colors);
    img.palette = pal ? pal->data() : nullptr;
    int r = OpenGIF(sb.dos(name).c_str(), &img, GIF_WRITE);
    if (r != 0) return r;
    for (int y = 0; y < h; ++y) {
        r = WriteGIF(&img, px.data() + size_t(y) * size_t(w));
        if (r != 0) return r;
    }
    return CloseGIF(&img);
}

// Reads a GIF; gives ReadGIF's result and fills the record's copy (palette copied out).
struct ReadResult {
    int open = 0, read = 0, close = 0;
    IMAGE_FILE img{};
    std::vector<uint8_t> palette;
};
// The row collector is global state, so it is reset before the open; otherwise a failed open would
// leave the rows of an earlier file in place. After a failed open, read and close keep their 0 and
// say nothing. A stop_after of 0 lets the whole image through.
ReadResult read_gif(const Sandbox& sb, const char* name, int stop_after = 0) {
    ReadResult res;
    imgfix::collect_reset(stop_after);
    res.open = OpenGIF(sb.dos(name).c_str(), &res.img, GIF_READ);
    if (res.open != 0) return res;
    res.read = ReadGIF(&res.img, imgfix::collect_row);
    // Copied after ReadGIF, because a local colour table can change both the count and the
    // entries, and before CloseGIF, so that tests need not use the record's pointer once it is
    // closed. The cap keeps the copy to 768 bytes.
    if (res.img.palette) res.palette.assign(res.img.palette, res.img.palette + 3 * std::min<int>(res.img.colors, 256));
    res.close = CloseGIF(&res.img);
    return res;
}

// The file name is the same on each call, so a second call in one sandbox replaces the earlier
// input and its collected rows.
ReadResult read_bytes(const Sandbox& sb, const Bytes& file, int stop_after = 0) {
    imgfix::write_file(sb.host("IN.GIF"), file);
    return read_gif(sb, "IN.GIF", stop_after);
}

// Joins the rows in the order the callback received them. For an interlaced image that is pass
// order, not top to bottom.
std::vector<uint16_t> all_pixels() {
    std::vector<uint16_t> out;
    for (const auto& r : imgfix::rows()) out.insert(out.end(), r.pixels.begin(), r.pixels.end());
    return out;
}

std::vector<int> row_order() {
    std::vector<int> out;
    for (const auto& r : imgfix::rows()) out.push_back(r.row);
    return out;
}

// The independent decoder and the sample data use int while collected rows use uint16_t, and
// vectors of different element types do not compare.
std::vector<int> to_int(const std::vector<uint16_t>& v) { return std::vector<int>(v.begin(), v.end()); }

// Writer ----------------------------------------------------------------------------------------

struct WriterCase {
    int colors, width;
};

class GifWriter : public ::testing::TestWithParam<WriterCase> {};

// Checks the raw bytes at fixed offsets, then decodes the data with the fixture's own LZW decoder,
// and last reads the file back through ReadGIF. The independent decoder matters because a mistake
// shared by writer and reader would pass a plain round trip.
TEST_P(GifWriter, HeaderTableDescriptorAndDataAreExact) {
    const auto [colors, width] = GetParam();
    const int height = 3;
    Sandbox sb;
    auto pal = make_palette(colors);
    const auto px = make_pixels(width, height, colors);
    ASSERT_EQ(write_gif(sb, "W.GIF", width, height, colors, &pal, px), 0);
    const Bytes f = imgfix::read_file(sb.host("W.GIF"));

    // Finds the smallest k with 2^k >= colors, starting at 1: 2 colours give 1, 3 give 2, 16 give
    // 4 and 256 give 8.
    int k = 1;
    while ((1 << k) < colors) ++k;
    const size_t entries = size_t(1) << k;
    // The 13 bytes are the signature (6) and the screen descriptor (7). Stopping here on a short
    // file keeps the indexing below, up to f[d + 11], within the vector.
    ASSERT_GT(f.size(), 13 + 3 * entries + 12);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
    EXPECT_EQ(f[6] | (f[7] << 8), width);
    EXPECT_EQ(f[8] | (f[9] << 8), height);
    // Bit 7 says a global table follows, bits 4 to 6 hold 5, and the low three bits hold k - 1.
    // For 16 colours the byte is 0xD3, for 256 it is 0xD7.
    EXPECT_EQ(f[10], 0xD0 | (k - 1));
    EXPECT_EQ(f[11], 0);
    EXPECT_EQ(f[12], 0);
    // The palette has fewer entries than the table when the colour count is not a power of two,
    // and the rest must be zero. With 3 colours, bytes 0 to 8 come from the palette and 9 to 11
    // are 0.
    for (size_t i = 0; i < 3 * entries; ++i)
        ASSERT_EQ(f[13 + i], i < pal.size() ? pal[i] : 0) << "table byte " << i;
    const size_t d = 13 + 3 * entries;
    // Left and top are 0, and sizes are stored low byte first: width 640 is 0x80, 0x02. The final
    // 0 means no local table and no interlace.
    EXPECT_EQ(Bytes(f.begin() + long(d), f.begin() + long(d) + 10),
              (Bytes{0x2C, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height), 0, 0}));
    // GIF allows no LZW code size below 2, so a two-colour image has a table of two entries but
    // data coded as if there were four.
    const int code_size = k < 2 ? 2 : k;
    EXPECT_EQ(f[d + 10], code_size);
    const imgfix::SubBlocks blocks = imgfix::read_sub_blocks(f, d + 11);
    ASSERT_TRUE(blocks.terminated);
    // blocks.end is the position just past the terminator, so exactly one byte, the trailer, may
    // follow.
    ASSERT_EQ(blocks.end + 1, f.size());
    EXPECT_EQ(f.back(), 0x3B);
    const auto decoded = imgfix::lzw_decode_codes(code_size, imgfix::lzw_codes(code_size, blocks.data));
    EXPECT_EQ(decoded, to_int(px));

    const ReadResult rr = read_gif(sb, "W.GIF");
    EXPECT_EQ(rr.read, 0);
    // The reader can know only the table size, so an image written with 3 colours comes back with
    // 4.
    EXPECT_EQ(rr.img.colors, entries);
    EXPECT_EQ(all_pixels(), px);
    // Compares just the bytes the caller supplied; the palette read back may be longer because of
    // the padding.
    EXPECT_TRUE(std::equal(pal.begin(), pal.end(), rr.palette.begin()));
}

// 2 and 256 are the limits of the colour count, and 3 needs padding. Width 640 is the one that
// puts a non-zero value in the high byte.
INSTANTIATE_TEST_SUITE_P(ColoursAndWidths, GifWriter,
                         ::testing::Values(WriterCase{2, 1}, WriterCase{2, 7}, WriterCase{2, 640},
                                           WriterCase{3, 1}, WriterCase{3, 7}, WriterCase{3, 640},
                                           WriterCase{16, 1}, WriterCase{16, 7}, WriterCase{16, 640},
                                           WriterCase{256, 1}, WriterCase{256, 7}, WriterCase{256, 640}),
                         [](const ::testing::TestParamInfo<WriterCase>& i) {
                             return std::to_string(i.param.colors) + "colours_width" + std::to_string(i.param.width);
                         });

TEST(GifWriter, RefusesColourCountsAndEmptyImagesWithoutCreatingAFile) {
    Sandbox sb;
    struct Case {
        int colors, w, h, result;
    };
    // Each case has one bad value and the others valid, so the result belongs to that value: -4
    // for the colour count, -3 for an empty image.
    for (const Case& c : {Case{257, 4, 4, -4}, Case{1, 4, 4, -4}, Case{0, 4, 4, -4}, Case{32768, 4, 4, -4},
                          Case{16, 0, 4, -3}, Case{16, 4, 0, -3}}) {
        IMAGE_FILE img{};
        img.width = int16_t(c.w);
        img.height = int16_t(c.h);
        img.colors = uint16_t(c.colors);
        EXPECT_EQ(OpenGIF(sb.dos("NO.GIF").c_str(), &img, GIF_WRITE), c.result) << c.colors;
        EXPECT_FALSE(imgfix::file_exists(sb.host("NO.GIF"))) << c.colors;
    }
}

TEST(GifWriter, MasksPixelsToTheTableBits) {
    Sandbox sb;
    auto pal = make_palette(4);
    // Four colours use two bits, so 7 becomes 3, 4 becomes 0 and 0x1FF becomes 3. Unmasked, 4
    // would be the clear code at code size 2 and would corrupt the stream.
    ASSERT_EQ(write_gif(sb, "M.GIF", 4, 1, 4, &pal, {7, 4, 0x1FF, 2}), 0);
    read_gif(sb, "M.GIF");
    EXPECT_EQ(all_pixels(), (std::vector<uint16_t>{3, 0, 3, 2}));
}

TEST(GifWriter, WrongDirectionAndWriteFailures) {
    Sandbox sb;
    auto pal = make_palette(16);
    const auto px = make_pixels(64, 4, 16);
    IMAGE_FILE img{};
    img.width = 64;
    img.height = 4;
    img.colors = 16;
    img.palette = pal.data();

    dos::fault::fail_write(1);
    EXPECT_EQ(OpenGIF(sb.dos("F.GIF").c_str(), &img, GIF_WRITE), -3);  // the header
    dos::fault::clear();

    ASSERT_EQ(OpenGIF(sb.dos("F.GIF").c_str(), &img, GIF_WRITE), 0);
    // A call in the wrong direction is refused without disturbing the record: the row written next
    // still succeeds.
    EXPECT_EQ(ReadGIF(&img, imgfix::collect_row), -1);
    // A row of 64 pixels packs into roughly 50 bytes at most, too few for a 255-byte sub-block, so
    // its data stays buffered and the write failure can show up only at the close.
    EXPECT_EQ(WriteGIF(&img, px.data()), 0);
    dos::fault::fail_write(1);  // the final sub-block
    EXPECT_EQ(CloseGIF(&img), -3);
    dos::fault::clear();

    ASSERT_EQ(write_gif(sb, "G.GIF", 64, 4, 16, &pal, px), 0);
    IMAGE_FILE rd{};
    ASSERT_EQ(OpenGIF(sb.dos("G.GIF").c_str(), &rd, GIF_READ), 0);
    EXPECT_EQ(WriteGIF(&rd, px.data()), -1);
    EXPECT_EQ(CloseGIF(&rd), 0);

    IMAGE_FILE none{};
    EXPECT_EQ(OpenGIF(sb.dos("MISSING.GIF").c_str(), &none, GIF_READ), -1);
}

TEST(GifWriter, FailedRowWriteIsAWriteError) {
    Sandbox sb;
    auto pal = make_palette(256);
    const auto px = make_pixels(640, 1, 256);
    IMAGE_FILE img{};
    img.width = 640;
    img.height = 2;
    img.colors = 256;
    img.palette = pal.data();
    ASSERT_EQ(OpenGIF(sb.dos("R.GIF").c_str(), &img, GIF_WRITE), 0);
    dos::fault::fail_write(1);
    EXPECT_EQ(WriteGIF(&img, px.data()), -3);  // 640 pixels fill at least one sub-block
    dos::fault::clear();
    // The close reports its own writes and does not repeat the row's failure. A caller must
    // therefore keep the result of each WriteGIF; a 0 from CloseGIF alone does not prove the file
    // is whole.
    EXPECT_EQ(CloseGIF(&img), 0);
}

// Reader ----------------------------------------------------------------------------------------

std::vector<int> sample(int w, int h, int colors) {
    std::vector<int> v(size_t(w) * size_t(h));
    for (size_t i = 0; i < v.size(); ++i) v[i] = int((i * 5 + i / 3) % unsigned(colors));
    return v;
}

// The one code size sets the table flags, the table length and the LZW data, so they agree: 2
// gives 0x81 and 4 entries, 8 gives 0x87 and 256.
Bytes simple_gif(const char* sig, int w, int h, int code_size, const std::vector<int>& px) {
    GifBuilder g;
    g.header(sig, w, h, 0x80 | (code_size - 1)).table(1 << code_size);
    g.image(0, 0, w, h, 0).lzw(code_size, imgfix::literal_codes(code_size, px)).trailer();
    return g.b;
}

TEST(GifReader, ReadsEveryCodeSize) {
    Sandbox sb;
    for (int cs = 2; cs <= 8; ++cs) {
        const auto px = sample(9, 4, 1 << cs);
        const ReadResult r = read_bytes(sb, simple_gif("GIF87a", 9, 4, cs, px));
        EXPECT_EQ(r.read, 0) << cs;
        EXPECT_EQ(r.img.colors, 1 << cs);
        EXPECT_EQ(to_int(all_pixels()), px) << cs;
        EXPECT_EQ(row_order(), (std::vector<int>{0, 1, 2, 3}));
        // Byte 3 is the first component of entry 1, which is wrong if the table is read from a
        // shifted position.
        EXPECT_EQ(r.palette[3], imgfix::table_value(1, 0, 0));
    }
}

TEST(GifReader, Gif89aExtensionsAreSkipped) {
    Sandbox sb;
    const auto px = sample(5, 3, 16);
    GifBuilder g;
    g.header("GIF89a", 5, 3, 0x83).table(16);
    g.extension(0xF9, {Bytes{0x04, 0x10, 0x00, 0x02}});                      // graphic control
    // Three sub-blocks, one of the maximum length 255, so the reader has to follow the chain to
    // its terminator instead of skipping a single block.
    g.extension(0xFE, {Bytes(200, 'c'), Bytes(255, 'd'), Bytes{'e'}});        // comment
    g.extension(0xFF, {Bytes{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0}, Bytes{1, 0, 0}});
    g.image(0, 0, 5, 3, 0).lzw(4, imgfix::literal_codes(4, px)).trailer();
    const ReadResult r = read_bytes(sb, g.b);
    EXPECT_EQ(r.read, 0);
    EXPECT_EQ(to_int(all_pixels()), px);
}

TEST(GifReader, InterlacedRowsComeInPassOrder) {
    Sandbox sb;
    struct Case {
        int h;
        std::vector<int> order;
    };
    // The passes start at rows 0, 4, 2 and 1 with steps 8, 8, 4 and 2. Height 10 gives 0 8, then
    // 4, then 2 6, then 1 3 5 7 9. The short heights leave some passes empty: height 3 has no row
    // 4, so 2 follows 0 directly.
    for (const Case& c : {Case{1, {0}}, Case{3, {0, 2, 1}}, Case{10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
                          Case{5, {0, 4, 2, 1, 3}}}) {
        const auto px = sample(4, c.h, 4);
        GifBuilder g;
        g.header("GIF87a", 4, c.h, 0x81).table(4);
        g.image(0, 0, 4, c.h, 0x40).lzw(2, imgfix::literal_codes(2, px)).trailer();
        const ReadResult r = read_bytes(sb, g.b);
        EXPECT_EQ(r.read, 0);
        EXPECT_EQ(row_order(), c.order) << c.h;
        // The file's rows are in pass order: row i of the callbacks holds the i-th row of data.
        EXPECT_EQ(to_int(all_pixels()), px);
    }
}

TEST(GifReader, LocalTableReplacesASmallerGlobalTable) {
    Sandbox sb;
    const auto px = sample(6, 2, 256);
    GifBuilder g;
    g.header("GIF87a", 6, 2, 0x83).table(16, 1);
    // The two tables are filled from different seeds, 1 and 2, so entries left over from the
    // global one would show. Pixel values reach 58, beyond the 16 global entries.
    g.image(0, 0, 6, 2, 0x87).table(256, 2).lzw(8, imgfix::literal_codes(8, px)).trailer();
    const ReadResult r = read_bytes(sb, g.b);
    EXPECT_EQ(r.read, 0);
    // The count changes from the global table's to the local one's during ReadGIF, so a value
    // taken straight after the open can be out of date.
    EXPECT_EQ(r.img.colors, 256);
    ASSERT_EQ(r.palette.size(), 768u);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(r.palette[size_t(3 * i + c)], imgfix::table_value(i, c, 2));
    EXPECT_EQ(to_int(all_pixels()), px);
}

TEST(GifReader, SortFlagDoesNotChangeTheColourCount) {
    Sandbox sb;
    const auto px = sample(3, 3, 16);
    GifBuilder g;
    // The flags are 0x8B. The size is in the low three bits alone, 3 for 16 colours; taking in the
    // sort bit as well would give 11, or 4096 colours.
    g.header("GIF87a", 3, 3, 0x80 | 0x08 | 3).table(16);
    g.image(0, 0, 3, 3, 0).lzw(4, imgfix::literal_codes(4, px)).trailer();
    const ReadResult r = read_bytes(sb, g.b);
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.img.colors, 16);
    EXPECT_EQ(to_int(all_pixels()), px);
}

TEST(GifReader, NoColourTableGivesAGreyRampPalette) {
    Sandbox sb;
    const auto px = sample(3, 2, 4);
    GifBuilder g;
    g.header("GIF87a", 3, 2, 0x01);  // four colours, no table
    g.image(0, 0, 3, 2, 0).lzw(2, imgfix::literal_codes(2, px)).trailer();
    imgfix::write_file(sb.host("G.GIF"), g.b);
    IMAGE_FILE img{};
    ASSERT_EQ(OpenGIF(sb.dos("G.GIF").c_str(), &img, GIF_READ), 0);
    EXPECT_EQ(img.colors, 4);
    ASSERT_NE(img.palette, nullptr);
    EXPECT_TRUE(img.flags & IMG_PALETTE);
    // Four colours spread evenly over 0 to 255 lie 85 apart. The ramp is ready after OpenGIF,
    // before any image data is read.
    const uint8_t grey[12] = {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255};
    EXPECT_EQ(std::memcmp(img.palette, grey, 12), 0);
    EXPECT_EQ(CloseGIF(&img), 0);
}

TEST(GifReader, ImageOffsetGivesAbsoluteColumnAndRows) {
    Sandbox sb;
    const auto px = sample(2, 3, 4);
    GifBuilder g;
    g.header("GIF87a", 10, 10, 0x81).table(4);
    g.image(7, 5, 2, 3, 0).lzw(2, imgfix::literal_codes(2, px)).trailer();
    const ReadResult r = read_bytes(sb, g.b);
    EXPECT_EQ(r.read, 0);
    ASSERT_EQ(imgfix::rows().size(), 3u);
    // The callback receives screen positions with the image's left and top already added, so a
    // caller must not add them again.
    EXPECT_EQ(imgfix::rows()[0].x, 7);
    EXPECT_EQ(row_order(), (std::vector<int>{5, 6, 7}));
}

TEST(GifReader, NoImageAndCallbackStop) {
    Sandbox sb;
    GifBuilder empty;
    empty.header("GIF89a", 4, 4, 0x81).table(4).extension(0xFE, {Bytes{'x'}}).trailer();
    ReadResult r = read_bytes(sb, empty.b);
    // A file without an image counts as success; only the absence of rows tells the caller.
    EXPECT_EQ(r.read, 0);
    EXPECT_TRUE(imgfix::rows().empty());

    r = read_bytes(sb, simple_gif("GIF87a", 4, 5, 2, sample(4, 5, 4)), 1);
    // Stopping from the callback also gives 0, the same as a complete read, so a caller that stops
    // early has to remember that itself.
    EXPECT_EQ(r.read, 0);
    EXPECT_EQ(imgfix::rows().size(), 1u);
}

TEST(GifReader, TruncatedDataGivesMinusFourAfterTheEarlierRows) {
    Sandbox sb;
    const auto px = sample(4, 4, 4);
    // The codes of two rows only, then the terminator.
    std::vector<int> codes = imgfix::literal_codes(2, std::vector<int>(px.begin(), px.begin() + 8));
    codes.pop_back();  // no end code
    GifBuilder g;
    g.header("GIF87a", 4, 4, 0x81).table(4).image(0, 0, 4, 4, 0).lzw(2, codes).trailer();
    ReadResult r = read_bytes(sb, g.b);
    EXPECT_EQ(r.read, -4);
    // The 8 pixels fill rows 0 and 1 of width 4, and both reach the callback before the error.
    // Callers have to expect partial output with -4.
    EXPECT_EQ(row_order(), (std::vector<int>{0, 1}));

    // The file ends inside the data.
    Bytes cut = simple_gif("GIF87a", 4, 4, 2, px);
    // Removes the trailer, the terminator and the last three data bytes, so the sub-block promises
    // more than the file holds.
    cut.resize(cut.size() - 5);
    r = read_bytes(sb, cut);
    EXPECT_EQ(r.read, -4);
    EXPECT_LT(imgfix::rows().size(), 4u);
}

struct BadCase {
    const char* name;
    Bytes file;
    // Expected results of OpenGIF and ReadGIF; read is compared only when open is 0.
    int open, read;
};

// The default codes are clear, one pixel of value 1 and end, enough for a 1 x 1 image. A larger
// image whose descriptor is accepted then gives -4, while a refused descriptor gives -3, so the
// result shows how far the reader got.
Bytes with_descriptor(int left, int top, int w, int h, int code_size = 2, std::vector<int> codes = {4, 1, 5}) {
    GifBuilder g;
    g.header("GIF87a", 4, 4, 0x81).table(4).image(left, top, w, h, 0).lzw(code_size, codes).trailer();
    return g.b;
}

Bytes with_code_size(int code_size) {
    GifBuilder g;
    g.header("GIF87a", 4, 4, 0x81).table(4).image(0, 0, 4, 4, 0).raw({uint8_t(code_size), 2, 0xFF, 0xFF, 0}).trailer();
    return g.b;
}

Bytes with_codes(int code_size, const std::vector<int>& codes) {
    GifBuilder g;
    g.header("GIF87a", 4, 4, 0x81).table(4).image(0, 0, 4, 4, 0).lzw(code_size, codes).trailer();
    return g.b;
}

TEST(GifReader, MemoryFailures) {
    Sandbox sb;
    // Code size 16 is invalid and gives -3 when memory is available. Getting -2 below therefore
    // proves that the row is allocated before the code size is checked.
    imgfix::write_file(sb.host("M.GIF"), with_code_size(16));
    IMAGE_FILE img{};
    dos::fault::fail_alloc(1);  // the palette
    EXPECT_EQ(OpenGIF(sb.dos("M.GIF").c_str(), &img, GIF_READ), -2);
    dos::fault::clear();
    ASSERT_EQ(OpenGIF(sb.dos("M.GIF").c_str(), &img, GIF_READ), 0);
    dos::fault::fail_alloc(1);  // the row, taken before the code size is looked at
    EXPECT_EQ(ReadGIF(&img, imgfix::collect_row), -2);
    dos::fault::clear();
    EXPECT_EQ(CloseGIF(&img), 0);
}

class GifMalformed : public ::testing::TestWithParam<BadCase> {};

TEST_P(GifMalformed, GivesItsCodeWithoutCrashing) {
    const BadCase& c = GetParam();
    Sandbox sb;
    const ReadResult r = read_bytes(sb, c.file);
    EXPECT_EQ(r.open, c.open);
    if (c.open == 0) {
        EXPECT_EQ(r.read, c.read);
    }
    // Rows delivered before an error are checked too. An offset of 40000 forced into 16 signed
    // bits would turn into -25536 and show here.
    for (const auto& row : imgfix::rows()) {
        EXPECT_GE(row.x, 0);
        EXPECT_GE(row.row, 0);
    }
}

// A file of signature, screen descriptor of w x h, table and trailer.
Bytes screen_only(int w, int h) {
    GifBuilder g;
    g.header("GIF87a", w, h, 0x81).table(4).trailer();
    return g.b;
}

// The full file is 26 bytes: 6 signature, 7 descriptor, 12 table and 1 trailer. A keep of 25 drops
// just the trailer, 20 cuts the table after 7 bytes, and 10 cuts the descriptor after 4.
Bytes header_only(const char* sig, size_t keep) {
    GifBuilder g;
    g.header(sig, 4, 4, 0x81).table(4).trailer();
    g.b.resize(keep);
    return g.b;
}

// An open of -3 means a bad signature, screen or global table; a read of -3 means bad block
// structure, and -4 a bad or short code stream. The last column, left + width - 1, may be at most
// 32767: 32760 + 9 - 1 is refused, while 1 + 32767 - 1 passes and then runs out of pixels. In the
// code cases the next free code after clear and one pixel is 6, so 7 is refused, and 6 is refused
// too when no pixel came before it.
INSTANTIATE_TEST_SUITE_P(
    Files, GifMalformed,
    ::testing::Values(
        BadCase{"NotAGif", header_only("GIF88a", 13), -3, 0},
        BadCase{"ShortSignature", header_only("GIF87a", 4), -3, 0},
        BadCase{"ShortScreenDescriptor", header_only("GIF87a", 10), -3, 0},
        BadCase{"ShortGlobalTable", header_only("GIF87a", 20), -3, 0},
        BadCase{"NoTrailer", header_only("GIF87a", 25), 0, -3},
        BadCase{"UnknownBlock", [] { GifBuilder g; g.header("GIF87a", 4, 4, 0x81).table(4).raw({0x99}); return g.b; }(), 0, -3},
        BadCase{"TruncatedExtension", [] { GifBuilder g; g.header("GIF87a", 4, 4, 0x81).table(4).raw({0x21, 0xFE, 10, 'a'}); return g.b; }(), 0, -3},
        BadCase{"ShortDescriptor", [] { GifBuilder g; g.header("GIF87a", 4, 4, 0x81).table(4).raw({0x2C, 0, 0, 0}); return g.b; }(), 0, -3},
        BadCase{"CodeSize0", with_code_size(0), 0, -3},
        BadCase{"CodeSize1", with_code_size(1), 0, -3},
        BadCase{"CodeSize9", with_code_size(9), 0, -3},
        BadCase{"CodeSize12", with_code_size(12), 0, -3},
        BadCase{"CodeSize16", with_code_size(16), 0, -3},
        BadCase{"CodeAboveNextFree", with_codes(2, {4, 1, 7, 2, 5}), 0, -4},
        BadCase{"KwKwKWithNoPreviousCode", with_codes(2, {4, 6, 1, 5}), 0, -4},
        BadCase{"NoLeadingClearFirstCodeNotLiteral", with_codes(2, {6, 1, 5}), 0, -4},
        BadCase{"Left40000", with_descriptor(40000, 0, 4, 1), 0, -3},
        BadCase{"LeftPlusWidthPast32767", with_descriptor(32760, 0, 9, 1), 0, -3},
        BadCase{"LastColumnPast32767", with_descriptor(32767, 0, 2, 1, 2, {4, 1, 1, 5}), 0, -3},
        BadCase{"LastRowPast32767", with_descriptor(0, 32767, 1, 2, 2, {4, 1, 1, 5}), 0, -3},
        // An image whose last column or row is 32767 lies within the limit.
        BadCase{"LastColumnAt32767", with_descriptor(32766, 0, 2, 1, 2, {4, 1, 1, 5}), 0, 0},
        BadCase{"FullWidthEndingAt32767", with_descriptor(1, 0, 32767, 1), 0, -4},
        BadCase{"LastRowAt32767", with_descriptor(0, 32767, 1, 1), 0, 0},
        BadCase{"Height40000", with_descriptor(0, 0, 1, 40000), 0, -3},
        BadCase{"Width0", with_descriptor(0, 0, 0, 4), 0, -3},
        BadCase{"Height0", with_descriptor(0, 0, 4, 0), 0, -3},
        // The logical screen is held to the same limits as the image.
        BadCase{"Screen40000x0", screen_only(40000, 0), -3, 0},
        BadCase{"ScreenWidth0", screen_only(0, 4), -3, 0},
        BadCase{"ScreenHeight0", screen_only(4, 0), -3, 0},
        BadCase{"ScreenWidth32768", screen_only(32768, 4), -3, 0},
        BadCase{"ScreenHeight40000", screen_only(4, 40000), -3, 0},
        BadCase{"Screen32767x32767", screen_only(32767, 32767), 0, 0}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

}  // namespace
