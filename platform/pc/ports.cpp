// Port I/O: each device registers read and write handlers for its ports; an unclaimed port reads FFh.
#include <cstring>
#include <vector>

#include "platform/pc/internal.h"

namespace pc {

namespace {

struct Device {
    PortRead rd;
    PortWrite wr;
};

struct PortState {
    std::vector<Device> devices;
    std::vector<uint16_t> owner = std::vector<uint16_t>(0x10000, 0);  // 0 = none, else index + 1
};

PortState& st() {
    static PortState s;
    return s;
}

}  // namespace

void register_ports(uint16_t first, uint16_t count, PortRead rd, PortWrite wr) {
    PortState& s = st();
    s.devices.push_back(Device{std::move(rd), std::move(wr)});
    auto id = uint16_t(s.devices.size());
    for (uint32_t p = first; p < uint32_t(first) + count && p < 0x10000; ++p) s.owner[p] = id;
}

uint8_t inp(uint16_t port) {
    delivery_point();
    PortState& s = st();
    uint16_t id = s.owner[port];
    if (!id || !s.devices[id - 1].rd) return 0xFF;
    PortRead rd = s.devices[id - 1].rd;
    return rd(port);
}

void outp(uint16_t port, uint8_t value) {
    delivery_point();
    PortState& s = st();
    uint16_t id = s.owner[port];
    if (!id || !s.devices[id - 1].wr) return;
    PortWrite wr = s.devices[id - 1].wr;
    wr(port, value);
    // An unmask or an end of interrupt lets a pending line in right after the instruction.
    detail::deliver_irqs();
}

uint16_t inpw(uint16_t port) { return uint16_t(inp(port) | (inp(uint16_t(port + 1)) << 8)); }

void outpw(uint16_t port, uint16_t value) {
    outp(port, uint8_t(value));
    outp(uint16_t(port + 1), uint8_t(value >> 8));
}

namespace detail {

void reset_ports() {
    PortState& s = st();
    s.devices.clear();
    std::memset(s.owner.data(), 0, s.owner.size() * sizeof s.owner[0]);
}

}  // namespace detail
}  // namespace pc
