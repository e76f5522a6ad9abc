// The BIOS timer tick: IRQ 0 at 18.2 Hz of machine time (1193182 / 65536), the 08h handler that
// counts at 0040:006Ch, sets the midnight flag at 0040:0070h when the count passes a day, and calls
// int 1Ch; int 1Ah 00h and 01h read and set the count.
#include "platform/pc/internal.h"

namespace bios {

namespace {

using namespace pc::detail;

constexpr uint32_t kBda = uint32_t(kBdaSeg) << 4;
constexpr uint32_t kTicksPerDay = 0x1800B0;

uint64_t g_tick = 0;

uint64_t tick_time(uint64_t k) { return k * 65536000ull / 1193182ull; }

void next_tick() {
    ++g_tick;
    pc::schedule_background(tick_time(g_tick + 1), next_tick);
    pc::raise_irq(0);
}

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
    g_tick = 0;
    pc::set_vector(0x08, pc::far_code(int08, "bios.int08"));
    pc::set_vector(0x1A, pc::far_code(int1a, "bios.int1a"));
    pc::schedule_background(tick_time(1), next_tick);
}

[[maybe_unused]] const bool registered = [] {
    on_reset_early(install);
    return true;
}();

}  // namespace
}  // namespace bios
