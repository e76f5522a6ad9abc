// The playback engine, the timer and the control protocol, driven on the manual clock. Image k of
// every fixture is filled with palette index k, so the image shown is read from the first pixel.
#include <cstring>

#include "tests/win/rov/rov_fixture.h"

using namespace rovtest;

namespace {

Pix filled(int k) { return Pix(4, 2, 256, uint16_t(k)); }

// Images 1..n; settings[k] go into delta k (0: the prologue); jumps as pairs of images.
Bytes animation(int n, std::vector<Bytes> settings = {}, std::vector<std::pair<int, int>> jumps = {}) {
    std::vector<Pix> imgs;
    for (int k = 1; k <= n; ++k) imgs.push_back(filled(k));
    return make_animation(imgs, settings, jumps).build();
}

std::vector<Bytes> at(int delta, Bytes chunk, int n) {
    std::vector<Bytes> s(static_cast<size_t>(n));
    s[size_t(delta)] = chunk;
    return s;
}

class EngineTest : public RovTest {
protected:
    int shown() const { return rec.image_ptr[0]; }
    // Loads, then starts playback with the clock frozen; steps are made with ROVSTEP.
    void start(const Bytes& file, WORD mode, DWORD count, int16_t direction = 1, int pre_steps = 0) {
        ASSERT_EQ(open_load(file, LOAD_NO_PROGRESS), 0);
        for (int i = 0; i < pre_steps; ++i) ROVNEXTFRAME(&rec, 0);
        rec.direction = direction;
        ASSERT_EQ(ROVPLAY(hwnd, &rec, nullptr, mode, 0, count, 0, 0, 1), 0);
    }
};

struct SeqCase {
    const char* what;
    int images;
    std::vector<Bytes> settings;
    std::vector<std::pair<int, int>> jumps;
    WORD mode;
    DWORD count;
    int16_t direction;
    int pre_steps;
    std::vector<int> expect;  // images after each step; then the next step ends playback
    bool ends;
};

}  // namespace

TEST_F(EngineTest, ImageSequences) {
    const Bytes jump_loop = ch_loop(LOOP_JUMP | LOOP_COUNT, 2, 1, 1);
    const Bytes jump_loop0 = ch_loop(LOOP_JUMP | LOOP_COUNT, 2, 1, 0);
    const std::vector<SeqCase> cases = {
        {"once", 4, {}, {}, PLAY_ONCE, 1, 1, 0, {2, 3, 4}, true},
        {"loop count 2", 4, {}, {}, PLAY_LOOP, 2, 1, 0, {2, 3, 4, 1, 2, 3, 4}, true},
        {"ping-pong count 1", 4, {}, {}, PLAY_PINGPONG, 1, 1, 0, {2, 3, 4, 4, 3, 2, 1}, true},
        {"ping-pong before loop", 4, {}, {}, PLAY_PINGPONG | PLAY_LOOP, 1, 1, 0, {2, 3, 4, 4, 3, 2, 1}, true},
        {"one image, once", 1, {}, {}, PLAY_ONCE, 1, 1, 0, {}, true},
        {"one image, loop 3", 1, {}, {}, PLAY_LOOP, 3, 1, 0, {1, 1}, true},
        {"jump loop, count 1", 5, at(2, jump_loop, 5), {{3, 2}}, PLAY_ONCE, 1, 1, 0, {2, 3, 2, 3, 4, 5}, true},
        {"jump loop, count 0", 5, at(2, jump_loop0, 5), {{3, 2}}, PLAY_ONCE, 1, 1, 0, {2, 3, 4, 5}, true},
        {"bouncing loop, count 1", 6, at(3, ch_loop(LOOP_COUNT, 2, 0, 1), 6), {}, PLAY_ONCE, 1, 1, 0,
         {2, 3, 4, 3, 2, 3, 4, 5, 6}, true},
        {"once backward from image 4", 4, {}, {}, PLAY_ONCE, 1, -1, 3, {3, 2, 1}, true},
        {"loop backward from image 1", 4, {}, {}, PLAY_LOOP, 1, -1, 0, {4, 3, 2, 1, 4, 3}, false},
        {"loop count 0 keeps going", 4, {}, {}, PLAY_LOOP, 0, 1, 0, {2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1}, false},
    };
    for (const SeqCase& c : cases) {
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        start(animation(c.images, c.settings, c.jumps), c.mode, c.count, c.direction, c.pre_steps);
        std::vector<int> got;
        for (size_t i = 0; i < c.expect.size(); ++i) {
            ROVSTEP(&rec, 0);
            got.push_back(shown());
            ASSERT_EQ(rec.state & STATE_PLAYING, STATE_PLAYING) << c.what << " step " << i;
        }
        EXPECT_EQ(got, c.expect) << c.what;
        if (c.ends) {
            EXPECT_EQ(ROVSTEP(&rec, 0), 0) << c.what;
            EXPECT_EQ(rec.state, 0) << c.what;
        }
        ROVCLOSE(&rec);
    }
}

TEST_F(EngineTest, SingleStepsFromEveryPosition) {
    ASSERT_EQ(open_load(animation(4), LOAD_NO_PROGRESS), 0);
    for (int from = 1; from <= 4; ++from) {
        while (rec.cur_frame != from) ROVNEXTFRAME(&rec, 0);
        ASSERT_EQ(shown(), from);
        EXPECT_EQ(ROVNEXTFRAME(&rec, 0), 0);
        EXPECT_EQ(shown(), from % 4 + 1) << from;
        EXPECT_EQ(rec.cur_frame, from % 4 + 1);
        EXPECT_EQ(ROVPREVFRAME(&rec, 0), 0);
        EXPECT_EQ(shown(), from) << from;
        EXPECT_EQ(ROVPREVFRAME(&rec, 0), 0);
        EXPECT_EQ(shown(), from == 1 ? 4 : from - 1) << from;
        EXPECT_EQ(rec.cur_frame, from == 1 ? 4 : from - 1);
    }
    EXPECT_EQ(rec.state, 0);  // single steps do not start playback
    // ROVSTEP on an idle record makes the step and marks it playing, without a timer.
    EXPECT_EQ(ROVSTEP(&rec, 0), 1);
    EXPECT_EQ(rec.state, STATE_PLAYING);
    EXPECT_EQ(rec.timer_id, 0);
}

TEST_F(EngineTest, HoldUntilLeft) {
    start(animation(5, at(2, ch_delay(0), 5)), PLAY_ONCE, 1);
    std::vector<int> got;
    for (int i = 0; i < 6; ++i) {
        ROVSTEP(&rec, 0);
        got.push_back(shown());
    }
    EXPECT_EQ(got, (std::vector<int>{2, 3, 3, 3, 3, 3}));
    EXPECT_EQ(rec.cur_delay, 2);  // the hold marker leaves the delay unchanged
    rec.leave_loop = 1;
    ROVSTEP(&rec, 0);
    EXPECT_EQ(shown(), 4);
    ROVSTEP(&rec, 0);
    EXPECT_EQ(shown(), 5);
    EXPECT_EQ(rec.loop_depth, 0);
}

TEST_F(EngineTest, LoopStackNeverPassesItsDepth) {
    // Images 2..34 each carry a jump loop to the next image: every arrival pushes one entry.
    const int n = 35;
    std::vector<Bytes> settings(n);
    std::vector<std::pair<int, int>> jumps;
    for (int m = 2; m <= 34; ++m) {
        settings[size_t(m - 1)] = ch_loop(LOOP_JUMP, int16_t(m + 1), uint16_t(m - 1));
        jumps.push_back({m, m + 1});
    }
    start(animation(n, settings, jumps), PLAY_ONCE, 1);
    for (int i = 0; i < 40 && rec.state; ++i) {
        ROVSTEP(&rec, 0);
        ASSERT_LE(rec.loop_depth, ROV_STACK_DEPTH);
    }
    EXPECT_EQ(rec.loop_depth, ROV_STACK_DEPTH);
    EXPECT_EQ(shown(), 35);
}

TEST_F(EngineTest, PausedStepStaysPaused) {
    start(animation(4), PLAY_LOOP, 1);
    rec.state |= STATE_PAUSED;
    EXPECT_EQ(ROVSTEP(&rec, 0), 0);
    EXPECT_EQ(shown(), 2);
    EXPECT_EQ(rec.state, STATE_PLAYING | STATE_PAUSED);
}

// ---------------------------------------------------------------------------------------------
// Timer-driven playback.

namespace {

// Runs the message loop for `ms` of machine time, one millisecond at a time.
void run_for(uint64_t ms) {
    const uint64_t end = pc::now_ms() + ms;
    MSG m;
    while (pc::now_ms() < end) {
        pc::advance_ms(1);
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
}

struct Control {
    std::vector<WORD> script;  // bits returned by successive calls (then 0)
    size_t calls = 0;
    std::vector<uint64_t> times;
};
Control g_control;

WORD control(AnimationRecord*) {
    g_control.times.push_back(pc::now_ms());
    WORD bits = g_control.calls < g_control.script.size() ? g_control.script[g_control.calls] : 0;
    ++g_control.calls;
    return bits;
}

}  // namespace

class TimerTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_control = Control{};
    }
};

// Milliseconds until the tick message of the armed timer is in the queue.
uint64_t until_tick(HWND hwnd) {
    const uint64_t t0 = pc::now_ms();
    MSG m;
    for (int i = 0; i < 70000; ++i) {
        if (PeekMessage(&m, hwnd, WM_USER + 1, WM_USER + 1, PM_NOREMOVE)) return pc::now_ms() - t0;
        pc::advance_ms(1);
    }
    return 0;
}

TEST_F(TimerTest, DelaysOnTheClock) {
    struct Case {
        const char* what;
        uint16_t delay;
        int16_t speed;
        uint64_t first_ms, step_ms;
    };
    for (Case c : {Case{"delay 2", 2, 0, 32, 32}, Case{"speed -5 clamps to one unit", 2, -5, 32, 16},
                   Case{"speed +5000 clamps to 4095 units", 2, 5000, 32, 65520},
                   Case{"first arming of delay 4096 is clamped", 4096, 0, 65520, 65520}}) {
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        RovFile f = make_animation({filled(1), filled(2), filled(3), filled(4)});
        f.delay = c.delay;
        ASSERT_EQ(open_load(f.build(), LOAD_NO_PROGRESS), 0);
        rec.speed = c.speed;
        ASSERT_EQ(ROVPLAY(hwnd, &rec, control, PLAY_LOOP, 0, 0, 0, 0, 1), 0);
        EXPECT_EQ(until_tick(hwnd), c.first_ms) << c.what;
        MSG m;
        PeekMessage(&m, hwnd, WM_USER + 1, WM_USER + 1, PM_REMOVE);  // taken, not handled
        ROVSTEP(&rec, STEP_SOUND | STEP_TIMER);
        EXPECT_EQ(until_tick(hwnd), c.step_ms) << c.what;
        ROVSTOP(hwnd, &rec);
        ROVCLOSE(&rec);
    }
    // Full speed arms no timer.
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    ASSERT_EQ(open_load(animation(4), LOAD_NO_PROGRESS), 0);
    ASSERT_EQ(ROVPLAY(hwnd, &rec, control, PLAY_ONCE | PLAY_FULL_SPEED, 0, 1, 0, 0, 1), 0);
    EXPECT_EQ(rec.timer_id, 0);
}

TEST_F(TimerTest, StopSendsOneEndNotification) {
    ASSERT_EQ(open_load(animation(4), LOAD_NO_PROGRESS), 0);
    ASSERT_EQ(ROVPLAY(hwnd, &rec, control, PLAY_LOOP, 0, 0, 0, 0, 1), 0);
    run_for(70);
    ASSERT_EQ(window_log().end_notifications, 0);
    const size_t calls = g_control.calls;
    ROVSTOP(hwnd, &rec);
    run_for(200);
    EXPECT_EQ(g_control.calls, calls + 1);  // the tick after the stop still asks the callback
    EXPECT_EQ(window_log().end_notifications, 1);
    EXPECT_EQ(rec.state, 0);
}

TEST_F(TimerTest, OnceEndsWithOneNotification) {
    ASSERT_EQ(open_load(animation(3), LOAD_NO_PROGRESS), 0);
    ASSERT_EQ(ROVPLAY(hwnd, &rec, control, PLAY_ONCE, 0, 1, 0, 0, 1), 0);
    run_for(1000);
    EXPECT_EQ(window_log().end_notifications, 1);
    EXPECT_EQ(shown(), 3);
    EXPECT_EQ(rec.state, 0);
}

TEST_F(TimerTest, ControlBits) {
    struct Case {
        const char* what;
        std::vector<WORD> script;
        int images_after;    // image shown after the ticks
        uint16_t state;      // state after the ticks
        int16_t direction;
        int16_t speed;
    };
    const Case cases[] = {
        {"nothing: two steps", {0, 0}, 3, STATE_PLAYING, 1, 0},
        {"pause", {CTL_PAUSE, 0}, 1, STATE_PLAYING | STATE_PAUSED, 1, 0},
        {"pause and step forward in one tick", {CTL_TOGGLE_PAUSE | CTL_STEP_FORWARD, 0}, 2,
         STATE_PLAYING | STATE_PAUSED, 1, 0},
        {"paused step back at image 1 in loop mode", {CTL_PAUSE, CTL_STEP_BACK}, 4, STATE_PLAYING | STATE_PAUSED, 1, 0},
        {"reverse", {CTL_REVERSE, 0}, 3, STATE_PLAYING, -1, 0},
        {"faster twice", {CTL_FASTER, CTL_FASTER}, 3, STATE_PLAYING, 1, -2},
        {"normal speed", {CTL_SLOWER, CTL_NORMAL_SPEED}, 3, STATE_PLAYING, 1, 0},
        {"stop with once: not resumed", {CTL_STOP | CTL_ONCE}, 1, 0, 1, 0},
        {"ignored high bits", {0x2000 | 0x8000, 0}, 3, STATE_PLAYING, 1, 0},
    };
    for (const Case& c : cases) {
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        g_control = Control{};
        g_control.script = c.script;
        window_log() = WindowLog{};
        ASSERT_EQ(open_load(animation(4), LOAD_NO_PROGRESS), 0);
        ASSERT_EQ(ROVPLAY(hwnd, &rec, control, PLAY_LOOP, 0, 0, 0, 0, 1), 0);
        // Exactly as many ticks as the script has entries.
        while (g_control.calls < c.script.size()) run_for(1);
        EXPECT_EQ(shown(), c.images_after) << c.what;
        EXPECT_EQ(rec.state, c.state) << c.what;
        EXPECT_EQ(rec.direction, c.direction) << c.what;
        EXPECT_EQ(rec.speed, c.speed) << c.what;
        EXPECT_EQ(window_log().end_notifications, c.state == 0 ? 1 : 0) << c.what;
        ROVSTOP(hwnd, &rec);
        ROVCLOSE(&rec);
    }
}

// CTL_ONCE during full-speed play turns the mode into plain PLAY_ONCE: the timer takes over.
TEST_F(TimerTest, OnceLeavesFullSpeed) {
    ASSERT_EQ(open_load(animation(4), LOAD_NO_PROGRESS), 0);
    g_control.script = {CTL_ONCE};
    ASSERT_EQ(ROVPLAY(hwnd, &rec, control, PLAY_LOOP | PLAY_FULL_SPEED, 0, 0, 0, 0, 1), 0);
    EXPECT_EQ(rec.play_mode, PLAY_ONCE);
    EXPECT_NE(rec.timer_id, 0);
    run_for(200);
    EXPECT_EQ(shown(), 4);
    EXPECT_EQ(window_log().end_notifications, 1);
}

// A record closed by a message dispatched in the tick's own pump: the tick is dropped.
TEST_F(TimerTest, CloseInsideTheTickPump) {
    static AnimationRecord* target;
    target = &rec;
    WNDCLASS wc;
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_USER + 52) {
            ROVCLOSE(target);
            return 0;
        }
        return DefWindowProc(h, m, w, l);
    };
    wc.hInstance = app;
    wc.lpszClassName = "closer2";
    RegisterClass(&wc);
    HWND closer = CreateWindow("closer2", "", 0, 0, 0, 10, 10, 0, 0, app, nullptr);
    ASSERT_EQ(open_load(animation(4), LOAD_NO_PROGRESS), 0);
    ASSERT_EQ(ROVPLAY(hwnd, &rec, control, PLAY_LOOP, 0, 0, 0, 0, 1), 0);
    // Wait until the tick is queued, put the close behind it, then let the tick run.
    MSG m;
    while (!PeekMessage(&m, hwnd, WM_USER + 1, WM_USER + 1, PM_NOREMOVE)) pc::advance_ms(1);
    PostMessage(closer, WM_USER + 52, 0, 0);
    const size_t calls = g_control.calls;
    run_for(100);
    EXPECT_EQ(rec.is_open, 0);
    EXPECT_EQ(g_control.calls, calls);
    EXPECT_TRUE(win::errors().empty());
}

// A hold stays until the control callback asks to leave the loop (a click or Enter in the player).
TEST_F(TimerTest, HoldLeftThroughTheControlBits) {
    ASSERT_EQ(open_load(animation(5, at(2, ch_delay(0), 5)), LOAD_NO_PROGRESS), 0);
    g_control.script = {0, 0, 0, 0, CTL_LEAVE_LOOP, 0};
    ASSERT_EQ(ROVPLAY(hwnd, &rec, control, PLAY_ONCE, 0, 1, 0, 0, 1), 0);
    std::vector<int> seen;
    while (g_control.calls < g_control.script.size()) {
        const size_t before = g_control.calls;
        run_for(1);
        if (g_control.calls != before) seen.push_back(shown());
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 3, 3, 4, 5}));
    EXPECT_EQ(rec.loop_depth, 0);
}

// The first paint of ROVPLAY is skipped with PLAY_NO_PAINT and after a load with LOAD_SHOW.
TEST_F(TimerTest, FirstPaint) {
    static int draws;
    struct Case {
        uint16_t load, play;
        int draws;
    };
    for (Case c : {Case{0, 0, 1}, Case{0, PLAY_NO_PAINT, 0}, Case{LOAD_SHOW, 0, 0}}) {
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        rec.draw_callback = [](AnimationRecord*, RECT*, WORD) { ++draws; };
        ASSERT_EQ(open_load(animation(3), uint16_t(c.load | LOAD_CUSTOM_DRAW | LOAD_NO_PROGRESS)), 0);
        draws = 0;
        ASSERT_EQ(ROVPLAY(hwnd, &rec, nullptr, WORD(PLAY_ONCE | c.play), 0, 1, 0, 0, 1), 0);
        // With LOAD_SHOW the key frame was drawn during the load instead.
        EXPECT_EQ(draws, c.draws) << c.load << " " << c.play;
        ROVSTOP(hwnd, &rec);
        ROVCLOSE(&rec);
    }
}

TEST_F(TimerTest, MinimisedWindowPollsWithoutStepping) {
    ASSERT_EQ(open_load(animation(4), LOAD_NO_PROGRESS), 0);
    ASSERT_EQ(ROVPLAY(hwnd, &rec, control, PLAY_LOOP, 0, 0, 0, 0, 1), 0);
    run_for(33);
    ASSERT_EQ(shown(), 2);
    SendMessage(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    const size_t calls = g_control.calls;
    run_for(32 * 4);
    EXPECT_EQ(shown(), 2);
    EXPECT_GE(g_control.calls, calls + 3);
    SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, 0);
    run_for(33);
    EXPECT_EQ(shown(), 3);
}

TEST_F(TimerTest, RefusedTimerIsRetried) {
    ASSERT_EQ(open_load(animation(4), LOAD_NO_PROGRESS), 0);
    win::fault::fail_timer(1);
    ASSERT_EQ(ROVPLAY(hwnd, &rec, control, PLAY_LOOP, 0, 0, 0, 0, 1), 0);
    EXPECT_NE(rec.timer_id, 0);  // one refusal, then the retry
    run_for(33);
    EXPECT_EQ(shown(), 2);
    EXPECT_EQ(rec.state, STATE_PLAYING);
}

// A tick that comes in while one is handled (from the control callback's pump or from a pump
// inside the step) makes one more pass of the running handler, never a nested one.
TEST_F(TimerTest, TickDuringATickMakesOneMorePass) {
    static AnimationRecord* target;
    static int posted;
    target = &rec;
    auto post_and_pump = [] {
        if (posted++) return;
        PostMessage(target->window, WM_USER + 1, 0, reinterpret_cast<LPARAM>(target));
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    };
    static void (*pump_once)() = nullptr;
    pump_once = post_and_pump;
    struct Case {
        const char* what;
        RovControlCallback control;
        RovEventCallback event;
    };
    const Case cases[] = {
        {"control callback",
         [](AnimationRecord* r) -> WORD {
             pump_once();
             return control(r);
         },
         nullptr},
        {"event callback inside the step", [](AnimationRecord* r) -> WORD { return control(r); },
         [](AnimationRecord*, WORD) { pump_once(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(open_load(animation(4, at(1, ch_event(7), 4)), LOAD_NO_PROGRESS), 0);
        g_control = Control{};
        posted = 0;
        rec.event_callback = c.event;
        ASSERT_EQ(ROVPLAY(hwnd, &rec, c.control, PLAY_LOOP, 0, 0, 0, 0, 1), 0);
        ASSERT_GT(until_tick(hwnd), 0u);
        MSG m;
        ASSERT_TRUE(PeekMessage(&m, hwnd, WM_USER + 1, WM_USER + 1, PM_REMOVE));
        DispatchMessage(&m);
        EXPECT_EQ(g_control.calls, 2u);
        EXPECT_EQ(shown(), 3);
        EXPECT_EQ(rec.tick_count, 0);
        EXPECT_NE(rec.timer_id, 0);
        EXPECT_EQ(ROVCLOSE(&rec), 0);
    }
}

// A timer that is never granted again ends playback with one notification, at the first arming
// or at a re-arm after a step, a hold or a pause; nothing is left pending.
TEST_F(TimerTest, TimerRefusedForGoodEndsPlayback) {
    struct Case {
        const char* what;
        int refuse_from;  // the first refused request
        Bytes file;
        std::vector<WORD> script;
        int steps;  // images shown after the start
    };
    const Case cases[] = {
        {"first arming", 1, animation(4), {}, 0},
        {"re-arm after a step", 2, animation(4), {}, 1},
        {"hold re-arm", 3, animation(4, at(1, ch_delay(0), 4)), {}, 1},
        {"paused re-arm", 2, animation(4), {CTL_PAUSE}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(open_load(c.file, LOAD_NO_PROGRESS), 0);
        g_control = Control{};
        g_control.script = c.script;
        window_log() = WindowLog{};
        win::fault::refuse_timers_from(c.refuse_from);
        ASSERT_EQ(ROVPLAY(hwnd, &rec, control, PLAY_LOOP, 0, 0, 0, 0, 1), 0);
        run_for(2000);
        EXPECT_EQ(rec.state, 0);
        EXPECT_EQ(rec.timer_id, 0);
        EXPECT_EQ(window_log().end_notifications, 1);
        EXPECT_EQ(shown(), 1 + c.steps);
        win::fault::clear();
        EXPECT_EQ(ROVCLOSE(&rec), 0);
    }
}

// Full speed: no timer; a stop from a message dispatched inside the loop still ends with one
// notification.
TEST_F(TimerTest, FullSpeed) {
    ASSERT_EQ(open_load(animation(4), LOAD_NO_PROGRESS), 0);
    g_control.script = {0, 0, 0, 0, 0};
    ASSERT_EQ(ROVPLAY(hwnd, &rec, control, PLAY_ONCE | PLAY_FULL_SPEED, 0, 1, 0, 0, 1), 0);
    EXPECT_EQ(shown(), 4);
    EXPECT_EQ(rec.timer_id, 0);
    EXPECT_EQ(window_log().end_notifications, 1);

    window_log() = WindowLog{};
    g_control = Control{};
    ROVPREVFRAME(&rec, 0);
    // A control callback that stops playback from inside the loop.
    auto stopping = [](AnimationRecord* r) -> WORD {
        if (g_control.calls++ == 2) ROVSTOP(0, r);
        return 0;
    };
    ASSERT_EQ(ROVPLAY(hwnd, &rec, stopping, PLAY_LOOP | PLAY_FULL_SPEED, 0, 0, 0, 0, 1), 0);
    EXPECT_EQ(rec.state, 0);
    EXPECT_EQ(window_log().end_notifications, 1);
    // The stop ended that playback only: a later step from idle plays as usual.
    EXPECT_EQ(ROVSTEP(&rec, 0), 1);
    EXPECT_EQ(rec.state, STATE_PLAYING);
}

// Endless full-speed play ends at the pass after a quit message reaches the queue (the quit stays
// there for the caller's loop) or after the animation window is destroyed, even when nobody stops
// the record.
TEST_F(TimerTest, FullSpeedEndsAtAQuitOrADestroyedWindow) {
    static int event_at;
    static HWND target;
    struct Case {
        const char* what;
        int at;  // the control callback's call that brings the event; 0: before ROVPLAY
        bool quit;
    };
    for (Case c : {Case{"quit waiting before the start", 0, true}, Case{"quit during play", 3, true},
                   Case{"window destroyed during play", 3, false}}) {
        SCOPED_TRACE(c.what);
        if (!IsWindow(hwnd))
            hwnd = CreateWindow("rovtest", "anim", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, 0, 0, app, nullptr);
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        window_log() = WindowLog{};
        g_control = Control{};
        ASSERT_EQ(open_load(animation(4), LOAD_NO_PROGRESS), 0);
        event_at = c.quit ? c.at : -c.at;
        target = hwnd;
        if (c.at == 0) PostQuitMessage(5);
        auto events = [](AnimationRecord* r) -> WORD {
            ++g_control.calls;
            if (int(g_control.calls) == event_at) PostQuitMessage(5);
            if (int(g_control.calls) == -event_at) DestroyWindow(target);
            if (g_control.calls > 50) ROVSTOP(0, r);  // the event was missed: end rather than spin
            return 0;
        };
        ASSERT_EQ(ROVPLAY(hwnd, &rec, events, PLAY_LOOP | PLAY_FULL_SPEED, 0, 0, 0, 0, 1), 0);
        EXPECT_EQ(g_control.calls, size_t(c.at)) << "no pass after the one that brought the event";
        EXPECT_EQ(rec.state, 0);
        EXPECT_EQ(window_log().end_notifications, c.quit ? 1 : 0);
        MSG m;
        const bool queued = PeekMessage(&m, 0, WM_QUIT, WM_QUIT, PM_REMOVE);
        EXPECT_EQ(queued, c.quit);
        if (queued) {
            EXPECT_EQ(m.wParam, 5u);
        }
        ROVCLOSE(&rec);
    }
    EXPECT_TRUE(win::errors().empty());
}
