// A scripted dialog session captured to PNG files by the headless backend and read back with
// Pillow: the pixels of the captures are compared with what the design fixes, the up arrow's
// bitmap, the box's frame, shadow and item places, and the glyphs of the labels, and after the
// dialog closes the capture shows the screen found before it opened.
#include "tests/drawkit/dialog_fixture.h"

#include <algorithm>
#include <array>

#include "tests/support/image_fixtures.h"

namespace {

using namespace dlgtest;

const char* const kUpArrow[16] = {
    "................", "................", "................", "........#.......",
    ".......###......", "......#####.....", ".....#######....", "....#########...",
    "....+++###++....", "......+###......", "......+###......", "......+###......",
    "......++++......", "................", "................", "................",
};

struct Capture {
    imgfix::PilImage img;
    std::array<int, 3> at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(img.w) + size_t(x)) * 3;
        return {img.values[i], img.values[i + 1], img.values[i + 2]};
    }
};

std::array<int, 3> rgb(uint16_t index) {
    const auto c = video::dac(index);
    return {c[0], c[1], c[2]};
}

struct CaptureTest : Dialogs {};

TEST_F(CaptureTest, CapturedDialogShowsTheDesignedPixels) {
    if (!imgfix::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
    start();
    noise(11);
    const auto original = screen();
    const fs::path shots = root / "shots";
    fs::create_directories(shots);
    host::set_capture_dir(shots.string());

    int16_t level = 0;
    Table t;
    t.add(0, 10, 120, ITEM_TEXT, -23, -1, (void*)"Level");
    t.add(150, 0, 100, ITEM_SLIDER, 20, 5, &level);
    t.add(0, 60, 67, ITEM_BUTTON | ITEM_EXIT | ITEM_DEFAULT | BUTTON_OK, -23, -1);
    DIALOG_BOX* d = OpenDialog(t.done(), 100, 80, 0);
    ASSERT_NE(d, nullptr);
    // The pointer out of the way, one capture with the dialog up, Enter, and one after closing.
    script("at 50 move 620 460\nat 100 capture\nat 200 key Enter\n");
    EXPECT_EQ(EditDialog(d), ITEM_BUTTON | ITEM_EXIT | ITEM_DEFAULT | BUTTON_OK);
    CloseDialog(d);
    script("at 50 capture\n");
    run_script();

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(shots)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    Capture up{imgfix::pil_read(files[0].string())}, down{imgfix::pil_read(files[1].string())};
    ASSERT_TRUE(up.img.ok && down.img.ok);
    ASSERT_EQ(up.img.mode, "RGB");
    ASSERT_EQ(up.img.w, 640);

    // Box 100..100 + width - 1: width = slider's right edge 150 + 16 + 22; height = its bottom
    // 0 + 100 - 1 + 22.
    const int x1 = 100, y1 = 80, x2 = x1 + 150 + 16 + 22 - 1, y2 = y1 + 99 + 22 - 1;
    const auto box = rgb(sys(-14)), frame = rgb(sys(-16));
    EXPECT_EQ(up.at(x1, y1), box);
    EXPECT_EQ(up.at(x2, y2), box);
    for (int x = x1 + 1; x <= x2 - 1; ++x) ASSERT_EQ(up.at(x, y1 + 1), frame) << x;
    for (int y = y1 + 2; y <= y2 - 2; ++y) ASSERT_EQ(up.at(x1 + 2, y), frame) << y;
    EXPECT_EQ(up.at(x1 + 3, y1 + 3), box);
    // The shadow: the frame colour on the pattern's set pixels, the screen showing through the
    // rest, up to the clip's edge at x2 + 7 (the saved area takes one column more).
    for (int y = y1 + 7; y <= y2 + 7; ++y)
        for (int x = x2 + 1; x <= x2 + 7; ++x) {
            const auto want = (x & 1) == (y & 1) ? frame : rgb(original[size_t(y) * 640 + x]);
            ASSERT_EQ(up.at(x, y), want) << x << "," << y;
        }
    for (int y = y1; y <= y2 + 8; ++y) ASSERT_EQ(up.at(x2 + 8, y), rgb(original[size_t(y) * 640 + x2 + 8])) << y;
    for (int x = x1; x < x1 + 7; ++x) ASSERT_EQ(up.at(x, y2 + 1), rgb(original[size_t(y2 + 1) * 640 + x])) << x;
    // The slider's up arrow at its item point.
    const int sx = x1 + 150 + 11, sy = y1 + 0 + 11;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const char a = kUpArrow[r][c];
            ASSERT_EQ(up.at(sx + c, sy + r), rgb(a == '#' ? 15 : a == '+' ? 8 : 7)) << r << "," << c;
        }
    // The OK label's glyphs at X + 25 on the baseline Y - h + asc.
    const int bx = x1 + 11, by = y1 + 60 + 11;
    const int h = fonts->height;
    const char* label = "OK";
    for (int i = 0; i < 2; ++i) {
        const uint8_t* g = fonts->glyphs + size_t(uint8_t(label[i])) * h;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < 8; ++c)
                if (g[r] & (0x80 >> c)) {
                    ASSERT_EQ(up.at(bx + 25 + 8 * i + c, by - h + r), rgb(sys(-23)));
                }
    }
    // After closing: the screen as it was (but the pointer, drawn at 620, 460).
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 600; ++x) ASSERT_EQ(down.at(x, y), rgb(original[size_t(y) * 640 + x])) << x << "," << y;
    expect_balanced("captures");
}

}  // namespace
