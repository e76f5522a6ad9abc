// The flic reader and writer in process, on a fresh machine with the built display drivers: a
// table of small hand-made frames against the screen and the palette they must leave, the writer's
// line coders on the edge cases of the format, and whole frames, headers and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "drawkit/drawkit.h"
#include "drawkit/globals.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "platform/video/adapter.h"
#include "tests/support/flic_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/flicport/flicport.h"

namespace {

namespace fs = std::filesystem;
using flictest::Bytes;
using flictest::Image;

// Each test gets a scratch directory that the emulated machine sees as drive C, so a file saved
// through at("T.FLC") is the one the flic code opens as C:\T.FLC. Tests call start themselves,
// with the mode they need, and may call it again for a fresh machine.
struct FlicUnit : testing::Test {
    fs::path dir;
    void SetUp() override {
        // The test's own name is part of the path, so two tests of this fixture do not share
        // files.
        dir = testdir::scratch(std::string("flicunit_") + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // An ASSERT can leave a test while a write fault is still armed, so the fault is cleared
        // here as well and does not carry over into the next test.
        dos::fault::clear();
        ::unsetenv("BRAMWICK");
        // With an error_code, a directory that cannot be removed does not throw out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Resets the machine and sets the graphics mode. A failed ASSERT in here returns from start
    // only; the calling test goes on.
    void start(int mode, const std::string& extra = "") {
        std::string desc = "clock=manual,drive.C=" + dir.string() + ",drive.D=" + ROVKIT_BIN_DIR + "/drivers";
        if (!extra.empty()) desc += "," + extra;
        pc::Machine::reset(desc);
        ::setenv("BRAMWICK", "D:\\", 1);
        // The drive mapping and the environment variable both have to be in place before this
        // lookup, since the drivers lie on drive D of the machine just built.
        ASSERT_NE(driver_dir("C:\\PROG.EXE"), nullptr);
        ASSERT_EQ(set_graphics(mode), 1);
    }
    std::string at(const std::string& leaf) const { return (dir / leaf).string(); }
};

// Copies the top-left w x h pixels of the screen, so a flic smaller than the mode can be compared
// with its expected image alone.
Image screen(int w, int h) {
    Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im.at(x, y) = uint8_t(video::pixel(x, y));
    return im;
}

// Covers the whole mode and not just the flic's area, which lets a test see what a frame does
// outside that area.
void fill_screen(uint16_t v) {
    const video::Geometry& g = video::geometry();
    std::fill(video::pixels(), video::pixels() + size_t(g.width) * g.height, v);
}

// Puts an image at the top left. Rows advance by the screen's width and not the image's; nothing
// is clipped, so the image has to fit the mode.
void draw(const Image& im) {
    const video::Geometry& g = video::geometry();
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) video::pixels()[size_t(y) * g.width + x] = im.at(x, y);
}

// Makes n palette entries whose red rises by one, so a red value tells which entry landed where:
// entries(100, 0, 0, 16) gives reds 100 to 115.
std::vector<uint8_t> entries(uint8_t r, uint8_t g, uint8_t b, int n) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) v.insert(v.end(), {uint8_t(r + i), g, b});
    return v;
}

// Values stay within 0-10, and neighbours in a row differ by 3 modulo 11, so a row holds no runs.
// Seeds that differ by 4, as for a and b below, change every pixel.
Image pattern(int w, int h, int seed) {
    Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im.at(x, y) = uint8_t((x * 3 + y * 5 + seed) % 11);
    return im;
}

// ---------------------------------------------------------------------------------------------
// Reader.

struct ReadCase {
    const char* what;
    // Written one after another behind the file header. An empty list makes a file that ends right
    // after the header.
    std::vector<Bytes> frames;
    // Its length sets how many times the reader is called, which need not equal the number of
    // frames: a prefix frame is passed over within the call that reads the frame after it.
    std::vector<int> results;              // of each ReadFlicFrame
    Image want;                            // the flic area afterwards (empty: not checked)
    std::function<void()> check = nullptr; // more checks (palette, outside the area)
};

// Each case writes its frames to a real file, reads them on a fresh 320 x 200 machine and compares
// return codes, the flic's area and, where given, palette entries.
TEST_F(FlicUnit, ReaderFramesDrawWhatTheyCarry) {
    const int w = 64, h = 16;
    const Image a = pattern(w, h, 0), b = pattern(w, h, 4);
    Image c = a;
    // These are the pixels skip5 changes: five lines skipped lead to row 5, a skip of 2 pixels to
    // columns 2 and 3, and the last-pixel word sets column 63 of 64.
    c.at(2, 5) = 0x56;
    c.at(3, 5) = 0x34;
    c.at(63, 5) = 0x12;
    using flictest::chunk;
    using flictest::frame;
    const Bytes brun_a = chunk(15, flictest::brun_body(a, 0));
    // One coded line after a skip word of -5, with a last-pixel word 8012h.
    const Bytes skip5 = {1, 0, 0xFB, 0xFF, 0x12, 0x80, 1, 0, 2, 1, 0x56, 0x34};
    // The body is cut before chunk() wraps it, so the chunk is a whole one whose line data run out
    // early.
    Bytes lc_cut = flictest::lc_body(a, b);
    lc_cut.resize(lc_cut.size() / 2);
    Bytes brun_cut = flictest::brun_body(a);
    brun_cut.resize(brun_cut.size() - 10);
    Bytes lc_past_row = {0, 0, 1, 0, 1, 250, 100};   // 250 + 100 pixels on a 320-pixel screen row
    // The 100 literal bytes are present, so the refusal comes from where the packet lands and not
    // from a body that runs out.
    lc_past_row.resize(lc_past_row.size() + 100, 4);
    const Bytes lc_past_height = {10, 0, 7, 0};
    const Bytes flc_skip_past = {1, 0, 0xF0, 0xFF, 0, 0};   // 16 lines skipped of 16
    const Bytes size_zero(16, 0);
    // An empty frame is given a chunk count of 1 and a bare six-byte chunk header with size 0. The
    // frame size is set last, to 16 + 6 = 22, so the frame itself is consistent and only the chunk
    // is wrong.
    Bytes tiny_chunk = frame({});
    tiny_chunk[6] = 1;
    tiny_chunk.insert(tiny_chunk.end(), {4, 0, 0, 0, 15, 0});
    tiny_chunk[0] = uint8_t(tiny_chunk.size());
    // The case that uses this frame puts a delta frame behind it, which shows that the reader goes
    // on at the right place after running out of chunks.
    Bytes many = frame({brun_a});
    many[6] = 9;   // more chunks than the frame holds

    const std::vector<uint8_t> blues = entries(0, 0, 200, 16), reds = entries(100, 0, 0, 16);
    // The body is 2 bytes of packet count, 2 of skip and count and 48 of colours, 52 in all.
    // Without the last 35, 17 remain: 4 of headers and 13 of colours.
    Bytes cut_colours = flictest::color_body({{0, blues}});
    cut_colours.resize(cut_colours.size() - 35);   // 4 entries and the red of the fifth
    std::vector<ReadCase> cases = {
        {"byte run with packet count 0", {frame({brun_a})}, {0}, a},
        {"copy", {frame({chunk(16, flictest::copy_body(b))})}, {0}, b},
        {"lc over the previous frame", {frame({brun_a}), frame({chunk(12, flictest::lc_body(a, b))})}, {0, 0}, b},
        {"word delta over the previous frame",
         {frame({brun_a}), frame({chunk(7, flictest::delta_flc_body(a, b))})}, {0, 0}, b},
        {"skip word -5 and last pixel 8012h", {frame({brun_a}), frame({chunk(7, skip5)})}, {0, 0}, c},
        {"two colour packets fill 0-15 and 32-47",
         {frame({chunk(4, flictest::color_body({{0, blues}, {16, reds}}))})}, {0}, {},
         [&] {
             // The second packet's skip of 16 counts from the end of the first packet, entry 16,
             // so the reds start at 32 and entries 16-31 keep their black.
             EXPECT_EQ(video::dac(15)[2], 200);
             EXPECT_EQ(video::dac(16)[0], 0);
             EXPECT_EQ(video::dac(32)[0], 100);
             EXPECT_EQ(video::dac(47)[0], 115);
             EXPECT_EQ(video::dac(48)[0], 0);
         }},
        {"colour index wraps from 255 to 0", {frame({chunk(4, flictest::color_body({{250, reds}}))})}, {0}, {},
         [&] {
             // Six of the 16 entries fit at 250-255 with reds 100-105; the other ten go on at 0-9
             // with reds 106-115.
             EXPECT_EQ(video::dac(250)[0], 100);
             EXPECT_EQ(video::dac(255)[0], 105);
             EXPECT_EQ(video::dac(0)[0], 106);
             EXPECT_EQ(video::dac(9)[0], 115);
         }},
        {"COLOR_64: count 0 is 256 entries, 63 is 252",
         {frame({chunk(11, flictest::color_body({{0, std::vector<uint8_t>(768, 63)}}))})}, {0}, {},
         [&] {
             // Six-bit components are multiplied by 4 without repeating their top bits, so 63
             // gives 252 and not 255. Entries 0 and 255 together show that the count of 0 reached
             // the whole palette.
             EXPECT_EQ(video::dac(0)[0], 252);
             EXPECT_EQ(video::dac(255)[2], 252);
         }},
        {"black clears the whole screen", {frame({brun_a}), frame({chunk(13, {})})}, {0, 0}, Image(w, h),
         [&] { EXPECT_EQ(video::pixel(300, 190), 0); }},
        {"prefix frame and unknown chunk passed over",
         {frame({chunk(3, Bytes(40, 9))}, 0xF100), frame({chunk(99, Bytes(11, 1)), brun_a})}, {0}, a},
        {"a frame of no chunks draws nothing", {frame({brun_a}), frame({})}, {0, 0}, a},
        {"chunks after the image chunk are read", {frame({brun_a, chunk(4, flictest::color_body({{0, blues}}))}),
                                                   frame({chunk(12, flictest::lc_body(a, b))})},
         {0, 0}, b, [&] { EXPECT_EQ(video::dac(3)[2], 200); }},
        {"odd colour chunk with its pad byte", {frame({chunk(4, flictest::color_body({{0, entries(1, 2, 3, 1)}})), brun_a})},
         {0}, a, [&] { EXPECT_EQ(video::dac(0)[1], 2); }},
        {"a colour packet cut by the chunk's end: its missing bytes count as FFh",
         {frame({chunk(4, cut_colours, false)})}, {0}, {},
         [&] {
             // Entries 0-3 came whole from the chunk, and entry 4 has only its red. The packet
             // still runs to its announced 16 entries, so 15 is filled with FFh and 16 is left
             // alone.
             EXPECT_EQ(video::dac(3)[2], 200);
             EXPECT_EQ(video::dac(4)[0], 4);
             EXPECT_EQ(video::dac(4)[1], 255);
             EXPECT_EQ(video::dac(15)[2], 255);
             EXPECT_EQ(video::dac(16)[2], 0);
         }},
        {"colour chunk with bytes beyond its packets",
         {frame({chunk(4, flictest::color_body({{0, entries(1, 2, 3, 1)}}), false, 5), brun_a})}, {0}, a},
        {"chunk count beyond the frame", {many, frame({chunk(12, flictest::lc_body(a, b))})}, {0, 0}, b},
        {"byte run cut short", {frame({chunk(15, brun_cut)})}, {-1}, {}},
        {"lc cut short", {frame({brun_a}), frame({chunk(12, lc_cut)})}, {0, -1}, {}},
        {"lc packet past the row", {frame({chunk(12, lc_past_row)})}, {-1}, {}},
        {"lc lines past the height", {frame({chunk(12, lc_past_height)})}, {-1}, {}},
        {"word-delta skip past the height", {frame({chunk(7, flc_skip_past)})}, {-1}, {}},
        {"frame size 0", {size_zero}, {-1}, {}},
        {"chunk size below its header", {tiny_chunk}, {-1}, {}},
        {"end of file", {}, {-1}, {}},
    };
    for (const ReadCase& rc : cases) {
        SCOPED_TRACE(rc.what);
        // A new machine for each case keeps one case's pixels and palette from passing for the
        // next one's result.
        start(7);
        // The screen starts at 5 and not 0, so the zeros that the black chunk must leave, at (300,
        // 190) too, can only have been drawn.
        fill_screen(5);
        flictest::save(at("T.FLC"), flictest::flic(0xAF12, w, h, 28, rc.frames));
        dos::FILE* f = dos::fopen("C:\\T.FLC", "rb");
        ASSERT_NE(f, nullptr);
        // The flic header is 128 bytes long, and the first frame follows it.
        ASSERT_EQ(dos::fseek(f, 128, dos::SEEK_SET_), 0);
        // The header is skipped here, so the test itself sets the globals that tell the frame
        // reader the flic's size.
        flic_width = w;
        flic_height = h;
        reset_flic_palette();
        for (size_t k = 0; k < rc.results.size(); ++k) EXPECT_EQ(ReadFlicFrame(f), rc.results[k]) << "frame " << k;
        dos::fclose(f);
        if (rc.want.w) {
            EXPECT_TRUE(screen(w, h) == rc.want);
        }
        if (rc.check) rc.check();
    }
}

// A colour chunk the file ends inside: every byte after the end counts as FFh, in the packet
// being read and in the packets still announced (of which two reach every entry).
TEST_F(FlicUnit, AColourChunkCutByTheFileReadsFFhToItsAnnouncedEnd) {
    start(7);
    const int w = 64, h = 16;
    for (const bool six_bit : {false, true}) {
        SCOPED_TRACE(six_bit ? "COLOR_64" : "COLOR_256");
        // The one real packet sets entries 0-15. Past the end, skip and count bytes read as 255
        // each: the next packet starts at (16 + 255) mod 256 = 15 and misses only entry 14, and
        // the one after starts at 13 and fills it.
        Bytes body = {0xFF, 0xFF};   // 65535 packets announced
        const std::vector<uint8_t> greens = entries(0, 40, 0, 16);
        body.insert(body.end(), {0, 16});
        body.insert(body.end(), greens.begin(), greens.end());
        Bytes file = flictest::flic(0xAF12, w, h, 28, {flictest::frame({flictest::chunk(six_bit ? 11 : 4, body, false)})});
        // 36 of the 48 colour bytes go, which leaves 12.
        file.resize(file.size() - 36);   // the file ends after 4 entries
        flictest::save(at("E.FLC"), file);
        dos::FILE* f = dos::fopen("C:\\E.FLC", "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(dos::fseek(f, 128, dos::SEEK_SET_), 0);
        flic_width = w;
        flic_height = h;
        reset_flic_palette();
        EXPECT_EQ(ReadFlicFrame(f), 0);
        EXPECT_EQ(ReadFlicFrame(f), -1);   // the failure shows at the next header
        dos::fclose(f);
        // A COLOR_64 component is taken times 4, and FFh times 4 keeps FCh in eight bits.
        const uint8_t missing = six_bit ? 0xFC : 0xFF;
        // Entries 0 and 3 were in the file, yet they too must show the missing value, because the
        // later packets wrap round and overwrite them.
        for (int e : {0, 3, 4, 15, 16, 200, 255})
            for (int c = 0; c < 3; ++c) EXPECT_EQ(video::dac(e)[c], missing) << "entry " << e << " component " << c;
    }
}

// A 640-wide byte-run line of 320 two-pixel literals whose count byte says 64: the line is decoded
// until the width is filled.
TEST_F(FlicUnit, ReaderIgnoresTheByteRunPacketCount) {
    start(13);
    const int w = 640, h = 2;
    Bytes body;
    Image want(w, h);
    for (int y = 0; y < h; ++y) {
        // 320 packets do not fit in a byte, and their low eight bits are 64. A reader going by
        // that count would stop after 128 of the 640 pixels.
        body.push_back(64);
        for (int p = 0; p < 320; ++p) {
            // FEh is -2, and in a byte run a negative count means literals: two pixels follow.
            body.insert(body.end(), {0xFE, uint8_t(p), uint8_t(p + y + 1)});
            want.at(2 * p, y) = uint8_t(p);
            want.at(2 * p + 1, y) = uint8_t(p + y + 1);
        }
    }
    flictest::save(at("W.FLC"), flictest::flic(0xAF12, w, h, 28, {flictest::frame({flictest::chunk(15, body)})}));
    dos::FILE* f = dos::fopen("C:\\W.FLC", "rb");
    ASSERT_NE(f, nullptr);
    dos::fseek(f, 128, dos::SEEK_SET_);
    flic_width = w;
    flic_height = h;
    EXPECT_EQ(ReadFlicFrame(f), 0);
    dos::fclose(f);
    EXPECT_TRUE(screen(w, h) == want);
}

// ---------------------------------------------------------------------------------------------
// Line coders.

struct LineCase {
    const char* what;
    // Selects the unit: one pixel for FLI, a word of two pixels stored low byte first for FLC.
    bool flc;
    std::vector<uint16_t> old_units, new_units;
    // The packets alone; the line's packet count is the coder's return value and is not among the
    // bytes.
    Bytes want;
    int packets;
};

// Values lie in 1-200 and neighbours differ, so against an old line of zeros each unit counts as
// changed and no run forms.
std::vector<uint16_t> counting(int n, int from = 1) {
    std::vector<uint16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = uint16_t((from + i) % 200 + 1);
    return v;
}

TEST(FlicLineCoder, DeltaLines) {
    std::vector<LineCase> cases;
    {   // pixels 1 and 4 changed: one span of 4
        // Two unchanged pixels cost as much as literals as the skip and count bytes of a new
        // packet would, so the span goes on through them. With three unchanged pixels the line
        // splits into two packets.
        std::vector<uint16_t> o(10, 0), n(10, 0);
        n[1] = 7;
        n[4] = 8;
        cases.push_back({"gap of 2 absorbed", false, o, n, {1, 4, 7, 0, 0, 8}, 1});
        n[4] = 0;
        n[5] = 8;
        cases.push_back({"gap of 3 splits", false, o, n, {1, 1, 7, 3, 1, 8}, 2});
    }
    {   // 300 changed units: packets of 127, 127 and 46
        std::vector<uint16_t> o(300, 0), n = counting(300);
        Bytes want;
        int at = 0;
        // A delta count is a signed byte with positive values for literals, so one packet carries
        // at most 127 units; the following packets have a skip of 0.
        for (int len : {127, 127, 46}) {
            want.push_back(0);
            want.push_back(uint8_t(len));
            for (int i = 0; i < len; ++i) want.push_back(uint8_t(n[size_t(at + i)]));
            at += len;
        }
        cases.push_back({"span of 300", false, o, n, want, 3});
    }
    {   // FLC: units 0-9 changed, 10-309 not, 310 changed
        std::vector<uint16_t> o(320, 0x0101), n(320, 0x0101);
        for (int i = 0; i < 10; ++i) n[size_t(i)] = uint16_t(0x1000 + i * 0x111);
        // Skips count pixels and must be even here, so 254 pixels, or 127 units, is the largest.
        // From unit 10 that leads to 137, then from 138 to 265, and the remaining 44 units give
        // 88. Each stop repeats one unchanged unit as a literal; the odd values show which unit
        // was taken.
        n[137] = o[137] = 0x2233;
        n[265] = o[265] = 0x4455;
        n[310] = 0x7788;
        Bytes want = {0, 10};
        for (int i = 0; i < 10; ++i) {
            want.push_back(uint8_t(n[size_t(i)]));
            want.push_back(uint8_t(n[size_t(i)] >> 8));
        }
        want.insert(want.end(), {254, 1, 0x33, 0x22, 254, 1, 0x55, 0x44, 88, 1, 0x88, 0x77});
        cases.push_back({"FLC gap of 300 units", true, o, n, want, 4});
    }
    {   // FLI: a gap of 600 pixels
        std::vector<uint16_t> o(610, 0), n(610, 0);
        n[600] = 9;
        // FLI bridges a long gap with packets of count 0, which carry no pixels: 255 + 255 + 90 =
        // 600.
        cases.push_back({"FLI gap of 600", false, o, n, {255, 0, 255, 0, 90, 1, 9}, 3});
    }
    {   // a run of 4 or more inside a span
        // In delta lines a negative count marks a run, so FBh is five times the value 3.
        std::vector<uint16_t> o(12, 0), n = {5, 6, 3, 3, 3, 3, 3, 7, 0, 0, 0, 0};
        cases.push_back({"literal, run, literal", false, o, n, {0, 2, 5, 6, 0, 0xFB, 3, 0, 1, 7}, 3});
    }
    for (const LineCase& lc : cases) {
        SCOPED_TRACE(lc.what);
        std::vector<uint16_t> x(lc.old_units.size());
        // The coder gets the XOR of old and new, which is nonzero exactly where a unit changed,
        // and takes the values to store from the new units.
        for (size_t i = 0; i < x.size(); ++i) x[i] = uint16_t(lc.old_units[i] ^ lc.new_units[i]);
        Bytes out(4096);
        unsigned len = 0;
        int packets = encode_flic_line(x.data(), lc.new_units.data(), int(x.size()), lc.flc, out.data(),
                                       unsigned(out.size()), &len);
        out.resize(len);
        EXPECT_EQ(packets, lc.packets);
        EXPECT_EQ(out, lc.want);
    }
}

TEST(FlicLineCoder, ByteRunLines) {
    struct Case {
        const char* what;
        std::vector<uint16_t> row;
        Bytes want;
        int packets;
    };
    std::vector<Case> cases;
    {
        std::vector<uint16_t> row(200, 4);
        // Byte runs use the opposite signs to delta lines: positive for a run of at most 127, so
        // 200 becomes 127 + 73, and negative for literals, here -120.
        Bytes want = {127, 4, 73, 4, uint8_t(256 - 120)};
        for (int i = 0; i < 120; ++i) {
            // Odd positions get odd values and even positions even ones, so no two neighbours are
            // equal.
            row.push_back(uint16_t(i % 2 ? 10 + i : 200 - i));
            want.push_back(uint8_t(row.back()));
        }
        cases.push_back({"200 equal and 120 different", row, want, 3});
    }
    // One literal of five takes 6 bytes; splitting out the pair would take 3 + 2 + 2 = 7.
    cases.push_back({"a run of 2 after a literal folds into it", {1, 2, 3, 3, 4}, {0xFB, 1, 2, 3, 3, 4}, 1});
    // Between two runs the pair costs 2 bytes as a run but 3 as a literal, so it stays a run.
    cases.push_back({"a run of 2 between runs stays", {1, 1, 1, 3, 3, 4, 4, 4}, {3, 1, 2, 3, 3, 4}, 3});
    {
        std::vector<uint16_t> row = counting(130);
        // A literal count goes down to -128 (80h), one further than a run can go up; the other two
        // pixels follow under -2.
        Bytes want = {0x80};
        for (int i = 0; i < 128; ++i) want.push_back(uint8_t(row[size_t(i)]));
        want.push_back(0xFE);
        want.push_back(uint8_t(row[128]));
        want.push_back(uint8_t(row[129]));
        cases.push_back({"literals of at most 128", row, want, 2});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(4096);
        unsigned len = 0;
        int packets = encode_brun_line(c.row.data(), int(c.row.size()), out.data(), unsigned(out.size()), &len);
        out.resize(len);
        EXPECT_EQ(packets, c.packets);
        EXPECT_EQ(out, c.want);
    }
}

// ---------------------------------------------------------------------------------------------
// Whole files.

uint16_t le16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

TEST_F(FlicUnit, WriterFramesAndHeader) {
    // 320 x 200 noise: FLI whose byte-run image exceeds 60000 bytes, stored as COPY.
    start(7);
    Image noise(320, 200);
    for (size_t i = 0; i < noise.v.size(); ++i) noise.v[i] = uint8_t((i * 2654435761u) >> 13);
    draw(noise);
    // CreateFlic stores the screen as image 1, and each WriteFlicFrame adds one more. CloseFlic
    // appends the ring frame, which the list holds but the header's count leaves out: 3 images, 4
    // frames.
    ASSERT_EQ(CreateFlic("C:\\N.FLI"), 0);
    EXPECT_EQ(WriteFlicFrame(), 0);   // nothing changed: an empty frame
    // Flipping the lowest bit makes both pixels differ from the previous image, whatever the noise
    // put there.
    video::pixels()[0] = uint16_t(noise.v[0] ^ 1);
    video::pixels()[1] = uint16_t(noise.v[1] ^ 1);   // one line, a literal of 2 bytes: 15 bytes
    EXPECT_EQ(WriteFlicFrame(), 0);
    SetFlicSpeed(7);
    EXPECT_EQ(CloseFlic(), 0);
    Bytes file = flictest::load(at("N.FLI"));
    flictest::FlicInfo fi;
    ASSERT_EQ(flictest::read_structure(file, fi), "");
    EXPECT_EQ(fi.magic, FLI_MAGIC);
    EXPECT_EQ(fi.frames, 3);
    EXPECT_EQ(fi.size, file.size());
    EXPECT_EQ(fi.flags, 3);
    EXPECT_EQ(fi.speed, 7u);
    ASSERT_EQ(fi.list.size(), 4u);
    ASSERT_EQ(fi.list[0].chunks.size(), 2u);
    EXPECT_EQ(fi.list[0].chunks[0].type, FLIC_COLOR_64);
    EXPECT_EQ(fi.list[0].chunks[1].type, FLIC_COPY);
    // 320 x 200 raw pixels and the six-byte chunk header.
    EXPECT_EQ(fi.list[0].chunks[1].size, 64006u);
    EXPECT_EQ(fi.list[1].size, 16u);
    EXPECT_TRUE(fi.list[1].chunks.empty());
    ASSERT_EQ(fi.list[2].chunks.size(), 1u);
    const flictest::ChunkInfo& lc = fi.list[2].chunks[0];
    EXPECT_EQ(lc.type, FLIC_DELTA_FLI);
    EXPECT_EQ(lc.size, 16u);
    const Bytes want = {0, 0, 1, 0, 1, 0, 2, uint8_t(noise.v[0] ^ 1), uint8_t(noise.v[1] ^ 1), 0};
    EXPECT_EQ(Bytes(file.begin() + long(lc.offset + 6), file.begin() + long(lc.offset + 16)), want);

    // A one-image FLC: the ring frame is empty; a large delay gives a 32-bit speed.
    start(13);
    draw(pattern(640, 400, 2));
    ASSERT_EQ(CreateFlic("C:\\ONE.FLC"), 0);
    SetFlicSpeed(5000);
    EXPECT_EQ(CloseFlic(), 0);
    file = flictest::load(at("ONE.FLC"));
    ASSERT_EQ(flictest::read_structure(file, fi), "");
    EXPECT_EQ(fi.magic, FLC_MAGIC);
    EXPECT_EQ(fi.frames, 1);
    // An FLC speed is the delay times 14: 5000 x 14 = 70000, more than a 16-bit field holds.
    EXPECT_EQ(fi.speed, 70000u);
    ASSERT_EQ(fi.list.size(), 2u);
    EXPECT_EQ(fi.list[1].size, 16u);
    EXPECT_EQ(fi.list[0].chunks[0].type, FLIC_COLOR_256);
    EXPECT_EQ(fi.list[0].chunks[1].type, FLIC_BYTE_RUN);
}

TEST_F(FlicUnit, PaletteChangeShowsInItsFrame) {
    start(13);
    draw(pattern(640, 400, 3));
    ASSERT_EQ(CreateFlic("C:\\P.FLC"), 0);
    // Only the palette changes and no pixel does, so the next frame must hold a colour chunk and
    // nothing else.
    gr_library(GR_SET_PALETTE_ENTRY, 9, 1, 2, 3);
    EXPECT_EQ(WriteFlicFrame(), 0);
    EXPECT_EQ(CloseFlic(), 0);
    Bytes file = flictest::load(at("P.FLC"));
    flictest::FlicInfo fi;
    ASSERT_EQ(flictest::read_structure(file, fi), "");
    ASSERT_EQ(fi.list.size(), 3u);
    ASSERT_EQ(fi.list[1].chunks.size(), 1u);
    EXPECT_EQ(fi.list[1].chunks[0].type, FLIC_COLOR_256);
    const size_t body = fi.list[1].chunks[0].offset + 6;
    EXPECT_EQ(le16(file, body), 1);
    // Four bytes of packet count, skip and count precede the colours, and 27 = 9 x 3 is the red of
    // entry 9, so the packet starts at entry 0.
    EXPECT_EQ(file[body + 4 + 27], 1);
    ASSERT_EQ(fi.list[2].chunks.size(), 1u);   // the ring frame puts the first palette back
    EXPECT_EQ(fi.list[2].chunks[0].type, FLIC_COLOR_256);
}

// A write that fails in any frame: the call reports it, the close fails, and the earlier file of
// the output's name is kept as it was.
TEST_F(FlicUnit, FailedWritesKeepTheEarlierFile) {
    // The failing write moves from the first to a later one, so it may strike in CreateFlic, in a
    // frame or in the close.
    for (int nth : {1, 2, 4, 30}) {
        SCOPED_TRACE(nth);
        flictest::save(at("F.FLC"), Bytes{'o', 'l', 'd'});
        start(13);
        draw(pattern(640, 400, 5));
        dos::fault::fail_write(nth);
        int created = CreateFlic("C:\\F.FLC");
        if (created == 0) {
            draw(pattern(640, 400, 6));
            int wrote = WriteFlicFrame();
            int closed = CloseFlic();
            // Either call may be the one to report the failure, so one of the two is enough.
            EXPECT_TRUE(wrote == 1 || closed == 1);
        } else {
            EXPECT_EQ(created, FLIC_WRITE_FAILED);
        }
        dos::fault::clear();
        EXPECT_EQ(flictest::load(at("F.FLC")), (Bytes{'o', 'l', 'd'}));
        // The earlier file must be the only entry left, so a partly written output under another
        // name would fail here.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
    }
    start(13);
    // A directory that does not exist has its own result, distinct from that of a failed write.
    EXPECT_EQ(CreateFlic("C:\\NODIR\\F.FLC"), FLIC_NO_FILE);
}

}  // namespace
