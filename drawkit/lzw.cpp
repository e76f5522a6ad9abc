// LZW: GIF's variable-length LZW codec.
//
// The encoder gives the codes of the classic open-addressing hash coder (5003 slots, keys pixel x
// 4096 + prefix, cleared when all 4096 codes are used). Its strings are looked up in a larger,
// sparsely filled dictionary of their own, which finds exactly the strings the hash coder finds: a
// string entered into the hash table stays reachable until the next clear, with one exception.
// The key of the string "pixel 0 after code 0" (the zero string) is 0, and a probe that meets a 0
// key past its first slot stops there, so a new string whose probe passes that slot takes it over
// and the zero string is lost. Only a lookup of the zero string can tell, so the hash coder's
// slots (only whether each is used, and by the zero string) are filled in, for the strings
// entered since, just before such a lookup. Codes are packed least significant bit first into
// 255-byte sub-blocks.
//
// The decoder reads the input in large pieces and takes the sub-blocks from memory. It rebuilds
// the strings from prefix and last-byte tables, writing each string's bytes into an output buffer
// back to front, without recursion, and decodes many codes at a time.
#include "drawkit/lzw.h"

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

#include <cstring>

namespace {

constexpr int kNoCode = -1;
constexpr int kBlockData = 255;  // data bytes of a full sub-block
constexpr int kSlack = 16;       // the encoder stores eight bytes at once past the last whole byte
constexpr uint32_t kZeroString = 0;  // the string "pixel 0 after code 0" (prefix x 256 + pixel)

// The encoder's dictionary: words of prefix x 2^20 + pixel x 2^12 + code, at a slot found from
// prefix and pixel (dict_hash_parts) and linear probing. The strings of prefix 4095 are never entered (no
// free code follows 4095), which leaves two words free for an empty slot and a slot whose string
// was lost.
constexpr int kDictBits = 15;
constexpr uint32_t kDictSize = 1u << kDictBits;
constexpr uint32_t kDictEmpty = 0xFFFFFFFFu;
constexpr uint32_t kDictLost = 0xFFFFEFFFu;
// The hash coder's slots: empty, a string, the zero string.
constexpr uint8_t kSlotEmpty = 0, kSlotString = 1, kSlotZero = 2;

struct Params {
    int init_bits = 0;   // initial code width
    int clear = 0;       // clear code
    int end = 0;         // end code
    int first_free = 0;  // first code after clear and end
    int bits = 0;        // current code width
    int max_code = 0;    // largest code of the current width
    int free_code = 0;   // next free code
    int limit = 0;       // next free code at which the width grows or the table is full
    bool reset = false;  // width returns to init_bits after a clear
};

struct Encoder {
    uint8_t slots[LZW_HASH_SIZE] = {};  // the hash coder's table, for the first `walked` strings
    // The strings since the last clear, in the order they were entered (entered[k] is code
    // first_free + k, prefix x 256 + pixel), and their slots in the dictionary.
    uint32_t entered[LZW_TABLE_SIZE] = {};
    uint16_t dict_slot[LZW_TABLE_SIZE] = {};
    int strings = 0;
    int walked = 0;          // strings whose hash coder's slot is taken
    uint32_t zero_slot = 0;  // the zero string's slot in the dictionary
    bool zero_safe = false;  // the zero string holds the hash coder's slot 0, which it never loses
    int prefix = 0;
    bool first_pixel = true;
    // Block buffer: byte 0 the length, bytes 1..255 the data of the sub-block being built (and
    // room beyond, for the bytes of a code that completes the sub-block and wide stores).
    uint8_t block[256 + kSlack] = {};
    int count = 0;       // whole data bytes in block (1..count are filled)
    uint64_t acc = 0;    // bits of the last, partial byte (fewer than 8), least significant first
    int acc_bits = 0;
    int failures = 0;    // failed sub-block writes of the current call
};

uint32_t g_dict[kDictSize];
bool g_dict_ready = false;  // g_dict holds no stale words (filled with kDictEmpty once)

struct Decoder {
    uint16_t prefix[LZW_TABLE_SIZE] = {};
    uint8_t last[LZW_TABLE_SIZE] = {};
    uint16_t length[LZW_TABLE_SIZE] = {};  // bytes of each code's string
    int prev = kNoCode;  // previous code, or none after init and after a clear
    int first = 0;       // first byte of the last string
    bool ended = false;  // the block terminator, the end of the file or a failed read was met
    int in_pos = 0;      // next byte of the file in g_in
    int in_len = 0;      // bytes of the file in g_in
    bool in_eof = false; // a read came up short or failed: nothing more to read
    int flat_len = 0;    // bytes in g_flat
    uint64_t bit_pos = 0;  // next bit to take in g_flat
    int out_pos = 0;     // next pixel in g_out
    int out_len = 0;     // pixels decoded into g_out
    bool pending_end = false;  // a -1 follows once g_out is used up
};

// The decoder's buffers: the file read ahead; the image data without the sub-blocks' length
// bytes, as far as it has been read (whole sub-blocks only: one the file holds fewer bytes of than
// its length byte says adds nothing); the decoded pixels (a whole string always fits past
// kOutSize).
constexpr int kInSize = 16384;
constexpr int kFlatSize = 8192;
constexpr int kOutSize = 4096;
uint8_t g_in[kInSize];
uint8_t g_flat[kFlatSize + 8];
uint8_t g_out[kOutSize + LZW_TABLE_SIZE];

Params P;
Encoder E;
Decoder D;

void set_width(int bits) {
    P.bits = bits;
    P.max_code = bits >= LZW_MAX_BITS ? LZW_TABLE_SIZE : (1 << bits) - 1;
    P.limit = bits >= LZW_MAX_BITS ? LZW_TABLE_SIZE : 1 << bits;
}

void set_params(int code_size) {
    P.init_bits = code_size + 1;
    P.clear = 1 << code_size;
    P.end = P.clear + 1;
    P.first_free = P.clear + 2;
    P.free_code = P.first_free;
    set_width(P.init_bits);
    P.reset = false;
}

void reset_lzw() {
    P = Params{};
    E = Encoder{};
    D = Decoder{};
    for (uint32_t& w : g_dict) w = kDictEmpty;
    g_dict_ready = true;
}

const bool registered = (pc::Machine::on_reset(reset_lzw), true);

// Encoder ---------------------------------------------------------------------------------------

// A pixel's share of a string's slot (spread over the table, so that strings of the same prefix
// with different pixels land far apart); the prefix's share, prefix x 9, is quick to form.
constexpr uint32_t pixel_mix(uint32_t c) { return ((c * 0x9E3779B1u) >> 7) & (kDictSize - 1); }
struct PixelMix {
    uint16_t v[256];
    constexpr PixelMix() : v() {
        for (uint32_t c = 0; c < 256; ++c) v[c] = uint16_t(pixel_mix(c));
    }
};
constexpr PixelMix kPixelMix;
inline uint32_t dict_hash_parts(uint32_t prefix, uint32_t mix) { return (prefix * 9 ^ mix) & (kDictSize - 1); }
inline uint32_t dict_hash(uint32_t entry) { return dict_hash_parts(entry >> 8, kPixelMix.v[entry & 0xFF]); }

inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }  // little-endian host

// Forgets the strings entered since the last clear.
void forget_strings() {
    for (int k = 0; k < E.strings; ++k) g_dict[E.dict_slot[k]] = kDictEmpty;
    E.strings = 0;
    E.walked = 0;
    E.zero_safe = false;
}

// Takes the hash coder's slot for a new string. A slot holding the zero string past the first
// one ends the probe, and the zero string loses its slot.
void take_slot(uint32_t entry) {
    const int c = int(entry & 0xFF), prefix = int(entry >> 8);
    int i = (c << 4) ^ prefix;
    if (E.slots[i] != kSlotEmpty) {
        const int step = i == 0 ? 1 : LZW_HASH_SIZE - i;
        do {
            i -= step;
            if (i < 0) i += LZW_HASH_SIZE;
        } while (E.slots[i] == kSlotString);
        if (E.slots[i] == kSlotZero) g_dict[E.zero_slot] = kDictLost;
    }
    E.slots[i] = entry == kZeroString ? kSlotZero : kSlotString;
}

// Takes the hash coder's slots of the strings entered since the last call, in order.
[[gnu::noinline]] void take_slots() {
    if (E.walked == 0) std::memset(E.slots, kSlotEmpty, sizeof E.slots);
    for (; E.walked < E.strings; ++E.walked) take_slot(E.entered[E.walked]);
}

// The dictionary slot of a string not at its first slot: its code in *code, or the empty slot
// that a new string takes (*code 0).
[[gnu::noinline]] uint32_t dict_probe(uint32_t entry, uint32_t slot, int* code) {
    for (;;) {
        slot = (slot + 1) & (kDictSize - 1);
        const uint32_t w = g_dict[slot];
        if ((w >> 12) == entry) {
            *code = int(w & 0xFFF);
            return slot;
        }
        if (w == kDictEmpty) {
            *code = 0;
            return slot;
        }
    }
}

// The string `entry`: its code in *code (0 when new) and its dictionary slot, or the empty slot a
// new string takes.
uint32_t dict_find(uint32_t entry, int* code) {
    const uint32_t slot = dict_hash(entry);
    const uint32_t w = g_dict[slot];
    if ((w >> 12) == entry) {
        *code = int(w & 0xFFF);
        return slot;
    }
    if (w == kDictEmpty) {
        *code = 0;
        return slot;
    }
    return dict_probe(entry, slot, code);
}

// Enters the string `entry` as the next free code at dictionary slot `slot` (empty).
void enter_string(uint32_t entry, uint32_t slot) {
    if (entry == kZeroString) {
        // Only a string whose first slot is 0 (prefix = pixel x 16) can hold slot 0 before it; a
        // probe that starts elsewhere never reaches slot 0, and one that starts there passes it.
        E.zero_slot = slot;
        E.zero_safe = true;
        for (int k = 0; k < E.strings; ++k)
            if ((E.entered[k] >> 8) == ((E.entered[k] & 0xFF) << 4)) E.zero_safe = false;
    }
    E.entered[E.strings] = entry;
    E.dict_slot[E.strings++] = uint16_t(slot);
    g_dict[slot] = (entry << 12) | uint32_t(P.free_code++);
}

// Writes the full sub-block and moves the bytes beyond it to the start of the next one.
[[gnu::noinline]] void flush_full_block(int fd) {
    E.failures += flush_buf(kBlockData, fd);
    const int extra = E.count - kBlockData;
    for (int k = 0; k < extra; ++k) E.block[1 + k] = E.block[1 + kBlockData + k];
    E.count = extra;
}

// Appends a code's bits to the block buffer (whole bytes counted, the partial byte kept aside).
inline void store_code(int code) {
    const int total = E.acc_bits + P.bits;  // at most 7 + 12 bits
    const uint64_t v = E.acc | (uint64_t(code) << E.acc_bits);
    store64(E.block + 1 + E.count, v);
    const int whole = total >> 3;
    E.count += whole;
    E.acc = v >> (8 * whole);
    E.acc_bits = total & 7;
}

// The width of the next code: back to the initial width after a clear, one bit more once the
// next free code no longer fits (never more than 12 bits).
inline void adjust_width() {
    if (P.reset) {
        set_width(P.init_bits);
        P.reset = false;
    } else if (P.free_code > P.max_code) {
        set_width(P.bits + 1);
    }
}

// Outputs one code; a sub-block is written as soon as it holds 255 bytes.
void output_code(int code, int fd) {
    store_code(code);
    if (E.count >= kBlockData) flush_full_block(fd);
    adjust_width();
}

// A pixel after the first, in full: the zero string, a string not at its first dictionary slot,
// or a new string when the width grows or the table is full.
[[gnu::noinline]] int putc_slow(int c, uint32_t entry, int fd) {
    int code;
    uint32_t slot = dict_find(entry, &code);
    if (entry == kZeroString && code != 0 && !E.zero_safe) {
        // Whether the zero string is still reachable depends on the hash coder's slots.
        take_slots();
        slot = dict_find(entry, &code);
    }
    if (code != 0) {
        E.prefix = code;
        return 0;
    }
    // A new string: output the prefix, then enter the string or clear the table.
    E.failures = 0;
    store_code(E.prefix);
    if (E.count >= kBlockData) flush_full_block(fd);
    adjust_width();
    E.prefix = c;
    if (P.free_code < LZW_TABLE_SIZE) {
        enter_string(entry, slot);
    } else {
        forget_strings();
        P.free_code = P.first_free;
        P.reset = true;
        output_code(P.clear, fd);
    }
    return E.failures;
}

// The codes of `count` pixels, as putc_lzw gives them, with the coder's state in registers. The
// number of failed sub-block writes.
int encode_pixels(const uint16_t* values, int count, unsigned mask, int fd) {
    int failures = 0;
    int k = 0;
    if (count > 0 && E.first_pixel) {
        E.first_pixel = false;
        E.prefix = int(values[0] & mask & 0xFF);
        k = 1;
    }
    uint32_t prefix = uint32_t(E.prefix);
    uint64_t acc = E.acc;
    int acc_bits = E.acc_bits, bytes = E.count, strings = E.strings;
    int free_code = P.free_code, bits = P.bits, limit = P.limit;
    // The register copies go back to the coder's state around the calls that use it, and after.
    const auto spill = [&] {
        E.prefix = int(prefix);
        E.acc = acc;
        E.acc_bits = acc_bits;
        E.count = bytes;
        E.strings = strings;
        P.free_code = free_code;
    };
    uint8_t* const data = E.block + 1;
    uint32_t* const dict = g_dict;
    for (; k < count; ++k) {
        const uint32_t c = values[k] & mask & 0xFF;
        const uint32_t entry = (prefix << 8) | c;
        uint32_t slot = dict_hash_parts(prefix, kPixelMix.v[c]);
        uint32_t w = dict[slot];
        if ((w >> 12) != entry && w != kDictEmpty) {
            // Another string at its first slot: probe on to the string or to an empty slot.
            do {
                slot = (slot + 1) & (kDictSize - 1);
                w = dict[slot];
            } while ((w >> 12) != entry && w != kDictEmpty);
        }
        const bool hit = (w >> 12) == entry;
        if (hit && (entry != kZeroString || E.zero_safe)) {
            prefix = w & 0xFFF;
            continue;
        }
        if (hit || free_code >= limit || entry == kZeroString) {
            // The zero string, or a new string when the width grows or the table is full.
            spill();
            failures += putc_slow(int(c), entry, fd);
            prefix = uint32_t(E.prefix);
            acc = E.acc;
            acc_bits = E.acc_bits;
            bytes = E.count;
            strings = E.strings;
            free_code = P.free_code;
            bits = P.bits;
            limit = P.limit;
            continue;
        }
        // A new string outputs its prefix...
        const int total = acc_bits + bits;
        const uint64_t v = acc | (uint64_t(prefix) << acc_bits);
        store64(data + bytes, v);
        const int whole = total >> 3;
        bytes += whole;
        acc = v >> (8 * whole);
        acc_bits = total & 7;
        // ... and takes the next free code.
        E.entered[strings] = entry;
        E.dict_slot[strings] = uint16_t(slot);
        dict[slot] = (entry << 12) | uint32_t(free_code);
        ++strings;
        ++free_code;
        prefix = c;
        if (bytes >= kBlockData) {
            E.count = bytes;
            E.failures = 0;
            flush_full_block(fd);
            failures += E.failures;
            bytes = E.count;
        }
    }
    spill();
    return failures;
}

// Decoder ---------------------------------------------------------------------------------------

// Reads more of the file into g_in; false when nothing more came.
bool read_more(int fd) {
    if (D.in_eof) return false;
    if (D.in_pos > 0) {
        std::memmove(g_in, g_in + D.in_pos, size_t(D.in_len - D.in_pos));
        D.in_len -= D.in_pos;
        D.in_pos = 0;
    }
    const int want = kInSize - D.in_len;
    const int got = dos::read(fd, g_in + D.in_len, unsigned(want));
    if (got < want) D.in_eof = true;
    if (got <= 0) return false;
    D.in_len += got;
    return true;
}

// Moves the bytes not yet used to the start of g_flat and appends the data of further
// sub-blocks. The length byte 0 (the block terminator), the end of the file or a failed read ends
// the data.
[[gnu::noinline]] void fill_flat(int fd) {
    const int used = int(D.bit_pos >> 3);
    std::memmove(g_flat, g_flat + used, size_t(D.flat_len - used));
    D.flat_len -= used;
    D.bit_pos &= 7;
    while (!D.ended && D.flat_len <= kFlatSize - kBlockData) {
        if (D.in_pos >= D.in_len && !read_more(fd)) {
            D.ended = true;
            break;
        }
        const int len = g_in[D.in_pos];
        if (len == 0) {
            D.ended = true;
            break;
        }
        while (D.in_len - D.in_pos < 1 + len)
            if (!read_more(fd)) break;
        if (D.in_len - D.in_pos < 1 + len) {
            D.ended = true;
            break;
        }
        std::memcpy(g_flat + D.flat_len, g_in + D.in_pos + 1, size_t(len));
        D.flat_len += len;
        D.in_pos += 1 + len;
    }
    std::memset(g_flat + D.flat_len, 0, 8);
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian host
}

// Decodes codes into g_out until it holds kOutSize pixels or a code gives -1 (the end code, the
// end of the data, or a code the stream cannot hold). Each code's string is written back to
// front from its length. The pixels decoded, or -1 when the first code gave -1; when a later
// code did, pending_end delivers the -1 after the pixels before it.
[[gnu::noinline]] int decode_codes(int fd) {
    const int clear = P.clear, end = P.end;
    int bits = P.bits, max_code = P.max_code, free_code = P.free_code;
    bool reset = P.reset;
    int prev = D.prev, first = D.first;
    uint64_t bit_pos = D.bit_pos;
    uint64_t have_bits = uint64_t(D.flat_len) * 8;
    uint16_t* const prefix = D.prefix;
    uint8_t* const last = D.last;
    uint16_t* const length = D.length;
    uint8_t* const out = g_out;
    int n = 0;
    bool failed = false;
    while (n < kOutSize) {
        if (reset) {
            bits = P.init_bits;
            max_code = (1 << bits) - 1;
            reset = false;
        } else if (free_code > max_code && bits < LZW_MAX_BITS) {
            ++bits;
            max_code = (1 << bits) - 1;
        }
        if (bit_pos + unsigned(bits) > have_bits) {
            D.bit_pos = bit_pos;
            fill_flat(fd);
            bit_pos = D.bit_pos;
            have_bits = uint64_t(D.flat_len) * 8;
            if (bit_pos + unsigned(bits) > have_bits) {
                failed = true;
                break;
            }
        }
        int code = int((load64(g_flat + (bit_pos >> 3)) >> (bit_pos & 7)) & ((1u << bits) - 1));
        bit_pos += unsigned(bits);
        if (code == clear) {
            free_code = P.first_free;
            reset = true;
            prev = kNoCode;
            continue;
        }
        if (code == end) {
            failed = true;
            break;
        }
        if (prev == kNoCode) {
            // The first code of a stream or after a clear must be a literal: no string precedes it.
            if (code >= clear) {
                failed = true;
                break;
            }
            out[n++] = uint8_t(code);
            prev = first = code;
            continue;
        }
        if (code > free_code) {
            failed = true;
            break;
        }
        const int incode = code;
        int len;
        uint8_t* p;
        if (code == free_code) {
            // The string not yet in the table: the previous string plus its own first byte.
            len = length[prev] + 1;
            out[n + len - 1] = uint8_t(first);
            p = out + n + len - 2;
            code = prev;
        } else {
            len = length[code];
            p = out + n + len - 1;
        }
        while (code >= clear) {
            *p-- = last[code];
            code = prefix[code];
        }
        *p = uint8_t(code);
        first = code;
        if (free_code < LZW_TABLE_SIZE) {
            prefix[free_code] = uint16_t(prev);
            last[free_code] = uint8_t(code);
            length[free_code] = uint16_t(length[prev] + 1);
            ++free_code;
        }
        prev = incode;
        n += len;
    }
    P.bits = bits;
    P.max_code = max_code;
    P.free_code = free_code;
    P.reset = reset;
    D.prev = prev;
    D.first = first;
    D.bit_pos = bit_pos;
    if (failed) {
        if (n == 0) return -1;
        D.pending_end = true;
    }
    return n;
}

// Refills g_out and gives its first pixel, or -1.
[[gnu::noinline]] int next_pixels(int fd) {
    D.out_pos = D.out_len = 0;
    if (D.pending_end) {
        D.pending_end = false;
        return -1;
    }
    const int n = decode_codes(fd);
    if (n < 0) return -1;
    D.out_len = n;
    D.out_pos = 1;
    return g_out[0];
}

}  // namespace

int flush_buf(int length, int fd) {
    E.block[0] = uint8_t(length);
    int want = length + 1;
    return dos::write(fd, E.block, unsigned(want)) == want ? 0 : 1;
}

int init_lzw(int code_size, int fd) {
    (void)registered;
    if (code_size < LZW_MIN_CODE_SIZE || code_size > LZW_MAX_CODE_SIZE) return -1;
    if (!g_dict_ready) {
        for (uint32_t& w : g_dict) w = kDictEmpty;
        g_dict_ready = true;
    }
    forget_strings();
    set_params(code_size);
    E.count = 0;
    E.acc = 0;
    E.acc_bits = 0;
    E.failures = 0;
    E.prefix = 0;
    E.first_pixel = true;
    uint8_t b = uint8_t(code_size);
    if (dos::write(fd, &b, 1) != 1) return 1;
    output_code(P.clear, fd);
    return E.failures;
}

int putc_lzw(int pixel, int fd) {
    const uint16_t value = uint16_t(pixel & 0xFF);
    return encode_pixels(&value, 1, 0xFF, fd);
}

int putc_lzw_row(const uint16_t* values, int count, unsigned mask, int fd) {
    return encode_pixels(values, count, mask, fd);
}

int finish_lzw(int fd) {
    E.failures = 0;
    if (!E.first_pixel) output_code(E.prefix, fd);
    output_code(P.end, fd);
    if (E.acc_bits > 0) {
        // The last partial byte, zero-padded.
        E.block[1 + E.count++] = uint8_t(E.acc);
        if (E.count == kBlockData) {
            E.failures += flush_buf(kBlockData, fd);
            E.count = 0;
        }
    }
    if (E.count > 0) {
        E.failures += flush_buf(E.count, fd);
        E.count = 0;
    }
    E.acc = 0;
    E.acc_bits = 0;
    E.first_pixel = true;
    return E.failures;
}

int init_decomp(int code_size) {
    (void)registered;
    if (code_size < LZW_MIN_CODE_SIZE || code_size > LZW_MAX_CODE_SIZE) return -1;
    set_params(code_size);
    for (int k = 0; k < 256; ++k) {
        D.prefix[k] = 0;
        D.last[k] = uint8_t(k);
        D.length[k] = 1;
    }
    D.prev = kNoCode;
    D.first = 0;
    D.ended = false;
    D.in_pos = D.in_len = 0;
    D.in_eof = false;
    D.out_pos = D.out_len = 0;
    D.pending_end = false;
    D.flat_len = 0;
    D.bit_pos = 0;
    return 0;
}

int getc_lzw(int fd) {
    if (D.out_pos < D.out_len) return g_out[D.out_pos++];
    return next_pixels(fd);
}

int getc_lzw_row(uint16_t* pixels, int count, int fd) {
    int k = 0;
    while (k < count) {
        int n = D.out_len - D.out_pos;
        if (n <= 0) {
            const int p = next_pixels(fd);
            if (p < 0) return k;
            pixels[k++] = uint16_t(p);
            continue;
        }
        if (n > count - k) n = count - k;
        const uint8_t* from = g_out + D.out_pos;
        for (int i = 0; i < n; ++i) pixels[k + i] = from[i];
        k += n;
        D.out_pos += n;
    }
    return k;
}
