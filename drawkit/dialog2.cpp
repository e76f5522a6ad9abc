// Dialogs: the modal editing loop and the functions it uses (see dialog.h): keyboard focus and
// its frame, text and number fields with a blinking cursor, check boxes and radio buttons, push
// buttons, sliders and lists by keyboard and mouse.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "drawkit/dialog.h"
#include "drawkit/globals.h"

using namespace dialog_detail;

namespace {

constexpr int kEditSize = 82;      // the edit buffer: 81 characters and the terminator
constexpr int kEditMax = 81;
constexpr int kStringCopy = 80;    // characters of a text field loaded into the buffer
constexpr uint8_t kCursorGlyph = 0x1E;

// Scan codes.
constexpr uint8_t SC_ESC = 0x01, SC_TAB = 0x0F, SC_ENTER = 0x1C, SC_PAD_ENTER = 0xE0, SC_SPACE = 0x39,
                  SC_HOME = 0x47, SC_UP = 0x48, SC_PGUP = 0x49, SC_LEFT = 0x4B, SC_RIGHT = 0x4D,
                  SC_END = 0x4F, SC_DOWN = 0x50, SC_PGDN = 0x51, SC_CTRL_TAB = 0x94, SC_ALT_TAB = 0xA5;

// These are the values kind() returns, the type word shifted right by 12: ITEM_BUTTON 0x3000 gives
// 3. Fields have kind 0 and no constant here, so switches write case 0.
constexpr int KIND_TEXT = ITEM_TEXT >> 12, KIND_BOX = ITEM_BOX >> 12, KIND_BUTTON = ITEM_BUTTON >> 12,
              KIND_ICON = ITEM_ICON >> 12, KIND_SLIDER = ITEM_SLIDER >> 12, KIND_LIST = ITEM_LIST >> 12;

// The item must lie in the dialog's own table. The result also indexes dlg->sliders, which runs
// parallel to the items.
int index_of(const DIALOG_BOX* dlg, const DIALOG_ITEM* it) { return int(it - dlg->items); }
bool button_or_icon(const DIALOG_ITEM* it) { return kind(it) == KIND_BUTTON || kind(it) == KIND_ICON; }

void fill(int color, int x1, int y1, int x2, int y2) {
    gr_library(GR_SET_COLOR, color);
    gr_library(GR_MOVE_TO, x1, y1);
    gr_library(GR_BAR_TO, x2, y2);
}

// Clears text cells from x1 to x2 (pixels) of a field's line in the field's background.
void clear_cells(DIALOG_BOX* dlg, DIALOG_ITEM* it, int x1, int x2) {
    const int Y = item_y(dlg, it), h = font_h(), asc = font_asc();
    hide_pointer();
    gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
    // The bar covers one text cell in height, both ends included: with Y 100, h 16 and asc 12 it
    // fills rows 88 to 103.
    fill(back_color(it, dlg->style), x1, Y - asc, x2, Y + h - asc - 1);
    show_pointer();
}

void draw_chars(DIALOG_BOX* dlg, DIALOG_ITEM* it, int x, const char* s) {
    hide_pointer();
    gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
    gr_library(GR_TEXT_COLOR, int(it->a));
    gr_library(GR_TEXT_BACKGROUND, -1);
    gr_library(GR_TEXT_POS, x, item_y(dlg, it));
    gr_library(GR_TEXT, s);
    show_pointer();
}

// The interior of a field's text line, (X, B - 1) to (X + width - 1, B - h) with B its bottom.
void clip_to_field(DIALOG_BOX* dlg, DIALOG_ITEM* it) {
    const int X = item_x(dlg, it), B = item_y(dlg, it) + font_h() - font_asc();
    gr_library(GR_SET_CLIP, X, B - 1, X + it->width - 1, B - font_h());
}

void clip_to_box(DIALOG_BOX* dlg) {
    gr_library(GR_SET_CLIP, int(dlg->x1), int(dlg->y1), int(dlg->x2), int(dlg->y2));
}

// The focus frame's rectangle of an item; false for kinds without one.
bool frame_rect(DIALOG_BOX* dlg, DIALOG_ITEM* it, int r[4]) {
    const int X = item_x(dlg, it), Y = item_y(dlg, it), h = font_h();
    switch (kind(it)) {
    case 0:
        if (is_toggle(it)) {
            // The item point is the centre of the mark, so the frame is a square around it: X 100
            // and h 16 give 92 to 108.
            r[0] = X - h / 2;
            r[1] = Y - h / 2;
            r[2] = r[0] + h;
            r[3] = r[1] + h;
        } else {
            // The frame lies one pixel outside the text cell. With Y 100, h 16 and asc 12 the text
            // fills rows 88 to 103, B is 104 and the frame uses rows 104 and 87. The corners go
            // from bottom to top, which the outline functions accept.
            const int B = Y + h - font_asc();
            r[0] = X - 1;
            r[1] = B;
            r[2] = X + it->width;
            r[3] = B - h - 1;
        }
        return true;
    case KIND_BUTTON:
        r[0] = X - 1;
        r[1] = Y + 1;
        r[2] = X + it->width - 1;
        r[3] = Y - h - 3;
        return true;
    case KIND_ICON:
        r[0] = X - 1;
        r[1] = Y - 1;
        r[2] = X + it->width;
        r[3] = Y + it->a;
        return true;
    case KIND_SLIDER:
        r[0] = X - 1;
        r[1] = Y - 1;
        r[2] = horizontal_slider(it) ? X + it->width : X + 16;
        r[3] = horizontal_slider(it) ? Y + 16 : Y + it->width;
        return true;
    default:
        return false;
    }
}

// Whether the outline of r fits the dialog's outline buffer (4 x (width + height) bytes).
bool outline_fits(const DIALOG_BOX* dlg, const int r[4]) {
    // An outline of n by m pixels takes 2 x (n + m) words, and the buffer holds 2 x (width +
    // height) words. A 100 by 20 frame therefore needs 240 words.
    const long n = std::abs(r[2] - r[0]) + 1, m = std::abs(r[3] - r[1]) + 1;
    return 2 * (n + m) <= 2L * (dlg->width + dlg->height);
}

// The first default button or icon of the table (type high byte 31h or 41h), or NULL.
DIALOG_ITEM* default_item(DIALOG_BOX* dlg) {
    for (int i = 0; i < dlg->count; ++i) {
        const int hi = dlg->items[i].type >> 8;
        if (hi == 0x31 || hi == 0x41) return &dlg->items[i];
    }
    return nullptr;
}

DIALOG_ITEM* next_selectable(DIALOG_BOX* dlg, DIALOG_ITEM* from, int step) {
    // The search starts beside the current item and does not wrap, so Tab on the last selectable
    // item finds nothing and the focus stays.
    for (int i = index_of(dlg, from) + step; i >= 0 && i < dlg->count; i += step)
        if (selectable_item(&dlg->items[i])) return &dlg->items[i];
    return nullptr;
}

// The highest position is the total less one page: total 100 and page 10 give 90.
int slider_end(const DIALOG_ITEM* it) { return it->a - it->b; }

// Stores a number field's buffer: atol, truncated to the field's size.
void store_number(DIALOG_ITEM* it, const char* buffer) {
    if (!it->p) return;
    // Text without a leading number gives 0, and a value too large for the field keeps only its
    // low bits: 300 in a signed 8-bit field is stored as 44.
    const long v = std::atol(buffer);
    switch (number_size(it)) {
    case 0: *static_cast<int8_t*>(it->p) = int8_t(v); break;
    case 1: *static_cast<int16_t*>(it->p) = int16_t(v); break;
    case 2: *static_cast<uint16_t*>(it->p) = uint16_t(v); break;
    case 3: *static_cast<int32_t*>(it->p) = int32_t(v); break;
    default: break;
    }
}

// Where Ctrl-W cuts the buffer: before the last word (and the spaces after it).
int word_start(const char* buf, int pos) {
    // The character functions need non-negative values, so characters above 127 are converted
    // before the tests.
    auto at = [&](int i) { return static_cast<unsigned char>(buf[i]); };
    // For "abc def  " with pos 9 the spaces are skipped back to 7, then the word back to 4, and
    // the buffer keeps "abc ".
    int i = pos;
    while (i > 0 && std::isspace(at(i - 1))) --i;
    if (i == 0) return 0;
    const unsigned char c = at(i - 1);
    // A run of punctuation counts as a word of its own: "a.b.." with pos 5 is cut at 3.
    if (std::ispunct(c)) {
        while (i > 0 && std::ispunct(at(i - 1))) --i;
    } else if (std::iscntrl(c)) {
        --i;
    } else {
        while (i > 0 && !std::isspace(at(i - 1)) && !std::ispunct(at(i - 1)) && !std::iscntrl(at(i - 1))) --i;
    }
    return i;
}

// The state of one EditDialogUpdate call.
struct Editor {
    DIALOG_BOX* dlg;
    SLIDER_CALLBACK cb;
    // Not null once the loop runs, since the editor's methods use it unchecked.
    DIALOG_ITEM* focus = nullptr;
    // The working text of the focused field. Typing changes only this copy; the caller's variable
    // is written by update_item.
    char buffer[kEditSize] = {};
    // Both the length of the text and the cursor's column, as editing happens only at the end.
    // Columns are 8 pixels wide.
    int pos = 0;
    bool cursor_on = false;
    int timer = -1;
    // Setting this stops the loop once the current event has been handled; its type word becomes
    // the result.
    DIALOG_ITEM* ending = nullptr;

    int X() const { return item_x(dlg, focus); }
    int Y() const { return item_y(dlg, focus); }

    // new_item returns the text length, which puts the cursor behind the last character.
    void reload() { pos = new_item(focus, buffer); }

    // The order matters. The old field is stored while focus and buffer still belong to it, and
    // its frame is removed before the new one is drawn, because dlg->edges holds a single saved
    // outline. The buffer is loaded last, for the new item.
    void move_focus(DIALOG_ITEM* to) {
        update_item(focus, buffer, dlg);
        un_highlight_item(focus, dlg);
        focus = to;
        highlight_item(focus, dlg);
        reload();
    }

    // The cursor glyph, when drawn, is taken off before the loop returns.
    void erase_cursor() {
        if (!cursor_on || !is_text_field(focus)) return;
        // The cursor occupies the empty cell after the last character, so clearing that cell takes
        // no text with it.
        clear_cells(dlg, focus, X() + 8 * pos, X() + 8 * pos + 7);
        cursor_on = false;
    }

    void blink() {
        if (!is_text_field(focus)) return;
        if (cursor_on) {
            erase_cursor();
            return;
        }
        const char glyph[2] = {char(kCursorGlyph), 0};
        draw_chars(dlg, focus, X() + 8 * pos, glyph);
        cursor_on = true;
    }

    void slider_key(uint8_t scan) {
        // A page step is one less than the page, so one unit stays in common: with page 10,
        // position 20 goes to 29. A step that would pass either end is ignored rather than
        // shortened; Home and End reach the limits.
        const int p = slider_position(focus), end = slider_end(focus);
        switch (scan) {
        case SC_HOME: update_slider(dlg, focus, 0); break;
        case SC_END: update_slider(dlg, focus, end); break;
        case SC_PGUP:
            if (p - (focus->b - 1) >= 0) update_slider(dlg, focus, p - (focus->b - 1));
            break;
        case SC_PGDN:
            if (p + (focus->b - 1) <= end) update_slider(dlg, focus, p + (focus->b - 1));
            break;
        case SC_LEFT:
        case SC_UP:
            if (p - 1 >= 0) update_slider(dlg, focus, p - 1);
            break;
        case SC_RIGHT:
        case SC_DOWN:
            if (p + 1 <= end) update_slider(dlg, focus, p + 1);
            break;
        default: break;
        }
    }

    // Returns true when Esc ended the loop.
    bool key(uint16_t word) {
        // The high byte of a key word is the scan code and the low byte the character.
        const uint8_t scan = uint8_t(word >> 8), ch = uint8_t(word);
        switch (scan) {
        case SC_ESC:
            return true;
        case SC_TAB:
        case SC_CTRL_TAB:
        case SC_ALT_TAB: {
            // Only Tab with character 09h goes forward; the same scan code with another character,
            // Ctrl-Tab and Alt-Tab go backward.
            DIALOG_ITEM* to = next_selectable(dlg, focus, scan == SC_TAB && ch == 0x09 ? 1 : -1);
            if (to) move_focus(to);
            break;
        }
        case SC_ENTER:
        case SC_PAD_ENTER:
            // A focused button or icon wins over the default one. From other items the edited text
            // is stored first, and if the table has no default item, ending stays NULL and the
            // dialog goes on.
            if (button_or_icon(focus)) {
                ending = focus;
            } else {
                update_item(focus, buffer, dlg);
                ending = default_item(dlg);
            }
            break;
        case SC_SPACE:
            if (is_toggle(focus)) select_button(focus, dlg);
            else if (button_or_icon(focus)) ending = focus;
            break;
        default:
            if (kind(focus) == KIND_SLIDER) slider_key(scan);
            break;
        }
        // This runs after the switch, so a space reaches the text field too. A Tab may already
        // have moved the focus to a new field, but edit drops its control code.
        if (is_text_field(focus)) edit(scan, ch);
        return false;
    }

    void edit(uint8_t scan, uint8_t ch) {
        const int X = this->X();
        switch (ch) {
        case 0x08:
            if (pos > 0) {
                // Two cells are cleared, the deleted character's and the one after it where the
                // cursor may be drawn: with pos 5, cells 4 and 5.
                clear_cells(dlg, focus, X + 8 * (pos - 1), X + 8 * (pos + 1) - 1);
                buffer[--pos] = 0;
            }
            return;
        // Ctrl-U, Ctrl-X and Ctrl-Y empty the whole field.
        case 0x15:
        case 0x18:
        case 0x19:
            if (pos > 0) {
                clear_cells(dlg, focus, X, X + 8 * (pos + 1));
                buffer[0] = 0;
                pos = 0;
            }
            return;
        case 0x17:
            if (pos > 0) {
                const int i = word_start(buffer, pos);
                clear_cells(dlg, focus, X + 8 * i, X + 8 * (pos + 1));
                buffer[i] = 0;
                pos = i;
            }
            return;
        default: break;
        }
        // The enhanced keyboard's grey keys carry E0h (and some keys 00h) with their scan code:
        // they are keys, not characters.
        if ((ch == 0xE0 || ch == 0x00) && scan != 0) return;
        // Control codes are not stored. The limit leaves room for the terminator: the last
        // character accepted goes to index 80 and its zero to index 81, the end of the buffer.
        if (ch < 0x20 || pos >= kEditMax) return;
        // Clears the cell first because the cursor glyph may be standing in it.
        clear_cells(dlg, focus, X + 8 * pos, X + 8 * pos + 7);
        buffer[pos] = char(ch);
        buffer[pos + 1] = 0;
        const char one[2] = {char(ch), 0};
        draw_chars(dlg, focus, X + 8 * pos, one);
        ++pos;
    }

    // Selects row `row` of a list: the rows' flags, the list redrawn, the link item filled.
    void select_row(DIALOG_ITEM* list, LIST_BOX* lb, int row) {
        // The row must be within 0 to count - 1, which list_click checks before calling.
        lb->selected = int16_t(row);
        // Clearing every row first leaves a single selection; the enabled and marked flags are
        // kept.
        for (int r = 0; r < lb->count; ++r) lb->rows[r].flags &= uint16_t(~ROW_SELECTED);
        lb->rows[row].flags |= ROW_SELECTED;
        const int X = item_x(dlg, list), Y = item_y(dlg, list);
        hide_pointer();
        int16_t clip[4];
        gr_library(GR_SAVE_CLIP, clip);
        // The clip leaves out the frame and the scroll bar at the right: a list 120 wide is drawn
        // from X + 1 to X + 102.
        gr_library(GR_SET_CLIP, X + 1, Y + 1, X + list->width - 18, Y + list->b - 2);
        draw_dialog_item(dlg, index_of(dlg, list));
        if (lb->link) {
            if (lb->link->p && lb->rows[row].text) std::strcpy(static_cast<char*>(lb->link->p), lb->rows[row].text);
            clip_to_field(dlg, lb->link);
            draw_dialog_item(dlg, index_of(dlg, lb->link));
            // When the link is the field being edited, the buffer still holds the old text, and
            // the next update_item would write it back over the new one.
            if (lb->link == focus) reload();
        }
        // The focused field's clip set by highlight_item must be back in force, because typing and
        // the cursor draw without setting one.
        gr_library(GR_RESTORE_CLIP, clip);
        show_pointer();
    }

    void list_click(DIALOG_ITEM* list, EVENT_REC& ev) {
        auto* lb = static_cast<LIST_BOX*>(list->p);
        const int X = item_x(dlg, list), Y = item_y(dlg, list);
        // Presses on the scroll bar go to the slider code, which scrolls through cb; the selection
        // does not change.
        if (int(ev.b) > X + list->width - 16) {
            ClickSliderUpdate(dlg->sliders[index_of(dlg, list)], &ev, cb, dlg, list);
            return;
        }
        // Only the lines shown count: not the frame, nor the pixel below it.
        const int py = ev.c;
        if (lb->visible < 1) return;
        const int lh = int(unsigned(uint16_t(list->b - 2)) / unsigned(lb->visible));
        if (lh < 1 || py <= Y || py >= Y + list->b - 1) return;
        const int line = (py - Y - 1) / lh;
        if (line >= lb->visible) return;
        const int row = lb->top + line;
        if (row < 0 || row >= lb->count || !(lb->rows[row].flags & ROW_ENABLED)) return;
        const bool double_click = ev.type == EV_DOUBLE;
        // Read before select_row overwrites it. If the first press chose row 3 and the second hits
        // row 4, this is 3 and the double click only selects.
        const int before = lb->selected;
        select_row(list, lb, row);
        // A double click accepts the row only when both of its presses hit it.
        if (double_click && row == before) {
            if (DIALOG_ITEM* d = default_item(dlg)) {
                update_item(focus, buffer, dlg);
                ending = d;
                return;
            }
        }
        if (list->type & ITEM_EXIT) ending = list;
    }

    void click(EVENT_REC& ev) {
        DIALOG_ITEM* hit = nullptr;
        // The first item in table order that contains the point gets the press, so where items
        // overlap the earlier one wins.
        for (int i = 0; i < dlg->count && !hit; ++i)
            if (in_item(ev.b, ev.c, &dlg->items[i], dlg)) hit = &dlg->items[i];
        if (!hit) return;
        if (is_toggle(hit)) {
            select_button(hit, dlg);
        } else if (is_field(hit)) {
            move_focus(hit);
        } else if (kind(hit) == KIND_SLIDER) {
            const int v = ClickSliderUpdate(dlg->sliders[index_of(dlg, hit)], &ev, cb, dlg, hit);
            // update_slider returns the linked number item, or the slider itself. If that is the
            // focused field, its buffer is stale and would later overwrite the new value.
            if (v >= 0 && update_slider(dlg, hit, v) == focus) reload();
        } else if (kind(hit) == KIND_LIST) {
            list_click(hit, ev);
        } else if (kind(hit) >= KIND_TEXT && kind(hit) <= KIND_ICON && (hit->type & 0xF0)) {
            if (kind(hit) == KIND_BUTTON) press_button(dlg, hit);
            // The dialog is about to end, so the text being edited must reach the caller's
            // variable now.
            update_item(focus, buffer, dlg);
            ending = hit;
        }
    }

    // The cursor is erased first, while the field's clip is still set; removing the frame widens
    // the clip to the box, and the whole screen is opened last.
    void finish() {
        erase_cursor();
        un_highlight_item(focus, dlg);
        clip_to_screen();
        if (timer >= 0) StopTimer(timer);
    }
};

}  // namespace

// With a mouse only text and number fields take the keyboard focus, since the rest can be clicked.
// Without one, check boxes, buttons, sliders and exit icons join them. Lists are in neither set.
int selectable_item(DIALOG_ITEM* it) {
    switch (kind(it)) {
    case 0: return is_toggle(it) ? !MouseActive : 1;
    case KIND_BUTTON:
    case KIND_SLIDER: return !MouseActive;
    case KIND_ICON: return !MouseActive && (it->type & 0xF0) == 0x10;
    default: return 0;
    }
}

int in_item(int px, int py, DIALOG_ITEM* it, DIALOG_BOX* dlg) {
    const int X = item_x(dlg, it), Y = item_y(dlg, it), h = font_h(), asc = font_asc();
    // A check box is hit from the left edge of its mark, half a cell before X, and over its full
    // width: X 100, h 16 and width 80 give 92 to 172.
    const int L = is_toggle(it) ? X - h / 2 : X;
    if (px < L || px > L + it->width) return 0;
    switch (kind(it)) {
    case 0:
        if (is_toggle(it)) {
            const int T = Y - 1 - h / 2;
            return py >= T && py <= T + h + 1;
        }
        return py >= Y - asc && py <= Y - asc + h;
    case KIND_TEXT: return py >= Y - asc && py <= Y - asc + h;
    // Buttons extend upward from their item point: Y 100 and h 16 give rows 82 to 98.
    case KIND_BUTTON: return py >= Y - 2 - h && py <= Y - 2;
    // A box without ITEM_EXIT is not hit, so a plain frame does not take presses meant for the
    // items inside it.
    case KIND_BOX: return (it->type & ITEM_EXIT) && py >= Y && py <= Y + it->b;
    case KIND_ICON: return (it->type & 0xF0) && py >= Y && py <= Y + it->a;
    case KIND_SLIDER:
        if (horizontal_slider(it)) return py >= Y && py <= Y + 16;
        return px <= X + 16 && py >= Y && py < Y + it->width;
    case KIND_LIST: return py >= Y && py <= Y + it->b;
    default: return 0;
    }
}

// The buffer must hold kEditSize bytes. For kinds other than fields it is left alone and the
// length is 0.
int new_item(DIALOG_ITEM* it, char* buffer) {
    if (!is_field(it)) return 0;
    if (is_string(it)) {
        const char* s = static_cast<const char*>(it->p);
        std::strncpy(buffer, s ? s : "", kStringCopy);
        // strncpy writes no terminator when the text has 80 characters or more.
        buffer[kStringCopy] = 0;
    } else if (is_number(it)) {
        format_number(it, buffer, kEditSize);
    }
    return int(std::strlen(buffer));
}

// Stores the buffer in the caller's variable and redraws the field from it. Items that are not
// fields, and toggles, have nothing stored, so callers may pass whatever has the focus.
void update_item(DIALOG_ITEM* it, char* buffer, DIALOG_BOX* dlg) {
    const int X = item_x(dlg, it), Y = item_y(dlg, it), h = font_h();
    const int B = Y + h - font_asc();
    hide_pointer();
    gr_library(GR_SET_COLOR, back_color(it, dlg->style));
    gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
    gr_library(GR_MOVE_TO, X, B);
    if (is_field(it)) {
        if (is_string(it)) {
            gr_library(GR_BAR_TO, X + it->width, B - h);
            if (char* p = static_cast<char*>(it->p)) {
                // The variable needs one byte more than the field's characters: width 64 gives n
                // 8, so 9 bytes including the terminator.
                const size_t n = size_t(it->width + 7) / 8;
                std::strncpy(p, buffer, n);
                p[n] = 0;
            }
        } else if (is_number(it)) {
            gr_library(GR_BAR_TO, X + it->width, B - h);
            store_number(it, buffer);
            // Prints the stored value back, so the field shows what was really kept: "12abc"
            // becomes 12.
            format_number(it, buffer, kEditSize);
        }
        if (!is_toggle(it)) {
            gr_library(GR_TEXT_COLOR, int(it->a));
            gr_library(GR_TEXT_BACKGROUND, -1);
            gr_library(GR_TEXT_POS, X, Y);
            gr_library(GR_TEXT, buffer);
        }
        // A typed number also moves its slider. Only the first slider linked to this item is used,
        // and update_slider limits the value to the slider's range.
        if (it->type == ITEM_LINKED_NUMBER && it->p) {
            for (int i = 0; i < dlg->count; ++i) {
                DIALOG_ITEM* s = &dlg->items[i];
                if (kind(s) != KIND_SLIDER || !(s->type & SLIDER_LINKED) || s->p != it) continue;
                const int16_t* w = static_cast<const int16_t*>(it->p);
                // The slider works with positions, so the base is taken off: value 150 with base
                // 100 is position 50.
                update_slider(dlg, s, (s->type & SLIDER_BASE) ? w[0] - w[1] : w[0]);
                break;
            }
        }
    }
    show_pointer();
}

void highlight_item(DIALOG_ITEM* it, DIALOG_BOX* dlg) {
    // With a mouse, buttons and sliders get no frame. un_highlight_item makes the same test, so it
    // never restores an outline that was not saved.
    if (MouseActive && !is_field(it)) return;
    gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
    gr_library(GR_SET_COLOR, focus_color(dlg->style));
    clip_to_box(dlg);
    hide_pointer();
    int r[4];
    if (frame_rect(dlg, it, r)) {
        if (outline_fits(dlg, r)) {
            // The pixels must be saved before the frame is drawn over them; un_highlight_item puts
            // them back.
            save_outline(dlg->edges, r[0], r[1], r[2], r[3]);
            gr_library(GR_MOVE_TO, r[0], r[1]);
            gr_library(GR_RECT_TO, r[2], r[3]);
        }
        // This clip stays set on return. Typing and the cursor rely on it to keep long text inside
        // the field.
        if (is_text_field(it)) clip_to_field(dlg, it);
        else gr_library(GR_SET_CLIP, r[0], r[1], r[2], r[3]);
    }
    show_pointer();
}

void un_highlight_item(DIALOG_ITEM* it, DIALOG_BOX* dlg) {
    if (MouseActive && !is_field(it)) return;
    gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
    // The frame lies outside the field's own clip, so the clip is widened first or the outline
    // would not be restored.
    clip_to_box(dlg);
    hide_pointer();
    int r[4];
    if (frame_rect(dlg, it, r) && outline_fits(dlg, r)) restore_outline(dlg->edges, r[0], r[1], r[2], r[3]);
    show_pointer();
}

DIALOG_ITEM* update_slider(DIALOG_BOX* dlg, DIALOG_ITEM* it, int value) {
    DIALOG_ITEM* target = (it->type & SLIDER_LINKED) ? static_cast<DIALOG_ITEM*>(it->p) : it;
    // The lower limit is applied last, so a page larger than the total gives position 0, not a
    // negative one.
    value = std::max(0, std::min(value, slider_end(it)));
    // The stored word includes the base: position 50 with base 100 is written as 150.
    if (int16_t* w = slider_value_word(it)) w[0] = int16_t((it->type & SLIDER_BASE) ? value + w[1] : value);
    if (it->type & SLIDER_LINKED) {
        int16_t clip[4];
        gr_library(GR_SAVE_CLIP, clip);
        clip_to_field(dlg, target);
        hide_pointer();
        draw_dialog_item(dlg, index_of(dlg, target));
        show_pointer();
        gr_library(GR_RESTORE_CLIP, clip);
    }
    ReDrawSlider(dlg->sliders[index_of(dlg, it)], it->a, value);
    return target;
}

void select_button(DIALOG_ITEM* it, DIALOG_BOX* dlg) {
    auto* v = static_cast<int16_t*>(it->p);
    if (!v) return;
    int16_t clip[4];
    gr_library(GR_SAVE_CLIP, clip);
    clip_to_box(dlg);
    *v = int16_t(*v ^ 1);
    // Choosing a radio button that is already on leaves it on; it goes off only when another of
    // its group is chosen.
    if (is_radio(it) && !*v) *v = 1;
    hide_pointer();
    const int h = font_h();
    const int yasp = info.yasp;
    auto dot = [&](DIALOG_ITEM* d, int color) {
        gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
        // Equal aspect values give the disc the same radius in pixels both ways; the screen's own
        // ratio is put back after drawing.
        gr_library(GR_SET_ASPECT, int(info.xasp), int(info.xasp));
        gr_library(GR_SET_COLOR, color);
        gr_library(GR_MOVE_TO, item_x(dlg, d), item_y(dlg, d));
        gr_library(GR_FILL_CIRCLE, h / 2 - 4);
        gr_library(GR_SET_ASPECT, int(info.xasp), yasp);
    };
    if (*v && is_radio(it)) {
        for (int i = 0; i < dlg->count; ++i) {
            DIALOG_ITEM* o = &dlg->items[i];
            // The group number is part of the type word, so equal types mean the same group.
            // Buttons of other groups are untouched.
            if (o == it || o->type != it->type || !o->p) continue;
            *static_cast<int16_t*>(o->p) = 0;
            dot(o, back_color(o, dlg->style));
        }
    }
    // Turning a mark off paints the same disc in the background colour.
    dot(it, *v ? it->a : back_color(it, dlg->style));
    gr_library(GR_RESTORE_CLIP, clip);
    show_pointer();
}

void update_dialog_slider(DIALOG_BOX* dlg, DIALOG_ITEM* it, int16_t value) {
    hide_pointer();
    int v = std::max<int>(value, 0);
    if (kind(it) == KIND_LIST) {
        auto* lb = static_cast<LIST_BOX*>(it->p);
        // The last page stays full: 20 rows with 5 visible allow a top of at most 15. With fewer
        // rows than lines this goes negative, and the next step brings it back to 0.
        if (v > lb->count - lb->visible) v = lb->count - lb->visible;
        lb->top = int16_t(std::max(v, 0));
        draw_list_lines(dlg, it, true);
    } else if (kind(it) == KIND_SLIDER) {
        v = std::min(v, slider_end(it));
        // Limits and base work as in update_slider, but the slider itself is not redrawn here.
        if (int16_t* w = slider_value_word(it)) w[0] = int16_t((it->type & SLIDER_BASE) ? v + w[1] : v);
        if (it->type & SLIDER_LINKED) {
            auto* target = static_cast<DIALOG_ITEM*>(it->p);
            int16_t clip[4];
            gr_library(GR_SAVE_CLIP, clip);
            clip_to_field(dlg, target);
            draw_dialog_item(dlg, index_of(dlg, target));
            gr_library(GR_RESTORE_CLIP, clip);
        }
    }
    show_pointer();
}

uint16_t EditDialogUpdate(DIALOG_BOX* dlg, SLIDER_CALLBACK cb) {
    if (!dlg) return DIALOG_ESCAPE;
    Editor e{dlg, cb};
    // A repeated call on the same dialog continues at the item kept from the previous one.
    e.focus = dlg->focus;
    if (!e.focus) {
        for (int i = 0; i < dlg->count && !e.focus; ++i)
            if (selectable_item(&dlg->items[i])) e.focus = &dlg->items[i];
        // With nothing selectable the first item stands in, so focus is not null. This needs a
        // table with at least one item, which OpenDialog demands.
        if (!e.focus) e.focus = &dlg->items[0];
    }
    highlight_item(e.focus, dlg);
    e.reload();
    e.timer = StartTimer(9, 1, DIALOG_CURSOR_TIMER);
    while (!e.ending) {
        EVENT_REC ev;
        if (!GetEvent(&ev)) continue;
        switch (ev.type) {
        case EV_TIMER:
            if (ev.a == DIALOG_CURSOR_TIMER) e.blink();
            break;
        case EV_KEY:
            if (e.key(ev.a)) {
                // Esc does not discard typing: the field being edited is stored before the return.
                update_item(e.focus, e.buffer, dlg);
                e.finish();
                return DIALOG_ESCAPE;
            }
            break;
        case EV_PRESS:
        case EV_DOUBLE:
            // The press needs bit 0 of the button word and must fall in the dialog's own mouse
            // trap; other presses are ignored.
            if ((ev.a & 1) && CheckTrap() == DIALOG_TRAP_ID) e.click(ev);
            break;
        default:
            break;
        }
    }
    e.finish();
    dlg->focus = e.focus;
    // The whole type word is returned, flags included: a default OK button with ITEM_EXIT gives
    // 0x3110.
    return e.ending->type;
}

uint16_t EditDialog(DIALOG_BOX* dlg) { return EditDialogUpdate(dlg, update_dialog_slider); }

DIALOG_ITEM* ClickDialog(DIALOG_BOX* dlg, int16_t* index, int16_t* code) {
    if (!dlg) return nullptr;
    // Both result pointers are optional.
    auto found = [&](int i, int c) {
        if (index) *index = int16_t(i);
        if (code) *code = int16_t(c);
        return &dlg->items[i];
    };
    for (;;) {
        EVENT_REC ev;
        if (!GetEvent(&ev)) continue;
        if (ev.type == EV_KEY) {
            const uint8_t scan = uint8_t(ev.a >> 8);
            for (int i = 0; i < dlg->count; ++i) {
                const uint16_t t = dlg->items[i].type;
                // The default flag is masked out, so 0x3011 and 0x3111 both answer Esc. Without
                // such an item Esc is ignored and the wait goes on.
                if (scan == SC_ESC && (t & ~0x0100) == DIALOG_ESCAPE) return found(i, DIALOG_ESCAPE);
                if ((scan == SC_ENTER || scan == SC_PAD_ENTER) && (t & 0x3100) == 0x3100) return found(i, t);
            }
        } else if (ev.type == EV_PRESS || ev.type == EV_DOUBLE) {
            for (int i = 0; i < dlg->count; ++i) {
                DIALOG_ITEM* it = &dlg->items[i];
                if (!in_item(ev.b, ev.c, it, dlg)) continue;
                if (kind(it) == KIND_BUTTON) press_button(dlg, it);
                // The exit OK and Cancel buttons report their type word; other items report the
                // mouse event's button word.
                return found(i, it->type == 0x3010 || it->type == 0x3011 ? it->type : ev.a);
            }
        }
    }
}
