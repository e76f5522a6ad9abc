// Extended memory through the XMS driver's far entry.
#include "drawkit/xms.h"

#include "platform/pc/machine.h"

namespace {

uint32_t xms_entry = 0;   // far entry of the driver, set by XMSExists

void call_driver(pc::Regs& r) { pc::call_far(xms_entry, r); }

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

uint32_t xms_far(const void* p) { return pc::seg_off(pc::FP_SEG(p), pc::FP_OFF(p)); }

int XMSExists() {
    pc::Regs r;
    r.ax = 0x4300;
    pc::int86(0x2F, r);
    if (r.al() != 0x80) return 0;
    pc::Regs e;
    e.ax = 0x4310;
    pc::int86(0x2F, e);
    // The entry comes back in ES:BX; every later request goes through it.
    xms_entry = pc::seg_off(e.es, e.bx);
    return 1;
}

uint32_t XMSAvail() {
    pc::Regs r;
    r.ax = 0x0800;
    call_driver(r);
    // The driver counts in KB; widening AX before the multiplication keeps the full range, so
    // 65535 KB gives 67107840 bytes.
    return uint32_t(r.ax) * 1024;
}

int16_t XMSAllocate(uint32_t bytes) {
    // Rounded up from quotient and remainder, since adding 1023 first would wrap for sizes near 4
    // GB: 1025 bytes ask for 2 KB, 0 bytes for 0 KB.
    uint32_t kb = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
    if (kb > 0xFFFF) return -1;
    pc::Regs r;
    r.ax = 0x0900;
    r.dx = uint16_t(kb);
    call_driver(r);
    if (r.ax != 1) return -1;
    return int16_t(r.dx);
}

int XMSFree(int16_t handle) {
    pc::Regs r;
    r.ax = 0x0A00;
    r.dx = uint16_t(handle);
    call_driver(r);
    // The driver answers 1 in AX for success and 0 for failure; the exclusive or turns that into 0
    // and 1.
    return r.ax ^ 1;
}

int XMSCopy(uint32_t length, int16_t dest_handle, uint32_t dest, int16_t src_handle, uint32_t src) {
    // The extended-memory move structure: length, source handle and address, destination handle
    // and address, little-endian.
    uint8_t move[16];
    // Stored byte by byte at offsets 0, 4, 6, 10 and 12, because a struct could get padding before
    // the 32-bit address at offset 6.
    put32(move + 0, length);
    put16(move + 4, uint16_t(src_handle));
    put32(move + 6, src);
    put16(move + 10, uint16_t(dest_handle));
    put32(move + 12, dest);
    pc::Regs r;
    r.ax = 0x0B00;
    r.ds_ptr = move;
    call_driver(r);
    return r.ax ^ 1;
}

int XMSCopyXMS(int16_t dest_handle, int16_t src_handle, uint32_t length) {
    return XMSCopy(length, dest_handle, 0, src_handle, 0);
}
