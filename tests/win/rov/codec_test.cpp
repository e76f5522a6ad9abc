// The library's pixel coders on memory: key-frame rows, deltas with their rectangles, the XOR
// property, and the frame writer's byte-exact row codings.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/support/rov_writer.h"
#include "win/rov/rov_codec.h"

using namespace rovcodec;
using rovtest::Bytes;
using rovtest::Pix;

namespace {

struct Dib {
    Bytes bits;
    Image img;
    Dib(int w, int h, uint32_t colors) {
        img.width = w;
        img.height = h;
        img.colors = colors;
        img.stride = uint32_t(dib_stride(uint32_t(w), colors));
        bits.assign(size_t(img.stride) * h, 0);
        img.bits = bits.data();
    }
};

MemSource src(const Bytes& b, size_t from = 0) { return MemSource{b.data() + from, b.data() + b.size()}; }

Pix random_pix(int w, int h, uint32_t colors, std::mt19937& rng, int equal_bias = 0) {
    Pix p(w, h, colors);
    uint32_t mask = colors > 256 ? 0x7FFF : colors - 1;
    for (size_t i = 0; i < p.v.size(); ++i) {
        if (i > 0 && int(rng() % 4) < equal_bias) p.v[i] = p.v[i - 1];
        else p.v[i] = uint16_t(rng() & mask);
    }
    return p;
}

}  // namespace

TEST(KeyFrame, DecodesEveryColourCountAndWidth) {
    std::mt19937 rng(7);
    for (uint32_t colors : {2u, 16u, 256u, 32768u})
        for (int w : {1, 2, 3, 127, 128, 129, 321}) {
            Pix p = random_pix(w, 3, colors, rng, 3);
            Bytes chunk = rovtest::ch_key_frame(p);
            Dib d(w, 3, colors);
            MemSource s = src(chunk, 5);
            ASSERT_EQ(decode_key_rows(s, d.img), KEY_OK) << colors << " " << w;
            EXPECT_EQ(d.bits, rovtest::expected_dib(p)) << colors << " " << w;
            EXPECT_EQ(s.p, s.end);
        }
}

TEST(KeyFrame, FifteenBitPixelsBecomeBlueGreenRed) {
    struct Case { uint16_t w; uint8_t b, g, r; };
    for (Case c : {Case{0x7FFF, 0xF8, 0xF8, 0xF8}, Case{0x0001, 0x08, 0, 0}, Case{0x0400, 0, 0, 0x08},
                   Case{0x0020, 0, 0x08, 0}, Case{0x8000, 0, 0, 0}}) {
        uint8_t out[3];
        rgb15_to_bgr(c.w, out);
        EXPECT_EQ(out[0], c.b);
        EXPECT_EQ(out[1], c.g);
        EXPECT_EQ(out[2], c.r);
    }
}

TEST(KeyFrame, CountForms) {
    // 81h = 128 pixels, FFh = 2, 00h one literal; at 32768 colours FF81h and 0081h alike.
    Dib d(131, 1, 256);
    Bytes b{0x81, 5, 0xFF, 6, 0x00, 7};
    MemSource s = src(b);
    ASSERT_EQ(decode_key_rows(s, d.img), KEY_OK);
    EXPECT_EQ(d.bits[0], 5);
    EXPECT_EQ(d.bits[127], 5);
    EXPECT_EQ(d.bits[128], 6);
    EXPECT_EQ(d.bits[129], 6);
    EXPECT_EQ(d.bits[130], 7);
    EXPECT_EQ(d.bits[131], 0);  // pad byte stays 0

    Dib h(256, 1, 32768);
    Bytes w{0x81, 0xFF, 0x00, 0x7C, 0x81, 0x00, 0x1F, 0x00};
    MemSource t = src(w);
    ASSERT_EQ(decode_key_rows(t, h.img), KEY_OK);
    EXPECT_EQ(h.bits[2], 0xF8);        // red of 7C00h
    EXPECT_EQ(h.bits[128 * 3], 0xF8);  // blue of 001Fh
}

TEST(KeyFrame, Failures) {
    struct Case { uint32_t colors; int w; Bytes data; int result; };
    const Case cases[] = {
        {256, 4, {0x02, 1, 2, 3}, KEY_BAD},          // the end at the next count
        {256, 4, {0xFE}, KEY_BAD},                   // run of 3, end at the value
        {256, 2, {0xFE, 1}, KEY_BAD},                // a run of 3 passes a row of 2
        {256, 2, {0x02, 1, 2, 3}, KEY_BAD},          // a literal of 3 passes a row of 2
        {256, 2, {}, KEY_BAD},
        {32768, 2, {}, KEY_END_COUNT},
        {32768, 2, {0x01, 0x00, 0x00}, KEY_END_LITERAL},
        {32768, 2, {0xFF, 0xFF}, KEY_END_RUN},
        {32768, 2, {0x00, 0x01, 0x00, 0x00, 0x01, 0x00}, KEY_END_COUNT},  // 0100h stores nothing
    };
    for (const Case& c : cases) {
        Dib d(c.w, 1, c.colors);
        MemSource s = src(c.data);
        EXPECT_EQ(decode_key_rows(s, d.img), c.result);
    }
}

TEST(Delta, XorForwardAndBackwardRestoresEachImage) {
    std::mt19937 rng(11);
    for (uint32_t colors : {2u, 16u, 256u, 32768u}) {
        std::vector<Pix> seq;
        Pix base = random_pix(37, 9, colors, rng, 2);
        seq.push_back(base);
        for (int k = 0; k < 5; ++k) {
            Pix n = seq.back();
            for (int i = 0; i < 40; ++i) n.at(int(rng() % 37), int(rng() % 9)) ^= uint16_t(rng() & (colors > 256 ? 0x7FFF : colors - 1));
            seq.push_back(n);
        }
        Dib d(37, 9, colors);
        Bytes key = rovtest::ch_key_frame(seq[0]);
        MemSource kk = src(key, 5);
        ASSERT_EQ(decode_key_rows(kk, d.img), KEY_OK);
        std::vector<Bytes> deltas;
        for (size_t k = 1; k < seq.size(); ++k) {
            Bytes dl = rovtest::ch_row_delta(seq[k - 1], seq[k]);
            dl.push_back(1);
            deltas.push_back(dl);
            ChangeRect r;
            MemSource s = src(dl);
            ASSERT_EQ(apply_delta_chunks(s, d.img, r), DeltaEnd::Done);
            ASSERT_EQ(d.bits, rovtest::expected_dib(seq[k])) << colors << " forward " << k;
        }
        for (size_t k = seq.size() - 1; k >= 1; --k) {
            ChangeRect r;
            MemSource s = src(deltas[k - 1]);
            ASSERT_EQ(apply_delta_chunks(s, d.img, r), DeltaEnd::Done);
            ASSERT_EQ(d.bits, rovtest::expected_dib(seq[k - 1])) << colors << " backward " << k;
        }
    }
}

TEST(Delta, RectangleCoversExactlyTheChangedPixels) {
    struct Case { int x0, y0, x1, y1; };
    for (Case c : {Case{0, 0, 0, 0}, Case{5, 3, 5, 3}, Case{2, 1, 300, 6}, Case{319, 7, 319, 7}}) {
        Pix a(320, 8, 256), b(320, 8, 256);
        b.at(c.x0, c.y0) = 9;
        b.at(c.x1, c.y1) = 9;
        Bytes dl = rovtest::ch_row_delta(a, b);
        dl.push_back(1);
        Dib d(320, 8, 256);
        ChangeRect r;
        MemSource s = src(dl);
        ASSERT_EQ(apply_delta_chunks(s, d.img, r), DeltaEnd::Done);
        EXPECT_EQ(r.left, std::min(c.x0, c.x1));
        EXPECT_EQ(r.right, std::max(c.x0, c.x1));
        EXPECT_EQ(r.top, c.y0);
        EXPECT_EQ(r.bottom, c.y1);
    }
}

TEST(Delta, MalformedDataStaysInsideTheImage) {
    struct Case { const char* what; Bytes data; DeltaEnd end; bool changes; };
    const Case cases[] = {
        {"skip words 8000h twice then a row", {9, 0x00, 0x80, 0x00, 0x80, 1, 0, 0, 0xFF, 7, 0, 0, 1}, DeltaEnd::Stopped, false},
        {"row beyond the height", {9, 0xF8, 0xFF, 1, 0, 0, 0xFF, 7, 0, 0, 1}, DeltaEnd::Stopped, false},
        {"skip beyond the width", {9, 1, 0, 8, 0xFF, 7, 0, 0, 1}, DeltaEnd::Stopped, false},
        {"run past the row end", {9, 1, 0, 6, 0xFD, 7, 0, 0, 1}, DeltaEnd::Stopped, false},
        {"literal past the row end", {9, 1, 0, 7, 2, 7, 7, 0, 0, 1}, DeltaEnd::Stopped, false},
        {"skip-only packet changes nothing", {9, 1, 0, 0, 0, 0, 0, 1}, DeltaEnd::Done, false},
        {"end of data inside a row", {9, 2, 0, 0, 0xFF, 3}, DeltaEnd::Stopped, true},
        {"linear beyond the height", {0, 0x40, 0, 0, 0, 1, 0, 7, 1}, DeltaEnd::NoDraw, false},
        {"linear past the row end", {0, 6, 0, 0, 0, 3, 0, 7, 7, 7, 1}, DeltaEnd::NoDraw, false},
        {"linear inside", {0, 9, 0, 0, 0, 2, 0, 7, 7, 1}, DeltaEnd::Done, true},
        {"palette cut short", {2, 4, 1, 2}, DeltaEnd::NoDraw, false},
        {"key frame inside a delta", {3, 1}, DeltaEnd::Stopped, false},
        {"settings skipped", {4, 5, 0, 6, 0, 1, 7, 0, 9, 9, 10, 3, 0, 1, 0, 1, 0, 2, 0, 11, 4, 13, 0, 1, 2, 1}, DeltaEnd::Done, false},
    };
    for (const Case& c : cases) {
        Dib d(8, 4, 256);
        Bytes guard(64, 0xAA);
        ChangeRect r;
        MemSource s = src(c.data);
        EXPECT_EQ(apply_delta_chunks(s, d.img, r), c.end) << c.what;
        bool changed = false;
        for (uint8_t v : d.bits) changed |= v != 0;
        EXPECT_EQ(changed, c.changes) << c.what;
        EXPECT_EQ(!r.empty(), c.changes) << c.what;
        if (!r.empty()) {
            EXPECT_GE(r.left, 0);
            EXPECT_LT(r.right, 8);
            EXPECT_LT(r.bottom, 4);
        }
    }
}

// A source that is not memory: the byte-at-a-time form of every decoder.
struct ByteSource {
    const uint8_t* p;
    const uint8_t* end;
    int get() { return p < end ? *p++ : -1; }
};

// A source that lends its bytes in windows of at most `size` bytes, as a file buffer does.
struct WindowSource {
    const uint8_t* p;
    const uint8_t* end;
    size_t size;
    int get() { return p < end ? *p++ : -1; }
    const uint8_t* window(size_t* n) {
        *n = std::min(size, size_t(end - p));
        return p;
    }
    void take(size_t n) { p += n; }
};

TEST(Delta, TrueColourDeltaThroughPointersMatchesTheByteForm) {
    // Deltas between random images, whole, cut at every length and with one byte changed, applied
    // to the same random image in memory, through windows of several sizes and a byte at a time;
    // guard bytes after the image must stay as they are.
    std::mt19937 rng(11);
    for (int w : {1, 2, 3, 4, 5, 7, 8, 9, 13, 130}) {
        const int h = 3;
        Pix a = random_pix(w, h, 32768, rng, 2), b = a;
        for (auto& v : b.v)
            if (rng() % 3 == 0) v = rng() % 4 ? uint16_t(rng() & 0x7FFF) : b.v[0];
        Bytes whole = rovtest::ch_row_delta(a, b);
        whole.push_back(1);
        const uint32_t stride = uint32_t(dib_stride(uint32_t(w), 32768));
        Bytes start(size_t(stride) * h);
        for (auto& v : start) v = uint8_t(rng());
        const size_t windows[] = {0, 1, 2, 3, 5, 8, 13, 64};  // 0: memory
        for (size_t cut = 0; cut <= whole.size(); ++cut)
            for (int variant = 0; variant < 4; ++variant) {
                Bytes dl(whole.begin(), whole.begin() + ptrdiff_t(cut));
                if (variant > 0 && !dl.empty()) dl[rng() % dl.size()] = uint8_t(rng());
                auto run = [&](auto& source, Bytes& bits, ChangeRect& rect) {
                    bits = start;
                    bits.resize(start.size() + 16, 0xA5);
                    Image img;
                    img.bits = bits.data();
                    img.width = w;
                    img.height = h;
                    img.stride = stride;
                    img.colors = 32768;
                    return apply_delta_chunks(source, img, rect);
                };
                Bytes want;
                ChangeRect want_rect;
                ByteSource bs{dl.data(), dl.data() + dl.size()};
                const DeltaEnd want_end = run(bs, want, want_rect);
                ASSERT_EQ(Bytes(want.end() - 16, want.end()), Bytes(16, 0xA5));
                for (size_t size : windows) {
                    Bytes bits;
                    ChangeRect rect;
                    DeltaEnd end;
                    if (size == 0) {
                        MemSource m{dl.data(), dl.data() + dl.size()};
                        end = run(m, bits, rect);
                    } else {
                        WindowSource ws{dl.data(), dl.data() + dl.size(), size};
                        end = run(ws, bits, rect);
                    }
                    SCOPED_TRACE(testing::Message() << "width " << w << " cut " << cut << " variant " << variant
                                                    << " window " << size);
                    ASSERT_EQ(end, want_end);
                    ASSERT_EQ(bits, want);
                    ASSERT_EQ(rect.empty(), want_rect.empty());
                    if (!rect.empty()) {
                        ASSERT_EQ(rect.left, want_rect.left);
                        ASSERT_EQ(rect.right, want_rect.right);
                        ASSERT_EQ(rect.top, want_rect.top);
                        ASSERT_EQ(rect.bottom, want_rect.bottom);
                    }
                }
            }
    }
}

TEST(Delta, SixteenColourLiteralOfThreeReadsTwoBytes) {
    Dib d(4, 1, 16);
    Bytes dl{9, 1, 0, 0, 3, 0x21, 0xF3, 0, 0, 1};
    ChangeRect r;
    MemSource s = src(dl);
    ASSERT_EQ(apply_delta_chunks(s, d.img, r), DeltaEnd::Done);
    EXPECT_EQ(d.bits[0], 1);
    EXPECT_EQ(d.bits[1], 2);
    EXPECT_EQ(d.bits[2], 3);
    EXPECT_EQ(d.bits[3], 0);  // the high nibble of the second byte is not applied
}

// ---------------------------------------------------------------------------------------------
// Writer coders.

namespace {
std::vector<uint32_t> key_row(const std::vector<uint32_t>& v, uint32_t colors) {
    std::vector<uint32_t> e(key_row_capacity(int32_t(v.size())));
    e.resize(encode_key_row(v.data(), int32_t(v.size()), colors, e.data()));
    return e;
}
Bytes packets(const std::vector<uint32_t>& xr, uint32_t colors, int32_t* count) {
    Bytes out(row_packet_capacity(int32_t(xr.size())));
    int64_t n = encode_row_packets(xr.data(), int32_t(xr.size()), colors, out.data(), count);
    out.resize(size_t(n));
    return out;
}
}  // namespace

TEST(Writer, KeyRowCodings) {
    const uint32_t X = 9, A = 4, B = 6;
    EXPECT_EQ(key_row({X, A, A, B}, 256), (std::vector<uint32_t>{3, X, A, A, B}));
    EXPECT_EQ(key_row({A, A, B}, 256), (std::vector<uint32_t>{0xFF, A, 0, B}));
    EXPECT_EQ(key_row({A}, 256), (std::vector<uint32_t>{0, A}));
    std::vector<uint32_t> red(300, 0x0000F8);
    uint32_t v = to_rgb15(0x0000F8);
    EXPECT_EQ(v, 0x7C00u);
    EXPECT_EQ(key_row(red, 32768), (std::vector<uint32_t>{0x81, v, 0x81, v, 0xD5, v}));
    EXPECT_EQ(key_row({8, 9}, 32768), (std::vector<uint32_t>{1, 0x400, 0x400}));
}

TEST(Writer, KeyRowsRoundTripThroughTheDecoder) {
    std::mt19937 rng(3);
    for (uint32_t colors : {2u, 16u, 256u, 32768u})
        for (int w : {1, 2, 3, 127, 128, 129, 255, 256, 257, 640}) {
            std::vector<uint32_t> vals(static_cast<size_t>(w));
            for (int i = 0; i < w; ++i) {
                if (i && rng() % 3) vals[i] = vals[i - 1];
                else vals[i] = colors > 256 ? (rng() & 0xF8F8F8) : (rng() % colors);
            }
            std::vector<uint32_t> e = key_row(vals, colors);
            ASSERT_LE(e.size(), key_row_capacity(w));
            Bytes b;
            for (uint32_t x : e) colors > 256 ? rovtest::put16(b, x) : rovtest::put8(b, x);
            Dib d(w, 1, colors);
            MemSource s = src(b);
            ASSERT_EQ(decode_key_rows(s, d.img), KEY_OK) << colors << " " << w;
            for (int i = 0; i < w; ++i) {
                if (colors > 256) {
                    uint8_t bgr[3];
                    rgb15_to_bgr(to_rgb15(vals[i]), bgr);
                    ASSERT_EQ(d.bits[i * 3], bgr[0]);
                    ASSERT_EQ(d.bits[i * 3 + 2], bgr[2]);
                } else {
                    ASSERT_EQ(d.bits[i], vals[i]) << colors << " " << w << " at " << i;
                }
            }
        }
}

TEST(Writer, RowPacketCodings) {
    int32_t n = 0;
    std::vector<uint32_t> one(8, 0);
    one[0] = 5;
    EXPECT_EQ(packets(one, 256, &n), (Bytes{0, 1, 5}));
    EXPECT_EQ(n, 1);
    std::vector<uint32_t> far(320, 0);
    far[300] = 5;
    EXPECT_EQ(packets(far, 256, &n), (Bytes{255, 0, 45, 1, 5}));
    EXPECT_EQ(n, 2);
    std::vector<uint32_t> gap(20, 0);
    gap[10] = 0x08;
    gap[12] = 0x08;
    // 32768 colours, T = 1: one literal of 3 values (the middle one 0)
    EXPECT_EQ(packets(gap, 32768, &n), (Bytes{10, 3, 0x00, 0x04, 0, 0, 0x00, 0x04}));
    gap[12] = 0;
    gap[13] = 0x08;
    EXPECT_EQ(packets(gap, 32768, &n), (Bytes{10, 1, 0x00, 0x04, 2, 1, 0x00, 0x04}));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(packets({7, 7, 7}, 256, &n), (Bytes{0, 0xFD, 7}));
    EXPECT_EQ(packets({7, 7, 7, 8}, 256, &n), (Bytes{0, 4, 7, 7, 7, 8}));
    EXPECT_EQ(packets({8, 8, 0x10}, 32768, &n), (Bytes{0, 0xFE, 0x00, 0x04, 0, 1, 0x00, 0x08}));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(packets({1, 2, 3}, 16, &n), (Bytes{0, 3, 0x21, 0x03}));
    std::vector<uint32_t> lit(200);
    for (int i = 0; i < 200; ++i) lit[i] = uint32_t(i % 2 + 1 + (i % 3) * 4);
    for (int i = 1; i < 200; ++i) ASSERT_NE(lit[i], lit[i - 1]);
    Bytes p = packets(lit, 256, &n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(p[1], 127);
    EXPECT_EQ(p[2 + 127], 0);
    EXPECT_EQ(p[3 + 127], 73);
}

TEST(Writer, RowPacketsRoundTripThroughTheDecoder) {
    std::mt19937 rng(5);
    for (uint32_t colors : {2u, 16u, 256u, 32768u})
        for (int w : {1, 2, 3, 127, 128, 129, 300, 640}) {
            for (int trial = 0; trial < 20; ++trial) {
                std::vector<uint32_t> xr(static_cast<size_t>(w), 0u);
                int density = int(rng() % 4);
                for (int i = 0; i < w; ++i) {
                    if (rng() % 4 < unsigned(density)) {
                        if (i && rng() % 2) xr[i] = xr[i - 1];
                        else xr[i] = colors > 256 ? (rng() & 0xF8F8F8) : (rng() % colors);
                    }
                }
                if (colors > 256)
                    for (auto& v : xr) if (to_rgb15(v) == 0) v = 0;
                int32_t n = 0;
                Bytes body = packets(xr, colors, &n);
                bool any = false;
                for (uint32_t v : xr) any |= v != 0;
                if (!any) {
                    EXPECT_EQ(n, 0);
                    continue;
                }
                Bytes dl{9};
                rovtest::put16(dl, n);
                rovtest::append(dl, body);
                rovtest::put16(dl, 0);
                dl.push_back(1);
                Dib d(w, 1, colors);
                ChangeRect r;
                MemSource s = src(dl);
                ASSERT_EQ(apply_delta_chunks(s, d.img, r), DeltaEnd::Done) << colors << " " << w;
                for (int i = 0; i < w; ++i) {
                    if (colors > 256) {
                        uint8_t bgr[3];
                        rgb15_to_bgr(to_rgb15(xr[i]), bgr);
                        ASSERT_EQ(d.bits[i * 3 + 1], bgr[1]) << w << " at " << i;
                    } else {
                        ASSERT_EQ(d.bits[i], xr[i]) << colors << " " << w << " at " << i;
                    }
                }
            }
        }
}
