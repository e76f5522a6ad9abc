// The flic converter's build of end_graphics: it switches the mouse off first, then restores the
// mode found at start (the VESA call only for a mode above 7).
#include "tests/drawkit/display_fixture.h"

namespace {

using displaytest::Dvr;
using displaytest::Sandbox;

TEST_F(Sandbox, FlicportEndGraphicsSwitchesTheMouseOffAndRestoresTheMode) {
    driver("DRV", Dvr{.name = "vesa"});
    ::setenv("BRAMWICK", "C:\\DRV", 1);
    for (uint16_t start : {uint16_t(0x03), uint16_t(0x12)}) {
        machine();
        pc::Regs m;
        m.ax = start;
        pc::int86(0x10, m);
        ASSERT_NE(driver_dir("C:\\PROG.EXE"), nullptr);
        int r = 0;
        ASSERT_EQ(set(14, &r), -1);
        ASSERT_TRUE(video::mouse_handler_installed());
        end_graphics();
        EXPECT_FALSE(video::mouse_handler_installed());
        EXPECT_EQ(video::current_mode(), start);
    }
}

}  // namespace
