// The frame writer's row coders: the four-state key-frame row coder and the row-delta span coder.
#include "win/rov/rov_codec.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace rovcodec {

namespace {

// Leading values equal to values[0], at most n.
inline int32_t run_length(const uint32_t* values, int32_t n) {
    int32_t k = 1;
    const uint32_t v = values[0];
    while (k < n && values[k] == v) ++k;
    return k;
}

// First position whose run of equal values (within n) is at least `min` long; -1 when none.
inline int32_t find_run(const uint32_t* values, int32_t n, int32_t min) {
    int32_t p = 0;
    while (n - p >= min) {
        int32_t k = run_length(values + p, n - p);
        if (k >= min) return p;
        // Positions inside a run shorter than min cannot start a longer one.
        p += k;
    }
    return -1;
}

enum class KeyState { Start, Literal, AfterRun, RunAfterLiteral };

struct SpanCoder {
    uint32_t colors;
    int32_t min_run;
    uint8_t* out;
    size_t pos = 0;
    int32_t packets = 0;

    void put_value(uint32_t v) {
        if (colors > 256) {
            uint16_t w = to_rgb15(v);
            out[pos++] = uint8_t(w);
            out[pos++] = uint8_t(w >> 8);
        } else {
            out[pos++] = uint8_t(v);
        }
    }
    void write_literal_packet(int32_t k, const uint32_t* p) {
        out[pos++] = uint8_t(k);
        if (colors < 256) {
            for (int32_t i = 0; i < k; i += 2) {
                uint32_t b = p[i];
                if (i + 1 < k) b |= p[i + 1] << 4;
                out[pos++] = uint8_t(b);
            }
        } else {
            for (int32_t i = 0; i < k; ++i) put_value(p[i]);
        }
    }
    void put_run(int32_t g, uint32_t v) {
        out[pos++] = uint8_t(256 - g);
        put_value(v);
    }
    void put_skip(int32_t s) {
        out[pos++] = uint8_t(s);
        ++packets;
    }
    int encode_span(int32_t n, const uint32_t* p) {
        while (n > 0) {
            int32_t q = find_run(p, n, min_run);
            if (q < 0) break;
            if (q > 0) {
                write_literal_packet(q, p);
                put_skip(0);
                n -= q;
                p += q;
            }
            int32_t g = run_length(p, n);
            put_run(g, p[0]);
            n -= g;
            p += g;
            if (n > 0) put_skip(0);
            if (n < 0) return 1;
        }
        if (n > 0) {
            if (n > 1 && run_length(p, n) == n)
                put_run(n, p[0]);
            else
                write_literal_packet(n, p);
        }
        return 0;
    }
};

// XORs n 3-byte DIB pixels at p with the 24-bit values v(0) .. v(n - 1): four pixels (12 bytes) at a
// time in an 8-byte and a 4-byte access, the last one to three in one or two; no byte outside
// the n pixels is touched.
template <class Value>
[[gnu::always_inline]] inline void xor_pixels(uint8_t* p, int64_t n, Value v) {
    int64_t i = 0;
    for (; i + 4 <= n; i += 4, p += 12) {
        const uint64_t a = v(i), b = v(i + 1), c = v(i + 2), d = v(i + 3);
        uint64_t lo;
        uint32_t hi;
        std::memcpy(&lo, p, 8);
        std::memcpy(&hi, p + 8, 4);
        lo ^= a | (b << 24) | (c << 48);
        hi ^= uint32_t(c >> 16) | uint32_t(d << 8);
        std::memcpy(p, &lo, 8);
        std::memcpy(p + 8, &hi, 4);
    }
    switch (n - i) {
        case 3: {
            const uint64_t a = v(i), b = v(i + 1), c = v(i + 2);
            uint64_t lo;
            std::memcpy(&lo, p, 8);
            lo ^= a | (b << 24) | (c << 48);
            std::memcpy(p, &lo, 8);
            p[8] ^= uint8_t(c >> 16);
            break;
        }
        case 2: {
            const uint32_t a = v(i), b = v(i + 1);
            uint32_t lo;
            uint16_t hi;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + 4, 2);
            lo ^= a | (b << 24);
            hi ^= uint16_t(b >> 8);
            std::memcpy(p, &lo, 4);
            std::memcpy(p + 4, &hi, 2);
            break;
        }
        case 1: {
            const uint32_t a = v(i);
            uint16_t lo;
            std::memcpy(&lo, p, 2);
            lo ^= uint16_t(a);
            std::memcpy(p, &lo, 2);
            p[2] ^= uint8_t(a >> 16);
            break;
        }
        default: break;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight literal pixels a step with the processor's byte shuffles, where it has them: the 15-bit
// words at q become blue, green, red bytes XORed into p. Returns the pixels done (a multiple of 8).
__attribute__((target("ssse3"))) int32_t xor_literal_ssse3(uint8_t* p, int32_t n, const uint8_t* q) {
    // Output byte j is channel j % 3 of pixel j / 3: blue and green from the pair of bytes 2k, 2k+1
    // of the blue-green vector, red from byte k of the red vector.
    const __m128i bg0 = _mm_setr_epi8(0, 1, -128, 2, 3, -128, 4, 5, -128, 6, 7, -128, 8, 9, -128, 10);
    const __m128i r0 = _mm_setr_epi8(-128, -128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128);
    const __m128i bg1 = _mm_setr_epi8(11, -128, 12, 13, -128, 14, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m128i r1 = _mm_setr_epi8(-128, 5, -128, -128, 6, -128, -128, 7, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m128i f8 = _mm_set1_epi16(0xF8);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8, p += 24, q += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i b = _mm_and_si128(_mm_slli_epi16(w, 3), f8);
        const __m128i g = _mm_and_si128(_mm_srli_epi16(w, 2), f8);
        const __m128i r = _mm_packus_epi16(_mm_and_si128(_mm_srli_epi16(w, 7), f8), _mm_setzero_si128());
        const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
        const __m128i lo = _mm_or_si128(_mm_shuffle_epi8(bg, bg0), _mm_shuffle_epi8(r, r0));
        const __m128i hi = _mm_or_si128(_mm_shuffle_epi8(bg, bg1), _mm_shuffle_epi8(r, r1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lo));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16),
                         _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)), hi));
    }
    return i;
}
bool have_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#else
int32_t xor_literal_ssse3(uint8_t*, int32_t, const uint8_t*) { return 0; }
bool have_ssse3() { return false; }
#endif

// XORs a literal's n pixels at p with its 15-bit words at q.
inline void xor_literal(uint8_t* p, int32_t n, const uint8_t* q) {
    int32_t i = n >= 8 && have_ssse3() ? xor_literal_ssse3(p, n, q) : 0;
    const uint8_t* w = q + 2 * size_t(i);
    xor_pixels(p + 3 * size_t(i), n - i, [w](int64_t k) {
        return rgb15_to_bgr24(uint32_t(w[2 * k]) | (uint32_t(w[2 * k + 1]) << 8));
    });
}

}  // namespace

// The 32768-colour row groups through pointers, with the results of the byte-at-a-time form: the
// same checks in the same order, the pixels of a literal cut by the end of the data applied, and
// the rectangle grown by each row's first and last changed pixel. A group cut by the end of a
// window (not `last`) is undone by applying its packets again (XOR) and left for the caller.
Group apply_rgb_groups(const uint8_t*& p, const uint8_t* end, bool last, const Image& img, ChangeRect& rect,
                       int64_t& row) {
    const int32_t w = img.width;
    for (;;) {
        const uint8_t* const group = p;
        if (end - p < 2) {
            if (last) return Group::Stopped;
            return Group::More;
        }
        const int16_t sw = int16_t(uint16_t(p[0] | (p[1] << 8)));
        p += 2;
        if (sw == 0) return Group::Done;
        if (sw < 0) {
            row += -int32_t(sw);
            if (row > img.height) row = img.height;
            continue;
        }
        if (row >= img.height) return Group::Stopped;
        uint8_t* line = img.row(int32_t(row));
        int32_t x = 0, first = -1, last_x = 0;
        const uint8_t* packet = p;
        bool ok = true, cut = false;  // cut: the window ended inside the group
        for (int32_t k = 0; k < sw; ++k) {
            packet = p;
            if (end - p < 2) {
                ok = false, cut = !last;
                break;
            }
            x += p[0];
            const int c = p[1];
            p += 2;
            if (x >= w) {
                ok = false;
                break;
            }
            if (c == 0) continue;
            uint8_t* px = line + size_t(x) * 3;
            if (c >= 0x80) {
                const int32_t n = 256 - c;
                if (x + n > w) {
                    ok = false;
                    break;
                }
                if (end - p < 2) {
                    ok = false, cut = !last;
                    break;
                }
                const uint32_t v = rgb15_to_bgr24(uint32_t(p[0]) | (uint32_t(p[1]) << 8));
                p += 2;
                xor_pixels(px, n, [v](int64_t) { return v; });
                if (first < 0) first = x;
                last_x = x + n - 1;
                x += n;
            } else {
                const int32_t n = c;
                if (x + n > w) {
                    ok = false;
                    break;
                }
                const uint8_t* q = p;
                auto value = [q](int64_t i) { return rgb15_to_bgr24(uint32_t(q[2 * i]) | (uint32_t(q[2 * i + 1]) << 8)); };
                const int64_t have = (end - p) / 2;
                if (have < n) {
                    ok = false, cut = !last;
                    if (last) xor_pixels(px, have, value);
                    break;
                }
                xor_literal(px, n, q);
                p += 2 * size_t(n);
                if (first < 0) first = x;
                last_x = x + n - 1;
                x += n;
            }
        }
        if (cut) {
            // The packets before the cut applied again restore the image; the rectangle is not grown.
            const uint8_t* u = group;
            ChangeRect unused;
            int64_t same_row = row;
            apply_rgb_groups(u, packet, true, img, unused, same_row);
            p = group;
            return Group::More;
        }
        if (first >= 0) rect.add(first, last_x, int32_t(row));
        if (!ok) return Group::Stopped;
        ++row;
    }
}

size_t encode_key_row(const uint32_t* values, int32_t width, uint32_t colors, uint32_t* elems) {
    const bool rgb = colors > 256;
    auto elem_value = [&](uint32_t v) { return rgb ? uint32_t(to_rgb15(v)) : (v & 0xFF); };
    size_t n_out = 0;
    size_t lit = 0;  // index of the open literal's count element
    KeyState st = KeyState::Start;
    int32_t x = 0;
    while (x < width) {
        const uint32_t v = values[x];
        int32_t n = run_length(values + x, width - x);
        x += n;
        // Treat the run (or single pixel) of n, re-entering for rests and merges.
        while (n > 0) {
            if (n == 1) {
                if (st == KeyState::Start || st == KeyState::AfterRun) {
                    lit = n_out;
                    elems[n_out++] = 0;
                    elems[n_out++] = elem_value(v);
                    st = KeyState::Literal;
                    n = 0;
                } else if (st == KeyState::Literal) {
                    elems[lit] += 1;
                    elems[n_out++] = elem_value(v);
                    if (elems[lit] == 127) st = KeyState::Start;
                    n = 0;
                } else {  // RunAfterLiteral
                    if (elems[n_out - 2] == 0xFF && elems[lit] < 126) {
                        elems[lit] += 2;
                        elems[n_out - 2] = elems[n_out - 1];
                        st = elems[lit] == 127 ? KeyState::Start : KeyState::Literal;
                    } else {
                        st = KeyState::AfterRun;
                    }
                    // the single pixel is treated again in the new state
                }
                continue;
            }
            // A run of n >= 2.
            const KeyState next = st == KeyState::Literal ? KeyState::RunAfterLiteral : KeyState::AfterRun;
            if (n > 128) {
                elems[n_out++] = 0x81;
                elems[n_out++] = elem_value(v);
                n -= 128;
                st = next;
                continue;
            }
            elems[n_out++] = uint32_t(uint8_t(1 - n));
            elems[n_out++] = elem_value(v);
            st = next;
            n = 0;
        }
    }
    return n_out;
}

int64_t encode_row_packets(const uint32_t* xr, int32_t width, uint32_t colors, uint8_t* out,
                           int32_t* packets) {
    SpanCoder sc{colors, colors > 256 ? 2 : colors == 256 ? 4 : 8, out};
    const int32_t gap_limit = colors > 256 ? 1 : colors == 256 ? 2 : 4;
    bool in_span = false;
    int32_t len = 0, gap = 0, start = 0;
    for (int32_t x = 0; x < width; ++x) {
        const bool changed = xr[x] != 0;
        if (in_span) {
            if (changed) {
                if (len == 127) {
                    if (sc.encode_span(127, xr + start)) return -1;
                    sc.put_skip(0);
                    len = 0;
                    start += 127;
                }
                ++len;
            } else {
                in_span = false;
                gap = 1;
            }
            continue;
        }
        if (!changed) {
            if (len > 0 && gap > gap_limit) {
                if (sc.encode_span(len, xr + start)) return -1;
                len = 0;
            }
            ++gap;
        } else if (len > 0 && gap <= gap_limit) {
            len += gap + 1;
            gap = 0;
            in_span = true;
            while (len > 127) {
                if (sc.encode_span(127, xr + start)) return -1;
                sc.put_skip(0);
                len -= 127;
                start += 127;
            }
        } else {
            if (len > 0 && sc.encode_span(len, xr + start)) return -1;
            while (gap > 255) {
                sc.put_skip(255);
                sc.out[sc.pos++] = 0;
                gap -= 255;
            }
            sc.put_skip(gap);
            len = 1;
            gap = 0;
            start = x;
            in_span = true;
        }
    }
    if (len > 0 && sc.encode_span(len, xr + start)) return -1;
    *packets = sc.packets;
    return int64_t(sc.pos);
}

}  // namespace rovcodec
