// The ROV animation file format: the header (versions 3 to 6), the chunk types, the loop descriptor,
// the player hints, the delay rules, the pixel units by colour count, the constants of the key-frame
// and row-delta codings, and little-endian helpers. Every writer and reader of ROV files (the DOS
// recorder, the DOS player, the flic converter and the Windows playback library) uses this module,
// so it depends on nothing but the standard library.
//
// All numbers in a ROV file are little-endian. Records are read and written field by field through
// the helpers below, never by copying a structure's memory.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Little-endian helpers.
inline uint16_t rov_get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t rov_get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void rov_put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void rov_put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// A bounded little-endian reader over bytes in memory. A read past the end yields 0 and clears `ok`;
// it never touches memory beyond the given length.
struct RovCursor {
    const uint8_t* p = nullptr;
    size_t left = 0;
    bool ok = true;

    RovCursor() = default;
    RovCursor(const uint8_t* data, size_t len) : p(data), left(len) {}
    bool has(size_t n) const { return ok && left >= n; }
    uint8_t byte() {
        if (!has(1)) { ok = false; return 0; }
        uint8_t v = p[0];
        p += 1; left -= 1;
        return v;
    }
    uint16_t word() {
        if (!has(2)) { ok = false; left = 0; return 0; }
        uint16_t v = rov_get16(p);
        p += 2; left -= 2;
        return v;
    }
    uint32_t dword() {
        if (!has(4)) { ok = false; left = 0; return 0; }
        uint32_t v = rov_get32(p);
        p += 4; left -= 4;
        return v;
    }
    bool skip(size_t n) {
        if (!has(n)) { ok = false; left = 0; return false; }
        p += n; left -= n;
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// Header.
constexpr uint16_t ROV_MAGIC = 0x4F52;        // the letters "RO"
constexpr uint8_t ROV_VERSION = 6;            // the only version writers write
constexpr uint8_t ROV_OLDEST_VERSION = 3;
constexpr size_t ROV_HEADER_SIZE = 26;        // version 6
constexpr size_t ROV_OLD_HEADER_SIZE = 12;    // versions 3, 4 and 5
constexpr uint16_t ROV_DEFAULT_DELAY = 2;     // writers start from it; a reader takes a header delay 0 as 2

// The header in memory. For an older file (versions 3-5) the fields it does not store are filled
// by rov_parse_header: hints 0, width, height and colours from the mode table, extra from the
// version, table_offset 0.
struct AnimationHeader {
    uint16_t magic = ROV_MAGIC;
    uint8_t mode = 0;          // library display mode 0-29 of the recording screen
    uint8_t version = ROV_VERSION;
    uint16_t hints = 0;        // player hints (HINT_*)
    uint16_t delay = ROV_DEFAULT_DELAY;
    uint16_t frames = 0;       // N: forward deltas; the file holds N+1 images
    uint16_t extra = 0;        // E: deltas after the forward ones (the wrap delta and jump deltas)
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t colors = 0;       // 2, 16, 256 or 32768
    uint32_t data_size = 0;    // bytes from delta 1 to the frame-table chunk
    uint32_t table_offset = 0; // file offset of the frame-table chunk's type byte; 0 = none
};

// Header size stored in a file of this version (26 for version 6, 12 for 3-5, 0 for others).
size_t rov_header_size(uint8_t version);

// Writes the 26-byte version 6 header.
void rov_write_header(const AnimationHeader& h, uint8_t out[ROV_HEADER_SIZE]);

// Results of rov_parse_header below 0.
constexpr int ROV_HDR_SHORT = -1;        // fewer bytes than the version's header needs
constexpr int ROV_HDR_BAD_MAGIC = -2;    // not "RO"
constexpr int ROV_HDR_BAD_VERSION = -3;  // a version other than 3 to 6

// Reads a header of any version from `len` bytes; returns the header's size in the file (where
// the prologue begins: 26 or 12) or one of the ROV_HDR_* results. Each reader maps these to its
// own results.
int rov_parse_header(const uint8_t* buf, size_t len, AnimationHeader& h);

// Number of deltas after the N forward ones implied by an older version (5: the wrap delta; 3, 4:
// none). For version 6 the header's own `extra` counts.
uint16_t rov_old_extra(uint8_t version);

// ---------------------------------------------------------------------------------------------
// Library display modes as the format uses them (the mode byte of the header): the colour count and
// size of each of the 30 modes. Modes without a picture give 0.
constexpr int ROV_MODE_COUNT = 30;
struct RovModeGeometry {
    uint16_t colors;
    uint16_t width;
    uint16_t height;
};
// The table itself, indexed by mode number (the display library's mode table is built from it).
inline constexpr RovModeGeometry kRovModes[ROV_MODE_COUNT] = {
    {0, 0, 0},          {0, 0, 0},          {2, 720, 348},      {0, 0, 0},
    {16, 640, 350},     {16, 640, 350},     {256, 320, 200},    {256, 320, 200},
    {1, 640, 480},      {1, 640, 480},      {16, 640, 480},     {16, 640, 480},
    {256, 640, 400},    {256, 640, 400},    {256, 640, 480},    {16, 800, 600},
    {256, 800, 600},    {16, 1024, 768},    {256, 1024, 768},   {16, 1280, 1024},
    {256, 1280, 1024},  {32768, 256, 256},  {32768, 512, 256},  {32768, 512, 512},
    {32768, 320, 200},  {32768, 640, 400},  {32768, 640, 480},  {32768, 800, 600},
    {32768, 1024, 768}, {32768, 1280, 1024},
};
// Geometry of a mode; all zeros for a mode number outside 0-29 or a mode without a picture.
RovModeGeometry rov_mode_geometry(int mode);

// ---------------------------------------------------------------------------------------------
// Chunk types.
enum : uint8_t {
    CH_LINEAR_DELTA = 0,   // dword offset, word n, XOR values (bytes, or nibbles at <= 16 colours)
    CH_END = 1,            // ends a delta (or a prologue without a key frame)
    CH_PALETTE = 2,        // byte count (0 = 256), count x (R, G, B)
    CH_KEY_FRAME = 3,      // word width, word height, run-length rows; ends the prologue
    CH_DELAY = 4,          // word delay; 0 is the hold marker
    CH_SOUND_FILE = 5,     // byte slot, zero-terminated name (at most 127 bytes with the zero)
    CH_SOUND = 6,          // byte channel, byte slot
    CH_VOLUME_PAN = 7,     // byte 0, byte volume, byte pan
    CH_INVALID_8 = 8,      // never valid
    CH_ROW_DELTA = 9,      // row delta
    CH_LOOP = 10,          // word flags, signed word target, [word jump], [word count]
    CH_EVENT = 11,         // byte value
    CH_FRAME_TABLE = 12,   // (N+E) dwords
    CH_SOUND_REPEAT = 13,  // byte 0, byte slot, byte repeat count
    CH_TITLE = 14,         // zero-terminated title
};
constexpr int ROV_CHUNK_TYPES = 15;
constexpr size_t ROV_SOUND_NAME_MAX = 127;  // bytes of a chunk 5 name, the terminator included
constexpr size_t ROV_TITLE_KEEP = 42;       // characters of a title that readers keep
constexpr uint16_t ROV_VOLUME_FULL = 255;
constexpr uint16_t ROV_PAN_CENTRE = 128;

// Whether a chunk type may stand in the prologue / inside a delta.
bool rov_chunk_in_prologue(unsigned type);
bool rov_chunk_in_delta(unsigned type);

// Results of the prologue's settings-chunk checks (shared by both readers; 0 is success).
constexpr int ROV_PRO_EOF_BODY = -22;        // chunks 6, 7, 13: the file ends in the body
constexpr int ROV_PRO_BAD_FIRST = -23;       // chunk 6 channel not 0; chunks 7, 13 first byte not 0
constexpr int ROV_PRO_EOF_SLOT = -24;        // chunks 6, 13: the file ends before the slot
constexpr int ROV_PRO_EOF_REPEAT = -25;      // chunk 13: the file ends before the repeat count
constexpr int ROV_PRO_EOF_LOOP_FLAGS = -60;  // chunk 10
constexpr int ROV_PRO_EOF_LOOP_TARGET = -61;
constexpr int ROV_PRO_EOF_LOOP_JUMP = -62;
constexpr int ROV_PRO_EOF_LOOP_COUNT = -63;
constexpr int ROV_PRO_EOF_EVENT = -70;       // chunk 11
constexpr int ROV_PRO_BAD_TYPE = 1;          // chunks 0, 4, 8, 9, 12 in the prologue

// ---------------------------------------------------------------------------------------------
// Loops.
struct LoopDescriptor {
    uint16_t jump = 0;     // j: jump delta N+1+j; 0 none
    int16_t target = -1;   // image number 1 to N+1 of the loop's other end; -1 none
    uint16_t count = 0;    // iterations before the loop is left
    uint16_t flags = 0;    // LOOP_*
};
enum : uint16_t {
    LOOP_JUMP = 1,
    LOOP_COUNT = 2,
    LOOP_WAIT_CLICK = 4,
    LOOP_WAIT_ENTER = 8,
};

// Parses a chunk 10 body (after its type byte). Returns 0, or the prologue result for the field at
// which the bytes ran out (ROV_PRO_EOF_LOOP_*).
int rov_parse_loop(RovCursor& in, LoopDescriptor& loop);

// ---------------------------------------------------------------------------------------------
// Player hints.
enum : uint16_t {
    HINT_MODE_MASK = 0x0003,
    HINT_MODE_LOOP = 0,
    HINT_MODE_PINGPONG = 1,
    HINT_MODE_ONCE = 2,
    HINT_MODE_DEFAULT = 3,
    HINT_LEAVE_LAST = 0x2000,
    HINT_HIDE_FIRST = 0x4000,
    HINT_AUTOPLAY = 0x8000,
    HINT_KNOWN_BITS = HINT_MODE_MASK | HINT_LEAVE_LAST | HINT_HIDE_FIRST | HINT_AUTOPLAY,
};

// ---------------------------------------------------------------------------------------------
// Delays. A delay counts units of about 14 ms (the Windows library waits 16 ms a unit).
constexpr uint16_t ROV_DELAY_HOLD = 0;        // in a delay chunk: no delay, the image is a hold
constexpr unsigned ROV_DELAY_UNIT_MS = 14;
constexpr unsigned ROV_WIN_DELAY_UNIT_MS = 16;

// The header's delay as a reader takes it (0 counts as 2).
inline uint16_t rov_header_delay(uint16_t delay) { return delay == 0 ? ROV_DEFAULT_DELAY : delay; }

// The loop a hold marker gives image `image`: waits for a click or Enter, bouncing on itself.
inline LoopDescriptor rov_hold_loop(int16_t image) {
    LoopDescriptor l;
    l.jump = 0;
    l.target = image;
    l.count = 0;
    l.flags = LOOP_WAIT_CLICK | LOOP_WAIT_ENTER;
    return l;
}

// ---------------------------------------------------------------------------------------------
// Pixel units by the header's colour count.
constexpr uint16_t ROV_HICOLOR = 32768;       // 15-bit pixels: red 14-10, green 9-5, blue 4-0

// 32768 colours: word elements; otherwise palette indices in bytes (nibbles in row literals).
inline bool rov_word_pixels(uint16_t colors) { return colors > 256; }
inline bool rov_nibble_pixels(uint16_t colors) { return colors < 256; }
// Bytes of one key-frame element (count or pixel) and of one row-delta run value.
inline size_t rov_element_bytes(uint16_t colors) { return rov_word_pixels(colors) ? 2 : 1; }
// Bytes of n row-delta literal values (and of n linear-delta values below 32768 colours).
inline size_t rov_literal_bytes(uint16_t colors, size_t n) {
    if (rov_word_pixels(colors)) return 2 * n;
    if (rov_nibble_pixels(colors)) return (n + 1) / 2;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Key-frame rows (chunk 3). The low byte c of a count element: 0-7Fh: c+1 literal elements follow;
// 80h-FFh: one element repeated 257-c times. A run is told by bit 7 of the element.
constexpr unsigned KF_MAX_PACKET = 128;
constexpr unsigned KF_LITERAL_LAST = 0x7F;
inline bool kf_is_run(uint16_t count_element) { return (count_element & 0x80) != 0; }
inline unsigned kf_length(uint16_t count_element) {
    unsigned c = count_element & 0xFF;
    return c <= KF_LITERAL_LAST ? c + 1 : 257 - c;
}
// Count elements a writer puts: a literal of n (1-128) elements, a run of n (2-128) pixels. The
// DOS recorder writes runs as the sign extension (FFxxh); kf_run_count_word gives that form.
inline uint16_t kf_literal_count(unsigned n) { return uint16_t(n - 1); }
inline uint16_t kf_run_count_word(unsigned n) { return uint16_t(1 - int(n)); }
inline uint8_t kf_run_count_byte(unsigned n) { return uint8_t(257 - n); }

// ---------------------------------------------------------------------------------------------
// Row deltas (chunk 9): signed words (negative: skip rows; positive: packets of the current row;
// 0: end), packets of a skip byte and a count byte c: 80h-FFh a run of 256-c pixels with one
// value, 1-7Fh c literal values, 0 no pixels.
constexpr unsigned RD_MAX_LITERAL = 127;
constexpr unsigned RD_MAX_RUN = 127;         // what writers write (81h); a reader takes 80h as 128
constexpr unsigned RD_MAX_SKIP = 255;        // gap packets of the recorder's deltas
constexpr unsigned RD_WRAP_SKIP = 254;       // gap packets of the recorder's wrap delta
inline bool rd_is_run(uint8_t c) { return (c & 0x80) != 0; }
inline unsigned rd_run_length(uint8_t c) { return 256u - c; }
inline uint8_t rd_run_count(unsigned n) { return uint8_t(256 - n); }

// Bytes of the frame-table chunk for `entries` deltas (type byte and dwords).
inline uint32_t rov_frame_table_bytes(uint32_t entries) { return 1 + 4 * entries; }
