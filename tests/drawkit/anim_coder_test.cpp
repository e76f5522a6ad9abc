// The recorder's pure coders: key-frame rows and the row-delta span coder, byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "drawkit/anim.h"
#include "drawkit/skip.h"

namespace {

using Words = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

// Gives the coder four words more than one and a half per pixel. A negative return fails the
// expectation and leaves an empty result, so the caller's comparison still runs instead of
// resizing to a huge length.
Words key_row(const Words& row) {
    Words out(row.size() + row.size() / 2 + 4);
    int n = code_key_row(row.data(), int(row.size()), out.data(), int(out.size()));
    EXPECT_GE(n, 0);
    out.resize(size_t(n < 0 ? 0 : n));
    return out;
}

// Decodes key-frame packet words of one row (the reading rule: bit 7 of the count tells a run).
Words decode_key_row(const Words& packets, size_t width) {
    // Only the low byte of a count word matters here, since run packets carry FFh in the high
    // byte. A clear bit 7 means c + 1 literal pixels, a set one 257 - c copies: 81h gives 128, D5h
    // gives 44 and FFh gives 2. A packet cut short makes at() throw.
    Words row;
    size_t i = 0;
    while (i < packets.size()) {
        unsigned c = packets[i++] & 0xFF;
        if (c & 0x80) {
            row.insert(row.end(), 257 - c, packets.at(i++));
        } else {
            for (unsigned k = 0; k <= c; ++k) row.push_back(packets.at(i++));
        }
        EXPECT_LE(row.size(), width) << "a packet passes the row's end";
    }
    return row;
}

Words repeat(uint16_t v, int n) { return Words(size_t(n), v); }
Words cat(std::initializer_list<Words> parts) {
    Words w;
    for (const Words& p : parts) w.insert(w.end(), p.begin(), p.end());
    return w;
}
Words distinct(int n, uint16_t from = 1) {
    Words w;
    for (int i = 0; i < n; ++i) w.push_back(uint16_t(from + i));
    return w;
}

TEST(KeyFrameRow, CodesTheDocumentedRows) {
    const uint16_t A = 0x1111, B = 0x2222, C = 0x3333, D = 0x4444;
    struct Case {
        const char* what;
        Words row;
        Words packets;
    } cases[] = {
        {"300 equal pixels: 128 + 128 + 44", repeat(A, 300), {0xFF81, A, 0xFF81, A, 0xFFD5, A}},
        {"A B B C: the run of two joins the literal", {A, B, B, C}, {0x0003, A, B, B, C}},
        {"one literal pixel", {A}, {0x0000, A}},
        {"a run of two", {A, A}, {0xFFFF, A}},
        {"run, single, run at the row's end stays apart", {A, A, B, C, C}, {0xFFFF, A, 0x0000, B, 0xFFFF, C}},
        {"run, literal, run of two, single", {A, A, B, C, C, D}, {0xFFFF, A, 0x0003, B, C, C, D}},
        {"a run of three after a literal stays a run", {A, B, B, B, C}, {0x0000, A, 0xFFFE, B, 0x0000, C}},
        {"129 equal: a rest of one is a literal", repeat(A, 129), {0xFF81, A, 0x0000, A}},
    };
    // Taken together the rows fix when a run of two joins a literal: it needs a literal directly
    // before it and more pixels after it. A B B C therefore becomes one literal of count 3, while
    // the closing C C of A A B C C keeps its own packet.
    for (const Case& c : cases) EXPECT_EQ(key_row(c.row), c.packets) << c.what;
}

TEST(KeyFrameRow, LiteralsCloseAt128Elements) {
    Words row = distinct(129);
    Words got = key_row(row);
    // One count word with 128 pixels, then a second count word with the last pixel: 131 words. The
    // pixels are numbered from 1, so the last one reads 129.
    ASSERT_EQ(got.size(), 1u + 128 + 1 + 1);
    EXPECT_EQ(got[0], 127);
    EXPECT_EQ(got[129], 0);
    EXPECT_EQ(got[130], 129);

    // A literal of 126 elements (count 125) takes a following run of two: 128 elements, closed.
    Words r2 = cat({distinct(126), repeat(900, 2), {901}});
    Words g2 = key_row(r2);
    ASSERT_GE(g2.size(), 129u);
    EXPECT_EQ(g2[0], 127);
    // Index 129 follows the first count word and its 128 pixels. The 901 left over has to open a
    // new literal, because the first is full.
    EXPECT_EQ(Words(g2.begin() + 129, g2.end()), (Words{0, 901}));
    // A literal of 127 elements (count 126) does not: the run stays a run.
    Words r3 = cat({distinct(127), repeat(900, 2), {901}});
    Words g3 = key_row(r3);
    EXPECT_EQ(g3[0], 126);
    EXPECT_EQ(Words(g3.begin() + 128, g3.end()), (Words{0xFFFF, 900, 0, 901}));
}

TEST(KeyFrameRow, SplitRunAfterLiteralNeverJoinsIt) {
    // Literal A, then 130 B (128 + 2), then C: the run of two is not next to the literal, so
    // joining it would swallow the 128-run's packet.
    const uint16_t A = 7, B = 8, C = 9;
    Words row = cat({{A}, repeat(B, 130), {C}});
    Words got = key_row(row);
    EXPECT_EQ(got, (Words{0, A, 0xFF81, B, 0xFFFF, B, 0, C}));
    // Decoding as well shows that both halves of the split run are still there: 1 + 128 + 2 + 1
    // pixels.
    EXPECT_EQ(decode_key_row(got, row.size()), row);
}

TEST(KeyFrameRow, RandomRowsRoundTripWithinTheBuffer) {
    std::mt19937 rng(5);
    for (int iter = 0; iter < 400; ++iter) {
        // Widths start at 2 because a single pixel needs two words, a count and a value, while the
        // capacity below would allow it only one.
        size_t width = 2 + rng() % 700;
        Words row;
        while (row.size() < width) {
            // Every third row draws from three values instead of 40, so neighbouring stretches
            // often merge and short runs meet literals more often.
            uint16_t v = uint16_t(rng() % (iter % 3 == 0 ? 3 : 40));
            // About a quarter of the stretches may reach 200 pixels, which takes them past the
            // 128-pixel packet limit.
            size_t n = (rng() % 4 == 0) ? 1 + rng() % 200 : 1 + rng() % 3;
            for (size_t k = 0; k < n && row.size() < width; ++k) row.push_back(v);
        }
        // This is the tight bound, without the spare words key_row adds: a coding that needs more
        // than one and a half words per pixel fails here.
        int cap = int(width + width / 2);
        Words out(static_cast<size_t>(cap));
        int n = code_key_row(row.data(), int(width), out.data(), cap);
        ASSERT_GE(n, 0) << "width " << width;
        out.resize(size_t(n));
        ASSERT_EQ(decode_key_row(out, width), row) << "iteration " << iter;
    }
}

// ---------------------------------------------------------------------------------------------
// Row-delta spans.

struct Coded {
    // The packet count travels with the bytes because the bytes hold no end mark; apply_packets
    // needs it to know when to stop.
    unsigned packets;
    Bytes bytes;
};

// The rd_ calls pass no handle between them, so they work on state the coder keeps: rd_begin has
// to come first, and the results are read before another row is begun. They are copied into a
// vector of their own because buf ends with this function. In the row, zero means an unchanged
// pixel.
Coded code_row(const Words& xorrow, uint16_t colors, bool wrap = false) {
    Bytes buf(xorrow.size() * 4 + 8);
    rd_begin(buf.data(), unsigned(buf.size()), colors, colors, wrap);
    EXPECT_EQ(rd_code_row(xorrow.data(), int(xorrow.size())), 0);
    return {rd_packet_count(), Bytes(rd_packet_data(), rd_packet_data() + rd_packet_bytes())};
}

// Positions are not checked against the width, so each x must lie inside the row; a repeated x
// keeps its last value.
Words row_with(size_t width, std::initializer_list<std::pair<int, uint16_t>> changes) {
    Words w(width, 0);
    for (auto [x, v] : changes) w[size_t(x)] = v;
    return w;
}

// Low byte first, the order in which values of more than 256 colours stand in the packets: 1234h
// becomes 34h, 12h.
Bytes le(std::initializer_list<uint16_t> words) {
    Bytes b;
    for (uint16_t w : words) {
        b.push_back(uint8_t(w));
        b.push_back(uint8_t(w >> 8));
    }
    return b;
}
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

TEST(RowDeltaSpans, CodesTheDocumentedRows) {
    const uint16_t a = 0x1234, b = 0x0567, c = 0x7ABC;
    struct Case {
        const char* what;
        uint16_t colors;
        bool wrap;
        Words row;
        unsigned packets;
        Bytes bytes;
    } cases[] = {
        {"only pixel 0 changed", 32768, false, row_with(8, {{0, a}}), 1, join({{0, 1}, le({a})})},
        {"x = 10 and 12: the one-pixel gap joins (T = 1)", 32768, false, row_with(20, {{10, a}, {12, c}}), 1,
         join({{10, 3}, le({a, 0, c})})},
        {"x = 10 and 13: two packets", 32768, false, row_with(20, {{10, a}, {13, c}}), 2,
         join({{10, 1}, le({a}), {2, 1}, le({c})})},
        {"x = 300 in a delta: skip 255 + 45", 32768, false, row_with(640, {{300, a}}), 2,
         join({{255, 0, 45, 1}, le({a})})},
        // The wrap delta goes on counting its gap after the last change: a skip-only packet follows.
        {"x = 300 in the wrap delta: skip 254 + 46", 32768, true, row_with(640, {{300, a}}), 3,
         join({{254, 0, 46, 1}, le({a}), {254, 0}})},
        {"x = 300 in the wrap delta of a 400-pixel row", 32768, true, row_with(400, {{300, a}}), 2,
         join({{254, 0, 46, 1}, le({a})})},
        {"256 colours: three equal values are a run", 256, false, row_with(8, {{0, 5}, {1, 5}, {2, 5}}), 1,
         {0, 0xFD, 5}},
        {"256 colours: A A A B is a literal of 4", 256, false, row_with(8, {{0, 5}, {1, 5}, {2, 5}, {3, 6}}), 1,
         {0, 4, 5, 5, 5, 6}},
        {"32768 colours: A A B is a run of two and a literal", 32768, false, row_with(8, {{0, a}, {1, a}, {2, b}}),
         2, join({{0, 0xFE}, le({a}), {0, 1}, le({b})})},
        {"16 colours: a b c packs two a byte, low nibble first", 16, false,
         row_with(8, {{0, 1}, {1, 2}, {2, 3}}), 1, {0, 3, 0x21, 0x03}},
        {"16 colours: a run value is one byte", 16, false, row_with(8, {{2, 9}, {3, 9}, {4, 9}}), 1,
         {2, 0xFD, 9}},
    };
    // Each packet is a skip byte, a count byte and its values. A count below 80h is a literal of
    // that length, and one above it a run of 256 less the count, so FDh is three pixels. In the
    // 640-pixel wrap row 339 unchanged pixels follow x = 300, enough for one trailing skip of 254;
    // in the 400-pixel row only 99 follow, so nothing is added.
    for (const Case& t : cases) {
        Coded got = code_row(t.row, t.colors, t.wrap);
        EXPECT_EQ(got.packets, t.packets) << t.what;
        EXPECT_EQ(got.bytes, t.bytes) << t.what;
    }
}

TEST(RowDeltaSpans, GapLimitByColourCount) {
    // A gap of T unchanged pixels between two changes is absorbed; T + 1 is not.
    struct Case {
        uint16_t colors;
        int T;
    } cases[] = {{32768, 1}, {256, 2}, {16, 4}};
    for (const Case& t : cases) {
        for (int gap : {t.T, t.T + 1}) {
            // The second change stands gap + 1 pixels after the first. For 256 colours a gap of 2
            // puts it at x = 6 and keeps one packet, while a gap of 3 puts it at x = 7 and makes
            // two.
            Words row = row_with(32, {{3, 1}, {3 + gap + 1, 2}});
            Coded got = code_row(row, t.colors);
            EXPECT_EQ(got.packets, gap <= t.T ? 1u : 2u) << t.colors << " colours, gap " << gap;
        }
    }
}

TEST(RowDeltaSpans, MinimumRunByColourCount) {
    // Inside a span a stretch of M equal values is a run; M - 1 stays in the literal.
    struct Case {
        uint16_t colors;
        int M;
    } cases[] = {{32768, 2}, {256, 4}, {16, 8}};
    for (const Case& t : cases) {
        for (int len : {t.M, t.M - 1}) {
            Words row(40, 0);
            int x = 0;
            // Two differing values before the stretch and another after it keep the span from
            // being all equal. A span of equal values only would become a run below M too, and
            // would hide the limit.
            row[size_t(x++)] = 1;
            row[size_t(x++)] = 2;
            for (int k = 0; k < len; ++k) row[size_t(x++)] = 3;
            row[size_t(x++)] = 4;
            Coded got = code_row(row, t.colors);
            if (len == t.M) {
                EXPECT_EQ(got.packets, 3u) << t.colors << " colours";  // literal, run, literal
                ASSERT_GE(got.bytes.size(), 2u);
                EXPECT_EQ(got.bytes[1], 2) << t.colors;                // the literal before the run
            } else if (len >= 2) {
                EXPECT_EQ(got.packets, 1u) << t.colors << " colours";
                // The literal holds the two values before the stretch, the stretch and the one
                // after it: for 256 colours, 3 + 3 = 6.
                EXPECT_EQ(got.bytes[1], unsigned(len + 3)) << t.colors;
            }
        }
    }
}

TEST(RowDeltaSpans, SplitsAt127Values) {
    // 200 changed pixels, no two neighbours equal: a literal of 127, then a packet of skip 0 with 73.
    Words row(256, 0);
    for (int x = 0; x < 200; ++x) row[size_t(x)] = uint16_t(x + 1);
    Coded got = code_row(row, 32768);
    EXPECT_EQ(got.packets, 2u);
    // Two header bytes and 127 two-byte values come to 256 bytes, so the second packet's skip and
    // count stand at 256 and 257, followed by 73 values in 146 bytes.
    ASSERT_EQ(got.bytes.size(), size_t(2 + 254 + 2 + 146));
    EXPECT_EQ(got.bytes[0], 0);
    EXPECT_EQ(got.bytes[1], 127);
    EXPECT_EQ(got.bytes[256], 0);
    EXPECT_EQ(got.bytes[257], 73);

    // A run of 200 equal changed values: 127 (81h) and 73 (B7h).
    Words run(256, 0);
    for (int x = 0; x < 200; ++x) run[size_t(x)] = 0x0F0F;
    Coded r = code_row(run, 32768);
    EXPECT_EQ(r.packets, 2u);
    EXPECT_EQ(r.bytes, join({{0, 0x81}, le({0x0F0F}), {0, 0xB7}, le({0x0F0F})}));

    // Absorbing a gap so that the span reaches exactly 127 does not split it; 128 does.
    Words exact(140, 0);
    // 125 changed pixels, one absorbed gap pixel and the change at 126 make 127.
    for (int x = 0; x < 125; ++x) exact[size_t(x)] = uint16_t(x + 1);
    exact[126] = 999;
    Coded e = code_row(exact, 32768);
    EXPECT_EQ(e.packets, 1u);
    EXPECT_EQ(e.bytes[1], 127);
    Words over(140, 0);
    // One more changed pixel makes 128. The first packet then ends with the zero of the gap pixel,
    // and 999 is left alone in a packet with skip 0.
    for (int x = 0; x < 126; ++x) over[size_t(x)] = uint16_t(x + 1);
    over[127] = 999;
    Coded o = code_row(over, 32768);
    EXPECT_EQ(o.packets, 2u);
    EXPECT_EQ(o.bytes[1], 127);
    EXPECT_EQ(Bytes(o.bytes.end() - 4, o.bytes.end()), join({{0, 1}, le({999})}));
}

TEST(RowDeltaSpans, LongGapsAndTheRunFinders) {
    // A gap of 600 at the row's start: two packets of skip 255 and the rest; the wrap delta
    // counts 254 per packet.
    Words row = row_with(1024, {{600, 7}});
    // 600 is 255 + 255 + 90, and in the wrap delta 254 + 254 + 92. The 423 unchanged pixels after
    // the change add one more skip of 254 there; the rest of 169 is not written.
    EXPECT_EQ(code_row(row, 256).bytes, (Bytes{255, 0, 255, 0, 90, 1, 7}));
    EXPECT_EQ(code_row(row, 256, true).bytes, (Bytes{254, 0, 254, 0, 92, 1, 7, 254, 0}));

    const uint16_t v[] = {1, 2, 2, 3, 3, 3, 4};
    // look_same returns the start of the first stretch of at least the asked length, or null when
    // there is none or the input is shorter than that. scan_same measures the equal stretch at the
    // start, capped by the given length.
    EXPECT_EQ(look_same(v, 7, 3), v + 3);
    EXPECT_EQ(look_same(v, 7, 2), v + 1);
    EXPECT_EQ(look_same(v, 7, 4), nullptr);
    EXPECT_EQ(look_same(v, 2, 3), nullptr);
    EXPECT_EQ(scan_same(v + 3, 4), 3);
    EXPECT_EQ(scan_same(v + 3, 2), 2);
    EXPECT_EQ(scan_same(v, 0), 0);

    // The widest screen row is coded; a wider row is refused.
    Words widest(32769, 0);
    widest[32767] = 3;
    // The gap of 32767 is 128 skips of 255 and a rest of 127, and that rest goes into the packet
    // holding the change: 129 packets.
    EXPECT_EQ(code_row(Words(widest.begin(), widest.end() - 1), 32768).packets, 129u);
    Bytes buf(widest.size() * 4);
    // Called directly because code_row expects a return of 0, and a refused row returns 1.
    rd_begin(buf.data(), unsigned(buf.size()), 32768, 32768, false);
    EXPECT_EQ(rd_code_row(widest.data(), int(widest.size())), 1);
}

// Decodes the packets of one row (the reading rules of the format) onto a zero row.
Words apply_packets(const Coded& c, size_t width, uint16_t colors) {
    Words row(width, 0);
    size_t x = 0, i = 0;
    for (unsigned k = 0; k < c.packets; ++k) {
        // A skip-only packet has count 0: it moves x on and falls through to a literal loop that
        // does nothing. The at() calls throw if a packet runs past the row or the bytes.
        x += c.bytes.at(i++);
        unsigned n = c.bytes.at(i++);
        if (n & 0x80) {
            // With 16 colours a run's value still takes a whole byte; only literals are packed two
            // to a byte.
            uint16_t v = colors > 256 ? uint16_t(c.bytes.at(i) | (c.bytes.at(i + 1) << 8)) : c.bytes.at(i);
            i += colors > 256 ? 2 : 1;
            for (unsigned p = 0; p < 256 - n; ++p) row.at(x++) ^= v;
        } else if (colors > 256) {
            for (unsigned p = 0; p < n; ++p, i += 2) row.at(x++) ^= uint16_t(c.bytes.at(i) | (c.bytes.at(i + 1) << 8));
        } else if (colors == 256) {
            for (unsigned p = 0; p < n; ++p) row.at(x++) ^= c.bytes.at(i++);
        } else {
            for (unsigned p = 0; p < n; p += 2) {
                uint8_t b = c.bytes.at(i++);
                row.at(x++) ^= uint16_t(b & 15);
                // With an odd count the last byte's high nibble belongs to no pixel, so it must
                // not move x.
                if (p + 1 < n) row.at(x++) ^= uint16_t(b >> 4);
            }
        }
    }
    // Leftover bytes would mean that the packet count and the data disagree.
    EXPECT_EQ(i, c.bytes.size());
    return row;
}

TEST(RowDeltaSpans, RandomRowsRoundTrip) {
    std::mt19937 rng(11);
    for (uint16_t colors : {uint16_t(32768), uint16_t(256), uint16_t(16)}) {
        uint16_t mask = colors > 256 ? 0x7FFF : colors == 256 ? 0xFF : 0x0F;
        for (int iter = 0; iter < 300; ++iter) {
            size_t width = 1 + rng() % 900;
            Words row(width, 0);
            size_t x = 0;
            while (x < width) {
                size_t n = 1 + rng() % (rng() % 5 == 0 ? 300 : 6);
                bool changed = rng() % 2;
                // Drawn from 1 to mask, never 0, because a zero would turn a changed pixel into an
                // unchanged one.
                uint16_t v = uint16_t(1 + rng() % mask) & mask;
                bool same = rng() % 2;
                for (size_t k = 0; k < n && x < width; ++k, ++x)
                    row[x] = changed ? (same ? v : uint16_t(1 + rng() % mask) & mask) : 0;
            }
            for (bool wrap : {false, true}) {
                Coded c = code_row(row, colors, wrap);
                ASSERT_EQ(apply_packets(c, width, colors), row) << colors << " colours, iteration " << iter;
                // The worst case is a lone change with more than 256 colours: skip, count and two
                // value bytes for one pixel.
                ASSERT_LE(c.bytes.size(), width * 4);
            }
        }
    }
}

// The coding of a changed row read pixel by pixel, left to right, as the rules state it: a
// reference for the coder, which takes whole runs of pixels at a time.
struct PixelCoder {
    // Every packet begins with a call to skip, which is also where packets are counted. Each skip
    // must therefore be followed by exactly one count byte: a plain 0 for a skip-only packet, or
    // the one that literal or run writes.
    uint16_t colors;
    bool wrap;
    Bytes out;
    unsigned packets = 0;

    // The longest gap of unchanged pixels that a span absorbs.
    int T() const { return colors > 256 ? 1 : colors == 256 ? 2 : 4; }
    // The shortest stretch of equal values that is cut out of a span as a run.
    int M() const { return colors > 256 ? 2 : colors == 256 ? 4 : 8; }
    void skip(unsigned s) {
        out.push_back(uint8_t(s));
        ++packets;
    }
    void value(uint16_t v) {
        out.push_back(uint8_t(v));
        if (colors > 256) out.push_back(uint8_t(v >> 8));
    }
    void literal(const uint16_t* p, int k) {
        out.push_back(uint8_t(k));
        if (colors > 256 || colors == 256) {
            for (int i = 0; i < k; ++i) value(p[i]);
            return;
        }
        // The first pixel of each pair goes into the low nibble; an odd last pixel leaves the high
        // nibble 0, so 1 2 3 gives 21h 03h.
        for (int i = 0; i < k; i += 2) out.push_back(uint8_t((p[i] & 15) | (i + 1 < k ? (p[i + 1] & 15) << 4 : 0)));
    }
    void run(uint16_t v, int g) {
        // Lengths run from 2 to 127, giving FEh down to 81h, so bit 7 is set and tells a run from
        // a literal.
        out.push_back(uint8_t(256 - g));
        value(v);
    }
    // Needs at least one value, since it counts the first without looking at n.
    static int same_from(const uint16_t* p, int n) {
        int k = 1;
        while (k < n && p[k] == p[0]) ++k;
        return k;
    }
    // A span: literals and runs of at least M equal values, the packets after the first with skip 0.
    void span(const uint16_t* p, int n) {
        // Expects the skip byte of its first packet to be written already, and n to be at most 127
        // so that a count fits its seven bits. Each pass codes the literal before the next run,
        // then that run; the loop ends when no stretch of M values is left.
        while (n > 0) {
            int at = 0;
            while (at + M() <= n && same_from(p + at, M()) < M()) ++at;
            if (at + M() > n) break;
            if (at > 0) {
                literal(p, at);
                skip(0);
                p += at;
                n -= at;
            }
            // The search compares only M values, so the run's full length is measured here.
            const int g = same_from(p, n);
            run(p[0], g);
            p += g;
            n -= g;
            // Only when values remain, or the row would end in a skip without a count.
            if (n > 0) skip(0);
        }
        // A rest that is equal throughout is a run from two values up, even below M. With 256
        // colours 5 5 5 5 6 6 gives a run of four and then a run of two.
        if (n > 1 && same_from(p, n) == n) {
            run(p[0], n);
        } else if (n > 0) {
            literal(p, n);
        }
    }
    void row(const Words& r) {
        const int width = int(r.size());
        bool in_span = false;
        // The open span begins at start and is L pixels long, absorbed gaps included; G counts the
        // unchanged pixels since its last change. The span's skip byte is already in out while its
        // values wait, because a short gap may still lengthen it.
        int start = 0, L = 0, G = 0;
        for (int x = 0; x < width; ++x) {
            const bool changed = r[size_t(x)] != 0;
            if (in_span && changed) {
                if (L == 127) {
                    span(&r[size_t(start)], L);
                    skip(0);
                    L = 0;
                    start += 127;
                }
                ++L;
            } else if (in_span) {
                in_span = false;
                G = 1;
            } else if (!changed) {
                // Once the gap is longer than T no later change can join the span, so it is coded
                // now.
                if (L > 0 && G > T()) {
                    span(&r[size_t(start)], L);
                    L = 0;
                }
                // Tested before this pixel is counted, so a gap of exactly 254 before a change
                // stays in that change's own skip byte, and a 255th unchanged pixel is what brings
                // out the skip-only packet.
                if (wrap && G == 254) {
                    skip(254);
                    out.push_back(0);
                    G = 0;
                }
                ++G;
            } else if (L > 0 && G <= T()) {
                // The absorbed pixels become zero values inside the span: changes at 10 and 12
                // give 1 + 1 + 1 = 3.
                L += G + 1;
                G = 0;
                in_span = true;
                // Absorbing can pass the limit by several pixels at once: 126 + 1 + 1 = 128 is
                // coded as 127, and one pixel stays open behind a skip of 0.
                while (L > 127) {
                    span(&r[size_t(start)], 127);
                    skip(0);
                    L -= 127;
                    start += 127;
                }
            } else {
                // A gap of exactly T + 1 ends with the span still open, as with changes at 10 and
                // 13 when T is 1, so it has to be coded before the new skip.
                if (L > 0) span(&r[size_t(start)], L);
                // A gap of 255 fits one skip byte; 300 becomes 255 and 45. In the wrap delta G is
                // at most 254 here, so the loop does not run.
                for (; G > 255; G -= 255) {
                    skip(255);
                    out.push_back(0);
                }
                skip(unsigned(G));
                L = 1;
                G = 0;
                start = x;
                in_span = true;
            }
        }
        // L leaves out a gap still being counted, so unchanged pixels at the row's end are not
        // coded with the span.
        if (L > 0) span(&r[size_t(start)], L);
    }
};

// Rows of every kind of stretch (short and long gaps, changed runs across the longest literal,
// runs of equal values, stretches across 64-pixel boundaries) code to the reference's bytes.
TEST(RowDeltaSpans, RandomRowsCodeAsPixelByPixel) {
    std::mt19937 rng(5);
    for (uint16_t colors : {uint16_t(32768), uint16_t(256), uint16_t(16)}) {
        const uint16_t mask = colors > 256 ? 0x7FFF : colors == 256 ? 0xFF : 0x0F;
        for (int iter = 0; iter < 400; ++iter) {
            const size_t width = 1 + rng() % 1100;
            Words row(width, 0);
            for (size_t x = 0; x < width;) {
                const unsigned kind = rng() % 8;
                // Half the stretches are 1 to 6 pixels long, around the gap and run limits; a
                // quarter reach up to 300, and a quarter are 120 to 139, around the 127-value
                // split.
                const size_t n = kind < 4 ? 1 + rng() % 6 : kind < 6 ? 1 + rng() % 300 : 120 + rng() % 20;
                const bool changed = rng() % 2;
                const bool same = rng() % 3 == 0;
                const uint16_t v = uint16_t(1 + rng() % mask);
                for (size_t k = 0; k < n && x < width; ++k, ++x)
                    row[x] = changed ? (same ? v : uint16_t(1 + rng() % mask)) : 0;
            }
            for (bool wrap : {false, true}) {
                PixelCoder ref{colors, wrap, {}};
                ref.row(row);
                Coded c = code_row(row, colors, wrap);
                ASSERT_EQ(c.packets, ref.packets) << colors << " colours, wrap " << wrap << ", iteration " << iter;
                // Comparing bytes is stricter than a round trip, since different packet divisions
                // can decode to the same row.
                ASSERT_EQ(c.bytes, ref.out) << colors << " colours, wrap " << wrap << ", iteration " << iter;
            }
        }
    }
}

}  // namespace
