// The critical-error box (see critical.h).
#include "drawkit/critical.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drawkit/globals.h"
#include "drawkit/redraw.h"
#include "platform/dos/dos.h"

int16_t critical_installed = 0;
int16_t pointer_state_size = -1;
void* pointer_state = nullptr;
uint8_t* swap_area = nullptr;
uint16_t swap_area_size = 0;
uint8_t* swap_area_copy = nullptr;
char error_text[80];
char error_text2[40];

const char* const error_names[16] = {
    "Write Protect", "Unknown Unit",     "Drive Not Ready", "Unknown Command", "CRC",     "Bad Request",
    "Seek",          "Unknown Media",    "Sector Not Found", "Out of Paper",   "Write",   "Read",
    "General Failure", "Unknown",        "Unknown",          "Unknown",
};

namespace {

constexpr int kTextColor = -23;

// The arrow pointer shown while the box is up: screen mask, then cursor mask, hot spot (0, 0).
const uint16_t kArrowCursor[32] = {
    0x9FFF, 0x8FFF, 0x87FF, 0x83FF, 0x81FF, 0x80FF, 0x807F, 0x803F,
    0x801F, 0x800F, 0x80FF, 0x807F, 0x987F, 0xBC3F, 0xFC3F, 0xFE7F,
    0x0000, 0x2000, 0x3000, 0x3800, 0x3C00, 0x3E00, 0x3F00, 0x3F80,
    0x3FC0, 0x3E00, 0x3600, 0x2300, 0x0300, 0x0180, 0x0180, 0x0000,
};

constexpr uint16_t kIgnoreButton = ITEM_BUTTON | ITEM_EXIT | BUTTON_IGNORE;   // 0x3014
constexpr uint16_t kFailButton = ITEM_BUTTON | ITEM_EXIT | BUTTON_FAIL;       // 0x3015

DIALOG_ITEM wide_box[] = {
    {0, 15, 0, ITEM_TEXT, kTextColor, -1, error_text},
    {44, 50, BUTTON_WIDTH, ITEM_BUTTON | ITEM_EXIT | BUTTON_ABORT, kTextColor, -1, nullptr},
    {124, 50, BUTTON_WIDTH, ITEM_BUTTON | ITEM_DEFAULT | ITEM_EXIT | BUTTON_RETRY, kTextColor, -1, nullptr},
    {204, 50, BUTTON_WIDTH, kIgnoreButton, kTextColor, -1, nullptr},
    {-1, 0, 0, 0, 0, 0, nullptr},
};

DIALOG_ITEM narrow_box[] = {
    {0, 8, 176, ITEM_TEXT, kTextColor, -1, error_text},
    {0, 50, BUTTON_WIDTH, ITEM_BUTTON | ITEM_EXIT | BUTTON_ABORT, kTextColor, -1, nullptr},
    {80, 50, BUTTON_WIDTH, ITEM_BUTTON | ITEM_DEFAULT | ITEM_EXIT | BUTTON_RETRY, kTextColor, -1, nullptr},
    {160, 50, BUTTON_WIDTH, kIgnoreButton, kTextColor, -1, nullptr},
    {0, 18, 144, ITEM_TEXT, kTextColor, -1, error_text2},
    {-1, 0, 0, 0, 0, 0, nullptr},
};

// The wide box needs 349 pixels and its shadow: narrower screens get the two-line box.
constexpr int kWideScreenMaxX = 356;

bool handler_busy = false;
bool state_size_asked = false;
uint32_t handler_address = 0;

void reset_critical() {
    critical_installed = 0;
    pointer_state_size = -1;
    pointer_state = nullptr;
    swap_area = nullptr;
    swap_area_size = 0;
    swap_area_copy = nullptr;
    error_text[0] = error_text2[0] = 0;
    handler_busy = false;
    state_size_asked = false;
    handler_address = 0;
}

[[maybe_unused]] const bool registered = (pc::Machine::on_reset(reset_critical), true);

// Asks the driver for the size of its mouse state and allocates room for it.
void get_pointer_state() {
    state_size_asked = true;
    pointer_state_size = int16_t(gr_library(GR_MOUSE_STATE_SIZE));
    if (pointer_state_size == -1) return;
    pointer_state = dos::malloc(size_t(uint16_t(pointer_state_size)));
    if (!pointer_state) pointer_state_size = -1;
}

// The text of the box for the error DOS described; the table to open.
DIALOG_ITEM* compose(const pc::Regs& r) {
    const char* name = error_names[r.di & 0x0F];
    const char drive = char('A' + r.al());
    const bool disk = !(r.ah() & 0x80);
    const auto* dev = static_cast<const uint8_t*>(pc::MK_FP(r.bp, r.si));
    const bool character = (dev[4] | dev[5] << 8) & 0x8000;
    const char* dev_name = reinterpret_cast<const char*>(dev + 10);
    error_text2[0] = 0;
    DIALOG_ITEM* table;
    if (info.maxx < kWideScreenMaxX) {
        table = narrow_box;
        // The second line sits 10 pixels below the first, as an 8-pixel font needs; a taller
        // font moves it down by a cell, so that its background does not cover the first line.
        narrow_box[4].y = int16_t(narrow_box[0].y + std::max(10, int(fonts ? fonts->height : 8)));
        if (disk) {
            std::snprintf(error_text, sizeof error_text, "%s Error", name);
            std::snprintf(error_text2, sizeof error_text2, "on drive %c:", drive);
        } else if (!character) {
            std::snprintf(error_text, sizeof error_text, "Bad Memory Image of FAT");
        } else {
            std::snprintf(error_text, sizeof error_text, "%s Error", name);
            std::snprintf(error_text2, sizeof error_text2, "on device %8.8s", dev_name);
        }
    } else {
        table = wide_box;
        if (disk)
            std::snprintf(error_text, sizeof error_text, "%s Error on drive %c:", name, drive);
        else if (!character)
            std::snprintf(error_text, sizeof error_text, "Bad Memory Image of FAT");
        else
            std::snprintf(error_text, sizeof error_text, "%s Error on device %8.8s", name, dev_name);
        const int L = 8 * int(std::strlen(error_text));
        const int m = (328 - L) / 2;
        int first;
        if (m >= 0) {
            wide_box[0].x = int16_t(m);
            wide_box[0].width = int16_t(328 - m);
            first = 44;
        } else {
            wide_box[0].x = 0;
            wide_box[0].width = int16_t(L);
            first = (L - 240) / 2;
        }
        for (int i = 0; i < 3; ++i) wide_box[1 + i].x = int16_t(first + 80 * i);
    }
    table[3].type = (r.ah() & 0x08) ? kFailButton : kIgnoreButton;
    return table;
}

// Asks the user; the answer for DOS in AL.
uint8_t ask(const pc::Regs& r) {
    DIALOG_ITEM* table = compose(r);
    if (MouseActive && pointer_state_size == -1 && !state_size_asked) get_pointer_state();
    // Without the driver's saved state the pointer is left as it is, so that the hide counter the
    // box found is the one it leaves.
    const bool saved = MouseActive && pointer_state_size != -1 && pointer_state;
    if (saved) {
        gr_library(GR_MOUSE_HIDE);
        gr_library(GR_MOUSE_SAVE_STATE, pointer_state);
        gr_library(GR_MOUSE_CURSOR, 0, 0, kArrowCursor);
        gr_library(GR_MOUSE_SHOW);
        gr_library(GR_MOUSE_SHOW);
    }
    const REDRAW_CALLBACK old = set_redraw(nullptr);
    uint16_t chosen = ITEM_BUTTON | ITEM_EXIT | BUTTON_ABORT;
    if (DIALOG_BOX* d = OpenDialog(table, table == wide_box ? 50 : 0, 30, 1)) {
        chosen = EditDialog(d);
        CloseDialog(d);
    }
    set_redraw(old);
    if (saved) {
        gr_library(GR_MOUSE_HIDE);
        int16_t x = 0, y = 0;
        gr_library(GR_MOUSE_STATUS, &x, &y);
        gr_library(GR_MOUSE_RESTORE_STATE, pointer_state);
        gr_library(GR_MOUSE_SET_POS, int(x), int(y));
        gr_library(GR_MOUSE_SHOW);
    }
    switch (chosen & 0x0F) {
    case BUTTON_CANCEL:
    case BUTTON_ABORT:
        if (fatal_error_ptr) *fatal_error_ptr = 1;
        return 0;
    case BUTTON_RETRY: return 1;
    case BUTTON_IGNORE: return 0;
    case BUTTON_FAIL: return 3;
    default: return 1;
    }
}

}  // namespace

void InitCritical() {
    if (critical_installed) return;
    critical_installed = 1;
    if (MouseActive) get_pointer_state();
    pc::Regs r;
    r.ax = 0x5D06;
    pc::int86(0x21, r);
    if (!r.carry()) {
        swap_area = static_cast<uint8_t*>(r.ds_ptr ? r.ds_ptr : pc::MK_FP(r.ds, r.si));
        swap_area_size = r.cx;
        swap_area_copy = static_cast<uint8_t*>(dos::malloc(swap_area_size));
    }
    if (!handler_address) handler_address = pc::far_code(critical_handler, "critical");
    dos::setvect(0x24, handler_address);
}

void critical_handler(pc::Regs& r) {
    const pc::Regs entry = r;
    const uint16_t flags = pc::save_flags();
    uint8_t answer;
    if (!gr_library) {
        // No display driver to show a box with (installed before a mode was set): as a box that
        // cannot be opened, the answer is Abort.
        if (fatal_error_ptr) *fatal_error_ptr = 1;
        answer = 0;
    } else if (handler_busy) {
        // An error raised by the box's own DOS calls: answered without a second box.
        if (r.ah() & 0x08) {
            answer = 3;
        } else {
            if (fatal_error_ptr) *fatal_error_ptr = 1;
            answer = 0;
        }
    } else {
        handler_busy = true;
        const bool keep = swap_area && swap_area_copy && swap_area_size;
        if (keep) std::memcpy(swap_area_copy, swap_area, swap_area_size);
        answer = ask(entry);
        if (keep) std::memcpy(swap_area, swap_area_copy, swap_area_size);
        handler_busy = false;
    }
    r = entry;
    r.set_al(answer);
    pc::restore_flags(flags);
}
