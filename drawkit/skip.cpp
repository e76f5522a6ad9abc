// Row-delta encoder: chunk framing over the rows of a delta, span finding within a changed row,
// run and literal packet coding, the run finders and the wrap delta.
#include "drawkit/skip.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "drawkit/anim.h"
#include "drawkit/drawkit.h"
#include "drawkit/rovfile.h"
#include "drawkit/vmem.h"
#include "platform/dos/dos.h"

namespace {

// Chunk state over the rows of one delta.
enum ChunkState { NO_CHUNK, ROWS_PENDING, CHUNK_OPEN };

struct Coder {
    uint8_t* packets = nullptr;   // the packet buffer of the current delta
    unsigned capacity = 0;
    unsigned pos = 0;             // write position in the packet buffer
    uint16_t count = 0;           // packets of the current row
    bool overflow = false;        // a packet did not fit (cannot happen with a width x 4 buffer)
    uint16_t unit_colors = ROV_HICOLOR;
    int gap_limit = 1;            // T
    int min_run = 2;              // M
    bool wrap = false;
    ChunkState chunk = NO_CHUNK;
    int pending_rows = 0;
};

Coder coder;

inline void put_packet_byte(uint8_t b) {
    if (coder.pos < coder.capacity) {
        coder.packets[coder.pos++] = b;
    } else {
        coder.overflow = true;
    }
}

// A skip byte opens a packet; each packet is counted here, once.
inline void put_skip(unsigned skip) {
    put_packet_byte(uint8_t(skip));
    ++coder.count;
}

// A run body: the count byte 256 - g, then the run value (a word above 256 colours, else a byte).
void put_run(int g, uint16_t value) {
    put_packet_byte(rd_run_count(unsigned(g)));
    put_packet_byte(uint8_t(value));
    if (rov_word_pixels(coder.unit_colors)) put_packet_byte(uint8_t(value >> 8));
}

// The first i (i + 1 < n) with p[i] equal to p[i + 1], or -1: eight neighbour pairs compared at a
// time while nine words remain.
inline int equal_pair(const uint16_t* p, int n) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 9 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const int eq = _mm_movemask_epi8(_mm_cmpeq_epi16(a, b));
        if (eq != 0) return i + __builtin_ctz(unsigned(eq)) / 2;
    }
#endif
    for (; i + 1 < n; ++i)
        if (p[i] == p[i + 1]) return i;
    return -1;
}

// The number of leading words equal to p[0], at most n (n >= 1).
inline int same_count(const uint16_t* p, int n) {
    const uint16_t v = p[0];
    int k = 1;
    while (k < n && p[k] == v) ++k;
    return k;
}

// A literal body of k word values: the count, then low byte and high byte of each.
inline void put_word_literal(int k, const uint16_t* p) {
    put_packet_byte(uint8_t(k));
    if (k > 0 && coder.pos + 2u * unsigned(k) <= coder.capacity) {
        uint8_t* d = coder.packets + coder.pos;
        for (int i = 0; i < k; ++i) {
            d[2 * i] = uint8_t(p[i]);
            d[2 * i + 1] = uint8_t(p[i] >> 8);
        }
        coder.pos += 2u * unsigned(k);
        return;
    }
    for (int i = 0; i < k; ++i) {
        put_packet_byte(uint8_t(p[i]));
        put_packet_byte(uint8_t(p[i] >> 8));
    }
}

}  // namespace

const uint16_t* look_same(const uint16_t* p, int n, int min) {
    if (min < 1) min = 1;
    if (min == 2) {
        const int i = equal_pair(p, n);
        return i < 0 ? nullptr : p + i;
    }
    while (n >= min) {
        uint16_t v = p[0];
        int k = 1;
        while (k < min && p[k] == v) ++k;
        if (k >= min) return p;
        ++p;
        --n;
    }
    return nullptr;
}

int scan_same(const uint16_t* p, int n) {
    return n <= 0 ? 0 : same_count(p, n);
}

void rd_begin(uint8_t* packets, unsigned capacity, uint16_t unit_colors, uint16_t gap_colors, bool wrap) {
    coder.packets = packets;
    coder.capacity = capacity;
    coder.pos = 0;
    coder.count = 0;
    coder.overflow = false;
    coder.unit_colors = unit_colors;
    if (unit_colors > 256) {
        coder.min_run = 2;
    } else if (unit_colors == 256) {
        coder.min_run = 4;
    } else {
        coder.min_run = 8;
    }
    if (gap_colors > 256) {
        coder.gap_limit = 1;
    } else if (gap_colors == 256) {
        coder.gap_limit = 2;
    } else {
        coder.gap_limit = 4;
    }
    coder.wrap = wrap;
    coder.chunk = NO_CHUNK;
    coder.pending_rows = 0;
}

void put_literal(int k, const uint16_t* p) {
    if (rov_word_pixels(coder.unit_colors)) {
        put_word_literal(k, p);
        return;
    }
    put_packet_byte(uint8_t(k));
    if (coder.unit_colors == 256) {
        for (int i = 0; i < k; ++i) put_packet_byte(uint8_t(p[i]));
    } else {
        int i = 0;
        for (; i + 1 < k; i += 2) put_packet_byte(uint8_t((p[i] & 0x0F) | ((p[i + 1] & 0x0F) << 4)));
        if (i < k) put_packet_byte(uint8_t(p[i] & 0x0F));
    }
}

int encode_span(int n, const uint16_t* p) {
    if (coder.min_run == 2 && rov_word_pixels(coder.unit_colors)) {
        // Runs of two or more between literals: no values are left over that are all equal, as
        // such a stretch would hold a pair of equal neighbours.
        while (n > 0) {
            const int i = equal_pair(p, n);
            if (i < 0) break;
            if (i > 0) {
                put_word_literal(i, p);
                put_skip(0);
                n -= i;
                p += i;
            }
            const int g = same_count(p, n);
            put_run(g, p[0]);
            n -= g;
            p += g;
            if (n > 0) put_skip(0);
        }
        if (n > 0) put_word_literal(n, p);
        return coder.overflow ? 1 : 0;
    }
    while (n > 0) {
        const uint16_t* q = look_same(p, n, coder.min_run);
        if (q == nullptr) break;
        if (q > p) {
            int k = int(q - p);
            put_literal(k, p);
            put_skip(0);
            n -= k;
            p = q;
        }
        int g = scan_same(p, n);
        put_run(g, p[0]);
        n -= g;
        p += g;
        if (n > 0) put_skip(0);
        if (n < 0) {
            dos::printf("Chunk Encoding Error!\n");
            return 1;
        }
    }
    if (n > 0) {
        if (n > 1 && scan_same(p, n) == n) {
            put_run(n, p[0]);
        } else {
            put_literal(n, p);
        }
    }
    return coder.overflow ? 1 : 0;
}

namespace {

// The row being coded as bits (bit x mod 64 of word x / 64 for pixel x), rows of at most 32768
// pixels: `unchanged_bits` set where the XOR value is 0, and `gap_bits` set where a gap that ends a
// span begins (that pixel and the T after it unchanged). Bits from the row's end on are set, and a
// word of ones follows the row's words.
constexpr int kRowWords = 32768 / 64;
uint64_t unchanged_bits[kRowWords + 1];
uint64_t gap_bits[kRowWords + 1];

void find_gaps(const uint16_t* row, int width, int T) {
    const int words = (width + 63) >> 6;
    int x = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: compare with zero, pack the word results to bytes, take their signs.
    const __m128i zero = _mm_setzero_si128();
    for (; x + 64 <= width; x += 64) {
        uint64_t bits = 0;
        for (int k = 0; k < 64; k += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + k + 8));
            const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
            bits |= uint64_t(uint32_t(_mm_movemask_epi8(z))) << k;
        }
        unchanged_bits[x >> 6] = bits;
    }
#endif
    for (; x < width; x += 64) {
        uint64_t bits = ~uint64_t(0);
        const int n = width - x < 64 ? width - x : 64;
        for (int k = 0; k < n; ++k)
            if (row[x + k] != 0) bits &= ~(uint64_t(1) << k);
        unchanged_bits[x >> 6] = bits;
    }
    unchanged_bits[words] = ~uint64_t(0);
    for (int i = 0; i < words; ++i) {
        const uint64_t z = unchanged_bits[i], next = unchanged_bits[i + 1];
        uint64_t g = z;
        for (int k = 1; k <= T; ++k) g &= (z >> k) | (next << (64 - k));
        gap_bits[i] = g;
    }
    gap_bits[words] = ~uint64_t(0);
}

// The first pixel from x on whose bit is set; the word of ones after the row ends the search.
int next_set(const uint64_t* bits, int x) {
    int i = x >> 6;
    uint64_t w = bits[i] & (~uint64_t(0) << (x & 63));
    while (w == 0) w = bits[++i];
    return (i << 6) + __builtin_ctzll(w);
}

// The first changed pixel from x on, or width when there is none.
int next_changed(int x, int width) {
    const int words = (width + 63) >> 6;
    int i = x >> 6;
    if (i >= words) return width;
    uint64_t w = ~unchanged_bits[i] & (~uint64_t(0) << (x & 63));
    while (w == 0) {
        if (++i >= words) return width;
        w = ~unchanged_bits[i];
    }
    return (i << 6) + __builtin_ctzll(w);
}

// Puts the packets of a gap of g unchanged pixels before a span: (skip 255, count 0) while more
// than 255 remain (254 in the wrap delta), then the skip byte of the span's first packet.
void put_gap(int g) {
    const int most = coder.wrap ? int(RD_WRAP_SKIP) : int(RD_MAX_SKIP);
    for (; g > most; g -= most) {
        put_skip(unsigned(most));
        put_packet_byte(0);
    }
    put_skip(unsigned(g));
}

}  // namespace

// A span runs from a changed pixel to the last changed pixel before a gap of more than T unchanged
// pixels (or the row's end): gaps of at most T lie inside it. A span longer than the longest
// literal is coded in pieces of that length from its start, each after a packet of skip 0. The
// wrap delta also puts a packet (skip 254, count 0) at each 255th pixel of a gap, the gap after
// the last span included.
int rd_code_row(const uint16_t* xorrow, int width) {
    coder.pos = 0;
    coder.count = 0;
    coder.overflow = false;
    const int max_literal = int(RD_MAX_LITERAL);
    if (width > kRowWords * 64) return 1;  // wider than any screen row
    int end = 0;  // the end of the last span (the row's start before the first)
    if (width > 0) {
        find_gaps(xorrow, width, coder.gap_limit);
        for (int x = next_changed(0, width); x < width; x = next_changed(end, width)) {
            put_gap(x - end);
            end = next_set(gap_bits, x);
            int n = end - x;
            for (; n > max_literal; n -= max_literal, x += max_literal) {
                if (encode_span(max_literal, xorrow + x)) return 1;
                put_skip(0);
            }
            if (encode_span(n, xorrow + x)) return 1;
        }
    }
    if (coder.wrap) {
        for (int g = width - end; g > int(RD_WRAP_SKIP); g -= int(RD_WRAP_SKIP)) {
            put_skip(RD_WRAP_SKIP);
            put_packet_byte(0);
        }
    }
    return coder.overflow ? 1 : 0;
}

uint16_t rd_packet_count() { return coder.count; }
unsigned rd_packet_bytes() { return coder.pos; }
const uint8_t* rd_packet_data() { return coder.packets; }

void rd_unchanged_row() {
    if (coder.chunk == CHUNK_OPEN) {
        coder.pending_rows = 1;
        coder.chunk = ROWS_PENDING;
    } else {
        ++coder.pending_rows;
    }
}

int rd_changed_row(int fd, const uint16_t* xorrow, int width) {
    if (coder.chunk == NO_CHUNK) {
        if (put_byte(fd, CH_ROW_DELTA) != 0) return 1;
        coder.chunk = ROWS_PENDING;
    }
    if (coder.chunk == ROWS_PENDING && coder.pending_rows > 0) {
        if (put_word(fd, uint16_t(-coder.pending_rows)) != 0) return 1;
        coder.pending_rows = 0;
    }
    if (rd_code_row(xorrow, width) != 0) return 1;
    if (put_word(fd, coder.count) != 0) return 1;
    if (put_bytes(fd, coder.packets, coder.pos) != 0) return 1;
    coder.chunk = CHUNK_OPEN;
    return 0;
}

int rd_close_chunk(int fd) {
    if (coder.chunk == NO_CHUNK) return 0;
    return put_word(fd, 0) != 0 ? 1 : 0;
}

int write_wrap_delta() {
    // Size and colour count come from the library's mode table for the header's mode; the stores
    // hold rows of the recording size, so never read past them.
    DisplayMode g = anim_header.mode < kDisplayModes ? display_modes[anim_header.mode] : DisplayMode{0, 0, 0};
    int width = g.width < anim_header.width ? g.width : anim_header.width;
    int height = g.height < anim_header.height ? g.height : anim_header.height;
    uint16_t colors = g.colors;
    uint16_t* xorbuf = static_cast<uint16_t*>(dos::malloc(size_t(width > 0 ? width : 1) * 2));
    unsigned cap = unsigned(width > 0 ? width : 1) * 4;
    uint8_t* packets = static_cast<uint8_t*>(dos::malloc(cap));
    if (xorbuf == nullptr || packets == nullptr) {
        if (xorbuf) dos::free(xorbuf);
        if (packets) dos::free(packets);
        return 1;
    }
    int result = 1;
    do {
        if (flush_output(anim_fd) != 0) break;
        if (anim_store_offset(anim_header.frames) != 0) break;
        rd_begin(packets, cap, colors, colors, true);
        bool failed = false;
        for (int y = 0; y < height && !failed; ++y) {
            const uint16_t* last = static_cast<const uint16_t*>(VmemMapIn(prev_image, uint16_t(y), 1));
            const uint16_t* first = static_cast<const uint16_t*>(VmemMapIn(key_image, uint16_t(y), 1));
            if (last == nullptr || first == nullptr) {
                failed = true;
                break;
            }
            if (std::memcmp(last, first, size_t(width) * 2) == 0) {
                rd_unchanged_row();
                continue;
            }
            for (int x = 0; x < width; ++x) xorbuf[x] = uint16_t(last[x] ^ first[x]);
            if (rd_changed_row(anim_fd, xorbuf, width) != 0) failed = true;
        }
        if (failed) break;
        if (rd_close_chunk(anim_fd) != 0) break;
        if (put_byte(anim_fd, CH_END) != 0) break;
        result = 0;
    } while (false);
    VmemMapOut(prev_image);
    VmemMapOut(key_image);
    dos::free(xorbuf);
    dos::free(packets);
    return result;
}
