// The slider: a scroll-bar control drawn through the display driver. A framed bar with an arrow
// button at each end, a track between them and a thumb whose length shows the visible page and
// whose place shows the position. Serves the dialogs' slider items and the scroll bar of every
// list, and can be used on its own.
//
// DrawSliderTop creates and draws a slider; draw_slider_box and ReDrawSlider show a new position or
// total; ClickSliderUpdate runs the mouse interaction after a press on the slider (arrow buttons
// with auto-repeat, paging on the track, dragging the thumb), reporting every change to a
// callback; EndSlider frees the record.
#pragma once

#include <cstdint>

#include "drawkit/event.h"

struct DIALOG_BOX;
struct DIALOG_ITEM;

struct SLIDER_BAR {
    int16_t x, y;        // top-left corner on the screen
    int16_t track;       // length of the track between the arrows: length - 2 x 16
    int16_t horizontal;  // 0 vertical, non-zero horizontal
    int16_t thumb;       // thumb length in pixels
    int16_t thumb_pos;   // screen coordinate along the slider of the thumb's first pixel
    int16_t pos;         // current position, 0 .. total - page
    int16_t total;       // range (at least 1 and at least page)
    int16_t page;        // page size
    uint16_t* save;      // 2 x (16 + track) words: the pixels under the thumb's outline
};

// Called with the new position whenever the interaction changes it, with the dialog and item
// handed to ClickSliderUpdate (NULL for a slider used on its own).
using SLIDER_CALLBACK = void (*)(DIALOG_BOX* dlg, DIALOG_ITEM* item, int16_t value);

// Height of an arrow button and thickness of a horizontal slider; width of an arrow button and
// thickness of a vertical slider. DrawSliderTop sets both to 16 on every call.
extern int SLIDER_ICON;
extern int SLIDER_WIDTH;

// The id of the slider's own timers, told apart from other timers by it.
constexpr int SLIDER_TIMER_VALUE = 253;
// The shortest slider: below it the track is shorter than the smallest thumb.
constexpr int SLIDER_MIN_LENGTH = 48;

// System colours of the slider (defined by the program).
constexpr int SLIDER_FRAME_COLOR = -18;
constexpr int SLIDER_TRACK_COLOR = -19;
constexpr int SLIDER_THUMB_COLOR = -20;
constexpr int SLIDER_OUTLINE_COLOR = -21;

// A new slider of `length` pixels at (x, y), drawn at `value`; NULL when the record or its save
// buffer cannot be allocated or the slider is shorter than SLIDER_MIN_LENGTH (nothing is drawn).
SLIDER_BAR* DrawSliderTop(int horizontal, int x, int y, int length, int total, int page, int value);
SLIDER_BAR* DrawSlider(int horizontal, int x, int y, int length, int total, int page);
// Clamps value to 0 .. total - page, stores it and redraws track and thumb.
void draw_slider_box(SLIDER_BAR* s, int value);
// Takes a new total and redraws the whole slider at value.
void ReDrawSlider(SLIDER_BAR* s, int total, int value);
// Runs the interaction of the press in `ev` (its x and y in b and c); `ev` receives the events
// taken meanwhile. The new position, or -1 when the press changed nothing.
int ClickSliderUpdate(SLIDER_BAR* s, EVENT_REC* ev, SLIDER_CALLBACK cb, DIALOG_BOX* dlg, DIALOG_ITEM* item);
int ClickSlider(SLIDER_BAR* s, EVENT_REC* ev);
// Frees the save buffer and the record. NULL is ignored.
void EndSlider(SLIDER_BAR* s);
// Read or write the outline pixels of the rectangle (x1 <= x2, y1 <= y2) from or to the save
// buffer: top row, bottom row, left column, right column, one word a pixel.
void save_thumb_outline(SLIDER_BAR* s, int x1, int y1, int x2, int y2);
void restore_thumb_outline(SLIDER_BAR* s, int x1, int y1, int x2, int y2);

// The arrow bitmaps (16 x 16) in the form for `colors` (16: 4 bits a pixel, 8 bytes a row; 32768:
// 15-bit words, 32 bytes a row; otherwise one palette byte a pixel, 16 bytes a row).
enum SliderArrow { ARROW_UP = 0, ARROW_DOWN, ARROW_LEFT, ARROW_RIGHT };
const uint8_t* slider_arrow_bits(int arrow, unsigned colors, int* row_bytes);

// The pointer is hidden and shown around drawing only when the event system found a mouse.
void hide_pointer();
void show_pointer();
