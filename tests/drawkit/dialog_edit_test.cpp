// The editing loop driven by input scripts on the manual clock: keys into text and number fields
// (the enhanced keyboard's grey keys included), focus moves, sliders by key, check boxes and
// buttons, and the ways a dialog ends.
#include "tests/drawkit/dialog_fixture.h"

#include <cstring>

namespace {

using namespace dlgtest;

// Script lines for keys `names`, one every 60 ms from `from`.
std::string keys(const std::vector<std::string>& names, int from = 100) {
    // Times are relative: Dialogs::script adds the current machine time to each "at", so the same
    // lines work for a second session on one machine. A chord such as "Ctrl+U" is one name and
    // takes one slot, so three names give 100, 160 and 220.
    std::string s;
    for (const std::string& n : names) {
        s += "at " + std::to_string(from) + " key " + n + "\n";
        from += 60;
    }
    return s;
}

struct EditTest : Dialogs {};

// The tests compare the whole returned type word with this, so the button added to a table must
// carry exactly these flags.
constexpr uint16_t kOk = ITEM_BUTTON | ITEM_EXIT | ITEM_DEFAULT | BUTTON_OK;   // 0x3110

TEST_F(EditTest, TypedKeysAreStoredByTheFieldsSize) {
    // A non-null initial makes the case a text field and leaves number unused; a null one makes it
    // a number field. Only one of the two is bound to the item.
    struct Case {
        const char* what;
        uint16_t type;
        int width;
        const char* initial;     // text fields
        int32_t number;          // number fields
        std::vector<std::string> typed;
        bool with_default;
        const char* stored;      // text, or the number printed
        uint16_t returned;
    };
    // Worked values: typing 300 into a signed byte leaves 300 - 256 = 44. "12a4" stops at the
    // letter and gives 12. A text field holds width / 8 characters, so 104 pixels keep "a" to "m"
    // and drop "nop".
    const Case cases[] = {
        {"16-bit number takes the leading digits", NUMBER_S16, 64, nullptr, 0, {"1", "2", "a", "4", "Enter"}, true, "12", kOk},
        {"signed byte truncates", NUMBER_S8, 64, nullptr, 0, {"3", "0", "0", "Enter"}, true, "44", kOk},
        {"unsigned word", NUMBER_U16, 64, nullptr, 7, {"Backspace", "6", "5", "5", "3", "5", "Enter"}, true, "65535", kOk},
        {"32-bit number", NUMBER_S32, 96, nullptr, 0, {"Backspace", "-", "7", "0", "0", "0", "0", "0", "Enter"}, true, "-700000", kOk},
        {"104-pixel field keeps 13", ITEM_STRING, 104, "", 0,
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "Enter"}, true,
         "abcdefghijklm", kOk},
        {"Esc commits", ITEM_STRING, 104, "ab", 0, {"c", "Esc"}, true, "abc", DIALOG_ESCAPE},
        {"Enter without a default keeps the dialog", ITEM_STRING, 104, "ab", 0, {"c", "Enter", "d", "Esc"}, false, "abcd",
         DIALOG_ESCAPE},
        {"Backspace", ITEM_STRING, 104, "abc", 0, {"Backspace", "Esc"}, true, "ab", DIALOG_ESCAPE},
        {"Ctrl-U", ITEM_STRING, 104, "abc", 0, {"Ctrl+U", "x", "Esc"}, true, "x", DIALOG_ESCAPE},
        {"Ctrl-X", ITEM_STRING, 104, "abc", 0, {"Ctrl+X", "Esc"}, true, "", DIALOG_ESCAPE},
        {"Ctrl-W a word", ITEM_STRING, 104, "abc def", 0, {"Ctrl+W", "Esc"}, true, "abc ", DIALOG_ESCAPE},
        {"Ctrl-W spaces and a word", ITEM_STRING, 104, "abc def   ", 0, {"Ctrl+W", "Esc"}, true, "abc ", DIALOG_ESCAPE},
        {"Ctrl-W punctuation", ITEM_STRING, 104, "a,,,", 0, {"Ctrl+W", "Esc"}, true, "a", DIALOG_ESCAPE},
        {"Ctrl-W only spaces", ITEM_STRING, 104, "   ", 0, {"Ctrl+W", "Esc"}, true, "", DIALOG_ESCAPE},
        {"grey keys are not typed", ITEM_STRING, 104, "ab", 0,
         {"Up", "Down", "Left", "Right", "Home", "End", "Del", "Ins", "PgUp", "PgDn", "c", "Esc"}, true, "abc",
         DIALOG_ESCAPE},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh machine and a watchdog of its own, so a case cannot inherit keys
        // or dialog state from the one before.
        start();
        char text[100] = {};
        int32_t number = c.number;
        if (c.initial) std::strcpy(text, c.initial);
        Table t;
        // The cast gives both arms of the conditional a common type; char* and int32_t* have none.
        t.add(0, 20, c.width, c.type, -23, -1, c.initial ? static_cast<void*>(text) : &number);
        // Without this button Enter finds no default: "c", Enter, "d", Esc then goes on editing
        // and stores "abcd".
        if (c.with_default) t.add(0, 60, 67, kOk, -23, -1);
        EXPECT_EQ(session(t.done(), keys(c.typed)), c.returned) << c.what;
        if (c.initial) {
            EXPECT_STREQ(text, c.stored) << c.what;
        } else {
            char shown[24];
            // The number is printed through the item, whose type word tells its size and sign.
            // Comparing the int32_t directly would bring in upper bytes that a narrower field does
            // not own.
            dialog_detail::format_number(&t.items[0], shown, sizeof shown);
            EXPECT_STREQ(shown, c.stored) << c.what;
        }
    }
}

TEST_F(EditTest, StandardKeyboardCursorKeysAreNotTypedEither) {
    start(14, "keyboard=standard");
    char text[20] = "ab";
    Table t;
    // With no button in the table, Esc is what ends the session.
    t.add(0, 20, 104, ITEM_STRING, -23, -1, text);
    EXPECT_EQ(session(t.done(), keys({"Up", "Left", "Home", "Del", "Esc"})), DIALOG_ESCAPE);
    EXPECT_STREQ(text, "ab");
}

TEST_F(EditTest, TabAndShiftTabMoveBetweenFieldsWithoutWrapping) {
    start();
    char one[20] = "1", two[20] = "2";
    Table t;
    t.add(0, 20, 104, ITEM_STRING, -23, -1, one);
    t.add(0, 50, 104, ITEM_STRING, -23, -1, two);
    // The second Tab is pressed on the last field and stays there, so "y" joins "x" in two; with
    // wrapping it would land in one. The second Shift+Tab stays on the first field in the same
    // way, and Ctrl+Tab changes neither text.
    const auto r = session(t.done(), keys({"Tab", "x", "Tab", "y", "Shift+Tab", "Shift+Tab", "z", "Ctrl+Tab", "Esc"}));
    EXPECT_EQ(r, DIALOG_ESCAPE);
    EXPECT_STREQ(one, "1z");
    EXPECT_STREQ(two, "2xy");
}

TEST_F(EditTest, WithoutAMouseTabReachesEveryKindAndSpacePresses) {
    start(14, "mouse=off");
    ASSERT_EQ(MouseActive, 0);
    char text[20] = "t";
    int16_t check = 0, level = 5;
    uint8_t bits[256] = {};
    Table t;
    t.add(0, 20, 104, ITEM_STRING, -23, -1, text);
    t.add(10, 50, 16, ITEM_CHECK, -23, -1, &check);
    t.add(0, 70, 100, ITEM_SLIDER | 1, 20, 4, &level);
    t.add(120, 20, 16, ITEM_ICON, 16, 16, bits);           // no exit: not reachable
    t.add(140, 20, 16, ITEM_ICON | ITEM_EXIT, 16, 16, bits);
    t.add(0, 110, 67, kOk, -23, -1);
    t.add(80, 110, 67, ITEM_BUTTON | ITEM_EXIT | BUTTON_CANCEL, -23, -1);
    // string -> check (toggle) -> slider (right, right, PgDn) -> exit icon -> OK -> Cancel, Space.
    const auto r = session(t.done(), keys({"Tab", "Space", "Tab", "Right", "Right", "PgDn", "Tab", "Tab", "Tab", "Space"}));
    EXPECT_EQ(r, ITEM_BUTTON | ITEM_EXIT | BUTTON_CANCEL);
    EXPECT_EQ(check, 1);
    // 5 + 1 + 1 from the two Right keys, then a page of 3.
    EXPECT_EQ(level, 10);
    // Space on the focused exit icon ends with it; Enter on it too.
    level = 5;
    // The table already has its end marker, so items.data() is passed; another done() would append
    // a second one.
    EXPECT_EQ(session(t.items.data(), keys({"Tab", "Tab", "Tab", "Space"})), ITEM_ICON | ITEM_EXIT);
}

TEST_F(EditTest, FocusFramesOfEveryKindAreTakenOffAgain) {
    start(14, "mouse=off");
    noise(12);
    char text[20] = "abc";
    int16_t check = 1, level = 3;
    uint8_t bits[256];
    // Distinct bytes make a badly restored icon pixel show up in the comparison.
    for (int i = 0; i < 256; ++i) bits[i] = uint8_t(i);
    Table t;
    t.add(0, 20, 104, ITEM_STRING, -23, -1, text);
    t.add(10, 50, 16, ITEM_CHECK, -23, -1, &check);
    t.add(0, 70, 100, ITEM_SLIDER | 1, 20, 4, &level);
    t.add(120, 0, 100, ITEM_SLIDER, 20, 4, &level);
    t.add(150, 20, 16, ITEM_ICON | ITEM_EXIT, 16, 16, bits);
    t.add(0, 110, 67, kOk, -23, -1);
    // Opened by hand instead of through session, because the screen has to be captured between
    // opening and editing and again before closing.
    DIALOG_BOX* d = OpenDialog(t.done(), 20, 20, 0);
    ASSERT_NE(d, nullptr);
    // The reference picture, taken before the loop gives any item the focus. No key below changes
    // a value, so a later difference comes from the focus.
    const auto drawn = screen();
    // While each item has the focus its frame is on the screen; after Esc nothing of them is left.
    std::vector<bool> framed;
    std::string lines;
    for (int i = 0; i < 6; ++i) {
        const int at = 100 + 200 * i;
        lines += "at " + std::to_string(at) + " key Tab\n";
        // Samples fall at 200, 400 and so on to 1200 ms, midway between Tabs, and run while
        // EditDialog advances the clock. The fifth Tab reaches OK and the sixth stays there. The
        // captured locals must outlive these callbacks, which they do because Esc comes at 1500.
        pc::schedule(pc::now_ms() + uint64_t(at) + 100, [&] { framed.push_back(!(screen() == drawn)); });
    }
    script(lines + "at 1500 key Esc\n");
    EXPECT_EQ(EditDialog(d), DIALOG_ESCAPE);
    // Comparing whole vectors also fails when a sample did not run.
    EXPECT_EQ(framed, std::vector<bool>(6, true));
    EXPECT_TRUE(screen() == drawn);
    CloseDialog(d);
    expect_balanced("frames");
}

TEST_F(EditTest, SliderKeysStopAtTheEnds) {
    start(14, "mouse=off");
    int16_t v = 0;
    Table t;
    t.add(0, 20, 100, ITEM_SLIDER | 1, 20, 4, &v);   // positions 0..16, page steps of 3
    // Called once, outside the loop, since each call appends an end marker; all the cases share
    // this table and one machine.
    DIALOG_ITEM* items = t.done();
    struct Case {
        int16_t from;
        std::vector<std::string> keys;
        int16_t to;
    };
    // A page that does not fit is refused, not shortened: PgDn from 14 would give 17, past 16, so
    // it stays at 14, while 13 goes to exactly 16. PgUp from 2 likewise stays at 2.
    const Case cases[] = {
        {0, {"Left"}, 0},   {0, {"Up"}, 0},         {16, {"Right"}, 16}, {16, {"Down"}, 16},
        {5, {"Home"}, 0},   {5, {"End"}, 16},       {5, {"PgUp"}, 2},    {2, {"PgUp"}, 2},
        {5, {"PgDn"}, 8},   {14, {"PgDn"}, 14},     {13, {"PgDn"}, 16},  {7, {"Down", "Up", "Up"}, 6},
    };
    for (const Case& c : cases) {
        // Set before session, because the slider takes its starting position from the variable
        // when the dialog opens.
        v = c.from;
        auto k = c.keys;
        k.push_back("Esc");
        EXPECT_EQ(session(items, keys(k)), DIALOG_ESCAPE);
        EXPECT_EQ(v, c.to) << c.from << " " << c.keys[0];
    }
}

TEST_F(EditTest, LinkedNumberAndSliderFollowEachOtherWithTheirBase) {
    start();
    struct Pair {
        int16_t value, base;
    } pair = {25, 20};
    Table t;
    t.add(0, 20, 64, ITEM_LINKED_NUMBER, -23, -1, &pair);
    t.add(0, 50, 100, ITEM_SLIDER | 1 | SLIDER_LINKED | SLIDER_BASE, 20, 4, nullptr);
    // The slider points at the number's item, not at a variable. The address stays valid through
    // done() because Table reserves room for 64 items; growing past that would leave it dangling.
    t.items[1].p = &t.items[0];
    DIALOG_ITEM* items = t.done();
    script(keys({"Backspace", "Backspace", "3", "0", "Esc"}));
    DIALOG_BOX* d = OpenDialog(items, 20, 20, 0);
    ASSERT_NE(d, nullptr);
    // Position is value minus base: 25 - 20 = 5 on opening, and 30 - 20 = 10 once 30 has been
    // typed.
    EXPECT_EQ(d->sliders[1]->pos, 5);
    EXPECT_EQ(EditDialog(d), DIALOG_ESCAPE);
    EXPECT_EQ(pair.value, 30);
    EXPECT_EQ(d->sliders[1]->pos, 10);
    // The slider moved by the program's call writes the field.
    update_slider(d, &items[1], 99);
    EXPECT_EQ(pair.value, 36);
    EXPECT_EQ(d->sliders[1]->pos, 16);
    CloseDialog(d);
    expect_balanced("linked");
}

}  // namespace
