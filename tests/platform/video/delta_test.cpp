// Codes 59 and 60: one ROV delta XORed onto the screen from memory (plain or through EMS pages) or
// from byte and word readers; settings chunks skipped; a second application gives the screen back.
#include <gtest/gtest.h>

#include <random>

#include "tests/platform/video/fixture.h"
#include "tests/support/rov_writer.h"

namespace {

using rovtest::Bytes;
using rovtest::Pix;
using videotest::Screen;

// Applies ROV deltas to the screen through GR_DELTA_FROM_MEMORY and GR_DELTA_FROM_STREAM and
// checks the resulting pixels and return codes. A delta is an XOR, so the main tests draw image a,
// apply the delta to get b, and apply it again to get a back. Deltas come from the rovtest writer
// or are spelled out byte by byte, and a complete one ends with the byte 1. The stream readers
// share stream_data and stream_pos, which must be set before each call because reading moves the
// position on.
struct ModeCase {
    const char* driver;
    int mode;
};

// Reads the screen back pixel by pixel into the layout of the source images, so that comparing the
// two v vectors covers the whole screen.
Pix screen_image(const Screen& s) {
    Pix p(s.w(), s.h(), s.info.colors);
    for (int y = 0; y < s.h(); ++y)
        for (int x = 0; x < s.w(); ++x) p.at(x, y) = s.px(x, y);
    return p;
}

void draw(Screen& s, const Pix& p) {
    for (int y = 0; y < p.h; ++y) {
        s.gr(GR_MOVE_TO, 0, y);
        s.gr(GR_WRITE_ROW, &p.v[size_t(y) * p.w], p.w);
    }
}

// A scene and a second image differing in scattered pixels, a run, and rows near the bottom.
std::pair<Pix, Pix> scenes(const Screen& s) {
    // The fixed seed gives the same scenes, and so the same deltas, on every run.
    std::mt19937 rng(7);
    // Keeps values within the mode: 15 for 16 colours, 255 for 256 colours, and 15 bits for the
    // high-colour mode.
    uint16_t mask = s.info.colors > 256 ? 0x7FFF : uint16_t(s.info.colors - 1);
    Pix a(s.w(), s.h(), s.info.colors);
    for (auto& v : a.v) v = uint16_t(rng() & mask);
    Pix b = a;
    // At most 500 pixels change here, since a position can come up twice and the XOR value can be
    // 0.
    for (int i = 0; i < 500; ++i) b.at(int(rng() % b.w), int(rng() % b.h)) ^= uint16_t(rng() & mask);
    for (int x = 10; x < 200; ++x) b.at(x, 3) = 1;
    // Makes the delta reach the very last row of the screen.
    for (int x = 0; x < b.w; ++x) b.at(x, b.h - 1) = uint16_t(x & mask);
    return {a, b};
}

Bytes settings_chunks() {
    Bytes d;
    // A palette that is grey throughout: if the chunk were applied, the DAC entry compared at the
    // end of the test could change.
    std::vector<uint8_t> rgb(768, 0x11);
    rovtest::append(d, rovtest::ch_palette(rgb));
    rovtest::append(d, rovtest::ch_delay(0));
    rovtest::append(d, rovtest::ch_loop(3, 2, 1, 4));
    rovtest::append(d, rovtest::ch_loop(0, -1));
    rovtest::append(d, rovtest::ch_sound(1, 9));
    rovtest::append(d, rovtest::ch_volume_pan(200, 10));
    rovtest::append(d, rovtest::ch_event(77));
    rovtest::append(d, rovtest::ch_sound_repeat(2, 3));
    return d;
}

// The readers are passed as plain functions without a context argument, so their data and position
// have to live outside them.
const Bytes* stream_data = nullptr;
size_t stream_pos = 0;
int next_byte() { return stream_pos < stream_data->size() ? (*stream_data)[stream_pos++] : -1; }
// Low byte first: 38h, FFh gives FF38h. The result is a long so that the word FFFFh stays distinct
// from -1, which reports that either byte was missing.
long next_word() {
    int lo = next_byte();
    int hi = lo < 0 ? -1 : next_byte();
    return hi < 0 ? -1 : long(lo | (hi << 8));
}

class DeltaApply : public testing::TestWithParam<ModeCase> {};

TEST_P(DeltaApply, MemoryAndStreamDeltasGiveTheImageAndTwiceGiveTheScreenBack) {
    Screen s;
    ASSERT_TRUE(s.open(GetParam().driver, GetParam().mode));
    auto [a, b] = scenes(s);
    Bytes delta = settings_chunks();
    rovtest::append(delta, rovtest::ch_row_delta(a, b));
    delta.push_back(1);
    // Taken before any delta runs, to show at the end that the palette chunk was skipped.
    auto dac_before = video::dac(5);
    draw(s, a);

    EXPECT_EQ(s.gr(GR_DELTA_FROM_MEMORY, s.info.mode, -1, GR_STORAGE_MEMORY, delta.data()), 0);
    EXPECT_EQ(screen_image(s).v, b.v);
    EXPECT_EQ(s.gr(GR_DELTA_FROM_MEMORY, s.info.mode, -1, -6, delta.data()), 0);   // a copy
    EXPECT_EQ(screen_image(s).v, a.v);

    stream_data = &delta;
    stream_pos = 0;
    EXPECT_EQ(s.gr(GR_DELTA_FROM_STREAM, s.info.mode, &next_byte, &next_word), 0);
    EXPECT_EQ(screen_image(s).v, b.v);
    EXPECT_EQ(stream_pos, delta.size());   // pulled up to the end byte, no further
    // Rewound, because the first pass left the position at the end of the data.
    stream_pos = 0;
    EXPECT_EQ(s.gr(GR_DELTA_FROM_STREAM, s.info.mode, &next_byte, &next_word), 0);
    EXPECT_EQ(screen_image(s).v, a.v);
    EXPECT_EQ(video::dac(5), dac_before);   // settings chunks change nothing
}

class LinearDelta : public testing::TestWithParam<ModeCase> {};

TEST_P(LinearDelta, XorsConsecutivePixels) {
    Screen s;
    ASSERT_TRUE(s.open(GetParam().driver, GetParam().mode));
    auto [a, b] = scenes(s);
    Pix c = a;
    // These are the 35 pixels from x = 5 to 39 on row 7, the same span that ch_linear is given.
    // Elsewhere c equals a, so a stray write shows up in the comparison.
    for (int x = 5; x < 40; ++x) c.at(x, 7) = b.at(x, 7) ^ 3;
    Bytes delta = rovtest::ch_linear(a, c, 5, 7, 35);
    delta.push_back(1);
    draw(s, a);
    EXPECT_EQ(s.gr(GR_DELTA_FROM_MEMORY, s.info.mode, -1, GR_STORAGE_MEMORY, delta.data()), 0);
    EXPECT_EQ(screen_image(s).v, c.v);
}

std::string mode_name(const testing::TestParamInfo<ModeCase>& i) {
    return std::string(i.param.driver) + "_mode" + std::to_string(i.param.mode);
}

INSTANTIATE_TEST_SUITE_P(Modes, DeltaApply,
                         testing::Values(ModeCase{"vga", 11}, ModeCase{"vga", 7},
                                         ModeCase{"vesa16", 15}, ModeCase{"tseng32", 24}),
                         mode_name);
// Linear deltas occur only in files of modes with 256 colours or fewer.
INSTANTIATE_TEST_SUITE_P(PaletteModes, LinearDelta,
                         testing::Values(ModeCase{"vga", 11}, ModeCase{"vga", 7}, ModeCase{"vesa16", 15}),
                         mode_name);

TEST(DeltaApply, BadDeltasStopWithMinusOne) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 7));   // 320 x 200
    // The row words are signed: 38h, FFh is FF38h, or -200, and rows end at 199. The x case skips
    // 200 + 200 = 400 pixels on a width of 320, and the run case starts at 250 and would end after
    // 250 + 127 = 377.
    const std::vector<std::pair<const char*, Bytes>> in_memory = {
        {"key frame chunk", {3, 0, 0, 1}},
        {"sound file chunk", {5, 0, 'a', 0, 1}},
        {"type 8", {8, 1}},
        {"frame table chunk", {12, 1}},
        {"title chunk", {14, 0, 1}},
        {"row beyond the height", {9, 0x38, 0xFF, 1, 0, 0, 0xFF, 5, 0, 0, 1}},   // skip 200 rows
        {"x beyond the width", {9, 2, 0, 200, 0, 200, 0xFF, 1, 0, 0, 1}},
        {"run past the width", {9, 1, 0, 250, 0x81, 5, 0, 0, 1}},
    };
    for (const auto& [name, bytes] : in_memory)
        EXPECT_EQ(s.gr(GR_DELTA_FROM_MEMORY, 7, -1, GR_STORAGE_MEMORY, bytes.data()), -1) << name;
    EXPECT_EQ(s.count_all(0), 320 * 200);   // nothing valid came before the faults

    // Here the readers run out and return -1 in the middle of the work, which must come back as a
    // failed call.
    const std::vector<std::pair<const char*, Bytes>> streamed = {
        {"no end byte", {4, 2, 0}},
        {"row delta cut short", {9, 1, 0, 1}},
        {"palette cut short", {2, 2, 1, 2, 3}},
        {"empty", {}},
    };
    for (const auto& [name, bytes] : streamed) {
        stream_data = &bytes;
        stream_pos = 0;
        EXPECT_EQ(s.gr(GR_DELTA_FROM_STREAM, 7, &next_byte, &next_word), -1) << name;
    }
}

// Hand-made row deltas: each case names the pixels of row 2 (after one skip word) it changes.
struct Packets {
    const char* name;
    const char* driver;
    int mode;
    Bytes body;                                   // the packets of one row, after the count word
    // Goes into the row's count word, so it must agree with the number of packets in body.
    int packets;
    std::vector<std::pair<int, uint16_t>> set;    // x and XOR value; every other pixel stays 0
};

TEST(DeltaApply, RowDeltaPacketsChangeExactlyTheirPixels) {
    auto run = [](int from, int n, uint16_t v) {
        std::vector<std::pair<int, uint16_t>> r;
        for (int i = 0; i < n; ++i) r.push_back({from + i, v});
        return r;
    };
    // A packet is a skip byte, a count byte and data. Counts up to 7Fh announce literals; from 81h
    // on, 256 minus the count is the length of a run, so FDh repeats three times. In "x stands
    // behind a packet", skip 2 puts 7 and 8 at x = 2 and 3, x is then 4, and skip 3 starts the run
    // of two at 7. With 16 colours, literals are packed two to a byte, low half first: 21h gives
    // 1, then 2.
    const std::vector<Packets> cases = {
        {"FFh is a run of one pixel", "vga", 7, {4, 0xFF, 9}, 1, {{4, 9}}},
        {"81h is a run of 127", "vga", 7, {0, 0x81, 3}, 1, run(0, 127, 3)},
        {"7Fh is 127 literals", "vga", 7, [] { Bytes b{1, 0x7F}; for (int i = 0; i < 127; ++i) b.push_back(uint8_t(i + 1)); return b; }(), 1,
         [] { std::vector<std::pair<int, uint16_t>> r; for (int i = 0; i < 127; ++i) r.push_back({1 + i, uint16_t(i + 1)}); return r; }()},
        {"skip-only packets count", "vga", 7, {255, 0, 10, 0xFF, 6}, 2, {{265, 6}}},
        {"x stands behind a packet", "vga", 7, {2, 2, 7, 8, 3, 0xFE, 5}, 2, {{2, 7}, {3, 8}, {7, 5}, {8, 5}}},
        {"16 colours: odd literal", "vga", 11, {1, 3, 0x21, 0x03}, 1, {{1, 1}, {2, 2}, {3, 3}}},
        {"16 colours: byte run value", "vga", 11, {0, 0xFD, 0x0C}, 1, run(0, 3, 0x0C)},
        {"32768 colours: word values", "tseng32", 24, {1, 0xFE, 0x1F, 0x7C, 0, 1, 0xE0, 0x03}, 2,
         {{1, 0x7C1F}, {2, 0x7C1F}, {3, 0x03E0}}},
    };
    for (const Packets& c : cases) {
        Screen s;
        ASSERT_TRUE(s.open(c.driver, c.mode));
        // FEh, FFh is the word -2, the row skip; the positive word after it is the packet count of
        // row 2.
        Bytes delta = {9, 0xFE, 0xFF, uint8_t(c.packets), 0};   // skip 2 rows, then one row
        rovtest::append(delta, c.body);
        // The zero word closes the row delta and the 1 ends the whole delta.
        rovtest::append(delta, {0, 0, 1});
        EXPECT_EQ(s.gr(GR_DELTA_FROM_MEMORY, c.mode, -1, GR_STORAGE_MEMORY, delta.data()), 0) << c.name;
        std::vector<uint16_t> want(size_t(s.w()), 0);
        for (auto [x, v] : c.set) want[size_t(x)] = v;
        for (int x = 0; x < s.w(); ++x) ASSERT_EQ(s.px(x, 2), want[size_t(x)]) << c.name << " x=" << x;
        // Catches changes in other rows. It works because the screen starts at 0 and each case
        // lists distinct x positions with non-zero values.
        EXPECT_EQ(s.count_all(0), s.w() * s.h() - int(c.set.size())) << c.name;
    }
}

TEST(DeltaApply, EmsCachedDeltaRunsOverTheFollowingLogicalPages) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 7, "clock=manual,ems=1024"));
    auto [a, b] = scenes(s);
    Bytes delta = rovtest::ch_row_delta(a, b);
    delta.push_back(1);
    // Only 1000 bytes fit into the rest of the first page used, so this size guarantees that the
    // delta crosses a page border.
    ASSERT_GT(delta.size(), 2000u);
    pc::Regs r;
    r.ax = 0x4300;   // allocate 4 pages
    r.bx = 4;
    pc::int86(0x67, r);
    ASSERT_EQ(r.ah(), 0);
    uint16_t handle = r.dx;
    pc::Regs f;
    f.ax = 0x4100;
    pc::int86(0x67, f);
    ASSERT_EQ(f.ah(), 0);
    uint16_t frame = f.bx;
    // Write the delta from offset 16384 - 1000 of logical page 1 on, one page at a time.
    const size_t start = 16384 - 1000;
    size_t done = 0;
    for (int page = 1; done < delta.size(); ++page) {
        pc::Regs m;
        // AL = 0 selects physical page 0, so each logical page in turn appears at the start of the
        // frame.
        m.ax = 0x4400;
        m.bx = uint16_t(page);
        m.dx = handle;
        pc::int86(0x67, m);
        ASSERT_EQ(m.ah(), 0);
        // The first page is filled from offset 15384 to its end, which takes 1000 bytes; later
        // pages are filled from offset 0.
        size_t off = page == 1 ? start : 0;
        size_t n = std::min(delta.size() - done, 16384 - off);
        std::memcpy(pc::MK_FP(frame, uint16_t(off)), delta.data() + done, n);
        done += n;
    }
    draw(s, a);
    // This gives only the offset within the frame. The loop has left a later page mapped there, so
    // the call must map logical page 1 itself, from the handle and page number it is given.
    void* location = pc::MK_FP(frame, uint16_t(start));
    EXPECT_EQ(s.gr(GR_DELTA_FROM_MEMORY, 7, int(handle), 1, location), 0);
    EXPECT_EQ(screen_image(s).v, b.v);
    // The second run must again begin at logical page 1, whatever page the first one left mapped.
    EXPECT_EQ(s.gr(GR_DELTA_FROM_MEMORY, 7, int(handle), 1, location), 0);
    EXPECT_EQ(screen_image(s).v, a.v);
}

}  // namespace
