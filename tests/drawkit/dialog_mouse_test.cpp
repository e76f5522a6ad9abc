// The editing loop driven by scripted mouse input: list rows clicked and double-clicked, the
// list's scroll bar, slider items dragged and paged, toggles, exit items of every kind, the focus
// frame and the cursor taken off on every ending, and nested dialogs put back exactly.
#include "tests/drawkit/dialog_fixture.h"

#include <cstring>

namespace {

using namespace dlgtest;

constexpr uint16_t kOk = ITEM_BUTTON | ITEM_EXIT | ITEM_DEFAULT | BUTTON_OK;
constexpr int kLine = 20;   // list line height of the lists below: (b - 2) / visible

std::string at(int ms, const std::string& what, int x, int y) {
    return "at " + std::to_string(ms) + " " + what + " " + std::to_string(x) + " " + std::to_string(y) +
           (what == "click" || what == "move" ? "" : " 1") + "\n";
}

// A dialog at (20, 20) with a list at item (0, 0), 150 wide, of 5 lines of 20 pixels, and an OK
// button below it.
struct ListDialog {
    LIST_ROW rows[8] = {{ROW_ENABLED, "zero"}, {ROW_ENABLED, "one"},  {0, "two"},        {ROW_ENABLED, "three"},
                        {ROW_ENABLED, "four"}, {ROW_ENABLED, "five"}, {ROW_ENABLED, "six"}, {ROW_ENABLED, "seven"}};
    LIST_BOX lb = {8, 5, -1, 0, 0, nullptr, nullptr, rows};
    char link[20] = "";
    Table t;
    DIALOG_ITEM* items;
    static constexpr int X = 31, Y = 31;
    explicit ListDialog(uint16_t list_flags, int count = 8) {
        lb.count = int16_t(count);
        t.add(0, 0, 150, uint16_t(ITEM_LIST | list_flags), -23, 2 + 5 * kLine, &lb);
        t.add(0, 140, 67, kOk, -23, -1);
        t.add(100, 140, 80, ITEM_STRING, -23, -1, link);
        lb.link = &t.items[2];
        items = t.done();
    }
    // The middle of line i.
    static int line_y(int i) { return Y + 1 + kLine * i + kLine / 2; }
    static constexpr int text_x = X + 30;
};

struct MouseTest : Dialogs {};

TEST_F(MouseTest, ClickOnAnExitListRowReturnsTheListAndFillsTheLink) {
    start();
    ListDialog l(ITEM_EXIT);
    EXPECT_EQ(session(l.items, at(100, "click", l.text_x, l.line_y(3))), ITEM_LIST | ITEM_EXIT);
    EXPECT_EQ(l.lb.selected, 3);
    EXPECT_EQ(l.rows[3].flags & ROW_SELECTED, ROW_SELECTED);
    EXPECT_STREQ(l.link, "three");
}

TEST_F(MouseTest, DoubleClickOnTheSelectedRowReturnsTheDefaultButton) {
    start();
    ListDialog l(0);
    const std::string s = at(100, "click", l.text_x, l.line_y(1)) + at(200, "click", l.text_x, l.line_y(1));
    EXPECT_EQ(session(l.items, s), kOk);
    EXPECT_EQ(l.lb.selected, 1);
    EXPECT_STREQ(l.link, "one");
}

TEST_F(MouseTest, DoubleClickWhoseSecondPressHitsAnotherRowAcceptsNothing) {
    start();
    ListDialog l(0);
    const std::string s = at(100, "click", l.text_x, l.line_y(1)) + at(200, "click", l.text_x, l.line_y(3)) +
                          "at 900 key Esc\n";
    EXPECT_EQ(session(l.items, s), DIALOG_ESCAPE);
    EXPECT_EQ(l.lb.selected, 3);
    EXPECT_STREQ(l.link, "three");
}

TEST_F(MouseTest, ClicksOffTheRowsShownSelectNothing) {
    start();
    // Four rows in five lines: line 4 is past the last row, row 2 is disabled; the frame's
    // top and bottom lines and the pixel below the list are not rows either.
    ListDialog l(ITEM_EXIT, 4);
    const int X = ListDialog::text_x, Y = ListDialog::Y, b = 2 + 5 * kLine;
    const std::string s = at(100, "click", X, l.line_y(2)) + at(500, "click", X, l.line_y(4)) +
                          at(900, "click", X, Y) + at(1300, "click", X, Y + b - 1) + at(1700, "click", X, Y + b) +
                          "at 2100 key Esc\n";
    EXPECT_EQ(session(l.items, s), DIALOG_ESCAPE);
    EXPECT_EQ(l.lb.selected, -1);
    EXPECT_STREQ(l.link, "");
}

TEST_F(MouseTest, ScrollBarScrollsTheListThroughTheCallbackOnly) {
    start();
    // The scroll bar's down arrow: x 165..180, y 31 + 102 - 16 ...
    const std::string down = at(100, "press", 172, ListDialog::Y + 2 + 5 * kLine - 8) +
                             at(150, "release", 172, ListDialog::Y + 2 + 5 * kLine - 8) + "at 600 key Esc\n";
    {
        ListDialog l(0);
        EXPECT_EQ(session(l.items, down), DIALOG_ESCAPE);
        EXPECT_EQ(l.lb.top, 1);
    }
    {
        ListDialog l(0);
        DIALOG_BOX* d = nullptr;
        EXPECT_EQ(session(l.items, down, [](DIALOG_BOX*, DIALOG_ITEM*, int16_t) {}, &d), DIALOG_ESCAPE);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(l.lb.top, 0);
        EXPECT_EQ(d->sliders[0]->pos, 1);
        CloseDialog(d);
    }
}

TEST_F(MouseTest, SliderItemsPageAndDragIntoTheirVariable) {
    start();
    int16_t level = 0;
    Table t;
    t.add(0, 0, 200, ITEM_SLIDER | 1, 100, 10, &level);   // X 31..230, Y 31..46; thumb 47..63 at 0
    t.add(0, 40, 67, kOk, -23, -1);
    DIALOG_ITEM* items = t.done();
    // A click on the track after the thumb pages by 9; dragging the thumb past the right end
    // stops at 90.
    EXPECT_EQ(session(items, at(100, "click", 150, 38) + "at 500 key Esc\n"), DIALOG_ESCAPE);
    EXPECT_EQ(level, 9);
    level = 0;
    const std::string drag = at(100, "press", 50, 38) + at(200, "move", 120, 38) + at(300, "move", 600, 40) +
                             at(400, "release", 600, 40) + "at 800 key Esc\n";
    EXPECT_EQ(session(items, drag), DIALOG_ESCAPE);
    EXPECT_EQ(level, 90);
}

TEST_F(MouseTest, TogglesAndExitItemsOfEveryKind) {
    start();
    int16_t check = 0, a = 1, b = 0, c = 0;
    uint8_t bits[256] = {};
    Table t;
    t.add(10, 20, 16, ITEM_CHECK, -23, -1, &check);
    t.add(40, 20, 16, ITEM_RADIO + 3, -23, -1, &a);
    t.add(70, 20, 16, ITEM_RADIO + 3, -23, -1, &b);
    t.add(100, 20, 16, ITEM_RADIO + 4, -23, -1, &c);
    t.add(0, 50, 16, ITEM_ICON | ITEM_EXIT, 16, 16, bits);
    t.add(30, 50, 20, ITEM_BOX | ITEM_EXIT, -23, 20);
    t.add(60, 50, 20, ITEM_BOX, -23, 20);
    t.add(0, 100, 80, ITEM_TEXT | ITEM_EXIT, -23, -1, (void*)"exit text");
    DIALOG_ITEM* items = t.done();
    const int Y = 20 + 20 + 11;
    // Check box, radio b (switches a off), radio b again (stays on), a quick double click on
    // the check box (toggles twice), a non-exit box (nothing), then the exit icon.
    const std::string s = at(100, "click", 41, Y) + at(500, "click", 101, Y) + at(900, "click", 101, Y) +
                          at(1300, "click", 41, Y) + at(1400, "click", 41, Y) + at(1800, "click", 100, 90) +
                          at(2200, "click", 35, 90);
    EXPECT_EQ(session(items, s), ITEM_ICON | ITEM_EXIT);
    EXPECT_EQ(check, 1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(session(items, at(100, "click", 70, 90)), ITEM_BOX | ITEM_EXIT);
    EXPECT_EQ(session(items, at(100, "click", 40, 20 + 100 + 11 - 4)), ITEM_TEXT | ITEM_EXIT);
}

TEST_F(MouseTest, ClickOnAFieldMovesTheFocusThere) {
    start();
    char one[20] = "1", two[20] = "2";
    Table t;
    t.add(0, 20, 104, ITEM_STRING, -23, -1, one);
    t.add(0, 50, 104, ITEM_STRING, -23, -1, two);
    t.add(0, 80, 67, kOk, -23, -1);
    const std::string s = "at 100 key a\n" + at(200, "click", 40, 20 + 50 + 11 - 4) + "at 300 key b\nat 400 key Enter\n";
    EXPECT_EQ(session(t.done(), s), kOk);
    EXPECT_STREQ(one, "1a");
    EXPECT_STREQ(two, "2b");
}

TEST_F(MouseTest, EveryEndingTakesOffTheFocusFrameAndTheCursor) {
    start();
    char name[20] = "abc";
    LIST_ROW rows[2] = {{ROW_ENABLED, "zero"}, {ROW_ENABLED, "one"}};
    LIST_BOX lb = {2, 5, -1, 0, 0, nullptr, nullptr, rows};
    Table t;
    t.add(0, 0, 150, ITEM_LIST | ITEM_EXIT, -23, 2 + 5 * kLine, &lb);
    t.add(0, 140, 104, ITEM_STRING, -23, -1, name);
    // The text field has the focus; the cursor blinks on after 9 ticks and the list press ends
    // the dialog (without committing the field) while it is drawn.
    DIALOG_BOX* d = OpenDialog(t.done(), 20, 20, 0);
    ASSERT_NE(d, nullptr);
    const auto drawn = screen();
    script(at(700, "click", ListDialog::text_x, ListDialog::line_y(0)));
    std::vector<uint16_t> blinking;
    pc::schedule(pc::now_ms() + 650, [&] { blinking = screen(); });
    EXPECT_EQ(EditDialog(d), ITEM_LIST | ITEM_EXIT);
    ASSERT_FALSE(blinking.empty());
    const int FX = 20 + 11, FY = 20 + 140 + 11, B = FY - fonts->ascent + fonts->height;
    // While editing: the focus frame round the field and the cursor glyph after the text.
    EXPECT_EQ(blinking[size_t(B) * 640 + FX - 1], sys(-17));
    bool glyph = false;
    for (int r = 0; r < fonts->height; ++r)
        for (int c = 0; c < 8; ++c) glyph |= blinking[size_t(FY - fonts->ascent + r) * 640 + FX + 24 + c] == sys(-23);
    EXPECT_TRUE(glyph);
    // After the ending everything but the list (now showing its selection) is as OpenDialog drew it.
    const auto after = screen();
    for (int y = d->y1; y <= d->y2; ++y)
        for (int x = d->x1; x <= d->x2; ++x) {
            const bool list = x >= 31 && x <= 181 && y >= 31 && y <= 31 + 102;
            if (!list) {
                ASSERT_EQ(after[size_t(y) * 640 + x], drawn[size_t(y) * 640 + x]) << x << "," << y;
            }
        }
    int16_t clip[4];
    gr_library(GR_SAVE_CLIP, clip);
    EXPECT_EQ(clip[0], 0);
    EXPECT_EQ(clip[2], 639);
    EXPECT_EQ(clip[3], 479);
    CloseDialog(d);
    expect_balanced("endings");
}

TEST_F(MouseTest, NestedDialogsPutBackEachOthersScreen) {
    start();
    noise(9);
    const auto original = screen();
    char name[20] = "outer";
    int16_t count = 5;
    Table outer;
    outer.add(0, 20, 120, ITEM_STRING, -23, -1, name);
    outer.add(0, 60, 80, ITEM_BUTTON | ITEM_EXIT | 6, -23, -1, (void*)"More");
    outer.add(100, 60, 67, kOk, -23, -1);
    Table inner;
    inner.add(0, 20, 64, NUMBER_S16, -23, -1, &count);
    inner.add(0, 60, 67, kOk, -23, -1);
    inner.add(80, 60, 67, ITEM_BUTTON | ITEM_EXIT | BUTTON_CANCEL, -23, -1);

    DIALOG_BOX* a = OpenDialog(outer.done(), 20, 20, 0);
    ASSERT_NE(a, nullptr);
    const auto with_outer = screen();
    // "More" opens the inner dialog over the outer one, partly covering it.
    script("at 100 key x\n" + at(200, "click", 20 + 11 + 30, 20 + 60 + 11 - 6));
    EXPECT_EQ(EditDialog(a), ITEM_BUTTON | ITEM_EXIT | 6);
    EXPECT_STREQ(name, "outerx");
    DIALOG_BOX* b = OpenDialog(inner.done(), 60, 50, 0);
    ASSERT_NE(b, nullptr);
    // A click in the inner box, then OK.
    script("at 400 key Backspace\nat 500 key 7\n" + at(600, "click", 60 + 11 + 20, 50 + 60 + 11 - 6));
    EXPECT_EQ(EditDialog(b), kOk);
    EXPECT_EQ(count, 7);
    CloseDialog(b);
    // The outer dialog is back as its loop left it, and takes a click at once.
    auto now = screen();
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool field = x >= 31 && x <= 31 + 120 && y >= 31 + 20 - fonts->ascent && y <= 31 + 20 + fonts->height;
            if (!field) {
                ASSERT_EQ(now[size_t(y) * 640 + x], with_outer[size_t(y) * 640 + x]) << x << "," << y;
            }
        }
    script(at(400, "click", 20 + 11 + 100 + 20, 20 + 60 + 11 - 6));
    EXPECT_EQ(EditDialog(a), kOk);
    CloseDialog(a);
    EXPECT_TRUE(screen() == original);
    expect_balanced("nested");
}

}  // namespace
