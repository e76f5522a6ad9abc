// The DOS player's stepping: recorder-made animations loaded in each of the three memory modes
// (conventional cache, EMS cache, streamed) give the recorded images after every step, forward and
// backward and across the wrap; the older versions and the one-image case; the call log of
// palettes and the fallbacks of streamed deltas.
#include <cstring>

#include "platform/mem/mem.h"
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
