// LoadAnimation: the prologue's chunks and results, the key frame's elements, the palettes, the
// delta index, the choice of memory mode, and files whose header or body cannot be trusted.
#include <cstring>

#include "drawkit/ems.h"
#include "platform/mem/mem.h"
#include "tests/drawkit/player_fixture.h"

namespace {

using namespace playtest;
using rovtest::put16;
using rovtest::put32;

// A version-6 header followed by `body` (the prologue and whatever comes after it).
Bytes file6(const Bytes& body, uint16_t frames = 0, uint16_t extra = 0, uint8_t mode = 7, uint32_t data_size = 0,
            uint16_t delay = 2) {
    Bytes f;
    put16(f, ROV_MAGIC);
    f.push_back(mode);
    f.push_back(6);
    put16(f, 0);
    put16(f, delay);
    put16(f, frames);
    put16(f, extra);
    put16(f, 0);
    put16(f, 0);
    put16(f, 0);
    put32(f, data_size);
    put32(f, 0);
    rovtest::append(f, body);
    return f;
}

TEST_F(Player, PrologueTable) {
    struct Case {
        const char* what;
        Bytes prologue;
        int result;   // of read_first_frame; LoadAnimation gives -6 for any non-zero one
    } cases[] = {
        {"end of file", {}, 0},
        {"end chunk", {1}, 0},
        {"palette, no count", {2}, 1},
        {"sound, no channel", {6}, ROV_PRO_EOF_BODY},
        {"sound, channel 1", {6, 1, 3}, ROV_PRO_BAD_FIRST},
        {"sound, no slot", {6, 0}, ROV_PRO_EOF_SLOT},
        {"volume, nothing", {7}, ROV_PRO_EOF_BODY},
        {"volume, first byte 1", {7, 1, 2, 3}, ROV_PRO_BAD_FIRST},
        {"volume, no pan", {7, 0, 200}, ROV_PRO_EOF_BODY},
        {"loop, no flags", {10}, ROV_PRO_EOF_LOOP_FLAGS},
        {"loop, no target", {10, 3, 0}, ROV_PRO_EOF_LOOP_TARGET},
        {"loop, no jump", {10, 1, 0, 5, 0}, ROV_PRO_EOF_LOOP_JUMP},
        {"loop, no count", {10, 2, 0, 5, 0}, ROV_PRO_EOF_LOOP_COUNT},
        {"loop, jump given, no count", {10, 3, 0, 5, 0, 1, 0}, ROV_PRO_EOF_LOOP_COUNT},
        {"event, no value", {11}, ROV_PRO_EOF_EVENT},
        {"repeat, nothing", {13}, ROV_PRO_EOF_BODY},
        {"repeat, first byte 1", {13, 1, 2, 3}, ROV_PRO_BAD_FIRST},
        {"repeat, no slot", {13, 0}, ROV_PRO_EOF_SLOT},
        {"repeat, no count", {13, 0, 5}, ROV_PRO_EOF_REPEAT},
        {"sound file, no slot", {5}, 1},
        {"key frame, no width", {3}, 1},
        {"key frame, no height", {3, 4, 0}, 1},
        {"key frame, rows missing", {3, 4, 0, 1, 0}, 1},
        {"type 0", {0}, ROV_PRO_BAD_TYPE},
        {"type 4", {4, 2, 0}, ROV_PRO_BAD_TYPE},
        {"type 8", {8}, ROV_PRO_BAD_TYPE},
        {"type 9", {9, 0, 0}, ROV_PRO_BAD_TYPE},
        {"type 12", {12}, ROV_PRO_BAD_TYPE},
        {"type 15", {15}, ROV_PRO_BAD_TYPE},
        {"settings, then the end of file", {6, 0, 1, 7, 0, 9, 9, 11, 4, 14, 'T', 0}, 0},
    };
    for (const Case& c : cases) {
        start(7);
        std::fill(video::pixels(), video::pixels() + 320 * 200, uint16_t(0x33));
        put("P.ROV", file6(c.prologue));
        ASSERT_EQ(OpenAnimation("C:\\P.ROV", &rec), 0);
        EXPECT_EQ(read_first_frame(&rec, PLAY_SHOW_PALETTE), c.result) << c.what;
        CloseAnimation(&rec);
        ASSERT_EQ(OpenAnimation("C:\\P.ROV", &rec), 0);
        EXPECT_EQ(LoadAnimation(&rec, PLAY_SHOW_PALETTE), c.result ? LOAD_PROLOGUE : 0) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(video::pixel(0, 0), 0x33) << c.what << ": nothing drawn";
            EXPECT_EQ(rec.filled, 0u);
        }
        CloseAnimation(&rec);
    }
}

TEST_F(Player, PrologueSettingsGoToTheFirstImage) {
    start(7);
    Bytes pro = {6, 0, 9};
    rovtest::append(pro, rovtest::ch_sound_repeat(4, 3));
    rovtest::append(pro, rovtest::ch_volume_pan(100, 30));
    rovtest::append(pro, rovtest::ch_loop(LOOP_JUMP | LOOP_COUNT, 2, 1, 4));
    rovtest::append(pro, rovtest::ch_event(77));
    rovtest::append(pro, rovtest::ch_title(std::string(50, 'x') + "END"));
    pro.push_back(CH_END);
    put("S.ROV", file6(pro));
    ASSERT_EQ(open_load("C:\\S.ROV", 0), 0);
    EXPECT_EQ(rec.first.sound, 4) << "the later sound chunk wins";
    EXPECT_EQ(rec.first.repeat, 3);
    EXPECT_EQ(rec.first.volume, 100);
    EXPECT_EQ(rec.first.pan, 30);
    EXPECT_EQ(rec.first.event, 77);
    EXPECT_EQ(rec.first.loop.flags, LOOP_JUMP | LOOP_COUNT);
    EXPECT_EQ(rec.first.loop.target, 2);
    EXPECT_EQ(rec.first.loop.jump, 1);
    EXPECT_EQ(rec.first.loop.count, 4);
    EXPECT_EQ(player.cur_loop.target, 2) << "chunk 1 makes the first image's loop current";
    EXPECT_EQ(std::string(rec.title), std::string(42, 'x'));
    EXPECT_EQ(rec.first.delay, 2);
    CloseAnimation(&rec);

    // A title that runs to the end of the file.
    put("T.ROV", file6({14, 'a', 'b', 'c'}));
    ASSERT_EQ(open_load("C:\\T.ROV", 0), 0);
    EXPECT_STREQ(rec.title, "abc");
    CloseAnimation(&rec);
}

std::vector<uint16_t> run_then(size_t n, uint16_t v, std::vector<uint16_t> tail) {
    std::vector<uint16_t> r(n, v);
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
}

// Key-frame rows in byte and word elements: the decoded row, or a refused frame.
TEST_F(Player, KeyFrameElements) {
    struct Case {
        const char* what;
        int mode;
        uint16_t w;
        std::vector<unsigned> elements;   // count and pixel elements of the one row
        std::vector<uint16_t> row;        // expected pixels; empty: the load fails (-6)
    } cases[] = {
        {"FFh repeats twice", 7, 4, {0xFF, 5, 0x01, 7, 8}, {5, 5, 7, 8}},
        {"00h is one literal", 7, 3, {0x00, 9, 0x01, 1, 2}, {9, 1, 2}},
        {"80h repeats 129 times", 7, 129, {0x80, 6}, std::vector<uint16_t>(129, 6)},
        {"81h repeats 128 times", 7, 130, {0x81, 6, 0x01, 1, 2}, run_then(128, 6, {1, 2})},
        {"a run one pixel too long", 7, 3, {0xFF, 5, 0xFF, 6}, {}},
        {"a literal one pixel too long", 7, 2, {0x02, 1, 2, 3}, {}},
        {"the row ends early", 7, 4, {0x01, 1, 2}, {}},
        {"FF81h repeats 128 times", 24, 128, {0xFF81, 0x7C00}, std::vector<uint16_t>(128, 0x7C00)},
        {"0081h decodes like FF81h", 24, 128, {0x0081, 0x03E0}, std::vector<uint16_t>(128, 0x03E0)},
        {"0100h is skipped", 24, 2, {0x0100, 0x0001, 0x1234, 0x0567}, {0x1234, 0x0567}},
        {"0000h is one literal word", 24, 1, {0x0000, 0x7FFF}, {0x7FFF}},
        {"a word run too long", 24, 3, {0xFFFD, 1}, {}},
        {"wider than the screen", 7, 321, {0x80, 1, 0x80, 1, 0xBD, 1}, {}},
    };
    for (const Case& c : cases) {
        start(c.mode);
        const bool words = c.mode == 24;
        Bytes kf{CH_KEY_FRAME};
        put16(kf, c.w);
        put16(kf, 1);
        for (unsigned e : c.elements) words ? put16(kf, e) : kf.push_back(uint8_t(e));
        put("K.ROV", file6(kf, 0, 0, uint8_t(c.mode)));
        int r = open_load("C:\\K.ROV", PLAY_SHOW_PALETTE);
        if (c.row.empty()) {
            EXPECT_EQ(r, LOAD_PROLOGUE) << c.what;
        } else {
            EXPECT_EQ(r, 0) << c.what;
            for (size_t x = 0; x < c.row.size(); ++x) EXPECT_EQ(video::pixel(int(x), 0), c.row[x]) << c.what << " x " << x;
        }
        CloseAnimation(&rec);
    }
    // A frame higher than the screen is refused too.
    start(7);
    Bytes kf{CH_KEY_FRAME};
    put16(kf, 1);
    put16(kf, 201);
    put("H.ROV", file6(kf));
    EXPECT_EQ(open_load("C:\\H.ROV", 0), LOAD_PROLOGUE);
    CloseAnimation(&rec);
}

// Without flag 8 the key frame is drawn under a black palette and the palette waits in the record;
// with it the palette is shown at once. A short palette chunk changes only its own entries.
TEST_F(Player, ProloguePaletteWithAndWithoutFlag8) {
    for (int flags : {0, PLAY_SHOW_PALETTE}) {
        start(7);
        for (int i = 0; i < 256; ++i) video::set_dac(i, uint8_t(i), uint8_t(255 - i), uint8_t(i / 2));
        std::vector<uint8_t> before = dac_bytes();
        std::vector<uint8_t> chunk = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3};   // four entries
        Bytes pro = rovtest::ch_palette(chunk);
        Pix key(4, 2, 256, 3);
        rovtest::append(pro, rovtest::ch_key_frame(key));
        put("F.ROV", file6(pro));
        ASSERT_EQ(open_load("C:\\F.ROV", flags), 0);
        std::vector<uint8_t> expect = before;
        std::copy(chunk.begin(), chunk.end(), expect.begin());
        EXPECT_EQ(std::vector<uint8_t>(rec.palette, rec.palette + 768), expect) << flags;
        ASSERT_NE(rec.first.palette, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(rec.first.palette, rec.first.palette + 768), expect) << flags;
        EXPECT_EQ(dac_bytes(), flags ? expect : std::vector<uint8_t>(768, 0)) << flags;
        EXPECT_EQ(screen_region(4, 2).v, key.v);
        CloseAnimation(&rec);
    }
    // Two palette chunks: the second builds on the first, in the one palette of image 0.
    start(7);
    Bytes pro = rovtest::ch_palette(std::vector<uint8_t>(768, 7));
    rovtest::append(pro, rovtest::ch_palette({1, 2, 3}));
    pro.push_back(CH_END);
    put("G.ROV", file6(pro));
    ASSERT_EQ(open_load("C:\\G.ROV", PLAY_SHOW_PALETTE), 0);
    EXPECT_EQ(rec.palette[0], 1);
    EXPECT_EQ(rec.palette[3], 7);
    EXPECT_EQ(rec.palette[767], 7);
    EXPECT_EQ(dac_bytes()[767], 7);
    CloseAnimation(&rec);
}

// The settings of each delta go to its entry: sticky delay, volume and pan; the hold marker;
// sounds, events and loops; palettes kept whole and shared until the next palette chunk.
TEST_F(Player, IndexingTable) {
    start(7);
    std::vector<Pix> imgs;
    for (int k = 0; k < 6; ++k) {
        Pix p(16, 8, 256, uint16_t(k));
        p.at(k, k) = 200;
        imgs.push_back(p);
    }
    std::vector<Bytes> settings(6);
    settings[0] = rovtest::ch_volume_pan(50, 60);
    settings[1] = rovtest::ch_delay(5);
    rovtest::append(settings[1], rovtest::ch_palette({9, 9, 9}));
    settings[2] = rovtest::ch_delay(0);
    rovtest::append(settings[2], rovtest::ch_sound(3, 9));
    settings[3] = rovtest::ch_volume_pan(100, 20);
    rovtest::append(settings[3], rovtest::ch_event(42));
    rovtest::append(settings[3], rovtest::ch_sound_repeat(4, 2));
    settings[4] = rovtest::ch_delay(7);
    rovtest::append(settings[4], rovtest::ch_loop(LOOP_JUMP, 2, 1));
    rovtest::append(settings[4], rovtest::ch_palette({5, 5, 5, 6, 6, 6}));
    rovtest::RovFile f = rovtest::make_animation(imgs, settings, {{5, 2}});
    f.mode = 7;
    f.delay = 3;
    put("I.ROV", f.build());
    ASSERT_EQ(open_load("C:\\I.ROV", PLAY_SHOW_PALETTE), 0);
    ASSERT_EQ(rec.filled, 7u);
    struct Want {
        uint16_t delay;
        uint8_t volume, pan;
        int16_t sound;
        uint16_t repeat;
        int16_t event;
        uint16_t loop_flags;
        int16_t target;
    } want[] = {
        {5, 50, 60, -1, 1, -1, 0, -1},                                // entry 0: delta 1
        {5, 50, 60, 9, 1, -1, LOOP_WAIT_CLICK | LOOP_WAIT_ENTER, 3},  // hold: target i+2, delay kept
        {5, 100, 20, 4, 2, 42, 0, -1},
        {7, 100, 20, -1, 1, -1, LOOP_JUMP, 2},
        {7, 100, 20, -1, 1, -1, 0, -1},
        {7, 100, 20, -1, 1, -1, 0, -1},                               // the wrap delta
        {7, 100, 20, -1, 1, -1, 0, -1},                               // the jump delta
    };
    EXPECT_EQ(rec.first.volume, 50);
    EXPECT_EQ(rec.first.delay, 3);
    for (int i = 0; i < 7; ++i) {
        const FrameIndexEntry& e = rec.index[i];
        EXPECT_EQ(e.delay, want[i].delay) << i;
        EXPECT_EQ(e.volume, want[i].volume) << i;
        EXPECT_EQ(e.pan, want[i].pan) << i;
        EXPECT_EQ(e.sound, want[i].sound) << i;
        EXPECT_EQ(e.repeat, want[i].repeat) << i;
        EXPECT_EQ(e.event, want[i].event) << i;
        EXPECT_EQ(e.loop.flags, want[i].loop_flags) << i;
        EXPECT_EQ(e.loop.target, want[i].target) << i;
    }
    EXPECT_EQ(rec.index[3].loop.jump, 1);
    // No palette in the prologue; entry 0's chunk is its own and entries 1 and 2 share it; entry 3
    // has the next one, which entry 4 shares. Each is whole, built on the palette in force.
    EXPECT_EQ(rec.first.palette, nullptr);
    ASSERT_NE(rec.index[0].palette, nullptr);
    EXPECT_EQ(rec.index[1].palette, rec.index[0].palette);
    EXPECT_EQ(rec.index[2].palette, rec.index[0].palette);
    ASSERT_NE(rec.index[3].palette, rec.index[0].palette);
    EXPECT_EQ(rec.index[4].palette, rec.index[3].palette);
    EXPECT_EQ(rec.index[0].palette[0], 9);
    EXPECT_EQ(std::memcmp(rec.index[0].palette + 3, rec.palette + 3, 765), 0) << "the rest from the screen's palette";
    EXPECT_EQ(rec.index[3].palette[3], 6);
    EXPECT_EQ(rec.index[3].palette[6], rec.index[0].palette[6]);
    // The offsets are the deltas' first bytes.
    std::vector<uint32_t> offs;
    f.build(&offs);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(rec.index[i].offset, offs[size_t(i)]) << i;
    CloseAnimation(&rec);
}

TEST_F(Player, DeltaChunksThatFailTheIndex) {
    struct Case {
        const char* what;
        Bytes delta;   // the first delta, end byte included when it has one
    } cases[] = {
        {"key frame in a delta", {3, 1, 0, 1, 0, 0, 0, 1}},
        {"sound file in a delta", {5, 1, 'A', 0, 1}},
        {"type 8", {8, 1}},
        {"frame table", {12, 1}},
        {"title", {14, 0, 1}},
        {"channel 8", {6, 8, 1, 1}},
        {"volume chunk not starting with 0", {7, 1, 1, 1, 1}},
        {"end of file inside linear data", {0, 0, 0, 0, 0, 4, 0, 1, 2}},
        {"end of file at a linear count", {0, 0, 0, 0, 0, 4}},
        {"end of file inside a row packet", {9, 1, 0, 0}},
        {"end of file at a palette count", {2}},
        {"end of file at a delay", {4, 1}},
        {"end of file at a loop target", {10, 0, 0}},
        {"end of file at an event", {11}},
    };
    for (const Case& c : cases) {
        for (int flags : {0, PLAY_STREAM}) {
            start(7);
            Bytes body = rovtest::ch_key_frame(Pix(4, 1, 256, 1));
            rovtest::append(body, c.delta);
            put("D.ROV", file6(body, 1, 1));
            EXPECT_EQ(open_load("C:\\D.ROV", flags), LOAD_INDEX) << c.what << " flags " << flags;
            CloseAnimation(&rec);
        }
    }
}

// Linear deltas cache (n+1)/2 data bytes below 256 colours, n at 256 and 2n above.
TEST_F(Player, LinearDeltaUnits) {
    for (int mode : {11, 7, 24}) {
        for (int flags : {0, PLAY_STREAM}) {
            start(mode);
            const unsigned colors = video::geometry().colors;
            const int w = video::geometry().width;
            Pix a(w, 2, colors, 1), b = a;
            for (int x = 3; x < 8; ++x) b.at(x, 1) = uint16_t(x + (colors > 256 ? 0x1000 : 0));
            Bytes lin{CH_LINEAR_DELTA};
            put32(lin, uint32_t(w) + 3);
            put16(lin, 5);
            for (int x = 3; x < 8;) {
                unsigned v = a.at(x, 1) ^ b.at(x, 1);
                if (colors > 256) {
                    put16(lin, v);
                    ++x;
                } else if (colors == 256) {
                    lin.push_back(uint8_t(v));
                    ++x;
                } else {
                    unsigned hi = x + 1 < 8 ? (a.at(x + 1, 1) ^ b.at(x + 1, 1)) : 0;
                    lin.push_back(uint8_t((v & 15) | (hi << 4)));
                    x += 2;
                }
            }
            rovtest::RovFile f = rovtest::make_animation({a, b});
            f.mode = uint8_t(mode);
            f.deltas[0] = lin;
            put("L.ROV", f.build());
            ASSERT_EQ(open_load("C:\\L.ROV", flags), 0) << mode;
            ASSERT_EQ(rec.filled, 2u) << mode << ": the walk stays in step behind the data";
            ASSERT_EQ(NextFrame(&rec, 0), 0);
            EXPECT_EQ(screen_region(w, 2).v, b.v) << mode << " flags " << flags;
            ASSERT_EQ(NextFrame(&rec, 0), 0);
            EXPECT_EQ(screen_region(w, 2).v, a.v) << mode << " flags " << flags;
            CloseAnimation(&rec);
        }
    }
}

// A palette chunk behind the image chunk of its delta: the delta's cached bytes stay together.
TEST_F(Player, PaletteAfterTheImageChunk) {
    for (bool ems : {false, true}) {
        start(7);
        Pix a(64, 64, 256, 1), b = a;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) b.at(x, y) = uint16_t((x * 7 + y * 13) & 0xFF);
        rovtest::RovFile f = rovtest::make_animation({a, b});
        f.mode = 7;
        f.prologue = rovtest::ch_palette(std::vector<uint8_t>(768, 1));
        rovtest::append(f.deltas[0], rovtest::ch_palette({40, 50, 60}));
        put("A.ROV", f.build());
        ASSERT_EQ(OpenAnimation("C:\\A.ROV", &rec), 0);
        if (ems) hold_conventional(2048);
        ASSERT_EQ(LoadAnimation(&rec, PLAY_SHOW_PALETTE), 0);
        EXPECT_EQ(rec.index[0].storage >= 0, ems);
        ASSERT_EQ(NextFrame(&rec, 0), 0);
        EXPECT_EQ(screen_region(64, 64).v, b.v) << ems;
        EXPECT_EQ(video::dac(0), (std::array<uint8_t, 3>{40, 50, 60})) << ems;
        EXPECT_EQ(video::dac(1), (std::array<uint8_t, 3>{1, 1, 1})) << ems;
        ASSERT_EQ(NextFrame(&rec, 0), 0);
        EXPECT_EQ(screen_region(64, 64).v, a.v) << ems;
        EXPECT_EQ(video::dac(0), (std::array<uint8_t, 3>{1, 1, 1})) << ems;
        CloseAnimation(&rec);
        release_conventional();
    }
}

// In the EMS cache a palette that finds the staging window nearly full sends the delta's bytes
// waiting there to EMS first, and the delta still reaches the screen whole.
TEST_F(Player, PaletteMakesRoomInTheStagingWindow) {
    start(7);
    auto file = [&](uint32_t n) {
        Bytes lin{CH_LINEAR_DELTA};
        put32(lin, 0);
        put16(lin, n);
        for (uint32_t i = 0; i < n; ++i) lin.push_back(uint8_t(i * 7 + 1));
        rovtest::RovFile f = rovtest::make_animation({Pix(320, 200, 256, 0), Pix(320, 200, 256, 0)});
        f.mode = 7;
        f.deltas[0] = lin;
        rovtest::append(f.deltas[0], rovtest::ch_palette({33, 44, 55}));
        f.deltas[1] = lin;
        Bytes b = f.build();
        rov_put32(&b[18], 600000);   // more than conventional memory holds: the EMS cache
        return b;
    };
    // The window's size, from a first load.
    put("R.ROV", file(16));
    ASSERT_EQ(OpenAnimation("C:\\R.ROV", &rec), 0);
    hold_conventional(3000);
    ASSERT_EQ(LoadAnimation(&rec, PLAY_SHOW_PALETTE), 0);
    ASSERT_GE(rec.index[0].storage, 0);
    const uint32_t window = player.block_size;
    CloseAnimation(&rec);
    // A linear delta that leaves less than a palette's room in the window.
    const uint32_t n = window - 100;
    put("R.ROV", file(n));
    ASSERT_EQ(OpenAnimation("C:\\R.ROV", &rec), 0);
    ASSERT_EQ(LoadAnimation(&rec, PLAY_SHOW_PALETTE), 0);
    ASSERT_EQ(player.block_size, window);
    ASSERT_EQ(NextFrame(&rec, 0), 0);
    for (uint32_t i = 0; i < n; i += 97) ASSERT_EQ(video::pixel(int(i % 320), int(i / 320)), uint8_t(i * 7 + 1)) << i;
    EXPECT_EQ(video::dac(0), (std::array<uint8_t, 3>{33, 44, 55}));
    ASSERT_EQ(NextFrame(&rec, 0), 0);
    EXPECT_EQ(video::pixel(5, 0), 0);
    CloseAnimation(&rec);
    release_conventional();
}

// Where the deltas are kept, by free conventional memory, EMS and the stream flag.
TEST_F(Player, MemoryModeTable) {
    enum Mode { conventional, ems, stream };
    struct Case {
        const char* what;
        uint32_t leave;       // free conventional bytes before the load (0: no limit)
        const char* machine;  // EMS of the machine
        int flags;
        Mode mode;
    } cases[] = {
        {"room in conventional memory", 0, "", 0, conventional},
        {"room in conventional memory, stream flag", 0, "", PLAY_STREAM, stream},
        {"no room, EMS large enough", 16 * 1024, "", 0, ems},
        {"no room, EMS large enough, stream flag", 16 * 1024, "", PLAY_STREAM, stream},
        {"no room, no EMS", 16 * 1024, "ems=0", 0, stream},
        {"no room, EMS too small", 16 * 1024, "ems=32", 0, stream},
    };
    for (const Case& c : cases) {
        start(24, c.machine);
        Pix a(320, 200, 32768), b = a;
        std::mt19937 rng(5);
        for (auto& v : b.v) v = uint16_t(rng() & 0x7FFF);   // a delta of about 128 KB
        rovtest::RovFile f = rovtest::make_animation({a, b});
        f.mode = 24;
        f.prologue = rovtest::ch_palette({1, 2, 3});
        rovtest::append(f.deltas[1], rovtest::ch_palette({4, 5, 6}));   // a palette in the wrap delta
        put("M.ROV", f.build());
        ASSERT_EQ(OpenAnimation("C:\\M.ROV", &rec), 0);
        ASSERT_GT(rec.header.data_size, 100000u);
        if (c.leave) hold_conventional(c.leave);
        const uint32_t free_before = dostest::largest_free_block();
        const int ems_before = mem::ems_live_handles();
        ASSERT_EQ(LoadAnimation(&rec, c.flags), 0) << c.what;
        ASSERT_EQ(rec.filled, 2u) << c.what;
        switch (c.mode) {
        case conventional:
            EXPECT_EQ(rec.index[0].storage, PLAY_IN_MEMORY) << c.what;
            EXPECT_EQ(rec.index[1].storage, PLAY_IN_MEMORY) << c.what;
            EXPECT_EQ(pc::FP_SEG(rec.index[0].location), player.block_seg) << c.what;
            EXPECT_GT(rec.index[1].location, rec.index[0].location) << c.what;
            EXPECT_EQ(rec.fd, -1) << c.what;
            break;
        case ems:
            EXPECT_EQ(rec.index[0].storage, 0) << c.what;
            // Delta 1 holds no settings chunks: all its bytes are cached, and delta 2 begins
            // that many bytes further on in EMS.
            EXPECT_EQ(rec.index[1].storage, int16_t((rec.index[1].offset - rec.index[0].offset) / 16384)) << c.what;
            EXPECT_EQ(pc::phys_addr(rec.index[0].location), uint32_t(EMSFrame()) << 4) << c.what;
            EXPECT_EQ(pc::phys_addr(rec.index[1].location) - (uint32_t(EMSFrame()) << 4),
                      (rec.index[1].offset - rec.index[0].offset) % 16384) << c.what;
            EXPECT_EQ(mem::ems_live_handles(), ems_before + 1) << c.what;
            EXPECT_EQ(rec.fd, -1) << c.what;
            break;
        case stream:
            EXPECT_TRUE(rec.index[0].streamed && rec.index[1].streamed) << c.what;
            EXPECT_EQ(rec.index[0].storage, PLAY_COPY);
            EXPECT_EQ(rec.index[0].location, nullptr);
            EXPECT_GE(rec.fd, 0) << c.what;
            // The end offset behind the last delta: the frame table of two entries follows.
            EXPECT_EQ(rec.index[2].offset, uint32_t(f.build().size()) - rov_frame_table_bytes(2)) << c.what;
            // The block keeps the wrap delta's palette only.
            EXPECT_EQ(player.block_size, uint32_t((768 + 16) / 16 + 1) * 16) << c.what;
            EXPECT_EQ(mem::ems_live_handles(), ems_before) << c.what;
            EXPECT_GT(dostest::largest_free_block(), free_before / 2) << c.what << ": the rest of the block is given back";
            break;
        }
        // Every mode shows the same images.
        ASSERT_EQ(NextFrame(&rec, 0), 0);
        EXPECT_EQ(screen_region(320, 200).v, b.v) << c.what;
        ASSERT_EQ(NextFrame(&rec, 0), 0);
        EXPECT_EQ(screen_region(320, 200).v, a.v) << c.what;
        CloseAnimation(&rec);
        release_conventional();
    }
}

// Headers whose counts and sizes cannot be trusted fail with their codes, never with a write or
// a read outside what was allocated.
TEST_F(Player, HostileHeaders) {
    Bytes key = rovtest::ch_key_frame(Pix(4, 2, 256, 5));
    Bytes ends(70000, CH_END);   // 70000 deltas of the end byte alone
    Bytes many = key;
    rovtest::append(many, ends);
    struct Case {
        const char* what;
        Bytes file;
        int load;
    } cases[] = {
        {"N and E of 65535 in a small file", file6(key, 0xFFFF, 0xFFFF), LOAD_NO_MEMORY},
        {"N of 65535 with as many bytes: the index does not fit", file6(many, 0xFFFF, 1), LOAD_NO_MEMORY},
        {"N + E one more than the file holds bytes", file6(key, uint16_t(1), uint16_t(0)), 0},
        {"data size of 4 GB", file6(many, 3, 1, 7, 0xFFFFFFFF), 0},
        {"data size 0", file6(many, 3, 1, 7, 0), 0},
    };
    // The third case: one delta declared, none there but the key frame's bytes behind the header.
    cases[2].file = file6(Bytes{CH_END}, 2, 0);
    cases[2].load = LOAD_NO_MEMORY;
    for (const Case& c : cases) {
        start(7);
        put("H.ROV", c.file);
        EXPECT_EQ(open_load("C:\\H.ROV", PLAY_SHOW_PALETTE), c.load) << c.what;
        if (c.load == 0) {
            EXPECT_EQ(rec.filled, 4u) << c.what;
            for (int s = 0; s < 5; ++s) EXPECT_EQ(NextFrame(&rec, 0), 0) << c.what;
            EXPECT_EQ(PrevFrame(&rec, 0), 0) << c.what;
        }
        CloseAnimation(&rec);
    }
}

// The EMS cache keeps to its allocation: a data size that understates the data makes the copies
// pass the handle's end, and palettes that fill the staging window leave no room for the image
// data. Both fail the index (-7) and leave no handle behind.
TEST_F(Player, EmsCacheBounds) {
    struct Case {
        const char* what;
        const char* machine;
        uint32_t leave;
        int palettes;
    } cases[] = {
        {"data beyond the declared size", "ems=16", 8 * 1024, 0},
        {"palettes fill the staging window", "", 3 * 1024, 12},
    };
    for (const Case& c : cases) {
        start(7, c.machine);
        std::vector<Pix> imgs;
        std::mt19937 rng(3);
        for (int k = 0; k < 14; ++k) {
            Pix p(320, 40, 256);
            for (auto& v : p.v) v = uint16_t(rng() & 0xFF);
            imgs.push_back(p);
        }
        std::vector<Bytes> settings(14);
        for (int k = 1; k <= c.palettes && k < 14; ++k) settings[size_t(k)] = rovtest::ch_palette({uint8_t(k), 0, 0});
        rovtest::RovFile f = rovtest::make_animation(imgs, settings);
        f.mode = 7;
        Bytes b = f.build();
        if (c.palettes == 0) {
            // Claim 12 000 bytes of data, which fits 16 KB of EMS: the deltas hold far more.
            for (int i = 0; i < 4; ++i) b[18 + size_t(i)] = uint8_t(12000u >> (8 * i));
        } else {
            // Claim more than conventional memory holds, so the EMS cache is taken.
            for (int i = 0; i < 4; ++i) b[18 + size_t(i)] = uint8_t(200000u >> (8 * i));
        }
        put("E.ROV", b);
        ASSERT_EQ(OpenAnimation("C:\\E.ROV", &rec), 0);
        hold_conventional(c.leave);
        const int ems = mem::ems_live_handles();
        EXPECT_EQ(LoadAnimation(&rec, 0), LOAD_INDEX) << c.what;
        EXPECT_EQ(mem::ems_live_handles(), ems) << c.what << ": the EMS handle is given back at once";
        EXPECT_EQ(NextFrame(&rec, 0), -1) << c.what << ": nothing was indexed completely";
        CloseAnimation(&rec);
        release_conventional();
    }
}

// No memory for the index or for the cache block: -5; for the prologue's palette: -6.
TEST_F(Player, OutOfMemory) {
    struct Case {
        const char* what;
        bool palette;
        int nth;   // the failing DOS allocation of the load
        int result;
    } cases[] = {
        {"the index", false, 1, LOAD_NO_MEMORY},
        {"the key frame's row", false, 2, LOAD_PROLOGUE},
        {"the cache block", false, 4, LOAD_NO_MEMORY},   // the third asks for all memory and fails anyway
        {"the prologue's palette", true, 2, LOAD_PROLOGUE},
    };
    for (const Case& c : cases) {
        start(7);
        Pix a(8, 2, 256, 1), b(8, 2, 256, 2);
        rovtest::RovFile f = rovtest::make_animation({a, b}, {c.palette ? rovtest::ch_palette({1, 2, 3}) : Bytes{}});
        f.mode = 7;
        put("O.ROV", f.build());
        ASSERT_EQ(OpenAnimation("C:\\O.ROV", &rec), 0);
        const uint32_t free_before = dostest::largest_free_block();
        dos::fault::fail_alloc(c.nth);
        EXPECT_EQ(LoadAnimation(&rec, 0), c.result) << c.what;
        dos::fault::clear();
        EXPECT_EQ(NextFrame(&rec, 0), -1) << c.what;
        CloseAnimation(&rec);
        EXPECT_EQ(dostest::largest_free_block(), free_before) << c.what;
    }
}

// After CloseAnimation conventional memory, EMS and XMS are as before the open.
TEST_F(Player, CloseGivesEverythingBack) {
    for (int variant = 0; variant < 3; ++variant) {
        start(7);
        std::vector<Pix> imgs;
        std::mt19937 rng(9);
        for (int k = 0; k < 4; ++k) {
            Pix p(320, 200, 256);
            for (auto& v : p.v) v = uint16_t(rng() & 0xFF);
            imgs.push_back(p);
        }
        std::vector<Bytes> settings = {rovtest::ch_palette({1, 1, 1}), rovtest::ch_palette({2, 2, 2})};
        rovtest::RovFile f = rovtest::make_animation(imgs, settings);
        f.mode = 7;
        put("C.ROV", f.build());
        if (variant == 1) hold_conventional(20 * 1024);
        const uint32_t largest = dostest::largest_free_block();
        const unsigned long core = dos::coreleft();
        const int ems = mem::ems_live_handles(), xms = mem::xms_live_handles();
        const unsigned ems_pages = mem::ems_free_pages();
        ASSERT_EQ(open_load("C:\\C.ROV", variant == 2 ? PLAY_STREAM : 0), 0);
        EXPECT_EQ(rec.index[0].streamed, variant == 2);
        EXPECT_EQ(rec.index[0].storage >= 0, variant == 1);
        for (int s = 0; s < 6; ++s) ASSERT_EQ(NextFrame(&rec, 0), 0);
        EXPECT_EQ(CloseAnimation(&rec), 0);
        EXPECT_EQ(rec.index, nullptr);
        EXPECT_EQ(rec.first.palette, nullptr);
        EXPECT_EQ(rec.fd, -1);
        EXPECT_EQ(dostest::largest_free_block(), largest) << variant;
        EXPECT_EQ(dos::coreleft(), core) << variant;
        EXPECT_EQ(mem::ems_live_handles(), ems) << variant;
        EXPECT_EQ(mem::ems_free_pages(), ems_pages) << variant;
        EXPECT_EQ(mem::xms_live_handles(), xms) << variant;
        release_conventional();
    }
}

}  // namespace
