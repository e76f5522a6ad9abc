// ROV recorder: BeginAnimation writes the header, the palette chunk and the key frame read back
// from the screen; SnapShot appends one delta per call; EndAnimation appends the wrap delta and
// the frame table and rewrites the header. The output buffer of 4096 bytes carries the key frame
// and the deltas; the header, the palette chunk and the frame table are written directly.
//
// The recording is written under a temporary name in the directory of the animation's name and
// takes that name only when EndAnimation has written all of it; a recording that fails (or is
// cancelled, or never ended before the program exits) removes its temporary file, so an earlier
// file of the animation's name is kept.
#include "drawkit/anim.h"

#include <cstdio>
#include <cstring>

#include "drawkit/drawkit.h"
#include "drawkit/globals.h"
#include "drawkit/image_save.h"
#include "drawkit/image_write.h"
#include "drawkit/path.h"
#include "platform/video/grlib.h"
#include "drawkit/skip.h"
#include "drawkit/vmem.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

int animation_frame_time = ROV_DEFAULT_DELAY;
int anim_fd = -1;
AnimationHeader anim_header;
mem_block* key_image = nullptr;
mem_block* prev_image = nullptr;
mem_block* table_store = nullptr;

namespace {

uint8_t out_buffer[OUT_BUFFER_SIZE];
uint16_t out_count = 0;
int last_frame_time = ROV_DEFAULT_DELAY;
uint8_t last_palette[768];
char final_name[MAXPATH];   // the animation's name
char temp_name[MAXPATH];    // the name it is recorded under until it is complete
bool damaged = false;       // a SnapShot failed after it began writing: the file is not whole
bool exit_handler_set = false;

// Key-frame coder states.
enum KeyState { START, LITERAL, AFTER_RUN, RUN_AFTER_LITERAL };

// A fresh machine starts with no recording (handles and blocks of the old one mean nothing).
void reset_state() {
    animation_frame_time = ROV_DEFAULT_DELAY;
    anim_fd = -1;
    anim_header = AnimationHeader{};
    key_image = prev_image = table_store = nullptr;
    out_count = 0;
    last_frame_time = ROV_DEFAULT_DELAY;
    std::memset(last_palette, 0, sizeof last_palette);
    final_name[0] = temp_name[0] = '\0';
    damaged = false;
    exit_handler_set = false;
}

void register_reset() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        pc::Machine::on_reset(reset_state);
    }
}

bool fatal_set() { return fatal_error != 0; }

void free_stores() {
    VmemFree(prev_image);
    VmemFree(key_image);
    VmemFree(table_store);
    prev_image = key_image = table_store = nullptr;
}

// Ends a recording that failed: its temporary file is closed and removed, the stores freed.
void discard_recording() {
    if (anim_fd >= 0) discard_new_file(anim_fd, temp_name);
    anim_fd = -1;
    free_stores();
}

// A program that exits with a recording under way leaves no temporary file behind.
void cancel_at_exit() { CancelAnimation(); }

int screen_width() { return int(info.maxx) + 1; }
int screen_height() { return int(info.maxy) + 1; }

// Reads screen row y into buf and draws the progress line over it (reading leaves the current
// point at the row's start).
void read_row_with_progress(int y, uint16_t* buf, int width) {
    gr_library(GR_MOVE_TO, 0, y);
    gr_library(GR_READ_ROW, buf, width);
    gr_library(GR_LINE_TO, int(info.maxx), y);
}

// out[x] = a[x] XOR b[x] for n words, in blocks of fixed length that the compiler turns into
// vector code.
void xor_words(uint16_t* __restrict out, const uint16_t* __restrict a, const uint16_t* __restrict b, int n) {
    constexpr int kBlock = 32;
    int x = 0;
    for (; x + kBlock <= n; x += kBlock)
        for (int i = 0; i < kBlock; ++i) out[x + i] = uint16_t(a[x + i] ^ b[x + i]);
    for (; x < n; ++x) out[x] = uint16_t(a[x] ^ b[x]);
}

void restore_row(int y, uint16_t* buf, int width) {
    gr_library(GR_MOVE_TO, 0, y);
    gr_library(GR_WRITE_ROW, buf, width);
}

// Reads palette entries 0 .. colors-1 into pal (r, g, b per entry).
void read_palette(uint8_t* pal, unsigned colors) {
    for (unsigned i = 0; i < colors; ++i) {
        gr_library(GR_GET_PALETTE_ENTRY, int(i), &pal[i * 3 + 0], &pal[i * 3 + 1], &pal[i * 3 + 2]);
    }
}

// Palette entries the recording carries (the colour count's palette, at most 256 entries).
unsigned palette_entries(uint16_t colors) { return colors > 256 ? 256 : colors; }

bool write_all(int fd, const void* data, unsigned len) { return write_noting_full(fd, data, len); }

// Key frame (chunk 3) from the screen.
int write_key_frame() {
    int width = screen_width();
    int height = screen_height();
    if (put_byte(anim_fd, CH_KEY_FRAME) || put_word(anim_fd, uint16_t(width)) ||
        put_word(anim_fd, uint16_t(height)))
        return 1;
    int cap = width + width / 2 + 2;  // two spare words for the narrowest rows
    uint16_t* row = static_cast<uint16_t*>(dos::malloc(size_t(width) * 2));
    uint16_t* packets = static_cast<uint16_t*>(dos::malloc(size_t(cap) * 2));
    if (row == nullptr || packets == nullptr) {
        if (row) dos::free(row);
        if (packets) dos::free(packets);
        return 1;
    }
    gr_library(GR_SET_COLOR, 0x7FFF);
    gr_library(GR_SET_WRITE_MODE, 0);
    bool words = anim_header.colors >= ROV_HICOLOR;
    int result = 0;
    for (int y = 0; y < height; ++y) {
        read_row_with_progress(y, row, width);
        void* p = VmemMapIn(prev_image, uint16_t(y), 1);
        void* k = p ? VmemMapIn(key_image, uint16_t(y), 1) : nullptr;
        if (p == nullptr || k == nullptr) {
            restore_row(y, row, width);
            result = 1;
            break;
        }
        std::memcpy(p, row, size_t(width) * 2);
        VmemMakeDirty(prev_image);
        std::memcpy(k, row, size_t(width) * 2);
        VmemMakeDirty(key_image);
        int n = code_key_row(row, width, packets, cap);
        restore_row(y, row, width);
        if (n < 0) {
            result = 1;
            break;
        }
        for (int i = 0; i < n && result == 0; ++i) {
            if ((words ? put_word(anim_fd, packets[i]) : put_byte(anim_fd, uint8_t(packets[i]))) != 0)
                result = 1;
        }
        if (result) break;
    }
    dos::free(row);
    dos::free(packets);
    VmemMapOut(prev_image);
    VmemMapOut(key_image);
    if (result == 0 && flush_output(anim_fd) != 0) result = 1;
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Output buffer.

void reset_output() { out_count = 0; }

int put_byte(int handle, uint8_t value) {
    out_buffer[out_count++] = value;
    if (out_count == OUT_BUFFER_SIZE) {
        out_count = 0;
        if (!write_all(handle, out_buffer, OUT_BUFFER_SIZE)) return -1;
    }
    return 0;
}

int put_word(int handle, uint16_t value) {
    int a = put_byte(handle, uint8_t(value));
    int b = put_byte(handle, uint8_t(value >> 8));
    return (a || b) ? -1 : 0;
}

int put_bytes(int handle, const uint8_t* data, unsigned n) {
    int result = 0;
    while (n > 0) {
        unsigned room = OUT_BUFFER_SIZE - out_count;
        unsigned k = n < room ? n : room;
        std::memcpy(out_buffer + out_count, data, k);
        out_count = uint16_t(out_count + k);
        data += k;
        n -= k;
        if (out_count == OUT_BUFFER_SIZE) {
            out_count = 0;
            if (!write_all(handle, out_buffer, OUT_BUFFER_SIZE)) result = -1;
        }
    }
    return result;
}

int flush_output(int handle) {
    unsigned n = out_count;
    out_count = 0;
    if (n == 0) return 0;
    return write_all(handle, out_buffer, n) ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// Key-frame row coder.

int code_key_row(const uint16_t* row, int width, uint16_t* out, int cap) {
    KeyState st = START;
    int pos = 0;
    int lit_at = -1;   // index of the open literal's count word
    int run_at = -1;   // index of the count word of the run packet put last
    bool overflow = false;
    auto put = [&](uint16_t w) {
        if (pos < cap) {
            out[pos++] = w;
        } else {
            overflow = true;
        }
    };
    auto single = [&](uint16_t v) {
        for (;;) {
            switch (st) {
            case START:
            case AFTER_RUN:
                lit_at = pos;
                put(0);
                put(v);
                st = LITERAL;
                return;
            case LITERAL:
                ++out[lit_at];
                put(v);
                if (out[lit_at] == 127) st = START;
                return;
            case RUN_AFTER_LITERAL:
                // A run of two directly behind the open literal joins it. (Only directly behind:
                // after a split run of 128 the two are no longer neighbours.)
                if (run_at >= 0 && run_at == pos - 2 && out[run_at] == 0xFFFF &&
                    run_at == lit_at + 2 + out[lit_at] && out[lit_at] < 126) {
                    out[lit_at] = uint16_t(out[lit_at] + 2);
                    out[run_at] = out[run_at + 1];
                    st = out[lit_at] == 127 ? START : LITERAL;
                } else {
                    st = AFTER_RUN;
                }
                continue;
            }
        }
    };
    int x = 0;
    while (x < width && !overflow) {
        uint16_t v = row[x];
        int n = 1;
        while (x + n < width && row[x + n] == v) ++n;
        x += n;
        if (n == 1) {
            single(v);
            continue;
        }
        st = (st == LITERAL) ? RUN_AFTER_LITERAL : AFTER_RUN;
        while (n > int(KF_MAX_PACKET)) {
            run_at = pos;
            put(kf_run_count_word(KF_MAX_PACKET));
            put(v);
            n -= int(KF_MAX_PACKET);
        }
        if (n == 1) {
            single(v);
        } else {
            run_at = pos;
            put(kf_run_count_word(unsigned(n)));
            put(v);
        }
    }
    return overflow ? -1 : pos;
}

// ---------------------------------------------------------------------------------------------
// Recording.

int anim_store_offset(unsigned line) {
    if (line >= ANIM_TABLE_LINES) return 1;
    long off = dos::lseek(anim_fd, 0, dos::SEEK_CUR_);
    if (off < 0) return 1;
    uint8_t* w = static_cast<uint8_t*>(VmemMapIn(table_store, uint16_t(line), 1));
    if (w == nullptr) return 1;
    rov_put32(w, uint32_t(off));
    VmemMakeDirty(table_store);
    VmemMapOut(table_store);
    return 0;
}

int BeginAnimation(const char* name) {
    register_reset();
    int width = screen_width();
    int height = screen_height();
    prev_image = VmemAlloc(uint16_t(height), uint16_t(width * 2), ANIM_STORE_MASK);
    key_image = prev_image ? VmemAlloc(uint16_t(height), uint16_t(width * 2), ANIM_STORE_MASK) : nullptr;
    table_store = key_image ? VmemAlloc(uint16_t(ANIM_TABLE_LINES), 4, ANIM_STORE_MASK) : nullptr;
    if (table_store == nullptr) {
        free_stores();
        return ANIM_NO_STORE;
    }
    // A name longer than any path is refused, never cut to another file's name.
    const bool fits = std::snprintf(final_name, sizeof final_name, "%s", name) < int(sizeof final_name);
    damaged = false;
    anim_fd = fits ? create_new_file(final_name, temp_name) : -1;
    if (anim_fd < 0 || fatal_set()) {
        discard_recording();
        return ANIM_NO_FILE;
    }
    if (!exit_handler_set) exit_handler_set = dos::atexit(cancel_at_exit) == 0;
    anim_header = AnimationHeader{};
    anim_header.magic = ROV_MAGIC;
    anim_header.mode = uint8_t(info.cur_mode);
    anim_header.version = ROV_VERSION;
    anim_header.hints = 0;
    anim_header.delay = ROV_DEFAULT_DELAY;
    anim_header.frames = 0;
    anim_header.extra = 0;
    anim_header.width = uint16_t(width);
    anim_header.height = uint16_t(height);
    anim_header.colors = uint16_t(info.colors);
    anim_header.data_size = 0;
    anim_header.table_offset = 0;
    animation_frame_time = ROV_DEFAULT_DELAY;
    last_frame_time = ROV_DEFAULT_DELAY;
    uint8_t hdr[ROV_HEADER_SIZE];
    rov_write_header(anim_header, hdr);
    bool ok = write_all(anim_fd, hdr, ROV_HEADER_SIZE) && !fatal_set();
    if (ok && anim_header.colors < ROV_HICOLOR) {
        unsigned entries = palette_entries(anim_header.colors);
        uint8_t chunk[2] = {CH_PALETTE, uint8_t(anim_header.colors)};
        ok = write_all(anim_fd, chunk, 2);
        if (ok) {
            read_palette(last_palette, entries);
            ok = write_all(anim_fd, last_palette, entries * 3);
        }
    }
    if (ok) {
        reset_output();
        ok = write_key_frame() == 0;
    }
    if (!ok) {
        discard_recording();
        return ANIM_WRITE_FAILED;
    }
    reset_output();
    return 0;
}

int SnapShot() {
    if (anim_fd < 0 || table_store == nullptr) return SNAP_FAILED;
    int width = screen_width();
    int height = screen_height();
    if (width > int(anim_header.width)) width = anim_header.width;
    if (height > int(anim_header.height)) height = anim_header.height;
    unsigned cap = unsigned(width) * 4;
    uint16_t* row = static_cast<uint16_t*>(dos::malloc(size_t(width) * 2));
    uint16_t* xorbuf = static_cast<uint16_t*>(dos::malloc(size_t(width) * 2));
    uint8_t* packets = static_cast<uint8_t*>(dos::malloc(cap));
    auto free_buffers = [&] {
        if (row) dos::free(row);
        if (xorbuf) dos::free(xorbuf);
        if (packets) dos::free(packets);
    };
    if (row == nullptr || xorbuf == nullptr || packets == nullptr) {
        free_buffers();
        return SNAP_FAILED;
    }
    // The last table line belongs to the wrap delta.
    // A refusal before anything was written leaves the recording whole; a failed flush does not.
    if (anim_header.frames + 1u >= ANIM_TABLE_LINES) {
        free_buffers();
        return SNAP_FAILED;
    }
    if (flush_output(anim_fd) != 0) damaged = true;
    if (damaged || anim_store_offset(anim_header.frames) != 0) {
        free_buffers();
        return SNAP_FAILED;
    }
    int result = 0;
    if (anim_header.colors < ROV_HICOLOR) {
        unsigned entries = palette_entries(anim_header.colors);
        uint8_t pal[768];
        read_palette(pal, entries);
        if (std::memcmp(pal, last_palette, entries * 3) != 0) {
            bool bad = put_byte(anim_fd, CH_PALETTE) || put_byte(anim_fd, uint8_t(anim_header.colors));
            for (unsigned i = 0; i < entries * 3 && !bad; ++i) bad = put_byte(anim_fd, pal[i]) != 0;
            std::memcpy(last_palette, pal, entries * 3);
            if (bad) result = SNAP_PALETTE_FAILED;
        }
    }
    if (result == 0 && animation_frame_time != last_frame_time) {
        if (put_byte(anim_fd, CH_DELAY) || put_word(anim_fd, uint16_t(animation_frame_time))) {
            result = SNAP_DELAY_FAILED;
        } else {
            last_frame_time = animation_frame_time;
        }
    }
    if (result == 0) {
        gr_library(GR_SET_COLOR, 0x7FFF);
        gr_library(GR_SET_WRITE_MODE, 0);
        // Pixel unit and minimum run follow the mode table; the gap limit the driver's colour count.
        uint16_t unit = anim_header.mode < kDisplayModes ? display_modes[anim_header.mode].colors : info.colors;
        rd_begin(packets, cap, unit, uint16_t(info.colors), false);
        const size_t row_bytes = size_t(width) * 2;
        for (int y = 0; y < height; ++y) {
            read_row_with_progress(y, row, width);
            uint16_t* prev = static_cast<uint16_t*>(VmemMapIn(prev_image, uint16_t(y), 1));
            if (prev == nullptr) {
                restore_row(y, row, width);
                result = SNAP_FAILED;
                break;
            }
            if (std::memcmp(prev, row, row_bytes) == 0) {
                restore_row(y, row, width);
                rd_unchanged_row();
                continue;
            }
            xor_words(xorbuf, row, prev, width);
            std::memcpy(prev, row, row_bytes);
            VmemMakeDirty(prev_image);
            restore_row(y, row, width);
            if (rd_changed_row(anim_fd, xorbuf, width) != 0) {
                result = SNAP_FAILED;
                break;
            }
        }
        if (result == 0 && (rd_close_chunk(anim_fd) != 0 || put_byte(anim_fd, CH_END) != 0))
            result = SNAP_FAILED;
    }
    VmemMapOut(prev_image);
    free_buffers();
    if (result == 0) {
        ++anim_header.frames;
    } else {
        damaged = true;
    }
    return result;
}

int EndAnimation() {
    if (anim_fd < 0 || table_store == nullptr) return END_NO_TABLE;
    // A recording with a broken delta is not kept: the earlier file of its name stays.
    if (damaged) {
        discard_recording();
        return END_WRITE_FAILED;
    }
    int result = 0;
    if (write_wrap_delta() != 0) result |= END_WRITE_FAILED;
    if (flush_output(anim_fd) != 0) result |= END_WRITE_FAILED;
    long table_offset = dos::lseek(anim_fd, 0, dos::SEEK_CUR_);
    if (table_offset < 0) result |= END_WRITE_FAILED;
    if (put_byte(anim_fd, CH_FRAME_TABLE) != 0 || flush_output(anim_fd) != 0) result |= END_WRITE_FAILED;
    const uint8_t* line0 = static_cast<const uint8_t*>(VmemMapIn(table_store, 0, 1));
    if (line0 == nullptr) {
        discard_recording();
        return END_NO_TABLE;
    }
    anim_header.data_size = uint32_t(table_offset) - rov_get32(line0);
    anim_header.extra = 1;
    anim_header.table_offset = uint32_t(table_offset);
    unsigned entries = anim_header.frames + 1u;
    const uint8_t* all = static_cast<const uint8_t*>(VmemMapIn(table_store, 0, uint16_t(entries)));
    if (all != nullptr) {
        if (!write_all(anim_fd, all, entries * 4)) result |= END_WRITE_FAILED;
    } else {
        for (unsigned i = 0; i < entries; ++i) {
            const uint8_t* e = static_cast<const uint8_t*>(VmemMapIn(table_store, uint16_t(i), 1));
            if (e == nullptr) {
                discard_recording();
                return END_NO_TABLE;
            }
            if (!write_all(anim_fd, e, 4)) {
                result |= END_WRITE_FAILED;
                break;
            }
        }
    }
    VmemMapOut(table_store);
    uint8_t hdr[ROV_HEADER_SIZE];
    rov_write_header(anim_header, hdr);
    if (dos::lseek(anim_fd, 0, dos::SEEK_SET_) != 0 || !write_all(anim_fd, hdr, ROV_HEADER_SIZE) ||
        fatal_set())
        result |= END_WRITE_FAILED;
    if (result != 0) {
        discard_recording();
        return result;
    }
    // Complete: the file takes the animation's name (an earlier file of that name goes only now).
    int fd = anim_fd;
    anim_fd = -1;
    free_stores();
    if (dos::close(fd) != 0 || replace_file(temp_name, final_name) != 0) {
        dos::unlink(temp_name);
        return END_WRITE_FAILED;
    }
    return 0;
}

void CancelAnimation() {
    if (anim_fd >= 0 || table_store != nullptr) discard_recording();
}

#ifdef DRAWKIT_FLICPORT_BUILD
void SetAnimationTime(int delay, int hints) {
    anim_header.delay = uint16_t(delay);
    animation_frame_time = delay;
    last_frame_time = delay;
    anim_header.hints = uint16_t(hints);
}

int SetFrameTime(int delay) {
    animation_frame_time = delay;
    return delay;
}
#endif
