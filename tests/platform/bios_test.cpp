// The BIOS keyboard (script keys through IRQ 1 and 09h into the buffer, int 16h standard and
// enhanced) and the timer tick (08h, 0040:006Ch, int 1Ch, the midnight flag).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bios/keyboard.h"
#include "platform/dos/dos.h"
#include "platform/host/input.h"
#include "platform/pc/machine.h"

namespace {

// Runs one int 16h call on a fresh register set and gives back AX. The zero flag, which functions
// 01h and 11h use to say that no key waits, goes out through `zero` when asked for; `cx` carries
// the key word that function 05h stores.
uint16_t int16(uint16_t ax, bool* zero = nullptr, uint16_t cx = 0) {
    pc::Regs r;
    r.ax = ax;
    r.cx = cx;
    pc::int86(0x16, r);
    if (zero) *zero = r.zero();
    return r.ax;
}

// Offsets are from segment 40h: 70h is the midnight flag, 71h the break flag and 96h the keyboard
// flags.
uint8_t bda(uint16_t off) { return *static_cast<uint8_t*>(pc::MK_FP(0x40, off)); }

TEST(KeyWords, StandardAndEnhancedForms) {
    struct Case {
        const char* name;
        bool enhanced;
        // An int rather than a uint16_t, so that -1 stays apart from 0x0000, which is the real
        // word of Ctrl+Break.
        int word;  // -1: none
    };
    // A word has the scan code in its high byte and the character in its low byte: "a" is 1Eh and
    // 61h. Grey keys carry E0h as the character in the enhanced form and 0 in the standard one, so
    // Up is 0x48E0 or 0x4800. Keys that the old keyboard lacks have no standard word at all.
    for (Case c : {Case{"a", true, 0x1E61}, Case{"A", true, 0x1E41}, Case{"Ctrl+H", true, 0x2308},
                   Case{"Alt+x", true, 0x2D00}, Case{"?", true, 0x353F}, Case{"Esc", true, 0x011B},
                   Case{"Enter", true, 0x1C0D}, Case{"Space", true, 0x3920}, Case{"Backspace", true, 0x0E08},
                   Case{"Tab", true, 0x0F09}, Case{"Shift+Tab", true, 0x0F00}, Case{"F1", true, 0x3B00},
                   Case{"Shift+F1", true, 0x5400}, Case{"Ctrl+F10", true, 0x6700}, Case{"Alt+F2", true, 0x6900},
                   Case{"F12", true, 0x8600}, Case{"F12", false, -1}, Case{"Up", true, 0x48E0},
                   Case{"Up", false, 0x4800}, Case{"Ctrl+Left", true, 0x73E0}, Case{"Ctrl+Up", false, -1},
                   Case{"Alt+Up", true, 0x9800}, Case{"Del", true, 0x53E0}, Case{"Alt+Esc", false, -1},
                   Case{"Ctrl+Break", true, 0x0000}, Case{"Ctrl+Break", false, 0x0000}, Case{"Nonsense", true, -1}}) {
        auto k = bios::key_word(c.name, c.enhanced);
        if (c.word < 0) {
            EXPECT_FALSE(k.has_value()) << c.name;
        } else {
            // ASSERT rather than EXPECT, since the next line dereferences the optional.
            ASSERT_TRUE(k.has_value()) << c.name;
            EXPECT_EQ(k->word, c.word) << c.name << (c.enhanced ? " enhanced" : " standard");
        }
    }
    EXPECT_EQ(bios::key_word("Shift+Tab", true)->shift & bios::kLeftShift, bios::kLeftShift);
}

TEST(Keyboard, ScriptKeysReachTheBufferThroughTheInterrupt) {
    pc::Machine::reset("clock=manual");
    host::load_input_script("at 10 key a\nat 20 key Up\nat 30 key F12\nat 40 key 0x1C0D\n");
    EXPECT_EQ(host::input_events_left(), 4);
    // Standard reads: the grey key loses its E0h, F12 is not on the old keyboard.
    EXPECT_EQ(int16(0x0000), 0x1E61);
    // The read found an empty buffer and waited, and the wait moved the manual clock to the first
    // scripted key and no further.
    EXPECT_EQ(pc::now_ms(), 10u);
    EXPECT_EQ(int16(0x0000), 0x4800);
    // This one read passes over F12, due at 30 ms, and returns the raw word due at 40 ms.
    EXPECT_EQ(int16(0x0000), 0x1C0D);
    EXPECT_EQ(host::input_events_left(), 0);
    bool zero;
    int16(0x0100, &zero);
    EXPECT_TRUE(zero);
    // Enhanced reads keep everything.
    host::load_input_script("at 50 key Up\nat 50 key F12\n");
    // The clock stands at 40 ms here, so this step passes 50 ms and delivers both keys in script
    // order.
    pc::advance_ms(100);
    EXPECT_EQ(bios::buffered_keys(), 2);
    EXPECT_EQ(int16(0x1100, &zero), 0x48E0);
    EXPECT_FALSE(zero);
    // Function 11h only looked at the key, so function 10h still finds the same word and then
    // takes it out.
    EXPECT_EQ(int16(0x1000), 0x48E0);
    EXPECT_EQ(int16(0x1000), 0x8600);
}

TEST(Keyboard, PollingForAKeyMovesTheManualClock) {
    pc::Machine::reset("clock=manual");
    host::load_input_script("at 30 key a\n");
    bool zero = true;
    int polls = 0;
    // The limit on polls turns a clock that stands still into a failure instead of an endless
    // loop.
    while (zero && polls < 1000) {
        int16(0x0100, &zero);
        ++polls;
    }
    EXPECT_FALSE(zero);
    EXPECT_EQ(pc::now_ms(), 30u);
}

TEST(Keyboard, StandardKeyboardHasNoEnhancedFunctions) {
    pc::Machine::reset("clock=manual,keyboard=standard");
    // Bit 4 of this byte marks an enhanced keyboard.
    EXPECT_EQ(bda(0x96) & 0x10, 0);
    int16(0x0500, nullptr, 0x4800);
    EXPECT_EQ(int16(0x1000), 0x1000);  // not served: AX as it was
    EXPECT_EQ(int16(0x0000), 0x4800);
}

TEST(Keyboard, StoreShiftFlagsFlushAndFullBuffer) {
    pc::Machine::reset("clock=manual");
    int stored = 0;
    // Function 05h answers AL = 0 when the word was stored. Each word differs by `i`, so the read
    // after the loop shows that the oldest key comes out first and that the refused ones overwrote
    // nothing.
    for (int i = 0; i < 20; ++i)
        if ((int16(0x0500, nullptr, uint16_t(0x1E61 + i)) & 0xFF) == 0) ++stored;
    EXPECT_EQ(stored, 15);  // 16 slots, one always empty
    EXPECT_EQ(int16(0x0000), 0x1E61);
    // Flush (21h 0Ch) empties the buffer.
    pc::Regs r;
    // AL = 0 names no input function to run after the flush, so the call returns without waiting
    // for a key.
    r.ax = 0x0C00;
    pc::int86(0x21, r);
    EXPECT_EQ(bios::buffered_keys(), 0);
    host::load_input_script("at 5 key Shift+Tab\n");
    pc::advance_ms(5);
    EXPECT_EQ(int16(0x0200) & 0xFF, bios::kLeftShift);
    EXPECT_EQ(int16(0x0000), 0x0F00);
    // The modifier is let go before a mouse line, so a later click is no shift-click.
    host::load_input_script("at 10 click 1 1\n");
    pc::advance_ms(10);
    EXPECT_EQ(int16(0x0200) & 0xFF, 0);
}

TEST(Keyboard, CtrlBreakEmptiesTheBufferAndCallsOneBh) {
    pc::Machine::reset("clock=manual");
    int breaks = 0;
    pc::set_vector(0x1B, pc::far_code([&](pc::Regs&) { ++breaks; }));
    // A key is waiting before the break. The count of 1 afterwards is the 0x0000 word alone, which
    // shows that this key was thrown away.
    int16(0x0500, nullptr, 0x1E61);
    host::load_input_script("at 1 key Ctrl+Break\n");
    pc::advance_ms(1);
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(bda(0x71) & 0x80, 0x80);
    EXPECT_EQ(bios::buffered_keys(), 1);
    EXPECT_EQ(int16(0x0000), 0x0000);
}

TEST(Keyboard, AHookedKeyboardInterruptChainsAndWaitsForTheFlag) {
    pc::Machine::reset("clock=manual");
    uint32_t old = dos::getvect(0x09);
    int seen = 0;
    // The hook counts and then chains to the old handler, which is what puts the key into the
    // buffer.
    dos::setvect(0x09, pc::far_code([&](pc::Regs& r) {
        ++seen;
        pc::call_far(old, r);
    }));
    // With interrupts off both presses stay pending however far the clock moves, and enabling them
    // delivers each one. The timer differs: there a single tick waits, however many were due.
    pc::disable();
    bios::press_key(0x1E61);
    bios::press_key(0x3062);
    pc::advance_ms(10);
    EXPECT_EQ(seen, 0);
    pc::enable();
    EXPECT_EQ(seen, 2);  // one interrupt a key
    EXPECT_EQ(bios::buffered_keys(), 2);
    dos::setvect(0x09, old);
}

TEST(Keyboard, GetchEndsAtTheEndOfInputAndSplitsExtendedKeys) {
    pc::Machine::reset("clock=manual");
    host::load_input_script("at 100 key F1\nat 200 key x\n");
    EXPECT_EQ(dos::getch(), 0);
    // F1 is 0x3B00, so the first call gave the zero character and this one gives the scan code
    // without waiting for another key.
    EXPECT_EQ(dos::getch(), 0x3B);
    EXPECT_EQ(dos::getch(), 'x');
    EXPECT_EQ(pc::now_ms(), 200u);
    EXPECT_EQ(dos::kbhit(), 0);
    EXPECT_EQ(dos::getch(), 0);  // nothing more can come
}

TEST(Keyboard, WaitingForAKeyWithNoInputLeftEndsTheRun) {
    pc::Machine::reset("clock=manual");
    dos::capture_console(true);
    char name[] = "C:\\WAIT.EXE";
    char* argv[] = {name, nullptr};
    // AX is 0 in the callback, which makes the call a blocking read. No script is loaded, so the
    // wait can't be met: the run ends with code 124 and the callback's own 0 is never returned.
    int rc = dos::run_program(
        [](int, char**) {
            pc::Regs r;
            pc::int86(0x16, r);
            return 0;
        },
        1, argv, false);
    EXPECT_EQ(rc, 124);
    EXPECT_NE(dos::captured_stderr().find("input ended"), std::string::npos);
    dos::capture_console(false);
    bool traced = false;
    for (const std::string& l : pc::trace_log()) traced = traced || l.find("exit 124") != std::string::npos;
    EXPECT_TRUE(traced);
}

TEST(Tick, EighteenPointTwoTicksASecondWithIntOneCh) {
    pc::Machine::reset("clock=manual");
    int user = 0;
    pc::set_vector(0x1C, pc::far_code([&](pc::Regs&) { ++user; }));
    pc::advance_ms(1000);
    // A tick lasts about 54.9 ms: 1000 / 54.9 gives 18 whole ticks, and 10000 / 54.9 gives 182.
    EXPECT_EQ(pc::bios_tick_count(), 18u);
    EXPECT_EQ(user, 18);
    pc::advance_ms(9000);
    EXPECT_EQ(pc::bios_tick_count(), 182u);
    // No ticks are taken while interrupts are disabled; one waits at the controller.
    pc::disable();
    // About 18 ticks fall due in this second, yet enabling interrupts adds just one to `user`.
    pc::advance_ms(1000);
    EXPECT_EQ(user, 182);
    pc::enable();
    EXPECT_EQ(user, 183);
}

TEST(Tick, MidnightWrapsTheCountAndSetsTheFlag) {
    pc::Machine::reset("clock=manual");
    pc::Regs r;
    r.ax = 0x0100;
    r.cx = 0x0018;
    r.dx = 0x00AF;  // one tick before midnight
    pc::int86(0x1A, r);
    // 60 ms holds one tick and not two, so the count wraps to exactly 0.
    pc::advance_ms(60);
    EXPECT_EQ(bda(0x70), 1);
    // Function 00h returns the midnight flag in AL and clears it, so the flag has to be checked in
    // memory before this call.
    r.ax = 0;
    pc::int86(0x1A, r);
    EXPECT_EQ(r.al(), 1);
    EXPECT_EQ(r.cx, 0);
    EXPECT_EQ(r.dx, 0);
    EXPECT_EQ(bda(0x70), 0);
}

TEST(Tick, ReadingTheCountIsAPollThatMovesTime) {
    pc::Machine::reset("clock=manual");
    uint32_t first = pc::bios_tick_count();
    EXPECT_EQ(pc::now_ms(), 1u);
    // Nothing else moves the clock here; the loop ends because each read does.
    while (pc::bios_tick_count() == first) {
    }
    EXPECT_EQ(pc::now_ms(), 55u);  // 1 ms a read; the first tick falls at 54.9 ms
}

TEST(IntervalTimer, ReloadValueSetsTheTickRate) {
    pc::Machine::reset("clock=manual");
    int irqs = 0;
    uint32_t bios08 = pc::get_vector(0x08);
    // Chaining keeps the BIOS handler acknowledging the interrupt, without which the controller
    // would hold back later ticks.
    pc::set_vector(0x08, pc::far_code([&](pc::Regs& r) {
        ++irqs;
        pc::call_far(bios08, r);
    }));
    pc::outp(0x43, 0x36);  // channel 0, low then high byte, mode 3
    // The timer counts at about 1,193,182 Hz, so a reload of 1193 gives close to 1000 interrupts a
    // second. The low byte goes first, as the control word announced.
    pc::outp(0x40, uint8_t(1193 & 0xFF));
    pc::outp(0x40, uint8_t(1193 >> 8));
    pc::advance_ms(100);
    EXPECT_EQ(irqs, 100);  // 1 kHz
    // The latch freezes the count, so that the low and high bytes read next belong to the same
    // moment.
    pc::outp(0x43, 0x00);  // latch
    unsigned count = pc::inp(0x40);
    count |= unsigned(pc::inp(0x40)) << 8;
    EXPECT_LE(count, 1193u);
    // Back to the BIOS rate: a reload of 0 is 65536.
    pc::outp(0x43, 0x36);
    pc::outp(0x40, 0);
    pc::outp(0x40, 0);
    irqs = 0;
    pc::advance_ms(1000);
    EXPECT_EQ(irqs, 18);
}

}  // namespace
