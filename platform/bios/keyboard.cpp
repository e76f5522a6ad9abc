// The BIOS keyboard: the keyboard controller (port 60h, IRQ 1), the 09h handler that puts key words
// into the buffer at 0040:001Eh (16 words, head at 001Ah, tail at 001Ch) and int 16h 00h, 01h, 02h,
// 05h, and on the enhanced keyboard 10h, 11h, 12h.
#include <deque>

#include "platform/bios/keyboard.h"
#include "platform/host/input.h"
#include "platform/pc/internal.h"

namespace bios {

namespace {

using namespace pc::detail;

constexpr uint32_t kBda = uint32_t(kBdaSeg) << 4;
constexpr uint16_t kHead = 0x1A, kTail = 0x1C, kStart = 0x1E, kEnd = 0x3E;

struct Latched {
    uint16_t word;
    uint8_t shift;
};

struct KbdState {
    std::deque<Latched> controller;  // keys the 09h handler has not taken yet
    uint8_t port60 = 0;
};
KbdState& st() {
    static KbdState s;
    return s;
}

uint16_t head() { return peek16(kBda + kHead); }
uint16_t tail() { return peek16(kBda + kTail); }
uint16_t advance(uint16_t p) { return uint16_t(p + 2 >= kEnd ? kStart : p + 2); }

bool buffer_put(uint16_t word) {
    uint16_t t = tail(), n = advance(t);
    if (n == head()) return false;  // full: the key is lost, as on the machine
    poke16(kBda + t, word);
    poke16(kBda + kTail, n);
    return true;
}

bool enhanced() { return pc::Machine::desc().enhanced_keyboard; }

// Standard functions see the words of the 84-key keyboard: grey keys lose their E0h, keys the old
// keyboard does not have are dropped. Returns false for a word to drop.
bool standard_form(uint16_t& w) {
    uint8_t al = uint8_t(w), ah = uint8_t(w >> 8);
    if (ah == 0xE0) {  // keypad Enter and /
        w = uint16_t(((al == 0x0D || al == 0x0A) ? 0x1C00 : 0x3500) | al);
        return true;
    }
    if (ah > 0x84 || (al == 0xF0 && ah != 0)) return false;
    if (al == 0xE0 && ah != 0) w = uint16_t(ah << 8);
    return true;
}

void enhanced_form(uint16_t& w) {
    if (uint8_t(w) == 0xF0 && (w >> 8) != 0) w = uint16_t(w & 0xFF00);
}

// The next word for a function, dropping what it cannot see; false when the buffer is empty.
bool peek_word(bool standard, uint16_t& out) {
    while (head() != tail()) {
        uint16_t w = peek16(kBda + head());
        if (standard ? standard_form(w) : (enhanced_form(w), true)) {
            out = w;
            return true;
        }
        poke16(kBda + kHead, advance(head()));
    }
    return false;
}

void read_key(pc::Regs& r, bool standard) {
    uint16_t w;
    // The BIOS waits with interrupts enabled.
    while (!peek_word(standard, w)) {
        pc::enable();
        if (peek_word(standard, w)) break;
        host::wait_for_input("int 16h");
    }
    poke16(kBda + kHead, advance(head()));
    r.ax = w;
}

void int16(pc::Regs& r) {
    switch (r.ah()) {
    case 0x00: return read_key(r, true);
    case 0x01:
    case 0x11: {
        if (r.ah() == 0x11 && !enhanced()) return;
        uint16_t w;
        if (peek_word(r.ah() == 0x01, w)) {
            r.ax = w;
            r.set_zero(false);
        } else {
            r.set_zero(true);
            pc::poll_advance();  // a poll that found nothing: time moves on
        }
        return;
    }
    case 0x02: r.set_al(peek8(kBda + 0x17)); return;
    case 0x05: r.set_al(buffer_put(r.cx) ? 0 : 1); return;
    case 0x10:
        if (!enhanced()) return;
        return read_key(r, false);
    case 0x12:
        if (!enhanced()) return;
        r.set_al(peek8(kBda + 0x17));
        r.set_ah(uint8_t((peek8(kBda + 0x18) & 0x73) | (peek8(kBda + 0x17) & 0x0C) >> 2 * 0));
        return;
    default:
        return;
    }
}

void int09(pc::Regs&) {
    KbdState& s = st();
    if (!s.controller.empty()) {
        Latched k = s.controller.front();
        s.controller.pop_front();
        s.port60 = uint8_t(k.word >> 8);
        poke8(kBda + 0x17, uint8_t((peek8(kBda + 0x17) & 0xF0) | (k.shift & 0x0F)));
        if (k.word == 0x0000) {
            // Ctrl-Break: the buffer is emptied, the break flag set, int 1Bh called, 0000h stored.
            poke16(kBda + kHead, tail());
            poke8(kBda + 0x71, uint8_t(peek8(kBda + 0x71) | 0x80));
            pc::Regs b;
            pc::int86(0x1B, b);
        }
        if (!buffer_put(k.word)) pc::trace("bios: keyboard buffer full, key lost");
    }
    pc::outp(0x20, 0x20);
    if (!s.controller.empty()) pc::raise_irq(1);
}

void install() {
    KbdState& s = st();
    s.controller.clear();
    s.port60 = 0;
    poke16(kBda + kHead, kStart);
    poke16(kBda + kTail, kStart);
    poke16(kBda + 0x80, kStart);
    poke16(kBda + 0x82, kEnd);
    poke8(kBda + 0x96, enhanced() ? 0x10 : 0x00);
    pc::set_vector(0x16, pc::far_code(int16, "bios.int16"));
    pc::set_vector(0x09, pc::far_code(int09, "bios.int09"));
    pc::register_ports(0x60, 1, [](uint16_t) { return st().port60; }, nullptr);
    pc::register_ports(0x64, 1, [](uint16_t) { return uint8_t(0x1C | (st().controller.empty() ? 0 : 1)); }, nullptr);
}

[[maybe_unused]] const bool registered = [] {
    on_reset_early(install);
    return true;
}();

}  // namespace

void press_key(uint16_t word, uint8_t shift) {
    st().controller.push_back(Latched{word, shift});
    pc::raise_irq(1);
}

void release_modifiers() { poke8(kBda + 0x17, uint8_t(peek8(kBda + 0x17) & 0xF0)); }

int buffered_keys() {
    int n = 0;
    for (uint16_t p = head(); p != tail(); p = advance(p)) ++n;
    return n;
}

}  // namespace bios
