// The 8237 DMA controller, channels 0-3: address and count ports 00h-07h behind the byte flip-flop,
// status 08h, single mask 0Ah, mode 0Bh, flip-flop clear 0Ch, master clear 0Dh, mask clear 0Eh, all
// masks 0Fh, and the page registers 87h, 83h, 81h, 82h. An address runs inside its 64 KB page.
#include "platform/sound/dma.h"

#include <cstring>

#include "platform/pc/internal.h"
#include "platform/sound/sblaster.h"

namespace dma {

namespace {

struct Channel {
    uint16_t base_addr = 0, base_count = 0;
    uint16_t addr = 0, count = 0;  // count: bytes - 1
    uint8_t page = 0;
    uint8_t mode = 0;
    bool masked = true;
    bool done = false;  // terminal count reached and not restarted
};

struct Controller {
    Channel ch[4];
    bool high = false;  // the byte flip-flop
    uint8_t status = 0;
};
Controller& st() {
    static Controller c;
    return c;
}

constexpr uint16_t kPagePort[4] = {0x87, 0x83, 0x81, 0x82};

void write_word(uint16_t& reg, uint8_t v) {
    Controller& c = st();
    reg = c.high ? uint16_t((reg & 0x00FF) | (v << 8)) : uint16_t((reg & 0xFF00) | v);
    c.high = !c.high;
}

uint8_t read_word(uint16_t reg) {
    Controller& c = st();
    uint8_t v = c.high ? uint8_t(reg >> 8) : uint8_t(reg);
    c.high = !c.high;
    return v;
}

void write_port(uint16_t port, uint8_t v) {
    Controller& c = st();
    sound::sb_log_port_write(port, v);
    if (port < 8) {
        Channel& ch = c.ch[port >> 1];
        if (port & 1) {
            write_word(ch.base_count, v);
            ch.count = ch.base_count;
            ch.done = false;
        } else {
            write_word(ch.base_addr, v);
            ch.addr = ch.base_addr;
        }
        return;
    }
    switch (port) {
    case 0x0A: c.ch[v & 3].masked = (v & 4) != 0; return;
    case 0x0B: c.ch[v & 3].mode = v; return;
    case 0x0C: c.high = false; return;
    case 0x0D:
        for (Channel& ch : c.ch) ch.masked = true;
        c.high = false;
        c.status = 0;
        return;
    case 0x0E:
        for (Channel& ch : c.ch) ch.masked = false;
        return;
    case 0x0F:
        for (int i = 0; i < 4; ++i) c.ch[i].masked = (v >> i) & 1;
        return;
    default:
        for (int i = 0; i < 4; ++i)
            if (port == kPagePort[i]) c.ch[i].page = v;
        return;
    }
}

uint8_t read_port(uint16_t port) {
    Controller& c = st();
    if (port < 8) {
        const Channel& ch = c.ch[port >> 1];
        return read_word((port & 1) ? ch.count : ch.addr);
    }
    if (port == 0x08) {
        uint8_t s = c.status;
        c.status = uint8_t(c.status & 0xF0);  // reading clears the terminal-count bits
        return s;
    }
    for (int i = 0; i < 4; ++i)
        if (port == kPagePort[i]) return c.ch[i].page;
    return 0xFF;
}

// The controller reads memory as hardware does: also bytes the program's allocator holds poisoned.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
uint8_t bus_read(uint32_t phys) {
    return pc::memory()[phys & 0xFFFFF];
}

void install() {
    st() = Controller{};
    pc::register_ports(0x00, 0x10, read_port, write_port);
    pc::register_ports(0x81, 3, read_port, write_port);
    pc::register_ports(0x87, 1, read_port, write_port);
}

[[maybe_unused]] const bool registered = [] {
    pc::detail::on_reset_early(install);
    return true;
}();

}  // namespace

bool ready(int channel) {
    if (channel < 0 || channel > 3) return false;
    const Channel& ch = st().ch[channel];
    return !ch.masked && ((ch.mode >> 2) & 3) == 2 && !ch.done;
}

uint32_t remaining(int channel) {
    if (channel < 0 || channel > 3) return 0;
    const Channel& ch = st().ch[channel];
    return ch.done ? 0 : uint32_t(ch.count) + 1;
}

size_t take(int channel, uint8_t* out, size_t n) {
    if (!ready(channel)) return 0;
    Channel& ch = st().ch[channel];
    size_t moved = 0;
    bool down = (ch.mode & 0x20) != 0;
    while (moved < n && !ch.done) {
        uint32_t phys = (uint32_t(ch.page) << 16) | ch.addr;
        if (out) out[moved] = bus_read(phys);
        ++moved;
        ch.addr = uint16_t(down ? ch.addr - 1 : ch.addr + 1);  // no carry into the page
        if (ch.count-- == 0) {
            st().status = uint8_t(st().status | (1 << channel));
            if (ch.mode & 0x10) {
                ch.addr = ch.base_addr;
                ch.count = ch.base_count;
            } else {
                ch.done = true;
                ch.count = 0xFFFF;
            }
        }
    }
    return moved;
}

}  // namespace dma
