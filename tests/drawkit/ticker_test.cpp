// The fast clock and timed playback: the wait per delay in each mode, the timer's port writes,
// the vector, the BIOS time of day kept at its rate, the end of interrupt of every tick, and the
// timer put back after playback, also when the program ends inside it.
#include <cmath>

#include "drawkit/ticker.h"
#include "tests/drawkit/player_fixture.h"

namespace {

using namespace playtest;

uint32_t bios_ticks() { return pc::bios_tick_count(); }

// A small animation in mode 7 whose images carry the given delays (image 0 the header's).
void write_delays(Player& t, const std::vector<uint16_t>& delays) {
    std::vector<Pix> imgs;
    std::vector<Bytes> settings;
    for (size_t k = 0; k < delays.size(); ++k) {
        Pix p(8, 4, video::geometry().colors, 1);
        for (int x = 0; x < 8; ++x) p.at(x, 1) = uint16_t((x + k) & 15);
        imgs.push_back(p);
        settings.push_back(k ? rovtest::ch_delay(delays[k]) : Bytes{});
    }
    rovtest::RovFile f = rovtest::make_animation(imgs, settings);
    f.mode = uint8_t(video::geometry().colors == 256 ? 7 : 5);
    f.delay = delays[0];
    t.put("W.ROV", f.build());
}

struct Seen {
    int image;
    int delay;
    uint32_t ticks;
    uint64_t ms;
    std::vector<uint16_t> screen;
};
std::vector<Seen> seen;
size_t stop_after = 0;

int record_calls(int image, int delay) {
    seen.push_back({image, delay, read_ticker(), pc::now_ms(), screen_region(8, 4).v});
    return seen.size() < stop_after ? 1 : 0;
}

TEST(WaitTable, TicksPerDelayByMode) {
    struct Case {
        int mode;
        unsigned delay;
        uint32_t ticks;
    } cases[] = {
        {7, 1, 2}, {7, 2, 6}, {7, 0, 6}, {7, 5, 18}, {5, 2, 7}, {9, 2, 7}, {11, 2, 7}, {26, 2, 6},
        {0, 5, 0}, {1, 5, 0}, {2, 5, 0}, {3, 5, 0}, {-1, 5, 0}, {30, 5, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(wait_ticks(c.mode, c.delay), c.ticks) << c.mode << " " << c.delay;
}

// Each image is shown for its delay: the ticks between two callbacks are the wait of the first
// image's delay, about 14.4 ms a unit at factor 42.
TEST_F(Player, PlaybackWaitsEachImagesDelay) {
    for (int mode : {7, 5}) {
        start(mode);
        write_delays(*this, {1, 2, 5, 0, 3});
        ASSERT_EQ(open_load("C:\\W.ROV", PLAY_SHOW_PALETTE), 0);
        seen.clear();
        stop_after = 8;
        EXPECT_EQ(PlayAnimation(&rec, record_calls), 0);
        ASSERT_EQ(seen.size(), 8u);
        const int want_image[] = {0, 1, 2, 3, 4, 0, 1, 2};
        const int want_delay[] = {1, 2, 5, 5, 3, 1, 2, 5};   // delay 0 is a hold: the delay stays
        for (size_t k = 0; k + 1 < seen.size(); ++k) {
            EXPECT_EQ(seen[k].image, want_image[k]) << mode << " " << k;
            EXPECT_EQ(seen[k].delay, want_delay[k]) << mode << " " << k;
            const uint32_t ticks = seen[k + 1].ticks - seen[k].ticks;
            EXPECT_EQ(ticks, wait_ticks(mode, unsigned(want_delay[k]))) << mode << " " << k;
            const double ms = double(seen[k + 1].ms - seen[k].ms), expect = ticks * 4096.0 / 1193.182;
            EXPECT_NEAR(ms, expect, 1.0) << mode << " " << k;
        }
        // The callback sees each image on the screen.
        Pix img(8, 4, video::geometry().colors, 1);
        for (int x = 0; x < 8; ++x) img.at(x, 1) = uint16_t((x + 2) & 15);
        EXPECT_EQ(seen[2].screen, img.v);
        EXPECT_FALSE(ticker_running());
        CloseAnimation(&rec);
    }
    // A mode without waiting (the driver reports mode 2): every image follows at once.
    start(7);
    write_delays(*this, {5, 5, 5});
    ASSERT_EQ(open_load("C:\\W.ROV", 0), 0);
    info.cur_mode = 2;
    seen.clear();
    stop_after = 5;
    PlayAnimation(&rec, record_calls);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen.back().ticks, seen.front().ticks);
    CloseAnimation(&rec);
}

// The timer's port writes, each made with interrupts disabled, and the vector exchange.
TEST_F(Player, TickerPortWrites) {
    start(-1);
    struct Write {
        uint16_t port;
        uint8_t value;
        bool interrupts;
    };
    std::vector<Write> writes;
    pc::register_ports(0x40, 4, [](uint16_t) -> uint8_t { return 0; },
                       [&](uint16_t port, uint8_t v) { writes.push_back({port, v, pc::interrupts_enabled()}); });
    const uint32_t bios = pc::get_vector(8);
    start_ticker();
    EXPECT_TRUE(pc::interrupts_enabled());
    EXPECT_NE(pc::get_vector(8), bios);
    const pc::Handler* h = pc::far_resolve(pc::get_vector(8));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(writes.size(), 3u);
    stop_ticker();
    EXPECT_TRUE(pc::interrupts_enabled());
    EXPECT_EQ(pc::get_vector(8), bios);
    const Write want[] = {{0x43, 0x36, false}, {0x40, 0x00, false}, {0x40, 0x10, false},
                          {0x43, 0x36, false}, {0x40, 0x00, false}, {0x40, 0x00, false}};
    ASSERT_EQ(writes.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(writes[i].port, want[i].port) << i;
        EXPECT_EQ(writes[i].value, want[i].value) << i;
        EXPECT_EQ(writes[i].interrupts, want[i].interrupts) << i;
    }
}

uint32_t ticker_vec, calls, in_service_before, in_service_after, start_bios, start_fast;
uint64_t start_ms;

// 16 x k fast ticks advance the BIOS count by k; each tick leaves nothing in service at the
// interrupt controller; the BIOS keeps 18.2 Hz in machine time.
TEST_F(Player, BiosTimeKeepsItsRate) {
    start(7);
    write_delays(*this, {2, 2});
    ASSERT_EQ(open_load("C:\\W.ROV", 0), 0);
    ticker_vec = calls = in_service_before = in_service_after = 0;
    struct Run {
        static int cb(int, int) {
            if (!ticker_vec) {
                // Between the controller and the clock's handler: what is in service around it.
                ticker_vec = pc::get_vector(8);
                pc::set_vector(8, pc::far_code([](pc::Regs& r) {
                    pc::outp(0x20, 0x0B);
                    in_service_before += pc::inp(0x20) == 0x01;
                    pc::call_far(ticker_vec, r);
                    pc::outp(0x20, 0x0B);
                    in_service_after += pc::inp(0x20) == 0x00;
                    ++calls;
                }));
                start_bios = bios_ticks();
                start_fast = read_ticker();
                start_ms = pc::now_ms();
            }
            if (read_ticker() - start_fast < 16 * 20) return 1;
            pc::set_vector(8, ticker_vec);
            return 0;
        }
    };
    PlayAnimation(&rec, Run::cb);
    const uint32_t fast = read_ticker() - start_fast;
    EXPECT_GE(fast, 320u);
    EXPECT_EQ(bios_ticks() - start_bios, fast / 16) << "one BIOS tick per 16 fast ticks";
    EXPECT_EQ(calls, fast);
    EXPECT_EQ(in_service_before, calls);
    EXPECT_EQ(in_service_after, calls) << "every tick ends its interrupt once";
    const double seconds = double(pc::now_ms() - start_ms) / 1000.0;
    EXPECT_NEAR(fast / seconds, 1193182.0 / 4096, 3.0);
    // Afterwards the BIOS rate again: about 18.2 ticks a second.
    EXPECT_FALSE(ticker_running());
    const uint32_t b0 = bios_ticks(), f0 = read_ticker();
    pc::advance_ms(1000);
    EXPECT_NEAR(double(bios_ticks() - b0), 18.2, 1.0);
    EXPECT_EQ(read_ticker(), f0) << "the count is kept, not reset, and no longer runs";
    CloseAnimation(&rec);
}

// A callback that ends playback at once: nothing is drawn, the clock is started and stopped.
TEST_F(Player, CallbackThatStopsAtOnce) {
    start(7);
    write_delays(*this, {2, 2, 2});
    ASSERT_EQ(open_load("C:\\W.ROV", 0), 0);
    const uint32_t bios = pc::get_vector(8);
    const std::vector<uint16_t> before = screen();
    GrLog::install();
    seen.clear();
    stop_after = 1;
    EXPECT_EQ(PlayAnimation(&rec, record_calls), 0);
    GrLog::remove();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(GrLog::codes.empty());
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(rec.cur, 0);
    EXPECT_EQ(pc::get_vector(8), bios);
    EXPECT_FALSE(ticker_running());
    // A step that fails ends playback too, with the timer restored.
    rec.header.magic = 0;
    stop_after = 100;
    seen.clear();
    EXPECT_EQ(PlayAnimation(&rec, record_calls), 0);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(pc::get_vector(8), bios);
    CloseAnimation(&rec);
}

// The program ends inside playback: its exit handlers put the timer and the vector back.
TEST_F(Player, ExitDuringPlaybackRestoresTheTimer) {
    start(7);
    write_delays(*this, {2, 2, 2});
    const uint32_t bios = pc::get_vector(8);
    struct Prog {
        static int main(int, char**) {
            static PlayRecord r;
            if (OpenAnimation("C:\\W.ROV", &r) || LoadAnimation(&r, 0)) return 9;
            PlayAnimation(&r, [](int image, int) -> int {
                if (image == 2) dos::exit(3);
                return 1;
            });
            return 0;
        }
    };
    char arg0[] = "C:\\PROG.EXE";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(dos::run_program(Prog::main, 1, argv, false), 3);
    EXPECT_FALSE(ticker_running());
    EXPECT_EQ(pc::get_vector(8), bios);
    const uint32_t b0 = bios_ticks();
    pc::advance_ms(1000);
    EXPECT_NEAR(double(bios_ticks() - b0), 18.2, 1.0) << "the interval timer is back at the BIOS rate";
}

}  // namespace
