// The flicport build of the recorder: header delay and hints, and the frame-delay setter.
#include "tests/support/temp_dir.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "drawkit/anim.h"
#include "platform/pc/machine.h"
#include "tests/support/fake_screen.h"
#include "tests/support/rov_reader.h"

namespace {

TEST(FlicportRecorder, AnimationTimeGoesToTheHeader) {
    namespace fs = std::filesystem;
    fs::path dir = testdir::scratch("rec_flicport");
    fs::remove_all(dir);
    fs::create_directories(dir);
    pc::Machine::reset("drive.C=" + dir.string());
    fakescreen::Screen& s = fakescreen::install(7);
    ASSERT_EQ(BeginAnimation("C:\\FLI.ROV"), 0);
    SetAnimationTime(3, 0x8000);
    s.at(0, 0) = 1;
    ASSERT_EQ(SnapShot(), 0);             // the delay stays 3: no delay chunk
    EXPECT_EQ(SetFrameTime(4), 4);
    s.at(0, 0) = 2;
    ASSERT_EQ(SnapShot(), 0);             // a delay chunk of 4
    ASSERT_EQ(EndAnimation(), 0);
    rovcheck::Animation a;
    ASSERT_EQ(rovcheck::read_rov_file((dir / "FLI.ROV").string(), a), "");
    EXPECT_EQ(a.delay, 3);
    EXPECT_EQ(a.hints, 0x8000);
    for (const rovcheck::Chunk& c : a.deltas[0].chunks) EXPECT_NE(c.type, 4);
    ASSERT_EQ(a.deltas[1].chunks.size(), 2u);
    EXPECT_EQ(a.deltas[1].chunks[0].type, 4);
    EXPECT_EQ(a.deltas[1].chunks[0].body[0], 4);
}

}  // namespace
