// The extended-memory driver: int 2Fh 4300h (present: AL = 80h) and 4310h (ES:BX = the driver's
// far entry), and the driver functions 00h, 08h-0Bh, 0Eh, 0Fh. Blocks live in host memory; moves
// (0Bh) take the 16-byte move structure at DS:SI, any length, handle 0 meaning a segment:offset
// in the 1 MB block, every range checked against its block.
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/mem/mem.h"
#include "platform/pc/internal.h"

namespace mem {

namespace {

// Emulates an extended-memory driver whose blocks are ordinary byte vectors. A reset runs install,
// which records the size, places the driver entry and puts int2f in front of the earlier int 2Fh
// handler; a program asks int2f for the entry address and then calls driver with a function number
// in AH. The blocks held by st() are the only record of use: free memory is recomputed from their
// sizes when needed, so no separate counter has to be kept in step.
constexpr int kHandles = 32;

struct XmsBlock {
    bool used = false;
    std::vector<uint8_t> bytes;
};

struct XmsState {
    bool present = false;
    unsigned total_kb = 0;
    XmsBlock blocks[kHandles + 1];
    uint32_t entry = 0;
    uint32_t chained = 0;
};
XmsState& st() {
    static XmsState s;
    return s;
}

unsigned used_kb() {
    unsigned kb = 0;
    for (int h = 1; h <= kHandles; ++h)
        if (st().blocks[h].used) kb += unsigned(st().blocks[h].bytes.size() / 1024);
    return kb;
}

bool valid(uint16_t h) { return h >= 1 && h <= kHandles && st().blocks[h].used; }

void error(pc::Regs& r, uint8_t code) {
    r.ax = 0;
    r.set_bl(code);
}

uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// The host address of `len` bytes at `off` of handle `h`, or nullptr when out of range.
uint8_t* locate(uint16_t h, uint32_t off, uint32_t len) {
    if (h == 0) {
        uint32_t phys = pc::detail::phys_of(uint16_t(off >> 16), uint16_t(off));
        // phys_of wraps at 1 MB, so a difference from the plain sum shows an address past the end:
        // FFFF:0010 sums to 100000h but wraps to 0 and is refused.
        uint32_t linear = (off >> 16) * 16 + (off & 0xFFFF);
        if (linear != phys || uint64_t(phys) + len > pc::kMemSize) return nullptr;
        return pc::memory() + phys;
    }
    std::vector<uint8_t>& b = st().blocks[h].bytes;
    // The sum is taken in 64 bits because off + len could wrap in 32 and pass the test.
    if (uint64_t(off) + len > b.size()) return nullptr;
    return b.data() + off;
}

void move(pc::Regs& r) {
    // The move structure itself must lie inside the megabyte when it is given as DS:SI.
    if (!r.ds_ptr && pc::detail::phys_of(r.ds, r.si) + 16 > pc::kMemSize) return error(r, 0x80);
    const uint8_t* m = r.ds_ptr ? static_cast<const uint8_t*>(r.ds_ptr) : static_cast<const uint8_t*>(pc::MK_FP(r.ds, r.si));
    uint32_t len = rd32(m);
    uint16_t sh = uint16_t(m[4] | (m[5] << 8));
    uint32_t so = rd32(m + 6);
    uint16_t dh = uint16_t(m[10] | (m[11] << 8));
    uint32_t doff = rd32(m + 12);
    if (sh != 0 && !valid(sh)) return error(r, 0xA3);
    if (dh != 0 && !valid(dh)) return error(r, 0xA5);
    // A first lookup with length 0 tests the offsets alone, so a bad offset is told from a length
    // that runs over. In a 1024-byte block, source offset 2000 gives A4h, while offset 1000 with
    // length 100 gets past this and ends in A7h.
    uint8_t* src = locate(sh, so, 0);
    if (!src) return error(r, 0xA4);
    uint8_t* dst = locate(dh, doff, 0);
    if (!dst) return error(r, 0xA6);
    src = locate(sh, so, len);
    dst = locate(dh, doff, len);
    if (!src || !dst) return error(r, 0xA7);
    // Source and destination may overlap within one block or the megabyte, which memmove handles
    // and memcpy would not.
    if (len) std::memmove(dst, src, len);
    r.ax = 1;
    r.set_bl(0);
}

void driver(pc::Regs& r) {
    XmsState& s = st();
    switch (r.ah()) {
    case 0x00: r.ax = 0x0300; r.bx = 0x0300; r.dx = 0; return;
    case 0x08: {
        // Largest block and total are the same figure, since blocks are separate host allocations
        // and the count of free KB has no layout to fragment.
        unsigned free_kb = s.total_kb - used_kb();
        r.ax = uint16_t(free_kb);
        r.dx = uint16_t(free_kb);
        r.set_bl(free_kb ? 0 : 0xA0);
        return;
    }
    case 0x09: {
        if (r.dx > s.total_kb - used_kb()) return error(r, 0xA0);
        int h = 1;
        while (h <= kHandles && s.blocks[h].used) ++h;
        if (h > kHandles) return error(r, 0xA1);
        s.blocks[h].used = true;
        s.blocks[h].bytes.assign(size_t(r.dx) * 1024, 0);
        r.ax = 1;
        r.dx = uint16_t(h);
        r.set_bl(0);
        return;
    }
    case 0x0A:
        if (!valid(r.dx)) return error(r, 0xA2);
        // Assigning an empty block drops the contents and clears used together, so the memory
        // counts as free at once.
        s.blocks[r.dx] = XmsBlock{};
        r.ax = 1;
        r.set_bl(0);
        return;
    case 0x0B: return move(r);
    case 0x0E: {
        if (!valid(r.dx)) return error(r, 0xA2);
        int free_h = 0;
        for (int h = 1; h <= kHandles; ++h) free_h += s.blocks[h].used ? 0 : 1;
        r.ax = 1;
        r.bx = uint16_t(free_h);  // BH lock count 0, BL free handles
        r.dx = uint16_t(s.blocks[r.dx].bytes.size() / 1024);
        return;
    }
    case 0x0F: {
        if (!valid(r.dx)) return error(r, 0xA2);
        unsigned now = unsigned(s.blocks[r.dx].bytes.size() / 1024);
        // Only growth needs free memory, and only the difference: from 64 to 100 KB takes 36. The
        // first test also keeps the unsigned subtraction from wrapping.
        if (r.bx > now && r.bx - now > s.total_kb - used_kb()) return error(r, 0xA0);
        s.blocks[r.dx].bytes.resize(size_t(r.bx) * 1024, 0);
        r.ax = 1;
        r.set_bl(0);
        return;
    }
    default: return error(r, 0x80);
    }
}

void int2f(pc::Regs& r) {
    XmsState& s = st();
    if (r.ax == 0x4300) {
        r.set_al(0x80);
        return;
    }
    if (r.ax == 0x4310) {
        r.es = uint16_t(s.entry >> 16);
        r.bx = uint16_t(s.entry);
        return;
    }
    pc::call_far(s.chained, r);
}

void install() {
    XmsState& s = st();
    s = XmsState{};
    s.total_kb = pc::Machine::desc().xms_kb;
    // With no memory configured neither the entry nor int 2Fh is set, so a 4300h query does not
    // reach this driver.
    if (s.total_kb == 0) return;
    s.present = true;
    s.entry = pc::far_code_at(pc::seg_off(pc::detail::kXmsSeg, 0), driver, "xms.driver");
    // Must be read before the next line replaces the vector, or int2f would chain to itself.
    s.chained = pc::get_vector(0x2F);
    pc::set_vector(0x2F, pc::far_code(int2f, "xms.int2f"));
}

[[maybe_unused]] const bool registered = [] {
    pc::Machine::on_reset(install);
    dos::on_program_exit([] {
        std::string left;
        for (int h = 1; h <= kHandles; ++h)
            if (st().blocks[h].used) {
                left.push_back(' ');
                left.append(std::to_string(h));
            }
        if (!left.empty()) pc::tracef("xms: handles left at exit:%s", left.c_str());
    });
    return true;
}();

}  // namespace

int xms_live_handles() {
    int n = 0;
    for (int h = 1; h <= kHandles; ++h) n += st().blocks[h].used ? 1 : 0;
    return n;
}

unsigned xms_free_kb() { return st().total_kb - used_kb(); }

}  // namespace mem
