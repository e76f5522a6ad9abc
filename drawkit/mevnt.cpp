// The mouse routine (see mevnt.h). In its initial state the event system has not been started, so
// every report is dropped: presses before InitEvent never become events.
#include "drawkit/mevnt.h"

#include "drawkit/globals.h"

int event_started = 0;

void mevnt(pc::Regs& r) {
    if (!event_started) return;
    // The mouse reports 0-639 in 320-wide modes.
    uint16_t x = info.maxx == 319 ? uint16_t(r.cx >> 1) : r.cx;
    (void)x;
}

uint32_t mevnt_address() {
    static uint32_t address = 0;
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        pc::Machine::on_reset([] {
            address = 0;
            event_started = 0;
        });
    }
    if (!address) address = pc::far_code(mevnt, "mevnt");
    return address;
}
