// The frame writer: ROVINIT, ROVWRITEFIRST and ROVCREATEFRAME output, framed here by a header,
// a palette chunk and a frame table, read back by an independent reader and by the library's
// own loader; byte-exact deltas; failures without leaks.
#include <cstring>
#include <random>

#include "tests/support/rov_reader.h"
#include "tests/win/rov/rov_fixture.h"

using namespace rovtest;

namespace {

// An image as the caller hands it: bottom-up rows of `stride` bytes in a global block.
HGLOBAL make_block(const Bytes& rows) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, DWORD(rows.size()));
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    std::memcpy(p, rows.data(), rows.size());
    GlobalUnlock(h);
    return h;
}

// A source image: top row first, 1 byte (index) or 3 bytes (blue, green, red) a pixel.
struct Src {
    int w, h;
    uint32_t colors;
    Bytes px;
    size_t bpp() const { return colors > 256 ? 3 : 1; }
    // Bottom-up rows with the given stride, pad bytes set to `pad`.
    Bytes rows(size_t stride, uint8_t pad) const {
        Bytes out(stride * h, pad);
        for (int y = 0; y < h; ++y)
            std::memcpy(out.data() + size_t(h - 1 - y) * stride, px.data() + size_t(y) * w * bpp(), w * bpp());
        return out;
    }
    // The image in file units as the files must reproduce it.
    Pix expected() const {
        Pix p(w, h, colors);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* q = px.data() + (size_t(y) * w + x) * bpp();
                if (colors > 256)
                    p.at(x, y) = uint16_t(((q[2] >> 3) << 10) | ((q[1] >> 3) << 5) | (q[0] >> 3));
                else
                    p.at(x, y) = q[0];
            }
        return p;
    }
};

std::vector<Src> sequence(int w, int h, uint32_t colors, unsigned seed) {
    std::mt19937 rng(seed);
    const size_t bpp = colors > 256 ? 3 : 1;
    auto value = [&] { return uint8_t(colors > 256 ? rng() : rng() % colors); };
    Src a{w, h, colors, Bytes(size_t(w) * h * bpp)};
    for (size_t i = 0; i < a.px.size(); ++i) a.px[i] = (i > bpp && rng() % 3) ? a.px[i - bpp] : value();
    std::vector<Src> seq{a};
    auto next = [&](auto change) {
        Src s = seq.back();
        change(s);
        seq.push_back(s);
    };
    next([&](Src& s) { for (size_t i = 0; i < size_t(w) * bpp; ++i) s.px[i] = value(); });            // top row
    // A changed value that stays a valid pixel of the colour count.
    auto bump = [colors](uint8_t v) { return colors > 256 ? uint8_t(v ^ 0x55) : uint8_t((v + 1) % colors); };
    next([&](Src& s) { for (size_t i = 0; i < size_t(w) * bpp; ++i) s.px[s.px.size() - 1 - i] = bump(s.px[s.px.size() - 1 - i]); });  // bottom row
    next([&](Src& s) { auto& v = s.px[(size_t(h / 2) * w + w / 2) * bpp]; v = bump(v); });  // one pixel
    next([&](Src& s) { for (auto& v : s.px) v = value(); });                                           // every pixel
    if (colors > 256) next([&](Src& s) { for (auto& v : s.px) v ^= 0x05; });                           // low bits only
    next([](Src&) {});                                                                                 // unchanged
    return seq;
}

}  // namespace

class WriterTest : public RovTest {
protected:
    // Writes an animation of `seq` through the frame writer; returns the file's bytes.
    Bytes write_animation(const std::vector<Src>& seq, std::vector<DWORD>* lengths = nullptr) {
        const Src& a = seq[0];
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        rec.header.width = uint16_t(a.w);
        rec.header.height = uint16_t(a.h);
        rec.header.colors = uint16_t(a.colors);
        rec.color_count = a.colors;
        rec.load_flags = LOAD_NO_SUBCLASS;
        HFILE out = _lcreat("C:\\w.rov", 0);
        EXPECT_NE(out, HFILE_ERROR);
        EXPECT_EQ(ROVINIT(hwnd, &rec, out), 0);
        Bytes head(26, 0);
        if (a.colors <= 256) {
            head.push_back(2);
            head.push_back(uint8_t(a.colors));
            for (uint32_t i = 0; i < a.colors; ++i) head.insert(head.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
        }
        _lwrite(out, head.data(), UINT(head.size()));
        const uint32_t stride = dib_stride_of(a.w, a.colors);
        HGLOBAL first = make_block(a.rows(stride, 0xEE));  // the pad bytes must be ignored
        EXPECT_EQ(ROVWRITEFIRST(&rec, first, out), LONG(head.size()));
        GlobalFree(first);
        std::vector<uint32_t> offsets;
        for (size_t k = 0; k <= seq.size() - 1; ++k) {
            const Src& from = seq[k];
            const Src& to = seq[(k + 1) % seq.size()];
            HGLOBAL ha = make_block(from.rows(size_t(a.w) * a.bpp(), 0));
            HGLOBAL hb = make_block(to.rows(size_t(a.w) * a.bpp(), 0));
            DWORD res[2] = {};
            EXPECT_EQ(ROVCREATEFRAME(&rec, out, ha, hb, res), 0);
            offsets.push_back(res[0]);
            if (lengths) lengths->push_back(res[1]);
            GlobalFree(ha);
            GlobalFree(hb);
        }
        LONG table = _llseek(out, 0, 2);
        Bytes tab{12};
        for (uint32_t o : offsets) put32(tab, o);
        _lwrite(out, tab.data(), UINT(tab.size()));
        Bytes hdr;
        put16(hdr, 0x4F52);
        put8(hdr, a.colors > 256 ? 24 : 19);
        put8(hdr, 6);
        put16(hdr, 0);
        put16(hdr, 2);
        put16(hdr, uint16_t(seq.size() - 1));
        put16(hdr, 1);
        put16(hdr, uint16_t(a.w));
        put16(hdr, uint16_t(a.h));
        put16(hdr, uint16_t(a.colors));
        put32(hdr, uint32_t(table) - offsets[0]);
        put32(hdr, uint32_t(table));
        _llseek(out, 0, 0);
        _lwrite(out, hdr.data(), UINT(hdr.size()));
        _lclose(out);
        EXPECT_EQ(ROVCLOSE(&rec), 0);
        return rovcheck::load_file((dir / "w.rov").string());
    }
};

// The main round trip: every colour count over widths around the packet limits.
TEST_F(WriterTest, RoundTripThroughBothReaders) {
    for (uint32_t colors : {2u, 16u, 256u, 32768u})
        for (int w : {1, 2, 3, 127, 128, 129, 255, 256, 257, 300, 321, 640})
            for (int h : {1, 2, 7}) {
                if (w == 640 && h != 7) continue;
                std::vector<Src> seq = sequence(w, h, colors, unsigned(w * 31 + h + colors));
                const Bytes file = write_animation(seq);
                rovcheck::Animation an;
                ASSERT_EQ(rovcheck::read_rov(file, an), "") << colors << " " << w << "x" << h;
                ASSERT_EQ(an.images.size(), seq.size());
                for (size_t k = 0; k < seq.size(); ++k)
                    ASSERT_EQ(an.images[k], seq[k].expected().v) << colors << " " << w << "x" << h << " image " << k;
                EXPECT_EQ(an.wrapped, seq[0].expected().v);

                // The library's own loader and stepping give the same images.
                std::memset(static_cast<void*>(&rec), 0, sizeof rec);
                std::string name = "C:\\w.rov";
                ASSERT_EQ(ROVOPEN(hwnd, name.data(), &rec), 0);
                ASSERT_EQ(ROVLOAD(&rec, LOAD_NO_PROGRESS | LOAD_NO_SUBCLASS, HFILE_ERROR), 0);
                ASSERT_EQ(image(), expected_dib(seq[0].expected()));
                for (size_t k = 1; k < seq.size(); ++k) {
                    ROVNEXTFRAME(&rec, 0);
                    ASSERT_EQ(image(), expected_dib(seq[k].expected())) << colors << " " << w << " image " << k;
                }
                ASSERT_EQ(ROVCLOSE(&rec), 0);
            }
}

TEST_F(WriterTest, ByteExactDeltas) {
    Src a{320, 8, 256, Bytes(320 * 8, 3)};
    Src b = a;
    b.px[5 * 320 + 7] = 9;  // only row 5 changes
    std::vector<DWORD> lengths;
    const Bytes file = write_animation({a, a, b}, &lengths);
    rovcheck::Animation an;
    ASSERT_EQ(rovcheck::read_rov(file, an), "");
    ASSERT_EQ(an.deltas.size(), 3u);
    EXPECT_EQ(lengths[0], 1u);  // two equal images: the end byte alone
    EXPECT_TRUE(an.deltas[0].chunks.empty());
    const Bytes want{9, 0xFB, 0xFF, 1, 0, 7, 1, 3 ^ 9, 0, 0, 1};
    Bytes got(file.begin() + an.deltas[1].offset, file.begin() + an.deltas[1].offset + an.deltas[1].length);
    EXPECT_EQ(got, want);
    // A 32768-colour key-frame row of 300 equal pixels: 0081h v 0081h v 00D5h v.
    Src red{300, 1, 32768, Bytes(900, 0)};
    for (int x = 0; x < 300; ++x) red.px[size_t(x) * 3 + 2] = 0xF8;
    ASSERT_EQ(rovcheck::read_rov(write_animation({red}), an), "");
    EXPECT_EQ(an.key_counts, (std::vector<uint16_t>{0x0081, 0x0081, 0x00D5}));
}

TEST_F(WriterTest, ConvertsTheCallersImageAboveTwoFiftySixColours) {
    rec.header.width = 2;
    rec.header.height = 1;
    rec.header.colors = 32768;
    rec.color_count = 32768;
    rec.load_flags = LOAD_NO_SUBCLASS;
    HFILE out = _lcreat("C:\\c.rov", 0);
    ASSERT_EQ(ROVINIT(hwnd, &rec, out), 0);
    EXPECT_EQ(rec.header.frames, 0);
    EXPECT_EQ(rec.header.extra, 1);
    EXPECT_EQ(rec.header.delay, 2);
    EXPECT_EQ(rec.cur_frame, 1);
    HGLOBAL img = make_block(Bytes{0x0F, 0x17, 0xFF, 0x01, 0x02, 0x03, 0, 0});
    ASSERT_GE(ROVWRITEFIRST(&rec, img, out), 0);
    auto* p = static_cast<uint8_t*>(GlobalLock(img));
    EXPECT_EQ(Bytes(p, p + 8), (Bytes{0x08, 0x10, 0xF8, 0x00, 0x00, 0x00, 0, 0}));
    GlobalUnlock(img);
    GlobalFree(img);
    _lclose(out);
}

TEST_F(WriterTest, SubclassUnlessAskedNot) {
    const LONG_PTR own = GetWindowLong(hwnd, GWL_WNDPROC);
    rec.header.width = 4;
    rec.header.height = 2;
    rec.header.colors = 256;
    rec.color_count = 256;
    HFILE out = _lcreat("C:\\s.rov", 0);
    ASSERT_EQ(ROVINIT(hwnd, &rec, out), 0);
    EXPECT_EQ(GetWindowLong(hwnd, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&ROVWNDPROC));
    EXPECT_EQ(ROVINIT(hwnd, &rec, out), ROV_BUSY);  // already in the list
    SendMessage(hwnd, WM_PAINT, 0, 0);
    ASSERT_EQ(ROVCLOSE(&rec), 0);
    EXPECT_EQ(GetWindowLong(hwnd, GWL_WNDPROC), own);
    _lclose(out);
}

// Writes that fail (an output handle open for reading only): the final flush, a full buffer of
// bytes or of words, and a delta.
TEST_F(WriterTest, FailedWrites) {
    put("ro.rov", Bytes(10, 0));
    struct Case {
        int w, h;
        uint32_t colors;
        LONG first;
    };
    for (Case c : {Case{8, 2, 256, -11}, Case{400, 200, 256, -13}, Case{400, 200, 32768, -12}}) {
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        rec.header.width = uint16_t(c.w);
        rec.header.height = uint16_t(c.h);
        rec.header.colors = uint16_t(c.colors);
        rec.color_count = c.colors;
        rec.load_flags = LOAD_NO_SUBCLASS;
        OFSTRUCT of;
        HFILE ro = OpenFile("C:\\ro.rov", &of, OF_READ);
        ASSERT_NE(ro, HFILE_ERROR);
        const size_t base = win::global_blocks();
        ASSERT_EQ(ROVINIT(hwnd, &rec, ro), 0);
        const size_t bpp = c.colors > 256 ? 3 : 1;
        std::mt19937 rng(9);
        Src s{c.w, c.h, c.colors, Bytes(size_t(c.w) * c.h * bpp)};
        for (auto& v : s.px) v = uint8_t(rng());  // no runs: the output exceeds the buffer
        HGLOBAL padded = make_block(s.rows(dib_stride_of(c.w, c.colors), 0));
        HGLOBAL packed = make_block(s.rows(size_t(c.w) * bpp, 0));
        Src t = s;
        for (auto& v : t.px) v = uint8_t(v ^ 0x18);
        HGLOBAL other = make_block(t.rows(size_t(c.w) * bpp, 0));
        EXPECT_EQ(ROVWRITEFIRST(&rec, padded, ro), c.first) << c.w << " " << c.colors;
        DWORD res[2];
        EXPECT_EQ(ROVCREATEFRAME(&rec, ro, packed, other, res), -1);
        for (HGLOBAL h : {padded, packed, other}) GlobalFree(h);
        EXPECT_EQ(ROVCLOSE(&rec), 0);
        EXPECT_EQ(win::global_blocks(), base);  // the working buffers and the writer's went too
        _lclose(ro);
    }
}

// The output falls short after K bytes: the key frame fails at the flush of a full buffer (-13 for
// bytes, -12 for words) or at the final flush (-11), a delta with -1; what was flushed before the
// short write stays in the file, and nothing is leaked.
TEST_F(WriterTest, ShortWritesAfterKBytes) {
    struct Case {
        uint32_t colors;
        LONG mid_result;  // a full buffer written short
    };
    for (Case c : {Case{256, -13}, Case{32768, -12}}) {
        SCOPED_TRACE(c.colors);
        const int w = 400, h = 200;
        const size_t bpp = c.colors > 256 ? 3 : 1;
        std::mt19937 rng(4);
        Src s{w, h, c.colors, Bytes(size_t(w) * h * bpp)};
        for (auto& v : s.px) v = uint8_t(rng());  // no runs: more than two buffers of output
        Src t = s;
        for (auto& v : t.px) v = uint8_t(v ^ (rng() | 0x08));  // every pixel changed, no runs
        HGLOBAL padded = make_block(s.rows(dib_stride_of(w, c.colors), 0));
        HGLOBAL packed = make_block(s.rows(size_t(w) * bpp, 0));
        HGLOBAL other = make_block(t.rows(size_t(w) * bpp, 0));
        auto prepare = [&](const char* name) {
            std::memset(static_cast<void*>(&rec), 0, sizeof rec);
            rec.header.width = uint16_t(w);
            rec.header.height = uint16_t(h);
            rec.header.colors = uint16_t(c.colors);
            rec.color_count = c.colors;
            rec.load_flags = LOAD_NO_SUBCLASS;
            HFILE out = _lcreat(name, 0);
            EXPECT_NE(out, HFILE_ERROR);
            EXPECT_EQ(ROVINIT(hwnd, &rec, out), 0);
            return out;
        };
        // The sizes without a fault.
        HFILE out = prepare("C:\\full.rov");
        ASSERT_EQ(ROVWRITEFIRST(&rec, padded, out), 0);
        const LONG key_bytes = _llseek(out, 0, 2);
        DWORD res[2] = {};
        ASSERT_EQ(ROVCREATEFRAME(&rec, out, packed, other, res), 0);
        const LONG delta_bytes = LONG(res[1]);
        ROVCLOSE(&rec);
        _lclose(out);
        ASSERT_GT(key_bytes, 64000);
        ASSERT_GT(delta_bytes, 32000);

        const size_t blocks = win::global_blocks();
        struct Short {
            int64_t room;
            LONG first;
        };
        for (Short k : {Short{0, c.mid_result}, Short{32000, c.mid_result}, Short{key_bytes - 1, -11},
                        Short{key_bytes, 0}}) {
            SCOPED_TRACE(k.room);
            out = prepare("C:\\short.rov");
            win::fault::short_write_after(k.room);
            EXPECT_EQ(ROVWRITEFIRST(&rec, padded, out), k.first);
            win::fault::short_write_after(-1);
            // What fitted before the failing write stays in the file.
            EXPECT_EQ(_llseek(out, 0, 2), k.first == 0 ? key_bytes : LONG(k.room));
            EXPECT_EQ(ROVCLOSE(&rec), 0);
            _lclose(out);
            EXPECT_EQ(win::global_blocks(), blocks);
        }
        for (int64_t room : {int64_t(0), int64_t(32000), int64_t(delta_bytes - 1)}) {
            SCOPED_TRACE(room);
            out = prepare("C:\\short.rov");
            win::fault::short_write_after(room);
            EXPECT_EQ(ROVCREATEFRAME(&rec, out, packed, other, res), -1);
            win::fault::short_write_after(-1);
            EXPECT_EQ(_llseek(out, 0, 2), LONG(room));
            EXPECT_EQ(ROVCLOSE(&rec), 0);
            _lclose(out);
            EXPECT_EQ(win::global_blocks(), blocks);
        }
        for (HGLOBAL hb : {padded, packed, other}) GlobalFree(hb);
    }
    EXPECT_TRUE(win::errors().empty());
}

TEST_F(WriterTest, FailuresFreeEverything) {
    auto prepare = [&] {
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        rec.header.width = 5;
        rec.header.height = 3;
        rec.header.colors = 256;
        rec.color_count = 256;
        rec.load_flags = LOAD_NO_SUBCLASS;
    };
    HFILE out = _lcreat("C:\\f.rov", 0);
    const size_t blocks = win::global_blocks();
    struct InitCase {
        int nth;
        int result;
    };
    // The slot table, the palette block, the frame table, bmi, the image.
    for (InitCase c : {InitCase{1, -1}, InitCase{2, -1}, InitCase{3, -5}, InitCase{4, -1}, InitCase{5, -1}}) {
        prepare();
        win::fault::fail_alloc(c.nth);
        EXPECT_EQ(ROVINIT(hwnd, &rec, out), c.result) << c.nth;
        win::fault::clear();
        EXPECT_EQ(rec.is_open, 0) << c.nth;
        EXPECT_EQ(win::global_blocks(), blocks) << c.nth;
    }
    Src s{5, 3, 256, Bytes(15, 1)};
    HGLOBAL padded = make_block(s.rows(8, 0));
    HGLOBAL packed = make_block(s.rows(5, 0));
    HGLOBAL small = make_block(Bytes(4, 0));
    struct WriteCase {
        int nth;
        LONG result;
    };
    // The writer's buffer, the pixel row, the element buffer.
    for (WriteCase c : {WriteCase{1, -6}, WriteCase{2, -9}, WriteCase{3, -10}}) {
        prepare();
        ASSERT_EQ(ROVINIT(hwnd, &rec, out), 0);
        win::fault::fail_alloc(c.nth);
        EXPECT_EQ(ROVWRITEFIRST(&rec, padded, out), c.result) << c.nth;
        win::fault::clear();
        DWORD res[2];
        win::fault::fail_alloc(c.nth + 1);
        EXPECT_EQ(ROVCREATEFRAME(&rec, out, packed, packed, res), -1) << c.nth;
        win::fault::clear();
        EXPECT_EQ(ROVCLOSE(&rec), 0);
        EXPECT_EQ(win::global_blocks(), blocks + 3) << c.nth;
    }
    prepare();
    ASSERT_EQ(ROVINIT(hwnd, &rec, out), 0);
    DWORD res[2];
    EXPECT_EQ(ROVWRITEFIRST(&rec, small, out), -10);
    EXPECT_EQ(ROVCREATEFRAME(&rec, out, small, packed, res), -1);
    EXPECT_EQ(ROVCLOSE(&rec), 0);
    GlobalFree(padded);
    GlobalFree(packed);
    GlobalFree(small);
    EXPECT_EQ(win::global_blocks(), blocks);
    EXPECT_TRUE(win::errors().empty());
    _lclose(out);
}
