// EMS and XMS access against the simulated drivers: sizes, the straddling word, the copy's page
// result, the device-name check, failing frees and moves, and whole-page copies.
#include <gtest/gtest.h>

#include <cstring>

#include "drawkit/ems.h"
#include "drawkit/xms.h"
#include "tests/drawkit/vmem_sandbox.h"

namespace {

using vmemtest::Sandbox;

// A buffer in conventional memory, as the copy functions need.
struct ConvBuffer {
    // The block comes from dos::malloc because ems_far has to express its address as a far
    // pointer. The struct owns the block and frees it at the end of the scope.
    explicit ConvBuffer(size_t n) : p(static_cast<uint8_t*>(dos::malloc(n))), size(n) {}
    ~ConvBuffer() { dos::free(p); }
    uint32_t far() const { return ems_far(p); }
    uint8_t* p;
    size_t size;
};

// The byte at `offset` of an EMS handle, read through the page frame.
uint8_t ems_byte(int16_t handle, uint32_t offset) {
    // EMS function 44h maps logical page BX of handle DX into physical page AL, here 0, and
    // returns its status in AH, 0 for success. Offset 16385 gives page 1 and byte 1 of the frame.
    // The call replaces whatever was mapped at frame page 0.
    pc::Regs r;
    r.ax = 0x4400;
    r.bx = uint16_t(offset / EMS_PAGE_SIZE);
    r.dx = uint16_t(handle);
    pc::int86(0x67, r);
    EXPECT_EQ(r.ah(), 0);
    return static_cast<uint8_t*>(pc::MK_FP(EMSFrame(), 0))[offset % EMS_PAGE_SIZE];
}

// Writes the byte seed + offset * 7, cut to 8 bits, through EMSCopy with conventional memory
// (handle 0) as the source. Each pass writes a whole page, so `bytes` has to be a multiple of
// EMS_PAGE_SIZE. The pattern repeats every 256 bytes and so is the same in each page; handles are
// told apart by their seeds.
void ems_fill(int16_t handle, uint32_t bytes, uint8_t seed) {
    ConvBuffer b(EMS_PAGE_SIZE);
    for (uint32_t at = 0; at < bytes; at += EMS_PAGE_SIZE) {
        for (uint32_t i = 0; i < EMS_PAGE_SIZE; ++i) b.p[i] = uint8_t(seed + (at + i) * 7);
        // Starts at 1, so the check below also proves that EMSCopy stored its result.
        int failed = 1;
        EMSCopy(EMS_PAGE_SIZE, handle, at, 0, b.far(), &failed);
        ASSERT_EQ(failed, 0);
    }
}

TEST(EmsXms, AbsentDrivers) {
    Sandbox box("ems=0,xms=0");
    EXPECT_EQ(EMSExists(), 0);
    EXPECT_EQ(XMSExists(), 0);
    box.reset("");
    EXPECT_EQ(EMSExists(), 1);
    EXPECT_EQ(XMSExists(), 1);
}

TEST(EmsXms, DeviceNameMustMatchInAllEightBytes) {
    Sandbox box;
    ASSERT_EQ(EMSExists(), 1);
    // The driver is recognised by its device header: the INT 67h vector gives the segment, and the
    // 8-byte name stands at offset 0Ah.
    uint16_t seg = uint16_t(dos::getvect(0x67) >> 16);
    auto* name = static_cast<uint8_t*>(pc::MK_FP(seg, 0x000A));
    for (int i = 0; i < 8; ++i) {
        uint8_t saved = name[i];
        // Flipping one bit makes the byte wrong whatever it held.
        name[i] = uint8_t(saved ^ 0x01);
        EXPECT_EQ(EMSExists(), 0) << "byte " << i;
        name[i] = saved;
    }
    EXPECT_EQ(EMSExists(), 1);
}

// `units` is the expected size rounded up: 16385 bytes need 2 pages of 16384, 1025 bytes need 2
// KB.
struct SizeCase {
    uint32_t bytes;
    uint32_t units;   // pages or KB taken
};

class EmsPages : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EmsPages, AllocationTakesWholePages) {
    Sandbox box;
    ASSERT_EQ(EMSExists(), 1);
    uint32_t before = EMSAvail();
    int16_t h = EMSAllocate(GetParam().bytes);
    ASSERT_NE(h, -1);
    EXPECT_EQ(before - EMSAvail(), GetParam().units * EMS_PAGE_SIZE);
    EMSFree(h);
    EXPECT_EQ(EMSAvail(), before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EmsPages, ::testing::Values(SizeCase{1, 1}, SizeCase{16384, 1}, SizeCase{16385, 2},
                                                            SizeCase{32768, 2}, SizeCase{100000, 7}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.bytes); });

class XmsKilobytes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(XmsKilobytes, AllocationTakesWholeKilobytes) {
    Sandbox box;
    ASSERT_EQ(XMSExists(), 1);
    uint32_t before = XMSAvail();
    int16_t h = XMSAllocate(GetParam().bytes);
    ASSERT_NE(h, -1);
    EXPECT_EQ(before - XMSAvail(), GetParam().units * 1024);
    // The handle holds exactly that many bytes: a move of one more fails.
    ConvBuffer b(GetParam().units * 1024 + 1);
    // The buffer is one byte longer than the handle, so the failure of the longer move can come
    // from the handle's size alone.
    EXPECT_EQ(XMSCopy(GetParam().units * 1024, h, 0, 0, b.far()), 0);
    EXPECT_NE(XMSCopy(GetParam().units * 1024 + 1, h, 0, 0, b.far()), 0);
    EXPECT_EQ(XMSFree(h), 0);
    EXPECT_EQ(XMSAvail(), before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, XmsKilobytes, ::testing::Values(SizeCase{1, 1}, SizeCase{1024, 1}, SizeCase{1025, 2},
                                                                SizeCase{10000, 10}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.bytes); });

TEST(EmsXms, CountsThatDoNotFitSixteenBitsAreRefused) {
    Sandbox box("ems=4096,xms=16384");
    ASSERT_EQ(EMSExists(), 1);
    ASSERT_EQ(XMSExists(), 1);
    uint32_t ems = EMSAvail(), xms = XMSAvail();
    // 65536 pages would reach the driver as 0 pages, 65537 as 1.
    EXPECT_EQ(EMSAllocate(65536u * EMS_PAGE_SIZE), -1);
    EXPECT_EQ(EMSAllocate(65536u * EMS_PAGE_SIZE + 1), -1);
    // The largest size checks the rounding: adding 16383 to it in 32 bits would wrap to 16382,
    // which is 0 pages.
    EXPECT_EQ(EMSAllocate(0xFFFFFFFFu), -1);
    // Cut to 16 bits these counts would be 0 and 1 KB.
    EXPECT_EQ(XMSAllocate(65536u * 1024), -1);
    EXPECT_EQ(XMSAllocate(65537u * 1024), -1);
    EXPECT_EQ(EMSAvail(), ems);
    EXPECT_EQ(XMSAvail(), xms);
}

TEST(EmsXms, StraddlingWordMovesWholeBothWays) {
    Sandbox box;
    ASSERT_EQ(EMSExists(), 1);
    int16_t h = EMSAllocate(2 * EMS_PAGE_SIZE);
    ASSERT_NE(h, -1);
    ems_fill(h, 2 * EMS_PAGE_SIZE, 3);
    ConvBuffer b(8);
    b.p[0] = 0xA1;
    b.p[1] = 0xB2;
    int failed = 1;
    // Offset 16383 is the last byte of page 0, so the word's second byte belongs at the start of
    // page 1.
    EMSCopy(2, h, 16383, 0, b.far(), &failed);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ems_byte(h, 16383), 0xA1);
    EXPECT_EQ(ems_byte(h, 16384), 0xB2);
    EXPECT_EQ(ems_byte(h, 16382), uint8_t(3 + 16382 * 7));
    EXPECT_EQ(ems_byte(h, 16385), uint8_t(3 + 16385 * 7));

    std::memset(b.p, 0, 8);
    EMSCopy(4, 0, b.far(), h, 16382, &failed);
    EXPECT_EQ(failed, 0);
    const uint8_t want[4] = {uint8_t(3 + 16382 * 7), 0xA1, 0xB2, uint8_t(3 + 16385 * 7)};
    EXPECT_EQ(std::memcmp(b.p, want, 4), 0);
    EMSFree(h);
}

struct PageCase {
    uint32_t offset, length;
    uint16_t page;
};

class EmsCopyResult : public ::testing::TestWithParam<PageCase> {};

// The page returned is where the last word begins, not where it ends: offset 16383 with length 2
// gives 0 although the second byte is in page 1. For offset 100 and length 40000 the last word
// begins at 40098, past 32768, which gives page 2.
TEST_P(EmsCopyResult, IsThePageOfTheLastWord) {
    Sandbox box;
    ASSERT_EQ(EMSExists(), 1);
    int16_t h = EMSAllocate(4 * EMS_PAGE_SIZE);
    ASSERT_NE(h, -1);
    ConvBuffer b(GetParam().length);
    EXPECT_EQ(EMSCopy(GetParam().length, h, GetParam().offset, 0, b.far()), GetParam().page);
    EXPECT_EQ(EMSCopy(GetParam().length, 0, b.far(), h, GetParam().offset), GetParam().page);
    EMSFree(h);
}

INSTANTIATE_TEST_SUITE_P(Ranges, EmsCopyResult, ::testing::Values(
    PageCase{0, 32768, 1}, PageCase{0, 2, 0}, PageCase{16384, 2, 1}, PageCase{16383, 2, 0},
    PageCase{100, 40000, 2}),
    [](const auto& info) {
        // Parameter names may hold just letters, digits and underscores, and have to be unique.
        return "At" + std::to_string(info.param.offset) + "Len" + std::to_string(info.param.length);
    });

// A copy that needs a page the handle does not have stops and says so, touching no other page;
// the look-ahead mapping behind the last page is no failure.
TEST(EmsXms, CopyReportsAnUnmappablePage) {
    Sandbox box;
    ASSERT_EQ(EMSExists(), 1);
    int16_t h = EMSAllocate(EMS_PAGE_SIZE);
    int16_t other = EMSAllocate(2 * EMS_PAGE_SIZE);
    ASSERT_TRUE(h != -1 && other != -1);
    ems_fill(other, 2 * EMS_PAGE_SIZE, 9);
    ConvBuffer b(16);
    std::memset(b.p, 0xEE, 16);
    int failed = 1;
    EMSCopy(4, h, 16380, 0, b.far(), &failed);   // ends exactly at the handle's end
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ems_byte(h, 16383), 0xEE);
    // 16380 + 10 is 16390, so the last six bytes would fall in page 1 of a one-page handle.
    EMSCopy(10, h, 16380, 0, b.far(), &failed);   // would need page 1
    EXPECT_EQ(failed, 1);
    EMSCopy(10, 0, b.far(), h, 16380, &failed);
    EXPECT_EQ(failed, 1);
    // Six stray bytes at the start of either page would show here: offsets 0 to 5, or 16384 to
    // 16389.
    for (uint32_t at : {0u, 1u, 5u, 16384u, 16389u}) EXPECT_EQ(ems_byte(other, at), uint8_t(9 + at * 7)) << at;
    EMSFree(h);
    EMSFree(other);
}

TEST(EmsXms, CopyEmsLeavesLaterPagesAlone) {
    Sandbox box;
    ASSERT_EQ(EMSExists(), 1);
    int16_t src = EMSAllocate(4 * EMS_PAGE_SIZE);
    int16_t dst = EMSAllocate(4 * EMS_PAGE_SIZE);
    ASSERT_TRUE(src != -1 && dst != -1);
    ems_fill(src, 4 * EMS_PAGE_SIZE, 1);
    ems_fill(dst, 4 * EMS_PAGE_SIZE, 50);
    EMSCopyEMS(dst, src, 2);
    for (uint32_t at : {0u, 16383u, 16384u, 32767u}) EXPECT_EQ(ems_byte(dst, at), uint8_t(1 + at * 7)) << at;
    // Two pages end at 32767; from 32768 on dst must keep its own seed, 50.
    for (uint32_t at : {32768u, 49152u, 65535u}) EXPECT_EQ(ems_byte(dst, at), uint8_t(50 + at * 7)) << at;
    EMSCopyEMS(dst, src, 0);
    EXPECT_EQ(ems_byte(dst, 40000), uint8_t(50 + 40000u * 7));
    EMSFree(src);
    EMSFree(dst);
}

TEST(EmsXms, XmsMovesAndFrees) {
    Sandbox box;
    ASSERT_EQ(XMSExists(), 1);
    int16_t a = XMSAllocate(2048);
    int16_t b = XMSAllocate(2048);
    ASSERT_TRUE(a != -1 && b != -1);
    ConvBuffer buf(2048);
    for (int i = 0; i < 2048; ++i) buf.p[i] = uint8_t(i * 3);
    // Handle 0 stands for conventional memory, and the offset that goes with it is a far address.
    ASSERT_EQ(XMSCopy(2048, a, 0, 0, buf.far()), 0);
    std::memset(buf.p, 0x55, 2048);
    // Filling b with 0x55 lets byte 1001 show whether the odd move ran over: a's byte there is
    // 0xBB.
    ASSERT_EQ(XMSCopy(2048, b, 0, 0, buf.far()), 0);

    EXPECT_EQ(XMSCopyXMS(b, a, 1001), 0);   // an odd length moves exactly
    ASSERT_EQ(XMSCopy(2048, 0, buf.far(), b, 0), 0);
    EXPECT_EQ(buf.p[1000], uint8_t(1000 * 3));
    EXPECT_EQ(buf.p[1001], 0x55);

    EXPECT_EQ(XMSCopy(1, a, 2047, 0, buf.far()), 0);
    EXPECT_NE(XMSCopy(2, a, 2047, 0, buf.far()), 0);       // one byte past the handle
    EXPECT_NE(XMSCopy(16, 0, buf.far(), a, 4096), 0);
    EXPECT_NE(XMSCopy(16, int16_t(0x7777), 0, 0, buf.far()), 0);   // unknown handle

    EXPECT_EQ(XMSFree(a), 0);
    // A second free of the same handle has to fail.
    EXPECT_NE(XMSFree(a), 0);
    EXPECT_NE(XMSFree(int16_t(0x7777)), 0);
    EXPECT_EQ(XMSFree(b), 0);
}

}  // namespace
