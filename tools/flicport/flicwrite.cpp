// The flic writer: encodes the screen as the frames of a flic file. FLI (AF11h) when the screen is
// 320 pixels wide, else FLC (AF12h). Frame 1 holds a colour chunk and a byte-run image; each later
// frame a colour chunk when the palette changed and a line delta against the previous image (LC for
// FLI, word delta for FLC); the ring frame at the end turns the last image back into the first. The
// previous and the first image live in two virtual-memory stores, one word per pixel.
//
// Chunk bodies go through a 4096-byte buffer; frame and chunk headers are written in place at the
// file position (the buffer is always flushed first) and patched by seeking back. A frame that
// fails is cut off again: the writer stops, the ring frame is not written and the file is never
// marked complete. The file is written under a temporary name and takes its final name only when
// CloseFlic has completed it; a failed file is removed and an earlier file of the name is kept.
#include <cstring>

#include "drawkit/drawkit.h"
#include "drawkit/globals.h"
#include "drawkit/skip.h"
#include "drawkit/vmem.h"
#include "tools/flicport/flicfile.h"
#include "tools/flicport/flicport.h"

namespace {

// The single instance carries a flic from CreateFlic to CloseFlic or CancelFlic. An fd of -1 means
// no flic is open, and WriteFlicFrame, CloseFlic and CancelFlic test it first.
struct Writer {
    int fd = -1;
    uint8_t out[FLIC_OUT_BUFFER];
    // Bytes waiting in out. tell() does not count them, so the buffer has to be flushed before a
    // position is taken or a header is written.
    unsigned fill = 0;
    // Header fields.
    uint16_t magic = FLC_MAGIC;
    uint16_t frames = 0;
    uint16_t width = 0, height = 0;
    uint16_t flags = FLIC_FLAGS_OPEN;
    uint32_t speed = 0;
    // The frame and the chunk being written.
    long frame_pos = 0;
    uint16_t frame_chunks = 0;
    // File position of the open chunk's header. Sizes are measured from here, and the line counts
    // of a delta chunk are patched at fixed distances from it.
    long chunk_pos = 0;
    uint16_t chunk_type = 0;
    // The palette as last encoded, against which the next frame's palette is compared.
    // first_palette keeps the one of frame 1 for the ring frame.
    uint8_t palette[FLIC_PALETTE_BYTES];
    uint8_t first_palette[FLIC_PALETTE_BYTES];
    // Entries that are read from the display and compared, at most 256. A colour chunk still
    // carries all 256 entries.
    unsigned colors = 256;
    VMEM* prev = nullptr;
    VMEM* first = nullptr;
    bool failed = false;
    FlicFile file;
};
Writer w;

bool fli() { return w.magic == FLI_MAGIC; }
int scr_width() { return int(info.maxx) + 1; }
int scr_height() { return int(info.maxy) + 1; }

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}

// Writes straight to the file past the output buffer. A short write counts as a failure.
bool write_all(const void* data, unsigned len) { return dos::write(w.fd, data, len) == int(len); }
long tell() { return dos::lseek(w.fd, 0, dos::SEEK_CUR_); }
bool seek(long pos) { return dos::lseek(w.fd, pos, dos::SEEK_SET_) == pos; }

// Writes at the current position, so CloseFlic has to seek to 0 first. The size field goes out as
// 0 and is filled in by CloseFlic when the length is known.
bool write_header() {
    uint8_t h[FLIC_HEADER_SIZE] = {};
    put32(h + FH_SIZE, 0);
    put16(h + FH_MAGIC, w.magic);
    put16(h + FH_FRAMES, w.frames);
    put16(h + FH_WIDTH, w.width);
    put16(h + FH_HEIGHT, w.height);
    put16(h + FH_DEPTH, 8);
    put16(h + FH_FLAGS, w.flags);
    put32(h + FH_SPEED, w.speed);
    return write_all(h, sizeof h) && fatal_error == 0;
}

// Clearing both pointers lets this run again, or after only one store was allocated.
void free_stores() {
    if (w.prev) VmemFree(w.prev);
    if (w.first) VmemFree(w.first);
    w.prev = w.first = nullptr;
}

// Entries from w.colors upward are left as they were, which is why callers clear the array first.
void read_palette(uint8_t* pal) {
    for (unsigned i = 0; i < w.colors; ++i)
        gr_library(GR_GET_PALETTE_ENTRY, int(i), &pal[i * 3], &pal[i * 3 + 1], &pal[i * 3 + 2]);
}

// Frames and chunks. Results 0, or 1 on a failed write.
int begin_flic_frame() {
    // The position is taken before the header goes out, because end_flic_frame writes the header
    // again here with the real size and chunk count, and a failed frame is rewound to it.
    w.frame_pos = tell();
    w.frame_chunks = 0;
    uint8_t h[FLIC_FRAME_HEADER_SIZE] = {};
    put16(h + 4, FLIC_FRAME_TYPE);
    return w.frame_pos < 0 || !write_all(h, sizeof h) ? 1 : 0;
}

int write_chunk_header(uint32_t size) {
    uint8_t h[FLIC_CHUNK_HEADER_SIZE];
    put32(h, size);
    put16(h + 4, w.chunk_type);
    return write_all(h, sizeof h) ? 0 : 1;
}

// The header is written with size 0 to reserve its 6 bytes; end_chunk puts the real size in.
int begin_chunk(uint16_t type) {
    w.chunk_pos = tell();
    w.chunk_type = type;
    return w.chunk_pos < 0 ? 1 : write_chunk_header(0);
}

// Restarts the open chunk under another type. The position ends up just behind the header, so the
// new body overwrites the old one.
int set_chunk_type(uint16_t type) {
    w.chunk_type = type;
    return seek(w.chunk_pos) ? write_chunk_header(0) : 1;
}

// The body must be flushed by now, since its length is taken from the file position. The size
// includes the 6-byte header and is made even: a body of 101 bytes gives 107, one pad byte is
// added and 108 is stored.
int end_chunk() {
    long end = tell();
    if (end < 0) return 1;
    uint32_t size = uint32_t(end - w.chunk_pos);
    if (size & 1) {
        const uint8_t pad = 0;
        if (!write_all(&pad, 1)) return 1;
        ++size;
        ++end;
    }
    // The last seek returns to the chunk's end; without it the next chunk would overwrite this
    // body.
    if (!seek(w.chunk_pos) || write_chunk_header(size) || !seek(end)) return 1;
    ++w.frame_chunks;
    return 0;
}

// The frame size counts its own 16-byte header, so a frame in which nothing changed is stored as
// 16 bytes with no chunks.
int end_flic_frame() {
    long end = tell();
    if (end < 0) return 1;
    uint8_t h[FLIC_FRAME_HEADER_SIZE] = {};
    put32(h, uint32_t(end - w.frame_pos));
    put16(h + 4, FLIC_FRAME_TYPE);
    put16(h + 6, w.frame_chunks);
    return seek(w.frame_pos) && write_all(h, sizeof h) && seek(end) ? 0 : 1;
}

// A conventional-memory buffer freed on every way out.
template <typename T>
struct Buffer {
    T* p;
    explicit Buffer(size_t n) : p(static_cast<T*>(dos::malloc(n > 0 ? n * sizeof(T) : 1))) {}
    ~Buffer() {
        if (p) dos::free(p);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
};

int write_color_chunk(uint16_t type) {
    // One packet covers the whole palette: packet count 1, skip 0, and a count byte of 0, which
    // stands for 256 entries.
    bool bad = flic_put_word(w.fd, 1) || flic_put_byte(w.fd, 0) || flic_put_byte(w.fd, 0);
    for (unsigned i = 0; i < FLIC_PALETTE_BYTES && !bad; ++i)
        bad = flic_put_byte(w.fd, type == FLIC_COLOR_64 ? uint8_t(w.palette[i] >> 2) : w.palette[i]) != 0;
    return bad || flic_flush(w.fd) ? 1 : 0;
}

int color_chunk() {
    const uint16_t type = fli() ? FLIC_COLOR_64 : FLIC_COLOR_256;
    return begin_chunk(type) || write_color_chunk(type) || end_chunk() ? 1 : 0;
}

void read_row(int y, uint16_t* row) {
    gr_library(GR_MOVE_TO, 0, y);
    gr_library(GR_READ_ROW, row, scr_width());
}

// Draws a line over the row being encoded, in the colour and write mode the caller has set. The
// row must have been read before this, and restore_row has to put it back afterwards.
void mark_row(int y) {
    gr_library(GR_MOVE_TO, 0, y);
    gr_library(GR_LINE_TO, int(info.maxx), y);
}

void restore_row(int y, const uint16_t* row) {
    gr_library(GR_MOVE_TO, 0, y);
    gr_library(GR_WRITE_ROW, row, scr_width());
}

int put_line(const uint8_t* bytes, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (flic_put_byte(w.fd, bytes[i])) return 1;
    return 0;
}

// Besides encoding frame 1, this fills both stores with the screen rows. Later delta frames
// compare against w.prev, and the ring frame takes its image from w.first.
int write_brun_chunk() {
    const int width = scr_width();
    const unsigned row_bytes = unsigned(width) * 2;
    const unsigned cap = unsigned(width) * 4;
    Buffer<uint16_t> row{size_t(width)};
    Buffer<uint8_t> line(cap);
    if (!row.p || !line.p) return 1;
    gr_library(GR_SET_COLOR, 0x7FFF);
    gr_library(GR_SET_WRITE_MODE, 0);
    int result = 0;
    for (int y = 0; y < scr_height() && result == 0; ++y) {
        read_row(y, row.p);
        mark_row(y);
        void* p = VmemMapIn(w.prev, uint16_t(y), 1);
        if (p) {
            std::memcpy(p, row.p, row_bytes);
            VmemMakeDirty(w.prev);
            VmemMapOut(w.prev);
        }
        // From here on p only tells whether the first mapping worked; its row is already mapped
        // out. The same holds for f below.
        void* f = p ? VmemMapIn(w.first, uint16_t(y), 1) : nullptr;
        if (f) {
            std::memcpy(f, row.p, row_bytes);
            VmemMakeDirty(w.first);
            VmemMapOut(w.first);
        }
        unsigned len = 0;
        int packets = f ? encode_brun_line(row.p, width, line.p, cap, &len) : -1;
        // The row is restored before the result is checked, so a failure does not leave the marker
        // line on the screen.
        restore_row(y, row.p);
        // The packet count is cut to one byte and may wrap on wide lines. The flic reader here
        // ignores it and decodes until the width is filled.
        if (packets < 0 || flic_put_byte(w.fd, uint8_t(packets)) || put_line(line.p, len)) result = 1;
    }
    return result || flic_flush(w.fd) ? 1 : 0;
}

// Row y of the image being encoded: for the ring frame line y of the first-image store (mapped in;
// NULL when it cannot be), else the screen row read into buf.
const uint16_t* source_row(bool ring, int y, uint16_t* buf) {
    // The caller has to map the row out of w.first once it is done with it.
    if (ring) return static_cast<const uint16_t*>(VmemMapIn(w.first, uint16_t(y), 1));
    read_row(y, buf);
    return buf;
}

// The whole image as raw bytes: from the screen, or for the ring frame from the first image.
int write_copy_chunk(bool ring) {
    const int width = scr_width();
    Buffer<uint16_t> row{size_t(width)};
    if (!row.p) return 1;
    for (int y = 0; y < scr_height(); ++y) {
        const uint16_t* src = source_row(ring, y, row.p);
        if (!src) return 1;
        bool bad = false;
        for (int x = 0; x < width && !bad; ++x) bad = flic_put_byte(w.fd, uint8_t(src[x])) != 0;
        // Mapped out before the error return, so that a failed write does not leave the row
        // mapped.
        if (ring) VmemMapOut(w.first);
        if (bad) return 1;
    }
    return flic_flush(w.fd) ? 1 : 0;
}

// One delta frame: the screen against the previous image, or (ring) the first image against it.
int write_delta_frame(bool ring) {
    const int width = scr_width();
    const int height = scr_height();
    const bool flc = !fli();
    // FLC deltas work on pairs of pixels and FLI deltas on single pixels, so a 640-pixel line has
    // 320 units and a 320-pixel FLI line also has 320.
    const int units = flc ? width / 2 : width;
    const unsigned cap = unsigned(width) * 4;
    Buffer<uint16_t> cur{size_t(width)};
    Buffer<uint16_t> xr{size_t(width)};
    Buffer<uint8_t> line(cap);
    Buffer<uint16_t> pairs{size_t(width / 2 + 1)};
    if (!cur.p || !xr.p || !line.p || !pairs.p) return 1;
    if (flic_flush(w.fd) || begin_flic_frame()) return 1;

    uint8_t pal[FLIC_PALETTE_BYTES];
    const uint8_t* want = pal;
    if (ring) {
        want = w.first_palette;
    } else {
        std::memset(pal, 0, sizeof pal);
        read_palette(pal);
    }
    if (std::memcmp(want, w.palette, w.colors * 3) != 0) {
        // The copy comes first because color_chunk encodes from w.palette.
        std::memcpy(w.palette, want, w.colors * 3);
        if (color_chunk()) return 1;
    }

    if (!ring) {
        gr_library(GR_SET_COLOR, 0x7FFF);
        gr_library(GR_SET_WRITE_MODE, 0);
    }
    // Becomes true at the first changed line. A frame whose image did not change gets no delta
    // chunk at all.
    bool open = false;
    int leading = 0, trailing = 0, skipped = 0, coded = 0;
    for (int y = 0; y < height; ++y) {
        const uint16_t* src = source_row(ring, y, cur.p);
        if (!src) return 1;
        if (!ring) mark_row(y);
        auto* prev = static_cast<uint16_t*>(VmemMapIn(w.prev, uint16_t(y), 1));
        // Leaves the loop from the middle of a line: the marked screen row is put back and
        // whatever rows are mapped are released. It returns 1 so that callers can return its
        // result directly.
        auto fail = [&] {
            if (!ring) restore_row(y, cur.p);
            if (prev) VmemMapOut(w.prev);
            if (ring) VmemMapOut(w.first);
            return 1;
        };
        if (!prev) return fail();
        if (std::memcmp(src, prev, size_t(width) * 2) == 0) {
            if (!flc) {
                if (!open) {
                    ++leading;
                } else {
                    // An unchanged line inside an FLI chunk is a packet count of 0. It is also
                    // counted as trailing, because it is dropped again if no changed line follows.
                    if (flic_put_byte(w.fd, 0)) return fail();
                    ++trailing;
                }
            } else {
                ++skipped;
            }
        } else {
            if (!open) {
                // begin_chunk writes its header directly to the file, so a colour chunk or header
                // before it must already be there in full.
                if (flic_flush(w.fd)) return fail();
                if (begin_chunk(flc ? FLIC_DELTA_FLC : FLIC_DELTA_FLI)) return fail();
                // An FLI body starts with the first line and the line count, an FLC body with the
                // line count alone. The count is written as 0 here and patched after the last
                // line.
                if (!flc && flic_put_word(w.fd, uint16_t(leading))) return fail();
                if (flic_put_word(w.fd, 0)) return fail();
                open = true;
            }
            if (flc && skipped > 0) {
                // Unchanged FLC lines become one negative word ahead of the next changed line: 3
                // lines give FFFDh, whose two top bits are set, and the reader computes 10000h -
                // FFFDh = 3. Skipped lines after the last change are never written.
                if (flic_put_word(w.fd, uint16_t(-skipped))) return fail();
                skipped = 0;
            }
            // The differences must be taken before the new row is copied over prev below.
            for (int x = 0; x < width; ++x) xr.p[x] = uint16_t(src[x] ^ prev[x]);
            const uint16_t* vals = src;
            if (flc) {
                for (int u = 0; u < units; ++u) {
                    pairs.p[u] = uint16_t((src[2 * u] & 0xFF) | (src[2 * u + 1] & 0xFF) << 8);
                    // Packing in place works because entry u is written only after entries 2u and
                    // 2u + 1 have been read, and no later step reads an entry already overwritten.
                    xr.p[u] = uint16_t((xr.p[2 * u] & 0xFF) | (xr.p[2 * u + 1] & 0xFF) << 8);
                }
                vals = pairs.p;
            }
            unsigned len = 0;
            int packets = encode_flic_line(xr.p, vals, units, flc, line.p, cap, &len);
            // The ring frame leaves w.prev as it is, since no frame is compared with it
            // afterwards.
            if (!ring) {
                std::memcpy(prev, src, size_t(width) * 2);
                VmemMakeDirty(w.prev);
            }
            if (packets < 0) return fail();
            bool bad = flc ? flic_put_word(w.fd, uint16_t(packets)) != 0
                           : flic_put_byte(w.fd, uint8_t(packets)) != 0;
            if (bad || put_line(line.p, len)) return fail();
            // The zero counts written since the last changed line now lie between two changed
            // lines and have to stay.
            trailing = 0;
            ++coded;
        }
        if (!ring) restore_row(y, cur.p);
        VmemMapOut(w.prev);
        if (ring) VmemMapOut(w.first);
    }
    if (open) {
        if (flic_flush(w.fd)) return 1;
        long end = tell();
        if (end < 0) return 1;
        if (!flc) {
            // Each trailing unchanged line took exactly one 0 byte, so stepping back by that
            // number ends the chunk at the last changed line. The seek matters because end_chunk
            // measures from the file position.
            end -= trailing;
            if (!seek(end)) return 1;
            if (end - w.chunk_pos > FLI_COPY_LIMIT) {
                if (set_chunk_type(FLIC_COPY) || write_copy_chunk(ring)) return 1;
            } else {
                uint8_t n[2];
                put16(n, uint16_t(height - leading - trailing));
                // The count lies behind the 6-byte chunk header and the 2-byte first line.
                if (!seek(w.chunk_pos + 8) || !write_all(n, 2) || !seek(end)) return 1;
            }
        } else {
            uint8_t n[2];
            put16(n, uint16_t(coded));
            if (!seek(w.chunk_pos + 6) || !write_all(n, 2) || !seek(end)) return 1;
        }
        if (end_chunk()) return 1;
    }
    return end_flic_frame();
}

// Line coding into a bounded line buffer.
struct LineOut {
    uint8_t* p;
    unsigned cap;
    unsigned len = 0;
    int packets = 0;
    bool bad = false;
    bool flc = false;
    void byte(unsigned v) {
        // Output beyond the capacity is dropped and remembered in bad, so the coders can check
        // once at the end instead of after each byte.
        if (len < cap) p[len++] = uint8_t(v);
        else bad = true;
    }
    void unit(uint16_t v) {
        byte(v & 0xFF);
        if (flc) byte(v >> 8);
    }
};

// The count must be 1 to 127, because a count byte of 128 or more means a run to the reader.
void put_flic_literal(LineOut& o, int count, const uint16_t* units) {
    o.byte(unsigned(count));
    for (int i = 0; i < count; ++i) o.unit(units[i]);
    ++o.packets;
}

void put_flic_run(LineOut& o, int count, uint16_t unit) {
    // A run is stored as 256 minus its length: 5 equal units give 251, and the reader takes 256 -
    // 251 = 5.
    o.byte(unsigned(256 - count) & 0xFF);
    o.unit(unit);
    ++o.packets;
}

// n units (at most 127) as run packets for runs of 4 or more and literal packets between them,
// 0 skip bytes between the packets.
int encode_flic_span(LineOut& o, int n, const uint16_t* units) {
    while (n > 0) {
        // The caller has already written the skip byte of the span's first packet. For the FLI
        // pixels 1 2 7 7 7 7 7 3 the output is literal 02 01 02, skip 00, run FB 07, skip 00,
        // literal 01 03, which makes three packets.
        const uint16_t* run = look_same(units, n, 4);
        if (!run) break;
        int k = int(run - units);
        if (k > 0) {
            put_flic_literal(o, k, units);
            o.byte(0);
            n -= k;
            units = run;
        }
        int m = scan_same(units, n);
        put_flic_run(o, m, units[0]);
        n -= m;
        units += m;
        if (n > 0) o.byte(0);
        if (n < 0) {
            dos::printf("Chunk Encoding Error!\n");
            return 1;
        }
    }
    // A remainder of 2 or 3 equal units is shorter as a run: 5 5 5 takes FD 05 instead of 03 05 05
    // 05.
    if (n >= 2 && scan_same(units, n) == n) {
        put_flic_run(o, n, units[0]);
    } else if (n > 0) {
        put_flic_literal(o, n, units);
    }
    return 0;
}

}  // namespace

// Walks the units with a span of L units at start, followed by G unchanged units. Gaps of 1 or 2
// are absorbed into the span and sent again, longer ones become skips. With changes at units 10,
// 11 and 14, the span grows from 2 to 5 units and covers 10 to 14. Unchanged units at the end of
// the line produce nothing.
int encode_flic_line(const uint16_t* xu, const uint16_t* units, int count, bool flc, uint8_t* out,
                     unsigned capacity, unsigned* length) {
    LineOut o{out, capacity};
    o.flc = flc;
    // A skip byte counts pixels, so it can pass 255 FLI units but only 127 FLC units, which are
    // 254 pixels.
    const int skip_limit = flc ? 127 : 255;
    int start = 0, L = 0, G = 0;
    bool span = false;
    bool bad = false;
    auto flush_span = [&] {
        if (L > 0 && encode_flic_span(o, L, units + start)) bad = true;
    };
    for (int u = 0; u < count && !bad; ++u) {
        const bool changed = xu[u] != 0;
        if (span) {
            if (changed) {
                // A span may not exceed 127 units, the most one literal can hold. The full span is
                // written, a skip of 0 links it to the next, and the current unit starts the new
                // one.
                if (L == 127) {
                    flush_span();
                    o.byte(0);
                    start += 127;
                    L = 0;
                }
                ++L;
            } else {
                span = false;
                G = 1;
            }
        } else if (changed) {
            // L must be above 0 because a short gap at the start of the line has no span to join
            // and is written as a skip.
            if (L > 0 && G <= 2) {
                L += G + 1;
                span = true;
                G = 0;
                while (L > 127 && !bad) {
                    if (encode_flic_span(o, 127, units + start)) bad = true;
                    o.byte(0);
                    start += 127;
                    L -= 127;
                }
            } else {
                flush_span();
                int at = u - G;   // the first unit of the gap
                while (G > skip_limit) {
                    if (!flc) {
                        // A skip of 255 with a literal of 0 pixels only moves the reader on. A gap
                        // of 300 becomes this packet and then a skip of 45.
                        o.byte(255);
                        o.byte(0);
                        ++o.packets;
                        G -= 255;
                        at += 255;
                    } else {
                        o.byte(254);
                        if (G > 129) {
                            // The unit the decoder stands on after 127 skipped units, as it is.
                            o.byte(1);
                            o.unit(units[at + 127]);
                            // The packet passes 127 units and sends one, 128 in all. A gap of 300
                            // units takes two of these, leaving 44, which goes out as a skip byte
                            // of 88.
                            G -= 128;
                            at += 128;
                        } else {
                            o.byte(0);
                            G -= 127;
                            at += 127;
                        }
                        ++o.packets;
                    }
                }
                o.byte(unsigned(flc ? 2 * G : G));
                start = u;
                L = 1;
                G = 0;
                span = true;
            }
        } else {
            if (L > 0 && G > 2) {
                flush_span();
                L = 0;
            }
            ++G;
        }
    }
    if (!bad && (span || L > 0)) flush_span();
    *length = o.len;
    // The length is stored even on failure, so only the return value tells whether the line can be
    // used.
    return bad || o.bad ? -1 : o.packets;
}

// Count bytes have the opposite sense to delta lines: 2 to 127 is a run and 256 - n is a literal
// of n pixels. The row 3 3 3 9 8 becomes 03 03 and FE 09 08, two packets.
int encode_brun_line(const uint16_t* row, int count, uint8_t* out, unsigned capacity, unsigned* length) {
    LineOut o{out, capacity};
    int lit_at = -1, lit_n = 0;             // the open literal: its count byte and pixels
    int run2_at = -1;                       // a run of exactly 2 right after an open literal
    int run2_lit_at = -1, run2_lit_n = 0;   // that literal
    // Adds one pixel to the open literal, or opens one by reserving its count byte. The count is
    // rewritten after every pixel, so the literal is valid wherever it stops.
    auto append_single = [&](uint16_t v) {
        if (lit_at < 0) {
            lit_at = int(o.len);
            lit_n = 0;
            o.byte(0);
            ++o.packets;
        }
        o.byte(v & 0xFF);
        ++lit_n;
        // If the count byte itself did not fit, lit_at equals o.len, and the test prevents a write
        // behind the buffer.
        if (lit_at < int(o.len)) out[lit_at] = uint8_t(256 - lit_n);
        // 128 pixels give 80h, the lowest count byte that still means a literal, so the next pixel
        // must open a new one.
        if (lit_n == 128) lit_at = -1, lit_n = 0;
    };
    int i = 0;
    while (i < count && !o.bad) {
        const uint16_t v = row[i];
        int L = scan_same(row + i, count - i);
        if (L >= 2) {
            // The literal must have room for two more pixels within 128, or the run could not be
            // folded into it later.
            const bool after_lit = lit_at >= 0 && lit_n <= 126;
            const int closed_at = lit_at, closed_n = lit_n;
            lit_at = -1;
            lit_n = 0;
            run2_at = -1;
            int rem = L;
            bool first = true;
            // Long runs are split at 127. A run of 128 gives one packet of 127 and one pixel over,
            // which the next round handles as a single.
            while (rem > 127) {
                o.byte(127);
                o.byte(v & 0xFF);
                ++o.packets;
                rem -= 127;
                first = false;
            }
            if (rem >= 2) {
                const int at = int(o.len);
                o.byte(unsigned(rem));
                o.byte(v & 0xFF);
                ++o.packets;
                // Remembers a pair that directly follows a literal. It is folded only if a single
                // pixel comes next: 1 2 5 5 3 takes 7 bytes as literal, run, literal, but 6 as the
                // one literal FB 01 02 05 05 03.
                if (rem == 2 && first && after_lit) {
                    run2_at = at;
                    run2_lit_at = closed_at;
                    run2_lit_n = closed_n;
                }
                i += L;
            } else {
                i += L - 1;   // the one left over is a single pixel
            }
            continue;
        }
        if (run2_at >= 0) {
            // Fold: the run of 2 is taken back and joins the literal before it.
            const uint16_t rv = out[run2_at + 1];
            // Cutting the length drops the run's two bytes and puts the write position back at the
            // literal's end, so the pixels appended next continue it.
            o.len = unsigned(run2_at);
            --o.packets;
            lit_at = run2_lit_at;
            lit_n = run2_lit_n;
            run2_at = -1;
            append_single(rv);
            append_single(rv);
        }
        append_single(v);
        ++i;
    }
    *length = o.len;
    return o.bad ? -1 : o.packets;
}

void flic_reset_output() { w.fill = 0; }

int flic_put_byte(int fd, uint8_t value) {
    w.out[w.fill++] = value;
    // The buffer is emptied as soon as it is full, so there is room for the next byte on every
    // call. fill is reset before the write, so a failed write cannot make a later call index past
    // the end.
    if (w.fill == FLIC_OUT_BUFFER) {
        w.fill = 0;
        if (dos::write(fd, w.out, FLIC_OUT_BUFFER) != int(FLIC_OUT_BUFFER)) return -1;
    }
    return 0;
}

int flic_put_word(int fd, uint16_t value) {
    return flic_put_byte(fd, uint8_t(value)) || flic_put_byte(fd, uint8_t(value >> 8)) ? -1 : 0;
}

int flic_flush(int fd) {
    unsigned n = w.fill;
    w.fill = 0;
    // An empty buffer must not reach dos::write, because a write of 0 bytes cuts the file at the
    // current position.
    if (n == 0) return 0;
    return dos::write(fd, w.out, n) == int(n) ? 0 : -1;
}

int CreateFlic(const char* path) {
    const int width = scr_width(), height = scr_height();
    w.failed = false;
    w.fill = 0;
    w.prev = VmemAlloc(uint16_t(height), uint16_t(width * 2 + 2), FLIC_STORE_MASK);
    // The second store is tried only after the first was obtained, so the single test of w.first
    // below covers both. Both come before the file, and a lack of memory therefore creates no
    // file.
    w.first = w.prev ? VmemAlloc(uint16_t(height), uint16_t(width * 2 + 2), FLIC_STORE_MASK) : nullptr;
    if (!w.first) {
        free_stores();
        return FLIC_NO_MEMORY;
    }
    w.fd = flicfile_create(w.file, path);
    if (w.fd < 0 || fatal_error) {
        flicfile_discard(w.file, w.fd);
        w.fd = -1;
        free_stores();
        return FLIC_NO_FILE;
    }
    const int mode = info.cur_mode;
    const bool narrow = mode >= 0 && mode < kDisplayModes && display_modes[size_t(mode)].width == 320;
    w.magic = narrow ? FLI_MAGIC : FLC_MAGIC;
    w.frames = 0;
    w.width = uint16_t(width);
    w.height = uint16_t(height);
    w.flags = FLIC_FLAGS_OPEN;
    // Starting values until SetFlicSpeed is called: 2 units of 1/70 s, or the same time as 28 ms.
    w.speed = narrow ? 2 : 28;
    w.colors = info.colors > 256 || info.colors == 0 ? 256 : info.colors;
    bool bad = !write_header();
    if (!bad) {
        std::memset(w.palette, 0, sizeof w.palette);
        read_palette(w.palette);
        // Kept for the ring frame, because w.palette changes with later frames.
        std::memcpy(w.first_palette, w.palette, sizeof w.palette);
        bad = begin_flic_frame() || color_chunk() || begin_chunk(FLIC_BYTE_RUN) || write_brun_chunk();
    }
    // The byte-run chunk is still open here, so a large one can be rewritten in place as COPY
    // before end_chunk stores its size.
    if (!bad && fli()) {
        long end = tell();
        bad = end < 0;
        if (!bad && end - w.chunk_pos > FLI_COPY_LIMIT)
            bad = set_chunk_type(FLIC_COPY) || write_copy_chunk(false);
    }
    bad = bad || end_chunk() || end_flic_frame();
    if (bad) {
        flicfile_discard(w.file, w.fd);
        w.fd = -1;
        free_stores();
        return FLIC_WRITE_FAILED;
    }
    // Counted only when frame 1 is complete. The count in the file stays 0 until CloseFlic writes
    // the header again.
    w.frames = 1;
    return 0;
}

// Call it after CreateFlic, which chooses the magic and sets its own speed. A delay of 5 is stored
// as 5 for FLI and as 70 ms for FLC. The value reaches the file in CloseFlic.
void SetFlicSpeed(int delay) {
    const uint32_t d = uint16_t(delay);
    w.speed = fli() ? d : d * 14u;
}

int WriteFlicFrame() {
    // After one failed frame all later ones are refused, since w.prev may already hold rows of an
    // image that was never stored.
    if (w.fd < 0 || w.failed) return 1;
    if (write_delta_frame(false)) {
        // The begun frame is cut off again: the next write or the close replaces it.
        w.fill = 0;
        seek(w.frame_pos);
        w.failed = true;
        return 1;
    }
    ++w.frames;
    return 0;
}

int CloseFlic() {
    if (w.fd < 0) return 1;
    if (!w.failed) {
        // The ring frame is not added to w.frames, so the header counts only the images of the
        // animation.
        if (write_delta_frame(true)) {
            w.fill = 0;
            seek(w.frame_pos);
            w.failed = true;
        }
    }
    // The file ends here (a write of 0 bytes cuts it).
    bool bad = w.failed || flic_flush(w.fd) || dos::write(w.fd, w.out, 0) != 0;
    long size = tell();
    if (!bad && size >= 0) {
        // Turns the open flags 2 into 3, the mark of a complete file.
        w.flags |= 1;
        uint8_t sz[4];
        put32(sz, uint32_t(size));
        // write_header leaves the size field 0, so the size is written over it last.
        bad = !seek(0) || !write_header() || !seek(FH_SIZE) || !write_all(sz, 4) || fatal_error != 0;
    } else {
        bad = true;
    }
    const int fd = w.fd;
    // Cleared whatever the outcome, so a second CloseFlic returns 1 and a later CancelFlic does
    // nothing.
    w.fd = -1;
    free_stores();
    if (bad) {
        flicfile_discard(w.file, fd);
        return 1;
    }
    return flicfile_keep(w.file, fd) ? 1 : 0;
}

// With no flic open this returns at once, so it can follow a failed CreateFlic or a finished
// CloseFlic.
void CancelFlic() {
    if (w.fd < 0) return;
    flicfile_discard(w.file, w.fd);
    w.fd = -1;
    w.fill = 0;
    free_stores();
}
