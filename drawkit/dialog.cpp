// Dialogs: the item model, item drawing, and opening and closing (see dialog.h). The editing loop
// is in dialog2.cpp.
#include "drawkit/dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drawkit/globals.h"
#include "drawkit/redraw.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

namespace {

// Two rows of two pixels, set on one diagonal and clear on the other, which makes a checkerboard.
// The words are writable through _shadow_shade, so reset_settings restores them as well as the
// pointer.
int16_t shadow_pattern[4] = {-1, 0, 0, -1};

void reset_settings();
[[maybe_unused]] const bool registered = (pc::Machine::on_reset([] { reset_settings(); }), true);

}  // namespace

// Shadow depth in pixels; 0 draws no shadow. OpenDialog and put_back both derive the saved area's
// width from it, so it has to hold the same value when a dialog closes as when it opened, or the
// saved rows would be put back with the wrong width.
int _shadow_length = 7;
int _shadow_merge = GR_MERGE;
int16_t* _shadow_shade = shadow_pattern;

namespace {

void reset_settings() {
    _shadow_length = 7;
    _shadow_merge = GR_MERGE;
    shadow_pattern[0] = -1;
    shadow_pattern[1] = 0;
    shadow_pattern[2] = 0;
    shadow_pattern[3] = -1;
    _shadow_shade = shadow_pattern;
}

using namespace dialog_detail;

struct Label {
    const char* text;
    int offset;
};
// Indexed by the low four bits of a predefined button's type. The offsets centre text of 8 pixels
// a character in 66 pixels: "OK" takes 25 + 16 + 25, "Cancel" 9 + 48 + 9.
constexpr Label kLabels[6] = {{"OK", 25}, {"Cancel", 9}, {"Abort", 13}, {"Retry", 13}, {"Ignore", 9}, {"Fail", 17}};

// Bit 0x10 is masked out before the test, so a button keeps its standard label and width with or
// without it: 0x3014 gives 4, which is "Ignore". A low byte such as 0x06 means the item brings its
// own text and width.
bool predefined_button(const DIALOG_ITEM* it) { return (it->type & 0xEF) <= 5; }
int button_width(const DIALOG_ITEM* it) { return predefined_button(it) ? BUTTON_WIDTH : it->width; }

void set_color(int c) { gr_library(GR_SET_COLOR, c); }
void move_to(int x, int y) { gr_library(GR_MOVE_TO, x, y); }
void bar(int x1, int y1, int x2, int y2) {
    move_to(x1, y1);
    gr_library(GR_BAR_TO, x2, y2);
}
void rect(int x1, int y1, int x2, int y2) {
    move_to(x1, y1);
    gr_library(GR_RECT_TO, x2, y2);
}
void text_at(int x, int y, int color, const char* s) {
    gr_library(GR_TEXT_COLOR, color);
    gr_library(GR_TEXT_BACKGROUND, -1);
    gr_library(GR_TEXT_POS, x, y);
    gr_library(GR_TEXT, s);
}

// A field's text at (x, baseline y), kept within the field's width (and the clip in force): a text
// longer than the field would otherwise be drawn over whatever lies beside it.
void field_text_at(int x, int y, const DIALOG_ITEM* it, const char* s) {
    int16_t clip[4];
    gr_library(GR_SAVE_CLIP, clip);
    // The field's span is intersected with the clip in force, so drawing is never widened beyond
    // it. With x 100, width 40 and a clip ending at 120, the right edge is min(139, 120) = 120; an
    // empty span draws nothing.
    const int left = std::max(x, int(clip[0]));
    const int right = std::min(x + it->width - 1, int(clip[2]));
    if (left <= right) {
        gr_library(GR_SET_CLIP, left, int(clip[1]), right, int(clip[3]));
        text_at(x, y, it->a, s);
    }
    gr_library(GR_RESTORE_CLIP, clip);
}

// The check box or radio button's dot (ring when `ring`), aspect made round for the call.
void draw_mark(const DIALOG_ITEM* it, int X, int Y, int style, bool ring) {
    const int h = font_h();
    const int yasp = info.yasp;
    // Equal x and y aspect values make the ellipse and circle calls use the same scale both ways;
    // the real pair is set again at the end because the setting is shared with other drawing. A
    // 16-pixel font gives a ring of radius 6 and a dot of radius 4.
    gr_library(GR_SET_ASPECT, int(info.xasp), int(info.xasp));
    move_to(X, Y);
    if (ring) {
        set_color(it->a);
        gr_library(GR_ELLIPSE, h / 2 - 2, h / 2 - 2);
    }
    const int16_t* v = static_cast<const int16_t*>(it->p);
    // A zero or missing value still draws the dot, in the background colour, which erases the dot
    // of an earlier state.
    set_color(v && *v ? it->a : back_color(it, style));
    gr_library(GR_FILL_CIRCLE, h / 2 - 4);
    gr_library(GR_SET_ASPECT, int(info.xasp), yasp);
}

// Line height of a list's lines, 0 when it has no room for them.
int line_height(const DIALOG_ITEM* it, const LIST_BOX* lb) {
    if (lb->visible < 1) return 0;
    // The two pixels taken off are the top and bottom frame lines. A list 82 high with 5 visible
    // lines gets (82 - 2) / 5 = 16 pixels a line; 8 usable pixels for 10 lines give 0, which
    // measure refuses.
    return int(unsigned(uint16_t(it->b - 2)) / unsigned(lb->visible));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
namespace dialog_detail {

int item_x(const DIALOG_BOX* dlg, const DIALOG_ITEM* it) { return dlg->x1 + it->x + DIALOG_MARGIN; }
int item_y(const DIALOG_BOX* dlg, const DIALOG_ITEM* it) { return dlg->y1 + it->y + DIALOG_MARGIN; }
int box_color(int style) { return style ? ALERT_BOX_COLOR : DIALOG_BOX_COLOR; }
int back_color(const DIALOG_ITEM* it, int style) { return it->b == -1 ? box_color(style) : it->b; }
int focus_color(int style) { return style ? ALERT_FOCUS_COLOR : DIALOG_FOCUS_COLOR; }
int font_h() { return fonts ? fonts->height : 16; }
int font_asc() { return fonts ? fonts->ascent : 14; }

// Leaves an empty string when the item has no value or number_size returns a code not handled
// here, so the caller can draw the result without a further check.
void format_number(const DIALOG_ITEM* it, char* out, int size) {
    out[0] = 0;
    if (!it->p) return;
    switch (number_size(it)) {
    case 0: std::snprintf(out, size_t(size), "%d", int(*static_cast<const int8_t*>(it->p))); break;
    case 1: std::snprintf(out, size_t(size), "%d", int(*static_cast<const int16_t*>(it->p))); break;
    case 2: std::snprintf(out, size_t(size), "%u", unsigned(*static_cast<const uint16_t*>(it->p))); break;
    case 3: std::snprintf(out, size_t(size), "%ld", long(*static_cast<const int32_t*>(it->p))); break;
    default: break;
    }
}

// A linked slider's p is the number item it belongs to, and that item's p is the value, so the
// slider and the number field share one variable. Null comes back when either pointer is missing.
int16_t* slider_value_word(DIALOG_ITEM* it) {
    if (it->type & SLIDER_LINKED) {
        auto* linked = static_cast<DIALOG_ITEM*>(it->p);
        return linked ? static_cast<int16_t*>(linked->p) : nullptr;
    }
    return static_cast<int16_t*>(it->p);
}

int slider_position(const DIALOG_ITEM* it) {
    const int16_t* w = slider_value_word(const_cast<DIALOG_ITEM*>(it));
    if (!w) return 0;
    int v = w[0];
    // With SLIDER_BASE the value is followed by a second word, the lowest value, and positions
    // count from there: the words {15, 10} give position 5.
    if (it->type & SLIDER_BASE) v -= w[1];
    return v;
}

void clip_to_screen() { gr_library(GR_SET_CLIP, 0, 0, int(info.maxx), int(info.maxy)); }

void draw_list_lines(DIALOG_BOX* dlg, DIALOG_ITEM* it, bool clear) {
    auto* lb = static_cast<LIST_BOX*>(it->p);
    const int X = item_x(dlg, it), Y = item_y(dlg, it);
    const int lh = line_height(it, lb);
    const int h = font_h(), asc = font_asc();
    // Baseline of a line relative to its top, with the font cell centred in the line and one pixel
    // added for the frame. Line height 18, font height 16 and ascent 14 give 1 + 14 + 1 = 16.
    const int text_offset = (lh - h) / 2 + asc + 1;
    int16_t clip[4];
    gr_library(GR_SAVE_CLIP, clip);
    // Keeps long rows inside the frame. The frame's right side is at width - 17 and the slider
    // starts at width - 16, so width - 18 is the last column for text.
    gr_library(GR_SET_CLIP, X + 1, Y + 1, X + it->width - 18, Y + it->b - 2);
    if (clear) {
        set_color(box_color(dlg->style));
        bar(X + 1, Y + 1, X + it->width - 18, Y + it->b - 2);
    }
    for (int i = 0; lh > 0 && i < lb->visible; ++i) {
        const int r = lb->top + i;
        gr_library(GR_TEXT_POS, X + 2, Y + lh * i + text_offset);
        gr_library(GR_TEXT_BACKGROUND, -1);
        if (r >= 0 && r < lb->count) {
            const LIST_ROW& row = lb->rows[r];
            const bool enabled = row.flags & ROW_ENABLED;
            if (enabled && (row.flags & ROW_SELECTED)) {
                set_color(LIST_SELECTED_COLOR);
                bar(X + 1, Y + lh * i + 1, X + it->width - 18, Y + lh * (i + 1));
            }
            gr_library(GR_TEXT_COLOR, enabled ? int(it->a) : LIST_DISABLED_COLOR);
            // When the list has a mark character, unmarked rows print a space in its place, so the
            // mark position is filled in marked and unmarked rows alike.
            if (lb->mark) {
                const char m[2] = {(row.flags & ROW_MARKED) ? lb->mark : ' ', 0};
                gr_library(GR_TEXT, m);
            }
            if (row.text) gr_library(GR_TEXT, row.text);
        } else {
            // Lines below the last row show the list's blank text if it has one; without it the
            // loop can stop, since the remaining lines are empty too.
            if (!lb->blank) break;
            gr_library(GR_TEXT_COLOR, LIST_DISABLED_COLOR);
            if (lb->mark) gr_library(GR_TEXT, " ");
            gr_library(GR_TEXT, lb->blank);
        }
    }
    gr_library(GR_RESTORE_CLIP, clip);
}

}  // namespace dialog_detail

// ---------------------------------------------------------------------------------------------
// Drawing

void draw_dialog_item(DIALOG_BOX* dlg, int index) {
    // Redraws one item from its current value, so it serves both the first drawing and later
    // updates. Slider and list items need their record in dlg->sliders first; draw_dialog makes it
    // before it comes here.
    if (!dlg || index < 0 || index >= dlg->count) return;
    DIALOG_ITEM* it = &dlg->items[index];
    const int X = item_x(dlg, it), Y = item_y(dlg, it);
    const int h = font_h(), asc = font_asc();
    hide_pointer();
    move_to(X, Y);
    gr_library(GR_TEXT_POS, X, Y);
    switch (kind(it)) {
    case 0:
        if (is_toggle(it)) {
            draw_mark(it, X, Y, dlg->style, true);
        } else if (is_string(it) || is_number(it)) {
            // Y is the text baseline, so the cell runs from Y - asc for h rows: with ascent 14 and
            // height 16, from Y - 14 to Y + 1. Filling it first removes what a longer earlier
            // value left behind.
            set_color(back_color(it, dlg->style));
            bar(X, Y - asc, X + it->width - 1, Y - asc + h - 1);
            char number[24];
            const char* s = static_cast<const char*>(it->p);
            if (is_number(it)) {
                format_number(it, number, sizeof number);
                s = number;
            }
            if (s) field_text_at(X, Y, it, s);
        }
        break;
    case ITEM_TEXT >> 12:
        set_color(back_color(it, dlg->style));
        bar(X, Y - asc, X + it->width - 1, Y - asc + h - 1);
        if (it->p) text_at(X, Y, it->a, static_cast<const char*>(it->p));
        break;
    case ITEM_BOX >> 12:
        set_color(it->a);
        move_to(X, Y);
        gr_library((it->type & ITEM_FILLED) ? GR_BAR_TO : GR_RECT_TO, X + it->width - 1, Y + it->b - 1);
        break;
    case ITEM_BUTTON >> 12:
        draw_system_box(it, X, Y, dlg->style);
        break;
    case ITEM_ICON >> 12:
        if (it->p) gr_library(GR_PUT_BITMAP, it->p, int(it->width), int(it->a), int(it->b));
        break;
    case ITEM_SLIDER >> 12: {
        // The position can range from 0 to total minus visible part: a 100 and b 10 allow 0 to 90.
        // The outer max also turns a negative range, where b exceeds a, into 0.
        const int v = std::max(0, std::min(slider_position(it), it->a - it->b));
        ReDrawSlider(dlg->sliders[index], it->a, v);
        break;
    }
    case ITEM_LIST >> 12: {
        auto* lb = static_cast<LIST_BOX*>(it->p);
        set_color(it->a);
        rect(X, Y, X + it->width - 17, Y + it->b - 1);
        set_color(box_color(dlg->style));
        bar(X + 1, Y + 1, X + it->width - 18, Y + it->b - 2);
        draw_list_lines(dlg, it, false);
        ReDrawSlider(dlg->sliders[index], lb->count, lb->top);
        break;
    }
    default:
        break;
    }
    show_pointer();
}

// Y is near the bottom of the button, which extends upward from Y + 1 to Y - h - 3, or 21 rows for
// a 16-pixel font. Bits in 0x0F00 of the type add a second frame one pixel inside the first.
void draw_system_box(DIALOG_ITEM* it, int X, int Y, int style) {
    const int w = button_width(it);
    const int h = font_h(), asc = font_asc();
    set_color(back_color(it, style));
    bar(X - 1, Y + 1, X + w - 1, Y - h - 3);
    set_color(it->a);
    rect(X - 1, Y + 1, X + w - 1, Y - h - 3);
    if (it->type & 0x0F00) rect(X, Y, X + w - 2, Y - h - 2);
    // The setting only switches this shadow on or off: its depth is a fixed three pixels on the
    // right and below. The write mode has to return to GR_REPLACE before the label and later items
    // are drawn.
    if (_shadow_length) {
        gr_library(GR_SET_WRITE_MODE, _shadow_merge);
        gr_library(GR_SET_PATTERN, 2, 2, _shadow_shade);
        set_color(it->a);
        bar(X + w, Y - h - 1, X + w + 2, Y + 1);
        bar(X + 2, Y + 2, X + w + 2, Y + 4);
        set_color(DIALOG_BOX_COLOR);
        gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
    }
    const int baseline = Y - h + asc;
    if (predefined_button(it)) {
        const Label& l = kLabels[it->type & 0x0F];
        text_at(X + l.offset, baseline, it->a, l.text);
        return;
    }
    char label[40] = {};
    // At most 39 characters are copied into the zeroed 40-byte array, so the label stays
    // terminated though strncpy may add no zero. A width of 66 leaves room for 63 / 8 = 7
    // characters; a four-letter label then starts at (66 - 32) / 2 = 17.
    const int n = std::clamp((w - 3) / 8, 0, 39);
    if (it->p) std::strncpy(label, static_cast<const char*>(it->p), size_t(n));
    const int len = int(std::strlen(label));
    text_at(X + (w - 8 * len) / 2, baseline, it->a, label);
}

// Shows a button pushed in while the mouse button is held: saves the screen around it, clears that
// area, draws the button shifted and without its shadow, waits for the release and puts the saved
// picture back. Without memory for the picture it returns at once and the press is not shown.
void press_button(DIALOG_BOX* dlg, DIALOG_ITEM* it) {
    if (!dlg || !it || kind(it) != (ITEM_BUTTON >> 12)) return;
    const int h = font_h();
    // This rectangle holds the button and its shadow. The pushed-in button, drawn at offset 13
    // further down, ends exactly on the rectangle's right and bottom edges, so restoring the image
    // removes it completely. Changing one of these offsets means changing the others.
    const int X = dlg->x1 + it->x + 10, Y = dlg->y1 + it->y + 11 - (h + 3);
    const int w = button_width(it) + 3, rows = h + 7;
    int16_t clip[4];
    gr_library(GR_SAVE_CLIP, clip);
    clip_to_screen();
    const long size = long(gr_library(GR_IMAGE_SIZE, X, Y, X + w - 1, Y + rows - 1));
    void* image = size > 0 ? dos::farmalloc(static_cast<unsigned long>(size)) : nullptr;
    if (!image) {
        gr_library(GR_RESTORE_CLIP, clip);
        return;
    }
    hide_pointer();
    move_to(X, Y);
    gr_library(GR_GET_IMAGE, image, w, rows);
    gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
    set_color(box_color(dlg->style));
    bar(X, Y, X + w - 1, Y + rows - 1);
    // draw_system_box reads the global, so it is cleared just for that call and then set back; a
    // shadow drawn here would fall outside the saved rectangle and stay on the screen.
    const int shadow = _shadow_length;
    _shadow_length = 0;
    draw_system_box(it, dlg->x1 + it->x + 13, dlg->y1 + it->y + 13, dlg->style);
    _shadow_length = shadow;
    show_pointer();
    // Polls until bit 0 of the status, the held button, clears. The pointer is visible meanwhile
    // and is hidden again before the image goes back.
    for (;;) {
        int16_t px, py;
        if (!(gr_library(GR_MOUSE_STATUS, &px, &py) & 1)) break;
    }
    hide_pointer();
    move_to(X, Y);
    gr_library(GR_PUT_IMAGE, image, w, rows);
    show_pointer();
    dos::farfree(image);
    gr_library(GR_RESTORE_CLIP, clip);
}

namespace {

// The four sides of an outline as runs, in buffer order: top row, bottom row, left column, right
// column.
template <typename F>
void outline_runs(int x1, int y1, int x2, int y2, F f) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // Both ends are included, so each corner pixel belongs to two runs. A 10 by 5 outline takes 10
    // + 10 + 5 + 5 = 30 words, and save_outline and restore_outline agree on the order because
    // both walk it through here.
    const int n = x2 - x1 + 1, m = y2 - y1 + 1;
    f(x1, y1, n, true);
    f(x1, y2, n, true);
    f(x1, y1, m, false);
    f(x2, y1, m, false);
}

}  // namespace

void save_outline(uint16_t* buffer, int x1, int y1, int x2, int y2) {
    if (!buffer) return;
    outline_runs(x1, y1, x2, y2, [&](int x, int y, int n, bool row) {
        move_to(x, y);
        gr_library(row ? GR_READ_ROW : GR_READ_COLUMN, buffer, n);
        buffer += n;
    });
}

void restore_outline(const uint16_t* buffer, int x1, int y1, int x2, int y2) {
    if (!buffer) return;
    outline_runs(x1, y1, x2, y2, [&](int x, int y, int n, bool row) {
        move_to(x, y);
        gr_library(row ? GR_WRITE_ROW : GR_WRITE_COLUMN, buffer, n);
        buffer += n;
    });
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

namespace {

// Puts the screen under the dialog back (or has the program repaint it); the current point is the
// box's corner.
void put_back(DIALOG_BOX* d) {
    const int w = d->width + _shadow_length + 1;
    move_to(d->x1, d->y1);
    // A callback set now takes precedence even if a background was saved. A dialog opened while a
    // callback was set has no background, so closing it after the callback was removed leaves the
    // screen as it is.
    if (_redraw) {
        _redraw(d->x1, d->y1, int16_t(w), int16_t(d->height + _shadow_length + 1));
        return;
    }
    if (!d->background) return;
    if (d->saved_form == SAVED_WHOLE) {
        if (void* win = VmemMapIn(d->background, 0, uint16_t(d->saved_rows))) {
            gr_library(GR_PUT_IMAGE, win, w, int(d->saved_rows));
            VmemMapOut(d->background);
            return;
        }
    }
    // Rows of an image are packed, so a whole-area save can also be put back row by row.
    for (int i = 0; i < d->saved_rows; ++i) {
        void* win = VmemMapIn(d->background, uint16_t(i), 1);
        if (!win) break;
        move_to(d->x1, d->y1 + i);
        gr_library(GR_PUT_IMAGE, win, w, 1);
    }
    VmemMapOut(d->background);
}

// Saves the screen under the box and its shadow into the store: whole when the store maps in one
// window, else row by row. False when a row cannot be mapped.
bool save_screen(DIALOG_BOX* d) {
    const int w = d->width + _shadow_length + 1;
    move_to(d->x1, d->y1);
    if (void* win = VmemMapIn(d->background, 0, uint16_t(d->saved_rows))) {
        gr_library(GR_GET_IMAGE, win, w, int(d->saved_rows));
        VmemMakeDirty(d->background);
        VmemMapOut(d->background);
        d->saved_form = SAVED_WHOLE;
        return true;
    }
    for (int i = 0; i < d->saved_rows; ++i) {
        void* win = VmemMapIn(d->background, uint16_t(i), 1);
        if (!win) {
            VmemMapOut(d->background);
            return false;
        }
        move_to(d->x1, d->y1 + i);
        gr_library(GR_GET_IMAGE, win, w, 1);
        VmemMakeDirty(d->background);
    }
    VmemMapOut(d->background);
    d->saved_form = SAVED_ROWS;
    return true;
}

// Also takes a partly built dialog: OpenDialog zeroes the record first, so parts not yet made are
// null and are skipped. The sliders go before the array that holds them.
void free_dialog(DIALOG_BOX* d) {
    if (d->background) VmemFree(d->background);
    if (d->sliders) {
        for (int i = 0; i < d->count; ++i) EndSlider(d->sliders[i]);
        dos::farfree(d->sliders);
    }
    if (d->edges) dos::farfree(d->edges);
    dos::farfree(d);
}

// The table's extent and item count; false for a table OpenDialog refuses.
bool measure(DIALOG_ITEM* items, int& count, int& xe, int& ye) {
    // Walks the table up to the entry whose x is -1 and keeps the farthest column and row used,
    // relative to the item area. It also prepares lists as it goes, so row flags and a linked text
    // may already have changed when a later item makes it return false.
    count = 0;
    xe = ye = -1;
    for (DIALOG_ITEM* it = items; it->x != -1; ++it, ++count) {
        int ixe = it->x + it->width - 1, iye = it->y;
        switch (kind(it)) {
        case ITEM_BOX >> 12: iye += it->b - 1; break;
        case ITEM_ICON >> 12: iye += it->a; break;
        case ITEM_BUTTON >> 12:
            ixe += 2;
            iye += 2;
            break;
        case ITEM_SLIDER >> 12:
            // slider_value_word follows p as a DIALOG_ITEM, so a linked slider is accepted only if
            // p leads to an item of the linked number type.
            if ((it->type & SLIDER_LINKED) &&
                (!it->p || static_cast<DIALOG_ITEM*>(it->p)->type != ITEM_LINKED_NUMBER))
                return false;
            if (horizontal_slider(it)) {
                iye += SLIDER_ICON - 1;
            } else {
                ixe = it->x + SLIDER_WIDTH;
                iye += it->width - 1;
            }
            break;
        case ITEM_LIST >> 12: {
            iye += it->b - 1;
            auto* lb = static_cast<LIST_BOX*>(it->p);
            // A list needs at least one line of at least one pixel.
            if (!lb || lb->visible < 1 || line_height(it, lb) < 1) return false;
            // Selection flags are rebuilt from lb->selected, so at most one row starts selected.
            // An index past the end, or one on a disabled row, becomes -1, meaning no selection.
            for (int r = 0; r < lb->count; ++r) lb->rows[r].flags &= uint16_t(~ROW_SELECTED);
            if (lb->selected >= 0) {
                if (lb->selected < lb->count && (lb->rows[lb->selected].flags & ROW_ENABLED))
                    lb->rows[lb->selected].flags |= ROW_SELECTED;
                else
                    lb->selected = -1;
            }
            if (lb->link) {
                if (kind(lb->link) != (ITEM_TEXT >> 12) && lb->link->type != ITEM_STRING) return false;
                if (lb->selected >= 0 && lb->link->p && lb->rows[lb->selected].text)
                    std::strcpy(static_cast<char*>(lb->link->p), lb->rows[lb->selected].text);
            }
            break;
        }
        default: break;
        }
        xe = std::max(xe, ixe);
        ye = std::max(ye, iye);
    }
    return true;
}

// Draws the box, its shadow and every item, and makes the slider records: false when a slider
// cannot be made.
bool draw_dialog(DIALOG_BOX* d) {
    const int x = d->x1, y = d->y1;
    gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
    set_color(box_color(d->style));
    bar(x, y, x + d->width - 1, y + d->height - 1);
    set_color(d->style ? ALERT_FRAME_COLOR : DIALOG_FRAME_COLOR);
    rect(x + 1, y + 1, d->x2 - 1, d->y2 - 1);
    rect(x + 2, y + 2, d->x2 - 2, d->y2 - 2);
    if (_shadow_length) {
        gr_library(GR_SET_WRITE_MODE, _shadow_merge);
        gr_library(GR_SET_PATTERN, 2, 2, _shadow_shade);
        // The lower bar stops at x2 and the right one starts at x2 + 1. They do not overlap, so
        // the shadow pattern is merged into the screen once in the corner as well.
        bar(d->x1 + _shadow_length, d->y2 + 1, d->x2, d->y2 + _shadow_length);
        bar(d->x2 + 1, d->y1 + _shadow_length, d->x2 + _shadow_length + 1, d->y2 + _shadow_length);
        set_color(DIALOG_BOX_COLOR);
        gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
    }
    gr_library(GR_CODE_40, 0);
    for (int i = 0; i < d->count; ++i) {
        DIALOG_ITEM* it = &d->items[i];
        const int X = item_x(d, it), Y = item_y(d, it);
        if (kind(it) == (ITEM_SLIDER >> 12)) {
            const int v = std::max(0, std::min(slider_position(it), it->a - it->b));
            d->sliders[i] = DrawSliderTop(horizontal_slider(it) ? 1 : 0, X, Y, it->width, it->a, it->b, v);
            if (!d->sliders[i]) return false;
        } else if (kind(it) == (ITEM_LIST >> 12)) {
            auto* lb = static_cast<LIST_BOX*>(it->p);
            // Puts the selected row in the middle, then keeps the window inside the list. Row 12
            // of 14 with 5 visible gives 12 - 2 = 10, but 10 + 5 passes the end, so top becomes 9.
            // No selection, or a list shorter than its window, ends at 0.
            int top = lb->selected - lb->visible / 2;
            if (top + lb->visible > lb->count) top = lb->count - lb->visible;
            if (top < 0) top = 0;
            lb->top = int16_t(top);
            d->sliders[i] = DrawSliderTop(0, X + it->width - 16, Y, it->b, lb->count, lb->visible, top);
            if (!d->sliders[i]) return false;
            // The list is drawn after its slider record exists, because draw_dialog_item passes
            // that record to ReDrawSlider.
            draw_dialog_item(d, i);
        } else {
            draw_dialog_item(d, i);
        }
    }
    return true;
}

}  // namespace

// Builds the dialog in an order that can be undone: measure the table, place the box, allocate,
// save the screen, draw, then set the mouse trap. A failure at any of these steps returns null
// with the clip restored and the memory released. The item table is used in place, so it must
// outlive the dialog.
DIALOG_BOX* OpenDialog(DIALOG_ITEM* items, int x, int y, int style) {
    if (!items) return nullptr;
    auto* d = static_cast<DIALOG_BOX*>(dos::farmalloc(sizeof(DIALOG_BOX)));
    if (!d) return nullptr;
    std::memset(d, 0, sizeof *d);
    d->focus = nullptr;
    d->trap = -1;
    d->items = items;
    gr_library(GR_SAVE_CLIP, d->clip);
    bool hidden = false;
    // Shared way out for failures. It captures `hidden` by reference, so the pointer is shown
    // again only if it was hidden by then; it does not repaint, so steps after drawing call
    // put_back first.
    auto fail = [&]() -> DIALOG_BOX* {
        gr_library(GR_RESTORE_CLIP, d->clip);
        if (hidden) show_pointer();
        free_dialog(d);
        return nullptr;
    };

    int count, xe, ye;
    if (!measure(items, count, xe, ye) || count == 0) return fail();
    d->count = int16_t(count);
    d->sliders = static_cast<SLIDER_BAR**>(dos::calloc(size_t(count), sizeof(SLIDER_BAR*)));
    if (!d->sliders) return fail();

    d->style = int8_t(style);
    // The 22 pixels are the border on both sides together, less one because xe is a last column,
    // not a width. Items reaching column 327 make a box 349 wide.
    d->width = int16_t(xe + 22);
    d->height = int16_t(ye + 22);
    d->x1 = int16_t(x);
    d->y1 = int16_t(y);
    d->x2 = int16_t(x + d->width - 1);
    d->y2 = int16_t(y + d->height - 1);
    // The shadow reaches one column past x2 + _shadow_length: the whole of it stays on the screen.
    if (d->x2 + _shadow_length + 1 > info.maxx) {
        d->x2 = int16_t(info.maxx - _shadow_length - 1);
        d->x1 = int16_t(d->x2 - d->width + 1);
    }
    if (d->y2 > info.maxy - _shadow_length) {
        d->y2 = int16_t(info.maxy - _shadow_length);
        d->y1 = int16_t(d->y2 - d->height + 1);
    }
    if (d->x1 < 0 || d->y1 < 0) return fail();

    // Room for one outline of the box's size as save_outline stores it, two words for each pixel
    // of width and height: 100 by 50 needs 300 words, or 600 bytes.
    d->edges = static_cast<uint16_t*>(dos::farmalloc(4ul * unsigned(d->width + d->height)));
    if (!d->edges) return fail();

    gr_library(GR_SET_CLIP, int(d->x1), int(d->y1), d->x2 + _shadow_length, d->y2 + _shadow_length);
    d->saved_rows = int16_t(d->y2 + _shadow_length - d->y1 + 1);
    d->background = nullptr;
    d->saved_form = SAVED_NONE;
    if (!_redraw) {
        // Bytes of a one-row image as wide as the box, its shadow and one more column. This must
        // match the width used in save_screen and put_back, since each stored row holds one such
        // image.
        const uint16_t row = uint16_t(gr_library(GR_IMAGE_SIZE, int(d->x1), 0, d->x2 + _shadow_length + 1, 0));
        d->background = VmemAlloc(uint16_t(d->saved_rows), row, VMEM_EMS | VMEM_XMS | VMEM_DISK);
        if (!d->background) return fail();
    }

    // Hidden before the screen is read, or the pointer's picture would be saved as background and
    // come back when the dialog closes.
    hide_pointer();
    hidden = true;
    if (d->background && !save_screen(d)) return fail();

    if (!draw_dialog(d)) {
        // The box is drawn already: the screen under it goes back before everything is freed.
        put_back(d);
        return fail();
    }
    clip_to_screen();
    if (MouseActive) {
        d->trap = int16_t(SetMouseTrap(d->x1, d->y1, d->x2, d->y2, DIALOG_TRAP_ID));
        // Without its trap a dialog could take no click.
        if (d->trap < 0) {
            put_back(d);
            return fail();
        }
    }
    show_pointer();
    return d;
}

void CloseDialog(DIALOG_BOX* d) {
    if (!d) return;
    if (MouseActive) {
        if (d->trap >= 0) RemoveMouseTrap(d->trap);
        gr_library(GR_MOUSE_HIDE);
    }
    // Needs the record and its background, so it comes before free_dialog. It also runs before the
    // caller's clip returns, since that clip may be smaller than the area to repaint.
    put_back(d);
    show_pointer();
    gr_library(GR_RESTORE_CLIP, d->clip);
    free_dialog(d);
}
