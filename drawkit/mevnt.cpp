// The mouse routine and the BIOS keyboard wrappers (see mevnt.h).
#include "drawkit/mevnt.h"

#include "drawkit/event.h"
#include "drawkit/globals.h"

void mevnt(pc::Regs& r) {
    const uint16_t ds = r.ds;
    // The mouse reports 0-639 in 320-wide modes.
    const uint16_t x = info.maxx == 319 ? uint16_t(r.cx >> 1) : r.cx;
    mouse_evnt(r.ax, r.bx, x, r.dx);
    r.ds = ds;
}

uint32_t mevnt_address() {
    static uint32_t address = 0;
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        pc::Machine::on_reset([] { address = 0; });
    }
    if (!address) address = pc::far_code(mevnt, "mevnt");
    return address;
}

int kbdcharin(int function) {
    pc::Regs r;
    r.ax = uint16_t(function);
    pc::int86(0x16, r);
    return r.ax;
}

int kbdpeek(int function) {
    for (;;) {
        pc::Regs r;
        r.ax = uint16_t(function);
        // A BIOS without the function leaves the flags alone: that reads as no key.
        r.set_zero(true);
        pc::int86(0x16, r);
        if (r.zero()) return 0;
        if (r.ax != 0x0000) return 1;
        // Ctrl-Break: take it out and flush DOS's keyboard buffer, then look again.
        kbdcharin(0x0000);
        pc::Regs d;
        d.ax = 0x0C00;
        pc::int86(0x21, d);
    }
}
