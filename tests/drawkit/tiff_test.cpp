// The TIFF module: the writer's exact layout, round trips in every colour count, the reader's
// strips, fill orders, samples, photometric interpretations and directories, and one generated
// file for each failure code.
#include "drawkit/tiff.h"
#include "platform/dos/dos.h"
#include "tests/support/image_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>

using imgfix::Bytes;
using imgfix::Sandbox;
using imgfix::T_BYTE;
using imgfix::T_LONG;
using imgfix::T_SHORT;
using imgfix::TiffBuilder;

namespace {

// Little-endian reads made byte by byte, independent of the host's byte order and of alignment.
// There is no bounds check: the caller must leave two bytes after `at`, or four for le32.
uint16_t le16(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t le32(const Bytes& b, size_t at) { return uint32_t(le16(b, at)) | (uint32_t(le16(b, at + 2)) << 16); }

// `value` is the raw 4-byte field of an entry. It holds the value itself when that fits, and
// otherwise the file offset of the values: three SHORTs take 6 bytes, so BitsPerSample 5, 5, 5
// appears as count 3 and an offset.
struct Field {
    uint16_t type;
    uint32_t count, value;
};
// The first directory of a file, parsed independently: tag -> field, in file order.
struct Parsed {
    // `order` is kept beside the map because the map sorts its keys and would hide entries that
    // were written out of order.
    uint32_t dir = 0;
    std::vector<uint16_t> order;
    std::map<uint16_t, Field> fields;
    uint32_t next = 0;
};
// Follows the layout from the header: the directory offset at byte 4, then a 2-byte entry count,
// 12 bytes per entry and a 4-byte link to the next directory. It shares no code with the module,
// so an error in the module cannot cancel itself out. The input must be a complete file.
Parsed parse(const Bytes& f) {
    Parsed p;
    p.dir = le32(f, 4);
    const unsigned n = le16(f, p.dir);
    for (unsigned i = 0; i < n; ++i) {
        // Within an entry the tag is at 0, the type at 2, the count at 4 and the value or offset
        // at 8.
        const size_t e = p.dir + 2 + 12 * i;
        p.order.push_back(le16(f, e));
        p.fields[le16(f, e)] = Field{le16(f, e + 2), le32(f, e + 4), le32(f, e + 8)};
    }
    p.next = le32(f, p.dir + 2 + 12 * n);
    return p;
}

// Distinct RGB triplets that wrap at 256: entry 2 is 117, 188 and 259, stored as 3. Entry 0 is 1,
// 14, 27, so no used entry looks like zero padding. Zero colours give an empty palette.
std::vector<uint8_t> make_palette(int colors) {
    std::vector<uint8_t> p(size_t(colors) * 3);
    for (int i = 0; i < colors; ++i)
        for (int c = 0; c < 3; ++c) p[size_t(3 * i + c)] = uint8_t(i * (c + 2) * 29 + c * 13 + 1);
    return p;
}

// Deterministic test pixels. Palette indices are taken modulo the colour count, so they are always
// valid; direct colour uses the low 15 bits of a hash, for instance 0x79B1 for pixel 1, and so
// leaves bit 15 clear.
std::vector<uint16_t> make_pixels(int w, int h, unsigned colors) {
    std::vector<uint16_t> px(size_t(w) * size_t(h));
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint16_t(colors == 32768 ? (i * 2654435761u) & 0x7FFF : (i * 7 + i / 3) % colors);
    return px;
}

// Returns the first code that is not 0, so a test can tell success from any failure with one
// check. After a failed row it returns at once without calling CloseTIFF.
int write_tiff(const Sandbox& sb, const char* name, int w, int h, unsigned colors, std::vector<uint8_t>* pal,
               const std::vector<uint16_t>& px) {
    IMAGE_FILE img{};
    img.width = int16_t(w);
    img.height = int16_t(h);
    img.colors = uint16_t(colors);
    img.palette = pal ? pal->data() : nullptr;
    int r = OpenTIFF(sb.dos(name).c_str(), &img, TIFF_WRITE);
    if (r != 0) return r;
    for (int y = 0; y < h; ++y)
        if ((r = WriteTIFF(&img, px.data() + size_t(y) * size_t(w))) != 0) return r;
    return CloseTIFF(&img);
}

// `palette` and `flags` are copies taken after each read while the file is still open. Tests
// should use them rather than the pointer inside `img`, which has been through CloseTIFF by then.
struct ReadResult {
    int open = 0;
    std::vector<int> reads;  // ReadTIFF results, one per call
    IMAGE_FILE img{};        // as after the last read
    std::vector<uint8_t> palette;
    int flags = 0;
};
// Opens a file and calls ReadTIFF `calls` times (rows of all calls collected).
ReadResult read_tiff(const Sandbox& sb, const char* name, int calls = 1) {
    ReadResult res;
    // The row store is shared by all tests in the program, so it is emptied before each file and
    // then gathers the rows of every call.
    imgfix::collect_reset();
    res.open = OpenTIFF(sb.dos(name).c_str(), &res.img, TIFF_READ);
    if (res.open != 0) return res;
    for (int i = 0; i < calls; ++i) {
        res.reads.push_back(ReadTIFF(&res.img, imgfix::collect_row));
        res.flags = res.img.flags;
        // Always copies 256 entries, even for a 4-bit image, so tests can also look at the unused
        // ones. An image without a palette leaves the copy as it was, which is empty after a
        // single read.
        if (res.img.palette) res.palette.assign(res.img.palette, res.img.palette + 768);
    }
    EXPECT_EQ(CloseTIFF(&res.img), 0);
    return res;
}
// Each call overwrites the same IN.TIF, so several generated files can be read in turn within one
// sandbox.
ReadResult read_bytes(const Sandbox& sb, const Bytes& f, int calls = 1) {
    imgfix::write_file(sb.host("IN.TIF"), f);
    return read_tiff(sb, "IN.TIF", calls);
}

// Joins the rows of the latest read into one list. The row boundaries are lost, so a test that
// cares about them looks at imgfix::rows() directly.
std::vector<uint16_t> all_pixels() {
    std::vector<uint16_t> out;
    for (const auto& r : imgfix::rows()) out.insert(out.end(), r.pixels.begin(), r.pixels.end());
    return out;
}

// A directory for an uncompressed image, tags given as a map so a case can drop or replace one.
struct Tag {
    // With `raw` set, the count and the 4-byte value field are written as given and `values` is
    // ignored. That lets a case claim data that is not there or point an entry outside the file.
    uint16_t type;
    std::vector<uint32_t> values;
    bool raw = false;
    uint32_t raw_count = 0, raw_value = 0;
};
using Tags = std::map<uint16_t, Tag>;

// The smallest set for an uncompressed one-sample image, black as zero, with all rows in one strip
// because there is no rows-per-strip entry. The byte count rounds each row up to whole bytes: 3
// pixels of 4 bits are 12 bits, so 2 bytes a row.
Tags grey_tags(int w, int h, uint32_t strip_offset, int bits = 8) {
    return Tags{{256, {T_SHORT, {uint32_t(w)}}}, {257, {T_SHORT, {uint32_t(h)}}},
                {258, {T_SHORT, {uint32_t(bits)}}}, {259, {T_SHORT, {1}}},
                {262, {T_SHORT, {1}}},           {273, {T_LONG, {strip_offset}}},
                {277, {T_SHORT, {1}}},           {279, {T_LONG, {uint32_t((w * bits + 7) / 8 * h)}}}};
}

// Iterating the map adds the tags in ascending order, as TIFF requires, whatever order a case set
// them in.
void add_tags(TiffBuilder& b, const Tags& tags) {
    for (const auto& [tag, t] : tags) {
        if (t.raw) b.raw_tag(tag, t.type, t.raw_count, t.raw_value);
        else b.tag(tag, t.type, t.values);
    }
}

// The pixel data is stored first because the strip entry needs its offset. `edit` runs last, just
// before the tags are added, so it can replace or erase any default. An empty `edit` leaves a
// valid file.
Bytes grey_file(int w, int h, const std::vector<int>& px, const std::function<void(Tags&)>& edit = {}) {
    TiffBuilder b;
    const uint32_t off = b.data(imgfix::pack_samples(px, w, h, {8}));
    Tags t = grey_tags(w, h, off);
    if (edit) edit(t);
    add_tags(b, t);
    return b.build();
}

// Widened to int so the pixels compare directly with what ramp returns.
std::vector<int> pixels_int() {
    const auto px = all_pixels();
    return std::vector<int>(px.begin(), px.end());
}

// Counts up in steps of three from 1 and wraps at `mod`: four values modulo 9 are 1, 4, 7, 1.
// Neighbouring pixels therefore differ, and a lost or shifted one is noticed.
std::vector<int> ramp(size_t n, int mod) {
    std::vector<int> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int((i * 3 + 1) % unsigned(mod));
    return v;
}

// Writer ----------------------------------------------------------------------------------------

TEST(TiffWriter, DirectColourScreenLayout) {
    Sandbox sb;
    const auto px = make_pixels(640, 480, 32768);
    ASSERT_EQ(write_tiff(sb, "D.TIF", 640, 480, 32768, nullptr, px), 0);
    const Bytes f = imgfix::read_file(sb.host("D.TIF"));
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{'I', 'I', 42, 0}));
    // The three sample depths do not fit into an entry's 4 bytes, so they sit right after the
    // header, and the strip begins behind them at 14.
    EXPECT_EQ(Bytes(f.begin() + 8, f.begin() + 14), (Bytes{5, 0, 5, 0, 5, 0}));
    const Parsed p = parse(f);
    // 640 pixels of 15 bits are 1200 bytes a row. The directory follows the pixels, at 576014.
    EXPECT_EQ(p.dir, 14u + 1200u * 480u);
    EXPECT_EQ(p.next, 0u);
    // The directory ends the file: a 2-byte count, 13 entries of 12 bytes and the link, 162 bytes
    // after its start.
    EXPECT_EQ(f.size(), p.dir + 2 + 13 * 12 + 4);
    // Each value is type, count and value field. The 8 of tag 258 is the offset of the depths
    // checked above, not a depth, and 281 is the largest value of one 5-bit sample.
    const std::map<uint16_t, Field> want = {
        {255, {3, 1, 1}},      {256, {3, 1, 640}}, {257, {3, 1, 480}},        {258, {3, 3, 8}},
        {259, {3, 1, 1}},      {262, {3, 1, 2}},   {263, {3, 1, 3}},          {273, {4, 1, 14}},
        {277, {3, 1, 3}},      {279, {4, 1, 1200 * 480}}, {280, {3, 1, 0}},   {281, {3, 1, 31}},
        {284, {3, 1, 1}}};
    // The loop below only looks up expected tags, so this comparison is what catches an extra one.
    EXPECT_EQ(p.fields.size(), want.size());
    for (const auto& [tag, fld] : want) {
        ASSERT_TRUE(p.fields.count(tag)) << tag;
        EXPECT_EQ(p.fields.at(tag).type, fld.type) << tag;
        EXPECT_EQ(p.fields.at(tag).count, fld.count) << tag;
        EXPECT_EQ(p.fields.at(tag).value, fld.value) << tag;
    }
    EXPECT_TRUE(std::is_sorted(p.order.begin(), p.order.end()));
}

TEST(TiffWriter, FifteenBitPixelsArePackedRedGreenBlueMostSignificantFirst) {
    Sandbox sb;
    // The first pixel gives fifteen ones and the second fourteen zeros and a one. Packed from the
    // top bit without a gap, that is FF FE 00 and then 000001 with two padding bits, or 04.
    ASSERT_EQ(write_tiff(sb, "P.TIF", 2, 1, 32768, nullptr, {0x7FFF, 0x0001}), 0);
    const Bytes f = imgfix::read_file(sb.host("P.TIF"));
    EXPECT_EQ(Bytes(f.begin() + 14, f.begin() + 18), (Bytes{0xFF, 0xFE, 0x00, 0x04}));
}

TEST(TiffWriter, SixteenColourLayoutAndColorMap) {
    Sandbox sb;
    auto pal = make_palette(16);
    // The odd sizes are deliberate: 5 pixels of 4 bits need 3 bytes with half a byte of padding,
    // and three such rows give an odd strip length of 9.
    const auto px = make_pixels(5, 3, 16);
    ASSERT_EQ(write_tiff(sb, "S.TIF", 5, 3, 16, &pal, px), 0);
    const Bytes f = imgfix::read_file(sb.host("S.TIF"));
    const Parsed p = parse(f);
    EXPECT_EQ(p.fields.size(), 14u);
    // The map has 16 entries for each of three colours, 48 SHORTs or 96 bytes from offset 8, which
    // puts the strip at 104.
    EXPECT_EQ(p.fields.at(320).count, 48u);
    EXPECT_EQ(p.fields.at(320).value, 8u);
    EXPECT_EQ(p.fields.at(273).value, 104u);
    EXPECT_EQ(p.fields.at(258).value, 4u);
    EXPECT_EQ(p.fields.at(262).value, 3u);
    EXPECT_EQ(p.fields.at(281).value, 15u);
    EXPECT_EQ(p.fields.at(279).value, 9u);  // 3 rows of 3 bytes
    // The palette is interleaved, but the map holds all reds, then all greens, then all blues.
    // Each byte goes into the high half of a 16-bit value, so 59 is stored as 15104.
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(le16(f, 8 + 2 * (16 * c + i)), pal[size_t(3 * i + c)] * 256);
    // Row 0: pixels packed two to a byte, high nibble first, the last padded with zero bits.
    EXPECT_EQ(f[104], (px[0] << 4) | px[1]);
    // The fifth pixel stands alone in the third byte of the row.
    EXPECT_EQ(f[106], px[4] << 4);
    // 104 + 9 is odd: one pad byte before the directory.
    EXPECT_EQ(p.dir, 114u);
    // The padding byte must be zero, and it puts the directory on an even offset as TIFF requires.
    EXPECT_EQ(f[113], 0);
}

// Three colours need 2 bits, and 2 bits address four entries, so the map has 12 values in 24 bytes
// and the strip starts at 32. The fourth entry of each third is zero. The pixels 0, 1, 2 pack as
// 00 01 10 with two bits of padding.
TEST(TiffWriter, ColorMapHasPowerOfTwoEntriesZeroPadded) {
    Sandbox sb;
    auto pal = make_palette(3);
    ASSERT_EQ(write_tiff(sb, "C.TIF", 3, 1, 3, &pal, {0, 1, 2}), 0);
    const Bytes f = imgfix::read_file(sb.host("C.TIF"));
    const Parsed p = parse(f);
    EXPECT_EQ(p.fields.at(320).count, 12u);
    EXPECT_EQ(p.fields.at(258).value, 2u);
    EXPECT_EQ(p.fields.at(273).value, 32u);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(le16(f, 8 + 2 * (4 * c + 3)), 0) << c;
    EXPECT_EQ(f[32], 0b00011000);
}

TEST(TiffWriter, TwoColours) {
    Sandbox sb;
    // A palette of exactly black then white needs no map: the file says black is zero, and the
    // strip follows the header directly at 8. Nine pixels take two bytes, the second with only its
    // top bit used.
    std::vector<uint8_t> bw = {0, 0, 0, 255, 255, 255};
    ASSERT_EQ(write_tiff(sb, "B.TIF", 9, 1, 2, &bw, {1, 0, 1, 1, 0, 0, 0, 0, 1}), 0);
    Bytes f = imgfix::read_file(sb.host("B.TIF"));
    Parsed p = parse(f);
    EXPECT_EQ(p.fields.size(), 13u);
    EXPECT_FALSE(p.fields.count(320));
    EXPECT_EQ(p.fields.at(262).value, 1u);
    EXPECT_EQ(p.fields.at(263).value, 1u);
    EXPECT_EQ(p.fields.at(258).value, 1u);
    EXPECT_EQ(p.fields.at(273).value, 8u);
    EXPECT_EQ(Bytes(f.begin() + 8, f.begin() + 10), (Bytes{0b10110000, 0b10000000}));

    // Two colours that are not black and white keep their palette.
    std::vector<uint8_t> rb = {200, 0, 0, 0, 0, 150};
    // With other colours the same 1-bit pixels are written as a palette image with a map of 2 x 3
    // values, and the reader must return both colours exactly.
    ASSERT_EQ(write_tiff(sb, "RB.TIF", 2, 1, 2, &rb, {0, 1}), 0);
    p = parse(imgfix::read_file(sb.host("RB.TIF")));
    EXPECT_EQ(p.fields.at(262).value, 3u);
    EXPECT_EQ(p.fields.at(263).value, 1u);
    EXPECT_EQ(p.fields.at(320).count, 6u);
    const ReadResult r = read_tiff(sb, "RB.TIF");
    EXPECT_EQ(std::vector<uint8_t>(r.palette.begin(), r.palette.begin() + 6), rb);
}

// Covers counts below 2, just above 256 and just below 32768, and the largest 16-bit number. The
// refusal has to come before the file is created, so a bad count cannot leave an empty file
// behind.
TEST(TiffWriter, RefusesColourCountsItCannotWrite) {
    Sandbox sb;
    for (unsigned colors : {0u, 1u, 257u, 32767u, 65535u}) {
        IMAGE_FILE img{};
        img.width = 4;
        img.height = 4;
        img.colors = uint16_t(colors);
        EXPECT_EQ(OpenTIFF(sb.dos("NO.TIF").c_str(), &img, TIFF_WRITE), -1) << colors;
        EXPECT_FALSE(imgfix::file_exists(sb.host("NO.TIF")));
    }
}

TEST(TiffWriter, FailuresAndWrongDirection) {
    Sandbox sb;
    auto pal = make_palette(16);
    const auto px = make_pixels(8, 2, 16);
    IMAGE_FILE img{};
    img.width = 8;
    img.height = 2;
    img.colors = 16;
    img.palette = pal.data();
    // The fault counts writes from the moment it is armed, so it must be set again before each
    // step. In OpenTIFF the first write is the header and the second belongs to the ColorMap.
    dos::fault::fail_write(1);
    EXPECT_EQ(OpenTIFF(sb.dos("F.TIF").c_str(), &img, TIFF_WRITE), -3);  // the header
    dos::fault::fail_write(2);
    EXPECT_EQ(OpenTIFF(sb.dos("F.TIF").c_str(), &img, TIFF_WRITE), -3);  // the ColorMap
    dos::fault::clear();

    // The same structure is opened again after two failed opens, so a failure must leave the
    // caller's size, colours and palette usable.
    ASSERT_EQ(OpenTIFF(sb.dos("F.TIF").c_str(), &img, TIFF_WRITE), 0);
    // A file opened for writing refuses to read and stays open for the steps that follow.
    EXPECT_EQ(ReadTIFF(&img, imgfix::collect_row), -1);
    dos::fault::fail_write(1);
    EXPECT_EQ(WriteTIFF(&img, px.data()), -1);
    dos::fault::fail_write(1);  // the directory
    // CloseTIFF reports a directory that could not be written, so a caller that ignores its result
    // can miss a broken file.
    EXPECT_EQ(CloseTIFF(&img), -3);
    dos::fault::clear();

    ASSERT_EQ(write_tiff(sb, "G.TIF", 8, 2, 16, &pal, px), 0);
    IMAGE_FILE rd{};
    ASSERT_EQ(OpenTIFF(sb.dos("G.TIF").c_str(), &rd, TIFF_READ), 0);
    // The wrong call on a file opened for reading is refused as well, and closing it still
    // succeeds.
    EXPECT_EQ(WriteTIFF(&rd, px.data()), -1);
    EXPECT_EQ(CloseTIFF(&rd), 0);
}

struct RoundCase {
    unsigned colors;
    int w, h;
};
class TiffRoundTrip : public ::testing::TestWithParam<RoundCase> {};

// Writes with our writer and reads with our reader, so it shows that the two agree; the exact
// bytes are checked by the layout tests.
TEST_P(TiffRoundTrip, ReadsBackPixelsAndPalette) {
    const auto [colors, w, h] = GetParam();
    Sandbox sb;
    auto pal = make_palette(colors == 32768 ? 0 : int(colors));
    // Black and white takes the path without a ColorMap, so the palette read back must come from
    // the photometric entry alone.
    if (colors == 2) pal = {0, 0, 0, 255, 255, 255};
    const auto px = make_pixels(w, h, colors);
    ASSERT_EQ(write_tiff(sb, "R.TIF", w, h, colors, colors == 32768 ? nullptr : &pal, px), 0);
    const ReadResult r = read_tiff(sb, "R.TIF");
    ASSERT_EQ(r.open, 0);
    EXPECT_EQ(r.reads, std::vector<int>{0});
    EXPECT_EQ(r.img.width, w);
    EXPECT_EQ(r.img.height, h);
    unsigned want_colors = colors;
    // The file records bits per pixel, not the original colour count, so the reader reports the
    // next power of two: 3 comes back as 4 and 100 as 128.
    if (colors != 32768) {
        want_colors = 2;
        while (want_colors < colors) want_colors *= 2;
    }
    EXPECT_EQ(r.img.colors, want_colors);
    EXPECT_EQ(all_pixels(), px);
    if (colors == 32768) {
        EXPECT_TRUE(r.palette.empty());
    } else {
        EXPECT_TRUE(r.flags & IMG_PALETTE);
        // Compares only the entries that were supplied; the palette read back is longer.
        EXPECT_TRUE(std::equal(pal.begin(), pal.end(), r.palette.begin()));
    }
}

// The short widths end rows inside a byte at the depths below 8: 13 pixels of 1 bit, 7 of 2, 9 of
// 7 and 7 of 15, the last being 105 bits in 14 bytes.
INSTANTIATE_TEST_SUITE_P(Colours, TiffRoundTrip,
                         ::testing::Values(RoundCase{2, 13, 3}, RoundCase{3, 7, 2}, RoundCase{16, 640, 4},
                                           RoundCase{100, 9, 3}, RoundCase{256, 640, 3}, RoundCase{32768, 640, 3},
                                           RoundCase{32768, 7, 5}));

// Reader ----------------------------------------------------------------------------------------

TEST(TiffReader, StripsAreEachReadFromTheirOwnOffset) {
    Sandbox sb;
    // 40 rows in strips of 16 give strips of 16, 16 and 8 rows, so the short last strip is tested
    // too.
    const int w = 5, h = 40, rps = 16;
    const auto px = ramp(size_t(w * h), 256);
    TiffBuilder b;
    // Strips stored in reverse order, so reading them in file order would give wrong rows.
    std::vector<uint32_t> offs(3);
    // Stores strip 2 first and strip 0 last, but puts each offset at its own index, so the table
    // is in image order while the data is not.
    for (int s = 2; s >= 0; --s) {
        const int rows = std::min(rps, h - s * rps);
        std::vector<int> part(px.begin() + s * rps * w, px.begin() + (s * rps + rows) * w);
        offs[size_t(s)] = b.data(imgfix::pack_samples(part, w, rows, {8}));
    }
    // The offset 0 is only a placeholder; the entry is replaced by the three real offsets. The
    // byte-count entry keeps its single value for the whole image, and the read must succeed all
    // the same.
    Tags t = grey_tags(w, h, 0);
    t[273] = {T_LONG, offs};
    t[278] = {T_SHORT, {uint32_t(rps)}};
    add_tags(b, t);
    const ReadResult r = read_bytes(sb, b.build());
    EXPECT_EQ(r.reads, std::vector<int>{0});
    EXPECT_EQ(pixels_int(), px);
}

TEST(TiffReader, RowsPerStripZeroOrAboveHeightMeansOneStrip) {
    Sandbox sb;
    const auto px = ramp(12, 256);
    // The image has 3 rows, so this tries zero, exactly the height and far more. A count of zero
    // must not end in a division by zero or in no rows.
    for (uint32_t rps : {0u, 3u, 1000u}) {
        const ReadResult r = read_bytes(sb, grey_file(4, 3, px, [&](Tags& t) { t[278] = {T_LONG, {rps}}; }));
        EXPECT_EQ(r.reads, std::vector<int>{0}) << rps;
        EXPECT_EQ(pixels_int(), px) << rps;
    }
}

// One row of `w` pixels: the bytes as stored in the file and the pixels they must give. `fill` is
// the value of the fill-order entry, 1 for high bits first and 2 for low bits first.
struct FillCase {
    const char* name;
    int bits, fill, w;
    Bytes data;
    std::vector<uint16_t> pixels;
};
class TiffFillOrder : public ::testing::TestWithParam<FillCase> {};

// The bytes go in exactly as listed, without the packing helper, so the expected pixels depend on
// the reader alone.
TEST_P(TiffFillOrder, TakesBitsInFileOrder) {
    const FillCase& c = GetParam();
    Sandbox sb;
    TiffBuilder b;
    const uint32_t off = b.data(c.data);
    Tags t = grey_tags(c.w, 1, off, c.bits);
    t[266] = {T_SHORT, {uint32_t(c.fill)}};
    add_tags(b, t);
    const ReadResult r = read_bytes(sb, b.build());
    EXPECT_EQ(r.reads, std::vector<int>{0});
    EXPECT_EQ(all_pixels(), c.pixels);
}

// In Lsb1 the byte 10000011 is read from its low end as 1, 1, 0, 0, 0, 0, 0, 1. In Lsb4 the low
// half comes first but each half keeps its value: 0x21 gives 1 then 2, where Msb4 gives 2 then 1.
// The 10-pixel and 3-pixel rows also show which end of the last byte is used.
INSTANTIATE_TEST_SUITE_P(
    Bits, TiffFillOrder,
    ::testing::Values(FillCase{"Msb1", 1, 1, 10, {0b10000011, 0b01000000}, {1, 0, 0, 0, 0, 0, 1, 1, 0, 1}},
                      FillCase{"Lsb1", 1, 2, 10, {0b10000011, 0b00000010}, {1, 1, 0, 0, 0, 0, 0, 1, 0, 1}},
                      FillCase{"Msb4", 4, 1, 3, {0x21, 0x30}, {2, 1, 3}},
                      FillCase{"Lsb4", 4, 2, 3, {0x21, 0x03}, {1, 2, 3}},
                      FillCase{"Msb2", 2, 1, 4, {0b11100100}, {3, 2, 1, 0}}),
    [](const ::testing::TestParamInfo<FillCase>& i) { return std::string(i.param.name); });

TEST(TiffReader, SecondDirectoryThenNoneLeft) {
    Sandbox sb;
    TiffBuilder b;
    // The second image has another shape and another value range, so reading the first one twice
    // would be noticed.
    const auto a = ramp(6, 256), c = ramp(8, 200);
    add_tags(b, grey_tags(3, 2, b.data(imgfix::pack_samples(a, 3, 2, {8}))));
    b.next_directory();
    add_tags(b, grey_tags(2, 4, b.data(imgfix::pack_samples(c, 2, 4, {8}))));
    const ReadResult r = read_bytes(sb, b.build(), 3);
    EXPECT_EQ(r.reads, (std::vector<int>{0, 0, -2}));
    // The failed third call leaves the size of the second image in the structure.
    EXPECT_EQ(r.img.width, 2);
    EXPECT_EQ(r.img.height, 4);
    std::vector<int> both = a;
    both.insert(both.end(), c.begin(), c.end());
    EXPECT_EQ(pixels_int(), both);

    const ReadResult one = read_bytes(sb, grey_file(2, 2, ramp(4, 9)), 2);
    EXPECT_EQ(one.reads, (std::vector<int>{0, -2}));
}

// `bits` gives the depth of each sample and its length gives the sample count; `samples` lists the
// samples pixel by pixel. The depths of one or two samples fit inside the entry, while three or
// more are stored elsewhere in the file, so both ways of reading them are reached.
Bytes rgb_file(const std::vector<int>& bits, const std::vector<int>& samples, int w, int h, int photometric = 2) {
    TiffBuilder b;
    const uint32_t off = b.data(imgfix::pack_samples(samples, w, h, bits));
    Tags t = grey_tags(w, h, off);
    std::vector<uint32_t> bv(bits.begin(), bits.end());
    t[258] = {T_SHORT, bv};
    t[262] = {T_SHORT, {uint32_t(photometric)}};
    t[277] = {T_SHORT, {uint32_t(bits.size())}};
    t[284] = {T_SHORT, {1}};
    add_tags(b, t);
    return b.build();
}

TEST(TiffReader, SamplesAssembleInto15BitPixels) {
    Sandbox sb;
    struct Case {
        const char* name;
        std::vector<int> bits, samples;
        std::vector<uint16_t> pixels;
    };
    // Each sample is brought to 5 bits: 255, 128, 8 become 31, 16, 1, which is 0x7E01. A shallower
    // one is shifted up, so a 4-bit 15 becomes 30. A fourth sample is skipped, and with only two
    // samples blue is zero: 255, 8 gives 0x7C20.
    const std::vector<Case> cases = {
        {"Rgb888", {8, 8, 8}, {255, 128, 8, 0, 7, 248}, {0x7E01, 0x001F}},
        {"Rgba8888DropsAlpha", {8, 8, 8, 8}, {255, 128, 8, 99, 0, 7, 248, 1}, {0x7E01, 0x001F}},
        {"BlueOf4BitsScalesUp", {5, 5, 4}, {31, 1, 15, 0, 0, 1}, {0x7C3E, 0x0002}},
        {"Rgb555", {5, 5, 5}, {1, 2, 3, 31, 0, 31}, {0x0443, 0x7C1F}},
        {"TwoSamplesInline", {8, 8}, {255, 8, 16, 0}, {0x7C20, 0x0800}},
    };
    for (const Case& c : cases) {
        const ReadResult r = read_bytes(sb, rgb_file(c.bits, c.samples, 2, 1));
        EXPECT_EQ(r.open, 0) << c.name;
        EXPECT_EQ(r.reads, std::vector<int>{0}) << c.name;
        EXPECT_EQ(r.img.colors, 32768) << c.name;
        EXPECT_EQ(all_pixels(), c.pixels) << c.name;
    }
}

// Guards against sample settings that survive from one file to the next. A leftover fourth sample,
// or the single sample of the grey image, would shift or drop components: magenta must be 0x7C1F
// and green 0x03E0.
TEST(TiffReader, RgbAfterRgbaInTheSameProgramUsesItsOwnSamples) {
    Sandbox sb;
    read_bytes(sb, rgb_file({8, 8, 8, 8}, {1, 2, 3, 4}, 1, 1));
    const ReadResult r = read_bytes(sb, rgb_file({8, 8, 8}, {255, 0, 255}, 1, 1));
    EXPECT_EQ(all_pixels(), std::vector<uint16_t>{0x7C1F});
    read_bytes(sb, grey_file(1, 1, {5}));
    read_bytes(sb, rgb_file({8, 8, 8}, {0, 255, 0}, 1, 1));
    EXPECT_EQ(all_pixels(), std::vector<uint16_t>{0x03E0});
}

TEST(TiffReader, PalettesFromPhotometricAndColorMap) {
    Sandbox sb;
    // White is zero, 8 bits: a ramp falling from 255 to 0.
    ReadResult r = read_bytes(sb, grey_file(2, 1, {0, 255}, [](Tags& t) { t[262] = {T_SHORT, {0}}; }));
    EXPECT_EQ(r.img.colors, 256);
    EXPECT_TRUE(r.flags & IMG_PALETTE);
    // Checking the red byte of each entry is enough to tell a falling ramp from the rising one.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(r.palette[size_t(3 * i)], 255 - i);

    // Black is zero, 4 bits: steps of 17.
    TiffBuilder b4;
    // Four bits give 16 greys spread over the full range, 255 / 15 = 17 apart, so entry 1 is 17
    // and entry 15 is 255. The byte 0x0F holds the pixels 0 and 15.
    add_tags(b4, grey_tags(2, 1, b4.data({0x0F}), 4));
    r = read_bytes(sb, b4.build());
    EXPECT_EQ(r.img.colors, 16);
    EXPECT_EQ(r.palette[3 * 15], 255);
    EXPECT_EQ(r.palette[3 * 1 + 2], 17);
    EXPECT_EQ(all_pixels(), (std::vector<uint16_t>{0, 15}));

    // No Photometric entry: still a grey palette.
    r = read_bytes(sb, grey_file(1, 1, {9}, [](Tags& t) { t.erase(262); }));
    // A missing entry is no error here: the image is read as if black were zero, with index 255 as
    // white.
    EXPECT_EQ(r.reads, std::vector<int>{0});
    EXPECT_TRUE(r.flags & IMG_PALETTE);
    EXPECT_EQ(r.palette[3 * 255], 255);

    // A 4-bit ColorMap of 48 values: the high bytes of each third.
    std::vector<uint32_t> map(48);
    // Every value fits 16 bits, the last being 47077, and has a low part that must be dropped:
    // entry 1 is 1077, so its red becomes 4.
    for (int i = 0; i < 48; ++i) map[size_t(i)] = uint32_t(i * 1000 + 77);
    TiffBuilder bc;
    Tags t = grey_tags(2, 1, bc.data({0x1F}), 4);
    t[262] = {T_SHORT, {3}};
    t[320] = {T_SHORT, map};
    add_tags(bc, t);
    r = read_bytes(sb, bc.build());
    EXPECT_EQ(r.reads, std::vector<int>{0});
    // The three components of one palette entry lie 16 values apart in the map.
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(r.palette[size_t(3 * i)], map[size_t(i)] >> 8);
        ASSERT_EQ(r.palette[size_t(3 * i + 1)], map[size_t(16 + i)] >> 8);
        ASSERT_EQ(r.palette[size_t(3 * i + 2)], map[size_t(32 + i)] >> 8);
    }

    // A short ColorMap (3 x colours, as earlier writers made them): the rest is zero.
    TiffBuilder bs;
    t = grey_tags(2, 1, bs.data({0x12}), 4);
    t[262] = {T_SHORT, {3}};
    // The length of a third comes from the number of values, not from the bit depth. Six values
    // make thirds of two, so reds are FF, 11, greens 22, 33 and blues 44, 55, which fills two
    // palette entries. Assuming thirds of 16 would read far past the data.
    t[320] = {T_SHORT, {0xFF00, 0x1100, 0x2200, 0x3300, 0x4400, 0x5500}};
    add_tags(bs, t);
    r = read_bytes(sb, bs.build());
    EXPECT_EQ(r.reads, std::vector<int>{0});
    EXPECT_EQ(std::vector<uint8_t>(r.palette.begin(), r.palette.begin() + 9),
              (std::vector<uint8_t>{0xFF, 0x22, 0x44, 0x11, 0x33, 0x55, 0, 0, 0}));
    EXPECT_TRUE(std::all_of(r.palette.begin() + 6, r.palette.end(), [](uint8_t v) { return v == 0; }));
}

TEST(TiffReader, PrivateTagsAboveThirtyTwoThousandAreIgnored) {
    // The three tags use different types, and the six bytes do not fit in their entry, so the
    // reader has to step over out-of-line data as well.
    Sandbox sb;
    const auto px = ramp(4, 256);
    const ReadResult r = read_bytes(sb, grey_file(2, 2, px, [](Tags& t) {
        t[33432] = {T_BYTE, {1, 2, 3, 4, 5, 6}};
        t[50000] = {T_LONG, {7}};
        t[65535] = {T_SHORT, {1}};
    }));
    EXPECT_EQ(r.reads, std::vector<int>{0});
    EXPECT_EQ(pixels_int(), px);
}

TEST(TiffReader, DataEndingEarlyIsReportedAfterTheRowsDelivered) {
    Sandbox sb;
    // A 4 x 3 strip placed at the very end of the file with only 6 of its 12 bytes there.
    TiffBuilder b;
    // The builder stores data ahead of the directory, but this case needs it last. So the file is
    // built with a strip offset of 0, the data is appended and the offset is then patched.
    add_tags(b, grey_tags(4, 3, 0));
    Bytes g = b.build();
    const uint32_t at = uint32_t(g.size());
    g.insert(g.end(), {9, 9, 9, 9, 8, 8});
    const Parsed p = parse(g);
    // Finds the strip entry by its position in the file and overwrites its value field, 8 bytes
    // into the entry, lowest byte first.
    for (unsigned i = 0; i < p.order.size(); ++i)
        if (p.order[i] == 273)
            for (int k = 0; k < 4; ++k) g[p.dir + 2 + 12 * i + 8 + size_t(k)] = uint8_t(at >> (8 * k));
    ReadResult r = read_bytes(sb, g);
    EXPECT_EQ(r.reads, std::vector<int>{TIFF_ERR_DATA_ENDED});
    // The six bytes make one full row and half of the next. The half row must not reach the
    // callback, and the full one is kept although the call reports an error.
    ASSERT_EQ(imgfix::rows().size(), 1u);
    EXPECT_EQ(imgfix::rows()[0].pixels, (std::vector<uint16_t>{9, 9, 9, 9}));

    // A strip offset beyond the end of the file.
    r = read_bytes(sb, grey_file(2, 2, ramp(4, 256), [](Tags& t) { t[273] = {T_LONG, {1000000}}; }));
    EXPECT_EQ(r.reads, std::vector<int>{TIFF_ERR_DATA_ENDED});
    EXPECT_TRUE(imgfix::rows().empty());
}

TEST(TiffReader, CallbackStopEndsReadingWithZero) {
    Sandbox sb;
    imgfix::write_file(sb.host("S.TIF"), grey_file(2, 5, ramp(10, 256)));
    IMAGE_FILE img{};
    ASSERT_EQ(OpenTIFF(sb.dos("S.TIF").c_str(), &img, TIFF_READ), 0);
    // The argument makes the collecting callback ask for a stop at the second row.
    imgfix::collect_reset(2);
    // Stopping at the caller's wish counts as success, so 0 does not prove that all rows were
    // delivered: here two of five were.
    EXPECT_EQ(ReadTIFF(&img, imgfix::collect_row), 0);
    EXPECT_EQ(imgfix::rows().size(), 2u);
    EXPECT_EQ(CloseTIFF(&img), 0);
}

// Failure codes ---------------------------------------------------------------------------------

// OpenTIFF's refusals of the first directory.
struct OpenCase {
    // `file` is a function, so the bytes are made while the test runs and not when the parameter
    // list is set up.
    const char* name;
    std::function<Bytes()> file;
    int code;
};
class TiffOpenRefuses : public ::testing::TestWithParam<OpenCase> {};

// A refused file must also leave the palette pointer null, so a caller has nothing to release or
// to use by mistake.
TEST_P(TiffOpenRefuses, WithItsCode) {
    Sandbox sb;
    imgfix::write_file(sb.host("O.TIF"), GetParam().file());
    IMAGE_FILE img{};
    EXPECT_EQ(OpenTIFF(sb.dos("O.TIF").c_str(), &img, TIFF_READ), GetParam().code);
    EXPECT_EQ(img.palette, nullptr);
}

// A valid 2 x 2 grey file with one change, so a refusal can only come from that change.
Bytes edited(const std::function<void(Tags&)>& edit) { return grey_file(2, 2, ramp(4, 256), edit); }

// Every refusal at this stage is the same -1, unlike ReadTIFF's separate codes. The limits are
// worth noting: a height of 40000 does not fit a signed 16-bit number, and a width of 65536 would
// look like 0 if only its low half were read. In BitsUnreadable the three depths are said to lie
// at 900000, beyond the end of the file.
INSTANTIATE_TEST_SUITE_P(
    Files, TiffOpenRefuses,
    ::testing::Values(
        OpenCase{"Empty", [] { return Bytes{}; }, -1},
        OpenCase{"BigEndian", [] { Bytes f = edited({}); f[0] = f[1] = 'M'; return f; }, -1},
        OpenCase{"Not42", [] { Bytes f = edited({}); f[2] = 43; return f; }, -1},
        OpenCase{"DirectoryOutside", [] { Bytes f = edited({}); f[7] = 0x40; return f; }, -1},
        OpenCase{"NoWidth", [] { return edited([](Tags& t) { t.erase(256); }); }, -1},
        OpenCase{"Width0", [] { return edited([](Tags& t) { t[256] = {T_SHORT, {0}}; }); }, -1},
        OpenCase{"LongWidth65536", [] { return edited([](Tags& t) { t[256] = {T_LONG, {65536}}; }); }, -1},
        OpenCase{"Height40000", [] { return edited([](Tags& t) { t[257] = {T_SHORT, {40000}}; }); }, -1},
        OpenCase{"Compressed", [] { return edited([](Tags& t) { t[259] = {T_SHORT, {5}}; }); }, -1},
        OpenCase{"FiveSamples", [] { return edited([](Tags& t) { t[277] = {T_SHORT, {5}}; }); }, -1},
        OpenCase{"ZeroSamples", [] { return edited([](Tags& t) { t[277] = {T_SHORT, {0}}; }); }, -1},
        OpenCase{"Planar2", [] { return edited([](Tags& t) { t[277] = {T_SHORT, {3}}; t[258] = {T_SHORT, {8, 8, 8}}; t[284] = {T_SHORT, {2}}; }); }, -1},
        OpenCase{"BitsCountDiffers", [] { return edited([](Tags& t) { t[277] = {T_SHORT, {3}}; }); }, -1},
        OpenCase{"ZeroBits", [] { return edited([](Tags& t) { t[258] = {T_SHORT, {0}}; }); }, -1},
        OpenCase{"SixteenBits", [] { return edited([](Tags& t) { t[258] = {T_SHORT, {16}}; }); }, -1},
        OpenCase{"BitsUnreadable", [] { return edited([](Tags& t) { t[277] = {T_SHORT, {3}}; t[258] = {T_SHORT, {}, true, 3, 900000}; }); }, -1}),
    [](const ::testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

// ReadTIFF's codes, from a second directory after a valid first one (OpenTIFF checks the first).
struct ReadCase {
    // `edit` changes the second directory only; left empty, the directory stays valid.
    const char* name;
    std::function<void(Tags&)> edit;
    int code;
    int fail_alloc = 0;  // make this DOS allocation of the second ReadTIFF fail
};
class TiffReadCodes : public ::testing::TestWithParam<ReadCase> {};

// A first directory with these errors would already be refused by OpenTIFF with -1. So the first
// image is valid and must read correctly, and the second carries the error. Any fault is armed
// only after the first read, so it cannot hit that one. CloseTIFF must still succeed after a
// failed read.
TEST_P(TiffReadCodes, SecondDirectoryGivesItsCode) {
    const ReadCase& c = GetParam();
    Sandbox sb;
    TiffBuilder b;
    add_tags(b, grey_tags(2, 1, b.data({1, 2})));
    b.next_directory();
    Tags t = grey_tags(2, 2, b.data({1, 2, 3, 4}));
    if (c.edit) c.edit(t);
    add_tags(b, t);
    imgfix::write_file(sb.host("R.TIF"), b.build());
    IMAGE_FILE img{};
    ASSERT_EQ(OpenTIFF(sb.dos("R.TIF").c_str(), &img, TIFF_READ), 0);
    imgfix::collect_reset();
    ASSERT_EQ(ReadTIFF(&img, imgfix::collect_row), 0);
    if (c.fail_alloc) dos::fault::fail_alloc(c.fail_alloc);
    EXPECT_EQ(ReadTIFF(&img, imgfix::collect_row), c.code);
    dos::fault::clear();
    EXPECT_EQ(CloseTIFF(&img), 0);
}

// When a directory has several errors, the first check decides. Data stored outside an entry has
// two codes: an offset with its top bit set fails differently from 900000, which is merely past
// the end, for example -13 and -14 for strip offsets. The number of offsets must equal the number
// of strips: two offsets for one strip and one offset for two strips both give -11. A ColorMap
// must divide by three, so 8 fails, and hold at most 768 values, so 771 fails.
INSTANTIATE_TEST_SUITE_P(
    Codes, TiffReadCodes,
    ::testing::Values(
        ReadCase{"Valid", {}, 0},
        ReadCase{"Bits9", [](Tags& t) { t[258] = {T_SHORT, {9}}; }, -1},
        ReadCase{"NoWidth", [](Tags& t) { t.erase(256); }, -7},
        ReadCase{"WidthAbove32767", [](Tags& t) { t[256] = {T_LONG, {32768}}; }, -7},
        ReadCase{"NoLength", [](Tags& t) { t.erase(257); }, -8},
        ReadCase{"Length0", [](Tags& t) { t[257] = {T_SHORT, {0}}; }, -8},
        ReadCase{"Compression", [](Tags& t) { t[259] = {T_SHORT, {32773}}; }, -9},
        ReadCase{"NoStripOffsets", [](Tags& t) { t.erase(273); }, -11},
        ReadCase{"TwoOffsetsOneStrip", [](Tags& t) { t[273] = {T_LONG, {8, 10}}; }, -11},
        ReadCase{"OneOffsetTwoStrips", [](Tags& t) { t[278] = {T_SHORT, {1}}; }, -11},
        ReadCase{"ShortStripOffsets", [](Tags& t) { t[273] = {T_SHORT, {8}}; }, -12},
        ReadCase{"StripOffsetsUnreachable", [](Tags& t) { t[278] = {T_SHORT, {1}}; t[273] = {T_LONG, {}, true, 2, 0x80000000u}; }, -13},
        ReadCase{"StripOffsetsPastEnd", [](Tags& t) { t[278] = {T_SHORT, {1}}; t[273] = {T_LONG, {}, true, 2, 900000}; }, -14},
        // The strip offsets are checked before the samples and their bits.
        ReadCase{"NoStripOffsetsAndFiveSamples", [](Tags& t) { t.erase(273); t[277] = {T_SHORT, {5}}; }, -11},
        ReadCase{"ShortStripOffsetsAndBits9", [](Tags& t) { t[273] = {T_SHORT, {8}}; t[258] = {T_SHORT, {9}}; }, -12},
        ReadCase{"FiveSamples", [](Tags& t) { t[277] = {T_SHORT, {5}}; }, -15},
        ReadCase{"Planar2", [](Tags& t) { t[277] = {T_SHORT, {3}}; t[258] = {T_SHORT, {8, 8, 8}}; t[284] = {T_SHORT, {2}}; }, -16},
        ReadCase{"BitsCountDiffers", [](Tags& t) { t[277] = {T_SHORT, {3}}; }, -17},
        ReadCase{"ZeroSamples", [](Tags& t) { t[277] = {T_SHORT, {0}}; }, -17},
        ReadCase{"ZeroBits", [](Tags& t) { t[258] = {T_SHORT, {0}}; }, -17},
        ReadCase{"BitsUnreachable", [](Tags& t) { t[277] = {T_SHORT, {3}}; t[258] = {T_SHORT, {}, true, 3, 0x90000000u}; }, -18},
        ReadCase{"BitsPastEnd", [](Tags& t) { t[277] = {T_SHORT, {3}}; t[258] = {T_SHORT, {}, true, 3, 900000}; }, -19},
        ReadCase{"Photometric4", [](Tags& t) { t[262] = {T_SHORT, {4}}; }, -21},
        ReadCase{"GreyWithThreeSamples", [](Tags& t) { t[277] = {T_SHORT, {3}}; t[258] = {T_SHORT, {8, 8, 8}}; }, -21},
        ReadCase{"PaletteWithoutColorMap", [](Tags& t) { t[262] = {T_SHORT, {3}}; }, -23},
        ReadCase{"ColorMapNotThirds", [](Tags& t) { t[262] = {T_SHORT, {3}}; t[320] = {T_SHORT, {}, true, 8, 8}; }, -23},
        ReadCase{"ColorMapTooLong", [](Tags& t) { t[262] = {T_SHORT, {3}}; t[320] = {T_SHORT, {}, true, 3 * 257, 8}; }, -23},
        ReadCase{"ColorMapUnreachable", [](Tags& t) { t[262] = {T_SHORT, {3}}; t[320] = {T_SHORT, {}, true, 768, 0x80000001u}; }, -25},
        ReadCase{"ColorMapPastEnd", [](Tags& t) { t[262] = {T_SHORT, {3}}; t[320] = {T_SHORT, {}, true, 768, 900000}; }, -26}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// Directory-level codes: the second directory's offset or contents.
TEST(TiffReadCodes, DirectoryFailures) {
    Sandbox sb;
    // Each case is a valid file whose first directory links somewhere else.
    struct Case {
        const char* name;
        uint32_t next;   // the first directory's link
        Bytes tail;      // bytes appended to the file
        int code;
    };
    TiffBuilder b;
    add_tags(b, grey_tags(2, 1, b.data({1, 2})));
    const Bytes base = b.build();
    const Parsed p = parse(base);
    // The link is the 4 bytes right after the last entry; the loop below overwrites it.
    const size_t link = p.dir + 2 + 12 * p.order.size();
    const uint32_t end = uint32_t(base.size());
    // The link points to an offset that cannot be reached, to 100 bytes past the end where no
    // count can be read, to a directory that claims 20 entries but has 3 bytes, and to an empty
    // one. The empty directory is readable, so it fails only at the first required entry, the
    // width, with -7.
    const std::vector<Case> cases = {
        {"SeekFails", 0x80000000u, {}, -3},
        {"NoEntryCount", end + 100, {}, -4},
        {"EntriesCut", end, {20, 0, 1, 2, 3}, -6},
        {"NoEntries", end, {0, 0, 0, 0, 0, 0}, -7},
    };
    for (const Case& c : cases) {
        Bytes f = base;
        for (int k = 0; k < 4; ++k) f[link + size_t(k)] = uint8_t(c.next >> (8 * k));
        f.insert(f.end(), c.tail.begin(), c.tail.end());
        const ReadResult r = read_bytes(sb, f, 2);
        ASSERT_EQ(r.open, 0) << c.name;
        // The first image must still read with 0: a bad link is reported by the call that follows
        // it.
        EXPECT_EQ(r.reads, (std::vector<int>{0, c.code})) << c.name;
    }
}

TEST(TiffReadCodes, MemoryFailures) {
    Sandbox sb;
    // ReadTIFF's allocations in order: directory entries (2), strip offsets, palette, row.
    const Bytes f = grey_file(2, 2, ramp(4, 256));
    imgfix::write_file(sb.host("M.TIF"), f);
    struct Case {
        int nth, code;
    };
    // The number is the position of the failing allocation within ReadTIFF. The fault is armed
    // after OpenTIFF, so that function's own allocations do not count. Each pair ties a step to
    // its code, and a new or reordered allocation in the reader would shift these numbers.
    for (const Case& c : {Case{1, -5}, Case{3, -10}, Case{4, -22}, Case{5, -27}}) {
        IMAGE_FILE img{};
        ASSERT_EQ(OpenTIFF(sb.dos("M.TIF").c_str(), &img, TIFF_READ), 0);
        dos::fault::fail_alloc(c.nth);
        EXPECT_EQ(ReadTIFF(&img, imgfix::collect_row), c.code) << c.nth;
        dos::fault::clear();
        EXPECT_EQ(CloseTIFF(&img), 0);
    }
    // The ColorMap's buffer comes after the palette.
    TiffBuilder b;
    // A full 8-bit map of 768 values, so the reader needs a buffer for it.
    Tags t = grey_tags(2, 1, b.data({1, 2}), 8);
    t[262] = {T_SHORT, {3}};
    t[320] = {T_SHORT, std::vector<uint32_t>(768, 0x1234)};
    add_tags(b, t);
    imgfix::write_file(sb.host("C.TIF"), b.build());
    IMAGE_FILE img{};
    ASSERT_EQ(OpenTIFF(sb.dos("C.TIF").c_str(), &img, TIFF_READ), 0);
    // The same fifth allocation that was the row buffer for the grey image is the map's buffer
    // here, so the code is -24 instead of -27.
    dos::fault::fail_alloc(5);
    EXPECT_EQ(ReadTIFF(&img, imgfix::collect_row), -24);
    dos::fault::clear();
    EXPECT_EQ(CloseTIFF(&img), 0);
}

}  // namespace
