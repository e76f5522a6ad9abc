// ROV delta application (see delta.h).
#include "platform/video/delta.h"

namespace video {
namespace {

struct Target {
    uint16_t* px;
    int w, h;
    unsigned colors;
    uint16_t mask;
    void xor_at(long offset, unsigned v) {
        if (offset >= 0 && offset < long(w) * long(h)) px[offset] ^= uint16_t(v & mask);
    }
};

bool skip(DeltaSource& s, int n) {
    for (int i = 0; i < n; ++i)
        if (s.byte() < 0) return false;
    return true;
}

// One value element of a run or a literal: a word at 32768 colours, else a byte.
long element(DeltaSource& s, const Target& t) { return t.colors > 256 ? s.word() : long(s.byte()); }

int linear_delta(DeltaSource& s, Target& t) {
    long lo = s.word(), hi = s.word(), n = s.word();
    if (lo < 0 || hi < 0 || n < 0) return -1;
    long offset = lo | (hi << 16);
    if (t.colors <= 16) {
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

int row_delta(DeltaSource& s, Target& t) {
    long row = 0;
    for (;;) {
        long wv = s.word();
        if (wv < 0) return -1;
        int16_t w = int16_t(uint16_t(wv));
        if (w == 0) return 0;
        if (w < 0) {
            row += -long(w);
            continue;
        }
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
                int n = 256 - c;
                if (x + n > t.w) return -1;
                for (int i = 0; i < n; ++i) t.px[base + x + i] ^= uint16_t(unsigned(v) & t.mask);
                x += n;
            } else if (c > 0) {
                if (x + c > t.w) return -1;
                if (t.colors <= 16) {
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
                return -1;
            }
        }
        ++row;
    }
}

}  // namespace

int apply_delta(DeltaSource& s, uint16_t* pixels, int width, int height, unsigned colors) {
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
            if ((flags & 1) && !skip(s, 2)) return -1;
            if ((flags & 2) && !skip(s, 2)) return -1;
            break;
        }
        default:   // -1 (ended), or 3, 5, 8, 12, 14 and above: not in a delta
            return -1;
        }
    }
}

}  // namespace video
