// The DOS player's stepping: recorder-made animations loaded in each of the three memory modes
// (conventional cache, EMS cache, streamed) give the recorded images after every step, forward and
// backward and across the wrap; the older versions and the one-image case; the call log of
// palettes and the fallbacks of streamed deltas.
#include <cstring>

#include "drawkit/sblaster.h"
#include "platform/mem/mem.h"
#include "platform/sound/sblaster.h"
#include "drawkit/slots.h"
#include "tests/support/voc_writer.h"
#include "tests/drawkit/player_fixture.h"

namespace {

using namespace playtest;

// An animation recorded from the screen: the images given to the recorder and their palettes.
struct Recorded {
    std::vector<Pix> images;
    std::vector<std::vector<uint8_t>> palettes;   // the DAC with each image (256 colours or fewer)
    uint32_t data_size = 0;
};

// Records `count` images of the whole screen of the current mode into C:\NAME.ROV. Image 4
// repeats image 3 (a delta of the end byte alone); below 32768 colours the palette changes now and
// then, so deltas carry palette chunks.
Recorded record(const std::string& name, int count, unsigned seed) {
    const video::Geometry& g = video::geometry();
    const uint16_t mask = g.colors > 256 ? 0x7FFF : uint16_t(g.colors - 1);
    std::mt19937 rng(seed);
    Recorded r;
    Pix img(g.width, g.height, g.colors);
    scribble(img, rng, mask);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && i != 4) scribble(img, rng, mask);
        if (g.colors <= 256 && (i == 0 || i % 3 == 2)) {
            for (unsigned c = 0; c < g.colors; ++c)
                gr_library(GR_SET_PALETTE_ENTRY, int(c), int(rng() & 0xFF), int(rng() & 0xFF), int(rng() & 0xFF));
        }
        draw(img);
        r.images.push_back(img);
        r.palettes.push_back(dac_bytes(int(g.colors <= 256 ? g.colors : 0)));
        if (i == 0) EXPECT_EQ(BeginAnimation(("C:\\" + name).c_str()), 0);
        else EXPECT_EQ(SnapShot(), 0);
    }
    EXPECT_EQ(EndAnimation(), 0);
    return r;
}

// Small hand-made animations of each version: three 16 x 8 images A, B, C (and a jump delta in
// version 6). Images are XOR-combined to name the screen a step must leave.
struct Small {
    Pix a, b, c;
    rovtest::RovFile file;
};
Small small(uint8_t version) {
    Small s{Pix(16, 8, 256, 1), Pix(16, 8, 256, 1), Pix(16, 8, 256, 1), {}};
    for (int x = 0; x < 16; ++x) {
        s.b.at(x, 2) = uint16_t(20 + x);
        s.c.at(x, 5) = uint16_t(40 + x);
        s.c.at(x, 2) = 7;
    }
    std::vector<Bytes> settings = {rovtest::ch_palette({10, 10, 10}), rovtest::ch_palette({20, 20, 20}),
                                   rovtest::ch_delay(9)};
    s.file = rovtest::make_animation({s.a, s.b, s.c}, settings, version == 6 ? std::vector<std::pair<int, int>>{{3, 1}}
                                                                           : std::vector<std::pair<int, int>>{});
    s.file.version = version;
    s.file.mode = 7;
    s.file.delay = 4;
    if (version < 5) s.file.deltas.pop_back();   // no wrap delta
    return s;
}

Pix xored(const Pix& p, const Pix& q, const Pix& r) {
    Pix out = p;
    for (size_t i = 0; i < out.v.size(); ++i) out.v[i] = uint16_t(p.v[i] ^ q.v[i] ^ r.v[i]);
    return out;
}

TEST_F(Player, StepTablesOfEachVersionInEachMemoryMode) {
    enum Op { next, prev };
    struct Step {
        Op op;
        uint16_t cur;
        char screen;        // 'A', 'B', 'C', or 'X': C with the delta A->B applied (versions 3, 4)
        uint8_t palette;    // DAC entry 0's red after the step
        uint16_t delay;     // the current delay after the step
    };
    struct Case {
        uint8_t version;
        std::vector<Step> steps;
    } cases[] = {
        // With the wrap delta: N -> 0 with the prologue's settings; 0 -> N with entry N-1's.
        {6, {{next, 1, 'B', 20, 4}, {next, 2, 'C', 20, 9}, {next, 0, 'A', 10, 4}, {prev, 2, 'C', 20, 9},
             {prev, 1, 'B', 20, 4}, {prev, 0, 'A', 10, 4}, {next, 1, 'B', 20, 4}, {prev, 0, 'A', 10, 4}}},
        {5, {{next, 1, 'B', 20, 4}, {next, 2, 'C', 20, 9}, {next, 0, 'A', 10, 4}, {prev, 2, 'C', 20, 9}}},
        // Without it: once image N is shown cur is 0 already; the next step applies entry 0 to it,
        // and a step back from 0 applies entry N-1.
        {4, {{next, 1, 'B', 20, 4}, {next, 0, 'C', 20, 9}, {next, 1, 'X', 20, 4}, {prev, 0, 'C', 10, 4},
             {prev, 1, 'B', 20, 4}}},
        {3, {{next, 1, 'B', 20, 4}, {next, 0, 'C', 20, 9}, {prev, 1, 'B', 20, 4}, {prev, 0, 'A', 10, 4}}},
    };
    // Each table in each memory mode: the cache in conventional memory, in EMS (the header
    // claims more data than conventional memory holds), and streamed.
    for (int memory = 0; memory < 3; ++memory)
    for (const Case& c : cases) {
        SCOPED_TRACE(memory);
        start(7);
        Small s = small(c.version);
        Bytes b = s.file.build();
        if (memory == 1) rov_put32(&b[c.version == 6 ? 18 : 8], 600000);
        put("V.ROV", b);
        ASSERT_EQ(open_load("C:\\V.ROV", PLAY_SHOW_PALETTE | (memory == 2 ? PLAY_STREAM : 0)), 0) << int(c.version);
        ASSERT_EQ(rec.index[0].storage >= 0, memory == 1);
        ASSERT_EQ(rec.index[0].streamed, memory == 2);
        ASSERT_EQ(screen_region(16, 8).v, s.a.v);
        const Pix x = xored(s.c, s.a, s.b);
        int n = 0;
        for (const Step& st : c.steps) {
            ++n;
            ASSERT_EQ(st.op == next ? NextFrame(&rec, 0) : PrevFrame(&rec, 0), 0) << int(c.version) << " step " << n;
            EXPECT_EQ(rec.cur, st.cur) << int(c.version) << " step " << n;
            const Pix& want = st.screen == 'A' ? s.a : st.screen == 'B' ? s.b : st.screen == 'C' ? s.c : x;
            EXPECT_EQ(screen_region(16, 8).v, want.v) << int(c.version) << " step " << n;
            EXPECT_EQ(video::dac(0)[0], st.palette) << int(c.version) << " step " << n;
            EXPECT_EQ(player.cur_delay, st.delay) << int(c.version) << " step " << n;
        }
        if (c.version == 6) {
            // The jump delta turns C into A and back; ShowFrame leaves cur alone.
            ASSERT_EQ(NextFrame(&rec, 0), 0);
            ASSERT_EQ(NextFrame(&rec, 0), 0);
            ASSERT_EQ(rec.cur, 2);
            ShowFrame(&rec, 3, 0);
            EXPECT_EQ(screen_region(16, 8).v, s.a.v);
            EXPECT_EQ(video::dac(0)[0], 10) << "image 0's settings";
            EXPECT_EQ(rec.cur, 2);
            ShowFrame(&rec, 3, 2);
            EXPECT_EQ(screen_region(16, 8).v, s.c.v);
            // Out-of-range numbers are ignored.
            for (auto [d, i] : std::vector<std::pair<int, int>>{{4, 0}, {-1, 0}, {0, 3}, {0, -1}, {70000, 1}}) {
                ShowFrame(&rec, d, i);
                EXPECT_EQ(screen_region(16, 8).v, s.c.v) << d << " " << i;
            }
        }
        CloseAnimation(&rec);
    }
}

// Files with nothing to step through, a wrong magic word and a NULL record: -1, nothing changes.
TEST_F(Player, NothingToStep) {
    struct Case {
        const char* what;
        uint8_t version;
        int images;
        bool keep_wrap;
        bool bad_magic;
        int expect;   // result of NextFrame and PrevFrame
    } cases[] = {
        {"version 6, one image", 6, 1, true, false, 0},
        {"version 3, one image", 3, 1, false, false, -1},
        {"version 6 without its wrap delta", 6, 3, false, false, -1},
        {"wrong magic", 6, 3, true, true, -1},
    };
    for (const Case& c : cases) {
        start(7);
        std::vector<Pix> imgs;
        for (int k = 0; k < c.images; ++k) {
            imgs.push_back(Pix(8, 2, 256, uint16_t(k + 1)));
            for (int x = 0; x < 8; ++x) imgs.back().at(x, 1) = uint16_t(x * 3);   // literal rows
        }
        rovtest::RovFile f = rovtest::make_animation(imgs);
        f.version = c.version;
        f.mode = 7;
        if (!c.keep_wrap) f.deltas.pop_back();
        Bytes b = f.build();
        if (c.bad_magic) b[1] = 'X';
        put("Z.ROV", b);
        ASSERT_EQ(open_load("C:\\Z.ROV", 0), 0) << c.what;
        EXPECT_EQ(NextFrame(&rec, 0), c.expect) << c.what;
        EXPECT_EQ(PrevFrame(&rec, 0), c.expect) << c.what;
        EXPECT_EQ(rec.cur, 0) << c.what;
        EXPECT_EQ(screen_region(8, 2).v, imgs[0].v) << c.what;
        CloseAnimation(&rec);
    }
    EXPECT_EQ(NextFrame(nullptr, 1), -1);
    EXPECT_EQ(PrevFrame(nullptr, 1), -1);
    ShowFrame(nullptr, 0, 0);
}

// A file that ends before its N deltas: the entries behind the end are never stepped onto.
TEST_F(Player, TruncatedFiles) {
    std::vector<Pix> imgs;
    for (int k = 0; k < 6; ++k) {
        Pix p(16, 4, 256, 1);
        p.at(k, 1) = uint16_t(50 + k);
        imgs.push_back(p);
    }
    rovtest::RovFile f = rovtest::make_animation(imgs);
    f.mode = 7;
    std::vector<uint32_t> offs;
    const Bytes whole = f.build(&offs);
    struct Case {
        const char* what;
        size_t cut;
        int load;
        uint32_t filled;
    } cases[] = {
        {"three of five deltas", offs[3], 0, 3},
        {"inside a row packet of delta 4", offs[3] + 6, LOAD_INDEX, 0},
        {"at a row word of delta 4", offs[3] + 3, 0, 3},
        {"behind delta 4's image chunk", offs[4] - 1, 0, 3},
    };
    for (const Case& c : cases) {
        for (int flags : {0, PLAY_STREAM}) {
            start(7);
            put("T.ROV", Bytes(whole.begin(), whole.begin() + long(c.cut)));
            ASSERT_EQ(open_load("C:\\T.ROV", flags), c.load) << c.what;
            if (c.load != 0) {
                CloseAnimation(&rec);
                continue;
            }
            EXPECT_EQ(rec.filled, c.filled) << c.what;
            EXPECT_EQ(PrevFrame(&rec, 0), -1) << c.what << ": the wrap delta is not there";
            EXPECT_EQ(rec.cur, 0);
            for (uint32_t k = 1; k <= c.filled; ++k) {
                ASSERT_EQ(NextFrame(&rec, 0), 0) << c.what;
                EXPECT_EQ(screen_region(16, 4).v, imgs[k].v) << c.what << " " << k;
            }
            EXPECT_EQ(NextFrame(&rec, 0), -1) << c.what;
            EXPECT_EQ(rec.cur, c.filled) << c.what;
            EXPECT_EQ(screen_region(16, 4).v, imgs[c.filled].v) << c.what;
            ASSERT_EQ(PrevFrame(&rec, 0), 0);
            EXPECT_EQ(screen_region(16, 4).v, imgs[c.filled - 1].v) << c.what;
            CloseAnimation(&rec);
        }
    }
}

// The driver calls of a step: an unchanged palette is not sent again; streamed deltas go as
// copies (59), or through the reader (60) when the copy cannot be allocated.
TEST_F(Player, DriverCallsOfASteps) {
    start(7);
    Pix a(32, 8, 256, 1), b = a, c = a;
    for (int x = 0; x < 32; ++x) b.at(x, 3) = uint16_t(x);
    c.at(0, 0) = 9;
    std::vector<uint8_t> p0(768, 3);
    std::vector<Bytes> settings = {rovtest::ch_palette(p0), rovtest::ch_palette(p0),
                                   rovtest::ch_palette(std::vector<uint8_t>(768, 4))};
    rovtest::RovFile f = rovtest::make_animation({a, b, c}, settings);
    f.mode = 7;
    put("P.ROV", f.build());
    for (int flags : {PLAY_SHOW_PALETTE, PLAY_SHOW_PALETTE | PLAY_STREAM}) {
        ASSERT_EQ(open_load("C:\\P.ROV", flags), 0);
        GrLog::install();
        ASSERT_EQ(NextFrame(&rec, 0), 0);
        EXPECT_EQ(GrLog::count(GR_SET_PALETTE), 0) << "a palette like the one shown is not sent";
        ASSERT_EQ(NextFrame(&rec, 0), 0);
        EXPECT_EQ(GrLog::count(GR_SET_PALETTE), 1);
        ASSERT_EQ(NextFrame(&rec, 0), 0);
        EXPECT_EQ(GrLog::count(GR_SET_PALETTE), 2) << "the wrap delta brings the prologue's back";
        EXPECT_EQ(GrLog::count(GR_DELTA_FROM_MEMORY), 3);
        EXPECT_EQ(GrLog::count(GR_DELTA_FROM_STREAM), 0);
        if (flags & PLAY_STREAM) {
            // No memory for the copy: the delta is pulled through the reader, with the same screen.
            dos::fault::fail_alloc(1);
            ASSERT_EQ(NextFrame(&rec, 0), 0);
            EXPECT_EQ(GrLog::count(GR_DELTA_FROM_STREAM), 1);
            EXPECT_EQ(screen_region(32, 8).v, b.v);
            // Neither a copy nor a seek: -1, cur unchanged, nothing drawn.
            dos::fault::fail_alloc(1);
            dos::fault::fail_seek(1);
            EXPECT_EQ(NextFrame(&rec, 0), -1);
            EXPECT_EQ(rec.cur, 1);
            EXPECT_EQ(screen_region(32, 8).v, b.v);
            EXPECT_EQ(GrLog::count(GR_DELTA_FROM_STREAM), 1);
            dos::fault::clear();
            ASSERT_EQ(NextFrame(&rec, 0), 0);
            EXPECT_EQ(screen_region(32, 8).v, c.v);
        }
        GrLog::remove();
        CloseAnimation(&rec);
    }
}

// Sound settings reach the card only when a step asks for sound; ShowFrame always asks.
TEST_F(Player, SoundSettingsOnlyWhenAsked) {
    start(7);
    ASSERT_EQ(sb.started, 1);
    Pix a(8, 2, 256, 1), b(8, 2, 256, 2);
    std::vector<Bytes> settings = {rovtest::ch_volume_pan(100, 128), rovtest::ch_volume_pan(200, 0)};
    rovtest::RovFile f = rovtest::make_animation({a, b}, settings);
    f.mode = 7;
    put("S.ROV", f.build());
    ASSERT_EQ(open_load("C:\\S.ROV", 0), 0);
    const uint8_t volume = sound::sb_mixer(0x22), pan = sound::sb_mixer(0x04);
    EXPECT_EQ(volume, (100 >> 4) * 17) << "the prologue's volume is set while loading";
    ASSERT_EQ(NextFrame(&rec, 0), 0);
    ASSERT_EQ(NextFrame(&rec, 0), 0);
    ASSERT_EQ(PrevFrame(&rec, 0), 0);
    EXPECT_EQ(sound::sb_mixer(0x22), volume);
    EXPECT_EQ(sound::sb_mixer(0x04), pan);
    ASSERT_EQ(PrevFrame(&rec, 1), 0);
    EXPECT_EQ(sound::sb_mixer(0x22), volume) << "image 0: the prologue's volume";
    ASSERT_EQ(NextFrame(&rec, 1), 0);
    EXPECT_EQ(sound::sb_mixer(0x22), (200 >> 4) * 17);
    EXPECT_EQ(sound::sb_mixer(0x04), 0xF0);
    SbSetVolume(0);
    SbSetPan(128);
    ShowFrame(&rec, 1, 1);
    EXPECT_EQ(sound::sb_mixer(0x22), (200 >> 4) * 17);
    EXPECT_EQ(sound::sb_mixer(0x04), 0xF0);
    CloseAnimation(&rec);
}

// A sound-file chunk in the prologue loads its sound into the slot, found in the animation's own
// directory; a step with sound plays the image's slot, one without does not; closing frees it.
TEST_F(Player, SlotSoundsOfAnAnimation) {
    start(7);
    fs::create_directories(dir / "ANIMS");
    rovtest::write_file((dir / "ANIMS" / "BEEP.VOC").string(),
                        vocfix::VocWriter().data(0xA6, 0, vocfix::ramp(3000)).end().bytes());
    Pix a(8, 2, 256, 1), b(8, 2, 256, 2);
    std::vector<Bytes> settings = {rovtest::ch_sound_file(3, "BEEP.VOC"), rovtest::ch_sound(0, 3)};
    rovtest::RovFile f = rovtest::make_animation({a, b}, settings);
    f.mode = 7;
    rovtest::write_file((dir / "ANIMS" / "A.ROV").string(), f.build());
    const int xms = mem::xms_live_handles();
    ASSERT_EQ(open_load("C:\\ANIMS\\A", 0), 0);
    ASSERT_NE(sound_slots, nullptr);
    EXPECT_NE(sound_slots[3], nullptr) << "the bare name is found beside the animation";
    ASSERT_EQ(NextFrame(&rec, 0), 0);
    EXPECT_EQ(VocPlaying(), 0) << "no sound without the sound argument";
    ASSERT_EQ(PrevFrame(&rec, 0), 0);
    ASSERT_EQ(NextFrame(&rec, 1), 0);
    EXPECT_NE(VocPlaying(), 0) << "image 1's sound plays";
    pc::advance_ms(500);
    EXPECT_EQ(VocPlaying(), 0) << "and ends";
    EXPECT_GE(sound::sb_stats().bytes, 3000u);
    EXPECT_EQ(CloseAnimation(&rec), 0);
    EXPECT_EQ(sound_slots[3], nullptr);
    EXPECT_EQ(mem::xms_live_handles(), xms);
}

enum class Mem { conventional, ems, stream };

struct DiffCase {
    int mode;
    Mem mem;
};

class Differential : public Player, public testing::WithParamInterface<DiffCase> {};

// Every step shows the image the recorder was given, with its palette, in each memory mode.
TEST_P(Differential, EveryStepShowsTheRecordedImage) {
    const DiffCase c = GetParam();
    start(c.mode);
    Recorded r = record("ANIM.ROV", 16, unsigned(c.mode) * 7 + 1);
    const int n = int(r.images.size()) - 1;
    const video::Geometry& g = video::geometry();
    const int pal_count = g.colors <= 256 ? int(g.colors) : 0;
    // A fresh screen: the load draws the key frame itself.
    std::fill(video::pixels(), video::pixels() + size_t(g.width) * g.height, uint16_t(0));

    int flags = PLAY_SHOW_PALETTE;
    uint32_t hold = 0;
    if (c.mem == Mem::stream) flags |= PLAY_STREAM;
    ASSERT_EQ(OpenAnimation("C:\\ANIM", &rec), 0);
    if (c.mem == Mem::ems) {
        // Less conventional memory than the data: the block becomes the EMS staging window, and
        // is smaller than the largest deltas, so they are flushed in pieces and straddle pages.
        hold = 12 * 1024;
        ASSERT_GT(rec.header.data_size, hold);
        hold_conventional(hold);
    }
    const int ems_before = mem::ems_live_handles();
    ASSERT_EQ(LoadAnimation(&rec, flags), 0);
    ASSERT_EQ(rec.filled, uint32_t(n + 1));
    switch (c.mem) {
    case Mem::conventional:
        EXPECT_EQ(rec.index[0].storage, PLAY_IN_MEMORY);
        EXPECT_EQ(rec.fd, -1);
        break;
    case Mem::ems:
        EXPECT_GE(rec.index[0].storage, 0);
        EXPECT_GT(rec.index[n].storage, 0) << "the deltas reach beyond the first EMS page";
        EXPECT_EQ(mem::ems_live_handles(), ems_before + 1);
        EXPECT_EQ(rec.fd, -1);
        break;
    case Mem::stream:
        EXPECT_TRUE(rec.index[0].streamed);
        EXPECT_GE(rec.fd, 0);
        break;
    }

    auto check = [&](const char* what, int step) {
        ASSERT_EQ(screen_region(g.width, g.height).v, r.images[rec.cur].v) << what << " step " << step << " cur " << rec.cur;
        if (pal_count) {
            EXPECT_EQ(dac_bytes(pal_count), r.palettes[rec.cur]) << what << " step " << step;
        }
    };
    check("load", 0);
    // Forward through the wrap and on, then backward through the wrap and on.
    for (int s = 1; s <= n + 3; ++s) {
        ASSERT_EQ(NextFrame(&rec, 0), 0);
        EXPECT_EQ(rec.cur, uint16_t(s % (n + 1)));
        check("next", s);
    }
    for (int s = 1; s <= n + 5; ++s) {
        ASSERT_EQ(PrevFrame(&rec, 0), 0);
        check("prev", s);
    }
    EXPECT_EQ(CloseAnimation(&rec), 0);
    EXPECT_EQ(mem::ems_live_handles(), ems_before);
    release_conventional();
}

const DiffCase kDiffCases[] = {
    {7, Mem::conventional},  {7, Mem::ems},  {7, Mem::stream},
    {11, Mem::conventional}, {11, Mem::ems}, {11, Mem::stream},
    {24, Mem::conventional}, {24, Mem::ems}, {24, Mem::stream},
};
std::string diff_name(const testing::TestParamInfo<DiffCase>& i) {
    const char* m[] = {"conventional", "ems", "stream"};
    return "mode" + std::to_string(i.param.mode) + "_" + m[int(i.param.mem)];
}
INSTANTIATE_TEST_SUITE_P(Modes, Differential, testing::ValuesIn(kDiffCases), diff_name);

}  // namespace
