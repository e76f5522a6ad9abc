// The F1 screen save of the event system, read back by Pillow: DEBUG001.GIF holds the screen's
// pixels and palette.
#include <gtest/gtest.h>

#include "drawkit/event.h"
#include "platform/bios/keyboard.h"
#include "platform/pc/machine.h"
#include "tests/support/image_screen.h"

namespace {

TEST(EventSave, F1GivesAGifOfTheScreenThatPillowReads) {
    if (!imgfix::have_pillow()) GTEST_SKIP() << "Pillow not available";
    imgfix::Screen s(14);
    ASSERT_TRUE(s.ok());
    s.draw_pattern();
    ASSERT_EQ(InitEvent(10), 1);
    // 0x3B00 is F1: scan code 3Bh with no character. The press leaves a save pending; the file is
    // written inside the GetEvent call, which returns 0 because F1 is not queued.
    bios::press_key(0x3B00);
    pc::delivery_point();
    EVENT_REC e;
    EXPECT_EQ(GetEvent(&e), 0);
    DeInitEvent();

    const imgfix::PilImage img = imgfix::pil_read(s.sandbox().host("DEBUG001.GIF"));
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(img.mode, "P");
    ASSERT_EQ(img.w, 640);
    ASSERT_EQ(img.h, 480);
    const auto px = s.pixels();
    ASSERT_EQ(img.values.size(), px.size());
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(img.values[i], px[i]) << "pixel " << i;
    const auto pal = s.palette();
    // Pillow's palette may be longer than the screen's, so just the screen's length is compared.
    ASSERT_GE(img.palette.size(), pal.size());
    for (size_t i = 0; i < pal.size(); ++i) ASSERT_EQ(img.palette[i], pal[i]) << "palette byte " << i;
}

}  // namespace
