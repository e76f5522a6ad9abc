// Pixel coding of the playback library: key-frame rows into DIB rows, deltas XORed into the image
// with the changed rectangle, and the writer's two row coders (key-frame rows and row-delta rows).
//
// Everything here works on memory and on a bounded byte source, so that the disk decoder and the
// memory decoder share one design and no malformed delta can move a pointer outside the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <concepts>
#include <cstring>
#include <type_traits>

namespace rovcodec {

// The image as the library keeps it: bottom-up DIB rows, 1 byte a pixel up to 256 colours, 3 bytes
// (blue, green, red) above.
struct Image {
    uint8_t* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t stride = 0;
    uint32_t colors = 256;  // the animation's colour count: 2, 16, 256 or 32768

    bool rgb() const { return colors > 256; }
    uint8_t* row(int32_t r) const { return bits + size_t(height - 1 - r) * stride; }
};

// DIB row stride: width times the pixel size, rounded up to a multiple of 4.
inline uint64_t dib_stride(uint32_t width, uint32_t colors) {
    uint64_t bytes = uint64_t(width) * (colors > 256 ? 3u : 1u);
    return (bytes + 3) & ~uint64_t(3);
}

// The changed rectangle of a step, inclusive; left > right means nothing changed.
struct ChangeRect {
    int32_t left = 32000, top = 32000, right = 0, bottom = 0;
    void reset() { left = top = 32000; right = bottom = 0; }
    bool empty() const { return left > right || top > bottom; }
    void add(int32_t x0, int32_t x1, int32_t y) {
        if (x0 < left) left = x0;
        if (x1 > right) right = x1;
        if (y < top) top = y;
        if (y > bottom) bottom = y;
    }
};

// A bounded source over bytes in memory: get() is -1 past the end.
struct MemSource {
    const uint8_t* p;
    const uint8_t* end;
    int get() { return p < end ? *p++ : -1; }
};

// The next n bytes of a source in one piece, or nullptr (and nothing taken) when the source is not
// a memory source or holds fewer than n bytes; the callers then read byte by byte.
template <class Src>
inline const uint8_t* take_bytes(Src&, size_t) {
    return nullptr;
}
inline const uint8_t* take_bytes(MemSource& s, size_t n) {
    if (size_t(s.end - s.p) < n) return nullptr;
    const uint8_t* q = s.p;
    s.p += n;
    return q;
}

// A 15-bit file pixel as the three DIB bytes blue, green, red.
inline void rgb15_to_bgr(uint16_t w, uint8_t* out) {
    out[0] = uint8_t((w << 3) & 0xF8);
    out[1] = uint8_t((w >> 2) & 0xF8);
    out[2] = uint8_t((w >> 7) & 0xF8);
}

// A 15-bit file pixel as the 24-bit value blue + green x 256 + red x 65536 (the three DIB bytes
// read as a little-endian number).
inline uint32_t rgb15_to_bgr24(uint32_t w) {
    return ((w << 3) & 0xF8u) | ((w << 6) & 0xF800u) | ((w << 9) & 0xF80000u);
}

// Reads a little-endian word from a source; -1 when either byte is missing.
template <class Src>
inline int32_t get_word(Src& s) {
    int lo = s.get();
    if (lo < 0) return -1;
    int hi = s.get();
    if (hi < 0) return -1;
    return int32_t(lo | (hi << 8));
}

// Key-frame decoding results.
enum : int {
    KEY_OK = 0,
    KEY_BAD = 1,            // bad data, or the end inside an 8-bit key frame
    KEY_END_LITERAL = 100,  // 32768 colours: the end at a literal pixel
    KEY_END_RUN = 101,      // at a run value
    KEY_END_COUNT = 102,    // at a count element
};

// Decodes `img.height` run-length rows of `img.width` pixels, top row first, into the DIB rows.
template <class Src>
int decode_key_rows(Src& s, const Image& img) {
    const bool words = img.rgb();
    const int32_t w = img.width;
    for (int32_t r = 0; r < img.height; ++r) {
        uint8_t* row = img.row(r);
        int32_t x = 0;
        while (x < w) {
            int32_t count = words ? get_word(s) : s.get();
            if (count < 0) return words ? KEY_END_COUNT : KEY_BAD;
            const uint32_t c = uint32_t(count) & 0xFF;
            if (c & 0x80) {
                const int32_t n = int32_t(257 - c);
                if (x + n > w) return KEY_BAD;
                if (words) {
                    int32_t v = get_word(s);
                    if (v < 0) return KEY_END_RUN;
                    uint8_t bgr[3];
                    rgb15_to_bgr(uint16_t(v), bgr);
                    uint8_t* p = row + size_t(x) * 3;
                    for (int32_t i = 0; i < n; ++i, p += 3) {
                        p[0] = bgr[0];
                        p[1] = bgr[1];
                        p[2] = bgr[2];
                    }
                } else {
                    int v = s.get();
                    if (v < 0) return KEY_BAD;
                    for (int32_t i = 0; i < n; ++i) row[x + i] = uint8_t(v);
                }
                x += n;
            } else if (words && count > 127) {
                // A word count with bit 7 clear and a high byte stores nothing.
            } else {
                const int32_t n = int32_t(c) + 1;
                if (x + n > w) return KEY_BAD;
                if (words) {
                    uint8_t* p = row + size_t(x) * 3;
                    for (int32_t i = 0; i < n; ++i, p += 3) {
                        int32_t v = get_word(s);
                        if (v < 0) return KEY_END_LITERAL;
                        rgb15_to_bgr(uint16_t(v), p);
                    }
                } else {
                    for (int32_t i = 0; i < n; ++i) {
                        int v = s.get();
                        if (v < 0) return KEY_BAD;
                        row[x + i] = uint8_t(v);
                    }
                }
                x += n;
            }
        }
    }
    return KEY_OK;
}

// Outcome of applying one delta's chunks.
enum class DeltaEnd {
    Done,      // the end byte was reached
    Stopped,   // decoding stopped (bad data or the end of the data); what changed is drawn
    NoDraw,    // a broken chunk 0, 2 or 5: the step ends without drawing
};

// Skips one settings chunk's body by its layout (type already read). Returns false when the data
// ends inside it.
template <class Src>
bool skip_settings_chunk(Src& s, int type) {
    auto skip = [&](int n) {
        for (int i = 0; i < n; ++i)
            if (s.get() < 0) return false;
        return true;
    };
    switch (type) {
        case 2: {
            int n = s.get();
            if (n < 0) return false;
            return skip((n == 0 ? 256 : n) * 3);
        }
        case 4: return skip(2);
        case 5: {
            if (s.get() < 0) return false;
            for (int i = 0; i < 127; ++i) {
                int c = s.get();
                if (c < 0) return false;
                if (c == 0) break;
            }
            return true;
        }
        case 6: return skip(2);
        case 7: return skip(3);
        case 10: {
            int32_t flags = get_word(s);
            if (flags < 0) return false;
            int n = 2 + ((flags & 1) ? 2 : 0) + ((flags & 2) ? 2 : 0);
            return skip(n);
        }
        case 11: return skip(1);
        case 13: return skip(3);
        default: return false;
    }
}

// How a row group (a row word and its packets) of a row delta ended.
enum class Group {
    Next,     // applied; the next group follows
    Done,     // the chunk's end word
    Stopped,  // bad data or the end of the data: decoding stops
    More,     // (pointer form over a window of the data) the window ends inside the group, of which
              // nothing is applied; the group is taken again from the source itself
};

// The 32768-colour pointer form over the bytes p..end, as many groups as there are (`row` carries
// the row from group to group). With `last` the window's end is the data's end; otherwise a group
// the window cuts is left for the caller (Group::More, p at its first byte).
Group apply_rgb_groups(const uint8_t*& p, const uint8_t* end, bool last, const Image& img, ChangeRect& rect,
                       int64_t& row);

// Sources that can lend the bytes they hold now (window) and consume them (take).
template <class Src>
concept WindowedSource = requires(Src& s, size_t* n) {
    { s.window(n) } -> std::same_as<const uint8_t*>;
    s.take(size_t(0));
};

// One row group, a byte at a time. Row and column counters are wide and every write is checked
// against the image, so no value can address outside it.
template <class Src>
Group apply_row_group(Src& s, const Image& img, ChangeRect& rect, int64_t& row) {
    const bool rgb = img.rgb();
    const bool nibbles = img.colors < 256;
    const int32_t w = img.width;
    int32_t word = get_word(s);
    if (word < 0) return Group::Stopped;
    int16_t sw = int16_t(uint16_t(word));
    if (sw == 0) return Group::Done;
    if (sw < 0) {
        row += -int32_t(sw);
        if (row > img.height) row = img.height;
        return Group::Next;
    }
    if (row >= img.height) return Group::Stopped;
    uint8_t* line = img.row(int32_t(row));
    int32_t x = 0;
    for (int32_t k = 0; k < sw; ++k) {
        int skip = s.get();
        if (skip < 0) return Group::Stopped;
        x += skip;
        if (x >= w) return Group::Stopped;
        int c = s.get();
        if (c < 0) return Group::Stopped;
        if (c == 0) continue;
        if (c >= 0x80) {
            const int32_t n = 256 - c;
            if (x + n > w) return Group::Stopped;
            if (rgb) {
                int32_t v = get_word(s);
                if (v < 0) return Group::Stopped;
                uint8_t bgr[3];
                rgb15_to_bgr(uint16_t(v), bgr);
                uint8_t* p = line + size_t(x) * 3;
                for (int32_t i = 0; i < n; ++i, p += 3) {
                    p[0] ^= bgr[0];
                    p[1] ^= bgr[1];
                    p[2] ^= bgr[2];
                }
            } else {
                int v = s.get();
                if (v < 0) return Group::Stopped;
                uint8_t* p = line + x;
                for (int32_t i = 0; i < n; ++i) p[i] ^= uint8_t(v);
            }
            rect.add(x, x + n - 1, int32_t(row));
            x += n;
        } else {
            const int32_t n = c;
            if (x + n > w) return Group::Stopped;
            if (rgb) {
                uint8_t* p = line + size_t(x) * 3;
                for (int32_t i = 0; i < n; ++i, p += 3) {
                    int32_t v = get_word(s);
                    if (v < 0) return Group::Stopped;
                    uint8_t bgr[3];
                    rgb15_to_bgr(uint16_t(v), bgr);
                    p[0] ^= bgr[0];
                    p[1] ^= bgr[1];
                    p[2] ^= bgr[2];
                }
            } else if (nibbles) {
                uint8_t* p = line + x;
                for (int32_t i = 0; i < n; i += 2) {
                    int v = s.get();
                    if (v < 0) return Group::Stopped;
                    p[i] ^= uint8_t(v & 0x0F);
                    if (i + 1 < n) p[i + 1] ^= uint8_t(v >> 4);
                }
            } else if (const uint8_t* q = take_bytes(s, size_t(n))) {
                uint8_t* p = line + x;
                for (int32_t i = 0; i < n; ++i) p[i] ^= q[i];
            } else {
                uint8_t* p = line + x;
                for (int32_t i = 0; i < n; ++i) {
                    int v = s.get();
                    if (v < 0) return Group::Stopped;
                    p[i] ^= uint8_t(v);
                }
            }
            rect.add(x, x + n - 1, int32_t(row));
            x += n;
        }
    }
    ++row;
    return Group::Next;
}

// XORs one row-delta chunk (type byte already read) into the image. Returns false when decoding
// stopped on bad data or the end of the data. 32768-colour deltas go through the pointer form
// where the source lends its bytes, with the same results as a byte at a time.
template <class Src>
bool apply_row_delta(Src& s, const Image& img, ChangeRect& rect) {
    int64_t row = 0;
    if constexpr (std::is_same_v<Src, MemSource>) {
        if (img.rgb()) return apply_rgb_groups(s.p, s.end, true, img, rect, row) == Group::Done;
    }
    for (;;) {
        if constexpr (WindowedSource<Src>) {
            size_t n = 0;
            if (img.rgb())
                if (const uint8_t* p = s.window(&n); p && n > 0) {
                    const uint8_t* q = p;
                    const Group g = apply_rgb_groups(q, p + n, false, img, rect, row);
                    s.take(size_t(q - p));
                    if (g == Group::Done) return true;
                    if (g == Group::Stopped) return false;
                }
        }
        const Group g = apply_row_group(s, img, rect, row);
        if (g == Group::Done) return true;
        if (g == Group::Stopped) return false;
    }
}

// XORs one linear delta (chunk 0, type byte already read). Returns false when the step must end
// without drawing: coordinates outside the image, the end of the data, or a 32768-colour file,
// whose 3-byte pixels a byte-wide linear delta cannot address.
template <class Src>
bool apply_linear_delta(Src& s, const Image& img, ChangeRect& rect) {
    int32_t lo = get_word(s);
    if (lo < 0) return false;
    int32_t hi = get_word(s);
    if (hi < 0) return false;
    int32_t n = get_word(s);
    if (n < 0) return false;
    if (img.rgb()) return false;
    const uint32_t offset = uint32_t(lo) | (uint32_t(hi) << 16);
    const uint32_t x = offset % uint32_t(img.width);
    const uint32_t y = offset / uint32_t(img.width);
    if (y >= uint32_t(img.height) || x + uint32_t(n) > uint32_t(img.width)) return false;
    uint8_t* p = img.row(int32_t(y)) + x;
    if (img.colors < 256) {
        for (int32_t i = 0; i < n; i += 2) {
            int v = s.get();
            if (v < 0) return false;
            p[i] ^= uint8_t(v & 0x0F);
            if (i + 1 < n) p[i + 1] ^= uint8_t(v >> 4);
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            int v = s.get();
            if (v < 0) return false;
            p[i] ^= uint8_t(v);
        }
    }
    if (n > 0) rect.add(int32_t(x), int32_t(x) + n - 1, int32_t(y));
    return true;
}

// Applies a whole delta: chunks until the end byte.
template <class Src>
DeltaEnd apply_delta_chunks(Src& s, const Image& img, ChangeRect& rect) {
    for (;;) {
        int type = s.get();
        switch (type) {
            case 1: return DeltaEnd::Done;
            case 0:
                if (!apply_linear_delta(s, img, rect)) return DeltaEnd::NoDraw;
                break;
            case 9:
                if (!apply_row_delta(s, img, rect)) return DeltaEnd::Stopped;
                break;
            case 2: case 5:
                if (!skip_settings_chunk(s, type)) return DeltaEnd::NoDraw;
                break;
            case 4: case 6: case 7: case 10: case 11: case 13:
                if (!skip_settings_chunk(s, type)) return DeltaEnd::Stopped;
                break;
            default: return DeltaEnd::Stopped;  // 3, 8, 12, 14, others, the end of the data
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The writer's coders. Values are 32-bit pixel values (a palette index, or blue x 65536 + green x
// 256 + red above 256 colours); the 15-bit form of a value is what the file stores.
inline uint16_t to_rgb15(uint32_t v) {
    return uint16_t(((v & 0xF8) << 7) | (((v >> 8) & 0xF8) << 2) | (((v >> 16) & 0xF8) >> 3));
}

// Elements a key-frame row of `width` pixels can need at most (a row of width 1 needs 2).
inline size_t key_row_capacity(int32_t width) { return size_t(width) + size_t(width) / 2 + 2; }

// Codes one key-frame row into `elems` (count and pixel elements; above 256 colours pixel
// elements are 15-bit forms). Returns the number of elements.
size_t encode_key_row(const uint32_t* values, int32_t width, uint32_t colors, uint32_t* elems);

// Bytes the packets of one row can need at most.
inline size_t row_packet_capacity(int32_t width) { return size_t(width) * 8 + 16; }

// Codes one row of XOR values (0 = unchanged) into packet bytes. Returns the byte count and the
// packet count in `packets`; -1 when the span coder fails.
int64_t encode_row_packets(const uint32_t* xr, int32_t width, uint32_t colors, uint8_t* out,
                           int32_t* packets);

}  // namespace rovcodec
