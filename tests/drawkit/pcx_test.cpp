// The PCX module: the run-length coder, planar and 8-bit rows, the header checks, the end palette,
// truncated and malformed files, and a failed write.
#include "drawkit/pcx.h"
#include "platform/dos/dos.h"
#include "tests/drawkit/raster_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using imgfix::Bytes;
using imgfix::Sandbox;

namespace {

// A PCX file built byte by byte (independent of the module's writer). `rows` are the decoded
// plane bytes of each row, coded here with every byte as a run of one (C1h before bytes >= C0h).
struct PcxFile {
    // The edges are inclusive, so the width is xmax - xmin + 1 and an xmax of 39 means 40 pixels.
    // bpl counts the bytes of one plane's row, padding included. Nothing ties these fields
    // together, which lets a test build a header that contradicts itself.
    int bits = 8, planes = 1, xmin = 0, ymin = 0, xmax = 0, ymax = 0, bpl = 0;
    Bytes header_palette;  // up to 48 bytes
    Bytes data;            // already coded
    bool end_palette = false;
    Bytes palette;         // 768 bytes when end_palette

    // A byte from C0h up would be read as a run count if it stood alone, so C5h becomes C1h C5h
    // while 3Fh stays one byte. Calls append, so a test can add more data to a copied file.
    void literal(const Bytes& raw) {
        for (uint8_t b : raw) {
            if (b >= 0xC0) data.push_back(0xC1);
            data.push_back(b);
        }
    }
    Bytes build() const {
        Bytes f(PCX_HEADER_SIZE, 0);
        f[0] = 0x0A;
        f[1] = 5;
        f[2] = 1;
        f[3] = uint8_t(bits);
        // Header words are stored low byte first: 300 becomes 2Ch 01h.
        auto put16 = [&](size_t at, int v) {
            f[at] = uint8_t(v);
            f[at + 1] = uint8_t(v >> 8);
        };
        put16(4, xmin);
        put16(6, ymin);
        put16(8, xmax);
        put16(10, ymax);
        std::copy(header_palette.begin(), header_palette.end(), f.begin() + 16);
        f[65] = uint8_t(planes);
        put16(66, bpl);
        f.insert(f.end(), data.begin(), data.end());
        // The marker and the 768 palette bytes close the file, which puts the marker 769 bytes
        // from the end, where the tests look for it.
        if (end_palette) {
            f.push_back(PCX_PALETTE_MARK);
            f.insert(f.end(), palette.begin(), palette.end());
        }
        return f;
    }
};

Bytes ramp_palette() {
    Bytes p(768);
    // The i / 3 term keeps the bytes from repeating after 256: byte 256 is 85, not 0 again. A
    // palette read from the wrong place therefore does not match by chance.
    for (int i = 0; i < 768; ++i) p[size_t(i)] = uint8_t(i * 7 + i / 3);
    return p;
}

raster::Decoded decode(const Sandbox& sb, const std::string& name) {
    return raster::decode(sb.dos(name), OpenPCX, ReadPCX, ClosePCX);
}

// An independent run-length decoder of the data after the header.
Bytes unpack(const Bytes& file, size_t count) {
    Bytes out;
    // The limit is tested between runs, so a run that crosses it makes the result longer than
    // count. A caller that checks the exact size thus also learns that the last run ended where
    // the rows end.
    for (size_t i = PCX_HEADER_SIZE; i < file.size() && out.size() < count;) {
        uint8_t b = file[i++];
        int n = 1;
        // Both top bits mark a count, and the low six bits hold it, so FFh means 63. A count with
        // no byte behind it is taken as a plain byte, which keeps the read inside the file.
        if ((b & 0xC0) == 0xC0 && i < file.size()) {
            n = b & 0x3F;
            b = file[i++];
        }
        out.insert(out.end(), size_t(n), b);
    }
    return out;
}

std::vector<uint8_t> palette_of(int colors) {
    std::vector<uint8_t> p(size_t(colors) * 3);
    // The first zero comes at byte 59, where 59 * 13 + 1 is 768. Palettes of up to 19 colours hold
    // no zero that could be mistaken for padding.
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 13 + 1);
    return p;
}

// Writes rows with our writer; the open and close results.
struct Written {
    // -99 means the call was not made. When the open fails, close keeps it, so a test that asks
    // for a close result of 0 also covers the open.
    int open = -99, close = -99;
    std::vector<int> writes;
};
Written write_pcx(const std::string& dos, int w, int h, int colors, const std::vector<std::vector<uint16_t>>& rows,
                  std::vector<uint8_t>* palette = nullptr) {
    // The count is capped because 257 is passed on purpose to be refused. The vector lives to the
    // end of the function, so the pointer in img stays valid up to ClosePCX.
    std::vector<uint8_t> own = palette_of(colors > 256 ? 256 : colors);
    IMAGE_FILE img{};
    img.width = int16_t(w);
    img.height = int16_t(h);
    img.colors = uint16_t(colors);
    img.palette = palette ? palette->data() : own.data();
    Written r;
    r.open = OpenPCX(dos.c_str(), &img, PCX_WRITE);
    if (r.open != 0) return r;
    for (const auto& row : rows) r.writes.push_back(WritePCX(&img, row.data()));
    r.close = ClosePCX(&img);
    return r;
}

TEST(PcxCoder, RunsAreCutAt63AndHighBytesCarryACount) {
    Sandbox sb;
    // The 100 equal pixels split as 63 + 37, giving FFh 21h and then E5h 21h. A lone byte below
    // C0h needs no count, but a lone FFh does.
    struct Case {
        std::vector<uint16_t> row;
        Bytes coded;  // the row's bytes after the header
    } cases[] = {
        {std::vector<uint16_t>(100, 0x21), {0xFF, 0x21, 0xC0 | 37, 0x21}},
        {{0xC5, 0x07}, {0xC1, 0xC5, 0x07}},
        {{0x07, 0x07, 0x3F, 0xFF}, {0xC2, 0x07, 0x3F, 0xC1, 0xFF}},
        // An odd width is padded to an even row with a zero byte.
        {{0x10, 0x10, 0x10}, {0xC3, 0x10, 0x00}},
    };
    for (const auto& c : cases) {
        // With 256 colours each pixel is stored as one byte, so the coded data can be compared
        // with the pixels directly.
        ASSERT_EQ(write_pcx(sb.dos("RUN.PCX"), int(c.row.size()), 1, 256, {c.row}).close, 0);
        const Bytes f = imgfix::read_file(sb.host("RUN.PCX"));
        // Without this check a short file would make the iterators below cross each other.
        ASSERT_GE(f.size(), size_t(PCX_HEADER_SIZE + 769));
        const Bytes coded(f.begin() + PCX_HEADER_SIZE, f.end() - 769);
        EXPECT_EQ(coded, c.coded) << c.row.size() << " pixels";
    }
    // Runs never cross rows: two equal rows are coded as two runs.
    ASSERT_EQ(write_pcx(sb.dos("ROWS.PCX"), 2, 2, 256, {{9, 9}, {9, 9}}).close, 0);
    const Bytes f = imgfix::read_file(sb.host("ROWS.PCX"));
    // Joined across the row end, the four pixels would have been C4h 09h.
    EXPECT_EQ(Bytes(f.begin() + PCX_HEADER_SIZE, f.end() - 769), (Bytes{0xC2, 9, 0xC2, 9}));
}

TEST(PcxWrite, SixteenColoursAreFourPlanesWithAPartialLastByte) {
    Sandbox sb;
    const int w = 100, h = 10;
    std::vector<std::vector<uint16_t>> rows(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rows[size_t(y)].push_back(uint16_t((x + y * 3) % 16));
    ASSERT_EQ(write_pcx(sb.dos("P16.PCX"), w, h, 16, rows).close, 0);
    const Bytes f = imgfix::read_file(sb.host("P16.PCX"));
    EXPECT_EQ(f[3], 1);
    EXPECT_EQ(f[65], 4);
    // 100 pixels fill 12 bytes and half of a 13th. Plane rows are not padded to an even length as
    // the byte rows are.
    EXPECT_EQ(f[66] | (f[67] << 8), 13);
    const Bytes planes = unpack(f, 13u * 4 * h);
    // 13 bytes x 4 planes x 10 rows is 520. An exact match shows that no run goes past the last
    // row.
    ASSERT_EQ(planes.size(), 13u * 4 * h);
    // Bytes 12, 25, 38 and so on end the plane rows. Only their upper four bits hold pixels, and
    // the lower four must be zero. The four planes of a row follow one another, so plane row 5 is
    // plane 1 of row 1.
    for (size_t i = 12; i < planes.size(); i += 13) EXPECT_EQ(planes[i] & 0x0F, 0) << "plane row " << i / 13;
    const std::vector<uint8_t> pal = palette_of(16);
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 64), Bytes(pal.begin(), pal.end()));

    const raster::Decoded d = decode(sb, "P16.PCX");
    ASSERT_EQ(d.open, 0);
    EXPECT_EQ(d.read, 0);
    EXPECT_EQ(d.image.colors, 16);
    EXPECT_EQ(d.rows, rows);
}

TEST(PcxWrite, FewColoursUsePlanesAndManyAFullEndPalette) {
    Sandbox sb;
    struct Case {
        // Two and four colours also get four planes rather than just the planes they need, and 17
        // is the first count that needs whole bytes.
        int colors, bits, planes;
    } cases[] = {{2, 1, 4}, {4, 1, 4}, {17, 8, 1}, {100, 8, 1}, {256, 8, 1}};
    for (const auto& c : cases) {
        const int w = 7, h = 3;
        std::vector<std::vector<uint16_t>> rows(h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) rows[size_t(y)].push_back(uint16_t((x * 5 + y) % c.colors));
        std::vector<uint8_t> pal = palette_of(c.colors);
        ASSERT_EQ(write_pcx(sb.dos("C.PCX"), w, h, c.colors, rows, &pal).close, 0) << c.colors;
        const Bytes f = imgfix::read_file(sb.host("C.PCX"));
        EXPECT_EQ(f[3], c.bits) << c.colors;
        EXPECT_EQ(f[65], c.planes) << c.colors;
        const raster::Decoded d = decode(sb, "C.PCX");
        ASSERT_EQ(d.read, 0) << c.colors;
        EXPECT_EQ(d.rows, rows) << c.colors;
        if (c.bits == 8) {
            EXPECT_EQ(f[f.size() - 769], PCX_PALETTE_MARK) << c.colors;
            // The reader hands back all 256 entries whatever count was written, so the caller's
            // colours are compared with the front and the rest must be zero. For 17 colours that
            // rest starts at byte 51.
            ASSERT_EQ(d.palette.size(), 768u);
            EXPECT_TRUE(std::equal(pal.begin(), pal.end(), d.palette.begin())) << c.colors;
            EXPECT_TRUE(std::all_of(d.palette.begin() + long(pal.size()), d.palette.end(), [](uint8_t v) { return v == 0; }));
        } else {
            // The header palette holds the caller's entries and zeros, never bytes past them.
            EXPECT_TRUE(std::equal(pal.begin(), pal.end(), f.begin() + 16)) << c.colors;
            // For two colours the entries take bytes 16 to 21 and the zeros bytes 22 to 63.
            EXPECT_TRUE(std::all_of(f.begin() + 16 + long(pal.size()), f.begin() + 64, [](uint8_t v) { return v == 0; }));
        }
    }
}

TEST(PcxWrite, RefusesMoreThan256ColoursWithoutCreatingTheFile) {
    Sandbox sb;
    // No rows are given, because the helper returns as soon as the open is refused.
    EXPECT_EQ(write_pcx(sb.dos("BIG.PCX"), 4, 4, 257, {}).open, IMG_ERR_UNSUPPORTED);
    EXPECT_FALSE(imgfix::file_exists(sb.host("BIG.PCX")));
    IMAGE_FILE img{};
    img.width = 4;
    img.height = 4;
    img.colors = 16;
    // The row is null, so the check for an open file has to come before the pixels are touched.
    EXPECT_EQ(WritePCX(&img, nullptr), IMG_ERR_OPEN);  // never opened
}

// A write that fails leaves nothing of the new file, and an earlier file of the name stays whole.
TEST(PcxWrite, AFailedWriteLeavesTheEarlierFile) {
    Sandbox sb;
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    imgfix::write_file(sb.host("FULL.PCX"), earlier);
    std::vector<uint16_t> row(3000, 0);
    // Neighbouring pixels differ, so there are no runs to shorten the row. It takes at least 3000
    // bytes in the file, far more than the 100 allowed later.
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint16_t(i * 7 % 256);
    std::vector<uint8_t> pal = palette_of(256);
    IMAGE_FILE img{};
    img.width = 3000;
    img.height = 4;
    img.colors = 256;
    img.palette = pal.data();
    ASSERT_EQ(OpenPCX(sb.dos("FULL.PCX").c_str(), &img, PCX_WRITE), 0);
    EXPECT_EQ(WritePCX(&img, row.data()), 0);
    // The fault is set only after the open and one row have succeeded, so it strikes in the middle
    // of a file.
    dos::fault::disk_full_after(100);
    EXPECT_EQ(WritePCX(&img, row.data()), IMG_ERR_FORMAT);
    // The close reports the failure again, so a caller that checks only this result still learns
    // that the file was not written.
    EXPECT_EQ(ClosePCX(&img), IMG_ERR_FORMAT);
    // The fault must be lifted here, or it would still be in force for the complete write further
    // down.
    dos::fault::clear();
    EXPECT_EQ(imgfix::read_file(sb.host("FULL.PCX")), earlier);
    int files = 0;
    // The earlier file must be the only regular file in its directory.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(sb.host("FULL.PCX")).parent_path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "a temporary file was left";

    // A complete write replaces the earlier file.
    img.height = 1;
    // The same structure is opened again, so the failed write must not leave it unusable. The
    // height is now one, to match the single row that follows.
    ASSERT_EQ(OpenPCX(sb.dos("FULL.PCX").c_str(), &img, PCX_WRITE), 0);
    EXPECT_EQ(WritePCX(&img, row.data()), 0);
    EXPECT_EQ(ClosePCX(&img), 0);
    EXPECT_GT(imgfix::read_file(sb.host("FULL.PCX")).size(), 128u + 769u);
}

TEST(PcxRead, EndPaletteOnlyBehindItsMarkerInALongEnoughFile) {
    Sandbox sb;
    const Bytes pal = ramp_palette();
    // 40 x 30 pixels of literal bytes: long enough for the marker test.
    PcxFile with;
    with.xmax = 39;
    with.ymax = 29;
    with.bpl = 40;
    Bytes raw;
    // The last pixel is 1199 % 200 = 199. The eight values from C0h to C7h each occur six times
    // and take two bytes, so the 1200 pixels become 1248 coded bytes.
    for (int i = 0; i < 40 * 30; ++i) raw.push_back(uint8_t(i % 200));
    with.literal(raw);
    with.end_palette = true;
    with.palette = pal;
    imgfix::write_file(sb.host("PAL.PCX"), with.build());
    raster::Decoded d = decode(sb, "PAL.PCX");
    ASSERT_EQ(d.read, 0);
    EXPECT_EQ(d.image.colors, 256);
    EXPECT_EQ(d.palette, std::vector<uint8_t>(pal.begin(), pal.end()));
    // The last pixel of the last row comes out right only if no byte was lost or added before it.
    EXPECT_EQ(d.rows[29][39], (40 * 30 - 1) % 200);

    PcxFile without = with;
    without.end_palette = false;
    // 769 bytes take the place of the marker and palette, so both files have the same length and
    // differ only in that tail. The byte in the marker's place is 01h.
    without.literal(Bytes(769, 0x01));
    imgfix::write_file(sb.host("NOPAL.PCX"), without.build());
    IMAGE_FILE img{};
    ASSERT_EQ(OpenPCX(sb.dos("NOPAL.PCX").c_str(), &img, PCX_READ), 0);
    EXPECT_EQ(img.palette, nullptr);
    // The pixels are still one byte each, so the count stays 256 although the file gives no
    // colours.
    EXPECT_EQ(img.colors, 256);
    EXPECT_EQ(ClosePCX(&img), 0);

    // A short file whose byte 769 from the end happens to be 0Ch is not given a palette.
    PcxFile small;
    small.xmax = 1;
    small.ymax = 0;
    small.bpl = 2;
    small.literal({PCX_PALETTE_MARK, 0x05});
    Bytes f = small.build();
    // The file is stretched so that the first pixel, 0Ch, lies exactly 769 bytes from the end.
    // Taking it for the marker would leave no pixel data between the header and the palette.
    f.resize(PCX_HEADER_SIZE + 769, 0);
    imgfix::write_file(sb.host("SHORT.PCX"), f);
    ASSERT_EQ(OpenPCX(sb.dos("SHORT.PCX").c_str(), &img, PCX_READ), 0);
    EXPECT_EQ(img.palette, nullptr);
    EXPECT_EQ(ClosePCX(&img), 0);
}

TEST(PcxRead, PlanarRowsTakeTheTopBitsAndTheHeaderPalette) {
    Sandbox sb;
    // Width 3, one plane: the top three bits of each row's byte.
    PcxFile one;
    one.bits = 1;
    one.xmax = 2;
    one.ymax = 1;
    one.bpl = 2;
    one.header_palette = {1, 2, 3, 250, 251, 252};
    // Each row has two bytes. A0h is 1010 0000 and gives 1, 0, 1, and 60h is 0110 0000 and gives
    // 0, 1, 1. The second byte is padding: FFh there must not show up in the pixels.
    one.literal({0xA0, 0xFF, 0x60, 0x00});
    imgfix::write_file(sb.host("ONE.PCX"), one.build());
    raster::Decoded d = decode(sb, "ONE.PCX");
    ASSERT_EQ(d.read, 0);
    EXPECT_EQ(d.image.colors, 2);
    EXPECT_EQ(d.rows, (std::vector<std::vector<uint16_t>>{{1, 0, 1}, {0, 1, 1}}));
    EXPECT_EQ(d.palette, (std::vector<uint8_t>{1, 2, 3, 250, 251, 252}));
    // Two equal header entries (a field the writer left unset): black and white.
    one.header_palette = Bytes(48, 0);
    imgfix::write_file(sb.host("MONO.PCX"), one.build());
    d = decode(sb, "MONO.PCX");
    EXPECT_EQ(d.palette, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));

    // Three planes: 8 colours, plane p holds bit p.
    PcxFile three;
    three.bits = 1;
    three.planes = 3;
    three.xmax = 7;
    three.ymax = 0;
    three.bpl = 1;
    // Plane 0 is the lowest bit. Reading down the first column gives 1, 1, 1, which is 7, and the
    // second gives 1, 1, 0, which is 1 + 2 = 3.
    three.literal({0xF0, 0xCC, 0xAA});
    imgfix::write_file(sb.host("THREE.PCX"), three.build());
    d = decode(sb, "THREE.PCX");
    ASSERT_EQ(d.read, 0);
    EXPECT_EQ(d.image.colors, 8);
    EXPECT_EQ(d.rows[0], (std::vector<uint16_t>{7, 3, 5, 1, 6, 2, 4, 0}));
}

TEST(PcxRead, OddWidthsAndWindowOriginsKeepRowsInStep) {
    Sandbox sb;
    // Width 3 padded to 4 bytes a row, window from (10, 20): no shear, the width from both edges.
    PcxFile f;
    f.xmin = 10;
    f.ymin = 20;
    f.xmax = 12;
    f.ymax = 22;
    f.bpl = 4;
    // Every fourth byte is padding. If rows advanced by the width instead of bpl, the second would
    // begin with 0, 4, 5.
    f.literal({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0});
    f.end_palette = true;
    f.palette = ramp_palette();
    imgfix::write_file(sb.host("ODD.PCX"), f.build());
    const raster::Decoded d = decode(sb, "ODD.PCX");
    ASSERT_EQ(d.read, 0);
    // The edges 10 and 12 give 12 - 10 + 1 = 3 pixels; the right edge alone would give 13.
    EXPECT_EQ(d.image.width, 3);
    EXPECT_EQ(d.image.height, 3);
    EXPECT_EQ(d.rows, (std::vector<std::vector<uint16_t>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    EXPECT_EQ(d.order, (std::vector<int>{0, 1, 2}));
}

TEST(PcxRead, MalformedFilesGiveTheirCodes) {
    Sandbox sb;
    // Every case starts from a fresh 4 x 2 file with 8 bits a pixel, so one case's change cannot
    // leak into the next.
    auto base = [] {
        PcxFile f;
        f.xmax = 3;
        f.ymax = 1;
        f.bpl = 4;
        f.literal(Bytes(8, 3));
        return f;
    };
    struct Case {
        const char* what;
        Bytes file;
        int open;
    };
    std::vector<Case> cases;
    {
        Bytes b = base().build();
        b[0] = 0x0B;
        cases.push_back({"manufacturer", b, IMG_ERR_FORMAT});
    }
    {
        Bytes b = base().build();
        // 100 bytes end inside the header, so the open must fail before it relies on the fields
        // behind that point.
        b.resize(100);
        cases.push_back({"short header", b, IMG_ERR_FORMAT});
    }
    // The change is applied to the fields before the file is built, while the two cases above
    // alter the finished bytes.
    auto with = [&](const char* what, auto change, int code) {
        PcxFile f = base();
        change(f);
        cases.push_back({what, f.build(), code});
    };
    // Layouts that the reader does not handle give the unsupported code; headers whose sizes
    // contradict each other give the format code.
    with("4 bits", [](PcxFile& f) { f.bits = 4; }, IMG_ERR_UNSUPPORTED);
    with("5 planes", [](PcxFile& f) { f.bits = 1; f.planes = 5; }, IMG_ERR_UNSUPPORTED);
    with("24-bit (8 x 3)", [](PcxFile& f) { f.planes = 3; }, IMG_ERR_UNSUPPORTED);
    with("8 x 2", [](PcxFile& f) { f.planes = 2; }, IMG_ERR_UNSUPPORTED);
    with("0 planes", [](PcxFile& f) { f.planes = 0; }, IMG_ERR_UNSUPPORTED);
    with("bytes per line below the width", [](PcxFile& f) { f.bpl = 3; }, IMG_ERR_FORMAT);
    // 21 pixels need three bytes in each plane, and the header offers two.
    with("planar bytes per line below the width", [](PcxFile& f) { f.bits = 1; f.xmax = 20; f.bpl = 2; }, IMG_ERR_FORMAT);
    // The width would be 3 - 5 + 1 = -1. In the next case the height would be 1 - 9 + 1 = -7.
    with("right edge left of the origin", [](PcxFile& f) { f.xmin = 5; }, IMG_ERR_FORMAT);
    with("bottom edge above the origin", [](PcxFile& f) { f.ymin = 9; }, IMG_ERR_FORMAT);
    for (const auto& c : cases) {
        imgfix::write_file(sb.host("BAD.PCX"), c.file);
        IMAGE_FILE img{};
        EXPECT_EQ(OpenPCX(sb.dos("BAD.PCX").c_str(), &img, PCX_READ), c.open) << c.what;
        // The structure starts zeroed, and 0 can be a real descriptor, so the failed open has to
        // set -1 itself.
        EXPECT_EQ(img.fd, -1) << c.what;
    }
    IMAGE_FILE img{};
    EXPECT_EQ(OpenPCX(sb.dos("NONE.PCX").c_str(), &img, PCX_READ), IMG_ERR_OPEN);
}

TEST(PcxRead, TruncatedDataIsAnErrorAfterTheWholeRows) {
    Sandbox sb;
    struct Cut {
        int bits, xmax, bpl;
    };
    // Narrow rows, and rows far wider than what is left of the file: the reading stops at the
    // end of the data instead of asking DOS again for every byte the row still lacks.
    for (const Cut c : {Cut{8, 7, 8}, Cut{1, 7, 1}, Cut{8, 7, 30000}, Cut{1, 7, 16000}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.bpl << " bytes a line");
        PcxFile f;
        f.bits = c.bits;
        f.planes = c.bits == 8 ? 1 : 4;
        f.xmax = c.xmax;
        f.ymax = 3;
        f.bpl = c.bpl;
        // For the narrow cases this is the true row size: 8 bytes for one plane of 8, and 4 for
        // four planes of 1. The min only keeps the wide cases from building large data.
        const size_t row = size_t(std::min(c.bpl, 8) * f.planes);
        Bytes raw;
        // The values stay far below C0h, so each takes one coded byte and the file ends exactly
        // one byte into the third row.
        for (size_t i = 0; i < row * 2 + 1; ++i) raw.push_back(uint8_t(i + 1));  // two rows and a byte
        if (c.bpl > 8) raw.resize(40);   // not even one whole row
        f.literal(raw);
        imgfix::write_file(sb.host("CUT.PCX"), f.build());
        dos::fault::clear();
        const raster::Decoded d = decode(sb, "CUT.PCX");
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.read, IMG_ERR_FORMAT);
        // Rows that were complete before the cut are still delivered. The caller has to look at
        // the result to learn that the picture is not whole.
        EXPECT_EQ(d.order, (c.bpl > 8 ? std::vector<int>{} : std::vector<int>{0, 1}));
        // The failed read leaves the file open, and the close still has to succeed.
        EXPECT_EQ(d.close, 0);
        EXPECT_LT(dos::fault::host_reads(), 10);
    }
}

TEST(PcxRead, ACallbackThatStopsEndsTheReadingWithSuccess) {
    Sandbox sb;
    std::vector<std::vector<uint16_t>> rows(6, std::vector<uint16_t>(5, 9));
    ASSERT_EQ(write_pcx(sb.dos("S.PCX"), 5, 6, 256, rows).close, 0);
    IMAGE_FILE img{};
    ASSERT_EQ(OpenPCX(sb.dos("S.PCX").c_str(), &img, PCX_READ), 0);
    imgfix::collect_reset(2);
    EXPECT_EQ(ReadPCX(&img, imgfix::collect_row), 0);
    // Six rows are in the file and two were delivered. A result of 0 therefore does not mean that
    // all rows arrived.
    EXPECT_EQ(imgfix::rows().size(), 2u);
    EXPECT_EQ(ClosePCX(&img), 0);
    ASSERT_EQ(OpenPCX(sb.dos("S.PCX").c_str(), &img, PCX_READ), 0);
    // The flag is set by hand to make a file opened for reading look like one being written, which
    // ReadPCX must refuse.
    img.flags |= IMG_WRITE;
    EXPECT_EQ(ReadPCX(&img, imgfix::collect_row), IMG_ERR_OPEN);
    // The flag is taken back before the close, so that ClosePCX ends the file as the reading it
    // was opened for.
    img.flags &= ~IMG_WRITE;
    EXPECT_EQ(ClosePCX(&img), 0);
}

}  // namespace
