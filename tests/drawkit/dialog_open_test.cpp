// Opening and closing dialogs and drawing their items: sizing and fitting, the saved screen put
// back exactly (whole, row by row, nested, through the redraw routine), failures that leave
// nothing behind, and the pixels of items whose layout the arithmetic fixes.
#include "tests/drawkit/dialog_fixture.h"

#include <cstring>

#include "platform/mem/mem.h"

namespace {

using namespace dlgtest;

// Distinct colours for the system colours the dialogs use, so every pixel tells its role.
void define_colors() {
    for (int n = 14; n <= 30; ++n) gr_library(GR_SET_SYSTEM_COLOR, -n, 100 + n, nullptr);
}
[[maybe_unused]] uint16_t col(int n) { return uint16_t(100 - n); }

struct OpenTest : Dialogs {};

TEST_F(OpenTest, BoxSizeComesFromTheLargestItemEdges) {
    start();
    struct Case {
        const char* what;
        DIALOG_ITEM item;
        int width, height;
    };
    static int16_t value = 0;
    static LIST_ROW rows[3] = {{ROW_ENABLED, "a"}, {ROW_ENABLED, "b"}, {ROW_ENABLED, "c"}};
    static LIST_BOX list = {3, 3, -1, 0, 0, nullptr, nullptr, rows};
    static uint8_t bits[64] = {};
    const Case cases[] = {
        {"text", {0, 0, 100, ITEM_TEXT, 0, -1, (void*)"x"}, 121, 22},
        {"box", {10, 5, 50, ITEM_BOX, 0, 30, nullptr}, 81, 56},
        {"list", {0, 0, 120, ITEM_LIST, 0, 50, &list}, 141, 71},
        {"icon", {4, 4, 16, ITEM_ICON, 16, 2, bits}, 41, 42},
        {"button", {0, 20, 67, ITEM_BUTTON | ITEM_EXIT, 0, -1, nullptr}, 90, 44},
        {"horizontal slider", {0, 0, 100, ITEM_SLIDER | 1, 10, 2, &value}, 121, 37},
        {"vertical slider", {0, 0, 100, ITEM_SLIDER, 10, 2, &value}, 38, 121},
    };
    for (const Case& c : cases) {
        Table t;
        t.items.push_back(c.item);
        DIALOG_BOX* d = OpenDialog(t.done(), 20, 20, 0);
        ASSERT_NE(d, nullptr) << c.what;
        EXPECT_EQ(d->width, c.width) << c.what;
        EXPECT_EQ(d->height, c.height) << c.what;
        EXPECT_EQ(d->x2 - d->x1 + 1, d->width) << c.what;
        EXPECT_EQ(d->saved_rows, d->height + _shadow_length) << c.what;
        CloseDialog(d);
        expect_balanced(c.what);
    }
}

TEST_F(OpenTest, BoxIsMovedOntoTheScreenWithItsShadow) {
    start();
    Table t;
    t.add(0, 0, 179, ITEM_BOX, 0, 79);   // 200 x 100
    DIALOG_ITEM* items = t.done();
    DIALOG_BOX* d = OpenDialog(items, 600, 400, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->x2, 631);
    EXPECT_EQ(d->y2, 472);
    EXPECT_EQ(d->x1, 432);
    CloseDialog(d);
    // At x2 = maxx - shadow the last shadow column would be off the screen: the box moves by one.
    d = OpenDialog(items, 639 - 7 - 199, 10, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->x2, 631);
    CloseDialog(d);
    // One pixel further left it fits as it is.
    d = OpenDialog(items, 639 - 7 - 200, 10, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->x2, 631);
    EXPECT_EQ(d->x1, 432);
    CloseDialog(d);
    expect_balanced("fit");
}

TEST_F(OpenTest, TooWideBoxIsRefusedWithScreenAndClipUnchanged) {
    start();
    noise();
    gr_library(GR_SET_CLIP, 10, 20, 300, 200);
    const auto before = screen();
    Table t;
    t.add(0, 0, 640, ITEM_TEXT, 0, -1, (void*)"wide");
    EXPECT_EQ(OpenDialog(t.done(), 0, 0, 0), nullptr);
    EXPECT_EQ(screen(), before);
    int16_t clip[4];
    gr_library(GR_SAVE_CLIP, clip);
    EXPECT_EQ(clip[0], 10);
    EXPECT_EQ(clip[3], 200);
    expect_balanced("too wide");
}

TEST_F(OpenTest, ListTopFollowsTheSelection) {
    start();
    std::vector<LIST_ROW> rows(30, LIST_ROW{ROW_ENABLED, "row"});
    rows[7].flags = 0;
    struct Case {
        int selected, top, selected_after;
    };
    for (Case c : {Case{5, 0, 5}, Case{25, 20, 25}, Case{7, 0, -1}, Case{-1, 0, -1}, Case{40, 0, -1}}) {
        for (auto& r : rows) r.flags |= ROW_SELECTED;
        LIST_BOX lb = {30, 10, int16_t(c.selected), 3, 0, nullptr, nullptr, rows.data()};
        Table t;
        t.add(0, 0, 150, ITEM_LIST, 0, 162, &lb);
        DIALOG_BOX* d = OpenDialog(t.done(), 10, 10, 0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(lb.top, c.top) << c.selected;
        EXPECT_EQ(lb.selected, c.selected_after) << c.selected;
        for (int r = 0; r < 30; ++r)
            EXPECT_EQ((rows[size_t(r)].flags & ROW_SELECTED) != 0, r == c.selected_after) << c.selected << " row " << r;
        CloseDialog(d);
    }
}

TEST_F(OpenTest, BadTablesAreRefused) {
    start();
    int16_t v = 0;
    char text[20] = "";
    LIST_ROW rows[2] = {{ROW_ENABLED, "a"}, {ROW_ENABLED, "b"}};
    // A linked slider whose item is no linked number.
    {
        Table t;
        t.add(0, 20, 60, ITEM_NUMBER | 0x10, 0, -1, &v);
        t.add(0, 40, 100, ITEM_SLIDER | 1 | SLIDER_LINKED, 10, 1, nullptr);
        t.items[1].p = &t.items[0];
        EXPECT_EQ(OpenDialog(t.done(), 10, 10, 0), nullptr);
    }
    // A list linked to a box.
    {
        Table t;
        LIST_BOX lb = {2, 2, 0, 0, 0, nullptr, nullptr, rows};
        t.add(0, 0, 20, ITEM_BOX, 0, 20);
        t.add(0, 30, 100, ITEM_LIST, 0, 60, &lb);
        lb.link = &t.items[0];
        EXPECT_EQ(OpenDialog(t.done(), 10, 10, 0), nullptr);
    }
    // Lists without room for their lines, or with none.
    for (int visible : {0, 49}) {
        Table t;
        LIST_BOX lb = {2, int16_t(visible), -1, 0, 0, nullptr, nullptr, rows};
        t.add(0, 0, 100, ITEM_LIST, 0, 50, &lb);
        EXPECT_EQ(OpenDialog(t.done(), 10, 10, 0), nullptr) << visible;
    }
    // A slider too short for its thumb.
    {
        Table t;
        t.add(0, 0, 47, ITEM_SLIDER | 1, 10, 1, &v);
        EXPECT_EQ(OpenDialog(t.done(), 10, 10, 0), nullptr);
    }
    // An empty table.
    {
        Table t;
        EXPECT_EQ(OpenDialog(t.done(), 10, 10, 0), nullptr);
    }
    // A list linked to a text field is fine, and gets the selected row.
    {
        Table t;
        LIST_BOX lb = {2, 2, 1, 0, 0, nullptr, nullptr, rows};
        t.add(0, 10, 80, ITEM_STRING, 0, -1, text);
        t.add(0, 30, 100, ITEM_LIST, 0, 60, &lb);
        lb.link = &t.items[0];
        DIALOG_BOX* d = OpenDialog(t.done(), 10, 10, 0);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(text, "b");
        CloseDialog(d);
    }
    expect_balanced("refusals");
}

// A dialog with one of every kind, for the restore tests.
struct Everything {
    int16_t check = 1, radio_a = 1, radio_b = 0, slider = 3, number = 42;
    char name[20] = "name";
    LIST_ROW rows[4] = {{ROW_ENABLED, "one"}, {ROW_ENABLED | ROW_MARKED, "two"}, {0, "off"}, {ROW_ENABLED, "four"}};
    LIST_BOX list = {4, 3, 1, 0, '*', nullptr, nullptr, rows};
    uint8_t bits[16 * 16] = {};
    Table t;
    DIALOG_ITEM* items;
    Everything() {
        for (int i = 0; i < 256; ++i) bits[i] = uint8_t(i);
        t.add(0, 10, 120, ITEM_TEXT, -23, -1, (void*)"Everything");
        t.add(10, 40, 16, ITEM_CHECK, -23, -1, &check);
        t.add(40, 40, 16, ITEM_RADIO + 2, -23, -1, &radio_a);
        t.add(70, 40, 16, ITEM_RADIO + 2, -23, -1, &radio_b);
        t.add(0, 70, 104, ITEM_STRING, -23, -1, name);
        t.add(120, 70, 48, NUMBER_S16, -23, -1, &number);
        t.add(0, 90, 100, ITEM_SLIDER | 1, 20, 5, &slider);
        t.add(180, 0, 120, ITEM_LIST, -23, 60, &list);
        t.add(180, 70, 16, ITEM_ICON | ITEM_EXIT, 16, 16, bits);
        t.add(0, 140, 67, ITEM_BUTTON | ITEM_EXIT | ITEM_DEFAULT | BUTTON_OK, -23, -1);
        t.add(100, 140, 67, ITEM_BUTTON | ITEM_EXIT | BUTTON_CANCEL, -23, -1);
        t.add(200, 100, 40, ITEM_BOX | ITEM_FILLED, -23, 20);
        items = t.done();
    }
};

TEST_F(OpenTest, ClosingPutsBackTheExactScreenWholeOrRowByRow) {
    // The store mapped in one window (small box), or row by row (a box whose store needs more
    // conventional memory than there is in mode 26), with and without a mouse.
    struct Case {
        int mode;
        const char* machine;
        int8_t form;
    };
    for (Case c : {Case{14, "", SAVED_WHOLE}, Case{26, "conv=256", SAVED_ROWS}, Case{11, "mouse=off", SAVED_WHOLE}}) {
        start(c.mode, c.machine);
        define_colors();
        noise(3);
        gr_library(GR_SET_CLIP, 5, 5, 100, 100);
        const auto before = screen();
        Everything e;
        if (c.form == SAVED_ROWS) {
            DIALOG_ITEM& big = e.t.items[11];
            big.x = 0;
            big.y = 160;
            big.width = 560;
            big.b = 280;
        }
        DIALOG_BOX* d = OpenDialog(e.items, 20, 30, 0);
        ASSERT_NE(d, nullptr) << c.mode;
        EXPECT_EQ(d->saved_form, c.form) << c.mode;
        EXPECT_NE(screen(), before);
        int16_t clip[4];
        gr_library(GR_SAVE_CLIP, clip);
        EXPECT_EQ(clip[2], info.maxx) << "open dialogs leave the whole screen as the clip";
        CloseDialog(d);
        EXPECT_TRUE(screen() == before) << c.mode;
        gr_library(GR_SAVE_CLIP, clip);
        EXPECT_EQ(clip[0], 5);
        EXPECT_EQ(clip[2], 100);
        expect_balanced(c.machine);
        EXPECT_EQ(mem::xms_live_handles() + mem::ems_live_handles(), 0);
    }
}

}  // namespace
