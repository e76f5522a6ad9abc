// The BMP module: headers of every size it reads, palettes, padded and bottom-up or top-down rows,
// 15-bit conversion, the writer's headers, malformed files and a failed write.
#include "drawkit/bmp.h"
#include "platform/dos/dos.h"
#include "tests/drawkit/raster_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using imgfix::Bytes;
using imgfix::Sandbox;

namespace {

// Writes the low n bytes of v at a fixed offset, lowest byte first: v = 0x0436 with n = 2 gives
// 36h 04h. The file grows with zeros when it is too short, and bytes already there are
// overwritten, which lets build() fill in sizes and offsets late.
void put(Bytes& f, size_t at, uint32_t v, int n) {
    if (f.size() < at + size_t(n)) f.resize(at + size_t(n), 0);
    for (int i = 0; i < n; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A BMP file built byte by byte: file header, an information header of `header` bytes (12 for
// the core form), `entries` palette entries, then the padded rows as given (file order).
struct BmpFile {
    uint32_t header = 40;
    // A negative height marks a file whose rows are stored from the top down.
    int32_t width = 1, height = 1;
    int bits = 8;
    uint32_t compression = 0;
    // 0 stands for the full palette of the bit depth, 256 entries at 8 bits.
    uint32_t colors_used = 0;
    std::vector<std::array<uint8_t, 3>> palette;  // r, g, b
    std::vector<Bytes> rows;                      // already padded, in file order
    // Any value from 0 up is written as it stands, even when it points to the wrong place, so
    // tests can make bad offsets.
    int32_t data_offset = -1;                     // -1: right after the palette
    size_t gap = 0;                               // bytes between palette and rows

    // Nothing is checked or corrected here: fields that contradict each other go into the file as
    // given, which the malformed cases depend on.
    Bytes build() const {
        Bytes f;
        f.push_back('B');
        f.push_back('M');
        put(f, 2, 0, 4);
        put(f, 6, 0, 4);
        put(f, 14, header, 4);
        // The core header holds width and height as 16-bit fields; the longer headers use 32 bits,
        // where a height of -3 becomes FFFFFFFDh.
        if (header == 12) {
            put(f, 18, uint32_t(width), 2);
            put(f, 20, uint32_t(height), 2);
            put(f, 22, 1, 2);
            put(f, 24, uint32_t(bits), 2);
        } else {
            put(f, 18, uint32_t(width), 4);
            put(f, 22, uint32_t(height), 4);
            put(f, 26, 1, 2);
            put(f, 28, uint32_t(bits), 2);
            put(f, 30, compression, 4);
            put(f, 46, colors_used, 4);
            // Fills the rest of a long header with zeros, so the palette of a 108-byte header
            // starts at byte 122. For a header size of 20 it cuts instead, dropping the fields
            // written beyond byte 34.
            f.resize(14 + header, 0);
        }
        for (const auto& e : palette) {
            // Entries are kept as red, green, blue but stored as blue, green, red, with a fourth
            // zero byte in all but the core form.
            f.push_back(e[2]);
            f.push_back(e[1]);
            f.push_back(e[0]);
            if (header != 12) f.push_back(0);
        }
        // The filler is not zero, so a reader that took the gap for pixels would give wrong values
        // and not plausible black ones.
        f.insert(f.end(), gap, 0xEE);
        // This has to come after the gap and before the rows, while the file's length is still the
        // position of the first row. The total size can only follow once the rows are in.
        put(f, 10, data_offset >= 0 ? uint32_t(data_offset) : uint32_t(f.size()), 4);
        for (const auto& r : rows) f.insert(f.end(), r.begin(), r.end());
        put(f, 2, uint32_t(f.size()), 4);
        return f;
    }
};

// Red alone tells all 256 entries apart, because multiplying by 9 modulo 256 repeats no value.
// Entry 1 is (10, 199, 3), so swapped components show as well.
std::vector<std::array<uint8_t, 3>> colours(int n) {
    std::vector<std::array<uint8_t, 3>> p;
    for (int i = 0; i < n; ++i) p.push_back({uint8_t(i * 9 + 1), uint8_t(200 - i), uint8_t(i * 3)});
    return p;
}

raster::Decoded decode(const Sandbox& sb, const std::string& name) {
    return raster::decode(sb.dos(name), OpenBMP, ReadBMP, CloseBMP);
}

// The same 3 x 2 picture shape at each palette depth, with different values in the two rows so
// that swapped rows cannot pass.
TEST(BmpRead, RowsArriveBottomUpWithTheirPixelsUnpacked) {
    Sandbox sb;
    struct Case {
        int bits;
        // The leftmost pixel is in the highest bits: A0h is 1010 0000, giving 1, 0, 1, and the
        // nibbles of 12h 30h give 1, 2, 3. The unused low bits and the padding must not turn into
        // pixels.
        Bytes bottom, top;             // file rows 0 and 1, padded
        std::vector<uint16_t> want_bottom, want_top;
    } cases[] = {
        {1, {0xA0, 0, 0, 0}, {0x60, 0, 0, 0}, {1, 0, 1}, {0, 1, 1}},
        // Width 3 at 4 bits: two bytes and two bytes of padding a row.
        {4, {0x12, 0x30, 0, 0}, {0xAB, 0xC0, 0, 0}, {1, 2, 3}, {10, 11, 12}},
        {8, {7, 8, 9, 0}, {250, 251, 252, 0}, {7, 8, 9}, {250, 251, 252}},
    };
    for (const auto& c : cases) {
        BmpFile f;
        f.width = 3;
        f.height = 2;
        f.bits = c.bits;
        f.palette = colours(1 << c.bits);
        f.rows = {c.bottom, c.top};
        imgfix::write_file(sb.host("R.BMP"), f.build());
        const raster::Decoded d = decode(sb, "R.BMP");
        ASSERT_EQ(d.read, 0) << c.bits;
        EXPECT_EQ(d.image.colors, 1 << c.bits);
        // order lists row numbers counted from the top as they arrive, so 1 before 0 means the
        // bottom row came first.
        EXPECT_EQ(d.order, (std::vector<int>{1, 0})) << c.bits;
        EXPECT_EQ(d.rows[1], c.want_bottom) << c.bits;
        EXPECT_EQ(d.rows[0], c.want_top) << c.bits;
        // Three bytes for each of the 2^bits entries: 6, 48 and 768.
        ASSERT_EQ(d.palette.size(), 3u << c.bits);
        // Entry 1 begins at byte 3. Checking both its first and its last component proves that
        // blue and red were exchanged on reading.
        EXPECT_EQ(d.palette[3], f.palette[1][0]);
        EXPECT_EQ(d.palette[5], f.palette[1][2]);
    }
}

TEST(BmpRead, TwentyFourBitPixelsBecome15Bit) {
    Sandbox sb;
    BmpFile f;
    f.width = 2;
    f.height = 1;
    f.bits = 24;
    // Two pixels take 6 bytes, and two bytes of padding make the row 8.
    f.rows = {{255, 0, 8, 0xF8, 0xF8, 0xF8, 0, 0}};  // blue 255, green 0, red 8; then white-ish
    imgfix::write_file(sb.host("T.BMP"), f.build());
    const raster::Decoded d = decode(sb, "T.BMP");
    ASSERT_EQ(d.read, 0);
    EXPECT_EQ(d.image.colors, IMG_DIRECT_COLORS);
    EXPECT_EQ(d.image.palette, nullptr);
    // Each component loses its low three bits: red 8 becomes 1 and blue 255 becomes 31, so the
    // first pixel is 1 * 1024 + 31 = 041Fh. F8h in all three gives 31 each, 7FFFh.
    EXPECT_EQ(d.rows[0], (std::vector<uint16_t>{0x041F, 0x7FFF}));
}

TEST(BmpRead, HeaderKindsColoursUsedAndTheDataOffset) {
    Sandbox sb;
    // Index 19 is the last entry of the 20-entry palettes, so the pixels stay within the shortest
    // palette used here.
    auto rows8 = [] { return std::vector<Bytes>{{19, 0, 1, 0}, {2, 3, 4, 0}}; };
    struct Case {
        const char* what;
        BmpFile f;
    };
    std::vector<Case> cases;
    BmpFile core;
    core.header = 12;
    core.width = 3;
    core.height = 2;
    core.palette = colours(256);
    core.rows = rows8();
    cases.push_back({"OS/2 core header, 3-byte entries", core});
    // A copy of the core case, so size and rows stay the same and only the header, palette and gap
    // differ.
    BmpFile used = core;
    used.header = 40;
    used.colors_used = 20;
    used.palette = colours(20);
    used.gap = 37;  // the rows are found through the offset, not by counting palette bytes
    cases.push_back({"colours used 20", used});
    // These longer headers begin with the same fields as the 40-byte one, but the palette moves
    // back with the header's size.
    for (uint32_t size : {108u, 124u}) {
        BmpFile v = used;
        v.header = size;
        cases.push_back({size == 108 ? "108-byte header" : "124-byte header", v});
    }
    for (const auto& c : cases) {
        imgfix::write_file(sb.host("H.BMP"), c.f.build());
        const raster::Decoded d = decode(sb, "H.BMP");
        ASSERT_EQ(d.read, 0) << c.what;
        EXPECT_EQ(d.image.width, 3) << c.what;
        EXPECT_EQ(d.image.height, 2) << c.what;
        // The image reports the full 256 colours of its depth even when the file stores only 20.
        EXPECT_EQ(d.image.colors, 256) << c.what;
        EXPECT_EQ(d.rows[1], (std::vector<uint16_t>{19, 0, 1})) << c.what;
        EXPECT_EQ(d.rows[0], (std::vector<uint16_t>{2, 3, 4})) << c.what;
        ASSERT_EQ(d.palette.size(), 768u) << c.what;
        EXPECT_EQ(d.palette[3 * 19], c.f.palette[19][0]) << c.what;
        EXPECT_EQ(d.palette[3 * 19 + 1], c.f.palette[19][1]) << c.what;
        // Entries the file leaves out are black.
        const size_t given = c.f.palette.size();
        // With 20 entries given this covers bytes 60 to 767. The core case gives all 256, so its
        // range is empty and the check passes at once.
        EXPECT_TRUE(std::all_of(d.palette.begin() + long(3 * given), d.palette.end(), [](uint8_t v) { return v == 0; }))
            << c.what;
    }
}

TEST(BmpRead, TopDownFilesArriveFromTheTop) {
    Sandbox sb;
    BmpFile f;
    f.width = 1;
    // The height is reported as 3, without its sign; the sign shows only in the order of arrival,
    // 0, 1, 2.
    f.height = -3;
    f.palette = colours(256);
    f.rows = {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}};
    imgfix::write_file(sb.host("TD.BMP"), f.build());
    const raster::Decoded d = decode(sb, "TD.BMP");
    ASSERT_EQ(d.read, 0);
    EXPECT_EQ(d.image.height, 3);
    EXPECT_EQ(d.order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(d.rows[0][0], 1);
    EXPECT_EQ(d.rows[2][0], 3);
}

// Faults in the headers are refused by OpenBMP, while missing palette or row data comes to light
// only in ReadBMP, after a successful open.
TEST(BmpRead, MalformedFilesGiveTheirCodes) {
    Sandbox sb;
    auto base = [] {
        BmpFile f;
        f.width = 4;
        f.height = 2;
        f.palette = colours(256);
        f.rows = {Bytes(4, 1), Bytes(4, 2)};
        return f;
    };
    struct Case {
        const char* what;
        Bytes file;
        int open, read;  // read: checked when open is 0
    };
    std::vector<Case> cases;
    // Each case changes one sound file before it is built, so the other fields stay valid and the
    // expected code belongs to that change. read keeps its default where the open already fails.
    auto with = [&](const char* what, auto change, int open, int read = 0) {
        BmpFile f = base();
        change(f);
        cases.push_back({what, f.build(), open, read});
    };
    with("compression 1", [](BmpFile& f) { f.compression = 1; }, IMG_ERR_FORMAT);
    // At four bytes an entry this count exceeds 32 bits, so it has to be refused before it is used
    // as a size. The next case, 257, is just one past the limit at 8 bits.
    with("colours used 0x7FFFFFFF", [](BmpFile& f) { f.colors_used = 0x7FFFFFFF; }, IMG_ERR_FORMAT);
    with("colours used 257 at 8 bits", [](BmpFile& f) { f.colors_used = 257; }, IMG_ERR_FORMAT);
    with("16 bits", [](BmpFile& f) { f.bits = 16; f.palette.clear(); }, IMG_ERR_UNSUPPORTED);
    with("32 bits", [](BmpFile& f) { f.bits = 32; f.palette.clear(); }, IMG_ERR_UNSUPPORTED);
    with("0 bits", [](BmpFile& f) { f.bits = 0; }, IMG_ERR_UNSUPPORTED);
    with("2 bits", [](BmpFile& f) { f.bits = 2; }, IMG_ERR_UNSUPPORTED);
    with("header size 20", [](BmpFile& f) { f.header = 20; }, IMG_ERR_FORMAT);
    // 40000 fits the core header's unsigned 16-bit field but not the int16_t height of IMAGE_FILE,
    // whose limit is 32767.
    with("core height 40000", [](BmpFile& f) { f.header = 12; f.height = 40000; }, IMG_ERR_UNSUPPORTED);
    with("width 0", [](BmpFile& f) { f.width = 0; }, IMG_ERR_UNSUPPORTED);
    with("width 40000", [](BmpFile& f) { f.width = 40000; }, IMG_ERR_UNSUPPORTED);
    with("height 0", [](BmpFile& f) { f.height = 0; }, IMG_ERR_UNSUPPORTED);
    with("height -40000", [](BmpFile& f) { f.height = -40000; }, IMG_ERR_UNSUPPORTED);
    with("data offset past the end", [](BmpFile& f) { f.data_offset = 100000; }, 0, IMG_ERR_FORMAT);
    // The file ends two bytes into its second row of four.
    with("rows cut short", [](BmpFile& f) { f.rows[1].resize(2); }, 0, IMG_ERR_FORMAT);
    // Only 10 of the 256 expected entries are there and nothing follows them, so the file ends
    // after 54 + 40 = 94 bytes.
    with("palette cut short", [](BmpFile& f) { f.rows.clear(); f.palette.resize(10); f.data_offset = 0; }, 0,
         IMG_ERR_FORMAT);
    {
        // These two are altered after building, as BmpFile cannot express them. The signature is
        // put right again for the second, so the length of 20 bytes, 6 into the information
        // header, is its only fault.
        Bytes b = base().build();
        b[1] = 'A';
        cases.push_back({"signature", b, IMG_ERR_FORMAT, 0});
        b.resize(20);
        b[1] = 'M';
        cases.push_back({"header cut short", b, IMG_ERR_FORMAT, 0});
    }
    for (const auto& c : cases) {
        imgfix::write_file(sb.host("BAD.BMP"), c.file);
        IMAGE_FILE img{};
        ASSERT_EQ(OpenBMP(sb.dos("BAD.BMP").c_str(), &img, BMP_READ), c.open) << c.what;
        // After a failed open there is nothing to read or close, and fd must say so with -1.
        if (c.open != 0) {
            EXPECT_EQ(img.fd, -1) << c.what;
            continue;
        }
        imgfix::collect_reset();
        EXPECT_EQ(ReadBMP(&img, imgfix::collect_row), c.read) << c.what;
        // A failed read still closes with 0; the error has already been reported by ReadBMP.
        EXPECT_EQ(CloseBMP(&img), 0) << c.what;
    }
    IMAGE_FILE img{};
    EXPECT_EQ(OpenBMP(sb.dos("NONE.BMP").c_str(), &img, BMP_READ), IMG_ERR_OPEN);
}

// palette_bytes counts four bytes an entry, 5 colours giving 20. colors_used is 0 when the palette
// is full for its depth, as with 16 and 256, and otherwise the real count.
struct WriteCase {
    int colors, bits;
    uint32_t palette_bytes, colors_used;
};

// The header fields are checked byte by byte in the raw file first, then the rows are read back,
// so a header error cannot hide behind a reader that tolerates it.
TEST(BmpWrite, HeadersPaletteAndRowsAsRead) {
    Sandbox sb;
    const WriteCase cases[] = {{16, 4, 64, 0}, {5, 4, 20, 5}, {100, 8, 400, 100}, {256, 8, 1024, 0},
                               {IMG_DIRECT_COLORS, 24, 0, 0}};
    for (const auto& c : cases) {
        const int w = 5, h = 3;
        const bool direct = c.bits == 24;
        std::vector<uint8_t> pal(direct ? 0 : 3u * c.colors);
        // The components of an entry differ, 3, 8 and 13 for the first, so the check of their
        // order in the file means something.
        for (size_t i = 0; i < pal.size(); ++i) pal[i] = uint8_t(i * 5 + 3);
        IMAGE_FILE img{};
        img.width = w;
        img.height = h;
        img.colors = uint16_t(c.colors);
        img.palette = direct ? nullptr : pal.data();
        ASSERT_EQ(OpenBMP(sb.dos("W.BMP").c_str(), &img, BMP_WRITE), 0) << c.colors;
        std::vector<std::vector<uint16_t>> rows;  // rows[y], y from the top
        for (int y = 0; y < h; ++y) {
            std::vector<uint16_t> r;
            // Direct values are masked to 15 bits, and indices are taken modulo the colour count
            // so that they never point past the palette.
            for (int x = 0; x < w; ++x)
                r.push_back(direct ? uint16_t((x * 0x1234 + y * 0x0421) & 0x7FFF) : uint16_t((x + 2 * y) % c.colors));
            rows.push_back(r);
        }
        for (int y = h - 1; y >= 0; --y) EXPECT_EQ(WriteBMP(&img, rows[size_t(y)].data()), 0);
        ASSERT_EQ(CloseBMP(&img), 0);

        const Bytes f = imgfix::read_file(sb.host("W.BMP"));
        auto le = [&](size_t at, int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i) v |= uint32_t(f[at + size_t(i)]) << (8 * i);
            return v;
        };
        // Bits are rounded up to bytes, then bytes to a multiple of 4: five pixels make 4 bytes at
        // 4 bits, 8 at 8 bits and 16 at 24 bits.
        const uint32_t row = ((uint32_t(w) * uint32_t(c.bits) + 7) / 8 + 3) / 4 * 4;
        EXPECT_EQ(le(2, 4), f.size()) << c.colors;
        // 54 is the 14-byte file header and the 40-byte information header; the rows follow the
        // palette directly.
        EXPECT_EQ(le(10, 4), 54 + c.palette_bytes) << c.colors;
        EXPECT_EQ(le(14, 4), 40u);
        EXPECT_EQ(le(28, 2), uint32_t(c.bits)) << c.colors;
        EXPECT_EQ(le(46, 4), c.colors_used) << c.colors;
        EXPECT_EQ(f.size(), 54 + c.palette_bytes + row * h) << c.colors;
        if (!direct) {
            EXPECT_EQ(f[54], pal[2]);  // blue, green, red, 0
            EXPECT_EQ(f[56], pal[0]);
            EXPECT_EQ(f[57], 0);
        }
        const raster::Decoded d = decode(sb, "W.BMP");
        ASSERT_EQ(d.read, 0);
        EXPECT_EQ(d.rows, rows) << c.colors;
    }
    // 0x7FFF is written as F8h F8h F8h.
    IMAGE_FILE img{};
    img.width = 1;
    img.height = 1;
    img.colors = IMG_DIRECT_COLORS;
    ASSERT_EQ(OpenBMP(sb.dos("X.BMP").c_str(), &img, BMP_WRITE), 0);
    const uint16_t white = 0x7FFF;
    ASSERT_EQ(WriteBMP(&img, &white), 0);
    ASSERT_EQ(CloseBMP(&img), 0);
    const Bytes f = imgfix::read_file(sb.host("X.BMP"));
    // 31 is shifted up by three and the low bits stay zero, so white is F8h and not FFh. The last
    // byte pads the 3-byte row to 4.
    EXPECT_EQ(Bytes(f.begin() + 54, f.end()), (Bytes{0xF8, 0xF8, 0xF8, 0}));
}

TEST(BmpWrite, RefusalsLeaveNoFileAndAFailedWriteTheEarlierFile) {
    Sandbox sb;
    IMAGE_FILE img{};
    img.width = 4;
    img.height = 4;
    img.colors = 16;
    img.palette = nullptr;
    // A palette image without a palette is refused before anything is created on the disk.
    EXPECT_EQ(OpenBMP(sb.dos("NOPAL.BMP").c_str(), &img, BMP_WRITE), IMG_ERR_UNSUPPORTED);
    EXPECT_FALSE(imgfix::file_exists(sb.host("NOPAL.BMP")));
    // Direct colour needs no palette, so this time only the missing drive can make the open fail.
    img.colors = IMG_DIRECT_COLORS;
    EXPECT_EQ(OpenBMP("Q:\\NODRIVE.BMP", &img, BMP_WRITE), IMG_ERR_OPEN);

    // A write that fails leaves nothing of the new file, and an earlier file of the name stays whole.
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    imgfix::write_file(sb.host("FULL.BMP"), earlier);
    img = IMAGE_FILE{};
    img.width = 2000;
    img.height = 8;
    img.colors = IMG_DIRECT_COLORS;
    ASSERT_EQ(OpenBMP(sb.dos("FULL.BMP").c_str(), &img, BMP_WRITE), 0);
    std::vector<uint16_t> row(2000, 0x1234);
    EXPECT_EQ(WriteBMP(&img, row.data()), 0);
    // The limit is set after the first row has been accepted. A row takes 2000 * 3 = 6000 bytes,
    // far more than the 1000 still allowed, so the second one fails.
    dos::fault::disk_full_after(1000);
    EXPECT_EQ(WriteBMP(&img, row.data()), IMG_ERR_FORMAT);
    // CloseBMP reports the failure again, and it must not put the incomplete file in place of the
    // earlier one.
    EXPECT_EQ(CloseBMP(&img), IMG_ERR_FORMAT);
    dos::fault::clear();
    EXPECT_EQ(imgfix::read_file(sb.host("FULL.BMP")), earlier);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(sb.host("FULL.BMP")).parent_path()))
        files += e.is_regular_file();
    // The one file is FULL.BMP itself; the refused opens above must have left none either.
    EXPECT_EQ(files, 1) << "a temporary file was left";
}

}  // namespace
