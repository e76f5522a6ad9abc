// The frame writer: ROVINIT prepares a record for a new animation, ROVWRITEFIRST writes the key frame
// of image 1 from a DIB, ROVCREATEFRAME appends one delta (a row-delta chunk and the end byte) made
// from two images. The caller writes the header, the settings chunks and the frame table.
#include <algorithm>
#include <cstring>

#include "win/rov/rov_internal.h"

namespace rovlib {

// Turns images into records on rec->out_file: rows are read from the last one in memory upwards,
// widened to 32-bit values by row_to_pixels, packed by rovcodec and passed to the write_ helpers.
// A key frame packs the pixel values themselves, while a delta packs the XOR of two images, which
// encode_row_delta writes as a packet count followed by the packets, returning 1 on failure. Both
// writers take the size and colour count from the record that ROVINIT set up, set out_file before
// start_writer, and flush before they report success.
int encode_row_delta(AnimationRecord* rec, const uint32_t* xr, uint8_t* packets) {
    int32_t count = 0;
    int64_t n = rovcodec::encode_row_packets(xr, rec->header.width, rec->color_count, packets, &count);
    if (n < 0) return 1;
    // A row without a changed pixel is written as a skip of one row: a packet count of 0 would
    // end the chunk.
    if (count == 0) return write_word(rec, 0xFFFF) < 0 ? 1 : 0;
    if (write_word(rec, uint16_t(count)) < 0) return 1;
    return write_bytes(rec, packets, size_t(n)) < 0 ? 1 : 0;
}

// One image row as 32-bit values. Above 256 colours the values are blue x 65536 + green x 256 + red,
// taken before each of the row's colour bytes is cut to its top five bits.
static void row_to_pixels(uint32_t* values, uint8_t* row, const AnimationRecord* rec) {
    // Above 256 colours this changes the caller's image block, not a copy. Bytes 0x12, 0x34, 0x56
    // give the value 0x123456 and are left in the row as 0x10, 0x30, 0x50. Up to 256 colours the
    // row stays untouched.
    const int32_t w = rec->header.width;
    if (rec->color_count > 256) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = row + size_t(x) * 3;
            values[x] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
            p[0] &= 0xF8;
            p[1] &= 0xF8;
            p[2] &= 0xF8;
        }
    } else {
        for (int32_t x = 0; x < w; ++x) values[x] = row[x];
    }
}

// A movable working block, locked for the duration of one call.
struct Work {
    // The destructor unlocks before it frees, so the many early returns in the writers need no
    // cleanup of their own. Call make once per object: a second call would overwrite the handle
    // and lose the first block.
    HGLOBAL h = 0;
    uint8_t* p = nullptr;
    bool make(size_t bytes) {
        h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(bytes));
        if (h) p = static_cast<uint8_t*>(GlobalLock(h));
        return p != nullptr;
    }
    ~Work() {
        if (h) {
            if (p) GlobalUnlock(h);
            GlobalFree(h);
        }
    }
};

// A caller's image block, locked for one call.
struct Locked {
    // The block still belongs to the caller, so the destructor unlocks it but does not free it. A
    // null handle leaves p null, which the users test before reading.
    HGLOBAL h = 0;
    uint8_t* p = nullptr;
    explicit Locked(HGLOBAL handle) : h(handle) { p = h ? static_cast<uint8_t*>(GlobalLock(h)) : nullptr; }
    ~Locked() {
        if (p) GlobalUnlock(h);
    }
};

// Returns the file offset where the delta starts, or -1. The offset is the end of the file, taken
// before the first byte is written.
static LONG create_delta_frame(AnimationRecord* rec, HGLOBAL a, HGLOBAL b) {
    if (start_writer(rec, 0) != 0) return -1;
    LONG offset = _llseek(rec->out_file, 0, 2);
    if (offset < 0) return -1;
    const int32_t w = rec->header.width, h = rec->header.height;
    const size_t bpp = rec->color_count > 256 ? 3 : 1;
    // Rows of both images are packed without padding here: 5 pixels above 256 colours take 15
    // bytes. ROVWRITEFIRST and the record's own image use the padded DIB stride instead, so the
    // blocks are not interchangeable.
    const size_t row_bytes = size_t(w) * bpp;
    Work ra, rb, rx, pk;
    if (!ra.make(size_t(w) * 4) || !rb.make(size_t(w) * 4) || !rx.make(size_t(w) * 4) ||
        !pk.make(rovcodec::row_packet_capacity(w)))
        return -1;
    Locked ia(a), ib(b);
    if (!ia.p || !ib.p) return -1;
    if (GlobalSize(a) < row_bytes * h || GlobalSize(b) < row_bytes * h) return -1;
    auto* va = reinterpret_cast<uint32_t*>(ra.p);
    auto* vb = reinterpret_cast<uint32_t*>(rb.p);
    auto* vx = reinterpret_cast<uint32_t*>(rx.p);
    // The chunk byte is held back until a row differs, so two equal images produce the end byte
    // alone. Equal rows are counted in pending and written as a skip only when a changed row
    // follows; equal rows at the bottom are therefore dropped. For rows equal, equal, changed,
    // equal, changed the output is CH_ROW_DELTA, 0xFFFE, row, 0xFFFF, row, 0, CH_END.
    enum { NO_CHUNK, ROWS_PENDING, CHUNK_OPEN } st = NO_CHUNK;
    int32_t pending = 0;
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* pa = ia.p + size_t(h - 1 - r) * row_bytes;
        uint8_t* pb = ib.p + size_t(h - 1 - r) * row_bytes;
        if (std::memcmp(pa, pb, row_bytes) == 0) {
            if (st == CHUNK_OPEN) {
                pending = 1;
                st = ROWS_PENDING;
            } else {
                ++pending;
            }
            continue;
        }
        if (st == NO_CHUNK) {
            if (write_byte(rec, CH_ROW_DELTA) < 0) return -1;
            st = ROWS_PENDING;
        }
        while (pending > 0) {
            // A skip is a negative 16-bit word, which tells it from a packet count, so a long run
            // is split. 40000 equal rows become -32767 (0x8001) and -7233 (0xE3BF).
            int32_t part = std::min(pending, 32767);
            if (write_word(rec, uint16_t(-part)) < 0) return -1;
            pending -= part;
        }
        row_to_pixels(va, pa, rec);
        row_to_pixels(vb, pb, rec);
        for (int32_t x = 0; x < w; ++x) vx[x] = va[x] ^ vb[x];
        if (encode_row_delta(rec, vx, pk.p)) return -1;
        st = CHUNK_OPEN;
    }
    // The zero word closes the row list, and is written only if the chunk byte was.
    if (st != NO_CHUNK && write_word(rec, 0) < 0) return -1;
    if (write_byte(rec, CH_END) < 0 || flush_writer(rec) != 0) return -1;
    return offset;
}

}  // namespace rovlib

using namespace rovlib;

extern "C" int ROVINIT(HWND window, AnimationRecord* rec, HFILE file) {
    if (!rec) return -1;
    // This test has to precede the memset below, which would wipe the state of a record still in
    // use.
    if ((rec->is_open && rec->busy) || record_linked(rec)) return ROV_BUSY;
    Library& L = lib();
    // Keep what the caller set; clear the rest.
    const uint16_t width = rec->header.width, height = rec->header.height, colors = rec->header.colors;
    const uint32_t color_count = rec->color_count;
    uint16_t flags = rec->load_flags & (LOAD_NO_SUBCLASS | LOAD_STATIC_COLORS);
    const RovDrawCallback draw = rec->draw_callback;
    const uint16_t stretch = rec->stretch;
    std::memset(static_cast<void*>(rec), 0, sizeof *rec);
    // Assigned after the zero fill so that header fields get the type's own initial values; the
    // three saved fields are then put back.
    rec->header = AnimationHeader{};
    rec->header.width = width;
    rec->header.height = height;
    rec->header.colors = colors;
    rec->color_count = color_count;
    rec->draw_callback = draw;
    rec->stretch = stretch;
    // The zero fill left both handles at 0, which is not the value for "no file", so they are set
    // before the first early return.
    rec->file = rec->out_file = HFILE_ERROR;
    if (width == 0 || height == 0 || (color_count != 2 && color_count != 16 && color_count != 256 && color_count != 32768) ||
        rovcodec::dib_stride(width, color_count) * height > ROV_IMAGE_CAP)
        return -1;
    if (L.display_colors > 256) flags &= uint16_t(~LOAD_STATIC_COLORS);
    rec->speed = 0;
    rec->header.delay = ROV_DEFAULT_DELAY;
    rec->load_flags = uint16_t(flags | LOAD_CONVERT);
    rec->file = file;
    rec->window = window;
    rec->instance = window ? GetClassWord(window, GCW_HMODULE) : 0;
    rec->dib_flags = DIB_ROWS;
    // On a palette display that has enough colours, the DIB colour table holds palette indexes
    // instead of RGB values; the table is filled to match further down.
    if (L.display_colors <= 256 && rec->color_count <= L.display_colors) rec->dib_flags |= DIB_PAL_INDEX;

    rec->slots_block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(sizeof(SoundSlot) * ROV_SOUND_SLOTS));
    if (rec->slots_block) rec->sound_slots = static_cast<SoundSlot*>(GlobalLock(rec->slots_block));
    if (!rec->sound_slots) {
        // The record is not marked open yet, so the failure is cleaned up here rather than through
        // ROVCLOSE. The handle can be valid even though the lock failed.
        free_handle(rec->slots_block);
        return -1;
    }
    rec->saved_proc = window ? GetWindowLong(window, GWL_WNDPROC) : 0;
    // If another record already subclasses this window, GetWindowLong may return ROVWNDPROC
    // itself. Taking over that record's saved procedure keeps the window's own one. The search
    // runs before link_record, so it cannot find this record.
    if (AnimationRecord* other = window ? find_record(window) : nullptr) rec->saved_proc = other->saved_proc;
    rec->is_open = 1;
    rec->header.magic = ROV_MAGIC;
    if (!(flags & LOAD_NO_SUBCLASS) && window) link_record(rec);
    // From here on the record is open and may be linked, so later failures go through ROVCLOSE.
    auto fail = [&](int r) {
        ROVCLOSE(rec);
        return r;
    };
    rec->state = 0;
    rec->cur_delay = rec->header.delay;
    rec->cur_loop = LoopDescriptor{};
    rec->header.frames = 0;
    rec->header.extra = 1;

    // The palette needs a 4-byte head and 256 entries of 4 bytes, 1028 in total, which fits in
    // 1032.
    HGLOBAL hlp = GlobalAlloc(GMEM_MOVEABLE, 1032);
    auto* lp = hlp ? static_cast<LOGPALETTE*>(GlobalLock(hlp)) : nullptr;
    if (!lp) {
        free_handle(hlp);
        return fail(-1);
    }
    lp->palVersion = 0x300;
    lp->palNumEntries = 256;
    const bool statics = (flags & LOAD_STATIC_COLORS) != 0;
    for (int i = 0; i < 256; ++i) {
        PALETTEENTRY e = L.default_palette[i];
        // With static colours, a 256-colour animation takes entries 0 to 9 and 246 to 255 from the
        // system colours, and the 236 between them from the default palette.
        if (rec->color_count == 256 && statics && (i < 10 || i >= 246)) e = L.system_colors[i];
        lp->palPalEntry[i] = e;
        rec->palette[i] = e;
    }
    for (int i = 1; i < 255; ++i)
        lp->palPalEntry[i].peFlags = (statics && (i < 10 || i >= 246)) ? PC_NOCOLLAPSE : (PC_RESERVED | PC_NOCOLLAPSE);
    rec->hpalette = CreatePalette(lp);
    GlobalUnlock(hlp);
    GlobalFree(hlp);
    if (!rec->hpalette) return fail(-1);

    rec->frame_table = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(3 * sizeof(FrameEntry)));
    FrameEntry* tab = rec->frame_table ? frame_entries(rec) : nullptr;
    if (!tab) return fail(-5);
    // Entry 0 holds the starting values of image 1, and the cur_ fields below are set to match. A
    // sound or event of -1 means none.
    FrameEntry& e0 = tab[0];
    e0.sound = -1;
    e0.delay = rec->header.delay;
    e0.volume = 255;
    e0.pan = 128;
    e0.repeat = 1;
    e0.event = -1;
    e0.loop = LoopDescriptor{};
    rec->cur_sound = -1;
    rec->cur_delay = e0.delay;
    rec->cur_volume = 255;
    rec->cur_pan = 128;
    rec->cur_repeat = 1;
    rec->cur_event = -1;
    rec->cur_loop = e0.loop;
    tab[1].offset = 0;
    tab[1].length = 1;
    for (int i = 0; i < 256; ++i) rec->palette[i].peFlags = (i == 0 || i == 255) ? 0 : (PC_RESERVED | PC_NOCOLLAPSE);
    palette_to_triplets(e0.colors, rec->palette);
    GlobalUnlock(rec->frame_table);

    // 40 bytes of header and 256 colour entries of 4 bytes make 1064. The index form needs just 2
    // bytes per entry and fits in the same block.
    rec->bmi = GlobalAlloc(GMEM_FIXED, 1064);
    if (rec->bmi) rec->bmi_ptr = static_cast<uint8_t*>(GlobalLock(rec->bmi));
    if (!rec->bmi_ptr) return fail(-1);
    std::memset(rec->bmi_ptr, 0, 1064);
    auto* bmi = reinterpret_cast<BITMAPINFO*>(rec->bmi_ptr);
    bmi->bmiHeader.biSize = 40;
    bmi->bmiHeader.biWidth = width;
    bmi->bmiHeader.biHeight = height;
    bmi->bmiHeader.biPlanes = 1;
    // Animations of 2 and 16 colours are also kept at one byte per pixel.
    bmi->bmiHeader.biBitCount = rec->color_count > 256 ? 24 : 8;
    bmi->bmiHeader.biClrUsed = rec->color_count > 256 ? 0 : 256;
    if (rec->dib_flags & DIB_PAL_INDEX) {
        auto* idx = reinterpret_cast<uint16_t*>(rec->bmi_ptr + 40);
        for (int i = 0; i < 256; ++i) idx[i] = uint16_t(i);
    } else {
        build_color_table(rec, bmi);
    }
    if (window) {
        HDC dc = GetDC(window);
        if (dc) {
            rec->bitmap = CreateCompatibleBitmap(dc, width, height);
            ReleaseDC(window, dc);
        }
        if (!rec->bitmap) return fail(-1);
    }
    // The record's image has padded DIB rows, so the drawing code reads it as it reads a loaded one.
    rec->image_size = uint32_t(rovcodec::dib_stride(width, rec->color_count) * height);
    rec->image = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, rec->image_size);
    if (rec->image) rec->image_ptr = static_cast<uint8_t*>(GlobalLock(rec->image));
    if (!rec->image_ptr) return fail(-1);
    rec->bitmap_stale = 1;
    rec->cur_frame = 1;
    rec->step_direction = rec->direction = 1;
    rec->leave_loop = 0;
    rec->loop_depth = 0;
    rec->loaded = 1;
    // The window procedure is replaced last, when no step can fail any more and the image, palette
    // and bitmap that messages may need exist.
    if (rec->linked) SetWindowLong(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&ROVWNDPROC));
    return 0;
}

// Returns the offset of the key frame or a negative code that differs by the step that failed. No
// end byte is written here, unlike in create_delta_frame.
extern "C" LONG ROVWRITEFIRST(AnimationRecord* rec, HGLOBAL image, HFILE out) {
    if (!rec) return -6;
    if (rec->busy) return ROV_BUSY;
    rec->out_file = out;
    if (start_writer(rec, 0) != 0) return -6;
    const int64_t offset = writer_tell(rec);
    if (offset < 0) return -6;
    const int32_t w = rec->header.width, h = rec->header.height;
    if (write_byte(rec, CH_KEY_FRAME) < 0) return -6;
    if (write_word(rec, uint16_t(w)) < 0) return -7;
    if (write_word(rec, uint16_t(h)) < 0) return -8;
    Work row, elems;
    if (!row.make(size_t(w) * 4)) return -9;
    if (!elems.make(rovcodec::key_row_capacity(w) * 4)) return -10;
    Locked img(image);
    const uint64_t stride = rovcodec::dib_stride(uint32_t(w), rec->color_count);
    // The product is formed in 64 bits. A larger block is accepted, since GlobalSize may report
    // more than was asked for.
    if (!img.p || GlobalSize(image) < stride * uint64_t(h)) return -10;
    auto* values = reinterpret_cast<uint32_t*>(row.p);
    auto* el = reinterpret_cast<uint32_t*>(elems.p);
    const bool words = rec->color_count > 256;
    for (int32_t r = 0; r < h; ++r) {
        // DIB rows are stored bottom up, so r = 0 reads the last row in memory, the top of the
        // image.
        row_to_pixels(values, img.p + size_t(h - 1 - r) * stride, rec);
        size_t n = rovcodec::encode_key_row(values, w, rec->color_count, el);
        for (size_t i = 0; i < n; ++i) {
            // The encoder returns 32-bit elements; above 256 colours the low 16 bits of each are
            // written, otherwise the low 8.
            if (words) {
                if (write_word(rec, uint16_t(el[i])) < 0) return -12;
            } else if (write_byte(rec, uint8_t(el[i])) < 0) {
                return -13;
            }
        }
    }
    if (flush_writer(rec) != 0) return -11;
    return LONG(offset);
}

extern "C" int ROVCREATEFRAME(AnimationRecord* rec, HFILE out, HGLOBAL image_a, HGLOBAL image_b, DWORD* result) {
    if (rec && rec->busy) return ROV_BUSY;
    if (!rec || !result) return -1;
    rec->out_file = out;
    LONG offset = create_delta_frame(rec, image_a, image_b);
    if (offset < 0) return -1;
    result[0] = DWORD(offset);
    // create_delta_frame has flushed by now, so the writer's position is the end of the frame. Two
    // equal images give a length of 1, the end byte. On failure result is left unchanged.
    result[1] = DWORD(writer_tell(rec) - offset);
    return 0;
}
