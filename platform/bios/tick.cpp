// The BIOS timer tick: the 08h handler (IRQ 0 from the interval timer, 18.2 Hz as the BIOS leaves
// it) that counts at 0040:006Ch, sets the midnight flag at 0040:0070h when the count passes a day, and calls
// int 1Ch; int 1Ah 00h and 01h read and set the count.
#include "platform/pc/internal.h"

namespace bios {

namespace {

using namespace pc::detail;

constexpr uint32_t kBda = uint32_t(kBdaSeg) << 4;
constexpr uint32_t kTicksPerDay = 0x1800B0;

void int08(pc::Regs&) {
    uint32_t n = peek32(kBda + 0x6C) + 1;
    if (n >= kTicksPerDay) {
        n = 0;
        poke8(kBda + 0x70, 1);
    }
    poke32(kBda + 0x6C, n);
    pc::Regs r;
    pc::int86(0x1C, r);
    pc::outp(0x20, 0x20);
}

void int1a(pc::Regs& r) {
    switch (r.ah()) {
    case 0x00: {
        uint32_t n = peek32(kBda + 0x6C);
        r.cx = uint16_t(n >> 16);
        r.dx = uint16_t(n);
        r.set_al(peek8(kBda + 0x70));
        poke8(kBda + 0x70, 0);
        return;
    }
    case 0x01:
        poke32(kBda + 0x6C, (uint32_t(r.cx) << 16) | r.dx);
        poke8(kBda + 0x70, 0);
        return;
    default:
        r.set_carry(true);
        return;
    }
}

void install() {
    pc::set_vector(0x08, pc::far_code(int08, "bios.int08"));
    pc::set_vector(0x1A, pc::far_code(int1a, "bios.int1a"));
}

[[maybe_unused]] const bool registered = [] {
    on_reset_early(install);
    return true;
}();

}  // namespace
}  // namespace bios
