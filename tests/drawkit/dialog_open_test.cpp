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
    // The code is passed negative and the value is 100 plus its size, so -14 becomes 114 and -30
    // becomes 130, and no two codes share a colour.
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
    // Widths are x plus the item's width plus 21: the box gives 10 + 50 + 21 = 81, the list 0 +
    // 120 + 21 = 141. The button comes out two pixels wider, 67 + 23 = 90. A vertical slider
    // carries its length in the width field, so its 100 turns up in the height, 100 + 21 = 121.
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
    // Unmoved, the box would end at 600 + 199 = 799. It is shifted as a whole, so the left edge
    // follows: 631 - 199 = 432.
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
    // A clip unlike the full screen that an open dialog sets, so that a refusal which had already
    // changed it would show below.
    gr_library(GR_SET_CLIP, 10, 20, 300, 200);
    const auto before = screen();
    Table t;
    // The dialog would be 640 + 21 = 661 pixels wide, more than the screen's 640, so moving it
    // cannot help.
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
    // Without ROW_ENABLED row 7 cannot be selected; the third case asks for it and expects -1.
    rows[7].flags = 0;
    struct Case {
        int selected, top, selected_after;
    };
    // With ten of thirty lines in view, selection 5 is on the first page, and 25 gives top 20, the
    // last top that still fills the list (30 - 10). Row 7 is disabled, -1 is no selection and 40
    // is past the last row, so those three end with nothing selected and the list at its start.
    for (Case c : {Case{5, 0, 5}, Case{25, 20, 25}, Case{7, 0, -1}, Case{-1, 0, -1}, Case{40, 0, -1}}) {
        // Old selection flags go on the whole list first, so opening has to clear them as well as
        // set the new one. The OR leaves row 7 disabled.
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
        // Two rows exist in both cases; the lines in view are what is refused. 49 lines in a
        // height of 50 leave about one pixel a line.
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
        // Row 1 is selected beforehand, so opening alone copies its text; no event is needed.
        EXPECT_STREQ(text, "b");
        CloseDialog(d);
    }
    expect_balanced("refusals");
}

// A dialog with one of every kind, for the restore tests.
struct Everything {
    // The items below hold the addresses of these fields, so the object must stay where it was
    // built while its dialog is open. The items of a copy would still point into the original.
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
        // This right edge sets the dialog's width: 180 + 120 + 21 = 321.
        t.add(180, 0, 120, ITEM_LIST, -23, 60, &list);
        t.add(180, 70, 16, ITEM_ICON | ITEM_EXIT, 16, 16, bits);
        // The two buttons set the height: a button adds 24 below its y, so 140 + 24 = 164.
        t.add(0, 140, 67, ITEM_BUTTON | ITEM_EXIT | ITEM_DEFAULT | BUTTON_OK, -23, -1);
        t.add(100, 140, 67, ITEM_BUTTON | ITEM_EXIT | BUTTON_CANCEL, -23, -1);
        // The restore test enlarges this item by its index, 11, so it has to keep that place in
        // the table.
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
        // The dialog lies mostly outside this clip, so saving, drawing and putting back work only
        // if the clip is widened for them and restored afterwards.
        gr_library(GR_SET_CLIP, 5, 5, 100, 100);
        const auto before = screen();
        Everything e;
        if (c.form == SAVED_ROWS) {
            // The filled box grows the dialog to 560 + 21 = 581 by 160 + 280 + 21 = 461, which is
            // 267841 pixels before the shadow. The other cases keep the dialog at 321 by 164.
            DIALOG_ITEM& big = e.t.items[11];
            big.x = 0;
            big.y = 160;
            big.width = 560;
            big.b = 280;
        }
        DIALOG_BOX* d = OpenDialog(e.items, 20, 30, 0);
        ASSERT_NE(d, nullptr) << c.mode;
        EXPECT_EQ(d->saved_form, c.form) << c.mode;
        // Without this check a dialog that drew nothing would pass the comparison after closing.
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

namespace {

using namespace dlgtest;

struct OpenFailTest : Dialogs {
    // The state a refused OpenDialog must leave alone.
    struct State {
        std::vector<uint16_t> pixels;
        int16_t clip[4];
        unsigned long free_memory;
        int handles;
    };
    static State state() {
        State s;
        s.pixels = screen();
        gr_library(GR_SAVE_CLIP, s.clip);
        // Free memory shows a conventional block left allocated; the handle count shows one left
        // in extended or expanded memory.
        s.free_memory = dos::coreleft();
        s.handles = mem::xms_live_handles() + mem::ems_live_handles();
        return s;
    }
    static void expect_same(const State& a, const State& b, const std::string& what) {
        EXPECT_TRUE(a.pixels == b.pixels) << what;
        EXPECT_EQ(std::memcmp(a.clip, b.clip, sizeof a.clip), 0) << what;
        EXPECT_EQ(a.free_memory, b.free_memory) << what;
        EXPECT_EQ(a.handles, b.handles) << what;
    }
};

TEST_F(OpenFailTest, EachAllocationFailingInTurnLeavesNothingBehind) {
    for (const char* machine : {"", "xms=0,ems=0"}) {
        start(14, machine);
        noise(6);
        gr_library(GR_SET_CLIP, 3, 4, 500, 400);
        Everything e;
        // One dialog first, so that the modules' own one-time tables are in place.
        CloseDialog(OpenDialog(e.items, 20, 30, 0));
        const State before = state();
        int refused = 0;
        // The nth allocation from here on fails, one round for each nth. A round ends in a
        // refusal, or in an open dialog when the failed block could be spared or nth is beyond
        // what opening allocates.
        for (int nth = 1; nth < 60; ++nth) {
            dos::fault::fail_alloc(nth);
            DIALOG_BOX* d = OpenDialog(e.items, 20, 30, 0);
            // Disarmed before closing: with nth larger than the number of allocations in opening,
            // the failure is still pending and would strike CloseDialog.
            dos::fault::clear();
            if (d) {
                // The failed allocation was one the dialog can do without (a whole-area window):
                // the screen still comes back.
                CloseDialog(d);
                expect_same(state(), before, std::string(machine) + " closed after failure " + std::to_string(nth));
                // An early success proves nothing about later allocations, as one of them may
                // still be vital. The search therefore stops at the first success past 40, not at
                // the first of all.
                if (nth > 40) break;
                continue;
            }
            ++refused;
            expect_same(state(), before, std::string(machine) + " allocation " + std::to_string(nth));
            expect_balanced("allocation failure");
        }
        // Guards against a loop in which the armed failures did not strike and the dialog simply
        // opened each time.
        EXPECT_GE(refused, 5) << machine;
    }
}

TEST_F(OpenFailTest, WholeSaveComesBackRowByRowWhenTheWindowIsShortAtClosing) {
    start();
    noise(8);
    const auto before = screen();
    Everything e;
    DIALOG_BOX* d = OpenDialog(e.items, 20, 30, 0);
    ASSERT_NE(d, nullptr);
    // A precondition: with a store in rows from the start, closing would go row by row anyway and
    // the switch would go untested.
    EXPECT_EQ(d->saved_form, SAVED_WHOLE);
    // The whole-area window cannot be had at closing: rows, one by one.
    dos::fault::fail_alloc(1);
    CloseDialog(d);
    dos::fault::clear();
    EXPECT_TRUE(screen() == before);
    expect_balanced("mixed");
}

TEST_F(OpenFailTest, WithoutAFreeTrapSlotTheDialogIsRefused) {
    start();
    noise(2);
    Everything e;
    CloseDialog(OpenDialog(e.items, 20, 30, 0));
    int slots[MAX_MOUSE_TRAPS];
    // Fills the trap table and keeps the slot numbers, so that one can be given back below. The
    // rectangle at the right edge is clear of the dialog, which ends at x 340.
    for (int& s : slots) ASSERT_GE(s = SetMouseTrap(600, 0, 639, 10, 1), 0);
    const State before = state();
    EXPECT_EQ(OpenDialog(e.items, 20, 30, 0), nullptr);
    expect_same(state(), before, "no trap");
    RemoveMouseTrap(slots[5]);
    DIALOG_BOX* d = OpenDialog(e.items, 20, 30, 0);
    ASSERT_NE(d, nullptr);
    // The sole free slot is the one just given back, so the dialog must land in it.
    EXPECT_EQ(d->trap, 5);
    CloseDialog(d);
    EXPECT_TRUE(screen() == before.pixels);
    expect_balanced("traps");
}

struct Repaint {
    int calls = 0;
    int16_t x = 0, y = 0, w = 0, h = 0;
};
// The redraw routine is a plain function without captures, so the record of its calls lives
// outside the test, which resets it before use.
Repaint repaint;
void count_repaint(int16_t x, int16_t y, int16_t w, int16_t h) {
    ++repaint.calls;
    repaint.x = x;
    repaint.y = y;
    repaint.w = w;
    repaint.h = h;
}

TEST_F(OpenFailTest, WithARedrawRoutineNothingIsSavedAndTheRoutineRepaints) {
    start();
    repaint = Repaint{};
    EXPECT_EQ(set_redraw(count_repaint), nullptr);
    Everything e;
    const int handles = mem::xms_live_handles() + mem::ems_live_handles();
    DIALOG_BOX* d = OpenDialog(e.items, 20, 30, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->background, nullptr);
    EXPECT_EQ(mem::xms_live_handles() + mem::ems_live_handles(), handles);
    EXPECT_EQ(repaint.calls, 0);
    CloseDialog(d);
    EXPECT_EQ(repaint.calls, 1);
    EXPECT_EQ(repaint.x, 20);
    EXPECT_EQ(repaint.y, 30);
    // Box width 321, shadow 7 and one more pixel make 329 columns from x 20. The height works out
    // the same way: 164 + 8 = 172.
    EXPECT_EQ(repaint.w, 321 + 7 + 1);
    EXPECT_EQ(repaint.h, 164 + 7 + 1);
    EXPECT_EQ(set_redraw(nullptr), count_repaint);
    expect_balanced("redraw");
}

TEST_F(OpenFailTest, ClickDialogWaitsForEscEnterOrAClick) {
    start();
    Table t;
    // This button has no ITEM_EXIT, yet Enter and a click must both end the wait on it.
    t.add(0, 20, 67, ITEM_BUTTON | ITEM_DEFAULT | BUTTON_OK, -23, -1);
    t.add(80, 20, 67, ITEM_BUTTON | ITEM_EXIT | BUTTON_CANCEL, -23, -1);
    t.add(160, 20, 67, ITEM_BUTTON | ITEM_EXIT | BUTTON_RETRY, -23, -1);
    DIALOG_BOX* d = OpenDialog(t.done(), 20, 20, 0);
    ASSERT_NE(d, nullptr);
    int16_t index = -1, code = 0;
    struct Case {
        const char* input;
        int index;
        int code;
    };
    // Key a ends nothing, so the first case returns on Esc, with the cancel button and the same
    // code as a click on it. In the last case the click at 600, 400 misses the dialog, and the
    // wait goes on until the one at 700. The clicks at 51, 131 and 211 are 80 apart, like the
    // buttons.
    const Case cases[] = {
        {"at 100 key a\nat 200 key Esc\n", 1, 0x3011},
        {"at 100 key Enter\n", 0, 0x3100},
        {"at 100 click 131 45\n", 1, 0x3011},
        {"at 100 click 211 45\n", 2, 1},   // the event's button word
        {"at 100 click 600 400\nat 700 click 51 45\n", 0, 1},
    };
    for (const Case& c : cases) {
        script(c.input);
        // One dialog serves the whole table of cases, so ClickDialog must leave it open and usable
        // when it returns.
        DIALOG_ITEM* it = ClickDialog(d, &index, &code);
        run_script();
        EXPECT_EQ(index, c.index) << c.input;
        EXPECT_EQ(code, c.code) << c.input;
        EXPECT_EQ(it, &t.items[size_t(c.index)]) << c.input;
    }
    CloseDialog(d);
    expect_balanced("click dialog");
}

}  // namespace
