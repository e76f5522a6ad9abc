// The slider control (see slider.h).
#include "drawkit/slider.h"

#include <algorithm>
#include <cstring>

#include "drawkit/dialog.h"
#include "drawkit/globals.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

// Draws and runs a scroll bar whose state lives in one SLIDER_BAR record. DrawSliderTop fills the
// record, paints frame and arrows, and leaves the thumb to draw_slider_box, which turns a position
// into screen coordinates. ClickSliderUpdate compares a press with those stored coordinates, then
// either steps through draw_slider_box or drags the outline with move_outline, while drag_value
// turns pixels back into a position. The save buffer holds the pixels under the one outline on
// screen, so a new outline must be saved before it is drawn and restored before thumb_pos changes.
int SLIDER_ICON = 16;
int SLIDER_WIDTH = 16;

namespace {

// Also the smallest thumb length. The hit test uses this constant while the drawing uses
// SLIDER_ICON and SLIDER_WIDTH, so the three must agree.
constexpr int kArrowSize = 16;

// The arrows, 16 rows of 16 pixels: '.' the face grey, '#' the arrow white, '+' the dark grey
// edge, which lies on the sides facing down and left.
const char* const kArrowArt[4][16] = {
    {   // up
        "................", "................", "................", "........#.......",
        ".......###......", "......#####.....", ".....#######....", "....#########...",
        "....+++###++....", "......+###......", "......+###......", "......+###......",
        "......++++......", "................", "................", "................",
    },
    {   // down
        "................", "................", "................", "................",
        "......+###......", "......+###......", "......+###......", "...+#########...",
        "....+#######....", ".....+#####.....", "......+###......", ".......+#.......",
        "........+.......", "................", "................", "................",
    },
    {   // left
        "................", "................", "................", "........#.......",
        ".......##.......", "......###.......", ".....####.......", "....########....",
        "....+#######....", ".....+######....", "......+##+++....", ".......+#.......",
        "........+.......", "................", "................", "................",
    },
    {   // right
        "................", "................", "................", ".......#........",
        ".......##.......", ".......###......", ".......####.....", "....########....",
        "....#######+....", "....######+.....", "....+++##+......", ".......#+.......",
        ".......+........", "................", "................", "................",
    },
};

// The three colours as palette indices and as 15-bit words.
constexpr uint8_t kGreyIndex = 7, kWhiteIndex = 15, kDarkIndex = 8;
constexpr uint16_t kGrey15 = 0x56B5, kWhite15 = 0x7FFF, kDark15 = 0x294A;

struct ArrowBitmaps {
    uint8_t nibbles[4][kArrowSize * 8];
    uint8_t bytes[4][kArrowSize * 16];
    uint8_t words[4][kArrowSize * 32];

    ArrowBitmaps() {
        for (int a = 0; a < 4; ++a) {
            // The 4-bit pixels are ORed in two to a byte, so the table must start at zero; the
            // other two forms are assigned outright.
            std::memset(nibbles[a], 0, sizeof nibbles[a]);
            for (int r = 0; r < kArrowSize; ++r)
                for (int c = 0; c < kArrowSize; ++c) {
                    const char ch = kArrowArt[a][r][c];
                    const uint8_t idx = ch == '#' ? kWhiteIndex : ch == '+' ? kDarkIndex : kGreyIndex;
                    const uint16_t w = ch == '#' ? kWhite15 : ch == '+' ? kDark15 : kGrey15;
                    bytes[a][r * 16 + c] = idx;
                    // Low byte first: the grey 0x56B5 is stored as B5, 56.
                    words[a][r * 32 + 2 * c] = uint8_t(w);
                    words[a][r * 32 + 2 * c + 1] = uint8_t(w >> 8);
                    // The even column takes the high half. In row 3 of the up arrow, column 8 is
                    // white (15) and column 9 grey (7), giving byte 4 the value 0xF7.
                    nibbles[a][r * 8 + c / 2] |= uint8_t(c % 2 ? idx : idx << 4);
                }
        }
    }
};

// Built once, on the first call, and kept until the program ends, so pointers into the tables stay
// valid and must not be freed.
const ArrowBitmaps& arrows() {
    static const ArrowBitmaps bitmaps;
    return bitmaps;
}

void put_arrow(int arrow, int x, int y) {
    int rb = 0;
    const uint8_t* bits = slider_arrow_bits(arrow, info.colors, &rb);
    gr_library(GR_MOVE_TO, x, y);
    gr_library(GR_PUT_BITMAP, bits, kArrowSize, kArrowSize, rb);
}

// Replaces the driver's clip rectangle, so a caller saves the old one first and restores it when
// done.
void clip_to_screen() { gr_library(GR_SET_CLIP, 0, 0, int(info.maxx), int(info.maxy)); }

// A total of 0 becomes 1 because draw_slider_box divides by the total. Raising it to the page
// keeps total - page from going negative: total 5 with page 8 gives 8.
int clamp_total(const SLIDER_BAR* s, int total) {
    if (total == 0) total = 1;
    if (total < s->page) total = s->page;
    return total;
}

// Frame and both arrows.
void draw_frame(SLIDER_BAR* s) {
    const int len = s->track + 2 * kArrowSize;
    gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
    gr_library(GR_SET_COLOR, SLIDER_FRAME_COLOR);
    gr_library(GR_MOVE_TO, int(s->x), int(s->y));
    if (s->horizontal) {
        gr_library(GR_RECT_TO, s->x + len - 1, s->y + SLIDER_ICON - 1);
        put_arrow(ARROW_LEFT, s->x, s->y);
        put_arrow(ARROW_RIGHT, s->x + SLIDER_WIDTH + s->track, s->y);
    } else {
        gr_library(GR_RECT_TO, s->x + SLIDER_WIDTH - 1, s->y + len - 1);
        put_arrow(ARROW_UP, s->x, s->y);
        put_arrow(ARROW_DOWN, s->x, s->y + SLIDER_ICON + s->track);
    }
}

// The thumb's rectangle at its present place.
void thumb_rect(const SLIDER_BAR* s, int& x1, int& y1, int& x2, int& y2) {
    // Both corners are inclusive. Across the slider the thumb is one pixel in from each side,
    // which leaves the frame untouched.
    if (s->horizontal) {
        x1 = s->thumb_pos;
        x2 = s->thumb_pos + s->thumb - 1;
        y1 = s->y + 1;
        y2 = s->y + SLIDER_ICON - 2;
    } else {
        x1 = s->x + 1;
        x2 = s->x + SLIDER_WIDTH - 2;
        y1 = s->thumb_pos;
        y2 = s->thumb_pos + s->thumb - 1;
    }
}

// Moves the thumb's outline to start at `pos` along the slider: the pixels under the old outline
// are put back, those under the new one saved, and the outline drawn.
void move_outline(SLIDER_BAR* s, int pos) {
    int x1, y1, x2, y2;
    thumb_rect(s, x1, y1, x2, y2);
    // This needs the rectangle of the old thumb_pos, as the buffer stores pixels without their
    // place. Only the outline moves; the filled thumb stays put until draw_slider_box repaints it.
    restore_thumb_outline(s, x1, y1, x2, y2);
    s->thumb_pos = int16_t(pos);
    thumb_rect(s, x1, y1, x2, y2);
    save_thumb_outline(s, x1, y1, x2, y2);
    gr_library(GR_SET_COLOR, SLIDER_OUTLINE_COLOR);
    gr_library(GR_MOVE_TO, x1, y1);
    gr_library(GR_RECT_TO, x2, y2);
}

// The position a thumb starting `offset` pixels into the track stands for.
int drag_value(const SLIDER_BAR* s, int offset) {
    // Inverse of the offset calculation in draw_slider_box, rounded to nearest. With total 100,
    // page 20, track 200 and thumb 40, room is 160, and offset 81 gives (80 * 81 + 80) / 160 = 41.
    // A thumb filling the track has no room and stands for 0.
    const int room = s->track - s->thumb;
    if (room == 0) return 0;
    return int((int32_t(s->total - s->page) * offset + room / 2) / room);
}

// Waits for the slider's own timer (true) or a release of the left button (false); every other
// event is dropped.
bool wait_step(EVENT_REC* ev) {
    for (;;) {
        if (!GetEvent(ev)) continue;
        if (ev->type == EV_TIMER && ev->a == SLIDER_TIMER_VALUE) return true;
        // Bit 0 is the left button, so letting go of another button while the left is still held
        // does not end the wait.
        if (ev->type == EV_RELEASE && !(ev->a & 1)) return false;
    }
}

void stop_timer(int slot) {
    if (slot >= 0) StopTimer(slot);
}

}  // namespace

const uint8_t* slider_arrow_bits(int arrow, unsigned colors, int* row_bytes) {
    const ArrowBitmaps& b = arrows();
    // An arrow number out of range gives the up or the right arrow instead of reading past the
    // tables.
    arrow = std::clamp(arrow, 0, 3);
    if (colors == 16) {
        if (row_bytes) *row_bytes = 8;
        return b.nibbles[arrow];
    }
    if (colors == 32768) {
        if (row_bytes) *row_bytes = 32;
        return b.words[arrow];
    }
    if (row_bytes) *row_bytes = 16;
    return b.bytes[arrow];
}

// Calls nest, as ReDrawSlider hides the pointer around draw_slider_box, which hides it again;
// every hide needs its own show.
void hide_pointer() {
    if (MouseActive) gr_library(GR_MOUSE_HIDE);
}

void show_pointer() {
    if (MouseActive) gr_library(GR_MOUSE_SHOW);
}

SLIDER_BAR* DrawSliderTop(int horizontal, int x, int y, int length, int total, int page, int value) {
    SLIDER_ICON = kArrowSize;
    SLIDER_WIDTH = kArrowSize;
    // A shorter slider's thumb outline would not fit its save buffer.
    if (length < SLIDER_MIN_LENGTH) return nullptr;
    auto* s = static_cast<SLIDER_BAR*>(dos::farmalloc(sizeof(SLIDER_BAR)));
    if (!s) return nullptr;
    s->x = int16_t(x);
    s->y = int16_t(y);
    s->horizontal = int16_t(horizontal);
    s->page = int16_t(page);
    // The page must already be stored, since clamp_total reads it from the record.
    s->total = int16_t(clamp_total(s, total));
    s->track = int16_t(length - 2 * kArrowSize);
    s->pos = 0;
    s->thumb = kArrowSize;
    s->thumb_pos = int16_t((horizontal ? x : y) + kArrowSize);
    // Enough for the longest thumb, one that fills the track. With track 100 the two long sides
    // take 200 words and the short sides at most 28, within the 232 allocated.
    s->save = static_cast<uint16_t*>(dos::calloc(size_t(2 * (kArrowSize + s->track)), sizeof(uint16_t)));
    if (!s->save) {
        dos::farfree(s);
        return nullptr;
    }
    hide_pointer();
    draw_frame(s);
    draw_slider_box(s, value);
    show_pointer();
    return s;
}

SLIDER_BAR* DrawSlider(int horizontal, int x, int y, int length, int total, int page) {
    return DrawSliderTop(horizontal, x, y, length, total, page, 0);
}

void draw_slider_box(SLIDER_BAR* s, int value) {
    if (!s) return;
    if (value > s->total - s->page) value = s->total - s->page;
    if (value < 0) value = 0;
    s->pos = int16_t(value);
    gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
    hide_pointer();
    gr_library(GR_SET_COLOR, SLIDER_TRACK_COLOR);
    if (s->horizontal)
        gr_library(GR_FILL_RECT, s->x + SLIDER_WIDTH, s->y + 1, s->x + SLIDER_WIDTH - 1 + s->track, s->y + SLIDER_ICON - 2);
    else
        gr_library(GR_FILL_RECT, s->x + 1, s->y + SLIDER_ICON, s->x + SLIDER_WIDTH - 2, s->y + SLIDER_ICON - 1 + s->track);
    // The thumb takes the page's share of the track, rounded: page 20 of 100 on a track of 200
    // gives 40 pixels. Page 1 of 1000 would give 0, so the next line raises it to 16. The product
    // is formed in 32 bits because it can exceed 16.
    int thumb = int((int32_t(s->page) * s->track + s->total / 2) / s->total);
    s->thumb = int16_t(std::max(thumb, kArrowSize));
    int offset = 0;
    // When everything fits on one page the divisor below would be 0, and the thumb stays at the
    // start. Otherwise position 40 of 0 to 80 with 160 pixels of room gives offset 80.
    if (s->total != s->page)
        offset = int((int32_t(s->track - s->thumb) * s->pos + (s->total - s->page) / 2) / (s->total - s->page));
    s->thumb_pos = int16_t((s->horizontal ? s->x + SLIDER_WIDTH : s->y + SLIDER_ICON) + offset);
    int x1, y1, x2, y2;
    thumb_rect(s, x1, y1, x2, y2);
    gr_library(GR_SET_COLOR, SLIDER_THUMB_COLOR);
    gr_library(GR_FILL_RECT, x1, y1, x2, y2);
    // Saved after the fill and before the outline is drawn, so a later restore wipes the outline
    // to the thumb colour. The previous outline needs no restore, as the track fill has painted
    // over it.
    save_thumb_outline(s, x1, y1, x2, y2);
    gr_library(GR_SET_COLOR, SLIDER_OUTLINE_COLOR);
    gr_library(GR_MOVE_TO, x1, y1);
    gr_library(GR_RECT_TO, x2, y2);
    show_pointer();
}

void ReDrawSlider(SLIDER_BAR* s, int total, int value) {
    if (!s) return;
    hide_pointer();
    int16_t clip[4];
    gr_library(GR_SAVE_CLIP, clip);
    clip_to_screen();
    // The new total goes in first, because the limit for value on the next line depends on it.
    s->total = int16_t(clamp_total(s, total));
    value = std::max(0, std::min(value, s->total - s->page));
    draw_frame(s);
    draw_slider_box(s, value);
    gr_library(GR_RESTORE_CLIP, clip);
    show_pointer();
}

int ClickSliderUpdate(SLIDER_BAR* s, EVENT_REC* ev, SLIDER_CALLBACK cb, DIALOG_BOX* dlg, DIALOG_ITEM* item) {
    if (!s || !ev) return -1;
    int result = -1;
    int16_t clip[4];
    gr_library(GR_SAVE_CLIP, clip);
    clip_to_screen();
    gr_library(GR_SET_WRITE_MODE, GR_REPLACE);

    const unsigned c = s->horizontal ? ev->b : ev->c;
    const int o = s->horizontal ? s->x : s->y;
    const int end = s->total - s->page;
    enum { ARROW_BACK, PAGE_BACK, DRAG, PAGE_FORWARD, ARROW_FORWARD } mode;
    // Only the coordinate along the slider is tested, so the caller must know the press lies on
    // it. With y 50, track 200 and a 40-pixel thumb at 146, the zones start at 50 (arrow), 66
    // (page back), 146 (drag), 186 (page forward) and 266 (arrow).
    if (c < unsigned(o + kArrowSize)) mode = ARROW_BACK;
    else if (c < unsigned(s->thumb_pos)) mode = PAGE_BACK;
    else if (c < unsigned(s->thumb_pos + s->thumb)) mode = DRAG;
    else if (c < unsigned(o + kArrowSize + s->track)) mode = PAGE_FORWARD;
    else mode = ARROW_FORWARD;

    // Redraws before calling back, so the callback finds the new position in the record. The last
    // step taken becomes the return value.
    auto step_to = [&](int v) {
        draw_slider_box(s, v);
        if (cb) cb(dlg, item, int16_t(v));
        result = v;
    };

    if (mode == ARROW_BACK || mode == ARROW_FORWARD) {
        const bool back = mode == ARROW_BACK;
        int slot = StartTimer(9, 0, SLIDER_TIMER_VALUE);
        for (;;) {
            // Tested before each step, so a press at the limit makes no callback and returns -1.
            // Reaching the limit while the button is held leaves the loop without waiting for the
            // release.
            if (back ? s->pos <= 0 : s->pos >= end) break;
            step_to(back ? s->pos - 1 : s->pos + 1);
            if (!wait_step(ev)) break;
            // Each arrow step starts a new timer, with 2 in place of the first 9, so the repeat
            // quickens after the opening pause. Paging starts one timer and waits on it every
            // round.
            slot = StartTimer(2, 0, SLIDER_TIMER_VALUE);
        }
        stop_timer(slot);
    } else if (mode == PAGE_BACK || mode == PAGE_FORWARD) {
        const bool back = mode == PAGE_BACK;
        // A page of 1 (or less) still moves one step at a time.
        const int step = std::max(s->page - 1, 1);
        const int slot = StartTimer(9, 1, SLIDER_TIMER_VALUE);
        for (;;) {
            if (back ? s->pos <= 0 : s->pos + s->page >= s->total) break;
            // The last step is cut short at the limit: with page 20 and end 80, position 70 goes
            // to 80, not 89.
            step_to(back ? std::max(s->pos - step, 0) : std::min(s->pos + step, end));
            if (!wait_step(ev)) break;
        }
        stop_timer(slot);
    } else {
        // grab and margin are the thumb pixels before and after the pointer. Pressing at 156 on a
        // thumb covering 146 to 185 gives 10 and 29, and keeping them fixed stops the thumb
        // jumping to the pointer.
        const int grab = int(c) - s->thumb_pos;
        const int margin = s->thumb - grab - 1;
        const int start = s->thumb_pos;
        int last = int(c);
        // The last value told to the callback, so several pixels standing for one value cause a
        // single call. The record's pos keeps its old value during the drag.
        int reported = s->pos;
        for (;;) {
            int16_t px = 0, py = 0;
            if (!(gr_library(GR_MOUSE_STATUS, &px, &py) & 1)) break;
            // In a mode 320 pixels wide the mouse driver counts x from 0 to 639, so it is halved
            // to match the screen.
            int m = s->horizontal ? (info.maxx == 319 ? uint16_t(px) >> 1 : px) : py;
            // The two limits keep the whole thumb on the track. With o 50, track 200, grab 10 and
            // margin 29, m stays within 76 to 236, so the thumb covers 66 to 105 at one end and
            // 226 to 265 at the other.
            if (m - grab < o + kArrowSize) m = o + kArrowSize + grab;
            if (m + margin > o + kArrowSize - 1 + s->track) m = o + kArrowSize - 1 + s->track - margin;
            if (m == last) continue;
            last = m;
            hide_pointer();
            move_outline(s, m - grab);
            const int v = drag_value(s, m - grab - o - kArrowSize);
            if (v != reported) {
                reported = v;
                if (cb) cb(dlg, item, int16_t(v));
            }
            show_pointer();
        }
        // A thumb taken and let go where it was keeps its value, whatever pixel rounding says.
        int v = last == int(c) ? s->pos : drag_value(s, last - grab - o - kArrowSize);
        if (v == s->pos) {
            hide_pointer();
            // The filled thumb never left this place, so putting the outline back completes it
            // without a repaint.
            move_outline(s, start);
            show_pointer();
        } else {
            // The drag reported this value already; only the thumb is repainted.
            draw_slider_box(s, std::min(v, end));
            result = s->pos;
        }
    }
    gr_library(GR_RESTORE_CLIP, clip);
    return result;
}

int ClickSlider(SLIDER_BAR* s, EVENT_REC* ev) { return ClickSliderUpdate(s, ev, nullptr, nullptr, nullptr); }

void EndSlider(SLIDER_BAR* s) {
    if (!s) return;
    // The buffer goes first because its pointer lives in the record. Each block goes back through
    // the partner of the call that allocated it: calloc with free, farmalloc with farfree.
    dos::free(s->save);
    dos::farfree(s);
}

void save_thumb_outline(SLIDER_BAR* s, int x1, int y1, int x2, int y2) { save_outline(s->save, x1, y1, x2, y2); }

// Must be given the same rectangle as the last save, or the stored pixels land in the wrong
// places.
void restore_thumb_outline(SLIDER_BAR* s, int x1, int y1, int x2, int y2) {
    restore_outline(s->save, x1, y1, x2, y2);
}
