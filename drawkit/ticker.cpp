// The interval-timer clock of timed playback (see ticker.h).
#include "drawkit/ticker.h"

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

const uint32_t wait_table[ROV_MODE_COUNT] = {
    0,  0,  0,  0,            // 0-3: no waiting
    48, 48,                   // 4-5
    42, 42,                   // 6-7
    52, 52,                   // 8-9
    48, 48,                   // 10-11
    42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42,   // 12-29
};

namespace {

struct Ticker {
    volatile uint32_t count = 0;   // interrupts counted; never reset while the program runs
    volatile uint16_t sub = 0;     // 0 to 15: every 16th interrupt goes to the BIOS
    uint32_t saved = 0;            // the interrupt 08h vector before start_ticker
    uint32_t handler = 0;          // far address of ticker_interrupt
    bool running = false;
    bool exit_hook = false;        // the exit handler is registered for this program
};
Ticker tk;

constexpr uint16_t kPitControl = 0x43, kPitChannel0 = 0x40, kPicCommand = 0x20;
constexpr uint8_t kChannel0Mode3 = 0x36;   // channel 0, low then high byte, square wave
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr int kTimerVector = 0x08;

void program_timer(uint16_t divisor) {
    pc::outp(kPitControl, kChannel0Mode3);
    pc::outp(kPitChannel0, uint8_t(divisor));
    pc::outp(kPitChannel0, uint8_t(divisor >> 8));
}

// The program ends: a clock still running is stopped, so the timer and the vector are the BIOS's.
void ticker_exit() {
    tk.exit_hook = false;
    if (tk.running) stop_ticker();
}

[[maybe_unused]] const bool registered = [] {
    pc::Machine::on_reset([] { tk = Ticker{}; });
    return true;
}();

}  // namespace

uint32_t wait_ticks(int mode, unsigned delay) {
    uint32_t c = mode >= 0 && mode < ROV_MODE_COUNT ? wait_table[mode] : 0;
    uint32_t d = delay ? delay : ROV_DEFAULT_DELAY;
    return ((d - 1) * c + c / 2) / 10;
}

void start_ticker() {
    if (tk.running) return;
    if (!tk.handler) tk.handler = pc::far_code(ticker_interrupt, "player.ticker");
    if (!tk.exit_hook && dos::atexit(ticker_exit) == 0) tk.exit_hook = true;
    pc::disable();
    tk.saved = dos::getvect(kTimerVector);
    dos::setvect(kTimerVector, tk.handler);
    program_timer(TICKER_DIVISOR);
    tk.running = true;
    pc::enable();
}

void ticker_interrupt(pc::Regs& r) {
    tk.count = tk.count + 1;
    tk.sub = uint16_t(tk.sub + 1);
    if (tk.sub >= TICKER_CHAIN) {
        // The previous handler keeps the BIOS time and acknowledges the interrupt itself.
        tk.sub = 0;
        pc::call_far(tk.saved, r);
        return;
    }
    pc::outp(kPicCommand, kEndOfInterrupt);
}

void stop_ticker() {
    if (!tk.running) return;
    pc::disable();
    program_timer(0);   // 0 counts as 65536: the BIOS rate
    pc::enable();
    dos::setvect(kTimerVector, tk.saved);
    tk.running = false;
}

uint32_t read_ticker() {
    pc::disable();
    uint32_t n = tk.count;
    pc::enable();
    return n;
}

bool ticker_running() { return tk.running; }
