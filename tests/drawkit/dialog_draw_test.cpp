// Item drawing checked at named pixels: check-box dots by style, button faces and labels,
// shadows switched off, list lines (selected bar, disabled rows, blank lines), sliders clamped,
// outlines saved and restored, and the pressed button.
#include "tests/drawkit/dialog_fixture.h"

#include <cstring>
#include <tuple>

namespace {

using namespace dlgtest;

void define_colors() {
    for (int n = 14; n <= 30; ++n) gr_library(GR_SET_SYSTEM_COLOR, -n, 100 + n, nullptr);
}
uint16_t col(int n) { return uint16_t(100 - n); }   // the value system colour n draws with

struct DrawTest : Dialogs {
    int h() const { return fonts->height; }
    int asc() const { return fonts->ascent; }
};

TEST_F(DrawTest, CheckBoxDotTakesTheBoxColourOfTheStyle) {
    start();
    define_colors();
    int16_t on = 1, off = 0;
    for (int style : {0, 1}) {
        Table t;
        t.add(20, 20, 16, ITEM_CHECK, -23, -1, &off);
        t.add(50, 20, 16, ITEM_CHECK, -23, -1, &on);
        t.add(80, 20, 16, ITEM_CHECK, -23, 5, &off);
        DIALOG_BOX* d = OpenDialog(t.done(), 10, 10, style);
        ASSERT_NE(d, nullptr);
        const int Y = 10 + 20 + 11;
        EXPECT_EQ(px(10 + 20 + 11, Y), col(style ? -22 : -14)) << style;
        EXPECT_EQ(px(10 + 50 + 11, Y), col(-23)) << style;
        EXPECT_EQ(px(10 + 80 + 11, Y), 5) << style;
        // The ring, h / 2 - 2 from the centre, in the item's colour.
        EXPECT_EQ(px(10 + 20 + 11 + h() / 2 - 2, Y), col(-23)) << style;
        // The box and frame colours of the style.
        EXPECT_EQ(px(10, 10), col(style ? -22 : -14));
        EXPECT_EQ(px(11, 11), col(style ? -24 : -16));
        EXPECT_EQ(px(12, 12), col(style ? -24 : -16));
        EXPECT_EQ(px(13, 13), col(style ? -22 : -14));
        CloseDialog(d);
    }
    expect_balanced("check");
}

TEST_F(DrawTest, ButtonsFacesLabelsAndShadows) {
    start();
    define_colors();
    noise(2);
    Table t;
    t.add(0, 40, 20, ITEM_BUTTON | ITEM_EXIT | BUTTON_RETRY, -23, -1);            // predefined: 67 wide
    t.add(100, 40, 100, ITEM_BUTTON | ITEM_EXIT | 6, -23, 3, (void*)"ABCDEFGHIJKLMNOPQRST");
    t.add(0, 80, 67, ITEM_BUTTON | ITEM_EXIT | ITEM_DEFAULT | BUTTON_OK, -23, -1);
    DIALOG_BOX* d = OpenDialog(t.done(), 30, 30, 0);
    ASSERT_NE(d, nullptr);
    const int X = 30 + 11, Y = 30 + 40 + 11;
    // The face spans X - 1 .. X + 66 whatever the width says; the label at X + 13.
    EXPECT_EQ(px(X - 1, Y - 4), col(-23));
    EXPECT_EQ(px(X + 66, Y - 4), col(-23));
    EXPECT_EQ(px(X + 30, Y), col(-14));
    EXPECT_EQ(read_text(X + 13, Y - h() + asc(), 5, col(-23)), "Retry");
    // Its shadow, three pixels right of the face, is merged through the 2 x 2 pattern: of two
    // neighbours one takes the button's colour, the other keeps the box colour under it.
    const uint16_t s1 = px(X + 67, Y - 2), s2 = px(X + 68, Y - 2);
    EXPECT_TRUE((s1 == col(-23) && s2 == col(-14)) || (s1 == col(-14) && s2 == col(-23)));
    // A custom button of width 100 shows the first 12 characters, centred.
    const int CX = 30 + 100 + 11;
    EXPECT_EQ(read_text(CX + (100 - 8 * 12) / 2, Y - h() + asc(), 12, col(-23)), "ABCDEFGHIJKL");
    EXPECT_EQ(px(CX + 99, Y - 4), col(-23));
    EXPECT_EQ(px(CX + 50, Y), 3);
    // Default buttons have the inner frame.
    const int DY = 30 + 80 + 11;
    EXPECT_EQ(px(X, DY - 4), col(-23));
    EXPECT_EQ(px(X + 1, DY - 4), col(-14));
    EXPECT_EQ(read_text(X + 25, DY - h() + asc(), 2, col(-23)), "OK");
    CloseDialog(d);

    // Without shadows: nothing is drawn right of the box's edge, nor beside the buttons.
    _shadow_length = 0;
    const auto before = screen();
    d = OpenDialog(t.items.data(), 30, 30, 0);
    ASSERT_NE(d, nullptr);
    const auto after = screen();
    for (int y = 0; y < 480; ++y)
        for (int x = d->x2 + 1; x < 640; ++x) ASSERT_EQ(after[size_t(y) * 640 + x], before[size_t(y) * 640 + x]);
    for (int y = d->y2 + 1; y < 480; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(after[size_t(y) * 640 + x], before[size_t(y) * 640 + x]);
    EXPECT_EQ(px(X + 68, Y - 2), col(-14));
    EXPECT_EQ(d->saved_rows, d->height);
    CloseDialog(d);
    EXPECT_TRUE(screen() == before);
    expect_balanced("buttons");
}

TEST_F(DrawTest, ListLinesSelectedBarDisabledRowsAndBlankLines) {
    start();
    define_colors();
    LIST_ROW rows[3] = {{ROW_ENABLED, "alpha"}, {ROW_ENABLED | ROW_MARKED, "beta"}, {0, "gamma"}};
    for (const char* blank : {"--", static_cast<const char*>(nullptr)}) {
        LIST_BOX lb = {3, 5, 1, 0, '>', blank, nullptr, rows};
        Table t;
        t.add(0, 0, 150, ITEM_LIST, -23, 2 + 5 * 20, &lb);   // lines of 20 pixels
        DIALOG_BOX* d = OpenDialog(t.done(), 10, 10, 0);
        ASSERT_NE(d, nullptr);
        const int X = 21, Y = 21, lh = 20;
        const int off = (lh - h()) / 2 + asc() + 1;
        auto line = [&](int i, int n, uint16_t fg) { return read_text(X + 2, Y + lh * i + off, n, fg); };
        EXPECT_EQ(line(0, 6, col(-23)), " alpha");
        EXPECT_EQ(line(1, 5, col(-23)), ">beta");
        EXPECT_EQ(line(2, 6, col(-30)), " gamma");
        // The selected row's bar, the unselected rows' interior.
        EXPECT_EQ(px(X + 1, Y + lh + 1), col(-17));
        EXPECT_EQ(px(X + 150 - 18, Y + 2 * lh), col(-17));
        EXPECT_EQ(px(X + 1, Y + 1), col(-14));
        if (blank) {
            EXPECT_EQ(line(3, 3, col(-30)), " --");
            EXPECT_EQ(line(4, 3, col(-30)), " --");
        } else {
            for (int y = Y + 3 * lh + 1; y < Y + 5 * lh; ++y)
                for (int x = X + 1; x <= X + 150 - 18; ++x) ASSERT_EQ(px(x, y), col(-14)) << x << "," << y;
        }
        // The frame in the list's colour, the scroll bar at its right.
        EXPECT_EQ(px(X, Y), col(-23));
        EXPECT_EQ(px(X + 150 - 17, Y + 50), col(-23));
        EXPECT_EQ(d->sliders[0]->x, X + 150 - 16);
        CloseDialog(d);
    }
    expect_balanced("list");
}

TEST_F(DrawTest, SliderValuesOutsideTheRangeAreShownClamped) {
    start();
    int16_t low = -4, high = 99;
    struct Based {
        int16_t value, base;
    } based = {3, 10};
    Table t;
    t.add(0, 0, 100, ITEM_SLIDER | 1, 20, 5, &low);
    t.add(0, 30, 100, ITEM_SLIDER | 1, 20, 5, &high);
    t.add(0, 60, 100, ITEM_SLIDER | 1 | SLIDER_BASE, 20, 5, &based);
    DIALOG_BOX* d = OpenDialog(t.done(), 10, 10, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sliders[0]->pos, 0);
    EXPECT_EQ(d->sliders[1]->pos, 15);
    EXPECT_EQ(d->sliders[2]->pos, 0);
    based.value = 22;
    draw_dialog_item(d, 2);
    EXPECT_EQ(d->sliders[2]->pos, 12);
    // The variables themselves are left alone.
    EXPECT_EQ(low, -4);
    EXPECT_EQ(high, 99);
    CloseDialog(d);
    expect_balanced("clamp");
}

// A text or number longer than its field ends at the field's edge, also with the clip on the whole
// screen: what lies beside the field keeps its pixels; the field's own cells show the text.
TEST_F(DrawTest, FieldTextsStopAtTheFieldsEdge) {
    start();
    define_colors();
    char text[] = "ABCDEFGHIJKL";
    int32_t number = -123456789;
    Table t;
    t.add(0, 20, 40, ITEM_STRING, -23, -1, text);
    t.add(0, 50, 24, NUMBER_S32, -23, -1, &number);
    t.add(200, 80, 8, ITEM_TEXT, -15, -1, (void*)" ");   // room beside the fields
    DIALOG_BOX* d = OpenDialog(t.done(), 10, 10, 0);
    ASSERT_NE(d, nullptr);
    gr_library(GR_SET_CLIP, 0, 0, 639, 479);
    draw_dialog_item(d, 0);
    draw_dialog_item(d, 1);
    const int X = 10 + 11;
    for (const auto& [y, width, shown] : {std::tuple{10 + 20 + 11, 40, "ABCDE"}, std::tuple{10 + 50 + 11, 24, "-12"}}) {
        EXPECT_TRUE(shows_text(X, y, shown, col(-23))) << shown;
        for (int row = y - asc(); row < y - asc() + h(); ++row)
            for (int x = X + width; x < X + width + 80; ++x) ASSERT_NE(px(x, row), col(-23)) << shown << " " << x;
    }
    CloseDialog(d);
    expect_balanced("fields");
}

TEST_F(DrawTest, OutlinesComeBackExactlyWithCornersInAnyOrder) {
    start();
    std::vector<uint16_t> buf(2 * (60 + 30));
    for (unsigned seed = 1; seed <= 4; ++seed) {
        noise(seed);
        const auto before = screen();
        const int x1 = 100, y1 = 50, x2 = 159, y2 = 79;
        const int corners[4][4] = {{x1, y1, x2, y2}, {x2, y2, x1, y1}, {x1, y2, x2, y1}, {x2, y1, x1, y2}};
        const int* c = corners[seed - 1];
        save_outline(buf.data(), c[0], c[1], c[2], c[3]);
        gr_library(GR_SET_COLOR, 3);
        gr_library(GR_MOVE_TO, x1, y1);
        gr_library(GR_RECT_TO, x2, y2);
        EXPECT_FALSE(screen() == before);
        restore_outline(buf.data(), c[2], c[3], c[0], c[1]);
        EXPECT_TRUE(screen() == before) << seed;
    }
}

TEST_F(DrawTest, PressedButtonShowsWhileHeldAndTheClickIsTakenWithoutMemory) {
    start();
    define_colors();
    Table t;
    t.add(0, 40, 67, ITEM_BUTTON | ITEM_EXIT | BUTTON_ABORT, -23, -1);
    DIALOG_ITEM* items = t.done();
    for (bool no_memory : {false, true}) {
        DIALOG_BOX* d = OpenDialog(items, 30, 30, 0);
        ASSERT_NE(d, nullptr);
        const auto drawn = screen();
        const int X = 41, Y = 81;
        std::vector<uint16_t> held;
        script("at 100 press " + std::to_string(X + 20) + " " + std::to_string(Y - 8) + " 1\n"
               "at 400 release " + std::to_string(X + 20) + " " + std::to_string(Y - 8) + " 1\n");
        const uint64_t t0 = pc::now_ms();
        const int probe = pc::schedule(t0 + 300, [&] { held = screen(); });
        if (no_memory) dos::fault::fail_alloc(1);
        EXPECT_EQ(EditDialog(d), ITEM_BUTTON | ITEM_EXIT | BUTTON_ABORT);
        dos::fault::clear();
        pc::cancel(probe);
        if (no_memory) {
            // No pressed state: the click is taken at once, without waiting for the release.
            EXPECT_LT(pc::now_ms(), t0 + 300);
            EXPECT_TRUE(held.empty());
            run_script();
        } else {
            EXPECT_GE(pc::now_ms(), t0 + 400);
            // Drawn two pixels right and down: the face's left edge moved from X - 1 to X + 1.
            ASSERT_FALSE(held.empty());
            EXPECT_EQ(held[size_t(Y - 4) * 640 + X - 1], col(-14));
            EXPECT_EQ(held[size_t(Y - 2) * 640 + X + 1], col(-23));
            EXPECT_EQ(held[size_t(Y - 2) * 640 + X + 68], col(-23));
        }
        EXPECT_TRUE(screen() == drawn) << no_memory;
        CloseDialog(d);
        expect_balanced("press");
    }
}

}  // namespace
