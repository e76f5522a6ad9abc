// Modal dialog boxes described by a table of items: static texts, text and number fields, check
// boxes and radio buttons, frames, push buttons, bitmap icons, sliders and list boxes. The table
// and every variable the items point to belong to the caller; the dialog edits them in place.
//
//     DIALOG_BOX* d = OpenDialog(items, x, y, 0);       // sizes, saves the screen, draws
//     uint16_t how = EditDialog(d);                      // the type word of the item that ended it
//     CloseDialog(d);                                    // puts the screen back, frees
//
// An item's point is X = box x1 + item x + DIALOG_MARGIN, Y = box y1 + item y + DIALOG_MARGIN; for
// texts and fields Y is the text baseline. All drawing goes through the display driver; the
// colours are system colours the program defines (-14 to -30, below).
#pragma once

#include <cstdint>

#include "drawkit/event.h"
#include "drawkit/slider.h"
#include "drawkit/vmem.h"

// ---------------------------------------------------------------------------------------------
// Item kinds: bits 12-15 of the type word; fields (kind 0) have a sub-kind in bits 8-11.
constexpr uint16_t ITEM_FIELD = 0x0000;
constexpr uint16_t ITEM_CHECK = 0x0100;    // check box: p -> 16-bit word, 0 off; X, Y the mark's centre
constexpr uint16_t ITEM_RADIO = 0x0150;    // + group 0-15: radio button
constexpr uint16_t ITEM_STRING = 0x0200;   // text field: p -> the text, (width + 7) / 8 characters
constexpr uint16_t ITEM_NUMBER = 0x0300;   // + size x 0x10: number field edited as text
constexpr uint16_t ITEM_LINKED_NUMBER = 0x0311;  // signed 16-bit field a linked slider writes
constexpr uint16_t ITEM_TEXT = 0x1000;     // static text: p the text, width the background bar
constexpr uint16_t ITEM_BOX = 0x2000;      // rectangle width x b in colour a
constexpr uint16_t ITEM_BUTTON = 0x3000;   // push button, low nibble the label kind
constexpr uint16_t ITEM_ICON = 0x4000;     // bitmap: p the bits, width pixels, a rows, b bytes a row
constexpr uint16_t ITEM_SLIDER = 0x5000;   // slider: low nibble 1 horizontal; width length; a total, b page
constexpr uint16_t ITEM_LIST = 0x6000;     // list box: p -> LIST_BOX; width with the scroll bar; b height

// Number sizes (ITEM_NUMBER + size x 0x10).
constexpr uint16_t NUMBER_S8 = 0x0300, NUMBER_S16 = 0x0310, NUMBER_U16 = 0x0320, NUMBER_S32 = 0x0330;

// Flags.
constexpr uint16_t ITEM_EXIT = 0x0010;      // choosing the item ends the dialog
constexpr uint16_t ITEM_DEFAULT = 0x0100;   // a button or icon that Enter chooses (inner frame)
constexpr uint16_t ITEM_FILLED = 0x0800;    // a filled box
constexpr uint16_t SLIDER_LINKED = 0x0100;  // p -> a linked number item, whose p holds the value
constexpr uint16_t SLIDER_BASE = 0x0200;    // the value word is followed by a base word: value = pos + base

// Push-button label kinds (low nibble of an ITEM_BUTTON type); 6-15 are custom labels (p).
constexpr uint16_t BUTTON_OK = 0, BUTTON_CANCEL = 1, BUTTON_ABORT = 2, BUTTON_RETRY = 3,
                   BUTTON_IGNORE = 4, BUTTON_FAIL = 5;
constexpr int BUTTON_WIDTH = 67;   // drawn width of the predefined buttons

// The value the editing loop returns for Esc (Cancel with ITEM_EXIT).
constexpr uint16_t DIALOG_ESCAPE = 0x3011;

constexpr int DIALOG_MARGIN = 11;
constexpr int DIALOG_TRAP_ID = 253;        // the mouse trap every open dialog sets over its box
constexpr int DIALOG_CURSOR_TIMER = 255;   // the value of the editing loop's cursor timer

// System colours (defined by the program).
constexpr int DIALOG_BOX_COLOR = -14, DIALOG_FRAME_COLOR = -16, DIALOG_FOCUS_COLOR = -17;
constexpr int ALERT_BOX_COLOR = -22, ALERT_FRAME_COLOR = -24, ALERT_FOCUS_COLOR = -25;
constexpr int LIST_SELECTED_COLOR = -17;   // the bar behind the selected row, every style
constexpr int LIST_DISABLED_COLOR = -30;   // disabled rows and the blank text

// ---------------------------------------------------------------------------------------------
struct DIALOG_ITEM {
    int16_t x;       // left, relative to the box; -1 ends the table
    int16_t y;       // top or baseline, relative to the box
    int16_t width;
    uint16_t type;
    int16_t a;       // by kind: colour, height, total
    int16_t b;       // by kind: colour (-1 = the box colour), height, bytes a row, page
    void* p;         // by kind: the caller's variable, text, bitmap or LIST_BOX
};

// List rows.
constexpr uint16_t ROW_ENABLED = 0x0001, ROW_SELECTED = 0x0002, ROW_MARKED = 0x0004;

struct LIST_ROW {
    uint16_t flags;
    const char* text;
};

struct LIST_BOX {
    int16_t count;      // rows
    int16_t visible;    // lines shown, at least 1
    int16_t selected;   // the selected row, -1 none
    int16_t top;        // the first row shown
    char mark;          // shown before marked rows; 0 = no mark column
    const char* blank;  // shown on lines past the last row; NULL = those stay empty
    DIALOG_ITEM* link;  // an ITEM_TEXT or ITEM_STRING receiving the selected row's text, or NULL
    LIST_ROW* rows;
};

// How the screen under a dialog was saved.
constexpr int8_t SAVED_NONE = 0, SAVED_WHOLE = 1, SAVED_ROWS = 2;

struct DIALOG_BOX {
    int16_t x1, y1, x2, y2;     // the box on the screen (shadow not included)
    int16_t width, height;
    int8_t style;               // 0 normal; non-zero alert colours
    int8_t saved_form;          // SAVED_WHOLE or SAVED_ROWS (SAVED_NONE with a redraw routine)
    int16_t count;              // items
    int16_t saved_rows;         // rows of screen saved: height + _shadow_length
    int16_t trap;               // the mouse-trap slot, -1 none
    int16_t clip[4];            // the clip found at OpenDialog
    DIALOG_ITEM* items;
    SLIDER_BAR** sliders;       // one a item: the record of each slider and list scroll bar
    uint16_t* edges;            // 4 x (width + height) bytes: the focus frame's outline
    VMEM* background;           // the saved screen; NULL with a redraw routine
    DIALOG_ITEM* focus;         // the focus when the editing loop last ended; NULL at opening
};

// Shadow settings: offset to the right and below (0: no shadows), the write mode a shadow is drawn
// in and its 2 x 2 pattern.
extern int _shadow_length;
extern int _shadow_merge;
extern int16_t* _shadow_shade;

// ---------------------------------------------------------------------------------------------
// Drawing.

// Draws item `index` in its present state.
void draw_dialog_item(DIALOG_BOX* dlg, int index);
// Draws a push button with its item point at (x, y).
void draw_system_box(DIALOG_ITEM* item, int x, int y, int style);
// Shows a push button pressed while the left mouse button is held.
void press_button(DIALOG_BOX* dlg, DIALOG_ITEM* item);
// Save and restore the pixels of a rectangle's outline (corners in any order): 2 x (w + h) words.
void save_outline(uint16_t* buffer, int x1, int y1, int x2, int y2);
void restore_outline(const uint16_t* buffer, int x1, int y1, int x2, int y2);

// ---------------------------------------------------------------------------------------------
// Opening and closing.

// A new dialog for the table at (x, y), drawn, or NULL (nothing drawn, nothing kept): an empty
// table, a bad link, a box that does not fit, a list without room for its lines, a slider that
// cannot be made, no trap slot, or no memory.
DIALOG_BOX* OpenDialog(DIALOG_ITEM* items, int x, int y, int style);
// Takes the dialog off the screen and frees it; NULL is ignored. Dialogs close in reverse order.
void CloseDialog(DIALOG_BOX* dlg);

// ---------------------------------------------------------------------------------------------
// Interaction.

// Edits the dialog until an item ends it: that item's type word, or DIALOG_ESCAPE for Esc. cb is
// called whenever a press on a slider or a list's scroll bar moves it.
uint16_t EditDialogUpdate(DIALOG_BOX* dlg, SLIDER_CALLBACK cb);
uint16_t EditDialog(DIALOG_BOX* dlg);
// The default slider callback: scrolls lists, stores slider values (and redraws linked fields).
void update_dialog_slider(DIALOG_BOX* dlg, DIALOG_ITEM* item, int16_t value);
// Waits for Esc, Enter or a click, without focus or editing: the item chosen, its index and a code.
DIALOG_ITEM* ClickDialog(DIALOG_BOX* dlg, int16_t* index, int16_t* code);

int selectable_item(DIALOG_ITEM* item);
int in_item(int px, int py, DIALOG_ITEM* item, DIALOG_BOX* dlg);
int new_item(DIALOG_ITEM* item, char* buffer);
void update_item(DIALOG_ITEM* item, char* buffer, DIALOG_BOX* dlg);
void highlight_item(DIALOG_ITEM* item, DIALOG_BOX* dlg);
void un_highlight_item(DIALOG_ITEM* item, DIALOG_BOX* dlg);
DIALOG_ITEM* update_slider(DIALOG_BOX* dlg, DIALOG_ITEM* item, int value);
void select_button(DIALOG_ITEM* item, DIALOG_BOX* dlg);

// ---------------------------------------------------------------------------------------------
// Helpers the dialog modules share.
namespace dialog_detail {
inline int kind(const DIALOG_ITEM* it) { return it->type >> 12; }
inline int sub_kind(const DIALOG_ITEM* it) { return (it->type >> 8) & 0x0F; }
inline bool is_field(const DIALOG_ITEM* it) { return kind(it) == 0; }
inline bool is_toggle(const DIALOG_ITEM* it) { return is_field(it) && sub_kind(it) == 1; }
inline bool is_radio(const DIALOG_ITEM* it) { return (it->type & 0xFFF0) == ITEM_RADIO; }
inline bool is_text_field(const DIALOG_ITEM* it) { return is_field(it) && sub_kind(it) != 1; }
inline bool is_string(const DIALOG_ITEM* it) { return it->type == ITEM_STRING; }
inline bool is_number(const DIALOG_ITEM* it) { return is_field(it) && sub_kind(it) == 3; }
inline int number_size(const DIALOG_ITEM* it) { return (it->type >> 4) & 0x0F; }
inline bool horizontal_slider(const DIALOG_ITEM* it) { return (it->type & 0x0F) == 1; }
// Item point of an item.
int item_x(const DIALOG_BOX* dlg, const DIALOG_ITEM* it);
int item_y(const DIALOG_BOX* dlg, const DIALOG_ITEM* it);
// The box colour of a style, and the colour b stands for (-1 = the box colour).
int box_color(int style);
int back_color(const DIALOG_ITEM* it, int style);
int focus_color(int style);
// Font metrics of the driver: cell height and ascent.
int font_h();
int font_asc();
// A number field's value printed with its size's format.
void format_number(const DIALOG_ITEM* it, char* out, int size);
// A slider item's position (value minus base, of the linked item when linked) and its word.
int slider_position(const DIALOG_ITEM* it);
int16_t* slider_value_word(DIALOG_ITEM* it);
// Draws the visible lines of a list (interior cleared first when `clear`), clipped to the interior.
void draw_list_lines(DIALOG_BOX* dlg, DIALOG_ITEM* it, bool clear);
void clip_to_screen();
}  // namespace dialog_detail
