// The 4096-byte file buffer: refills at the buffer's end, end of file, stale bytes, whole-buffer
// writes and write failures.
#include "drawkit/buffer.h"
#include "platform/dos/dos.h"
#include "tests/support/image_fixtures.h"

#include <gtest/gtest.h>

using imgfix::Bytes;
using imgfix::Sandbox;

namespace {

// The product repeats every 256 bytes, so the added i >> 8 makes equal offsets in neighbouring
// 256-byte blocks differ. Byte 0 is 0, byte 256 is 1 and byte 4096 is 16, so a byte left over from
// the first fill can't pass for the one after the refill.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + (i >> 8));
    return b;
}

TEST(Buffer, ReadsAcrossRefillsThenEndOfFileStays) {
    Sandbox sb;
    // One byte more than the buffer holds, so the last getc needs a second fill that yields a
    // single byte.
    const Bytes data = pattern(4097);
    imgfix::write_file(sb.host("A.BIN"), data);
    int fd = dos::open(sb.dos("A.BIN").c_str(), dos::O_RDONLY_ | dos::O_BINARY_);
    ASSERT_GE(fd, 0);
    init_gbuf_read();
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(gbuf_getc(fd), data[i]) << "byte " << i;
    EXPECT_EQ(gbuf_getc(fd), -1);
    // Asked again, since end of file must hold and not fall back to bytes still in the buffer.
    EXPECT_EQ(gbuf_getc(fd), -1);
    dos::close(fd);
}

TEST(Buffer, InitWithoutReadPositionReturnsStaleBytes) {
    Sandbox sb;
    imgfix::write_file(sb.host("OLD.BIN"), Bytes(10, 0xAA));
    imgfix::write_file(sb.host("NEW.BIN"), Bytes(10, 0x55));
    int fd = dos::open(sb.dos("OLD.BIN").c_str(), dos::O_RDONLY_ | dos::O_BINARY_);
    init_gbuf_read();
    EXPECT_EQ(gbuf_getc(fd), 0xAA);
    dos::close(fd);

    fd = dos::open(sb.dos("NEW.BIN").c_str(), dos::O_RDONLY_ | dos::O_BINARY_);
    init_gbuf();  // the trap: glib_indx 0 with the old contents still held
    EXPECT_EQ(gbuf_getc(fd), 0xAA);
    // The stale byte came from memory, so the new file is still at its start and the forced refill
    // yields its first byte.
    init_gbuf_read();
    EXPECT_EQ(gbuf_getc(fd), 0x55);
    dos::close(fd);
}

TEST(Buffer, WordsAreLowByteFirstAndHalfWordAtEndFails) {
    Sandbox sb;
    int fd = dos::open(sb.dos("W.BIN").c_str(), dos::O_RDWR_ | dos::O_CREAT_ | dos::O_TRUNC_ | dos::O_BINARY_);
    ASSERT_GE(fd, 0);
    init_gbuf();
    EXPECT_EQ(gbuf_putw(fd, 0x1234), 0);
    EXPECT_EQ(gbuf_putc(fd, 0xBE), 0);
    // Three bytes never fill the buffer, so without this flush the file would be empty at close.
    EXPECT_EQ(gbuf_flush(fd), 0);
    dos::close(fd);
    EXPECT_EQ(imgfix::read_file(sb.host("W.BIN")), (Bytes{0x34, 0x12, 0xBE}));

    fd = dos::open(sb.dos("W.BIN").c_str(), dos::O_RDONLY_ | dos::O_BINARY_);
    init_gbuf_read();
    uint16_t w = 0;
    EXPECT_EQ(gbuf_getw(fd, &w), 0);
    EXPECT_EQ(w, 0x1234);
    // Only 0xBE is left, half a word.
    EXPECT_EQ(gbuf_getw(fd, &w), -1);
    dos::close(fd);
}

TEST(Buffer, FullBufferIsWrittenAtOnceAndFlushAddsNothing) {
    Sandbox sb;
    const Bytes data = pattern(4096);
    int fd = dos::open(sb.dos("F.BIN").c_str(), dos::O_RDWR_ | dos::O_CREAT_ | dos::O_TRUNC_ | dos::O_BINARY_);
    init_gbuf();
    for (size_t i = 0; i < 4095; ++i) ASSERT_EQ(gbuf_putc(fd, data[i]), 0);
    EXPECT_EQ(dos::lseek(fd, 0, dos::SEEK_CUR_), 0);  // still held
    EXPECT_EQ(gbuf_putc(fd, data[4095]), 0);
    EXPECT_EQ(dos::lseek(fd, 0, dos::SEEK_CUR_), 4096);
    // With the index back at 0 the flush has nothing to write; a second write would lengthen the
    // file and fail the comparison below.
    EXPECT_EQ(glib_indx, 0);
    EXPECT_EQ(gbuf_flush(fd), 0);
    dos::close(fd);
    EXPECT_EQ(imgfix::read_file(sb.host("F.BIN")), data);
}

TEST(Buffer, FailedWriteReportsAndRestartsAtZero) {
    Sandbox sb;
    int fd = dos::open(sb.dos("E.BIN").c_str(), dos::O_RDWR_ | dos::O_CREAT_ | dos::O_TRUNC_ | dos::O_BINARY_);
    init_gbuf();
    dos::fault::short_write(1, 100);
    int r = 0;
    // Only the last putc fills the buffer and writes, so r ends with the result of the cut-short
    // write.
    for (int i = 0; i < 4096; ++i) r = gbuf_putc(fd, i);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(glib_indx, 0);
    // Writing goes on from the start of the buffer; the flush of a short tail can fail too.
    EXPECT_EQ(gbuf_putc(fd, 1), 0);
    // The putc above leaves one byte held, which gives the flush a write that can fail.
    dos::fault::fail_write(1);
    EXPECT_EQ(gbuf_flush(fd), -1);
    dos::fault::clear();
    dos::close(fd);
}

}  // namespace
