// The display-driver contract, the interface between the system's code and its display drivers: the
// function codes of the driver entry, the records the driver fills
// (GR_INFO, FONT_INFO, the system-colour table) and the shapes of the far arguments.
//
// Calling convention: gr_library(code, args...). Word arguments are passed as int; far arguments are
// host pointers of the types noted below; far code addresses (the mouse routine) are segment:offset
// values (uint32_t) from the far-address table. The result holds a word, a 32-bit value or a host
// pointer (GR_GET_FONT, GR_GET_SYSTEM_COLORS).
#pragma once

#include <cstddef>
#include <cstdint>

// The driver entry held in gr_library.
using GrEntry = intptr_t (*)(int code, ...);

// Readers handed to GR_DELTA_FROM_STREAM: the next byte (0-255) or word (0-65535, low byte first),
// or -1 when the data has ended.
using GrByteReader = int (*)();
using GrWordReader = long (*)();

enum GrCode : int {
    GR_FILL_CIRCLE = 3,          // (r): filled circle round the current point, aspect-corrected
    GR_BAR_TO = 4,               // (x, y): filled rectangle from the current point
    GR_FILL_RECT = 5,            // (x1, y1, x2, y2): filled rectangle
    GR_SET_COLOR = 6,            // (colour): 15-bit word, palette index, or system colour -5 to -30
    GR_SET_MODE = 7,             // (mode, GR_INFO*): sets the mode and fills the record
    GR_LINE_TO = 8,              // (x, y): line from the current point; the point moves to (x, y)
    GR_ELLIPSE = 9,              // (rx, ry): ellipse outline round the current point
    GR_SET_WRITE_MODE = 10,      // (mode): 0 replace, 1 merge via the pattern
    GR_MOVE_TO = 11,             // (x, y)
    GR_PUT_BITMAP = 13,          // (const uint8_t* bits, w, h, row bytes): at the current point
    GR_SET_PALETTE_ENTRY = 14,   // (index, r, g, b): 8-bit components
    GR_SET_PALETTE = 15,         // (const uint8_t* triples): 256 x R, G, B
    GR_GET_PALETTE_ENTRY = 16,   // (index, uint8_t* r, uint8_t* g, uint8_t* b)
    GR_INIT = 17,                // (GR_INFO*): fills the record; info.mode is the driver's first mode
    GR_PUT_PIXEL = 18,           // (x, y)
    GR_READ_ROW = 20,            // (uint16_t* buffer, n): n pixels rightward from the current point
    GR_GET_PIXEL = 21,           // (x, y): the pixel value
    GR_READ_COLUMN = 22,         // (uint16_t* buffer, n): n pixels downward from the current point
    GR_IMAGE_SIZE = 23,          // (x1, y1, x2, y2): bytes of that image (32-bit result)
    GR_GET_IMAGE = 24,           // (void* buffer, w, h): from the current point
    GR_SET_PATTERN = 25,         // (w, h, const int16_t* words)
    GR_SET_CLIP = 27,            // (x1, y1, x2, y2)
    GR_PUT_IMAGE = 28,           // (const void* buffer, w, h): at the current point
    GR_WRITE_COLUMN = 29,        // (const uint16_t* buffer, n)
    GR_WRITE_ROW = 30,           // (const uint16_t* buffer, n)
    GR_RESTORE_CLIP = 31,        // (const int16_t* rect)
    GR_SAVE_CLIP = 32,           // (int16_t* rect)
    GR_SET_SYSTEM_COLOR = 34,    // (system colour, colour, const int16_t* pattern of 2 x 2 words or NULL)
    GR_TEXT_BACKGROUND = 35,     // (colour, -1 none)
    GR_TEXT_COLOR = 36,          // (colour)
    GR_TEXT_POS = 37,            // (x, baseline y)
    GR_TEXT = 38,                // (const char* string): advances the text position 8 px a character
    GR_RECT_TO = 39,             // (x, y): rectangle outline from the current point
    GR_CODE_40 = 40,             // (0): called after a dialog frame is drawn
    GR_GET_FONT = 41,            // (): FONT_INFO*
    GR_GET_SYSTEM_COLORS = 42,   // (): GR_SYSTEM_COLORS*
    GR_MOUSE_RESET = 43,         // (): non-zero when a mouse is present
    GR_MOUSE_SHOW = 44,
    GR_MOUSE_HIDE = 45,
    GR_MOUSE_SET_POS = 46,       // (x, y)
    GR_MOUSE_STATUS = 47,        // (int16_t* x, int16_t* y): buttons
    GR_MOUSE_CURSOR = 48,        // (hot x, hot y, const uint16_t* 16 screen-mask + 16 cursor-mask words)
    GR_MOUSE_HANDLER = 49,       // (mask, uint32_t routine seg:off): routine is void(pc::Regs&)
    GR_MOUSE_STATE_SIZE = 52,    // (): bytes of the saved state, or -1
    GR_MOUSE_SAVE_STATE = 53,    // (void* buffer)
    GR_MOUSE_RESTORE_STATE = 54, // (const void* buffer)
    GR_SET_ASPECT = 55,          // (x aspect, y aspect)
    GR_MOUSE_OFF = 58,           // (): removes the handler and the pointer
    GR_DELTA_FROM_MEMORY = 59,   // (mode, EMS handle, storage, const void* location): 0 or -1
    GR_DELTA_FROM_STREAM = 60,   // (mode, GrByteReader, GrWordReader): 0 or -1
};

// Write modes of GR_SET_WRITE_MODE.
constexpr int GR_REPLACE = 0;
constexpr int GR_MERGE = 1;

// Storage values of GR_DELTA_FROM_MEMORY: 0 or more is the EMS logical page holding the first byte.
constexpr int GR_STORAGE_MEMORY = -1;   // below -1: a temporary copy in memory

// Mouse routine condition bits (AX) and the masks of GR_MOUSE_HANDLER.
constexpr uint16_t MOUSE_MOVED = 0x01;
constexpr uint16_t MOUSE_LEFT_DOWN = 0x02, MOUSE_LEFT_UP = 0x04;
constexpr uint16_t MOUSE_RIGHT_DOWN = 0x08, MOUSE_RIGHT_UP = 0x10;
constexpr uint16_t MOUSE_MIDDLE_DOWN = 0x20, MOUSE_MIDDLE_UP = 0x40;
constexpr uint16_t MOUSE_MASK_ALL = 0xFF;      // moves and buttons
constexpr uint16_t MOUSE_MASK_BUTTONS = 0xFE;  // buttons only

// System colours are -5 to -30.
constexpr int GR_SYSCOLOR_FIRST = -5;
constexpr int GR_SYSCOLOR_LAST = -30;

// The display record the driver fills (80 bytes).
struct GR_INFO {
    int16_t mode;        // the mode the driver reports (GR_INIT: its first mode)
    int16_t cur_mode;    // the library display mode now set
    uint8_t reserved0[2];
    int16_t maxx;        // largest x
    int16_t maxy;        // largest y
    uint16_t colors;     // 16, 256 or 32768
    int16_t xasp;        // x aspect
    int16_t yasp;        // y aspect
    uint8_t reserved1[64];
};
static_assert(sizeof(GR_INFO) == 80);
static_assert(offsetof(GR_INFO, maxx) == 6 && offsetof(GR_INFO, colors) == 10);

// The driver's text font: cells 8 pixels wide; bytes 4 and 5 are the cell height and the ascent.
struct FONT_INFO {
    uint16_t width;          // cell width, 8
    uint16_t count;          // glyphs, 256 (code page 437)
    uint8_t height;          // cell height, at most 16
    uint8_t ascent;          // rows above the baseline (the baseline row is the last of them)
    uint8_t reserved[2];
    const uint8_t* glyphs;   // count x height bytes, bit 7 the leftmost pixel
};
static_assert(offsetof(FONT_INFO, height) == 4 && offsetof(FONT_INFO, ascent) == 5);

// One system colour: its colour value and, when `patterned` is non-zero, a 2 x 2 pattern of colour
// values tiled on screen coordinates (pattern[(y & 1) * 2 + (x & 1)]).
struct GR_SYSTEM_COLOR {
    int16_t color;
    int16_t patterned;
    int16_t pattern[4];
};

// The table GR_GET_SYSTEM_COLORS returns: entry n is system colour -n (n = 5 to 30; 0-4 unused).
struct GR_SYSTEM_COLORS {
    GR_SYSTEM_COLOR entry[31];
};
