// Expanded memory through int 67h and the extended-memory driver through its far entry, as the
// system's code calls them: presence checks, allocation, mapping with aliasing, page-map save and
// restore, moves with bounds, absent managers, calls from inside an interrupt handler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/mem/mem.h"
#include "platform/pc/machine.h"

namespace {

// Drives the expanded and extended memory managers with registers in, an interrupt or far call,
// and registers out. Each test resets the machine with the sizes it needs, so free counts are
// exact and handles from an earlier test don't count. Expanded memory calls report status in AH,
// with 0 for success, and results in other registers, so the helpers hand back the whole set.
// Extended memory calls report 1 or 0 in AX, with the error code in BL, and need the entry address
// fetched after the reset.
pc::Regs ems(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
    pc::Regs r;
    r.ax = ax;
    r.bx = bx;
    r.dx = dx;
    pc::int86(0x67, r);
    return r;
}

// Only the vector's segment matters: the device name is looked for at offset 0Ah of that segment,
// where a DOS device header keeps its eight-character name. The comparison covers exactly 8 bytes
// because no terminator follows.
bool ems_present() {
    uint32_t v = pc::get_vector(0x67);
    return std::memcmp(pc::MK_FP(uint16_t(v >> 16), 0x0A), "EMMXXXX0", 8) == 0;
}

// Returns 0 unless AL comes back as 80h, so the entry address is asked for only when a driver has
// answered. The address arrives in ES:BX and is packed into one far pointer for call_far.
uint32_t xms_entry() {
    pc::Regs r;
    r.ax = 0x4300;
    pc::int86(0x2F, r);
    if (r.al() != 0x80) return 0;
    r.ax = 0x4310;
    pc::int86(0x2F, r);
    return pc::seg_off(r.es, r.bx);
}

// The move structure goes in through ds_ptr as a host pointer, so it can live on the test's stack
// instead of in the machine's memory. DX carries a size or a handle depending on the function; BX
// is needed only for the new size in a resize.
pc::Regs xms(uint32_t entry, uint8_t fn, uint16_t dx = 0, void* move = nullptr, uint16_t bx = 0) {
    pc::Regs r;
    r.set_ah(fn);
    r.dx = dx;
    r.bx = bx;
    r.ds_ptr = move;
    pc::call_far(entry, r);
    return r;
}

// The 16-byte block for function 0Bh: length, source handle and offset, destination handle and
// offset. It is filled byte by byte because a plain struct would get padding after the 16-bit
// source handle. With handle 0, the offset is a segment:offset address in conventional memory.
struct Move {
    uint8_t b[16];
    Move(uint32_t len, uint16_t sh, uint32_t so, uint16_t dh, uint32_t d) {
        // Stores the low byte first: 16369 (3FF1h) becomes F1 3F 00 00.
        auto p32 = [&](int at, uint32_t v) {
            for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
        };
        p32(0, len);
        b[4] = uint8_t(sh);
        b[5] = uint8_t(sh >> 8);
        p32(6, so);
        b[10] = uint8_t(dh);
        b[11] = uint8_t(dh >> 8);
        p32(12, d);
    }
};

TEST(Ems, AllocateMapAliasAndFree) {
    pc::Machine::reset("clock=manual,ems=256");
    ASSERT_TRUE(ems_present());
    EXPECT_EQ(ems(0x4000).ah(), 0);
    pc::Regs f = ems(0x4100);
    EXPECT_EQ(f.bx, 0xD000);
    pc::Regs n = ems(0x4200);
    // 256 KB in pages of 16 KB gives 16, all still free.
    EXPECT_EQ(n.dx, 16);
    EXPECT_EQ(n.bx, 16);
    pc::Regs a = ems(0x4300, 4);
    ASSERT_EQ(a.ah(), 0);
    uint16_t h = a.dx;
    EXPECT_EQ(ems(0x4200).bx, 12);
    EXPECT_EQ(mem::ems_live_handles(), 1);
    auto* frame = static_cast<uint8_t*>(pc::MK_FP(f.bx, 0));
    // Logical page 2 at physical pages 0 and 3: the same bytes at both.
    ASSERT_EQ(ems(0x4400, 2, h).ah(), 0);
    ASSERT_EQ(ems(0x4403, 2, h).ah(), 0);
    frame[5] = 0x77;
    EXPECT_EQ(frame[3 * 0x4000 + 5], 0x77);
    frame[3 * 0x4000 + 6] = 0x66;
    EXPECT_EQ(frame[6], 0x66);
    // Another page elsewhere, then back: the bytes stayed in the page.
    ASSERT_EQ(ems(0x4400, 1, h).ah(), 0);
    // Page 1 has not been written, so a zero here shows that the window really switched pages.
    EXPECT_EQ(frame[5], 0);
    ASSERT_EQ(ems(0x4400, 2, h).ah(), 0);
    EXPECT_EQ(frame[5], 0x77);
    // Version, handle count, pages of a handle.
    EXPECT_EQ(ems(0x4600).al(), 0x40);
    EXPECT_EQ(ems(0x4B00).bx, 2);  // the system handle and ours
    EXPECT_EQ(ems(0x4C00, 0, h).bx, 4);
    EXPECT_EQ(ems(0x4500, 0, h).ah(), 0);
    EXPECT_EQ(mem::ems_live_handles(), 0);
    EXPECT_EQ(ems(0x4200).bx, 16);
}

// 64 KB makes 4 pages and the first handle takes 2. Asking for 5 exceeds the total (87h), while 3
// exceeds only the 2 still free (88h). The handle's logical pages are 0 and 1 and the physical
// pages are 0 to 3, so 2 and 4 are the first values out of range.
TEST(Ems, StatusCodesForBadRequests) {
    pc::Machine::reset("clock=manual,ems=64");
    uint16_t h = ems(0x4300, 2).dx;
    struct Case {
        const char* what;
        uint16_t ax, bx, dx;
        uint8_t status;
    };
    for (Case c : {Case{"more pages than there are", 0x4300, 5, 0, 0x87}, Case{"more than are free", 0x4300, 3, 0, 0x88},
                   Case{"zero pages", 0x4300, 0, 0, 0x89}, Case{"bad handle", 0x4400, 0, 99, 0x83},
                   Case{"logical page out of range", 0x4400, 2, h, 0x8A},
                   Case{"physical page out of range", 0x4404, 0, h, 0x8B}, Case{"free a bad handle", 0x4500, 0, 77, 0x83},
                   Case{"unknown function", 0x5F00, 0, 0, 0x84}}) {
        EXPECT_EQ(ems(c.ax, c.bx, c.dx).ah(), c.status) << c.what;
    }
}

TEST(Ems, PageMapSaveAndRestore) {
    pc::Machine::reset("clock=manual");
    uint16_t h = ems(0x4300, 3).dx;
    // The size reported here must match the 16-byte buffers used below, since the save call is
    // given no length.
    EXPECT_EQ(ems(0x4E03).al(), 16);
    ems(0x4400, 0, h);
    ems(0x4401, 1, h);
    auto* frame = static_cast<uint8_t*>(pc::MK_FP(0xD000, 0));
    frame[0] = 1;
    frame[0x4000] = 2;
    uint8_t saved[16];
    pc::Regs s;
    s.ax = 0x4E00;
    s.es_ptr = saved;
    pc::int86(0x67, s);
    ASSERT_EQ(s.ah(), 0);
    // Both windows move to the untouched page 2, so the old bytes can return only through the
    // restored map.
    ems(0x4400, 2, h);
    ems(0x4401, 2, h);
    EXPECT_EQ(frame[0], 0);
    pc::Regs r;
    r.ax = 0x4E01;
    r.ds_ptr = saved;
    pc::int86(0x67, r);
    ASSERT_EQ(r.ah(), 0);
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(frame[0x4000], 2);
    // A corrupt map is refused and changes nothing.
    uint8_t bad[16];
    std::memcpy(bad, saved, 16);
    bad[0] = 0x55;
    r.ax = 0x4E01;
    r.ds_ptr = bad;
    pc::int86(0x67, r);
    EXPECT_EQ(r.ah(), 0xA3);
    EXPECT_EQ(frame[0], 1);
}

TEST(Xms, AllocateMoveWithBoundsAndFree) {
    pc::Machine::reset("clock=manual,xms=64");
    uint32_t entry = xms_entry();
    ASSERT_NE(entry, 0u);
    pc::Regs q = xms(entry, 0x08);
    EXPECT_EQ(q.ax, 64);
    EXPECT_EQ(q.dx, 64);
    pc::Regs a = xms(entry, 0x09, 16);
    ASSERT_EQ(a.ax, 1);
    uint16_t h = a.dx;
    EXPECT_EQ(xms(entry, 0x08).ax, 48);
    EXPECT_EQ(mem::xms_live_handles(), 1);
    // The buffer comes from the DOS heap because a move with handle 0 needs a real-mode address,
    // which a host pointer lacks.
    auto* conv = static_cast<uint8_t*>(dos::malloc(64));
    std::memcpy(conv, "odd length move", 15);
    uint32_t conv_so = pc::seg_off(pc::FP_SEG(conv), pc::FP_OFF(conv));
    Move out(15, 0, conv_so, h, 16 * 1024 - 15);  // up to the very end of the block
    EXPECT_EQ(xms(entry, 0x0B, 0, out.b).ax, 1);
    std::memset(conv, 0, 64);
    Move back(15, h, 16 * 1024 - 15, 0, conv_so);
    EXPECT_EQ(xms(entry, 0x0B, 0, back.b).ax, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(conv), 15), "odd length move");
    struct Case {
        const char* what;
        Move m;
        uint8_t code;
    };
    // The block holds 16384 bytes. 16369 + 16 ends at 16385, so the length is refused, whereas an
    // offset of 16385 is already invalid by itself. FFFF:0000 is 16 bytes below the megabyte, so
    // 32 bytes run over it.
    for (Case c : {Case{"one past the end", Move(16, 0, conv_so, h, 16 * 1024 - 15), 0xA7},
                   Case{"offset past the end", Move(1, h, 16 * 1024 + 1, 0, conv_so), 0xA4},
                   Case{"bad source handle", Move(1, 9, 0, 0, conv_so), 0xA3},
                   Case{"bad destination handle", Move(1, 0, conv_so, 9, 0), 0xA5},
                   Case{"past the megabyte", Move(32, h, 0, 0, pc::seg_off(0xFFFF, 0x0000)), 0xA7}}) {
        pc::Regs r = xms(entry, 0x0B, 0, c.m.b);
        EXPECT_EQ(r.ax, 0) << c.what;
        EXPECT_EQ(r.bl(), c.code) << c.what;
    }
    // A move structure given as DS:SI hanging off the end of the megabyte is refused.
    pc::Regs top;
    // F000:FFF8 leaves 8 bytes below the megabyte for a 16-byte structure. ds_ptr stays unset so
    // that DS:SI is used.
    top.set_ah(0x0B);
    top.ds = 0xF000;
    top.si = 0xFFF8;
    pc::call_far(entry, top);
    EXPECT_EQ(top.ax, 0);
    pc::Regs big = xms(entry, 0x09, 49);
    EXPECT_EQ(big.ax, 0);
    EXPECT_EQ(big.bl(), 0xA0);
    // Handle information and resizing within the budget.
    pc::Regs info = xms(entry, 0x0E, h);
    EXPECT_EQ(info.ax, 1);
    EXPECT_EQ(info.dx, 16);
    // A resize may reuse the block's own space: 16 + 48 = 64 KB, so 65 fails by one.
    EXPECT_EQ(xms(entry, 0x0F, h, nullptr, 65).ax, 0);  // 48 KB free beside its 16
    EXPECT_EQ(xms(entry, 0x0F, h, nullptr, 32).ax, 1);
    EXPECT_EQ(xms(entry, 0x0E, h).dx, 32);
    EXPECT_EQ(xms(entry, 0x00).ax, 0x0300);
    EXPECT_EQ(xms(entry, 0x0A, h).ax, 1);
    pc::Regs again = xms(entry, 0x0A, h);
    EXPECT_EQ(again.ax, 0);
    EXPECT_EQ(again.bl(), 0xA2);
    EXPECT_EQ(mem::xms_live_handles(), 0);
    dos::free(conv);
}

TEST(MemoryManagers, AbsentWhenSizedZero) {
    pc::Machine::reset("clock=manual,ems=0,xms=0");
    EXPECT_FALSE(ems_present());
    EXPECT_EQ(xms_entry(), 0u);
}

// The timer handler changes the page map and must put it back before chaining, or the interrupted
// code would find another page in its window.
TEST(MemoryManagers, UsableFromAnInterruptHandler) {
    pc::Machine::reset("clock=manual");
    uint16_t h = ems(0x4300, 1).dx;
    uint32_t entry = xms_entry();
    uint16_t xh = xms(entry, 0x09, 1).dx;
    auto* conv = static_cast<uint8_t*>(dos::malloc(16));
    std::memcpy(conv, "tick", 5);
    int ran = 0;
    uint32_t old = pc::get_vector(0x1C);
    pc::set_vector(0x1C, pc::far_code([&](pc::Regs& r) {
        // Save the mapping, use the frame, put the mapping back; an XMS copy on the side.
        uint8_t map[16];
        pc::Regs s;
        s.ax = 0x4E00;
        s.es_ptr = map;
        pc::int86(0x67, s);
        ems(0x4400, 0, h);
        static_cast<uint8_t*>(pc::MK_FP(0xD000, 0))[0] = uint8_t(++ran);
        pc::Regs back;
        back.ax = 0x4E01;
        back.ds_ptr = map;
        pc::int86(0x67, back);
        // Offset 0 holds only while the heap block starts on a paragraph boundary.
        Move m(5, 0, pc::seg_off(pc::FP_SEG(conv), 0), xh, 0);
        xms(entry, 0x0B, 0, m.b);
        pc::call_far(old, r);
    }));
    pc::advance_ms(200);
    // The BIOS tick comes about every 55 ms, so 200 ms contains three.
    EXPECT_GE(ran, 3);
    // The handler restored the earlier map, so the page must be mapped again before its last count
    // can be read.
    ems(0x4400, 0, h);
    EXPECT_EQ(static_cast<uint8_t*>(pc::MK_FP(0xD000, 0))[0], ran);
    // The handler captures locals by reference, so it must be unhooked before they go out of
    // scope.
    pc::set_vector(0x1C, old);
    dos::free(conv);
}

// The program returns without freeing its one page. The whole log is searched because other lines
// may follow the message.
TEST(MemoryManagers, HandlesLeftAtExitAreTraced) {
    pc::Machine::reset("clock=manual");
    char name[] = "C:\\LEAK.EXE";
    char* argv[] = {name, nullptr};
    dos::run_program(
        [](int, char**) {
            pc::Regs r;
            r.ax = 0x4300;
            r.bx = 1;
            pc::int86(0x67, r);
            return 0;
        },
        1, argv, false);
    bool traced = false;
    for (const std::string& l : pc::trace_log()) traced = traced || l == "ems: handles left at exit: 1";
    EXPECT_TRUE(traced);
}

}  // namespace
