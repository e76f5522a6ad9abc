// The 8254 interval timer, channel 0 (ports 40h and 43h): its reload value sets the rate of IRQ 0
// on the machine clock (1193182 Hz input; a reload of 0 means 65536, the BIOS's 18.2 Hz). Modes 2
// and 3 repeat; mode 0 raises the line once. The counter reads back through a latch command.
// Channels 1 and 2 take their writes and do nothing.
#include "platform/pc/internal.h"

namespace {

constexpr uint64_t kInputHz = 1193182;

struct Channel0 {
    uint32_t divisor = 65536;
    uint8_t mode = 3;
    uint8_t access = 3;        // 1 low byte, 2 high byte, 3 low then high
    bool want_high = false;
    uint16_t pending = 0;
    uint64_t start_ms = 0;     // when the present count began
    uint64_t fired = 0;        // interrupts raised since then
    int event = 0;
    bool latched = false;
    uint16_t latch = 0;
    bool read_high = false;
};

Channel0& ch() {
    static Channel0 c;
    return c;
}

// The first whole millisecond at or after the kth terminal count.
uint64_t fire_time(uint64_t k) { return ch().start_ms + (k * ch().divisor * 1000 + kInputHz - 1) / kInputHz; }

void on_terminal_count() {
    Channel0& c = ch();
    c.event = 0;
    ++c.fired;
    if (c.mode != 0) c.event = pc::schedule_background(fire_time(c.fired + 1), on_terminal_count);
    pc::raise_irq(0);
}

void start(uint32_t divisor) {
    Channel0& c = ch();
    if (c.event) pc::cancel(c.event);
    c.divisor = divisor ? divisor : 65536;
    c.start_ms = pc::now_ms();
    c.fired = 0;
    c.event = pc::schedule_background(fire_time(1), on_terminal_count);
}

uint16_t current_count() {
    const Channel0& c = ch();
    uint64_t clocks = (pc::now_ms() - c.start_ms) * kInputHz / 1000;
    return uint16_t(c.divisor - clocks % c.divisor);
}

void write_control(uint8_t v) {
    Channel0& c = ch();
    if ((v >> 6) != 0) return;  // other channels
    uint8_t access = (v >> 4) & 3;
    if (access == 0) {  // counter latch
        c.latch = current_count();
        c.latched = true;
        c.read_high = false;
        return;
    }
    c.access = access;
    c.mode = (v >> 1) & 7;
    if (c.mode > 5) c.mode &= 3;
    c.want_high = false;
}

void write_data(uint8_t v) {
    Channel0& c = ch();
    switch (c.access) {
    case 1: start(v); return;
    case 2: start(uint32_t(v) << 8); return;
    default:
        if (!c.want_high) {
            c.pending = v;
            c.want_high = true;
        } else {
            c.want_high = false;
            start(uint32_t(c.pending) | (uint32_t(v) << 8));
        }
    }
}

uint8_t read_data() {
    Channel0& c = ch();
    uint16_t v = c.latched ? c.latch : current_count();
    if (c.access == 1) return uint8_t(v);
    if (c.access == 2) return uint8_t(v >> 8);
    uint8_t out = c.read_high ? uint8_t(v >> 8) : uint8_t(v);
    if (c.read_high) c.latched = false;
    c.read_high = !c.read_high;
    return out;
}

void install() {
    ch() = Channel0{};
    pc::register_ports(0x40, 4,
                       [](uint16_t port) -> uint8_t { return port == 0x40 ? read_data() : 0xFF; },
                       [](uint16_t port, uint8_t v) {
                           if (port == 0x43) write_control(v);
                           else if (port == 0x40) write_data(v);
                       });
    start(65536);
}

[[maybe_unused]] const bool registered = [] {
    pc::detail::on_reset_early(install);
    return true;
}();

}  // namespace
