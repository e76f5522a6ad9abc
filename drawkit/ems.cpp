// Expanded memory through interrupt 67h.
#include "drawkit/ems.h"

#include <cstring>

#include "platform/pc/machine.h"

namespace {

constexpr char kDeviceName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};

// Function 44h: maps logical page `page` of `handle` at physical page `phys`. True when AH is 0.
bool map_page(int16_t handle, uint8_t phys, uint32_t page) {
    if (page > 0xFFFF) return false;
    pc::Regs r;
    r.ax = uint16_t(0x4400 | phys);
    r.bx = uint16_t(page);
    r.dx = uint16_t(handle);
    pc::int86(0x67, r);
    return r.ah() == 0;
}

}  // namespace

uint32_t ems_far(const void* p) { return pc::seg_off(pc::FP_SEG(p), pc::FP_OFF(p)); }

int EMSExists() {
    pc::Regs r;
    r.ax = 0x3567;   // get interrupt vector 67h
    pc::int86(0x21, r);
    const uint8_t* name = static_cast<const uint8_t*>(pc::MK_FP(r.es, 0x000A));
    return std::memcmp(name, kDeviceName, sizeof kDeviceName) == 0 ? 1 : 0;
}

uint16_t EMSFrame() {
    pc::Regs r;
    r.ax = 0x4100;
    pc::int86(0x67, r);
    return r.bx;
}

uint32_t EMSAvail() {
    pc::Regs r;
    r.ax = 0x4200;
    pc::int86(0x67, r);
    return uint32_t(r.bx) * EMS_PAGE_SIZE;
}

int16_t EMSAllocate(uint32_t bytes) {
    uint32_t pages = bytes / EMS_PAGE_SIZE + (bytes % EMS_PAGE_SIZE != 0 ? 1 : 0);
    if (pages > 0xFFFF) return -1;   // BX would wrap to a small count
    pc::Regs r;
    r.ax = 0x4300;
    r.bx = uint16_t(pages);
    pc::int86(0x67, r);
    if (r.ah() != 0) return -1;
    return int16_t(r.dx);
}

void EMSFree(int16_t handle) {
    pc::Regs r;
    r.ax = 0x4500;
    r.dx = uint16_t(handle);
    pc::int86(0x67, r);
}

uint16_t EMSCopy(uint32_t length, int16_t dest_handle, uint32_t dest, int16_t src_handle, uint32_t src,
                 int* failed) {
    if (failed) *failed = 0;
    const bool to_ems = src_handle == 0;
    const int16_t handle = to_ems ? dest_handle : src_handle;
    const uint32_t ems_off = to_ems ? dest : src;
    const uint32_t conv = to_ems ? src : dest;
    if (length == 0) return uint16_t(ems_off / EMS_PAGE_SIZE);

    uint8_t* mem = static_cast<uint8_t*>(pc::MK_FP(uint16_t(conv >> 16), uint16_t(conv)));
    if (!pc::in_real_memory(mem, length)) {
        if (failed) *failed = 1;
        return uint16_t(ems_off / EMS_PAGE_SIZE);
    }
    uint8_t* frame = static_cast<uint8_t*>(pc::MK_FP(EMSFrame(), 0));

    // Exact bytes, page by page: the page that holds the bytes sits at physical page 0, the page
    // behind it at physical page 1 (which may not exist for the handle's last page).
    uint32_t page = ems_off / EMS_PAGE_SIZE;
    uint32_t pos = ems_off % EMS_PAGE_SIZE;
    uint32_t left = length;
    while (left > 0) {
        if (!map_page(handle, 0, page)) {
            if (failed) *failed = 1;
            break;
        }
        map_page(handle, 1, page + 1);
        uint32_t n = EMS_PAGE_SIZE - pos;
        if (n > left) n = left;
        if (to_ems)
            std::memcpy(frame + pos, mem, n);
        else
            std::memcpy(mem, frame + pos, n);
        mem += n;
        left -= n;
        pos = 0;
        ++page;
    }
    // The page of the last word moved, as the word-by-word move reports it.
    uint32_t last = length >= 2 ? ems_off + length - 2 : ems_off;
    return uint16_t(last / EMS_PAGE_SIZE);
}

void EMSCopyEMS(int16_t dest_handle, int16_t src_handle, uint16_t pages) {
    if (pages == 0) return;
    uint8_t* frame = static_cast<uint8_t*>(pc::MK_FP(EMSFrame(), 0));
    for (uint32_t k = 0; k < pages; ++k) {
        bool ok = map_page(src_handle, 0, k);
        ok = map_page(dest_handle, 2, k) && ok;
        if (!ok) break;   // a page beyond either handle: nothing more can be moved
        std::memmove(frame + 0x8000, frame, EMS_PAGE_SIZE);
    }
}
