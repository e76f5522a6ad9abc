// The DOS memory chain (48h, 49h, 4Ah) and the run-time allocator over it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

namespace {

struct Call {
    pc::Regs r;
    bool ok;
};

Call mem(uint8_t ah, uint16_t bx, uint16_t es = 0) {
    Call c;
    c.r.ax = uint16_t(ah << 8);
    c.r.bx = bx;
    c.r.es = es;
    pc::int86(0x21, c.r);
    c.ok = !c.r.carry();
    return c;
}

uint16_t largest() {
    Call c = mem(0x48, 0xFFFF);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.r.ax, 8);
    return c.r.bx;
}

TEST(DosMemory, AllocateFreeAndLargestBlock) {
    pc::Machine::reset("clock=manual");
    uint16_t all = largest();
    // 640 KB less the low areas and one header paragraph.
    EXPECT_EQ(all, 0xA000 - 0x0100 - 1);
    Call a = mem(0x48, 0x100);
    ASSERT_TRUE(a.ok);
    Call b = mem(0x48, 0x200);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.r.ax, a.r.ax + 0x101);  // first fit, a header between
    EXPECT_EQ(largest(), all - 0x302);
    // Freeing the first leaves a hole that a small block fits into again.
    ASSERT_TRUE(mem(0x49, 0, a.r.ax).ok);
    Call c = mem(0x48, 0x80);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.r.ax, a.r.ax);
    // Freeing everything merges the chain back into one block.
    ASSERT_TRUE(mem(0x49, 0, c.r.ax).ok);
    ASSERT_TRUE(mem(0x49, 0, b.r.ax).ok);
    EXPECT_EQ(largest(), all);
    // A bad or already freed block.
    Call bad = mem(0x49, 0, b.r.ax);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.r.ax, 9);
    EXPECT_FALSE(mem(0x49, 0, 0x5000).ok);
}

TEST(DosMemory, ResizeGrowsIntoFreeSpaceAndReportsTheMost) {
    pc::Machine::reset("clock=manual");
    Call a = mem(0x48, 0x100);
    Call b = mem(0x48, 0x100);
    ASSERT_TRUE(a.ok && b.ok);
    // Shrink b, grow it back; grow a fails with the most it can have (no free neighbour).
    EXPECT_TRUE(mem(0x4A, 0x10, b.r.ax).ok);
    EXPECT_TRUE(mem(0x4A, 0x1000, b.r.ax).ok);
    Call grow = mem(0x4A, 0x200, a.r.ax);
    EXPECT_FALSE(grow.ok);
    EXPECT_EQ(grow.r.ax, 8);
    EXPECT_EQ(grow.r.bx, 0x100);
    // Free b: now a can take its room.
    ASSERT_TRUE(mem(0x49, 0, b.r.ax).ok);
    EXPECT_TRUE(mem(0x4A, 0x300, a.r.ax).ok);
    EXPECT_FALSE(mem(0x4A, 0x10, 0x7000).ok);
}

TEST(DosMemory, BudgetFromTheMachineDescription) {
    pc::Machine::reset("clock=manual,conv=64");
    uint16_t all = largest();
    EXPECT_EQ(all, 64 * 64 - 0x0100 - 1);
    EXPECT_EQ(dos::malloc(size_t(all) * 16 + 1), nullptr);
    void* p = dos::malloc(size_t(all) * 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(dos::malloc(1), nullptr);
    EXPECT_EQ(dos::coreleft(), 0u);
    dos::free(p);
    EXPECT_EQ(dos::coreleft(), size_t(all) * 16);
}

TEST(DosMemory, RuntimeAllocatorGivesBlocksInTheMegabyte) {
    pc::Machine::reset("clock=manual");
    auto* p = static_cast<uint8_t*>(dos::farmalloc(100000));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(pc::in_real_memory(p, 100000));
    EXPECT_EQ(pc::FP_OFF(p), 0);
    std::memset(p, 0xAB, 100000);
    auto* q = static_cast<uint8_t*>(dos::calloc(10, 10));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(q[i], 0);
    dos::farfree(p);
    dos::free(q);
    dos::free(nullptr);
    // The injected failure hits the nth allocation only.
    dos::fault::fail_alloc(2);
    void* a = dos::malloc(16);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(dos::malloc(16), nullptr);
    void* c = dos::malloc(16);
    EXPECT_NE(c, nullptr);
    dos::free(a);
    dos::free(c);
}

TEST(DosMemoryDeath, FreeingTwiceIsCaught) {
    pc::Machine::reset("clock=manual");
    void* p = dos::malloc(32);
    dos::free(p);
    EXPECT_DEATH(dos::free(p), "not allocated");
}

#if defined(ROVKIT_ASAN) || defined(__SANITIZE_ADDRESS__)
TEST(DosMemoryDeath, OverrunOfABlockIsCaughtByAddressSanitizer) {
    pc::Machine::reset("clock=manual");
    auto* p = static_cast<volatile uint8_t*>(dos::malloc(10));
    EXPECT_DEATH(p[10] = 1, "use-after-poison|AddressSanitizer");
    auto* f = static_cast<volatile uint8_t*>(dos::malloc(64));
    dos::free(const_cast<uint8_t*>(f));
    EXPECT_DEATH((void)f[0], "use-after-poison|AddressSanitizer");
}
#endif

}  // namespace
