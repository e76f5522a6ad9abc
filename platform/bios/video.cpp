// BIOS video services (int 10h), answered from the machine description through the adapter:
// 00h set mode, 0Fh current mode, 12h BL=10h EGA information, 1A00h display combination,
// 10F1h the HiColor DAC test, and the VESA functions 4F00h-4F03h.
#include <cstring>

#include "platform/pc/machine.h"
#include "platform/video/adapter.h"

namespace {

// The buffer a function fills: the host pointer when given, else ES:DI in the 1 MB memory.
uint8_t* es_di(pc::Regs& r) {
    if (r.es_ptr) return static_cast<uint8_t*>(r.es_ptr);
    return static_cast<uint8_t*>(pc::MK_FP(r.es, r.di));
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The VESA modes this adapter offers.
constexpr uint16_t kVesaModes[] = {0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107};

void vesa_info(pc::Regs& r) {
    uint8_t* b = es_di(r);
    std::memset(b, 0, 256);
    std::memcpy(b, "VESA", 4);
    put16(b + 4, 0x0102);   // version 1.2
    // The mode list lives in the buffer's reserved area, at offset 22h.
    uint8_t* list = b + 0x22;
    size_t n = 0;
    for (uint16_t m : kVesaModes) put16(list + 2 * n++, m);
    put16(list + 2 * n, 0xFFFF);
    uint32_t phys = pc::phys_addr(b);
    if (phys != UINT32_MAX) {
        uint32_t at = phys + 0x22;
        put16(b + 0x0E, uint16_t(at & 0x0F));
        put16(b + 0x10, uint16_t(at >> 4));
    }
    put16(b + 0x12, uint16_t(video::kVesaMemoryKb / 64));
    r.ax = 0x004F;
}

void vesa_mode_info(pc::Regs& r) {
    video::Geometry g;
    uint16_t mode = uint16_t(r.cx & 0x1FF);
    bool known = false;
    for (uint16_t m : kVesaModes) known = known || m == mode;
    if (!known || !video::mode_geometry(mode, g)) {
        r.ax = 0x014F;
        return;
    }
    uint8_t* b = es_di(r);
    std::memset(b, 0, 256);
    bool planar = g.colors == 16;
    unsigned bytes_per_line = planar ? unsigned(g.width / 8) : unsigned(g.width);
    unsigned plane_bytes = bytes_per_line * unsigned(g.height);
    bool fits = plane_bytes * (planar ? 4u : 1u) <= video::kVesaMemoryKb * 1024u;
    put16(b + 0x00, fits ? 0x001B : 0x001A);  // supported, extended info, colour, graphics
    b[0x02] = 0x07;                           // window A: exists, readable, writable
    b[0x03] = 0x00;                           // no window B
    put16(b + 0x04, 64);                      // granularity (KB)
    put16(b + 0x06, 64);                      // window size (KB)
    put16(b + 0x08, 0xA000);
    put16(b + 0x0A, 0x0000);
    put16(b + 0x10, uint16_t(bytes_per_line));
    put16(b + 0x12, uint16_t(g.width));
    put16(b + 0x14, uint16_t(g.height));
    b[0x16] = 8;
    b[0x17] = 16;
    b[0x18] = planar ? 4 : 1;
    b[0x19] = planar ? 4 : 8;
    b[0x1A] = uint8_t((plane_bytes + 65535) / 65536);
    b[0x1B] = planar ? 3 : 4;                 // memory model: planar or packed pixel
    b[0x1C] = 64;
    b[0x1D] = 0;
    b[0x1E] = 1;
    r.ax = 0x004F;
}

void int10(pc::Regs& r) {
    video::DisplayClass cls = video::display_class();
    switch (r.ah()) {
    case 0x00:
        video::set_mode(r.al() & 0x7F, (r.al() & 0x80) != 0);
        return;
    case 0x0F: {
        unsigned m = video::current_mode();
        r.set_al(uint8_t(m < 0x100 ? m : 0x03));
        r.set_ah(uint8_t(video::geometry().graphics ? video::geometry().width / 8 : 80));
        r.set_bh(0);
        return;
    }
    case 0x12:
        if (r.bl() == 0x10 && cls != video::DisplayClass::none) {
            r.set_bh(0);     // colour display
            r.set_bl(3);     // 256 KB
            r.set_ch(0);     // feature bits
            r.set_cl(0x09);  // switches: enhanced colour display
        }
        return;
    case 0x1A:
        if (r.al() == 0x00 && cls == video::DisplayClass::vga) {
            r.set_al(0x1A);
            r.set_bl(0x08);  // VGA with a colour display
            r.set_bh(0x00);
        }
        return;
    case 0x10:
        if (r.al() == 0xF1 && video::et4000_kb()) {
            r.set_bl(0x01);  // HiColor DAC present
            r.ax = 0x0010;
        }
        return;
    case 0x4F:
        if (!video::has_vesa()) return;
        switch (r.al()) {
        case 0x00:
            vesa_info(r);
            return;
        case 0x01:
            vesa_mode_info(r);
            return;
        case 0x02:
            r.ax = video::set_mode(r.bx & 0x1FF, (r.bx & 0x8000) != 0) ? 0x004F : 0x014F;
            return;
        case 0x03:
            r.bx = uint16_t(video::current_mode());
            r.ax = 0x004F;
            return;
        default:
            r.ax = 0x0100 | 0x4F;
            return;
        }
    default:
        return;
    }
}

void install() { pc::set_vector(0x10, pc::far_code(int10, "bios.video")); }

[[maybe_unused]] const bool registered = [] {
    pc::Machine::on_reset(install);
    return true;
}();

}  // namespace
