// The pair of 8259 interrupt controllers (ports 20h/21h and A0h/A1h, the second cascaded on line 2)
// and the delivery of hardware interrupts: a line is taken when the interrupt flag is set, the line is
// unmasked and no line of equal or higher priority is in service.
#include <bit>

#include "platform/pc/internal.h"

namespace pc {

namespace {

struct Chip {
    uint8_t irr = 0, imr = 0, isr = 0;
    uint8_t base = 0x08;
    int init_step = 0;      // 0: operating; 1..3: waiting for ICW2..ICW4
    bool need_icw4 = false;
    bool read_isr = false;  // OCW3 register select
};

struct PicState {
    Chip chip[2];
    int depth = 0;
};

PicState& st() {
    static PicState s;
    return s;
}

// Highest-priority bit (lowest number) of a mask, 8 if none.
int lowest_bit(uint8_t m) { return m ? std::countr_zero(m) : 8; }

// The line to deliver now, or -1. Priority: 0, 1, (8..15 through 2), 3..7.
int pick() {
    PicState& s = st();
    Chip& m = s.chip[0];
    Chip& sl = s.chip[1];
    if ((m.irr | sl.irr) == 0) return -1;   // nothing requested: the common case at every delivery point
    int in_service = lowest_bit(m.isr);
    for (int line = 0; line < 8 && line < in_service; ++line) {
        if (line == 2) {
            if (m.imr & 0x04) continue;
            int slave_busy = lowest_bit(sl.isr);
            uint8_t req = uint8_t(sl.irr & ~sl.imr);
            int l = lowest_bit(req);
            if (l < 8 && l < slave_busy) return 8 + l;
            continue;
        }
        if ((m.irr & ~m.imr) & (1 << line)) return line;
    }
    return -1;
}

uint8_t read_cmd(Chip& c) { return c.read_isr ? c.isr : c.irr; }

void write_cmd(Chip& c, uint8_t v) {
    if (v & 0x10) {  // ICW1
        c.init_step = 1;
        c.need_icw4 = (v & 0x01) != 0;
        c.imr = 0;
        c.isr = 0;
        c.irr = 0;
        return;
    }
    if ((v & 0x18) == 0x08) {  // OCW3
        if (v & 0x02) c.read_isr = (v & 0x01) != 0;
        return;
    }
    // OCW2: end of interrupt.
    if ((v & 0xE0) == 0x20) {
        int l = lowest_bit(c.isr);
        if (l < 8) c.isr = uint8_t(c.isr & ~(1 << l));
    } else if ((v & 0xE0) == 0x60) {
        c.isr = uint8_t(c.isr & ~(1 << (v & 7)));
    }
}

void write_data(Chip& c, uint8_t v) {
    switch (c.init_step) {
    case 1:
        c.base = uint8_t(v & 0xF8);
        c.init_step = 2;
        return;
    case 2:
        c.init_step = c.need_icw4 ? 3 : 0;
        return;
    case 3:
        c.init_step = 0;
        return;
    default:
        c.imr = v;
        return;
    }
}

}  // namespace

void raise_irq(int line) {
    if (line < 0 || line > 15) return;
    Chip& c = st().chip[line >> 3];
    c.irr = uint8_t(c.irr | (1 << (line & 7)));
}

void lower_irq(int line) {
    if (line < 0 || line > 15) return;
    Chip& c = st().chip[line >> 3];
    c.irr = uint8_t(c.irr & ~(1 << (line & 7)));
}

int irq_depth() { return st().depth; }

namespace detail {

uint8_t irq_vector(int line) {
    const Chip& c = st().chip[line >> 3];
    return uint8_t(c.base + (line & 7));
}

void deliver_irqs() {
    PicState& s = st();
    if (s.depth > 32) return;  // a handler that re-enables and never acknowledges
    while (interrupts_enabled()) {
        int line = pick();
        if (line < 0) return;
        Chip& c = s.chip[line >> 3];
        uint8_t bit = uint8_t(1 << (line & 7));
        c.irr = uint8_t(c.irr & ~bit);
        c.isr = uint8_t(c.isr | bit);
        if (line >= 8) s.chip[0].isr = uint8_t(s.chip[0].isr | 0x04);
        // Interrupt entry clears the flag; IRET restores it.
        set_interrupt_flag_raw(false);
        ++s.depth;
        struct Exit {
            PicState& s;
            ~Exit() {
                --s.depth;
                set_interrupt_flag_raw(true);
            }
        } exit_guard{s};
        Regs r;
        r.flags = Regs::IF;
        call_far(get_vector(irq_vector(line)), r);
    }
}

void reset_pic() {
    PicState& s = st();
    s.chip[0] = Chip{};
    s.chip[1] = Chip{};
    s.chip[0].base = 0x08;
    s.chip[1].base = 0x70;
    // As the BIOS leaves them: timer, keyboard, cascade and floppy open; the rest masked until a
    // driver unmasks its line.
    s.chip[0].imr = 0xB8;
    s.chip[1].imr = 0xFF;
    s.depth = 0;
    register_ports(0x20, 2,
                   [](uint16_t p) { return p == 0x20 ? read_cmd(st().chip[0]) : st().chip[0].imr; },
                   [](uint16_t p, uint8_t v) { p == 0x20 ? write_cmd(st().chip[0], v) : write_data(st().chip[0], v); });
    register_ports(0xA0, 2,
                   [](uint16_t p) { return p == 0xA0 ? read_cmd(st().chip[1]) : st().chip[1].imr; },
                   [](uint16_t p, uint8_t v) { p == 0xA0 ? write_cmd(st().chip[1], v) : write_data(st().chip[1], v); });
}

}  // namespace detail
}  // namespace pc
