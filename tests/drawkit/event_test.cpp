// The event system through the simulated machine: keys into the BIOS buffer, ticks on the manual
// clock, mouse reports through the driver and straight to the mouse routine, posts through the
// user interrupt. Queue limit, double clicks, traps, timers, keyboard, installation and the F1 save.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "drawkit/drawkit.h"
#include "drawkit/event.h"
#include "drawkit/gif.h"
#include "drawkit/globals.h"
#include "drawkit/mevnt.h"
#include "platform/bios/keyboard.h"
#include "platform/host/input.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "platform/video/driver.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own host directory as drive C, and start() builds a new simulated machine on
// it. Tests with several cases call DeInitEvent and then start() again, so that queue, traps,
// timers and click history do not carry over.
class Events : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        char tmpl[] = "/tmp/rovkit-eventXXXXXX";
        const char* d = mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        dir = d;
    }
    void TearDown() override {
        ::unsetenv("BRAMWICK");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A fresh machine; `mode` is set through set_graphics unless it is -1.
    void start(int mode = 14, const std::string& extra = "") {
        // clock=manual detaches time from the host clock, so tick counts in the tests are exact.
        // Text in `extra` is appended after the common settings.
        std::string desc = "clock=manual,drive.C=" + dir + ",drive.D=" + ROVKIT_BIN_DIR + "/drivers";
        if (!extra.empty()) desc += "," + extra;
        pc::Machine::reset(desc);
        ::setenv("BRAMWICK", "D:\\", 1);
        if (mode < 0) return;
        ASSERT_NE(driver_dir("C:\\PROG.EXE"), nullptr);
        ASSERT_EQ(set_graphics(mode), 1);
    }

    static uint32_t bios_ticks() {
        uint32_t n;
        std::memcpy(&n, pc::MK_FP(0x40, 0x6C), 4);
        return n;
    }
    // Moves the clock on until `n` more BIOS ticks have happened.
    static void ticks(uint32_t n) {
        const uint32_t target = bios_ticks() + n;
        while (bios_ticks() < target) {
            // Jumps to the next scheduled event, which may be a tick; when none is scheduled or it
            // is already due, one millisecond keeps the loop moving.
            const uint64_t now = pc::now_ms(), next = pc::next_event_ms();
            pc::advance_ms(next > now && next != UINT64_MAX ? next - now : 1);
        }
    }
    // A key at the keyboard controller, taken by the 09h chain at once.
    static void key(uint16_t word, uint8_t shift = 0) {
        bios::press_key(word, shift);
        pc::delivery_point();
    }
    // A report straight to the mouse routine, as the mouse interrupt makes it (interrupts off).
    static void report(uint16_t mask, uint16_t buttons, uint16_t x, uint16_t y) {
        pc::Regs r;
        // The registers are those of a mouse driver callback: AX the conditions, BX the buttons
        // held, CX and DX the position.
        r.ax = mask;
        r.bx = buttons;
        r.cx = x;
        r.dx = y;
        pc::disable();
        pc::call_far(mevnt_address(), r);
        pc::enable();
    }
    // Takes events until GetEvent returns 0. As GetEvent also makes a pending F1 save, draining
    // can write files.
    static std::vector<EVENT_REC> drain() {
        std::vector<EVENT_REC> out;
        EVENT_REC e;
        while (GetEvent(&e)) out.push_back(e);
        return out;
    }
    static std::vector<uint16_t> types(const std::vector<EVENT_REC>& evs) {
        std::vector<uint16_t> t;
        for (const EVENT_REC& e : evs) t.push_back(e.type);
        return t;
    }
};


constexpr uint16_t kLeft = 1, kRight = 2;

// AL carries the event code; BX, DI and ES arrive as the fields a, b and c. The handler answers in
// AX: 0 when the event was queued, 1 when the queue was full.
uint16_t post_external(uint8_t vector, uint8_t code, uint16_t bx, uint16_t di, uint16_t es) {
    pc::Regs r;
    r.set_al(code);
    r.bx = bx;
    r.di = di;
    r.es = es;
    return uint16_t(pc::int86(vector, r));
}

// ---------------------------------------------------------------------------------------------
// Queue

TEST_F(Events, QueueHoldsCountEventsDropsTheNextAndTakesOneMoreAfterAGet) {
    start();
    ASSERT_EQ(InitEvent(10), 1);
    ASSERT_EQ(EnableExternalEvent(0x61), 0);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(post_external(0x61, uint8_t(i), uint16_t(100 + i), uint16_t(200 + i), uint16_t(300 + i)), i < 10 ? 0 : 1)
            << "post " << i;
    EVENT_REC e;
    ASSERT_EQ(GetEvent(&e), 1);
    EXPECT_EQ(e.type, 0x8000);
    EXPECT_EQ(e.a, 100);
    EXPECT_EQ(e.b, 200);
    EXPECT_EQ(e.c, 300);
    // The one slot freed by GetEvent takes code 0x7F; 0x7E finds the queue full again.
    EXPECT_EQ(post_external(0x61, 0x7F, 1, 2, 3), 0);
    EXPECT_EQ(post_external(0x61, 0x7E, 1, 2, 3), 1);
    // A full queue drops keys too.
    key(0x1E61);
    EXPECT_EQ(bios::buffered_keys(), 0);
    const auto rest = drain();
    // Nine of the first ten posts and 0x7F; the refused posts and the key left nothing.
    ASSERT_EQ(rest.size(), 10u);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(rest[size_t(i - 1)].type, 0x8000 | i);
    EXPECT_EQ(rest[9].type, 0x807F);
    EXPECT_EQ(GetEvent(&e), 0);
    DeInitEvent();
}

TEST_F(Events, ExternalVectorsOutside61To66AreRefusedAndOnlyOneIsHooked) {
    start();
    ASSERT_EQ(InitEvent(4), 1);
    // 0x161 would pass as 0x61 if it were cut to 8 bits before the range check.
    for (int vector : {0x60, 0x67, 0x21, -1, 0x161}) {
        const uint32_t before = pc::get_vector(uint8_t(vector));
        EXPECT_EQ(EnableExternalEvent(vector), 1) << std::hex << vector;
        EXPECT_EQ(pc::get_vector(uint8_t(vector)), before);
    }
    const uint32_t v61 = pc::get_vector(0x61), v66 = pc::get_vector(0x66);
    ASSERT_EQ(EnableExternalEvent(0x66), 0);
    // A second hook of the same vector would save the event system's own handler as the old one,
    // and putting that back would not restore v66.
    ASSERT_EQ(EnableExternalEvent(0x66), 0);  // again: still one hook
    ASSERT_EQ(EnableExternalEvent(0x61), 0);  // another: the first is put back
    EXPECT_EQ(pc::get_vector(0x66), v66);
    EXPECT_EQ(post_external(0x61, 5, 0, 0, 0), 0);
    DeInitEvent();
    EXPECT_EQ(pc::get_vector(0x61), v61);
    EXPECT_EQ(pc::get_vector(0x66), v66);
}

// ---------------------------------------------------------------------------------------------
// Double clicks

TEST_F(Events, PressesBecomeDoubleClicksOnlyWithinFiveTicks) {
    struct Step {
        uint32_t after_ticks;
        unsigned buttons;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<uint16_t> presses;
    };
    // A press is a double click when the same button was pressed fewer than five ticks before, and
    // a double click starts no new pair: of three presses at ticks 0, 3 and 5 the last is a plain
    // press. The hour case is 65538 ticks, which would look like 2 if the difference were cut to
    // 16 bits. In the last case left at tick 1 pairs with left at tick 0, though right was pressed
    // in that tick too.
    const std::vector<Case> cases = {
        {"three ticks", {{0, kLeft}, {3, kLeft}}, {EV_PRESS, EV_DOUBLE}},
        {"third press two ticks later", {{0, kLeft}, {3, kLeft}, {2, kLeft}}, {EV_PRESS, EV_DOUBLE, EV_PRESS}},
        {"four ticks", {{0, kLeft}, {4, kLeft}}, {EV_PRESS, EV_DOUBLE}},
        {"five ticks", {{0, kLeft}, {5, kLeft}}, {EV_PRESS, EV_PRESS}},
        {"an hour apart", {{0, kLeft}, {65536 + 2, kLeft}}, {EV_PRESS, EV_PRESS}},
        {"left then right", {{0, kLeft}, {1, kRight}}, {EV_PRESS, EV_PRESS}},
        {"same tick, other button", {{0, kRight}, {0, kLeft}, {1, kLeft}}, {EV_PRESS, EV_PRESS, EV_DOUBLE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        ASSERT_EQ(InitEvent(10), 1);
        std::vector<uint16_t> got;
        for (const Step& s : c.steps) {
            ticks(s.after_ticks);
            // Press and release come without time passing, so the gap between presses is exactly
            // the step's ticks.
            video::mouse_input(100, 50, s.buttons);
            video::mouse_input(100, 50, 0);
            for (const EVENT_REC& e : drain()) {
                // `a` holds the buttons still down after the report, so a release to none gives 0.
                EXPECT_EQ(e.a, e.type == EV_RELEASE ? 0 : s.buttons);
                EXPECT_EQ(e.b, 100);
                EXPECT_EQ(e.c, 50);
                if (e.type != EV_RELEASE) got.push_back(e.type);
            }
        }
        EXPECT_EQ(got, c.presses);
        DeInitEvent();
    }
}

// ---------------------------------------------------------------------------------------------
// Event words

TEST_F(Events, MouseEventsCarryShiftFlagsInTheTopBitsAndScreenX) {
    struct Case {
        int mode;
        int x;  // pointer position in screen pixels
    };
    // In mode 7 the screen is 320 wide, while mouse drivers commonly count x up to 639 there; `b`
    // has to be the screen pixel, 319.
    for (Case c : {Case{14, 639}, Case{14, 0}, Case{7, 319}, Case{7, 1}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " x " + std::to_string(c.x));
        start(c.mode);
        ASSERT_EQ(InitEvent(10), 1);
        // Insert, Caps Lock, Num Lock and Scroll Lock (bits 4-7) do not survive; Alt and left Shift do.
        *static_cast<uint8_t*>(pc::MK_FP(0x40, 0x17)) = 0xFA;
        video::mouse_input(c.x, 7, kRight);
        const auto evs = drain();
        ASSERT_EQ(evs.size(), 1u);
        EXPECT_EQ(evs[0].type, EV_PRESS);
        // 0xFA masked with 0x0F leaves 0x0A, Alt (8) and left Shift (2); moved to the top four
        // bits that is 0xA000.
        EXPECT_EQ(evs[0].a, 0xA000 | kRight);
        EXPECT_EQ(evs[0].b, c.x);
        EXPECT_EQ(evs[0].c, 7);
        DeInitEvent();
    }
}

// ---------------------------------------------------------------------------------------------
// Traps

TEST_F(Events, OverlappingTrapsReportTheNewerOnTop) {
    start();
    ASSERT_EQ(InitEvent(10), 1);
    const int older = SetMouseTrap(0, 0, 99, 99, 0x101);  // reports with the low byte, 1
    const int newer = SetMouseTrap(50, 50, 149, 149, 2);
    ASSERT_EQ(older, 0);
    ASSERT_EQ(newer, 1);
    EXPECT_TRUE(drain().empty());  // the pointer starts at the centre, outside both
    // `events` are the types expected from this one move, `current` is what CheckTrap gives
    // afterwards, -1 for no trap.
    struct Move {
        int x, y;
        std::vector<uint16_t> events;
        int current;
    };
    // The rows build on each other, since what a move posts depends on the trap the pointer was
    // in. A change of trap posts the leave before the enter, and a move inside the same trap posts
    // nothing. Where both traps cover the point, the one set later wins.
    const std::vector<Move> moves = {
        {75, 75, {EV_ENTER | 2}, 2},                 // the overlap: the newer
        {80, 81, {}, 2},                             // inside the same trap
        {25, 25, {EV_LEAVE | 2, EV_ENTER | 1}, 1},   // into the part only the older covers
        {99, 99, {EV_LEAVE | 1, EV_ENTER | 2}, 2},   // a shared corner, bounds included
        {149, 149, {}, 2},
        {150, 149, {EV_LEAVE | 2}, -1},
        {0, 0, {EV_ENTER | 1}, 1},
        {400, 300, {EV_LEAVE | 1}, -1},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(std::to_string(m.x) + "," + std::to_string(m.y));
        video::mouse_input(m.x, m.y, 0);
        const auto evs = drain();
        EXPECT_EQ(types(evs), m.events);
        for (const EVENT_REC& e : evs) {
            // A leave, too, carries the new position, not the last one inside the trap.
            EXPECT_EQ(e.b, m.x);
            EXPECT_EQ(e.c, m.y);
        }
        EXPECT_EQ(CheckTrap(), m.current);
    }
    DeInitEvent();
}

TEST_F(Events, TrapUnderThePointerEntersAtOnceAndRemovingTheCurrentPostsNothing) {
    for (int mode : {14, 7}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        start(mode);
        ASSERT_EQ(InitEvent(10), 1);
        // Mode 14 gives (639 + 1) / 2 = 320 and (479 + 1) / 2 = 240.
        const int cx = (info.maxx + 1) / 2, cy = (info.maxy + 1) / 2;  // where a reset puts the pointer
        const int whole = SetMouseTrap(0, 0, info.maxx, info.maxy, 10);
        auto evs = drain();
        ASSERT_EQ(evs.size(), 1u);
        EXPECT_EQ(evs[0].type, EV_ENTER | 10);
        EXPECT_EQ(evs[0].b, cx);
        EXPECT_EQ(evs[0].c, cy);
        const int inner = SetMouseTrap(cx - 10, cy - 10, cx + 10, cy + 10, 11);
        EXPECT_EQ(types(drain()), std::vector<uint16_t>{EV_ENTER | 11});  // no leave for the older
        EXPECT_EQ(CheckTrap(), 11);
        // Removing the current trap posts nothing; the trap under the pointer takes over, so a
        // click without moving is seen inside it.
        RemoveMouseTrap(inner);
        EXPECT_TRUE(drain().empty());
        EXPECT_EQ(CheckTrap(), 10);
        video::mouse_input(cx, cy, kLeft);
        EXPECT_EQ(types(drain()), std::vector<uint16_t>{EV_PRESS});
        RemoveMouseTrap(whole);
        EXPECT_EQ(CheckTrap(), -1);
        EXPECT_TRUE(drain().empty());
        DeInitEvent();
    }
}

TEST_F(Events, OneReportWithSeveralConditionsPostsAllMovementFirst) {
    start();
    ASSERT_EQ(InitEvent(10), 1);
    SetMouseTrap(10, 10, 20, 20, 3);
    // One call with three conditions: the move into the trap is handled before the buttons, so the
    // enter comes ahead of the press.
    report(MOUSE_MOVED | MOUSE_LEFT_DOWN | MOUSE_RIGHT_UP, kLeft, 15, 15);
    EXPECT_EQ(types(drain()), (std::vector<uint16_t>{EV_ENTER | 3, EV_PRESS, EV_RELEASE}));
    // A press reported together with a release of the other button still pairs with the next
    // press of the same button.
    report(MOUSE_LEFT_DOWN, kLeft, 15, 15);
    // No tick has passed since the left press above, so this one completes the pair.
    EXPECT_EQ(types(drain()), std::vector<uint16_t>{EV_DOUBLE});
    DeInitEvent();
}

// Records the masks handed to GR_MOUSE_HANDLER and passes the mouse codes to the real driver.
GrEntry g_real = nullptr;
// One entry per GR_MOUSE_HANDLER call, so a needless reinstall with an unchanged mask would show
// as well.
std::vector<int> g_masks;

// A va_list cannot be passed on to another variadic function, so each known code takes its
// arguments out with their exact types and calls the driver again with them. A code not listed
// here has arguments of unknown type; it fails the test and returns 0.
intptr_t recording_entry(int code, ...) {
    va_list ap;
    va_start(ap, code);
    intptr_t r = 0;
    switch (code) {
    case GR_MOUSE_HANDLER: {
        const int mask = va_arg(ap, int);
        const uint32_t routine = va_arg(ap, uint32_t);
        g_masks.push_back(mask);
        r = g_real(code, mask, routine);
        break;
    }
    case GR_MOUSE_STATUS: {
        int16_t* x = va_arg(ap, int16_t*);
        int16_t* y = va_arg(ap, int16_t*);
        r = g_real(code, x, y);
        break;
    }
    case GR_MOUSE_RESET:
    case GR_MOUSE_OFF:
        r = g_real(code);
        break;
    default:
        ADD_FAILURE() << "unexpected driver code " << code;
    }
    va_end(ap);
    return r;
}

TEST_F(Events, MovementsAreReportedOnlyWhileTrapsExist) {
    start();
    // Taken after start(), when set_graphics has succeeded, and replaced before InitEvent, so that
    // the first handler mask is recorded too.
    g_real = gr_library;
    g_masks.clear();
    gr_library = recording_entry;
    ASSERT_EQ(InitEvent(10), 1);
    // Bit 0 of the mask stands for movement, so 0xFE asks for the other conditions without it.
    EXPECT_EQ(g_masks, std::vector<int>{0xFE});
    const int a = SetMouseTrap(0, 0, 9, 9, 1);
    const int b = SetMouseTrap(20, 20, 29, 29, 2);
    // Setting the first trap reinstalls the handler with 0xFF; the second finds movement already
    // on and adds no call.
    EXPECT_EQ(g_masks, (std::vector<int>{0xFE, 0xFF}));
    // Numbers that are no slot, and free slots, change nothing: the count stays 2.
    for (int bad : {-1, 20, 7, 1000}) RemoveMouseTrap(bad);
    RemoveMouseTrap(a);
    // The slot is free by now. Were it counted down again, the count would reach 0 with trap b
    // still set, movements would stop and the enter below would be lost.
    RemoveMouseTrap(a);
    EXPECT_EQ(g_masks, (std::vector<int>{0xFE, 0xFF}));
    video::mouse_input(25, 25, 0);
    EXPECT_EQ(types(drain()), std::vector<uint16_t>{EV_ENTER | 2});
    RemoveMouseTrap(b);
    EXPECT_EQ(g_masks, (std::vector<int>{0xFE, 0xFF, 0xFE}));
    // With buttons only, a movement never reaches the routine.
    SetMouseTrap(0, 0, 9, 9, 1);
    RemoveMouseTrap(0);
    video::mouse_input(5, 5, 0);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(CheckTrap(), -1);
    DeInitEvent();
    gr_library = g_real;
}

TEST_F(Events, TrapSlotsRunOutAtTwentyAndNeedAMouse) {
    start();
    ASSERT_EQ(InitEvent(30), 1);
    // Each trap is a single pixel in the top row, far from the pointer at the centre, so none
    // posts an enter.
    for (int i = 0; i < MAX_MOUSE_TRAPS; ++i) ASSERT_EQ(SetMouseTrap(i, 0, i, 0, i), i);
    EXPECT_EQ(SetMouseTrap(0, 0, 1, 1, 99), -1);
    EXPECT_TRUE(pc::interrupts_enabled());
    RemoveMouseTrap(7);
    EXPECT_EQ(SetMouseTrap(0, 0, 1, 1, 99), 7);
    DeInitEvent();

    start(14, "mouse=off");
    // Without a mouse InitEvent gives 0, unlike the -1 of a refused or failed call.
    EXPECT_EQ(InitEvent(10), 0);
    EXPECT_EQ(MouseActive, 0);
    EXPECT_EQ(SetMouseTrap(0, 0, 639, 479, 1), -1);
    RemoveMouseTrap(0);
    EXPECT_EQ(CheckTrap(), -1);
    EXPECT_TRUE(pc::interrupts_enabled());
    DeInitEvent();
}

// ---------------------------------------------------------------------------------------------
// Timers

TEST_F(Events, TimersFireOnTheirTicksAndOneShotsFreeTheirSlot) {
    struct Case {
        const char* name;
        int ticks, repeat;
        std::vector<int> fires;  // tick numbers with an EV_TIMER, over 40 ticks
        bool slot_free_after;
    };
    std::vector<int> every_tick;
    for (int i = 1; i <= 40; ++i) every_tick.push_back(i);
    // A period below 1 counts as 1. The 18-tick timer fires at 18 and 36; its next would be 54,
    // beyond the 40 ticks run.
    const std::vector<Case> cases = {
        {"18 repeating", 18, 1, {18, 36}, false},
        {"3 once", 3, 0, {3}, true},
        {"0 counts as 1", 0, 0, {1}, true},
        {"negative repeating counts as 1", -4, 1, every_tick, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        ASSERT_EQ(InitEvent(10), 1);
        const int slot = StartTimer(c.ticks, c.repeat, 0x4D2);
        ASSERT_EQ(slot, 0);
        std::vector<int> fired;
        for (int t = 1; t <= 40; ++t) {
            // Draining after each single tick gives the exact tick of a firing, and keeps the
            // queue of 10 from filling.
            ticks(1);
            for (const EVENT_REC& e : drain()) {
                EXPECT_EQ(e.type, EV_TIMER);
                EXPECT_EQ(e.a, 0x4D2);
                fired.push_back(t);
            }
        }
        EXPECT_EQ(fired, c.fires);
        // A new timer takes the lowest free slot, so the number returned shows whether slot 0 was
        // given up.
        EXPECT_EQ(StartTimer(5, 0, 1), c.slot_free_after ? 0 : 1);
        DeInitEvent();
    }
}

TEST_F(Events, StoppedTimersStayQuietAndAllTenSlotsCanBeBusy) {
    start();
    ASSERT_EQ(InitEvent(20), 1);
    for (int i = 0; i < MAX_EVENT_TIMERS; ++i) ASSERT_EQ(StartTimer(2, 1, i), i);
    EXPECT_EQ(StartTimer(2, 1, 99), -1);
    EXPECT_TRUE(pc::interrupts_enabled());
    for (int bad : {-1, 10, 500}) StopTimer(bad);
    for (int i = 0; i < MAX_EVENT_TIMERS; ++i)
        if (i != 4) StopTimer(i);
    // Timer 4 alone still runs: six ticks at a period of 2 give three events.
    ticks(6);
    const auto evs = drain();
    ASSERT_EQ(evs.size(), 3u);
    for (const EVENT_REC& e : evs) EXPECT_EQ(e.a, 4);
    StopTimer(4);
    ticks(6);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(StartTimer(1, 0, 0), 0);
    DeInitEvent();
}

// ---------------------------------------------------------------------------------------------
// Keyboard

TEST_F(Events, KeysLeaveTheBiosBufferAsEventsAndCtrlBreakNever) {
    start();
    ASSERT_EQ(InitEvent(10), 1);
    struct Case {
        uint16_t word;
        uint8_t shift;
        bool queued;
    };
    // The word is the scan code in the high byte and the character in the low one. Word 0 is what
    // Ctrl-Break leaves in the BIOS buffer; it and F1 (0x3B00) are removed from the buffer without
    // being queued.
    for (Case c : {Case{0x1E61, 0, true}, Case{0x1E41, bios::kLeftShift, true}, Case{0x2308, bios::kCtrl, true},
                   Case{0x0000, bios::kCtrl, false}, Case{0x011B, 0, true}, Case{0x3B00, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.word));
        key(c.word, c.shift);
        EXPECT_EQ(bios::buffered_keys(), 0);
        const auto evs = drain();
        if (!c.queued) {
            EXPECT_TRUE(evs.empty());
            continue;
        }
        ASSERT_EQ(evs.size(), 1u);
        EXPECT_EQ(evs[0].type, EV_KEY);
        EXPECT_EQ(evs[0].a, c.word);
        EXPECT_EQ(evs[0].b, c.shift);
        EXPECT_EQ(evs[0].c, 0);
    }
    // Keys arriving together keep their order.
    for (uint16_t w : {0x1E61, 0x3062, 0x2E63, 0x2064}) bios::press_key(w);
    pc::delivery_point();
    const auto evs = drain();
    ASSERT_EQ(evs.size(), 4u);
    EXPECT_EQ(evs[0].a, 0x1E61);
    EXPECT_EQ(evs[3].a, 0x2064);
    DeInitEvent();
}

TEST_F(Events, AKeyArrivingWhileTheHandlerLooksForMoreIsTakenAtOnce) {
    start();
    ASSERT_EQ(InitEvent(10), 1);
    // The second key comes in during the handler's last look at the empty BIOS buffer (the first
    // poll that finds nothing moves the manual clock on), so it interrupts the handler itself.
    pc::schedule(pc::now_ms() + 1, [] { bios::press_key(0x3062); });
    key(0x1E61);
    EXPECT_EQ(bios::buffered_keys(), 0);
    std::vector<uint16_t> words;
    for (const EVENT_REC& e : drain()) words.push_back(e.a);
    // The key already being handled has to be queued first, so the one that interrupted comes
    // second.
    EXPECT_EQ(words, (std::vector<uint16_t>{0x1E61, 0x3062}));
    DeInitEvent();
}

TEST_F(Events, EnhancedFunctionsAreUsedOnlyWhenTheBiosHasThem) {
    struct Case {
        const char* keyboard;
        bool key_waiting;  // a key is in the BIOS buffer before InitEvent
        uint16_t up;       // how the grey Up key arrives
    };
    // The extended INT 16h functions give the grey Up key as 0x48E0; the older ones turn the E0
    // into 0, giving 0x4800. Which set is used depends on what the BIOS offers, and a waiting key
    // must not upset that probe.
    for (Case c : {Case{"standard", false, 0x4800}, Case{"enhanced", false, 0x48E0}, Case{"standard", true, 0x4800},
                   Case{"enhanced", true, 0x48E0}}) {
        SCOPED_TRACE(std::string(c.keyboard) + (c.key_waiting ? " with a key waiting" : ""));
        start(14, std::string("keyboard=") + c.keyboard);
        if (c.key_waiting) key(0x1E61);
        ASSERT_EQ(InitEvent(10), 1);
        // InitEvent leaves a waiting key in the BIOS buffer; the next keyboard interrupt takes
        // both, the older one first.
        EXPECT_TRUE(drain().empty());
        key(0x48E0);
        std::vector<uint16_t> words;
        for (const EVENT_REC& e : drain()) words.push_back(e.a);
        // The probe's own test word never shows as a key.
        std::vector<uint16_t> want;
        if (c.key_waiting) want.push_back(0x1E61);
        want.push_back(c.up);
        EXPECT_EQ(words, want);
        DeInitEvent();
    }
}

// ---------------------------------------------------------------------------------------------
// Installation

TEST_F(Events, DeInitEventPutsEveryVectorBackAndOnlyAfterAnInit) {
    start();
    const uint32_t v09 = pc::get_vector(0x09), v1c = pc::get_vector(0x1C), v63 = pc::get_vector(0x63);
    // set_graphics installed the mouse routine; before InitEvent its reports are dropped.
    video::mouse_input(5, 5, kLeft);
    video::mouse_input(6, 6, 0);
    DeInitEvent();  // nothing installed: nothing changes
    EXPECT_EQ(pc::get_vector(0x09), v09);
    EXPECT_EQ(pc::get_vector(0x1C), v1c);
    EXPECT_TRUE(video::mouse_handler_installed());

    // Makes the next allocation fail: InitEvent has to give -1 with the vectors as they were.
    dos::fault::fail_alloc(1);
    EXPECT_EQ(InitEvent(10), -1);
    EXPECT_EQ(pc::get_vector(0x09), v09);
    EXPECT_EQ(pc::get_vector(0x1C), v1c);
    dos::fault::clear();

    ASSERT_EQ(InitEvent(10), 1);
    EXPECT_TRUE(drain().empty());
    EXPECT_NE(pc::get_vector(0x09), v09);
    EXPECT_NE(pc::get_vector(0x1C), v1c);
    EXPECT_EQ(InitEvent(10), -1);  // refused while installed
    ASSERT_EQ(EnableExternalEvent(0x63), 0);
    DeInitEvent();
    EXPECT_EQ(pc::get_vector(0x09), v09);
    EXPECT_EQ(pc::get_vector(0x1C), v1c);
    EXPECT_EQ(pc::get_vector(0x63), v63);
    // DeInitEvent also removes the mouse routine, which was there before InitEvent.
    EXPECT_FALSE(video::mouse_handler_installed());
    DeInitEvent();
    EXPECT_EQ(pc::get_vector(0x09), v09);

    // Keys stay in the BIOS buffer again; a new InitEvent takes them as events.
    key(0x1E61);
    EXPECT_EQ(bios::buffered_keys(), 1);
    ASSERT_EQ(InitEvent(3), 1);
    key(0x3062);
    // The second key's interrupt also takes the one still waiting, hence two events.
    EXPECT_EQ(drain().size(), 2u);
    DeInitEvent();
}

TEST_F(Events, InterruptsAreEnabledAfterEveryCall) {
    start();
    EVENT_REC e;
    struct Call {
        const char* name;
        std::function<void()> run;
    };
    // The calls run in this order on one machine, each on the state the earlier ones left: the
    // second InitEvent is refused, ten timers use up the slots so that the next fails, and three
    // ticks of one-tick timers fill the queue of 2 before the traps are set. That reaches the
    // refusing paths as well as the normal ones.
    const std::vector<Call> calls = {
        {"InitEvent", [] { InitEvent(2); }},
        {"InitEvent refused", [] { InitEvent(2); }},
        {"EnableExternalEvent", [] { EnableExternalEvent(0x64); }},
        {"StartTimer", [] { for (int i = 0; i < 10; ++i) StartTimer(1, 1, i); }},
        {"StartTimer, all busy", [] { StartTimer(1, 1, 10); }},
        {"ticks", [] { ticks(3); }},
        {"StopTimer", [] { StopTimer(3); }},
        {"SetMouseTrap", [] { SetMouseTrap(0, 0, 639, 479, 1); }},
        {"SetMouseTrap, queue full", [] { SetMouseTrap(0, 0, 639, 479, 2); }},
        {"mouse report", [] { video::mouse_input(3, 3, 1); }},
        {"key", [] { key(0x1E61); }},
        {"external post", [] { post_external(0x64, 1, 2, 3, 4); }},
        {"GetEvent", [&e] { GetEvent(&e); }},
        {"GetEvent until empty", [&e] { while (GetEvent(&e)) {} }},
        {"RemoveMouseTrap", [] { RemoveMouseTrap(0); }},
        {"RemoveMouseTrap, free slot", [] { RemoveMouseTrap(0); }},
        {"DeInitEvent", [] { DeInitEvent(); }},
    };
    for (const Call& c : calls) {
        c.run();
        EXPECT_TRUE(pc::interrupts_enabled()) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// F1

TEST_F(Events, F1SavesTheScreenAtTheNextGetEventUnderTheNextFreeName) {
    start();
    gr_library(GR_SET_COLOR, 5);
    gr_library(GR_FILL_RECT, 10, 10, 200, 100);
    ASSERT_EQ(InitEvent(10), 1);
    {
        // Takes the first name, so the save has to move on to 002 and leave this file as it is.
        std::ofstream(dir + "/DEBUG001.GIF", std::ios::binary) << "earlier session";
    }
    key(0x3B00);
    EXPECT_EQ(bios::buffered_keys(), 0);
    EXPECT_FALSE(fs::exists(dir + "/DEBUG002.GIF"));  // nothing is written at interrupt time
    EVENT_REC e;
    EXPECT_EQ(GetEvent(&e), 0);  // F1 is not queued
    ASSERT_TRUE(fs::exists(dir + "/DEBUG002.GIF"));
    std::ifstream kept(dir + "/DEBUG001.GIF", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier session");

    key(0x3B00);
    key(0x1E61);
    key(0x3B00);
    // Two F1 presses are pending; each gets its own file, made while drain() polls.
    const auto evs = drain();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].a, 0x1E61);
    EXPECT_TRUE(fs::exists(dir + "/DEBUG003.GIF"));
    EXPECT_TRUE(fs::exists(dir + "/DEBUG004.GIF"));
    EXPECT_FALSE(fs::exists(dir + "/DEBUG005.GIF"));

    IMAGE_FILE img{};
    ASSERT_EQ(OpenGIF("C:\\DEBUG003.GIF", &img, GIF_READ), 0);
    EXPECT_EQ(img.width, 640);
    EXPECT_EQ(img.height, 480);
    EXPECT_EQ(img.colors, 256);
    CloseGIF(&img);
    DeInitEvent();
}

TEST_F(Events, F1WaitsWhileAGifFileIsOpen) {
    start();
    ASSERT_EQ(InitEvent(10), 1);
    IMAGE_FILE img{};
    img.width = 4;
    img.height = 1;
    img.colors = 2;
    static uint8_t pal[6] = {0, 0, 0, 255, 255, 255};
    img.palette = pal;
    ASSERT_EQ(OpenGIF("C:\\OTHER.GIF", &img, GIF_WRITE), 0);
    key(0x3B00);
    EVENT_REC e;
    // The save is put off: GetEvent returns 0 and F1 stays pending while OTHER.GIF is open.
    EXPECT_EQ(GetEvent(&e), 0);
    EXPECT_FALSE(fs::exists(dir + "/DEBUG001.GIF"));  // the open file owns the codec
    const uint16_t row[4] = {0, 1, 1, 0};
    EXPECT_EQ(WriteGIF(&img, row), 0);
    EXPECT_EQ(CloseGIF(&img), 0);
    EXPECT_EQ(GetEvent(&e), 0);
    EXPECT_TRUE(fs::exists(dir + "/DEBUG001.GIF"));  // the pending save is made now
    IMAGE_FILE check{};
    ASSERT_EQ(OpenGIF("C:\\OTHER.GIF", &check, GIF_READ), 0);  // and the other file is whole
    EXPECT_EQ(check.width, 4);
    CloseGIF(&check);
    DeInitEvent();
}

TEST_F(Events, F1WithoutAPaletteModeWritesNothing) {
    start(26);
    ASSERT_EQ(InitEvent(10), 1);
    key(0x3B00);
    // F1 is not queued as a key here either, although no save is made.
    EXPECT_TRUE(drain().empty());
    EXPECT_FALSE(fs::exists(dir + "/DEBUG001.GIF"));
    DeInitEvent();
}

}  // namespace

// A loop polling GetEvent waits for a user. Once the input script has been used up it ends the run
// (exit 124) after ten seconds of quiet polls, while timer events still arrive; without a script
// polling goes on as long as the program likes.
TEST_F(Events, PollingAfterTheScriptHasEndedEndsTheRunAndWithoutAScriptNever) {
    start(14);
    ASSERT_EQ(InitEvent(10), 1);
    ASSERT_GE(StartTimer(2, 1, 7), 0);
    for (int i = 0; i < 30000; ++i) {
        EVENT_REC e;
        GetEvent(&e);
    }
    // A poll that finds nothing moves the manual clock on, by about a millisecond. Of the 30000
    // polls some 270 return a timer event instead (one every two ticks, about 110 ms), hence a
    // bound of 29000 and not 30000.
    EXPECT_GE(pc::now_ms(), 29000u);
    DeInitEvent();

    start(14);
    host::load_input_script("at 50 key a\n");
    dos::capture_console(true);
    char name[] = "C:\\POLL.EXE";
    char* argv[] = {name, nullptr};
    // Static because the program is a lambda without captures; a plain local variable would be out
    // of its reach.
    static int keys;
    keys = 0;
    int rc = dos::run_program(
        [](int, char**) {
            InitEvent(10);
            StartTimer(2, 1, 7);
            // The program never leaves this loop itself: the run is ended from within GetEvent.
            // Timer events keep arriving every two ticks and must not count as activity.
            for (;;) {
                EVENT_REC e;
                if (GetEvent(&e) && e.type == 0x1000) ++keys;
            }
            return 0;
        },
        1, argv, false);
    EXPECT_EQ(rc, 124);
    EXPECT_EQ(keys, 1);
    // The script's one key at 50 ms plus ten seconds gives 10050; the upper bound allows 150 ms
    // more.
    EXPECT_GE(pc::now_ms(), 10050u);
    EXPECT_LT(pc::now_ms(), 10200u);
    EXPECT_NE(dos::captured_stderr().find("GetEvent"), std::string::npos);
    dos::capture_console(false);
    // The program was ended in its loop without reaching a DeInitEvent, so the test takes the
    // event system down.
    DeInitEvent();
}
