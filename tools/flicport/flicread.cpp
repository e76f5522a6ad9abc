// The flic reader: reads the frames of an FLI or FLC file one at a time and draws them through the
// display driver. Colour chunks change the flic palette and put it on the screen; BLACK clears the
// screen; BYTE_RUN and COPY draw the whole image; DELTA_FLI and DELTA_FLC redraw the changed lines
// over the previous frame, which the screen holds. Every other chunk is passed over by its size.
//
// Every read is bounded: a frame's chunks stop at the frame's end, a chunk's size is clamped to what
// remains of its frame, the stream moves to each chunk's declared end whatever its handler read, and
// line numbers, skips and packets are checked against the flic and the row buffer. A damaged file
// gives -1, never a read or a write outside the buffers.
#include <cstring>

#include "drawkit/globals.h"
#include "tools/flicport/flicport.h"

uint16_t flic_width, flic_height;
uint8_t flic_palette[FLIC_PALETTE_BYTES];

void reset_flic_palette() { std::memset(flic_palette, 0, sizeof flic_palette); }

namespace {

// The bytes of one chunk (or frame) from the stream: the position is tracked here so that moving
// to a declared end seeks only when the handler stopped elsewhere.
struct Bounded {
    dos::FILE* fp;
    long pos;
    long end;
    bool at_file_end = false;   // the file ended inside the chunk: nothing more is read

    // The next byte, or -1 past the end or at the end of the file.
    int byte() {
        if (pos >= end || at_file_end) return -1;
        int c = dos::fgetc(fp);
        if (c < 0) {
            at_file_end = true;
            return -1;
        }
        ++pos;
        return c;
    }
    // A word, low byte first; -1 when either byte is missing.
    long word() {
        int lo = byte();
        if (lo < 0) return -1;
        int hi = byte();
        if (hi < 0) return -1;
        return long(lo) | (long(hi) << 8);
    }
    bool bytes(uint8_t* out, unsigned n) {
        if (end - pos < long(n)) return false;
        size_t got = dos::fread(out, 1, n, fp);
        pos += long(got);
        return got == n;
    }
};

// A row buffer of words in conventional memory, freed on every way out.
struct RowBuffer {
    uint16_t* p;
    explicit RowBuffer(unsigned words) : p(static_cast<uint16_t*>(dos::malloc(words * 2u))) {}
    ~RowBuffer() {
        if (p) dos::free(p);
    }
    RowBuffer(const RowBuffer&) = delete;
    RowBuffer& operator=(const RowBuffer&) = delete;
};

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

int screen_width() { return info.maxx + 1; }

void write_row(int y, const uint16_t* row, int n) {
    gr_library(GR_MOVE_TO, 0, y);
    gr_library(GR_WRITE_ROW, row, n);
}

void read_row(int y, uint16_t* row, int n) {
    gr_library(GR_MOVE_TO, 0, y);
    gr_library(GR_READ_ROW, row, n);
}

// Lines a decoder may draw: those of the flic that the screen holds.
int line_limit() { return flic_height < info.maxy + 1 ? flic_height : info.maxy + 1; }

// Colour chunk: packets of (skip, count, count x RGB). A byte missing inside the chunk counts as
// FFh; the palette index wraps from 255 to 0.
void read_colors(Bounded& in, bool six_bit) {
    long packets = in.word();
    if (packets < 0) return;
    uint8_t index = 0;
    int after_file_end = 0;
    for (long k = 0; k < packets && in.pos < in.end; ++k) {
        // Once the file has ended every packet reads as skip FFh, count FFh and FFh bytes; two of
        // them set every entry, so the packets after those change nothing.
        if (in.at_file_end && ++after_file_end > 2) break;
        index = uint8_t(index + uint8_t(in.byte()));
        int count = in.byte() & 0xFF;
        if (count == 0) count = 256;
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < 3; ++c) {
                uint8_t v = uint8_t(in.byte());
                flic_palette[index * 3 + c] = six_bit ? uint8_t(v * 4) : v;
            }
            ++index;
        }
    }
    gr_library(GR_SET_PALETTE, flic_palette);
}

}  // namespace

int decode_brun(dos::FILE* fp, long end) {
    const int width = screen_width();
    RowBuffer row{unsigned(width)};
    if (!row.p) return -1;
    Bounded in{fp, dos::ftell(fp), end};
    const int lines = line_limit();
    const int fill = flic_width < width ? flic_width : width;
    for (int y = 0; y < lines; ++y) {
        std::memset(row.p, 0, size_t(width) * 2);
        // The line's packet count is obsolete (it wraps or is 0 for wide lines): the line is
        // decoded until the flic's width is filled.
        if (in.byte() < 0) return -1;
        int x = 0;
        while (x < fill) {
            int c = in.byte();
            if (c < 0) return -1;
            if (c < 0x80) {
                int v = in.byte();
                if (v < 0 || x + c > width) return -1;
                for (int i = 0; i < c; ++i) row.p[x++] = uint16_t(v);
            } else {
                int n = 256 - c;
                if (x + n > width) return -1;
                for (int i = 0; i < n; ++i) {
                    int v = in.byte();
                    if (v < 0) return -1;
                    row.p[x++] = uint16_t(v);
                }
            }
        }
        write_row(y, row.p, width);
    }
    return 0;
}

int decode_copy(dos::FILE* fp, long end) {
    const int width = flic_width < screen_width() ? flic_width : screen_width();
    RowBuffer row{unsigned(width > 0 ? width : 1)};
    uint8_t* bytes = static_cast<uint8_t*>(dos::malloc(flic_width ? flic_width : 1u));
    if (!row.p || !bytes) {
        if (bytes) dos::free(bytes);
        return -1;
    }
    Bounded in{fp, dos::ftell(fp), end};
    int result = 0;
    const int lines = line_limit();
    for (int y = 0; y < lines; ++y) {
        if (!in.bytes(bytes, flic_width)) {
            result = -1;
            break;
        }
        for (int x = 0; x < width; ++x) row.p[x] = bytes[x];
        write_row(y, row.p, width);
    }
    dos::free(bytes);
    return result;
}

int decode_lc(dos::FILE* fp, long end) {
    const int width = screen_width();
    RowBuffer row{unsigned(width)};
    if (!row.p) return -1;
    Bounded in{fp, dos::ftell(fp), end};
    long first = in.word();
    long count = in.word();
    if (first < 0 || count < 0) return -1;
    if (first + count > line_limit()) return -1;
    for (long y = first; y < first + count; ++y) {
        read_row(int(y), row.p, width);
        int packets = in.byte();
        if (packets < 0) return -1;
        int x = 0;
        for (int k = 0; k < packets; ++k) {
            int skip = in.byte();
            int c = in.byte();
            if (skip < 0 || c < 0) return -1;
            x += skip;
            if (c < 0x80) {
                if (x + c > width) return -1;
                for (int i = 0; i < c; ++i) {
                    int v = in.byte();
                    if (v < 0) return -1;
                    row.p[x++] = uint16_t(v);
                }
            } else {
                int n = 256 - c;
                int v = in.byte();
                if (v < 0 || x + n > width) return -1;
                for (int i = 0; i < n; ++i) row.p[x++] = uint16_t(v);
            }
        }
        write_row(int(y), row.p, width);
    }
    return 0;
}

int decode_delta_flc(dos::FILE* fp, long end) {
    const int width = screen_width();
    const int capacity = width + 300;
    RowBuffer row{unsigned(capacity)};
    if (!row.p) return -1;
    Bounded in{fp, dos::ftell(fp), end};
    long lines = in.word();
    if (lines < 0) return -1;
    const int limit = line_limit();
    long y = 0;
    for (long l = 0; l < lines; ++l) {
        int last = -1;
        long w;
        for (;;) {
            w = in.word();
            if (w < 0) return -1;
            if ((w & 0xC000) == 0xC000) {
                y += 0x10000 - w;   // minus the negative word: lines passed over
                if (y >= limit) return -1;
            } else if ((w & 0xC000) == 0x8000) {
                last = int(w & 0xFF);
            } else if ((w & 0xC000) == 0) {
                break;
            }
        }
        if (y >= limit) return -1;
        read_row(int(y), row.p, width);
        int x = 0;
        for (long k = 0; k < w; ++k) {
            int skip = in.byte();
            int c = in.byte();
            if (skip < 0 || c < 0) return -1;
            x += skip;
            if (c < 0x80) {
                if (x + 2 * c > capacity) return -1;
                for (int i = 0; i < c; ++i) {
                    long v = in.word();
                    if (v < 0) return -1;
                    row.p[x++] = uint16_t(v & 0xFF);
                    row.p[x++] = uint16_t(v >> 8);
                }
            } else {
                int n = 256 - c;
                long v = in.word();
                if (v < 0 || x + 2 * n > capacity) return -1;
                for (int i = 0; i < n; ++i) {
                    row.p[x++] = uint16_t(v & 0xFF);
                    row.p[x++] = uint16_t(v >> 8);
                }
            }
        }
        if (last >= 0 && flic_width >= 1 && flic_width <= width) row.p[flic_width - 1] = uint16_t(last);
        write_row(int(y), row.p, width);
        ++y;
    }
    return 0;
}

int ReadFlicFrame(dos::FILE* fp) {
    uint8_t h[FLIC_FRAME_HEADER_SIZE];
    long pos = dos::ftell(fp);
    if (pos < 0) return -1;
    for (;;) {
        if (dos::fread(h, 1, sizeof h, fp) != sizeof h) return -1;
        pos += long(sizeof h);
        uint32_t size = le32(h);
        // A frame shorter than its own header would make the next read start at the same place.
        if (size < FLIC_FRAME_HEADER_SIZE || size > 0x7FFFFFFFu - uint32_t(pos)) return -1;
        if (le16(h + 4) == FLIC_FRAME_TYPE) break;
        // A prefix or other non-frame chunk: passed over.
        pos += long(size - FLIC_FRAME_HEADER_SIZE);
        if (dos::fseek(fp, pos, dos::SEEK_SET_) != 0) return -1;
    }
    const long frame_end = pos + long(le32(h) - FLIC_FRAME_HEADER_SIZE);
    const unsigned chunks = le16(h + 6);
    long at = pos;   // where the stream stands
    for (unsigned k = 0; k < chunks; ++k) {
        // Chunks stop at the frame's end.
        if (frame_end - pos < long(FLIC_CHUNK_HEADER_SIZE)) break;
        if (at != pos && dos::fseek(fp, pos, dos::SEEK_SET_) != 0) return -1;
        uint8_t c[FLIC_CHUNK_HEADER_SIZE];
        if (dos::fread(c, 1, sizeof c, fp) != sizeof c) return -1;
        uint32_t size = le32(c);
        if (size < FLIC_CHUNK_HEADER_SIZE) return -1;
        const long body = pos + long(FLIC_CHUNK_HEADER_SIZE);
        const long end = size > uint32_t(frame_end - pos) ? frame_end : pos + long(size);
        int result = 0;
        long stop = body;
        switch (le16(c + 4)) {
        case FLIC_COLOR_256:
        case FLIC_COLOR_64: {
            Bounded in{fp, body, end};
            read_colors(in, le16(c + 4) == FLIC_COLOR_64);
            stop = in.pos;
            break;
        }
        case FLIC_BLACK:
            gr_library(GR_SET_COLOR, 0);
            gr_library(GR_FILL_RECT, 0, 0, int(info.maxx), int(info.maxy));
            break;
        case FLIC_BYTE_RUN: result = decode_brun(fp, end); stop = -1; break;
        case FLIC_COPY: result = decode_copy(fp, end); stop = -1; break;
        case FLIC_DELTA_FLI: result = decode_lc(fp, end); stop = -1; break;
        case FLIC_DELTA_FLC: result = decode_delta_flc(fp, end); stop = -1; break;
        default: break;
        }
        if (result != 0) return -1;
        // The next chunk starts at this chunk's declared end, whatever its handler read.
        at = stop;
        pos = end;
    }
    if (at != frame_end && dos::fseek(fp, frame_end, dos::SEEK_SET_) != 0) return -1;
    return 0;
}
