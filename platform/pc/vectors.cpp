// The interrupt vector table (kept in the first 1 KB of memory, as on the machine) and the far-address
// table that resolves segment:offset code addresses to callables.
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/pc/internal.h"

namespace pc {

namespace {

struct FarEntry {
    std::shared_ptr<Handler> fn;
    std::string name;
};

struct VectorState {
    std::map<uint32_t, FarEntry> table;  // by physical address
    uint16_t next_off = 0x0100;
    uint32_t iret = 0;
};

VectorState& st() {
    static VectorState s;
    return s;
}

uint32_t phys_of_far(uint32_t seg_off) { return detail::phys_of(uint16_t(seg_off >> 16), uint16_t(seg_off)); }

}  // namespace

uint32_t far_code_at(uint32_t addr, Handler h, std::string_view name) {
    st().table[phys_of_far(addr)] = FarEntry{std::make_shared<Handler>(std::move(h)), std::string(name)};
    return addr;
}

uint32_t far_code(Handler h, std::string_view name) {
    VectorState& s = st();
    if (s.next_off == 0xFFFF) throw std::length_error("far-address table full");
    uint32_t addr = seg_off(detail::kRomSeg, s.next_off++);
    return far_code_at(addr, std::move(h), name);
}

const Handler* far_resolve(uint32_t addr) {
    auto it = st().table.find(phys_of_far(addr));
    return it == st().table.end() ? nullptr : it->second.fn.get();
}

void call_far(uint32_t addr, Regs& r) {
    auto it = st().table.find(phys_of_far(addr));
    if (it == st().table.end()) return;
    std::shared_ptr<Handler> keep = it->second.fn;  // the entry may be replaced during the call
    (*keep)(r);
}

uint32_t get_vector(uint8_t n) {
    uint32_t a = uint32_t(n) * 4;
    return seg_off(detail::peek16(a + 2), detail::peek16(a));
}

void set_vector(uint8_t n, uint32_t addr) {
    uint32_t a = uint32_t(n) * 4;
    detail::poke16(a, uint16_t(addr));
    detail::poke16(a + 2, uint16_t(addr >> 16));
}

int int86(int n, Regs& r) {
    delivery_point();
    // INT pushes the flags and IRET pops them: the interrupt flag comes back as it was.
    {
    uint16_t saved = save_flags();
    struct Restore {
        uint16_t f;
        ~Restore() { detail::set_interrupt_flag_raw((f & Regs::IF) != 0); }
    } restore{saved};
    call_far(get_vector(uint8_t(n)), r);
    }
    if (interrupts_enabled()) detail::deliver_irqs();
    return r.ax;
}

namespace detail {

void reset_vectors() {
    VectorState& s = st();
    s.table.clear();
    s.next_off = 0x0100;
    s.iret = far_code([](Regs&) {}, "iret");
    for (int n = 0; n < 256; ++n) set_vector(uint8_t(n), s.iret);
    // Hardware interrupt lines nobody serves: acknowledge at the controllers and return.
    Handler eoi_master = [](Regs&) { outp(0x20, 0x20); };
    Handler eoi_both = [](Regs&) {
        outp(0xA0, 0x20);
        outp(0x20, 0x20);
    };
    uint32_t m = far_code(eoi_master, "irq.default");
    uint32_t b = far_code(eoi_both, "irq.default.slave");
    for (int line = 0; line < 8; ++line) set_vector(uint8_t(0x08 + line), m);
    for (int line = 0; line < 8; ++line) set_vector(uint8_t(0x70 + line), b);
}

}  // namespace detail
}  // namespace pc
