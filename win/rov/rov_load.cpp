// Loading: ROVLOAD reads the prologue and the key frame, then indexes every delta into the frame
// table by one of three passes (the disk scan, the memory pass that copies all image chunks into
// one block, or the settings pass over the file's frame table), optionally converting linear deltas
// into row deltas in an output file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "win/rov/rov_internal.h"

namespace rovlib {

// Each successful call adds a lock to the table, which the caller must release with GlobalUnlock.
// Pointers and references into the entries hold only while it is locked.
FrameEntry* frame_entries(AnimationRecord* rec) {
    return rec->frame_table ? static_cast<FrameEntry*>(GlobalLock(rec->frame_table)) : nullptr;
}

// Builds a view of the record's image that owns nothing. Bits may still be null, as when
// decode_key_frame needs the stride before the pixels are allocated.
rovcodec::Image record_image(const AnimationRecord* rec) {
    rovcodec::Image img;
    img.bits = rec->image_ptr;
    img.width = rec->header.width;
    img.height = rec->header.height;
    img.colors = rec->color_count;
    img.stride = uint32_t(rovcodec::dib_stride(rec->header.width, rec->color_count));
    return img;
}

void palette_fixes(AnimationRecord* rec, uint8_t* rgb) {
    // The order matters: entry 0 is made black, then the colours turn grey, and the system colours
    // go in last. So the static entries, entry 0 included, keep their true system values even in a
    // grey load.
    rgb[0] = rgb[1] = rgb[2] = 0;
    if (rec->load_flags & LOAD_GREY) grey_palette(rgb);
    if (rec->color_count == 256 && (rec->load_flags & LOAD_STATIC_COLORS)) {
        const PALETTEENTRY* sys = lib().system_colors;
        for (int i = 0; i < 256; ++i) {
            // Only 0 to 9 and 246 to 255 are replaced, the same split animate_palette uses for
            // static colours.
            if (i >= 10 && i < 246) continue;
            rgb[i * 3] = sys[i].peRed;
            rgb[i * 3 + 1] = sys[i].peGreen;
            rgb[i * 3 + 2] = sys[i].peBlue;
        }
    }
}

static void settings_to_current(AnimationRecord* rec, const FrameEntry& e) {
    rec->cur_loop = e.loop;
    rec->cur_sound = e.sound;
    rec->cur_delay = e.delay;
    rec->cur_volume = e.volume;
    rec->cur_pan = e.pan;
    rec->cur_repeat = e.repeat;
    rec->cur_event = e.event;
}

// ---------------------------------------------------------------------------------------------
// Prologue and key frame.

int decode_key_frame(AnimationRecord* rec, HWND window) {
    // Everything from an earlier key frame is released first, so a failure below leaves null
    // handles and not stale ones. The drawing functions return early when these are missing.
    unlock_free(rec->image, rec->image_ptr);
    if (rec->bitmap) DeleteObject(rec->bitmap);
    rec->bitmap = 0;
    unlock_free(rec->bmi, rec->bmi_ptr);

    int32_t w = read_word(rec);
    if (w < 0) return 1;
    int32_t h = read_word(rec);
    if (h < 0) return 1;
    // A key frame must have the header's size: the image is made for that size.
    if (w != rec->header.width || h != rec->header.height) return 1;

    HDC hdc = GetDC(window);
    if (!hdc) return 1;
    HDC mem = CreateCompatibleDC(hdc);
    // Every exit after this point goes through `done`, which releases both device contexts and
    // passes the result on.
    auto done = [&](int r) {
        if (mem) DeleteDC(mem);
        ReleaseDC(window, hdc);
        return r;
    };

    // 1064 bytes are the 40-byte header plus 256 table entries of 4 bytes, enough for either kind
    // of table.
    rec->bmi = GlobalAlloc(GMEM_FIXED, 1064);
    if (rec->bmi) rec->bmi_ptr = static_cast<uint8_t*>(GlobalLock(rec->bmi));
    if (!rec->bmi_ptr) {
        free_handle(rec->bmi);
        error_box(12001);
        return done(1);
    }
    rovcodec::Image img = record_image(rec);
    auto* bmi = reinterpret_cast<BITMAPINFO*>(rec->bmi_ptr);
    std::memset(rec->bmi_ptr, 0, 1064);
    bmi->bmiHeader.biSize = 40;
    bmi->bmiHeader.biWidth = w;
    bmi->bmiHeader.biHeight = h;
    bmi->bmiHeader.biPlanes = 1;
    bmi->bmiHeader.biBitCount = rec->color_count > 256 ? 24 : 8;
    bmi->bmiHeader.biClrUsed = rec->color_count > 256 ? 0 : 256;
    bmi->bmiHeader.biCompression = BI_RGB;
    bmi->bmiHeader.biSizeImage = uint32_t(uint64_t(img.stride) * uint32_t(h));
    if (rec->dib_flags & DIB_PAL_INDEX) {
        // With DIB_PAL_COLORS the table is read as 16-bit indices into the selected logical
        // palette. Index i maps to entry i, so pixel values address the palette directly.
        auto* idx = reinterpret_cast<uint16_t*>(rec->bmi_ptr + 40);
        for (int i = 0; i < 256; ++i) idx[i] = uint16_t(i);
    } else {
        build_color_table(rec, bmi);
    }

    // The bitmap is made for the window's context: a new memory context holds a monochrome bitmap,
    // and one made compatible with it would be monochrome too.
    rec->bitmap = CreateCompatibleBitmap(hdc, w, h);
    if (!rec->bitmap) return done(1);

    rec->image_size = uint32_t(uint64_t(img.stride) * uint32_t(h));
    rec->image = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, rec->image_size);
    if (rec->image) rec->image_ptr = static_cast<uint8_t*>(GlobalLock(rec->image));
    if (!rec->image_ptr) {
        free_handle(rec->image);
        error_box(12001);
        return done(1);
    }
    // The view was taken before the pixels existed, so its pointer is filled in now, before the
    // decoder writes through it.
    img.bits = rec->image_ptr;
    ReaderSource src{rec};
    int r = rovcodec::decode_key_rows(src, img);
    if (r != 0) return done(r);

    // The device bitmap is brought up to date from the decoded rows while it is not selected into
    // `mem`, as refresh_bitmap requires. The optional draw follows.
    refresh_bitmap(rec, mem, 0, h - 1);
    if (rec->load_flags & LOAD_SHOW) blit_to_window(rec, hdc, window, 0, 0, w, h, 1);
    return done(0);
}

int read_prologue(HWND window, AnimationRecord* rec, uint16_t flags) {
    if (rec->file != HFILE_ERROR && start_reader(rec, 0) == 0) return 1;
    FrameEntry* tab = frame_entries(rec);
    FrameEntry& e0 = tab[0];
    // Entry 0 holds the settings in force before the first delta. Here -1 means no sound and no
    // event, and the values are mirrored into the record as its current settings.
    e0.sound = rec->cur_sound = -1;
    e0.delay = rec->cur_delay = rec->header.delay;
    e0.volume = rec->cur_volume = 255;
    e0.pan = rec->cur_pan = 128;
    e0.repeat = rec->cur_repeat = 1;
    e0.event = rec->cur_event = -1;
    e0.loop = LoopDescriptor{};
    rec->cur_loop = e0.loop;
    set_record_volume(rec, 255);
    set_record_pan(rec, 128);

    // The starting palette: the default palette with the static colours when asked for.
    const Library& L = lib();
    const bool statics = (flags & LOAD_STATIC_COLORS) != 0;
    // Four bytes of header and 256 entries of 4 bytes need 1028 bytes; sizeof(LOGPALETTE) already
    // counts one entry, which makes it 1032.
    HGLOBAL hlp = GlobalAlloc(GMEM_MOVEABLE, 1032);
    auto* lp = hlp ? static_cast<LOGPALETTE*>(GlobalLock(hlp)) : nullptr;
    if (!lp) {
        free_handle(hlp);
        GlobalUnlock(rec->frame_table);
        error_box(12001);
        return 1;
    }
    lp->palVersion = 0x300;
    lp->palNumEntries = 256;
    PALETTEENTRY* pe = lp->palPalEntry;
    for (int i = 0; i < 256; ++i) pe[i] = L.default_palette[i];
    if (rec->color_count == 256 && statics)
        for (int i = 0; i < 256; ++i)
            if (i < 10 || i >= 246) pe[i] = L.system_colors[i];
    // Entries 0 and 255 are never reserved. With static colours 1 to 9 and 246 to 254 lose
    // PC_RESERVED again, so AnimatePalette can change only 10 to 245.
    for (int i = 1; i < 255; ++i) pe[i].peFlags = PC_RESERVED | PC_NOCOLLAPSE;
    if (statics)
        for (int i = 1; i < 255; ++i)
            if (i < 10 || i >= 246) pe[i].peFlags = PC_NOCOLLAPSE;
    if (rec->hpalette) DeleteObject(rec->hpalette);
    rec->hpalette = CreatePalette(lp);
    for (int i = 0; i < 256; ++i) rec->palette[i] = pe[i];
    GlobalUnlock(hlp);
    GlobalFree(hlp);
    if (!rec->hpalette) {
        GlobalUnlock(rec->frame_table);
        return 1;
    }
    // The first delta's entry copies its colours from its predecessor, so entry 0 needs a full
    // palette even if the file has no palette chunk.
    palette_to_triplets(e0.colors, rec->palette);
    e0.colors[0] = e0.colors[1] = e0.colors[2] = 0;

    // Leaves the prologue with the table unlocked. The key frame case unlocks by itself and must
    // not come through here as well.
    auto finish = [&](int r) {
        GlobalUnlock(rec->frame_table);
        return r;
    };
    // Chunks are handled in file order until an end byte, the end of the data, a key frame or a
    // failure. Settings go into entry 0 and reach the record as a group at the end.
    for (;;) {
        int type = read_byte(rec);
        switch (type) {
            case -1:
            case CH_END:
                // Ending without a key frame still returns 0 here; do_load notices the missing
                // image by its null image_ptr.
                settings_to_current(rec, e0);
                return finish(0);
            case CH_PALETTE: {
                int n = read_byte(rec);
                if (n < 0) return finish(1);
                // The count is one byte, so 0 stands for a full palette of 256.
                if (n == 0) n = 256;
                uint8_t rgb[768];
                // The colours start from the default palette, so a chunk with fewer than 256
                // entries leaves the rest at their defaults. For n = 16 only the first 48 bytes
                // are replaced.
                for (int i = 0; i < 256; ++i) {
                    rgb[i * 3] = L.default_palette[i].peRed;
                    rgb[i * 3 + 1] = L.default_palette[i].peGreen;
                    rgb[i * 3 + 2] = L.default_palette[i].peBlue;
                }
                for (int i = 0; i < n * 3; ++i) {
                    int v = read_byte(rec);
                    if (v < 0) return finish(1);
                    rgb[i] = uint8_t(v);
                }
                palette_fixes(rec, rgb);
                // The corrected colours are kept in three places that must agree: entry 0 for
                // later steps, rec->palette for comparisons and colour tables, and the logical
                // palette for the display.
                std::memcpy(e0.colors, rgb, 768);
                triplets_to_palette(rec->palette, rgb);
                animate_palette(rec->hpalette, rec->palette, statics);
                if ((flags & LOAD_SHOW) && !(flags & LOAD_CUSTOM_DRAW)) {
                    HDC dc = GetDC(0);
                    if (!dc) return finish(1);
                    HPALETTE old = SelectPalette(dc, rec->hpalette, FALSE);
                    // SYSPAL_NOSTATIC leaves only black and white reserved by the system, so the
                    // record's other colours can be realized exactly. The screen context gets its
                    // old palette back before it is released.
                    SetSystemPaletteUse(dc, SYSPAL_NOSTATIC);
                    UnrealizeObject(rec->hpalette);
                    RealizePalette(dc);
                    SelectPalette(dc, old, FALSE);
                    ReleaseDC(0, dc);
                }
                break;
            }
            case CH_KEY_FRAME: {
                settings_to_current(rec, e0);
                // The reference e0 is dead after this unlock, so the settings are copied to the
                // record first. The key frame ends the prologue, and the reader then stands at the
                // first delta.
                GlobalUnlock(rec->frame_table);
                return decode_key_frame(rec, window);
            }
            case CH_SOUND_FILE: {
                int slot = read_byte(rec);
                if (slot < 0) return finish(1);
                // The name: at most 127 bytes, ending after a zero byte; always terminated here.
                char name[ROV_SOUND_NAME_MAX + 1];
                int n = 0;
                for (int i = 0; i < int(ROV_SOUND_NAME_MAX); ++i) {
                    int c = read_byte(rec);
                    if (c <= 0) break;
                    name[n++] = char(c);
                }
                name[n] = 0;
                // The result is ignored: a sound that cannot be loaded does not stop the load. The
                // name has been read in either case, so the reader stands at the next chunk.
                if (!(flags & LOAD_NO_SOUND)) load_sound_slot(rec, name, slot);
                break;
            }
            case CH_SOUND: {
                int ch = read_byte(rec);
                if (ch < 0) return finish(ROV_PRO_EOF_BODY);
                // In the prologue the first byte must be 0, while read_entry accepts 0 to 7 for
                // the same chunk.
                if (ch != 0) return finish(ROV_PRO_BAD_FIRST);
                int slot = read_byte(rec);
                if (slot < 0) return finish(ROV_PRO_EOF_SLOT);
                e0.sound = int16_t(slot);
                break;
            }
            case CH_VOLUME_PAN: {
                int first = read_byte(rec);
                if (first < 0) return finish(ROV_PRO_EOF_BODY);
                if (first != 0) return finish(ROV_PRO_BAD_FIRST);
                int vol = read_byte(rec);
                // The pan is read only when the volume was there, so one test of `pan` covers the
                // end of the data at either byte.
                int pan = vol < 0 ? -1 : read_byte(rec);
                if (pan < 0) return finish(ROV_PRO_EOF_BODY);
                e0.volume = uint8_t(vol);
                e0.pan = uint8_t(pan);
                set_record_volume(rec, e0.volume);
                set_record_pan(rec, e0.pan);
                break;
            }
            case CH_LOOP: {
                LoopDescriptor l;
                int32_t f = read_word(rec);
                if (f < 0) return finish(ROV_PRO_EOF_LOOP_FLAGS);
                int32_t t = read_word(rec);
                if (t < 0) return finish(ROV_PRO_EOF_LOOP_TARGET);
                l.flags = uint16_t(f);
                // The word is reinterpreted as signed, so 0xFFFF becomes -1, the value loop_valid
                // accepts as no target.
                l.target = int16_t(uint16_t(t));
                // The jump and count words are in the file only when their flag is set. Reading
                // them unconditionally would swallow bytes of the next chunk.
                if (f & LOOP_JUMP) {
                    int32_t j = read_word(rec);
                    if (j < 0) return finish(ROV_PRO_EOF_LOOP_JUMP);
                    l.jump = uint16_t(j);
                }
                if (f & LOOP_COUNT) {
                    int32_t c = read_word(rec);
                    if (c < 0) return finish(ROV_PRO_EOF_LOOP_COUNT);
                    l.count = uint16_t(c);
                }
                e0.loop = l;
                break;
            }
            case CH_EVENT: {
                int v = read_byte(rec);
                if (v < 0) return finish(ROV_PRO_EOF_EVENT);
                e0.event = int16_t(v);
                break;
            }
            case CH_SOUND_REPEAT: {
                int first = read_byte(rec);
                if (first < 0) return finish(ROV_PRO_EOF_BODY);
                if (first != 0) return finish(ROV_PRO_BAD_FIRST);
                int slot = read_byte(rec);
                if (slot < 0) return finish(ROV_PRO_EOF_SLOT);
                int rep = read_byte(rec);
                if (rep < 0) return finish(ROV_PRO_EOF_REPEAT);
                e0.sound = int16_t(slot);
                e0.repeat = uint16_t(rep);
                break;
            }
            case CH_TITLE: {
                int n = 0;
                for (;;) {
                    int c = read_byte(rec);
                    if (c <= 0) break;
                    // A longer title is cut, but reading goes on to its zero byte, since what
                    // follows must be taken as a chunk type.
                    if (n < int(ROV_TITLE_KEEP)) rec->title[n++] = char(c);
                }
                rec->title[n] = 0;
                break;
            }
            // Chunks carry no general length, so an unknown type cannot be skipped and ends the
            // load.
            default: return finish(1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The loading passes.

namespace {

// Disk reads each delta only to find its offset and length, or to convert it; Memory also copies
// the image chunks into one block; Settings reads an entry up to its first image chunk and relies
// on offsets already in the table.
enum class Pass { Disk, Memory, Settings };

// State of one pass over the deltas.
struct PassState {
    AnimationRecord* rec;
    Pass pass;
    bool convert;
    FrameEntry* tab;
    uint32_t entries;  // N + E
    // Delay, volume and pan last until a later entry changes them, so they travel in the pass and
    // not only in the entries.
    uint16_t delay_in_force;
    uint8_t volume_in_force, pan_in_force;
    // Memory pass: the block and the room left.
    uint8_t* block = nullptr;
    uint64_t block_used = 0;
    uint64_t block_size = 0;
    // Conversion: the row work block.
    uint32_t* row_values = nullptr;
    uint8_t* packets = nullptr;
    // Row last started in the converted delta, -1 before the first. Linear deltas may only move
    // down from it.
    int64_t cur_row = -1;
    // True while a converted row-delta chunk has been begun and still needs its last row and its
    // end word.
    bool chunk_open = false;
    // Percentage last reported; -1 makes the first entry report whatever its value is.
    int32_t shown = -1;
};

// Copies bytes into the memory block; false when the header's data size is used up.
bool put_block(PassState& ps, const uint8_t* p, size_t n) {
    // All or nothing: a piece that does not fit changes neither the block nor block_used, so the
    // caller can still report exactly where room ran out.
    if (ps.block_used + n > ps.block_size) return false;
    std::memcpy(ps.block + ps.block_used, p, n);
    ps.block_used += n;
    return true;
}

// The result for a memory pass that ran out of room.
constexpr int NO_ROOM = ROV_ERR_DATA_SIZE;

// Out of bytes: the pass's own code for where it happened.
struct Codes {
    int packet, run, literal;
};

// Bytes of pixel data after a row-delta packet's skip and count bytes.
inline size_t packet_data_bytes(int c, uint32_t colors) {
    // A count of 0 has no data, 0x80 and above is a run with one pixel value, and anything lower
    // is that many literal pixels. A count of 5 needs 10 bytes above 256 colours, 5 bytes at 256,
    // and 3 bytes below that, where two pixels share a byte.
    if (c == 0) return 0;
    if (c >= 0x80) return colors > 256 ? 2 : 1;
    return colors > 256 ? size_t(c) * 2 : colors < 256 ? size_t(c + 1) / 2 : size_t(c);
}

// The row groups (a row word and all its packets) that lie complete at the start of p[0..n): their
// byte count; `ended` when the last of them is the chunk's end word.
size_t complete_groups(const uint8_t* p, size_t n, uint32_t colors, bool* ended) {
    *ended = false;
    // `done` moves only over groups known to be complete, while q runs ahead inside the current
    // one. At 256 colours a group with word 1, a skip, count 3 and three pixels is 7 bytes; with
    // only 6 present the result is 0 and nothing of it is taken.
    size_t done = 0;
    while (n - done >= 2) {
        size_t q = done;
        const int16_t sw = int16_t(uint16_t(p[q] | (p[q + 1] << 8)));
        q += 2;
        if (sw == 0) {
            *ended = true;
            return q;
        }
        // A negative word skips rows and has no packets, so the loop does not run and the group is
        // just its two bytes.
        for (int k = 0; k < sw; ++k) {
            if (n - q < 2) return done;
            q += 2 + packet_data_bytes(p[q + 1], colors);
            if (q > n) return done;
        }
        done = q;
    }
    return done;
}

int read_row_delta(PassState& ps) {
    AnimationRecord* rec = ps.rec;
    const bool mem = ps.pass == Pass::Memory;
    const bool out = ps.convert && ps.pass == Pass::Disk;
    const uint32_t colors = rec->color_count;
    uint8_t b[4];
    // read_entry has already taken the type byte from the reader, so it is put back in front of
    // the copied chunk; the decoder that later reads the block expects it there.
    if (mem) {
        b[0] = CH_ROW_DELTA;
        if (!put_block(ps, b, 1)) return NO_ROOM;
    }
    if (out && write_byte(rec, CH_ROW_DELTA) < 0) return -2;
    for (;;) {
        // The complete row groups the reader holds go in one piece (at most the room left in the
        // memory block); the group the buffer cuts, or one that meets the end of the room or of
        // the data, goes through the reader below, a byte or a word at a time.
        if (!out) {
            size_t avail;
            if (const uint8_t* p = reader_window(rec, &avail)) {
                // Limiting the window to the room left means the put_block below cannot fail, so
                // its result needs no test.
                if (mem) avail = size_t(std::min<uint64_t>(avail, ps.block_size - ps.block_used));
                bool ended;
                const size_t len = complete_groups(p, avail, colors, &ended);
                if (len > 0) {
                    if (mem) put_block(ps, p, len);
                    // The window is consumed only after the copy. If the groups did not include
                    // the end word, the next one goes through the reader below, which also refills
                    // the buffer, and the loop then looks at a new window.
                    reader_take(rec, len);
                    if (ended) return 0;
                }
            }
        }
        int32_t w = read_word(rec);
        if (w < 0) return 0;  // the end of the file where a word is expected ends the chunk
        b[0] = uint8_t(w);
        b[1] = uint8_t(w >> 8);
        if (mem && !put_block(ps, b, 2)) return NO_ROOM;
        if (out && write_word(rec, uint16_t(w)) < 0) return -2;
        int16_t sw = int16_t(uint16_t(w));
        if (sw == 0) return 0;
        // Negative words only skip rows, so no packets follow and the next word is read at once.
        if (sw < 0) continue;
        for (int k = 0; k < sw; ++k) {
            int skip = read_byte(rec);
            if (skip < 0) return mem ? 10 : -10;
            int c = read_byte(rec);
            if (c < 0) return mem ? 10 : -10;
            b[0] = uint8_t(skip);
            b[1] = uint8_t(c);
            if (mem && !put_block(ps, b, 2)) return NO_ROOM;
            if (out && (write_byte(rec, b[0]) < 0 || write_byte(rec, b[1]) < 0)) return -2;
            const size_t n = packet_data_bytes(c, colors);
            if (n == 0) continue;
            // When converting, row deltas already in the file pass through unchanged, byte by byte
            // into the writer.
            if (out) {
                for (size_t i = 0; i < n; ++i) {
                    int v = read_byte(rec);
                    if (v < 0) return c >= 0x80 ? (mem ? 12 : -12) : -5;
                    if (write_byte(rec, uint8_t(v)) < 0) return -2;
                }
                continue;
            }
            // The pixel bytes in one piece: straight into the memory block when it has room,
            // through a small buffer otherwise (the same results as byte by byte).
            uint8_t spill[256];
            // A packet holds at most 254 data bytes (127 pixels of 2 bytes), so `spill` is large
            // enough. Outside the memory pass the bytes are read into it only to move the reader
            // on.
            const bool room = mem && ps.block_used + n <= ps.block_size;
            uint8_t* dst = room ? ps.block + ps.block_used : spill;
            const size_t got = read_bytes(rec, dst, n);
            if (mem) {
                if (room) ps.block_used += got;
                else if (!put_block(ps, spill, got)) return NO_ROOM;
            }
            if (got < n) return c >= 0x80 ? (mem ? 12 : -12) : -5;
        }
    }
}

// Conversion: codes the current row of linear-delta values and writes it.
int flush_converted_row(PassState& ps) {
    AnimationRecord* rec = ps.rec;
    return encode_row_delta(rec, ps.row_values, ps.packets) ? -2 : 0;
}

int read_linear_delta(PassState& ps) {
    AnimationRecord* rec = ps.rec;
    const bool mem = ps.pass == Pass::Memory;
    const bool out = ps.convert && ps.pass == Pass::Disk;
    uint8_t head[7];
    head[0] = CH_LINEAR_DELTA;
    for (int i = 0; i < 4; ++i) {
        int v = read_byte(rec);
        if (v < 0) return mem ? -5 : -1;
        head[1 + i] = uint8_t(v);
    }
    int32_t n = read_word(rec);
    if (n < 0) return mem ? -4 : -3;
    head[5] = uint8_t(n);
    head[6] = uint8_t(n >> 8);
    if (mem && !put_block(ps, head, 7)) return NO_ROOM;
    const uint32_t colors = rec->color_count;
    // Up to 16 colours two pixels share a byte, rounded up: 5 pixels take 3 bytes.
    const size_t bytes = colors <= 16 ? size_t(n + 1) / 2 : size_t(n);
    const uint32_t offset = rov_get32(head + 1);
    const int64_t width = rec->header.width;
    // The offset counts pixels from the start of the image. With a width of 320, offset 1000 is
    // row 3, column 40.
    const int64_t row = offset / width;
    const int64_t x = offset % width;
    if (out) {
        // Only what a row delta can express is converted: rows that never go back up, and runs
        // that stay inside one row of the image. The bound on x + n also keeps the writes to
        // row_values inside its one row.
        if (colors > 256 || row < ps.cur_row || x + n > width || row >= rec->header.height) return ROV_ERR_CONVERT;
        if (row != ps.cur_row) {
            // The first linear delta opens the row chunk. After that, a change of row means the
            // previous row is complete and must be coded before its values are cleared.
            if (!ps.chunk_open) {
                if (write_byte(rec, CH_ROW_DELTA) < 0) return -2;
                ps.chunk_open = true;
            } else if (flush_converted_row(ps)) {
                return -2;
            }
            // Rows without changes become negative row words. From row 3 to row 10 the skip is -6;
            // from the start (-1) to row 3 it is -3. A gap over 32767 is split, since the word is
            // a signed 16-bit number.
            int64_t between = row - (ps.cur_row + 1);
            while (between > 0) {
                int64_t part = between > 32767 ? 32767 : between;
                if (write_word(rec, uint16_t(-part)) < 0) return -2;
                between -= part;
            }
            // Zero means no change under XOR, so pixels no linear delta touches keep their value.
            std::fill(ps.row_values, ps.row_values + width, 0u);
            ps.cur_row = row;
        }
    }
    int64_t px = x;
    for (size_t i = 0; i < bytes; ++i) {
        int v = read_byte(rec);
        if (v < 0) return mem ? -5 : -1;
        uint8_t b = uint8_t(v);
        if (mem && !put_block(ps, &b, 1)) return NO_ROOM;
        if (out) {
            if (colors <= 16) {
                // The low half of the byte is the first pixel. With an odd count the high half of
                // the last byte is padding, and the test on px keeps it out of the row.
                ps.row_values[size_t(px++)] = b & 0x0F;
                if (px < x + n) ps.row_values[size_t(px++)] = b >> 4;
            } else {
                ps.row_values[size_t(px++)] = b;
            }
        }
    }
    return 0;
}

// Closes a converted delta at its end byte.
int end_converted_delta(PassState& ps) {
    AnimationRecord* rec = ps.rec;
    // Without an open chunk nothing is written, so this may be called for every entry and before
    // every row delta. With one, the last row still waits in row_values and is coded before the
    // zero end word.
    if (ps.chunk_open) {
        if (flush_converted_row(ps)) return -2;
        if (write_word(rec, 0) < 0) return -2;
    }
    ps.chunk_open = false;
    // The next delta, or the next linear run after a row delta, starts counting rows from the top
    // again.
    ps.cur_row = -1;
    return 0;
}

bool slot_loaded(AnimationRecord* rec, int slot) {
    return rec->sound_slots && slot >= 0 && slot < ROV_SOUND_SLOTS && rec->sound_slots[slot].data != 0;
}

bool loop_valid(const LoopDescriptor& l, uint32_t N, uint32_t E) {
    // A target of -1 means no loop. Otherwise targets run from 1 to N + 1 and a jump from 1 to E -
    // 1, so playback is never sent to an entry outside these ranges.
    if (l.target == -1) return true;
    if (l.target < 1 || uint32_t(l.target) > N + 1) return false;
    if ((l.flags & LOOP_JUMP) && (l.jump < 1 || l.jump >= E)) return false;
    return true;
}

// One entry's chunks. Returns 0 at its end byte, 1 at the end of the file before a chunk type, or
// a failure code.
int read_entry(PassState& ps, uint32_t k) {
    AnimationRecord* rec = ps.rec;
    FrameEntry& e = ps.tab[k];
    const FrameEntry& prev = ps.tab[k - 1];
    // The palette is inherited from the entry before, so entries must be read in ascending order.
    // Sound, event and loop start neutral because they apply to one entry only.
    std::memcpy(e.colors, prev.colors, 768);
    e.delay = ps.delay_in_force;
    e.sound = -1;
    e.repeat = 1;
    e.volume = ps.volume_in_force;
    e.pan = ps.pan_in_force;
    e.event = -1;
    e.loop = LoopDescriptor{};
    const bool disk = ps.pass == Pass::Disk;
    const bool mem = ps.pass == Pass::Memory;
    const bool settings = ps.pass == Pass::Settings;
    // The block is locked while the pass runs and is not reallocated, so entries can keep direct
    // pointers into it.
    if (mem) e.data = ps.block + ps.block_used;
    // When converting, offsets are positions in the output, because that file replaces the input
    // after the load.
    int64_t start = disk ? (ps.convert ? writer_tell(rec) : reader_tell(rec)) : 0;
    for (;;) {
        int type = read_byte(rec);
        // The value 1 is kept apart from the failure codes: run_pass turns it into
        // ROV_ERR_TRUNCATED.
        if (type < 0) return 1;
        switch (type) {
            case CH_END: {
                if (mem) {
                    // The end byte is stored too, so each delta in the block ends as it does in
                    // the file.
                    uint8_t one = CH_END;
                    if (!put_block(ps, &one, 1)) return NO_ROOM;
                }
                if (disk) {
                    if (ps.convert) {
                        // A converted entry holds only its image chunks and the end byte. Its
                        // palette, sound and other settings live in the frame table and are not
                        // written out.
                        if (end_converted_delta(ps) || write_byte(rec, CH_END) < 0) return -2;
                        e.offset = uint32_t(start);
                        e.length = uint32_t(writer_tell(rec) - start);
                    } else {
                        e.offset = uint32_t(start);
                        e.length = uint32_t(reader_tell(rec) - start);
                    }
                }
                return 0;
            }
            case CH_LINEAR_DELTA:
            case CH_ROW_DELTA: {
                // The settings pass stops at the first image chunk; run_pass seeks to the next
                // entry, so the rest of the delta need not be read.
                if (settings) return 0;
                // A row delta after converted linear deltas: the converted chunk is closed first.
                if (type == CH_ROW_DELTA && ps.convert && disk && end_converted_delta(ps)) return -2;
                int r = type == CH_ROW_DELTA ? read_row_delta(ps) : read_linear_delta(ps);
                if (r) return r;
                break;
            }
            case CH_PALETTE: {
                int n = read_byte(rec);
                if (n < 0) return mem ? 1 : -1;
                if (n == 0) n = 256;
                uint8_t rgb[768];
                // The chunk overlays the inherited colours, so with n = 16 the entries from 16 on
                // keep the previous entry's values.
                std::memcpy(rgb, e.colors, 768);
                for (int i = 0; i < n * 3; ++i) {
                    int v = read_byte(rec);
                    if (v < 0) return mem ? 1 : -1;
                    rgb[i] = uint8_t(v);
                }
                palette_fixes(rec, rgb);
                std::memcpy(e.colors, rgb, 768);
                break;
            }
            case CH_DELAY: {
                int32_t d = read_word(rec);
                if (d < 0) return -1;
                // A nonzero delay holds for later entries as well. Zero instead makes this entry
                // wait for a click or Enter and go on to k + 1, while the delay in force stays as
                // it was.
                if (d != 0) {
                    e.delay = uint16_t(d);
                    ps.delay_in_force = uint16_t(d);
                } else {
                    e.loop.flags |= LOOP_WAIT_CLICK | LOOP_WAIT_ENTER;
                    // A target beyond 32767 does not fit the signed field; -2 is stored in its
                    // place, which loop_valid rejects at the end of the load.
                    e.loop.target = int16_t(k + 1 > 32767 ? -2 : int(k + 1));
                }
                break;
            }
            case CH_SOUND_FILE: {
                if (settings) return -1000;
                // The slot and name are only stepped over: sounds are loaded from the prologue,
                // not from the entries.
                if (read_byte(rec) < 0) return -123;
                for (int i = 0; i < int(ROV_SOUND_NAME_MAX); ++i) {
                    int c = read_byte(rec);
                    if (c < 0) return -123;
                    if (c == 0) break;
                }
                break;
            }
            case CH_SOUND: {
                int ch = read_byte(rec);
                if (ch < 0) return -13;
                if (ch > 7) return -14;
                int slot = read_byte(rec);
                if (slot < 0) return -15;
                // A slot without data leaves the entry silent and is no error, so a load with
                // LOAD_NO_SOUND gets through the same file.
                if (slot_loaded(rec, slot)) {
                    e.sound = int16_t(slot);
                    e.repeat = 1;
                }
                break;
            }
            case CH_VOLUME_PAN: {
                int first_b = read_byte(rec);
                if (first_b < 0) return -22;
                if (first_b != 0) return -23;
                int v = read_byte(rec);
                int p = v < 0 ? -1 : read_byte(rec);
                if (p < 0) return -22;
                e.volume = ps.volume_in_force = uint8_t(v);
                e.pan = ps.pan_in_force = uint8_t(p);
                break;
            }
            case CH_LOOP: {
                int32_t f = read_word(rec);
                if (f < 0) return -60;
                int32_t t = read_word(rec);
                if (t < 0) return -61;
                // The flags are assigned, not merged, so a loop chunk after a zero delay replaces
                // the wait and target that delay had set.
                e.loop.flags = uint16_t(f);
                e.loop.target = int16_t(uint16_t(t));
                e.loop.jump = 0;
                e.loop.count = 0;
                if (f & LOOP_JUMP) {
                    int32_t j = read_word(rec);
                    if (j < 0) return -62;
                    e.loop.jump = uint16_t(j);
                }
                if (f & LOOP_COUNT) {
                    int32_t c = read_word(rec);
                    if (c < 0) return -63;
                    e.loop.count = uint16_t(c);
                }
                break;
            }
            case CH_EVENT: {
                int v = read_byte(rec);
                if (v < 0) return -70;
                e.event = int16_t(v);
                break;
            }
            case CH_SOUND_REPEAT: {
                int first_b = read_byte(rec);
                if (first_b < 0) return -22;
                if (first_b != 0) return -23;
                int slot = read_byte(rec);
                if (slot < 0) return -24;
                int rep = read_byte(rec);
                if (rep < 0) return -25;
                if (slot_loaded(rec, slot)) e.sound = int16_t(slot);
                // The repeat count is tied to a sound: if the slot is not loaded and no earlier
                // chunk of this entry set a sound, the neutral 1 remains.
                if (e.sound != -1) e.repeat = uint16_t(rep);
                break;
            }
            default: return -1000;
        }
    }
}

// Runs one pass over entries 1..last. Returns 0, a failure code, or ROV_ERR_TRUNCATED when the file
// ends before the last entry.
int run_pass(PassState& ps, uint32_t last) {
    AnimationRecord* rec = ps.rec;
    const uint32_t N = rec->header.frames;
    for (uint32_t k = 1; k <= last; ++k) {
        // Progress is measured against N, so the E extra entries all show 100. With N = 200, entry
        // 50 gives 25; the product is formed in 64 bits so it cannot overflow.
        int32_t pct = N == 0 ? 100 : int32_t(uint64_t(k) * 100 / N);
        if (pct > 100) pct = 100;
        // Cancelling and a pending close are looked at only when the percentage changes, which
        // limits the cost for files with many entries.
        if (pct != ps.shown) {
            ps.shown = pct;
            if (update_progress(rec, 2, 0, pct)) return ROV_ERR_CANCELLED;
            if (rec->close_pending) return ROV_ERR_CANCELLED;
        }
        // The settings pass left the previous entry somewhere inside its delta, so each entry
        // starts with a seek to its offset from the file's table.
        if (ps.pass == Pass::Settings && !reader_seek(rec, ps.tab[k].offset)) return -3;
        int r = read_entry(ps, k);
        if (r == 1) return ROV_ERR_TRUNCATED;
        if (r) return r;
    }
    return 0;
}

}  // namespace

static int do_load(AnimationRecord* rec, uint16_t flags) {
    const uint32_t N = rec->header.frames, E = rec->header.extra;
    rec->state = 0;
    rec->cur_delay = rec->header.delay;
    rec->cur_loop = LoopDescriptor{};
    const bool memory_source = rec->file == HFILE_ERROR;
    // Two more than the deltas: entry 0 for the prologue and a closing entry that marks where the
    // last delta ends. Zeroed memory gives unreached entries null data and zero offsets.
    const uint64_t table_bytes = uint64_t(N + E + 2) * sizeof(FrameEntry);
    rec->frame_table = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(table_bytes));
    if (!rec->frame_table) {
        error_box(12001);  // every allocation failure of the load is reported as a lack of memory
        return -5;
    }
    if (rec->header.version == 5 || memory_source) flags &= uint16_t(~LOAD_USE_TABLE);
    if (memory_source) flags |= LOAD_FROM_MEMORY;
    start_progress(rec, (flags & LOAD_NO_PROGRESS) ? -1 : 11000);
    // With the file's table no delta is copied to memory, so the deltas have to come from the file
    // during playback.
    if (flags & LOAD_USE_TABLE) flags |= LOAD_FROM_DISK;
    // The flags must be in the record before the prologue is read, since palette_fixes and
    // decode_key_frame take them from there.
    rec->load_flags = flags;
    auto fail = [&](int r) {
        end_progress(rec);
        return r;
    };

    if (read_prologue(rec->window, rec, flags) != 0 || !rec->image_ptr) return fail(-6);

    FrameEntry* tab = frame_entries(rec);
    if (!tab) return fail(-5);
    // Unlocks the table on every way out. Paths that free the table unlock it themselves and set h
    // to 0 first, so the freed handle is not touched again.
    struct Unlock {
        HGLOBAL h;
        ~Unlock() {
            if (h) GlobalUnlock(h);
        }
    } unlock{rec->frame_table};
    if (!loop_valid(tab[0].loop, N, E)) return fail(ROV_ERR_BAD_LOOP);
    // Entries a pass does not reach keep neutral settings.
    for (uint32_t k = 1; k <= N + E + 1; ++k) {
        tab[k].loop = LoopDescriptor{};
        tab[k].sound = -1;
        tab[k].event = -1;
        tab[k].repeat = 1;
        tab[k].delay = rec->header.delay;
    }

    PassState ps{rec, Pass::Disk, false, tab, N + E, rec->header.delay, tab[0].volume, tab[0].pan};
    bool table_done = false;
    if (rec->load_flags & LOAD_USE_TABLE) {
        // Remembers the position of the first delta, because the scan must start there if the
        // table turns out to be unusable.
        int64_t back = reader_tell(rec);
        bool have = false;
        std::vector<uint8_t> raw;
        if (rec->header.table_offset != 0 && N + E > 0) {
            HGLOBAL ht = GlobalAlloc(GMEM_MOVEABLE, DWORD(uint64_t(N + E) * 4));
            uint8_t* t = ht ? static_cast<uint8_t*>(GlobalLock(ht)) : nullptr;
            if (t && reader_seek(rec, int64_t(rec->header.table_offset) + 1) &&
                reader_tell(rec) == int64_t(rec->header.table_offset) + 1) {
                have = true;
                // Each entry of the file's table is a 4-byte offset, and the entries start one
                // byte past table_offset.
                for (uint32_t i = 0; i < (N + E) * 4; ++i) {
                    int v = read_byte(rec);
                    if (v < 0) {
                        GlobalUnlock(ht);
                        GlobalFree(ht);
                        GlobalUnlock(rec->frame_table);
                        unlock.h = 0;
                        free_handle(rec->frame_table);
                        return fail(-5);
                    }
                    t[i] = uint8_t(v);
                }
                for (uint32_t k = 1; k <= N + E; ++k) {
                    uint32_t off = rov_get32(t + (k - 1) * 4);
                    // A delta's length is the distance to the next offset, and the last one ends
                    // at the table itself. Offsets 1000 and 1400 give the first a length of 400.
                    uint32_t next = k < N + E ? rov_get32(t + k * 4) : rec->header.table_offset;
                    tab[k].offset = off;
                    tab[k].length = next - off;
                }
            }
            if (t) GlobalUnlock(ht);
            if (ht) GlobalFree(ht);
        }
        if (have) {
            ps.pass = Pass::Settings;
            int r = run_pass(ps, N + E - 1);
            if (r) {
                GlobalUnlock(rec->frame_table);
                unlock.h = 0;
                free_handle(rec->frame_table);
                return fail(r == ROV_ERR_CANCELLED ? r : -3);
            }
            tab[N + E + 1].offset = rec->header.table_offset;
            table_done = true;
        } else {
            // A missing or unreachable table is not a failure: the flag is dropped and the disk
            // pass below finds the offsets by reading.
            rec->load_flags &= uint16_t(~LOAD_USE_TABLE);
        }
        if (!reader_seek(rec, back) || reader_tell(rec) != back) {
            GlobalUnlock(rec->frame_table);
            unlock.h = 0;
            free_handle(rec->frame_table);
            return fail(-3);
        }
    }

    rec->cur_frame = 1;
    rec->delta_block = 0;
    int r = 0;
    if (table_done) {
        rec->load_flags &= uint16_t(~LOAD_USE_TABLE);
    } else {
        bool memory_pass = false;
        // Without room for the block the load does not fail; the handle is freed and the disk pass
        // indexes the deltas where they are.
        if (!(rec->load_flags & LOAD_FROM_DISK) && rec->header.data_size > 0) {
            rec->delta_block = GlobalAlloc(GMEM_MOVEABLE, rec->header.data_size);
            if (rec->delta_block) rec->delta_ptr = static_cast<uint8_t*>(GlobalLock(rec->delta_block));
            if (rec->delta_ptr) memory_pass = true;
            else free_handle(rec->delta_block);
        }
        if (memory_pass) {
            ps.pass = Pass::Memory;
            ps.block = rec->delta_ptr;
            ps.block_size = rec->header.data_size;
            r = run_pass(ps, N + E);
            // The closing entry's pointer bounds the last delta: apply_delta takes the data of
            // entry k + 1 as the end of entry k.
            if (r == 0) tab[N + E + 1].data = ps.block + ps.block_used;
        } else {
            ps.pass = Pass::Disk;
            ps.convert = (rec->load_flags & LOAD_CONVERT) != 0;
            // The work block: one row of values and the row coder's packets.
            const DWORD wb = DWORD(rec->header.width) * 4 + DWORD(rovcodec::row_packet_capacity(rec->header.width));
            // Row values come first in the block, so they are aligned as 32-bit values, and the
            // packet bytes follow at width * 4. For a width of 320 the packets start at byte 1280.
            HGLOBAL work = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, wb);
            uint8_t* work_ptr = work ? static_cast<uint8_t*>(GlobalLock(work)) : nullptr;
            if (!work_ptr) {
                free_handle(work);
                error_box(12001);
                return fail(-2000);
            }
            ps.row_values = reinterpret_cast<uint32_t*>(work_ptr);
            ps.packets = work_ptr + size_t(rec->header.width) * 4;
            if (ps.convert && start_writer(rec, 32000) != 0) r = -2;
            if (r == 0) r = run_pass(ps, N + E);
            // The last bytes must reach the output file before it becomes the record's source
            // below.
            if (r == 0 && ps.convert && flush_writer(rec) != 0) r = -2;
            GlobalUnlock(work);
            GlobalFree(work);
        }
    }
    if (r) return fail(r);
    // Loops are checked only now, since a zero delay or a loop chunk in any entry may have set
    // them and every pass ends here.
    for (uint32_t k = 1; k <= N + E; ++k)
        if (!loop_valid(tab[k].loop, N, E)) return fail(ROV_ERR_BAD_LOOP);

    if (rec->load_flags & LOAD_CONVERT) {
        // From here the output file is the record's source, which is what the offsets refer to.
        // The input is closed only if the record owned it, and owns_file is cleared so the record
        // does not take over the caller's output handle.
        if (rec->file != HFILE_ERROR && rec->owns_file) _lclose(rec->file);
        rec->owns_file = 0;
        rec->file = rec->out_file;
        // Bytes buffered from the input must not be served as bytes of the output file.
        rec->rd_count = rec->rd_pos = 0;
        if (rec->file != HFILE_ERROR && start_reader(rec, 0) == 0) return fail(-5);
    } else if (!table_done) {
        // After the scan the reader stands just past the last delta, and that position becomes the
        // closing entry's offset.
        tab[N + E + 1].offset = uint32_t(reader_tell(rec));
    }
    rec->direction = 1;
    rec->step_direction = 1;
    rec->leave_loop = 0;
    rec->loop_depth = 0;
    end_progress(rec);
    return 0;
}

}  // namespace rovlib

using namespace rovlib;

extern "C" int ROVLOAD(AnimationRecord* rec, WORD flags, HFILE out) {
    if (!rec) return -5;
    // A load needs an open record that is idle, not loaded and not linked to a window. Rejecting
    // busy and close_pending also stops a second load from entering while one is running.
    if (rec->is_open != 1 || rec->loaded || rec->busy || rec->close_pending || rec->linked ||
        rec->header.magic != ROV_MAGIC)
        return -5;
    if (rec->load_flags & LOAD_FROM_MEMORY) flags |= LOAD_FROM_MEMORY;
    // Above 256 display colours there is no system palette whose static entries would have to be
    // kept.
    if (lib().display_colors > 256) flags &= uint16_t(~LOAD_STATIC_COLORS);
    if (flags & LOAD_CONVERT) {
        // Converting has to read every delta and write it out, so the file's own table and the
        // memory pass are both ruled out.
        flags &= uint16_t(~LOAD_USE_TABLE);
        flags |= LOAD_FROM_DISK;
    }
    rec->load_flags = flags;
    rec->out_file = out;
    if (!(flags & LOAD_NO_SUBCLASS) && rec->window) {
        // If another record already subclassed this window, the current procedure is the library's
        // own; saving that would make it call itself. So the original is taken from the other
        // record, and the search is done before this record is linked.
        AnimationRecord* other = find_record(rec->window);
        rec->saved_proc = other ? other->saved_proc : GetWindowLong(rec->window, GWL_WNDPROC);
        link_record(rec);
    }
    // Marks the record as loading, so that a close arriving meanwhile can be left in
    // close_pending, which run_pass checks and the code below carries out.
    rec->busy = 1;
    int r = do_load(rec, flags);
    rec->busy = 0;
    rec->stop_pending = 0;  // a stop during the load ends no step
    // The window procedure is replaced only after the load, and only if the record is still
    // linked.
    if (rec->linked && !(rec->load_flags & LOAD_NO_SUBCLASS))
        SetWindowLong(rec->window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&ROVWNDPROC));
    if (r == 0) rec->loaded = 1;
    // The postponed close is done last, and only the local r is used after it. A load that had
    // succeeded is then reported as cancelled, since the record is no longer open to the caller.
    if (rec->close_pending) {
        ROVCLOSE(rec);
        if (r == 0) r = ROV_ERR_CANCELLED;
    }
    return r;
}
