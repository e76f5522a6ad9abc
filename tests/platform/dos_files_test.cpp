// DOS file services through the run-time and register calls: create, open, read, write, seek,
// close, delete, text streams, paths, and their failures.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tests/support/dos_sandbox.h"

using dostest::DosSandbox;

namespace {

TEST(DosFiles, WriteReadSeekRoundTrip) {
    DosSandbox box;
    int fd = dos::creat("C:\\OUT.BIN");
    ASSERT_GE(fd, 5);
    EXPECT_EQ(dos::write(fd, "hello world", 11), 11);
    EXPECT_EQ(dos::lseek(fd, 6, dos::SEEK_SET_), 6);
    EXPECT_EQ(dos::write(fd, "WORLD", 5), 5);
    EXPECT_EQ(dos::lseek(fd, -5, dos::SEEK_END_), 6);
    char buf[16] = {};
    EXPECT_EQ(dos::read(fd, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "WORLD");
    EXPECT_EQ(dos::close(fd), 0);
    EXPECT_EQ(box.read_file("OUT.BIN"), "hello WORLD");
}

}  // namespace
