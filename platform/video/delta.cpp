// ROV delta application (see delta.h).
#include "platform/video/delta.h"

#include "platform/pc/machine.h"

namespace video {
namespace {

// The image under change: one word per pixel, rows packed w words apart. Values are masked before
// the XOR, so a pixel already within the mask stays within it.
struct Target {
    uint16_t* px;
    int w, h;
    unsigned colors;
    uint16_t mask;
    // An offset outside the image is dropped without an error, so linear_delta still reads every
    // value and stays in step with the data.
    void xor_at(long offset, unsigned v) {
        if (offset >= 0 && offset < long(w) * long(h)) px[offset] ^= uint16_t(v & mask);
    }
};

// Goes through byte(), so a skipped stretch may cross from one EMS page to the next.
template <class Source>
bool skip(Source& s, int n) {
    for (int i = 0; i < n; ++i)
        if (s.byte() < 0) return false;
    return true;
}

// One value element of a run or a literal: a word at 32768 colours, else a byte.
template <class Source>
long element(Source& s, const Target& t) { return t.colors > 256 ? s.word() : long(s.byte()); }

template <class Source>
int linear_delta(Source& s, Target& t) {
    long lo = s.word(), hi = s.word(), n = s.word();
    if (lo < 0 || hi < 0 || n < 0) return -1;
    // The start is a pixel index, not a byte offset: lo 0x0010 and hi 0x0001 give 65552, which is
    // row 204, x 272 at width 320.
    long offset = lo | (hi << 16);
    if (t.colors <= 16) {
        // n counts pixels, two to a byte with the low nibble first; for an odd n the last high
        // nibble is ignored.
        for (long i = 0; i < n; i += 2) {
            int b = s.byte();
            if (b < 0) return -1;
            t.xor_at(offset + i, unsigned(b & 0x0F));
            if (i + 1 < n) t.xor_at(offset + i + 1, unsigned(b >> 4));
        }
    } else {
        for (long i = 0; i < n; ++i) {
            long v = element(s, t);
            if (v < 0) return -1;
            t.xor_at(offset + i, unsigned(v));
        }
    }
    return 0;
}

template <class Source>
int row_delta(Source& s, Target& t) {
    long row = 0;
    for (;;) {
        long wv = s.word();
        if (wv < 0) return -1;
        // The word is signed: positive is the packet count of this row, negative skips rows
        // (0xFFFD skips three), zero ends the chunk.
        int16_t w = int16_t(uint16_t(wv));
        if (w == 0) return 0;
        if (w < 0) {
            row += -long(w);
            continue;
        }
        // Tested only when a row has packets, so skipping past the bottom and then ending is
        // accepted.
        if (row >= t.h) return -1;
        long base = row * t.w;
        long x = 0;
        for (int p = 0; p < w; ++p) {
            int skipc = s.byte(), c = s.byte();
            if (skipc < 0 || c < 0) return -1;
            x += skipc;
            if (c >= 0x80) {
                long v = element(s, t);
                if (v < 0) return -1;
                // Counts 0x80 to 0xFF are runs of 128 down to 1 pixels; 0xFD repeats one value
                // over 3.
                int n = 256 - c;
                // This check covers the whole run, which lets the loop write through d without
                // testing each pixel.
                if (x + n > t.w) return -1;
                const uint16_t e = uint16_t(unsigned(v) & t.mask);
                uint16_t* d = t.px + base + x;
                for (int i = 0; i < n; ++i) d[i] ^= e;
                x += n;
            } else if (c > 0) {
                if (x + c > t.w) return -1;
                uint16_t* d = t.px + base + x;
                const uint16_t m = t.mask;
                // A literal whose bytes lie whole in memory is read in one go.
                const long bytes = t.colors > 256 ? 2L * c : t.colors > 16 ? long(c) : (c + 1L) / 2;
                // A null result has consumed nothing, so the slower loops below can read the same
                // literal from its start, across a page change or from a stream.
                const uint8_t* q = s.take(bytes);
                if (q && t.colors > 256) {
                    for (int i = 0; i < c; ++i) d[i] ^= uint16_t((q[2 * i] | (q[2 * i + 1] << 8)) & m);
                } else if (q && t.colors > 16) {
                    for (int i = 0; i < c; ++i) d[i] ^= uint16_t(q[i] & m);
                } else if (q) {
                    // Byte 0x52 gives 2, then 5. Nibbles already fit the 16-colour mask.
                    for (int i = 0; i < c; ++i) d[i] ^= uint16_t((i & 1) ? q[i / 2] >> 4 : q[i / 2] & 0x0F);
                } else if (t.colors <= 16) {
                    for (int i = 0; i < c; i += 2) {
                        int b = s.byte();
                        if (b < 0) return -1;
                        t.px[base + x + i] ^= uint16_t(b & 0x0F);
                        if (i + 1 < c) t.px[base + x + i + 1] ^= uint16_t(b >> 4);
                    }
                } else {
                    for (int i = 0; i < c; ++i) {
                        long v = element(s, t);
                        if (v < 0) return -1;
                        t.px[base + x + i] ^= uint16_t(unsigned(v) & t.mask);
                    }
                }
                x += c;
            } else if (x >= t.w) {
                // A zero count only moves x, so a wide gap can be split: skips of 255 and 45 reach
                // x 300. Landing at or past the width is an error.
                return -1;
            }
        }
        ++row;
    }
}

// Chunks are applied as they are read, so after a -1 the pixels already changed stay changed.
template <class Source>
int apply(Source& s, uint16_t* pixels, int width, int height, unsigned colors) {
    Target t{pixels, width, height, colors,
             uint16_t(colors > 256 ? 0x7FFF : colors > 16 ? 0xFF : 0x0F)};
    for (;;) {
        int type = s.byte();
        switch (type) {
        case 1:
            return 0;
        case 0:
            if (linear_delta(s, t) < 0) return -1;
            break;
        case 9:
            if (row_delta(s, t) < 0) return -1;
            break;
        case 2: {
            int n = s.byte();
            // A count byte of 0 means 256 entries, hence 768 bytes.
            if (n < 0 || !skip(s, 3 * (n ? n : 256))) return -1;
            break;
        }
        case 4:
        case 6:
            if (!skip(s, 2)) return -1;
            break;
        case 7:
        case 13:
            if (!skip(s, 3)) return -1;
            break;
        case 11:
            if (!skip(s, 1)) return -1;
            break;
        case 10: {
            long flags = s.word();
            if (flags < 0 || !skip(s, 2)) return -1;
            // Flag bits 0 and 1 each add two bytes; with both set, six bytes follow the flags
            // word.
            if ((flags & 1) && !skip(s, 2)) return -1;
            if ((flags & 2) && !skip(s, 2)) return -1;
            break;
        }
        default:   // -1 (ended), or 3, 5, 8, 12, 14 and above: not in a delta
            return -1;
        }
    }
}

}  // namespace

// Leaves cur at the start of the page, so a caller starting mid-page adds its offset afterwards.
// On failure the old window is kept.
bool MemorySource::map() {
    pc::Regs r;
    r.ax = 0x4400;   // map logical page BX of handle DX into physical page 0
    r.bx = uint16_t(page);
    r.dx = uint16_t(handle);
    pc::int86(0x67, r);
    if (r.ah() != 0) return false;
    pc::Regs f;
    f.ax = 0x4100;   // page-frame segment
    pc::int86(0x67, f);
    if (f.ah() != 0) return false;
    cur = static_cast<const uint8_t*>(pc::MK_FP(f.bx, 0));
    end = cur + 16384;
    return true;
}

int MemorySource::more() {
    if (page >= 0) {
        ++page;
        if (!map()) return -1;
    } else if (bounded) {
        return -1;
    } else {
        // cur equals end here, so the new window continues directly after the old one.
        end = cur + kHostWindow;
    }
    return *cur++;
}

int apply_delta(MemorySource& s, uint16_t* pixels, int width, int height, unsigned colors) {
    return apply(s, pixels, width, height, colors);
}

int apply_delta(StreamSource& s, uint16_t* pixels, int width, int height, unsigned colors) {
    return apply(s, pixels, width, height, colors);
}

}  // namespace video
