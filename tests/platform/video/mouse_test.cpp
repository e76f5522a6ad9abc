// The drivers' mouse codes over the simulated mouse: the hide/show counter, the pointer overlay that
// reads never see, the installed routine with its condition mask, status polling and saved states.
#include <gtest/gtest.h>

#include <vector>

#include "platform/host/input.h"
#include "tests/platform/video/fixture.h"

namespace {

using videotest::Screen;

// One call of the installed routine, as the registers it received: AX the condition bits, BX the
// buttons held, CX and DX the position.
struct Report {
    uint16_t ax, bx, cx, dx;
};
// Filled by recorder() and shared by the tests of this file. It outlives a single test, so each
// test that installs the routine clears it first.
std::vector<Report> reports;

// Returns the address to pass to GR_MOUSE_HANDLER. The lambda captures nothing, which is why the
// reports go to a global.
uint32_t recorder() {
    return pc::far_code([](pc::Regs& r) { reports.push_back({r.ax, r.bx, r.cx, r.dx}); }, "test.mouse");
}

TEST(DriverMouse, HideAndShowNestAsACounterThatNeverRisesAboveZero) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 11));
    // The result tells whether there is a mouse: nonzero here, 0 on the machine with mouse=off
    // further down.
    ASSERT_NE(s.gr(GR_MOUSE_RESET), 0);
    EXPECT_EQ(video::mouse_hide_count(), -1);   // hidden after a reset
    s.gr(GR_MOUSE_SHOW);
    EXPECT_EQ(video::mouse_hide_count(), 0);
    EXPECT_TRUE(video::overlay().visible);
    s.gr(GR_MOUSE_SHOW);   // never above 0
    EXPECT_EQ(video::mouse_hide_count(), 0);
    // A slider drawn inside a dialog: hide, hide, show, show.
    s.gr(GR_MOUSE_HIDE);
    s.gr(GR_MOUSE_HIDE);
    // Two hides from 0 give -2. The first show only gets back to -1, so the pointer stays hidden
    // until the second.
    EXPECT_EQ(video::mouse_hide_count(), -2);
    s.gr(GR_MOUSE_SHOW);
    EXPECT_FALSE(video::overlay().visible);
    s.gr(GR_MOUSE_SHOW);
    EXPECT_TRUE(video::overlay().visible);
    s.gr(GR_MOUSE_OFF);
    EXPECT_FALSE(video::overlay().visible);
}

TEST(DriverMouse, ThePointerIsAnOverlayThatReadsNeverSee) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 7));
    s.gr(GR_SET_COLOR, 3);
    s.gr(GR_FILL_RECT, 0, 0, 319, 199);
    s.gr(GR_MOUSE_RESET);
    s.gr(GR_MOUSE_SET_POS, 20, 10);   // 320-wide: the mouse counts 0-639
    s.gr(GR_MOUSE_SHOW);
    // Mouse x 20 counts in steps of half a pixel here, so the pointer stands at pixel 10.
    EXPECT_EQ(video::overlay().x, 10);
    std::vector<uint16_t> row(16);
    // Row 12 from x = 10 runs through the pointer's area, so a pointer drawn into the framebuffer
    // would spoil the 3s.
    s.gr(GR_MOVE_TO, 10, 12);
    s.gr(GR_READ_ROW, row.data(), 16);
    for (uint16_t v : row) EXPECT_EQ(v, 3);
    std::vector<uint8_t> image(size_t(s.gr(GR_IMAGE_SIZE, 0, 0, 15, 15)));
    s.gr(GR_MOVE_TO, 10, 10);
    s.gr(GR_GET_IMAGE, image.data(), 16, 16);
    for (uint8_t v : image) EXPECT_EQ(v, 3);
    // The composed screen does show it.
    int w, h;
    std::string rgb = video::compose_rgb(w, h);
    auto bg = video::dac(3);
    int differ = 0;
    for (int y = 10; y < 26; ++y)
        for (int x = 10; x < 26; ++x) {
            const char* p = &rgb[size_t((y * w + x) * 3)];
            // The casts are needed because char may be signed, and a component above 127 would
            // then not equal the palette's byte.
            differ += uint8_t(p[0]) != bg[0] || uint8_t(p[1]) != bg[1] || uint8_t(p[2]) != bg[2];
        }
    EXPECT_GT(differ, 10);
}

// A press at a new place is split into two calls, a move with the old buttons and then the press.
// Conditions whose bit is missing from the mask cause no call at all.
TEST(DriverMouse, InputReachesTheRoutineAsAPureMoveThenTheButtonsMaskedByTheHandlerMask) {
    struct Case {
        int mask;
        // Expected AX values in order of arrival. 0xFE differs from 0xFF in the lowest bit only,
        // which removes the move reports.
        std::vector<uint16_t> conditions;
    } cases[] = {{0xFF, {MOUSE_MOVED, MOUSE_LEFT_DOWN, MOUSE_LEFT_UP}},
                 {0xFE, {MOUSE_LEFT_DOWN, MOUSE_LEFT_UP}},
                 {0x00, {}}};
    for (auto& c : cases) {
        Screen s;
        ASSERT_TRUE(s.open("vga", 11));
        reports.clear();
        s.gr(GR_MOUSE_RESET);
        s.gr(GR_MOUSE_HANDLER, c.mask, recorder());
        video::mouse_input(100, 50, 1);   // a press at a new place
        video::mouse_input(100, 50, 0);
        // Must stop on a mismatch, since the loop below indexes the expected list with the number
        // of reports.
        ASSERT_EQ(reports.size(), c.conditions.size()) << c.mask;
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].ax, c.conditions[i]);
            EXPECT_EQ(reports[i].cx, 100);
            EXPECT_EQ(reports[i].dx, 50);
        }
        // Only this mask lets the move through, so only here are report 0 the move and report 1
        // the press.
        if (c.mask == 0xFF) {
            EXPECT_EQ(reports[0].bx, 0);   // the move comes before the press
            EXPECT_EQ(reports[1].bx, 1);
        }
    }
}

TEST(DriverMouse, RightAndMiddleButtonsAndWideModeCoordinates) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 7));
    reports.clear();
    s.gr(GR_MOUSE_RESET);
    s.gr(GR_MOUSE_HANDLER, 0xFF, recorder());
    video::mouse_input(50, 60, 0);
    // 6 is right (2) plus middle (4). Both go down at an unchanged position, so there is one
    // report with both bits and no move.
    video::mouse_input(50, 60, 6);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].cx, 100);   // 320-wide modes report 0-639
    EXPECT_EQ(reports[1].ax, MOUSE_RIGHT_DOWN | MOUSE_MIDDLE_DOWN);
    EXPECT_EQ(reports[1].bx, 6);
    int16_t x = 0, y = 0;
    // Polling returns the buttons and uses the same doubled x as the routine: pixel 50 gives 100,
    // while y stays 60.
    EXPECT_EQ(s.gr(GR_MOUSE_STATUS, &x, &y), 6);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 60);
    // Turning the mouse off also removes the routine, so the input below must leave the list
    // empty.
    s.gr(GR_MOUSE_OFF);
    EXPECT_FALSE(video::mouse_handler_installed());
    reports.clear();
    video::mouse_input(10, 10, 0);
    EXPECT_TRUE(reports.empty());
}

// The manual clock does not run by itself. Each poll adds one millisecond, so a loop that waits by
// polling sees time pass.
TEST(DriverMouse, StatusPollingMovesTheManualClockOneMillisecond) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 11));
    s.gr(GR_MOUSE_RESET);
    uint64_t t0 = pc::now_ms();
    int16_t x, y;
    for (int i = 0; i < 5; ++i) s.gr(GR_MOUSE_STATUS, &x, &y);
    EXPECT_EQ(pc::now_ms() - t0, 5u);
}

TEST(DriverMouse, SavedStateComesBackAndNoMouseMeansNone) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 11));
    s.gr(GR_MOUSE_RESET);
    // The driver decides how large its state is, so the buffer has to be sized by asking it first.
    long size = long(s.gr(GR_MOUSE_STATE_SIZE));
    ASSERT_GT(size, 0);
    std::vector<uint8_t> state(static_cast<size_t>(size), 0);
    s.gr(GR_MOUSE_SET_POS, 30, 40);
    s.gr(GR_MOUSE_SHOW);
    s.gr(GR_MOUSE_SAVE_STATE, state.data());
    // Zero masks differ from the pointer in place after the reset, so a nonzero masks[0] at the
    // end proves that the shape was restored.
    const uint16_t block[32] = {};
    s.gr(GR_MOUSE_CURSOR, 7, 7, block);
    s.gr(GR_MOUSE_SET_POS, 300, 400);
    s.gr(GR_MOUSE_HIDE);
    // One call must undo the four changes made since saving: shape, hot spot, position and hide
    // counter.
    s.gr(GR_MOUSE_RESTORE_STATE, state.data());
    EXPECT_EQ(video::mouse_hide_count(), 0);
    EXPECT_EQ(video::overlay().x, 30);
    EXPECT_EQ(video::overlay().hot_x, 0);
    EXPECT_NE(video::overlay().masks[0], 0);

    // Starts a new machine without a mouse, where the reset reports 0 and the state size is -1.
    ASSERT_TRUE(s.open("vga", 11, "clock=manual,mouse=off"));
    EXPECT_EQ(s.gr(GR_MOUSE_RESET), 0);
    EXPECT_EQ(s.gr(GR_MOUSE_STATE_SIZE), -1);
}

}  // namespace

namespace {

TEST(DriverMouse, ScriptedPressesArriveAsAMoveThenThePress) {
    videotest::Screen s;
    ASSERT_TRUE(s.open("vga", 11));
    reports.clear();
    s.gr(GR_MOUSE_RESET);
    s.gr(GR_MOUSE_HANDLER, 0xFF, recorder());
    // The press at 5 ms gives a move and a press. The release at 9 ms is at the same place and
    // gives one report, three in total.
    host::load_input_script("at 5 press 200 120 1\nat 9 release 200 120 1\n");
    // Scripted input arrives as the clock advances. 20 ms goes past both entries.
    pc::advance_ms(20);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].ax, MOUSE_MOVED);
    EXPECT_EQ(reports[0].cx, 200);
    EXPECT_EQ(reports[0].dx, 120);
    EXPECT_EQ(reports[1].ax, MOUSE_LEFT_DOWN);
    EXPECT_EQ(reports[2].ax, MOUSE_LEFT_UP);
}

}  // namespace

namespace {

// Input that comes while interrupts are off is held back, not lost. Its position can be polled at
// once, and the routine is called later.
TEST(DriverMouse, TheRoutineRunsOnlyWhileInterruptsAreEnabled) {
    videotest::Screen s;
    ASSERT_TRUE(s.open("vga", 11));
    reports.clear();
    s.gr(GR_MOUSE_RESET);
    s.gr(GR_MOUSE_HANDLER, 0xFF, recorder());
    pc::disable();
    video::mouse_input(30, 40, 1);
    int16_t x, y;
    s.gr(GR_MOUSE_STATUS, &x, &y);   // a delivery point with interrupts off
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(x, 30);                // the position itself is current
    pc::enable();
    // Nothing is polled after pc::enable(), so enabling itself must deliver both waiting reports,
    // the move still ahead of the press.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].ax, MOUSE_MOVED);
    EXPECT_EQ(reports[1].ax, MOUSE_LEFT_DOWN);
}

}  // namespace
