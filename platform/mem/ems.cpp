// Expanded memory: int 67h 40h-46h, 4Bh and 4E00h-4E03h over a pool of 16 KB pages. The pool is a
// memory file; the 64 KB frame at D000:0000 in the 1 MB block maps its four physical pages onto
// pool pages, so a logical page mapped at two physical pages shows the same bytes at both. The
// device header with the name "EMMXXXX0" is at the int 67h vector's segment, offset 0Ah.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/mem/mem.h"
#include "platform/pc/internal.h"

namespace mem {

namespace {

// Emulates an expanded-memory manager with host memory mappings. A reset runs install, which sizes
// the pool, creates its memory file and hooks int 67h; int67 then serves each call from the one
// EmsState that st() holds. Allocation hands pool pages to a handle, map_physical places such a
// page in the frame with mmap, and release undoes both. The table in map_handle and map_page must
// agree with the real mappings, because map_physical, save_map and restore_map rely on it instead
// of asking the host.
constexpr uint32_t kPage = 0x4000;
constexpr int kHandles = 255;
// Offset 12h is the first byte after the eight-character name at 0Ah-11h, so the entry does not
// overlap it.
constexpr uint16_t kEntryOff = 0x0012;

struct EmsHandle {
    bool used = false;
    std::vector<uint32_t> pages;  // pool page of each logical page
};

struct EmsState {
    int fd = -1;
    uint32_t total = 0;
    std::vector<bool> taken;
    EmsHandle handles[kHandles + 1];
    // -1 marks a physical page with nothing mapped; map_page[p] has meaning only while
    // map_handle[p] is not negative.
    int16_t map_handle[4] = {-1, -1, -1, -1};
    uint16_t map_page[4] = {0, 0, 0, 0};
};
EmsState& st() {
    static EmsState s;
    return s;
}

// Page 1, for example, lies at D0000h + 4000h = D4000h in the block. MAP_FIXED needs host-page
// alignment, so the block itself has to start on such a boundary.
uint8_t* frame(int p) { return pc::memory() + (uint32_t(pc::detail::kEmsFrameSeg) << 4) + uint32_t(p) * kPage; }

// Covers the slot with fresh private zero memory rather than leaving a hole, so the frame address
// stays readable and writable. What was written through the old mapping remains in the pool file.
void unmap_physical(int p) {
    ::mmap(frame(p), kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    st().map_handle[p] = -1;
}

// The caller must have checked the handle and that logical is below its page count; both are used
// as indexes without a test here.
bool map_physical(int p, int handle, uint16_t logical) {
    EmsState& s = st();
    // Already there: the frame shows that page's bytes (mappings are shared), so nothing moves.
    if (s.map_handle[p] == int16_t(handle) && s.map_page[p] == logical) return true;
    // The file offset follows the pool page, not the logical one: if logical page 1 is pool page
    // 5, at is 5 * 4000h = 14000h.
    off_t at = off_t(s.handles[handle].pages[logical]) * kPage;
    void* r = ::mmap(frame(p), kPage, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, s.fd, at);
    if (r == MAP_FAILED) return false;
    s.map_handle[p] = int16_t(handle);
    s.map_page[p] = logical;
    return true;
}

unsigned free_pages() {
    unsigned n = 0;
    for (bool t : st().taken) n += t ? 0 : 1;
    return n;
}

bool valid_handle(uint16_t h) { return h >= 1 && h <= kHandles && st().handles[h].used; }

void release(uint16_t h) {
    EmsState& s = st();
    // The frame is cleared before the pages go back to the pool; otherwise a later owner's data
    // would show through the old mapping.
    for (int p = 0; p < 4; ++p)
        if (s.map_handle[p] == int16_t(h)) unmap_physical(p);
    for (uint32_t page : s.handles[h].pages) s.taken[page] = false;
    s.handles[h] = EmsHandle{};
}

// A page-map buffer (16 bytes); nullptr when a segment:offset one would run past the megabyte.
uint8_t* buffer(pc::Regs& r, bool es_di) {
    uint32_t at = es_di ? pc::detail::phys_of(r.es, r.di) : pc::detail::phys_of(r.ds, r.si);
    if (!(es_di ? r.es_ptr : r.ds_ptr) && at + 16 > pc::kMemSize) return nullptr;
    if (es_di) return r.es_ptr ? static_cast<uint8_t*>(r.es_ptr) : static_cast<uint8_t*>(pc::MK_FP(r.es, r.di));
    return r.ds_ptr ? static_cast<uint8_t*>(r.ds_ptr) : static_cast<uint8_t*>(pc::MK_FP(r.ds, r.si));
}

// Writes four bytes per physical page, handle then logical page, low byte first: handle 3 with
// page 0102h gives 03 00 02 01, and an unmapped slot gives four FFh bytes.
void save_map(uint8_t* out) {
    EmsState& s = st();
    for (int p = 0; p < 4; ++p) {
        uint16_t h = s.map_handle[p] < 0 ? 0xFFFF : uint16_t(s.map_handle[p]);
        uint16_t l = s.map_handle[p] < 0 ? 0xFFFF : s.map_page[p];
        out[4 * p] = uint8_t(h);
        out[4 * p + 1] = uint8_t(h >> 8);
        out[4 * p + 2] = uint8_t(l);
        out[4 * p + 3] = uint8_t(l >> 8);
    }
}

// Expects save_map's layout. A handle no longer in use, or a page beyond its handle's current
// count, refuses the whole array with the frame unchanged.
bool restore_map(const uint8_t* in) {
    EmsState& s = st();
    // Check the whole array before changing anything.
    for (int p = 0; p < 4; ++p) {
        uint16_t h = uint16_t(in[4 * p] | (in[4 * p + 1] << 8));
        uint16_t l = uint16_t(in[4 * p + 2] | (in[4 * p + 3] << 8));
        if (h == 0xFFFF) continue;
        if (!valid_handle(h) || l >= s.handles[h].pages.size()) return false;
    }
    for (int p = 0; p < 4; ++p) {
        uint16_t h = uint16_t(in[4 * p] | (in[4 * p + 1] << 8));
        uint16_t l = uint16_t(in[4 * p + 2] | (in[4 * p + 3] << 8));
        if (h == 0xFFFF) {
            if (s.map_handle[p] >= 0) unmap_physical(p);
        } else if (s.map_handle[p] != int16_t(h) || s.map_page[p] != l) {
            if (!map_physical(p, h, l)) return false;
        }
    }
    return true;
}

void int67(pc::Regs& r) {
    EmsState& s = st();
    switch (r.ah()) {
    case 0x40: r.set_ah(0); return;
    case 0x41: r.bx = pc::detail::kEmsFrameSeg; r.set_ah(0); return;
    case 0x42: r.bx = uint16_t(free_pages()); r.dx = uint16_t(s.total); r.set_ah(0); return;
    case 0x43: {
        if (r.bx == 0) return r.set_ah(0x89);
        // More than the pool holds is 87h, more than is free now is 88h: with 64 pages and 10
        // free, a request for 65 gives the first and 20 the second.
        if (r.bx > s.total) return r.set_ah(0x87);
        if (r.bx > free_pages()) return r.set_ah(0x88);
        int h = 1;
        while (h <= kHandles && s.handles[h].used) ++h;
        if (h > kHandles) return r.set_ah(0x85);
        EmsHandle& e = s.handles[h];
        e.used = true;
        for (uint32_t p = 0; p < s.total && e.pages.size() < r.bx; ++p)
            if (!s.taken[p]) {
                s.taken[p] = true;
                e.pages.push_back(p);
            }
        // Fresh pages read as zero.
        for (uint32_t p : e.pages) {
            std::vector<uint8_t> zero(kPage, 0);
            if (::pwrite(s.fd, zero.data(), kPage, off_t(p) * kPage) != ssize_t(kPage)) {
                // Giving the handle back also frees every page taken for it, so a failed call
                // leaves nothing allocated.
                release(uint16_t(h));
                return r.set_ah(0x80);
            }
        }
        r.dx = uint16_t(h);
        r.set_ah(0);
        return;
    }
    case 0x44: {
        if (!valid_handle(r.dx)) return r.set_ah(0x83);
        if (r.al() > 3) return r.set_ah(0x8B);
        if (r.bx == 0xFFFF) {  // unmap
            unmap_physical(r.al());
            return r.set_ah(0);
        }
        if (r.bx >= s.handles[r.dx].pages.size()) return r.set_ah(0x8A);
        r.set_ah(map_physical(r.al(), r.dx, r.bx) ? 0 : 0x80);
        return;
    }
    case 0x45:
        if (!valid_handle(r.dx)) return r.set_ah(0x83);
        release(r.dx);
        r.set_ah(0);
        return;
    case 0x46: r.ax = 0x0040; return;
    case 0x4B: r.bx = uint16_t(ems_live_handles() + 1); r.set_ah(0); return;
    case 0x4C:
        if (!valid_handle(r.dx)) return r.set_ah(0x83);
        r.bx = uint16_t(s.handles[r.dx].pages.size());
        r.set_ah(0);
        return;
    case 0x4E:
        switch (r.al()) {
        case 0x00: {
            uint8_t* out = buffer(r, true);
            if (!out) return r.set_ah(0x80);
            save_map(out);
            r.set_ah(0);
            return;
        }
        case 0x01: {
            uint8_t* in = buffer(r, false);
            if (!in) return r.set_ah(0x80);
            r.set_ah(restore_map(in) ? 0 : 0xA3);
            return;
        }
        case 0x02: {
            uint8_t* in = buffer(r, false);
            uint8_t* out = buffer(r, true);
            if (!in || !out) return r.set_ah(0x80);
            uint8_t saved[16];
            save_map(saved);
            // The old map goes into saved first and is copied out last, so one buffer can serve as
            // both input and output, and a refused array leaves the output untouched.
            if (!restore_map(in)) return r.set_ah(0xA3);
            std::memcpy(out, saved, 16);
            r.set_ah(0);
            return;
        }
        case 0x03: r.ax = 16; return;
        default: r.set_ah(0x8F); return;
        }
    default: r.set_ah(0x84); return;
    }
}

void install() {
    EmsState& s = st();
    // Every slot is covered with plain memory, so no page of the previous pool stays visible after
    // its file is closed.
    for (int p = 0; p < 4; ++p) unmap_physical(p);
    if (s.fd >= 0) ::close(s.fd);
    s = EmsState{};
    unsigned kb = pc::Machine::desc().ems_kb;
    // A partial page is dropped: 100 KB gives 6 pages.
    s.total = kb / 16;
    if (s.total == 0) return;
    s.fd = ::memfd_create("rovkit-ems", MFD_CLOEXEC);
    if (s.fd < 0 || ::ftruncate(s.fd, off_t(s.total) * kPage) != 0) {
        pc::trace("ems: no pool, expanded memory absent");
        s.total = 0;
        return;
    }
    s.taken.assign(s.total, false);
    uint32_t hdr = uint32_t(pc::detail::kEmsSeg) << 4;
    std::memcpy(pc::memory() + hdr + 0x0A, "EMMXXXX0", 8);
    pc::detail::poke16(hdr + 4, 0xC000);  // character device with IOCTL
    pc::set_vector(0x67, pc::far_code_at(pc::seg_off(pc::detail::kEmsSeg, kEntryOff), int67, "ems.int67"));
}

// The initializer runs during static initialization, which is what ties this module to resets and
// program exits. The exit hook only reports handles still held; it frees none.
[[maybe_unused]] const bool registered = [] {
    pc::Machine::on_reset(install);
    dos::on_program_exit([] {
        std::string left;
        for (int h = 1; h <= kHandles; ++h)
            if (st().handles[h].used) {
                left.push_back(' ');
                left.append(std::to_string(h));
            }
        if (!left.empty()) pc::tracef("ems: handles left at exit:%s", left.c_str());
    });
    return true;
}();

}  // namespace

int ems_live_handles() {
    int n = 0;
    for (int h = 1; h <= kHandles; ++h) n += st().handles[h].used ? 1 : 0;
    return n;
}

unsigned ems_free_pages() { return free_pages(); }

}  // namespace mem
