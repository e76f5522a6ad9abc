// The display drivers' codes, family by family: modes and the display record, shapes, clipping,
// write modes, patterns and system colours, rows and columns, images, bitmaps, text and palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/video/font.h"
#include "tests/platform/video/fixture.h"

namespace {

using videotest::Screen;

// ---------------------------------------------------------------------------------------------
struct ModeCase {
    // Key for video::driver_entry. Screen::open returns false when no driver has this name.
    const char* driver;
    // Also the number that GR_SET_MODE must report back in both info.mode and info.cur_mode.
    int mode;
    int w, h;
    // Number of colours, not bits: a 15-bit mode is listed as 32768.
    unsigned colors;
};

// Holds no state of its own. Each case opens its own Screen, which resets the machine, so the
// cases may run in any order.
class DriverModes : public testing::TestWithParam<ModeCase> {};

// Runs once per entry of the table below. The first half compares the record, the adapter's
// geometry and the saved clip with the expected size. The second half dirties the screen and the
// clip and sets the same mode again.
TEST_P(DriverModes, SetModeFillsTheRecordClearsTheScreenAndResetsTheClip) {
    const ModeCase& c = GetParam();
    Screen s;
    // Stops here on failure, because the record would hold no usable size for the checks that
    // follow.
    ASSERT_TRUE(s.open(c.driver, c.mode));
    EXPECT_EQ(s.info.mode, c.mode);
    EXPECT_EQ(s.info.cur_mode, c.mode);
    EXPECT_EQ(s.info.maxx, c.w - 1);
    EXPECT_EQ(s.info.maxy, c.h - 1);
    EXPECT_EQ(s.info.colors, c.colors);
    EXPECT_EQ(video::geometry().width, c.w);
    EXPECT_EQ(video::geometry().height, c.h);
    EXPECT_EQ(video::geometry().colors, c.colors);
    // Left, top, right, bottom. The far corner is inclusive, so a 640 x 350 screen saves 0, 0,
    // 639, 349.
    int16_t clip[4];
    s.gr(GR_SAVE_CLIP, clip);
    EXPECT_EQ(clip[0], 0);
    EXPECT_EQ(clip[1], 0);
    EXPECT_EQ(clip[2], c.w - 1);
    EXPECT_EQ(clip[3], c.h - 1);

    // Draw, narrow the clip, set the mode again: the screen is 0 and the clip is the whole screen.
    s.gr(GR_SET_COLOR, 3);
    // Must come before the clip is narrowed, so that the whole 10 x 10 square is dirty. With the
    // order swapped only the part inside 2..4 would be painted.
    s.gr(GR_FILL_RECT, 0, 0, 9, 9);
    s.gr(GR_SET_CLIP, 2, 2, 4, 4);
    // Any result other than 1 means that the mode was refused.
    ASSERT_EQ(s.gr(GR_SET_MODE, c.mode, &s.info), 1);
    // Looks at the complete screen, not just the square: 640 x 350 needs 224000 zero pixels.
    EXPECT_EQ(s.count_all(0), c.w * c.h);
    s.gr(GR_SAVE_CLIP, clip);
    // A clip that outlived the mode change would still give 4 here.
    EXPECT_EQ(clip[2], c.w - 1);
}

INSTANTIATE_TEST_SUITE_P(
    All, DriverModes,
    testing::Values(ModeCase{"vga", 5, 640, 350, 16}, ModeCase{"vga", 7, 320, 200, 256},
                    ModeCase{"vga", 11, 640, 480, 16}, ModeCase{"vesa", 13, 640, 400, 256},
                    ModeCase{"vesa", 14, 640, 480, 256}, ModeCase{"vesa", 16, 800, 600, 256},
                    ModeCase{"vesa", 20, 1280, 1024, 256}, ModeCase{"vesa16", 15, 800, 600, 16},
                    ModeCase{"vesa16", 19, 1280, 1024, 16}, ModeCase{"tseng32", 24, 320, 200, 32768},
                    ModeCase{"tseng32", 26, 640, 480, 32768}, ModeCase{"tseng32", 27, 800, 600, 32768}),
    [](const testing::TestParamInfo<ModeCase>& i) {
        // Builds names such as vga_mode5. GoogleTest wants unique names of letters, digits and
        // underscores, so a driver and mode pair must not appear twice in the table.
        return std::string(i.param.driver) + "_mode" + std::to_string(i.param.mode);
    });

// The foreign mode in each row belongs to another driver of the same table: 14 is a vesa mode, 15
// a vesa16 mode, 7 and 11 are vga modes.
TEST(DriverInit, ReportsTheFirstModeAndRefusesModesOfOtherDrivers) {
    struct {
        const char* driver;
        int first;
        int foreign;
    } cases[] = {{"vga", 5, 14}, {"vesa", 13, 15}, {"vesa16", 15, 7}, {"tseng32", 24, 11}};
    for (auto& c : cases) {
        pc::Machine::reset("clock=manual");
        // Calls the entry directly instead of using Screen::open, which would go on to set a mode.
        // Here only GR_INIT may have filled the record.
        video::DriverEntry gr = video::driver_entry(c.driver);
        GR_INFO info{};
        gr(GR_INIT, &info);
        EXPECT_EQ(info.mode, c.first) << c.driver;
        // Taken after GR_INIT, so the comparison below covers the refused call alone: it must
        // return 0 and leave the adapter's mode as it was.
        unsigned before = video::current_mode();
        EXPECT_EQ(gr(GR_SET_MODE, c.foreign, &info), 0) << c.driver;
        EXPECT_EQ(video::current_mode(), before) << c.driver;
    }
}

TEST(DriverInit, FontAndSystemColourTables) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 7));
    // The entry returns addresses as plain integers, so the caller has to cast them back to the
    // table's type.
    auto* font = reinterpret_cast<const uint8_t*>(s.gr(GR_GET_FONT));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font[4], 16);   // cell height
    EXPECT_EQ(font[5], video::kFontAscent);
    auto* sys = reinterpret_cast<const GR_SYSTEM_COLORS*>(s.gr(GR_GET_SYSTEM_COLORS));
    ASSERT_NE(sys, nullptr);
    // The index is the negated system colour: entry 30 serves colour -30 and entry 14 colour -14,
    // the same defaults that the pattern tests draw with.
    EXPECT_EQ(sys->entry[30].color, 8);   // disabled rows: dark grey until defined
    EXPECT_EQ(sys->entry[14].color, 7);
}

// ---------------------------------------------------------------------------------------------
// Shapes on a 256-colour screen: each case draws with colour 9 and says which pixels it covers.
struct ShapeCase {
    // Printed when the case fails, since one test body runs the whole list.
    const char* name;
    // Issues the drawing calls only. The colour is set beforehand by the test loop.
    std::function<void(video::DriverEntry)> draw;
    // States for a pixel whether the shape must have painted it. It is asked for x and y from 0 to
    // 99, so a shape has to fit in that square.
    std::function<bool(int x, int y)> covered;
};

// Compares each shape with an exact predicate, so a missing pixel and a surplus one both fail. The
// reversed cases give the lower right corner first and expect the same inclusive rectangle as the
// sorted corners.
TEST(DriverShapes, EachShapeCoversExactlyItsPixelsAndKeepsTheCurrentPoint) {
    const std::vector<ShapeCase> cases = {
        {"bar_to reversed", [](auto gr) { gr(GR_MOVE_TO, 20, 15); gr(GR_BAR_TO, 10, 5); },
         [](int x, int y) { return x >= 10 && x <= 20 && y >= 5 && y <= 15; }},
        {"fill_rect reversed", [](auto gr) { gr(GR_FILL_RECT, 30, 8, 12, 3); },
         [](int x, int y) { return x >= 12 && x <= 30 && y >= 3 && y <= 8; }},
        {"rect_to reversed",
         [](auto gr) { gr(GR_MOVE_TO, 20, 15); gr(GR_RECT_TO, 10, 5); },
         [](int x, int y) {
             // The outline is the inclusive box cut down to its four border lines, so an interior
             // pixel such as (15, 10) must stay unpainted.
             bool in = x >= 10 && x <= 20 && y >= 5 && y <= 15;
             return in && (x == 10 || x == 20 || y == 5 || y == 15);
         }},
        {"line_to horizontal", [](auto gr) { gr(GR_MOVE_TO, 3, 7); gr(GR_LINE_TO, 40, 7); },
         [](int x, int y) { return y == 7 && x >= 3 && x <= 40; }},
        {"line_to diagonal", [](auto gr) { gr(GR_MOVE_TO, 5, 5); gr(GR_LINE_TO, 25, 25); },
         [](int x, int y) { return x == y && x >= 5 && x <= 25; }},
        {"put_pixel", [](auto gr) { gr(GR_PUT_PIXEL, 33, 44); },
         [](int x, int y) { return x == 33 && y == 44; }},
    };
    for (const ShapeCase& c : cases) {
        // A fresh screen for each case, otherwise pixels in colour 9 from the previous shape would
        // count as wrong.
        Screen s;
        ASSERT_TRUE(s.open("vga", 7));
        s.gr(GR_SET_COLOR, 9);
        c.draw(s.gr);
        // Both sides of the comparison are bool, so a pixel adds 1 when painted and expected
        // disagree, in either direction.
        int wrong = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) wrong += (s.px(x, y) == 9) != c.covered(x, y);
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

// Issues one GR_MOVE_TO and then four shapes and a read that all start from the current point. A
// shape that moved the point would displace what comes after it.
TEST(DriverShapes, ShapesLeaveTheCurrentPointWhereItWas) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 7));
    s.gr(GR_SET_COLOR, 4);
    s.gr(GR_MOVE_TO, 10, 10);
    s.gr(GR_BAR_TO, 20, 20);
    s.gr(GR_RECT_TO, 30, 30);
    // The circle and the ellipse take only radii, as their centre is the current point.
    s.gr(GR_FILL_CIRCLE, 2);
    s.gr(GR_ELLIPSE, 3, 3);
    uint16_t row[3];
    s.gr(GR_READ_ROW, row, 3);   // reads from the current point
    EXPECT_EQ(row[0], 4);
    EXPECT_EQ(s.px(30, 30), 4);   // the rectangle started at (10, 10) too
    // This is the telling corner. Had the bar moved the point to (20, 20), the rectangle would
    // span 20..30 and leave (30, 10) at 0.
    EXPECT_EQ(s.px(30, 10), 4);
}

// With radii 20 and 10 around (100, 100) the outline must touch x 80 and 120 and y 90 and 110,
// leave the centre empty and not reach x 121.
TEST(DriverShapes, EllipseOutlineIsClosedAndHollow) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 11));   // square pixels
    s.gr(GR_SET_COLOR, 2);
    s.gr(GR_MOVE_TO, 100, 100);
    s.gr(GR_ELLIPSE, 20, 10);
    EXPECT_EQ(s.px(100, 100), 0);
    EXPECT_EQ(s.px(120, 100), 2);
    EXPECT_EQ(s.px(80, 100), 2);
    EXPECT_EQ(s.px(100, 90), 2);
    EXPECT_EQ(s.px(100, 110), 2);
    EXPECT_EQ(s.px(121, 100), 0);
    // Every row of the ellipse has its outline pixels on both sides.
    for (int y = 90; y <= 110; ++y) {
        // Counting what differs from 0 gives the painted pixels. Both halves include column 100,
        // so the top and bottom rows can pass with pixels at the centre column alone.
        EXPECT_EQ(s.count_not(80, y, 100, y, 0) > 0, true) << y;
        EXPECT_EQ(s.count_not(100, y, 120, y, 0) > 0, true) << y;
    }
}

TEST(DriverShapes, CirclesFollowTheAspect) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 5));   // 640 x 350: pixels taller than wide
    s.gr(GR_SET_COLOR, 1);
    s.gr(GR_MOVE_TO, 100, 100);
    s.gr(GR_FILL_CIRCLE, 40);
    // count_not gives the pixels that are not colour 1, so the screen width minus that count is
    // the length of the painted run through the centre.
    int across = 640 - s.count_not(0, 100, 639, 100, 1);
    int down = 350 - s.count_not(100, 0, 100, 349, 1);
    // A radius of 40 covers 40 pixels on each side plus the centre: 2 * 40 + 1 = 81. The
    // horizontal radius is used as given and only the vertical one is scaled.
    EXPECT_EQ(across, 81);
    EXPECT_LT(down, across);
    // The vertical extent is the horizontal one times yasp / xasp. Two pixels of tolerance absorb
    // the rounding of the radius.
    EXPECT_NEAR(down, 81 * s.info.yasp / s.info.xasp, 2);
}

// ---------------------------------------------------------------------------------------------
// Every write is clipped; reads are not.
TEST(DriverClip, EveryWriteStaysInsideTheClipRectangle) {
    // Static, so the lambdas below can use the arrays without capturing them. The 32 listed words
    // reach x = 31, one pixel past the clip's right edge at 30, so a row that leaks by one pixel
    // shows up.
    static const uint16_t words[64] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                                       5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    static uint8_t bytes[64 * 64];
    // One byte per pixel in this 256-colour mode, so the same block serves as a 64 x 64 bitmap and
    // as an image of that size.
    std::fill(std::begin(bytes), std::end(bytes), uint8_t(5));
    // Each write crosses at least one edge of the clip and also has pixels within it. The ellipse,
    // for example, spans 8..32 against a clip of 10..30.
    const std::vector<std::pair<const char*, std::function<void(video::DriverEntry)>>> writes = {
        {"bar", [](auto gr) { gr(GR_MOVE_TO, 0, 0); gr(GR_BAR_TO, 60, 60); }},
        {"rect", [](auto gr) { gr(GR_MOVE_TO, 12, 5); gr(GR_RECT_TO, 28, 35); }},
        {"fill_rect", [](auto gr) { gr(GR_FILL_RECT, 0, 0, 60, 60); }},
        {"line", [](auto gr) { gr(GR_MOVE_TO, 0, 20); gr(GR_LINE_TO, 60, 20); }},
        {"pixel", [](auto gr) { for (int i = 0; i < 60; ++i) gr(GR_PUT_PIXEL, i, i); }},
        {"circle", [](auto gr) { gr(GR_MOVE_TO, 20, 20); gr(GR_FILL_CIRCLE, 30); }},
        {"ellipse", [](auto gr) { gr(GR_MOVE_TO, 20, 20); gr(GR_ELLIPSE, 12, 12); }},
        {"text", [](auto gr) { gr(GR_TEXT_BACKGROUND, 5); gr(GR_TEXT_POS, 0, 24); gr(GR_TEXT, "WWWWWWWW"); }},
        {"bitmap", [](auto gr) { gr(GR_MOVE_TO, 0, 0); gr(GR_PUT_BITMAP, bytes, 64, 64, 64); }},
        {"image", [](auto gr) { gr(GR_MOVE_TO, 0, 0); gr(GR_PUT_IMAGE, bytes, 64, 64); }},
        {"row", [](auto gr) { gr(GR_MOVE_TO, 0, 20); gr(GR_WRITE_ROW, words, 64); }},
        {"column", [](auto gr) { gr(GR_MOVE_TO, 20, 0); gr(GR_WRITE_COLUMN, words, 64); }},
    };
    for (auto& [name, draw] : writes) {
        Screen s;
        ASSERT_TRUE(s.open("vga", 7));
        s.gr(GR_SET_COLOR, 5);
        // Text is drawn in its own colour, not in the one of GR_SET_COLOR. Both are 5, so a single
        // count serves shapes and text alike.
        s.gr(GR_TEXT_COLOR, 5);
        s.gr(GR_SET_CLIP, 30, 30, 10, 10);   // reversed corners
        draw(s.gr);
        int inside = 0, outside = 0;
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 70; ++x) {
                // The reversed corners must act as the sorted, inclusive rectangle 10..30 in both
                // directions, which is 21 x 21 pixels.
                bool in = x >= 10 && x <= 30 && y >= 10 && y <= 30;
                (in ? inside : outside) += s.px(x, y) == 5;
            }
        // Without this check a write that draws nothing would pass, because it leaves nothing
        // outside either.
        EXPECT_GT(inside, 0) << name;
        EXPECT_EQ(outside, 0) << name;
    }
}

TEST(DriverClip, ReadsIgnoreTheClipAndStopAtTheScreen) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 7));
    s.gr(GR_SET_COLOR, 6);
    // Painted before the clip shrinks to 0..10, since the clip would otherwise keep this strip at
    // the right edge from being drawn.
    s.gr(GR_FILL_RECT, 300, 0, 319, 0);
    s.gr(GR_SET_CLIP, 0, 0, 10, 10);
    // The filler differs from both expected values, so a word that the driver skips is told apart
    // from one it sets to 0.
    std::vector<uint16_t> row(40, 0xEEEE);
    s.gr(GR_MOVE_TO, 300, 0);
    // Asks for 40 words from x = 300 on a 320-wide screen: 20 pixels exist and the other 20 words
    // must come back as 0.
    s.gr(GR_READ_ROW, row.data(), 40);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(row[i], 6) << i;
    for (int i = 20; i < 40; ++i) EXPECT_EQ(row[i], 0) << i;   // beyond the right edge
    EXPECT_EQ(s.gr(GR_GET_PIXEL, 310, 0), 6);
    EXPECT_EQ(s.gr(GR_GET_PIXEL, 5000, -3), 0);
}

TEST(DriverClip, SaveAndRestoreClampToTheScreen) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 7));
    int16_t saved[4], now[4];
    // Corners are sorted and then cut to the screen: x 400 and -5 become 0..319, y 250 and 20
    // become 20..199.
    s.gr(GR_SET_CLIP, 400, 250, -5, 20);
    s.gr(GR_SAVE_CLIP, saved);
    EXPECT_EQ(saved[0], 0);
    EXPECT_EQ(saved[1], 20);
    EXPECT_EQ(saved[2], 319);
    EXPECT_EQ(saved[3], 199);
    // Installs a different clip first, otherwise a restore that does nothing would pass.
    s.gr(GR_SET_CLIP, 1, 1, 2, 2);
    s.gr(GR_RESTORE_CLIP, saved);
    s.gr(GR_SAVE_CLIP, now);
    // Wrapped in vectors so that the four values are compared. Two plain arrays would be compared
    // by address.
    EXPECT_EQ(std::vector<int16_t>(now, now + 4), std::vector<int16_t>(saved, saved + 4));
}

// Once the BIOS has set another mode (as end_graphics does), the driver's large screen is gone: its
// writes and reads must not reach into the text mode's smaller framebuffer, until it sets a mode again.
TEST(DriverClip, AModeSetByTheBiosLeavesTheDriverNoScreen) {
    Screen s;
    ASSERT_TRUE(s.open("vesa", 20));
    pc::Regs r;
    // AH = 0 is the BIOS call to set a mode and AL = 3 is the colour text mode. The driver is not
    // told about the change.
    r.ax = 0x0003;
    pc::int86(0x10, r);
    ASSERT_EQ(video::current_mode(), 3u);
    // Read after the BIOS call, so the scan below covers the text mode's size and not the driver's
    // 1280 x 1024.
    const int tw = video::geometry().width, th = video::geometry().height;

    s.gr(GR_SET_COLOR, 9);
    s.gr(GR_FILL_RECT, 0, 0, 1279, 1023);
    s.gr(GR_MOVE_TO, 0, 0);
    // Nonzero words, so any of them that reached the framebuffer would be counted as a change.
    std::vector<uint16_t> row(1280, 7);
    s.gr(GR_WRITE_ROW, row.data(), 1280);
    s.gr(GR_TEXT_POS, 0, 20);
    s.gr(GR_TEXT, "AB");
    int changed = 0;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) changed += video::pixel(x, y) != 0;
    EXPECT_EQ(changed, 0);

    std::vector<uint16_t> back(1280, 0xAAAA);
    s.gr(GR_MOVE_TO, 0, 1000);
    s.gr(GR_READ_ROW, back.data(), 1280);
    // The read still has to fill the caller's buffer: each of the 1280 filler words must be
    // replaced by 0.
    EXPECT_EQ(std::count(back.begin(), back.end(), 0), 1280);
    EXPECT_EQ(s.gr(GR_GET_PIXEL, 5, 5), 0);
    static const uint8_t end_only[] = {1};
    // With no screen to draw on, the call reports -1 instead of a normal result.
    EXPECT_EQ(s.gr(GR_DELTA_FROM_MEMORY, 20, -1, -1, end_only), -1);

    // Setting its mode again gives the driver the whole screen back.
    ASSERT_EQ(s.gr(GR_SET_MODE, 20, &s.info), 1);
    s.gr(GR_FILL_RECT, 0, 0, 1279, 1023);
    // Colour 9 was chosen before the mode was set and not again since, so this corner also shows
    // that the drawing colour outlives GR_SET_MODE.
    EXPECT_EQ(s.px(1279, 1023), 9);
}

// ---------------------------------------------------------------------------------------------
TEST(DriverPatterns, MergeModePaintsOnlyWhereThePatternWordIsNonZero) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 7));
    s.gr(GR_SET_COLOR, 1);
    s.gr(GR_FILL_RECT, 0, 0, 9, 9);
    // Two rows of two words. The nonzero words sit at (0, 0) and (1, 1), the squares where x + y
    // is even.
    const int16_t shade[4] = {-1, 0, 0, -1};
    s.gr(GR_SET_PATTERN, 2, 2, shade);
    s.gr(GR_SET_WRITE_MODE, GR_MERGE);
    s.gr(GR_SET_COLOR, 4);
    s.gr(GR_FILL_RECT, 1, 1, 8, 8);   // starts on an odd square: the tiling is on the screen
    for (int y = 1; y <= 8; ++y)
        for (int x = 1; x <= 8; ++x) EXPECT_EQ(s.px(x, y), ((x + y) % 2 == 0) ? 4 : 1) << x << "," << y;
    // The pattern is still set, but in this mode it no longer masks anything: the fill covers the
    // whole square in colour 4.
    s.gr(GR_SET_WRITE_MODE, GR_REPLACE);
    s.gr(GR_FILL_RECT, 1, 1, 8, 8);
    EXPECT_EQ(s.count_not(1, 1, 8, 8, 4), 0);
}

// First draws with undefined system colours to check their defaults, then defines colour -19 with
// a pattern, and finally without one. The colour index is resolved when a pixel is painted, not
// when it is chosen.
TEST(DriverPatterns, SystemColoursResolveAtDrawingTimeWithTheirPatterns) {
    struct Case {
        const char* driver;
        int mode;
        int sys;
        uint16_t expect;   // undefined system colour
    } defaults[] = {{"vga", 7, -30, 8}, {"vga", 11, -14, 7}, {"tseng32", 26, -30, 0x294A},
                    {"tseng32", 26, -28, 0x7FFF}};
    for (auto& c : defaults) {
        Screen s;
        ASSERT_TRUE(s.open(c.driver, c.mode));
        // The index is the same in each mode, while the pixel value depends on the colour count:
        // -30 gives 8 on vga and 0x294A, three 5-bit components of 10, on tseng32.
        s.gr(GR_SET_COLOR, c.sys);
        s.gr(GR_PUT_PIXEL, 3, 3);
        EXPECT_EQ(s.px(3, 3), c.expect) << c.driver << " " << c.sys;
    }
    Screen s;
    ASSERT_TRUE(s.open("vga", 7));
    s.gr(GR_SET_COLOR, -19);
    // Here the words are colours and not a mask: 2 where x + y is even and 3 where it is odd. The
    // solid colour 1 given with them does not appear.
    const int16_t pattern[4] = {2, 3, 3, 2};
    s.gr(GR_SET_SYSTEM_COLOR, -19, 1, pattern);   // defined after the colour was chosen
    s.gr(GR_FILL_RECT, 0, 0, 3, 3);
    for (int y = 0; y <= 3; ++y)
        for (int x = 0; x <= 3; ++x) EXPECT_EQ(s.px(x, y), ((x + y) % 2) ? 3 : 2);
    // A null pattern drops the previous one, so the solid colour 12 takes over. Colour -19 need
    // not be chosen again.
    s.gr(GR_SET_SYSTEM_COLOR, -19, 12, nullptr);
    s.gr(GR_FILL_RECT, 0, 0, 3, 3);
    EXPECT_EQ(s.count_not(0, 0, 3, 3, 12), 0);
    // Indexes beyond either end of the definable range are refused with -1.
    EXPECT_EQ(s.gr(GR_SET_SYSTEM_COLOR, -31, 1, nullptr), -1);
    EXPECT_EQ(s.gr(GR_SET_SYSTEM_COLOR, -4, 1, nullptr), -1);
}

// Colours are words: a caller holding them in 16-bit unsigned fields passes FFEBh for system colour
// -21 and FFFFh for "no text background".
TEST(DriverPatterns, ColourArgumentsAreWords) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 7));
    // Read as a signed word, FFEBh is 65515 - 65536 = -21. It must name the same entry when
    // defining, drawing and writing text.
    s.gr(GR_SET_SYSTEM_COLOR, 0xFFEB, 5, nullptr);
    s.gr(GR_SET_COLOR, 0xFFEB);
    s.gr(GR_PUT_PIXEL, 3, 3);
    EXPECT_EQ(s.px(3, 3), 5);

    s.gr(GR_SET_COLOR, 2);
    // Gives the cell a known ground, so a background painted by mistake would replace the 2s
    // around the glyph.
    s.gr(GR_FILL_RECT, 0, 10, 40, 40);
    s.gr(GR_TEXT_COLOR, 0xFFEB);
    s.gr(GR_TEXT_BACKGROUND, 0xFFFF);
    s.gr(GR_TEXT_POS, 0, 30);
    s.gr(GR_TEXT, "I");
    // The text position is the baseline: the cell starts kFontAscent rows above it and is 16 rows
    // high.
    const int top = 30 - video::kFontAscent, bottom = top + 15;
    int glyph = 0, other = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < 8; ++x) {
            glyph += s.px(x, y) == 5;
            // Counts pixels that are neither glyph nor fill, which is what FFFFh taken as a real
            // colour would leave behind.
            other += s.px(x, y) != 5 && s.px(x, y) != 2;
        }
    EXPECT_GT(glyph, 0);
    EXPECT_EQ(other, 0);   // the cell's other pixels keep the fill
}

// ---------------------------------------------------------------------------------------------
// Rows and columns move one word per pixel in every mode; values keep only the mode's bits.
TEST(DriverRows, OneWordPerPixelInEveryColourCount) {
    struct Case {
        const char* driver;
        int mode;
        // The bits that a pixel can hold: 4, 8 or 15. Whatever lies above them is dropped on
        // writing.
        uint16_t mask;
    } cases[] = {{"vga", 11, 0x0F}, {"vga", 7, 0xFF}, {"tseng32", 26, 0x7FFF}};
    for (auto& c : cases) {
        Screen s;
        ASSERT_TRUE(s.open(c.driver, c.mode));
        // Chosen to have bits above the masks: 0x00F3 reads back as 3 with 16 colours and as 0xF3
        // with 256, and 0xFFFF loses its top bit on tseng32.
        const uint16_t in[6] = {0x0001, 0x000F, 0x00F3, 0x7C1F, 0xFFFF, 0x1234};
        uint16_t out[6] = {};
        s.gr(GR_MOVE_TO, 10, 10);
        s.gr(GR_WRITE_ROW, in, 6);
        // No GR_MOVE_TO in between: writing a row leaves the current point alone, so the read
        // starts at the same pixel.
        s.gr(GR_READ_ROW, out, 6);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], in[i] & c.mask) << c.driver << i;
        s.gr(GR_MOVE_TO, 50, 20);
        s.gr(GR_WRITE_COLUMN, in, 6);
        s.gr(GR_READ_COLUMN, out, 6);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(out[i], in[i] & c.mask) << c.driver << i;
            // Checks the column through the adapter too, so that a write and a read sharing the
            // same mistake cannot hide it.
            EXPECT_EQ(s.px(50, 20 + i), in[i] & c.mask);
        }
        // Long rows, also cut at either edge: each pixel on the screen takes its masked word, the
        // pixels beside the row keep theirs, and a read gives 0 for the pixels off the screen.
        for (int n : {31, 32, 33, 97, 700}) {
            // Starts inside the screen, left of it and 40 pixels before its right edge. A length
            // of 700 runs past the right edge from each start, as the widths are 640 and 320.
            for (int x0 : {3, -5, s.w() - 40}) {
                SCOPED_TRACE(std::string(c.driver) + " n " + std::to_string(n) + " at " + std::to_string(x0));
                std::vector<uint16_t> row(static_cast<size_t>(n)), back(static_cast<size_t>(n), 0xEEEE);
                // The words depend on the index and on the length, so neighbours differ and a row
                // left over from another length is not mistaken for this one.
                for (int i = 0; i < n; ++i) row[size_t(i)] = uint16_t(0x9E37u * unsigned(i + n) ^ 0xF00Fu);
                s.gr(GR_SET_COLOR, 1);
                // Resets the line to 1 before each write. The last loop relies on this to
                // recognise pixels beside the row that were touched.
                s.gr(GR_FILL_RECT, 0, 30, s.w() - 1, 30);
                s.gr(GR_MOVE_TO, x0, 30);
                s.gr(GR_WRITE_ROW, row.data(), n);
                s.gr(GR_READ_ROW, back.data(), n);
                for (int i = 0; i < n; ++i) {
                    const int x = x0 + i;
                    const bool on = x >= 0 && x < s.w();
                    // For x0 = -5 the words 0..4 fall off the screen and must read 0, while word 5
                    // belongs to x = 0.
                    ASSERT_EQ(back[size_t(i)], on ? row[size_t(i)] & c.mask : 0) << i;
                }
                for (int x = 0; x < s.w(); ++x) {
                    // With x0 = 3 and n = 31 the row covers 3..33, so 0..2 and everything from 34
                    // on must still be 1.
                    if (x < x0 || x >= x0 + n) {
                        ASSERT_EQ(s.px(x, 30), 1) << x;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Images have no header and packed rows: h rows take h times one row, and one transfer of the
// whole area equals the rows transferred one by one.
TEST(DriverImages, PackedRowsWithoutHeaderInEveryFormat) {
    struct Case {
        const char* driver;
        int mode;
        long row5;   // bytes of a row of 5 pixels
    } cases[] = {{"vga", 11, 3}, {"vga", 7, 5}, {"tseng32", 26, 10}};
    for (auto& c : cases) {
        Screen s;
        ASSERT_TRUE(s.open(c.driver, c.mode));
        // Corners are inclusive, so 10..14 is 5 pixels: 3 bytes at two pixels per byte, 5 at one
        // byte and 10 at two bytes each.
        EXPECT_EQ(s.gr(GR_IMAGE_SIZE, 10, 0, 14, 0), c.row5) << c.driver;
        EXPECT_EQ(s.gr(GR_IMAGE_SIZE, 14, 7, 10, 0), 8 * c.row5) << c.driver;   // reversed corners
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 5; ++x) {
                // Stays below 16, so the same picture is valid in the three formats, and it
                // changes along both axes to expose swapped rows or columns.
                s.gr(GR_SET_COLOR, (x * 3 + y * 5) % 16);
                s.gr(GR_PUT_PIXEL, 10 + x, 20 + y);
            }
        // Sized from the expected row length, which the two checks above have compared with the
        // driver's own answer.
        std::vector<uint8_t> whole(size_t(8 * c.row5)), rows(size_t(8 * c.row5));
        s.gr(GR_MOVE_TO, 10, 20);
        s.gr(GR_GET_IMAGE, whole.data(), 5, 8);
        for (int y = 0; y < 8; ++y) {
            s.gr(GR_MOVE_TO, 10, 20 + y);
            // Rows follow each other without a gap, so row y starts at y * row5. A driver that
            // pads rows further would make the two buffers differ.
            s.gr(GR_GET_IMAGE, rows.data() + y * c.row5, 5, 1);
        }
        EXPECT_EQ(whole, rows) << c.driver;
        if (c.row5 == 3) {
            EXPECT_EQ(whole[0], (0 << 4) | 3);   // high nibble first, the row padded to a byte
            EXPECT_EQ(whole[2] & 0x0F, 0);
        }
        // Put it back elsewhere in one piece and row by row.
        s.gr(GR_MOVE_TO, 100, 100);
        s.gr(GR_PUT_IMAGE, whole.data(), 5, 8);
        for (int y = 0; y < 8; ++y) {
            s.gr(GR_MOVE_TO, 200, 100 + y);
            s.gr(GR_PUT_IMAGE, rows.data() + y * c.row5, 5, 1);
        }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 5; ++x) {
                // The source block is still on the screen, so both copies are compared with the
                // original pixels and not with the buffers.
                EXPECT_EQ(s.px(100 + x, 100 + y), s.px(10 + x, 20 + y));
                EXPECT_EQ(s.px(200 + x, 100 + y), s.px(10 + x, 20 + y));
            }
    }
}

TEST(DriverBitmaps, PixelFormatFollowsTheColourCount) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 11));
    // Two pixels per byte, high nibble first. Three pixels need two bytes, so the F is an unused
    // nibble and the third byte of each row is filler.
    const uint8_t nibbles[2 * 3] = {0x12, 0x3F, 0x00, 0x45, 0x60, 0x00};   // 3 pixels, row bytes 3
    s.gr(GR_MOVE_TO, 5, 5);
    s.gr(GR_PUT_BITMAP, nibbles, 3, 2, 3);
    EXPECT_EQ(s.px(5, 5), 1);
    EXPECT_EQ(s.px(6, 5), 2);
    EXPECT_EQ(s.px(7, 5), 3);
    EXPECT_EQ(s.px(8, 5), 0);   // not part of the bitmap
    EXPECT_EQ(s.px(5, 6), 4);
    EXPECT_EQ(s.px(7, 6), 6);

    ASSERT_TRUE(s.open("vga", 7));
    // The 99s fill up the row bytes. Drawing one of them at x = 8 would mean that the row length
    // was taken for the width.
    const uint8_t bytes[2 * 4] = {10, 20, 30, 99, 40, 50, 60, 99};   // 3 pixels, row bytes 4
    s.gr(GR_MOVE_TO, 5, 5);
    s.gr(GR_PUT_BITMAP, bytes, 3, 2, 4);
    EXPECT_EQ(s.px(7, 5), 30);
    EXPECT_EQ(s.px(8, 5), 0);
    EXPECT_EQ(s.px(5, 6), 40);

    ASSERT_TRUE(s.open("tseng32", 26));
    // Little-endian words, two per row: 1Fh 7Ch is 0x7C1F, E0h 03h is 0x03E0, and the second row
    // starts with 0x7FFF.
    const uint8_t words[2 * 4] = {0x1F, 0x7C, 0xE0, 0x03, 0xFF, 0x7F, 0x00, 0x00};
    s.gr(GR_MOVE_TO, 5, 5);
    s.gr(GR_PUT_BITMAP, words, 2, 2, 4);
    EXPECT_EQ(s.px(5, 5), 0x7C1F);
    EXPECT_EQ(s.px(6, 5), 0x03E0);
    EXPECT_EQ(s.px(5, 6), 0x7FFF);
    // Row bytes too small for the width: nothing is read past a row.
    s.gr(GR_MOVE_TO, 20, 20);
    s.gr(GR_PUT_BITMAP, words, 8, 1, 4);
    // Eight pixels would take 16 bytes but a row has 4, so only the first two words are drawn.
    EXPECT_EQ(s.count_not(20, 20, 40, 20, 0), 2);
}

// ---------------------------------------------------------------------------------------------
TEST(DriverText, GlyphCellsSitOnTheBaselineAndTheTextPositionAdvances) {
    // Opening either screen resets the one machine they share. The picture of the first is
    // therefore copied to a buffer before the second is opened.
    Screen a, b;
    ASSERT_TRUE(a.open("vga", 11));
    a.gr(GR_TEXT_COLOR, 15);
    a.gr(GR_TEXT_BACKGROUND, -1);
    a.gr(GR_TEXT_POS, 16, 40);
    // Drawn as two strings without a new position in between: the second call has to continue
    // where the first one ended.
    a.gr(GR_TEXT, "\x04");
    a.gr(GR_TEXT, "Ab\x1E");
    // A window 80 wide and 20 high whose top is screen row 26, enough to hold the four cells.
    std::vector<uint16_t> one(size_t(80 * 20));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x) one[size_t(y * 80 + x)] = a.px(x, y + 26);
    // The glyphs fill only their cells: rows 40 - ascent .. 40 - ascent + 15, 8 pixels a character.
    EXPECT_EQ(a.count_not(0, 0, 639, 40 - video::kFontAscent - 1, 0), 0);
    EXPECT_EQ(a.count_not(0, 40 - video::kFontAscent + 16, 639, 479, 0), 0);
    // Four characters of 8 pixels from x = 16 end at 47, so nothing may appear from x = 48 on.
    EXPECT_EQ(a.count_not(16 + 4 * 8, 0, 639, 479, 0), 0);
    for (int i = 0; i < 4; ++i) EXPECT_GT(a.count_not(16 + 8 * i, 0, 23 + 8 * i, 479, 0), 0) << i;

    ASSERT_TRUE(b.open("vga", 11));
    b.gr(GR_TEXT_COLOR, 15);
    b.gr(GR_TEXT_BACKGROUND, -1);
    b.gr(GR_TEXT_POS, 16, 40);
    // The literal is split because a hex escape takes as many hex digits as follow, and A and b
    // are hex digits too.
    b.gr(GR_TEXT, "\x04" "Ab\x1E");
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x) EXPECT_EQ(b.px(x, y + 26), one[size_t(y * 80 + x)]);
}

TEST(DriverText, BackgroundFillsTheCellUnlessItIsMinusOne) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 7));
    s.gr(GR_SET_COLOR, 2);
    s.gr(GR_FILL_RECT, 0, 0, 40, 40);
    s.gr(GR_TEXT_COLOR, 15);
    s.gr(GR_TEXT_BACKGROUND, -1);
    s.gr(GR_TEXT_POS, 0, 20);
    s.gr(GR_TEXT, "I");
    EXPECT_EQ(s.count_not(0, 20 - video::kFontAscent, 7, 20 - video::kFontAscent + 15, 2) > 0, true);
    // Colour 4 becomes the background only below, so this is the zero point for the second half of
    // the test.
    EXPECT_EQ(s.count_all(4), 0);
    s.gr(GR_TEXT_BACKGROUND, 4);
    s.gr(GR_TEXT_POS, 8, 20);
    s.gr(GR_TEXT, "I");
    // The cell has 16 * 8 = 128 pixels. Subtracting those that are not 4 leaves the background
    // pixels, and the next line gets the glyph pixels the same way.
    int bg = 16 * 8 - s.count_not(8, 20 - video::kFontAscent, 15, 20 - video::kFontAscent + 15, 4);
    int fg = 16 * 8 - s.count_not(8, 20 - video::kFontAscent, 15, 20 - video::kFontAscent + 15, 15);
    // The two counts adding up to 128 proves that no pixel of the cell kept the fill colour 2.
    EXPECT_EQ(bg + fg, 16 * 8);
    EXPECT_GT(fg, 0);
}

TEST(DriverText, TheFontHasAllCodePageGlyphsInSixteenRows) {
    const uint8_t* g = video::font_glyphs();
    // A glyph is 16 bytes, one for each row of 8 pixels, so character c starts at byte c * 16.
    auto empty = [&](int c) {
        for (int r = 0; r < 16; ++r)
            if (g[c * 16 + r]) return false;
        return true;
    };
    int blank = 0;
    for (int c = 0; c < 256; ++c) blank += empty(c);
    EXPECT_EQ(blank, 3);   // NUL, space and the non-breaking space
    EXPECT_TRUE(empty(0) && empty(' ') && empty(0xFF));
    // Distinct letters, digits and the marks the dialogs draw.
    for (int a = '0'; a <= 'z'; ++a)
        for (int b = a + 1; b <= 'z'; ++b)
            EXPECT_NE(std::memcmp(g + a * 16, g + b * 16, 16), 0) << char(a) << char(b);
}

// ---------------------------------------------------------------------------------------------
TEST(DriverPalette, EntriesKeepExactEightBitComponents) {
    Screen s;
    ASSERT_TRUE(s.open("vga", 7));
    // 01h and FEh have low bits set that a 6-bit component would lose, so only full 8-bit storage
    // brings them back.
    s.gr(GR_SET_PALETTE_ENTRY, 200, 0xAB, 0x01, 0xFE);
    uint8_t r = 0, g = 0, b = 0;
    s.gr(GR_GET_PALETTE_ENTRY, 200, &r, &g, &b);
    EXPECT_EQ(r, 0xAB);
    EXPECT_EQ(g, 0x01);
    EXPECT_EQ(b, 0xFE);
    uint8_t all[768];
    // Wraps modulo 256. As 7 is odd, the bytes repeat only after 256 steps, so a shifted or
    // swapped component is noticed.
    for (int i = 0; i < 768; ++i) all[i] = uint8_t(i * 7);
    s.gr(GR_SET_PALETTE, all);
    for (int i = 0; i < 256; ++i) {
        // Read from the adapter and not through the driver, which shows that the block is stored
        // as red, green, blue for each entry.
        auto c = video::dac(i);
        EXPECT_EQ(c[0], all[3 * i]);
        EXPECT_EQ(c[1], all[3 * i + 1]);
        EXPECT_EQ(c[2], all[3 * i + 2]);
    }
}

}  // namespace

namespace {

// Arguments are words: out-of-range values and extreme aspects stay bounded, never run away.
TEST(DriverArguments, ExtremeValuesStayOnTheScreenAndFinish) {
    videotest::Screen s;
    ASSERT_TRUE(s.open("vga", 7));
    s.gr(GR_SET_COLOR, 2);
    // Both ends lie far off the screen at the limits of a word. The line must still follow x = y
    // when it crosses the visible part.
    s.gr(GR_MOVE_TO, -32768, -32768);
    s.gr(GR_LINE_TO, 32767, 32767);      // the diagonal through the screen
    EXPECT_EQ(s.px(100, 100), 2);
    s.gr(GR_MOVE_TO, 160, 100);
    s.gr(GR_RECT_TO, 0x7FFFFFFF, int(0x80000000));   // words FFFFh and 0: (-1, 0)
    EXPECT_EQ(s.px(50, 0), 2);     // the top edge
    EXPECT_EQ(s.px(160, 50), 2);   // the right edge
    s.gr(GR_SET_ASPECT, 1, 32767);
    s.gr(GR_FILL_CIRCLE, 32767);         // a huge vertical radius is bounded to a word
    // The circle is centred on (160, 100), where the point stayed after the rectangle, and must
    // cover the whole screen.
    EXPECT_EQ(s.count_not(0, 0, 319, 199, 2), 0);
    s.gr(GR_SET_ASPECT, 0, 0);
    // No expectation follows. With a zero aspect and the lowest radii the test only asks that the
    // call returns.
    s.gr(GR_ELLIPSE, -32768, -32768);
}

}  // namespace
