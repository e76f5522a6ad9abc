// Fixed cases of the virtual-memory module: store choice, windows, the swap file's block reuse and
// limits, VmemCopy between every pair of stores, VmemAvailable, the swap file's place, and the exit.
#include <gtest/gtest.h>

#include <cstring>

#include "drawkit/ems.h"
#include "drawkit/xms.h"
#include "platform/mem/mem.h"
#include "tests/drawkit/vmem_sandbox.h"

namespace {

using vmemtest::Sandbox;

uint16_t kind(const VMEM* v) { return uint16_t(v->type & VMEM_KIND); }

// Writes f(line, byte) into lines first .. first + n - 1, one mapped line at a time.
template <typename F>
void fill(VMEM* v, uint16_t first, uint16_t n, F f) {
    for (uint16_t l = first; l < first + n; ++l) {
        auto* p = static_cast<uint8_t*>(VmemMapIn(v, l, 1));
        ASSERT_NE(p, nullptr) << "line " << l;
        for (uint32_t i = 0; i < v->row_size; ++i) p[i] = f(l, i);
        VmemMakeDirty(v);
        VmemMapOut(v);
    }
}

std::vector<uint8_t> line_of(VMEM* v, uint16_t line) {
    auto* p = static_cast<uint8_t*>(VmemMapIn(v, line, 1));
    EXPECT_NE(p, nullptr) << "line " << line;
    std::vector<uint8_t> out;
    if (p) out.assign(p, p + v->row_size);
    VmemMapOut(v);
    return out;
}

uint8_t pattern_a(uint32_t l, uint32_t i) { return uint8_t(l * 7 + i * 13 + 1); }
uint8_t pattern_b(uint32_t l, uint32_t i) { return uint8_t(l * 29 + i * 3 + 101); }

// Takes every byte of conventional memory that is left; gives it back when it goes.
struct MemoryHog {
    MemoryHog() {
        for (unsigned size = 0x8000; size >= 16; size /= 2)
            while (void* p = dos::malloc(size)) blocks.push_back(p);
    }
    ~MemoryHog() { release(); }
    void release() {
        for (void* p : blocks) dos::free(p);
        blocks.clear();
    }
    std::vector<void*> blocks;
};

const char* store_name(uint16_t k) {
    switch (k) {
    case VMEM_XMS: return "XMS";
    case VMEM_EMS: return "EMS";
    case VMEM_MAIN: return "MAIN";
    case VMEM_DISK: return "DISK";
    }
    return "none";
}

// ---------------------------------------------------------------------------------------------
struct OrderCase {
    const char* machine;
    uint16_t allowed;
    uint32_t bytes;     // lines x 1024
    uint16_t expect;    // store kind, 0 = NULL
};

class VmemStoreOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VmemStoreOrder, TakesFirstAllowedStoreWithRoom) {
    const OrderCase& c = GetParam();
    Sandbox box(c.machine);
    VMEM* v = VmemAlloc(uint16_t(c.bytes / 1024), 1024, c.allowed);
    if (c.expect == 0) {
        EXPECT_EQ(v, nullptr);
        return;
    }
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(kind(v), c.expect) << store_name(kind(v));
    EXPECT_EQ(v->lines, c.bytes / 1024);
    EXPECT_EQ(v->row_size, 1024);
    VmemFree(v);
}

INSTANTIATE_TEST_SUITE_P(Masks, VmemStoreOrder, ::testing::Values(
    OrderCase{"", 0x0F, 8192, VMEM_XMS},
    OrderCase{"", 0x0D, 8192, VMEM_EMS},
    OrderCase{"", 0x0C, 8192, VMEM_MAIN},
    OrderCase{"", 0x08, 8192, VMEM_DISK},
    OrderCase{"xms=0", 0x0B, 8192, VMEM_EMS},
    OrderCase{"xms=0,ems=0", 0x0F, 8192, VMEM_MAIN},
    OrderCase{"xms=0,ems=0", 0x0B, 8192, VMEM_DISK},
    OrderCase{"xms=64", 0x0B, 128 * 1024, VMEM_EMS},          // XMS too small: next store
    OrderCase{"xms=64,ems=64", 0x0B, 128 * 1024, VMEM_DISK},
    OrderCase{"xms=64,ems=64", 0x07, 900 * 1024, 0},         // nothing allowed has room
    OrderCase{"xms=0,ems=0", 0x03, 8192, 0},                 // only absent stores allowed
    OrderCase{"", 0x00, 8192, 0}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// ---------------------------------------------------------------------------------------------
// The last line of a block whose size fills its store exactly: an odd byte count there must move
// exactly, neither failing at the store's end nor reaching the next block's memory.
struct EdgeCase {
    uint16_t store;
    uint16_t lines, row_size;
};

class VmemStoreEnd : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(VmemStoreEnd, LastLineOfAnExactlyFullStore) {
    const EdgeCase& c = GetParam();
    Sandbox box;
    VMEM* a = VmemAlloc(c.lines, c.row_size, c.store);
    VMEM* b = VmemAlloc(4, c.row_size, c.store);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    fill(b, 0, 4, pattern_b);
    fill(a, uint16_t(c.lines - 2), 2, pattern_a);

    const uint16_t last = uint16_t(c.lines - 1);
    auto* p = static_cast<uint8_t*>(VmemMapIn(a, last, 1));
    ASSERT_NE(p, nullptr);
    for (uint32_t i = 0; i < c.row_size; ++i) p[i] = uint8_t(0xC0 + i);
    if (c.store != VMEM_MAIN && (c.row_size & 1)) p[c.row_size] = 0xEE;   // the window's padding byte
    VmemMakeDirty(a);
    VmemMapOut(a);
    VmemRelease();

    std::vector<uint8_t> want(c.row_size);
    for (uint32_t i = 0; i < c.row_size; ++i) want[i] = uint8_t(0xC0 + i);
    EXPECT_EQ(line_of(a, last), want);
    for (uint32_t i = 0; i < c.row_size; ++i) want[i] = pattern_a(last - 1, i);
    EXPECT_EQ(line_of(a, uint16_t(last - 1)), want);
    for (uint16_t l = 0; l < 4; ++l) {
        for (uint32_t i = 0; i < c.row_size; ++i) want[i] = pattern_b(l, i);
        EXPECT_EQ(line_of(b, l), want) << "neighbour line " << l;
    }
    vmemtest::expect_swap_layout();
}

INSTANTIATE_TEST_SUITE_P(Stores, VmemStoreEnd, ::testing::Values(
    EdgeCase{VMEM_XMS, 1024, 1}, EdgeCase{VMEM_XMS, 1024, 3},
    EdgeCase{VMEM_EMS, 16384, 1}, EdgeCase{VMEM_EMS, 16384, 3},
    EdgeCase{VMEM_DISK, 4096, 1}, EdgeCase{VMEM_DISK, 4096, 3},
    EdgeCase{VMEM_MAIN, 1001, 3}),
    [](const auto& info) {
        return std::string(store_name(info.param.store)) + "_" + std::to_string(info.param.row_size);
    });

// ---------------------------------------------------------------------------------------------
class VmemWindow : public ::testing::TestWithParam<uint16_t> {};

TEST_P(VmemWindow, RangeChecksAndCutCount) {
    Sandbox box;
    VMEM* v = VmemAlloc(10, 6, GetParam());
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(kind(v), GetParam());
    fill(v, 0, 10, pattern_a);
    EXPECT_EQ(VmemMapIn(v, 10, 1), nullptr);
    EXPECT_EQ(VmemMapIn(v, 0xFFFF, 1), nullptr);
    EXPECT_EQ(VmemMapIn(v, 3, 0), nullptr);
    EXPECT_EQ(VmemMapIn(nullptr, 0, 1), nullptr);

    auto* p = static_cast<uint8_t*>(VmemMapIn(v, 8, 5));   // cut to lines 8 and 9
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(v->valid_size, 12);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(p[i], pattern_a(8 + i / 6, i % 6)) << i;
    VmemMapOut(v);
}

TEST_P(VmemWindow, SameRangeTwiceGivesTheSameWindow) {
    Sandbox box;
    VMEM* v = VmemAlloc(10, 6, GetParam());
    ASSERT_NE(v, nullptr);
    fill(v, 0, 10, pattern_a);
    auto* p = static_cast<uint8_t*>(VmemMapIn(v, 2, 3));
    ASSERT_NE(p, nullptr);
    p[7] = 0x77;
    auto* q = static_cast<uint8_t*>(VmemMapIn(v, 2, 3));
    EXPECT_EQ(q, p);
    EXPECT_EQ(q[7], 0x77);
    VmemMapOut(v);
}

// A change without VmemMakeDirty survives the end of the mapping only where the window is the
// store itself (conventional memory) or is kept (swap); once a kept window is released it is lost.
TEST_P(VmemWindow, UndirtiedChangesAreLostWhenTheWindowGoes) {
    Sandbox box;
    const uint16_t store = GetParam();
    VMEM* v = VmemAlloc(10, 6, store);
    ASSERT_NE(v, nullptr);
    fill(v, 0, 10, pattern_a);
    auto* p = static_cast<uint8_t*>(VmemMapIn(v, 4, 2));
    ASSERT_NE(p, nullptr);
    p[0] = 0x99;
    VmemMapOut(v);
    auto* q = static_cast<uint8_t*>(VmemMapIn(v, 4, 2));
    ASSERT_NE(q, nullptr);
    bool kept = store == VMEM_MAIN || store == VMEM_DISK;
    EXPECT_EQ(q[0], kept ? 0x99 : pattern_a(4, 0));
    VmemMapOut(v);
    VmemRelease();
    q = static_cast<uint8_t*>(VmemMapIn(v, 4, 2));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[0], store == VMEM_MAIN ? 0x99 : pattern_a(4, 0));
    VmemMapOut(v);
}

INSTANTIATE_TEST_SUITE_P(Stores, VmemWindow, ::testing::Values(VMEM_XMS, VMEM_EMS, VMEM_MAIN, VMEM_DISK),
                         [](const auto& info) { return std::string(store_name(info.param)); });

// ---------------------------------------------------------------------------------------------
TEST(VmemSwap, KeptWindowIsTakenBackWithoutReadingAndWrittenBeforeAnotherRange) {
    Sandbox box;
    VMEM* v = VmemAlloc(64, 512, VMEM_DISK);   // 8 swap-file blocks
    ASSERT_NE(v, nullptr);
    auto* p = static_cast<uint8_t*>(VmemMapIn(v, 8, 16));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x3C, 16 * 512);
    VmemMakeDirty(v);
    VmemMapOut(v);

    int reads = dos::fault::host_reads();
    EXPECT_EQ(VmemMapIn(v, 8, 16), p);
    EXPECT_EQ(dos::fault::host_reads(), reads);
    EXPECT_EQ(p[100], 0x3C);
    VmemMapOut(v);

    ASSERT_NE(VmemMapIn(v, 40, 4), nullptr);   // another range: the changed lines go out first
    std::vector<uint8_t> image = vmemtest::swap_image();
    for (uint32_t at : {8u * 512, 12u * 512 + 7, 24u * 512 - 1}) {
        int64_t off = vmemtest::swap_offset(v, at);
        ASSERT_GE(off, 0);
        EXPECT_EQ(image[size_t(off)], 0x3C) << "byte " << at;
    }
    VmemMapOut(v);
}

TEST(VmemSwap, NewBlocksReadAsZero) {
    Sandbox box;
    VMEM* v = VmemAlloc(3, 5000, VMEM_DISK);
    ASSERT_NE(v, nullptr);
    auto* p = static_cast<uint8_t*>(VmemMapIn(v, 0, 3));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 15000; ++i) ASSERT_EQ(p[i], 0) << i;
    VmemMapOut(v);
}

// Three blocks of 3, 2 and 3 swap-file blocks; the first and last are freed, then a block of
// `needed` swap-file blocks takes the lowest freed blocks and appends the rest zero-filled.
struct ReuseCase {
    uint16_t needed;
    std::vector<unsigned> owned;
    std::vector<unsigned> still_free;
    unsigned end;   // swap-file blocks afterwards
};

class VmemSwapReuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(VmemSwapReuse, LowestFreedBlocksFirstThenGrowth) {
    const ReuseCase& c = GetParam();
    Sandbox box;
    VMEM* a = VmemAlloc(3, 4096, VMEM_DISK);
    VMEM* b = VmemAlloc(2, 4096, VMEM_DISK);
    VMEM* d = VmemAlloc(3, 4096, VMEM_DISK);
    ASSERT_TRUE(a && b && d);
    fill(a, 0, 3, pattern_a);
    fill(d, 0, 3, pattern_a);
    VmemFree(a);
    VmemFree(d);
    VmemRelease();

    VMEM* n = VmemAlloc(c.needed, 4096, VMEM_DISK);
    ASSERT_NE(n, nullptr);
    std::vector<unsigned> owned, free_now;
    for (unsigned k = 0; k < vmem_state::kMaxBlocks; ++k) {
        if (vmemtest::bit(n->blocks, k)) owned.push_back(k);
        if (vmemtest::bit(vmem_state::free_blocks(), k)) free_now.push_back(k);
    }
    EXPECT_EQ(owned, c.owned);
    EXPECT_EQ(free_now, c.still_free);
    EXPECT_EQ(vmem_state::swap_next_pos(), int32_t(c.end * 4096));
    vmemtest::expect_swap_layout();
    std::vector<uint8_t> image = vmemtest::swap_image();
    for (size_t i = 8 * 4096; i < image.size(); ++i) ASSERT_EQ(image[i], 0) << "appended byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Needs, VmemSwapReuse, ::testing::Values(
    ReuseCase{1, {0}, {1, 2, 5, 6, 7}, 8},
    ReuseCase{4, {0, 1, 2, 5}, {6, 7}, 8},
    ReuseCase{6, {0, 1, 2, 5, 6, 7}, {}, 8},
    ReuseCase{8, {0, 1, 2, 5, 6, 7, 8, 9}, {}, 10}),
    [](const auto& info) { return "Need" + std::to_string(info.param.needed); });

TEST(VmemSwap, FileStopsAt2048Blocks) {
    Sandbox box;
    VMEM* big = VmemAlloc(2046, 4096, VMEM_DISK);
    VMEM* one = VmemAlloc(1, 4096, VMEM_DISK);
    ASSERT_TRUE(big && one);
    VmemFree(one);   // block 2046 is free again
    std::vector<uint8_t> free_before(vmem_state::free_blocks(), vmem_state::free_blocks() + 256);
    std::vector<uint8_t> big_before(big->blocks, big->blocks + 256);

    EXPECT_EQ(VmemAlloc(3, 4096, VMEM_DISK), nullptr);   // would need block 2048
    EXPECT_EQ(std::vector<uint8_t>(vmem_state::free_blocks(), vmem_state::free_blocks() + 256), free_before);
    EXPECT_EQ(std::vector<uint8_t>(big->blocks, big->blocks + 256), big_before);
    EXPECT_EQ(vmem_state::swap_next_pos(), 2047 * 4096);
    vmemtest::expect_swap_layout();

    VMEM* last = VmemAlloc(2, 4096, VMEM_DISK);   // blocks 2046 and 2047
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(vmemtest::bit(last->blocks, 2046) && vmemtest::bit(last->blocks, 2047));
    EXPECT_EQ(vmem_state::swap_next_pos(), 2048 * 4096);
    EXPECT_EQ(VmemAlloc(1, 1, VMEM_DISK), nullptr);
    fill(last, 0, 2, pattern_b);
    EXPECT_EQ(line_of(last, 1)[4095], pattern_b(1, 4095));
    vmemtest::expect_swap_layout();
}

// A growth that the disk cuts short fails cleanly: NULL, both bitmaps as before, and the file
// back at its old length; the next allocation works once there is room.
struct FullCase {
    const char* name;
    void (*arm)();
};

class VmemSwapFull : public ::testing::TestWithParam<FullCase> {};

TEST_P(VmemSwapFull, FailedGrowthLeavesEverythingAsItWas) {
    Sandbox box;
    VMEM* a = VmemAlloc(1, 4096, VMEM_DISK);
    VMEM* b = VmemAlloc(1, 4096, VMEM_DISK);
    ASSERT_TRUE(a && b);
    VmemFree(a);   // block 0 free: the failed allocation takes it, then must give it back
    std::vector<uint8_t> free_before(vmem_state::free_blocks(), vmem_state::free_blocks() + 256);

    GetParam().arm();
    EXPECT_EQ(VmemAlloc(3, 4096, VMEM_DISK), nullptr);
    dos::fault::clear();
    EXPECT_EQ(std::vector<uint8_t>(vmem_state::free_blocks(), vmem_state::free_blocks() + 256), free_before);
    EXPECT_EQ(vmem_state::swap_next_pos(), 2 * 4096);
    vmemtest::expect_swap_layout();

    VMEM* c = VmemAlloc(3, 4096, VMEM_DISK);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(vmemtest::bit(c->blocks, 0) && vmemtest::bit(c->blocks, 2) && vmemtest::bit(c->blocks, 3));
    vmemtest::expect_swap_layout();
}

INSTANTIATE_TEST_SUITE_P(Faults, VmemSwapFull, ::testing::Values(
    FullCase{"DiskFull", [] { dos::fault::disk_full_after(4096 + 100); }},
    FullCase{"ShortWrite", [] { dos::fault::short_write(2, 1000); }},
    FullCase{"FailedWrite", [] { dos::fault::fail_write(1); }}),
    [](const auto& info) { return std::string(info.param.name); });

// When conventional memory runs short, kept swap windows are given up (written back when changed)
// for a new window or a conventional block.
TEST(VmemSwap, KeptWindowsAreEvictedWhenMemoryIsShort) {
    for (uint16_t second : {VMEM_DISK, VMEM_MAIN}) {
        SCOPED_TRACE(store_name(second));
        Sandbox box;
        VMEM* a = VmemAlloc(8, 1024, VMEM_DISK);
        VMEM* b = VmemAlloc(8, 1024, VMEM_DISK);
        ASSERT_TRUE(a && b);
        auto* p = static_cast<uint8_t*>(VmemMapIn(a, 0, 8));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x6D, 8192);
        VmemMakeDirty(a);
        VmemMapOut(a);
        MemoryHog hog;

        if (second == VMEM_DISK) {
            EXPECT_NE(VmemMapIn(b, 0, 4), nullptr);
            VmemMapOut(b);
        } else {
            VMEM* c = VmemAlloc(4, 1024, VMEM_MAIN);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(kind(c), VMEM_MAIN);
        }
        EXPECT_EQ(a->local_ptr, nullptr);
        EXPECT_EQ(a->type & VMEM_CACHED, 0);
        std::vector<uint8_t> image = vmemtest::swap_image();
        EXPECT_EQ(image[size_t(vmemtest::swap_offset(a, 5000))], 0x6D);
    }
}

// No memory for a window: NULL, and nothing is lost, even a changed kept window whose buffer is
// given up for a larger one.
TEST(VmemShortage, MapInFailsWithoutLosingData) {
    Sandbox box;
    VMEM* x = VmemAlloc(8, 1000, VMEM_XMS);
    VMEM* d = VmemAlloc(8, 1000, VMEM_DISK);
    ASSERT_TRUE(x && d);
    fill(x, 0, 8, pattern_a);
    fill(d, 0, 8, pattern_a);
    auto* p = static_cast<uint8_t*>(VmemMapIn(d, 0, 1));
    ASSERT_NE(p, nullptr);
    p[3] = 0x42;
    VmemMakeDirty(d);
    VmemMapOut(d);

    MemoryHog hog;
    EXPECT_EQ(VmemMapIn(x, 0, 8), nullptr);
    EXPECT_EQ(VmemMapIn(d, 0, 8), nullptr);
    EXPECT_EQ(d->local_ptr, nullptr);
    hog.release();
    EXPECT_EQ(line_of(d, 0)[3], 0x42);
    EXPECT_EQ(line_of(d, 7)[999], pattern_a(7, 999));
    EXPECT_EQ(line_of(x, 7)[999], pattern_a(7, 999));
}

// A handle whose record cannot be made is given back, and no later store is tried.
TEST(VmemShortage, NoRecordMeansNoBlockAndNoHandle) {
    Sandbox box;
    std::vector<VMEM*> blocks;
    for (int i = 0; i < 10; ++i) blocks.push_back(VmemAlloc(1, 16, VMEM_XMS));   // the first ten records
    int xms = mem::xms_live_handles();
    MemoryHog hog;
    EXPECT_EQ(VmemAlloc(1, 16, VMEM_XMS | VMEM_DISK), nullptr);
    EXPECT_EQ(mem::xms_live_handles(), xms);
    EXPECT_EQ(vmem_state::swap_fd(), -1);
    hog.release();
    VmemFree(blocks[4]);
    VMEM* again = VmemAlloc(1, 16, VMEM_XMS);
    EXPECT_EQ(again, blocks[4]) << "a free record is reused";
    EXPECT_EQ(vmem_state::list_size(), 10);
}

// ---------------------------------------------------------------------------------------------
TEST(VmemCopy, ResultCodes) {
    Sandbox box;
    VMEM* a = VmemAlloc(4, 10, VMEM_XMS);
    VMEM* b = VmemAlloc(4, 10, VMEM_EMS);
    VMEM* c = VmemAlloc(4, 12, VMEM_DISK);
    VMEM* gone = VmemAlloc(4, 10, VMEM_DISK);
    ASSERT_TRUE(a && b && c && gone);
    VmemFree(gone);
    VMEM stranger = *a;   // a copy of a live record is not one of the module's records
    fill(a, 0, 4, pattern_a);
    fill(b, 0, 4, pattern_b);
    fill(c, 0, 4, pattern_b);

    EXPECT_EQ(VmemCopy(nullptr, a), VMEM_COPY_BAD_DEST);
    EXPECT_EQ(VmemCopy(gone, a), VMEM_COPY_BAD_DEST);
    EXPECT_EQ(VmemCopy(&stranger, a), VMEM_COPY_BAD_DEST);
    EXPECT_EQ(VmemCopy(nullptr, nullptr), VMEM_COPY_BAD_DEST);
    EXPECT_EQ(VmemCopy(a, nullptr), VMEM_COPY_BAD_SRC);
    EXPECT_EQ(VmemCopy(a, gone), VMEM_COPY_BAD_SRC);
    EXPECT_EQ(VmemCopy(a, c), VMEM_COPY_ROW_SIZE);
    EXPECT_EQ(VmemCopy(c, b), VMEM_COPY_ROW_SIZE);
    EXPECT_EQ(line_of(a, 3)[5], pattern_a(3, 5));
    EXPECT_EQ(line_of(c, 3)[11], pattern_b(3, 11));
    EXPECT_EQ(VmemCopy(b, a), VMEM_COPY_OK);
    EXPECT_EQ(line_of(b, 2)[9], pattern_a(2, 9));

    // No conventional memory left for the one-line window of an XMS to EMS copy.
    fill(a, 0, 4, pattern_b);
    VmemRelease();   // no kept window left to evict
    MemoryHog hog;
    EXPECT_EQ(VmemCopy(b, a), VMEM_COPY_NO_WINDOW);
}

struct PairCase {
    uint16_t dest, src;
    uint16_t row_size, big, small;
};

class VmemCopyPairs : public ::testing::TestWithParam<PairCase> {};

// big -> small copies the first `small` lines; small -> big leaves big's later lines alone.
TEST_P(VmemCopyPairs, CopiesExactlyTheCommonLines) {
    const PairCase& c = GetParam();
    Sandbox box;
    VMEM* small = VmemAlloc(c.small, c.row_size, c.dest);
    VMEM* big = VmemAlloc(c.big, c.row_size, c.src);
    ASSERT_TRUE(small && big);
    ASSERT_EQ(kind(small), c.dest);
    ASSERT_EQ(kind(big), c.src);
    fill(big, 0, c.big, pattern_a);
    fill(small, 0, c.small, pattern_b);

    ASSERT_EQ(VmemCopy(small, big), VMEM_COPY_OK);
    for (uint16_t l = 0; l < c.small; ++l) {
        std::vector<uint8_t> got = line_of(small, l);
        for (uint32_t i = 0; i < c.row_size; ++i) ASSERT_EQ(got[i], pattern_a(l, i)) << "line " << l << " byte " << i;
    }

    // Back from a block that never saw big's data, so that bytes of its store beyond its lines
    // differ from big's later lines.
    VMEM* other = VmemAlloc(c.small, c.row_size, c.dest);
    ASSERT_NE(other, nullptr);
    fill(other, 0, c.small, [](uint32_t l, uint32_t i) { return uint8_t(l + i * 5 + 77); });
    ASSERT_EQ(VmemCopy(big, other), VMEM_COPY_OK);
    for (uint16_t l = 0; l < c.big; ++l) {
        std::vector<uint8_t> got = line_of(big, l);
        for (uint32_t i = 0; i < c.row_size; ++i) {
            uint8_t want = l < c.small ? uint8_t(l + i * 5 + 77) : pattern_a(l, i);
            ASSERT_EQ(got[i], want) << "line " << l << " byte " << i;
        }
    }
    vmemtest::expect_swap_layout();
}

std::vector<PairCase> all_pairs() {
    std::vector<PairCase> out;
    const uint16_t stores[] = {VMEM_XMS, VMEM_EMS, VMEM_MAIN, VMEM_DISK};
    for (uint16_t d : stores)
        for (uint16_t s : stores) {
            out.push_back({d, s, 333, 100, 50});    // 16650 bytes: one EMS page, four swap blocks and more
            out.push_back({d, s, 1001, 34, 17});    // an odd byte count
        }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Stores, VmemCopyPairs, ::testing::ValuesIn(all_pairs()), [](const auto& info) {
    return std::string(store_name(info.param.dest)) + "_from_" + store_name(info.param.src) + "_" +
           std::to_string(info.param.row_size);
});

// ---------------------------------------------------------------------------------------------
TEST(VmemAvailable, ReleasesKeptWindowsAndReportsEachStore) {
    Sandbox box;
    VMEM* v = VmemAlloc(4, 1000, VMEM_DISK);
    ASSERT_NE(v, nullptr);
    auto* p = static_cast<uint8_t*>(VmemMapIn(v, 1, 2));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5E, 2000);
    VmemMakeDirty(v);
    VmemMapOut(v);
    ASSERT_NE(v->local_ptr, nullptr);   // kept

    VMEM_AVAILABLE a{};
    VmemAvailable(&a);
    EXPECT_EQ(v->local_ptr, nullptr);
    EXPECT_EQ(v->type & VMEM_CACHED, 0);
    std::vector<uint8_t> image = vmemtest::swap_image();
    EXPECT_EQ(image[size_t(vmemtest::swap_offset(v, 1500))], 0x5E);

    EXPECT_EQ(a.ems, EMSAvail());
    EXPECT_EQ(a.xms, XMSAvail());
    EXPECT_GT(a.main, 64u * 1024);
    EXPECT_GT(a.disk, 0u);
    void* hog = dos::farmalloc(a.main / 2);
    ASSERT_NE(hog, nullptr);
    VMEM_AVAILABLE b{};
    VmemAvailable(&b);
    EXPECT_LE(b.main, a.main - a.main / 2);
    dos::farfree(hog);
}

TEST(VmemAvailable, AbsentDriversCountZero) {
    Sandbox box("xms=0,ems=0");
    VMEM_AVAILABLE a{1, 1, 1, 1};
    VmemAvailable(&a);
    EXPECT_EQ(a.ems, 0u);
    EXPECT_EQ(a.xms, 0u);
    EXPECT_GT(a.main, 0u);
}

}  // namespace
