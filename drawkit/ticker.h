// The player's fast clock: channel 0 of the interval timer reprogrammed from the BIOS's 18.2 Hz to
// about 291.3 interrupts a second (divisor 4096), counted by a handler on interrupt 08h that passes
// every 16th interrupt on to the previous handler, so the BIOS time of day keeps its rate. The
// clock runs only while timed playback runs; an exit handler puts the timer and the vector back if
// the program ends while it runs.
#pragma once

#include <cstdint>

#include "drawkit/rovfile.h"

namespace pc {
struct Regs;
}

// Clock ticks per 10 delay units in each library display mode (0: no waiting).
extern const uint32_t wait_table[ROV_MODE_COUNT];
// Ticks a delay waits in `mode`: ((delay - 1) x factor + factor / 2) / 10, a delay of 0 taken as 2.
uint32_t wait_ticks(int mode, unsigned delay);

constexpr uint16_t TICKER_DIVISOR = 4096;   // 1193182 / 4096 = about 291.3 Hz
constexpr unsigned TICKER_CHAIN = 16;       // 16 x 4096 = 65536, the BIOS's divisor

void start_ticker();
void stop_ticker();
// The 32-bit tick count, read with interrupts disabled. It is never reset.
uint32_t read_ticker();
// The interrupt 08h handler while the clock runs.
void ticker_interrupt(pc::Regs& r);
// True between start_ticker and stop_ticker.
bool ticker_running();
