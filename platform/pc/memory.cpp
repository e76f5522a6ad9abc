// The 1 MB real-mode memory: one host mapping, so that the EMS frame inside it can be mapped page
// by page onto the expanded-memory pool. Pointers into it have a segment:offset and a physical
// address; the BIOS data area and the DOS areas live at their fixed places.
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/internal.h"

#if defined(ROVKIT_ASAN) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ROVKIT_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ROVKIT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ROVKIT_POISON(p, n) ((void)(p), (void)(n))
#define ROVKIT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace pc {

namespace {

uint8_t* map_block() {
    void* p = ::mmap(nullptr, kMemSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "rovkit: cannot map the 1 MB machine memory\n");
        std::abort();
    }
    return static_cast<uint8_t*>(p);
}

}  // namespace

uint8_t* memory() {
    static uint8_t* const base = map_block();
    return base;
}

void* MK_FP(uint16_t seg, uint16_t off) { return memory() + detail::phys_of(seg, off); }

uint32_t phys_addr(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(memory());
    if (a < b || a - b >= kMemSize) return UINT32_MAX;
    return uint32_t(a - b);
}

uint16_t FP_SEG(const void* p) {
    uint32_t a = phys_addr(p);
    return a == UINT32_MAX ? 0 : uint16_t(a >> 4);
}

uint16_t FP_OFF(const void* p) {
    uint32_t a = phys_addr(p);
    return a == UINT32_MAX ? 0 : uint16_t(a & 0x0F);
}

bool in_real_memory(const void* p, size_t len) {
    uint32_t a = phys_addr(p);
    return a != UINT32_MAX && len <= kMemSize - a;
}

namespace detail {

void poison(uint32_t phys, uint32_t len) {
    if (phys < kMemSize && len) ROVKIT_POISON(memory() + phys, std::min<uint32_t>(len, kMemSize - phys));
}
void unpoison(uint32_t phys, uint32_t len) {
    if (phys < kMemSize && len) ROVKIT_UNPOISON(memory() + phys, std::min<uint32_t>(len, kMemSize - phys));
}

uint8_t peek8(uint32_t a) { return memory()[a & 0xFFFFF]; }
uint16_t peek16(uint32_t a) { return uint16_t(peek8(a) | (peek8(a + 1) << 8)); }
uint32_t peek32(uint32_t a) { return uint32_t(peek16(a)) | (uint32_t(peek16(a + 2)) << 16); }
void poke8(uint32_t a, uint8_t v) { memory()[a & 0xFFFFF] = v; }
void poke16(uint32_t a, uint16_t v) {
    poke8(a, uint8_t(v));
    poke8(a + 1, uint8_t(v >> 8));
}
void poke32(uint32_t a, uint32_t v) {
    poke16(a, uint16_t(v));
    poke16(a + 2, uint16_t(v >> 16));
}

void reset_memory() {
    const MachineDesc& d = Machine::desc();
    // Everything but the EMS frame (the expanded-memory module owns its mapping) starts at zero.
    unpoison(0, kMemSize);
    const uint32_t frame = uint32_t(kEmsFrameSeg) << 4;
    std::memset(memory(), 0, frame);
    std::memset(memory() + frame + 0x10000, 0, kMemSize - frame - 0x10000);
    // The ROM area reads as IRET instructions, so a far address given out by far_code points at code.
    std::memset(memory() + (uint32_t(kRomSeg) << 4), 0xCF, 0x10000);

    // BIOS data area: equipment word, conventional memory size in KB, the video mode byte.
    const uint32_t bda = uint32_t(kBdaSeg) << 4;
    uint16_t equipment = 0x0021 | 0x0002;  // floppy present, 80x25 colour, maths unit
    poke16(bda + 0x10, equipment);
    poke16(bda + 0x13, uint16_t(std::min(d.conv_kb, 640u)));
    poke8(bda + 0x49, 0x03);
    poke16(bda + 0x4A, 80);
    poke8(bda + 0x84, 24);
}

}  // namespace detail
}  // namespace pc
