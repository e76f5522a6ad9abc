// LZW: GIF's variable-length LZW codec.
//
// The encoder is the classic open-addressing hash coder (5003 slots, keys pixel x 4096 + prefix);
// it clears the table when all 4096 codes are used. Codes are packed least significant bit first
// into 255-byte sub-blocks. The decoder rebuilds the strings from prefix and last-byte tables and
// emits each string's bytes from a stack, without recursion.
#include "drawkit/lzw.h"

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"


namespace {

constexpr int kNoCode = -1;
constexpr int kBlockData = 255;  // data bytes of a full sub-block
constexpr int kStackSize = LZW_TABLE_SIZE + 8;
constexpr int kSlack = 4;        // the encoder stores three bytes at once past the last whole byte

struct Params {
    int init_bits = 0;   // initial code width
    int clear = 0;       // clear code
    int end = 0;         // end code
    int first_free = 0;  // first code after clear and end
    int bits = 0;        // current code width
    int max_code = 0;    // largest code of the current width
    int free_code = 0;   // next free code
    bool reset = false;  // width returns to init_bits after a clear
};

struct Encoder {
    int32_t htab[LZW_HASH_SIZE] = {};
    uint16_t codetab[LZW_HASH_SIZE] = {};
    int prefix = 0;
    bool first_pixel = true;
    // Block buffer: byte 0 the length, bytes 1..255 the data of the sub-block being built (and a
    // few bytes of room beyond, for the bytes of a code that completes the sub-block).
    uint8_t block[256 + kSlack] = {};
    int count = 0;       // whole data bytes in block (1..count are filled)
    uint32_t acc = 0;    // bits of the last, partial byte (fewer than 8), least significant first
    int acc_bits = 0;
    int failures = 0;    // failed sub-block writes of the current call
};

struct Decoder {
    uint16_t prefix[LZW_TABLE_SIZE] = {};
    uint8_t last[LZW_TABLE_SIZE] = {};
    uint8_t stack[kStackSize] = {};
    int sp = 0;
    int prev = kNoCode;  // previous code, or none after init and after a clear
    int first = 0;       // first byte of the last string
    uint64_t acc = 0;    // input bits not yet used, least significant first
    int acc_bits = 0;
    uint8_t block[256] = {};
    int block_len = 0;   // data bytes of the current input sub-block
    int block_pos = 0;   // next byte to take
    bool ended = false;  // the block terminator or a read failure was met
};

Params P;
Encoder E;
Decoder D;

void set_params(int code_size) {
    P.init_bits = code_size + 1;
    P.clear = 1 << code_size;
    P.end = P.clear + 1;
    P.first_free = P.clear + 2;
    P.free_code = P.first_free;
    P.bits = P.init_bits;
    P.max_code = (1 << P.bits) - 1;
    P.reset = false;
}

void reset_lzw() {
    P = Params{};
    E = Encoder{};
    D = Decoder{};
}

const bool registered = (pc::Machine::on_reset(reset_lzw), true);

// Encoder ---------------------------------------------------------------------------------------

void clear_hash() {
    for (int32_t& k : E.htab) k = -1;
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
    const uint32_t v = E.acc | (uint32_t(code) << E.acc_bits);
    const int count = E.count;
    uint8_t* out = E.block + 1 + count;
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
    out[2] = uint8_t(v >> 16);
    const int whole = total >> 3;
    E.count = count + whole;
    E.acc = v >> (8 * whole);
    E.acc_bits = total & 7;
}

// The width of the next code: back to the initial width after a clear, one bit more once the
// next free code no longer fits (never more than 12 bits).
inline void adjust_width() {
    if (P.reset) {
        P.bits = P.init_bits;
        P.max_code = (1 << P.bits) - 1;
        P.reset = false;
    } else if (P.free_code > P.max_code) {
        ++P.bits;
        P.max_code = P.bits >= LZW_MAX_BITS ? LZW_TABLE_SIZE : (1 << P.bits) - 1;
        if (P.bits > LZW_MAX_BITS) P.bits = LZW_MAX_BITS;
    }
}

// Outputs one code; a sub-block is written as soon as it holds 255 bytes.
void output_code(int code, int fd) {
    store_code(code);
    if (E.count >= kBlockData) flush_full_block(fd);
    adjust_width();
}

// The rest of a new string's work when its prefix code filled the sub-block or the table is
// full: write the sub-block, then enter the string or clear the table.
[[gnu::noinline]] int putc_new_string_slow(int c, int32_t key, int i, int fd) {
    E.failures = 0;
    if (E.count >= kBlockData) flush_full_block(fd);
    adjust_width();
    E.prefix = c;
    if (P.free_code < LZW_TABLE_SIZE) {
        E.codetab[i] = uint16_t(P.free_code++);
        E.htab[i] = key;
    } else {
        clear_hash();
        P.free_code = P.first_free;
        P.reset = true;
        output_code(P.clear, fd);
    }
    return E.failures;
}

// A pixel whose string is not at its first hash slot: probe on; when the string is new, output
// the prefix and enter the string (or clear the table when it is full). The common case makes no
// call, so it stays cheap.
[[gnu::noinline]] int putc_probe(int c, int32_t key, int i, int fd) {
    if (E.htab[i] >= 0) {
        const int step = i == 0 ? 1 : LZW_HASH_SIZE - i;
        for (;;) {
            i -= step;
            if (i < 0) i += LZW_HASH_SIZE;
            const int32_t k = E.htab[i];
            if (k == key) {
                E.prefix = E.codetab[i];
                return 0;
            }
            if (k <= 0) break;
        }
    }
    store_code(E.prefix);
    if (E.count >= kBlockData || P.free_code >= LZW_TABLE_SIZE) return putc_new_string_slow(c, key, i, fd);
    adjust_width();
    E.prefix = c;
    E.codetab[i] = uint16_t(P.free_code++);
    E.htab[i] = key;
    return 0;
}

// Decoder ---------------------------------------------------------------------------------------

int next_block_byte(int fd) {
    if (D.block_pos >= D.block_len) {
        if (D.ended) return -1;
        uint8_t len = 0;
        if (dos::read(fd, &len, 1) != 1 || len == 0) {
            D.ended = true;
            return -1;
        }
        if (dos::read(fd, D.block, len) != int(len)) {
            D.ended = true;
            return -1;
        }
        D.block_len = len;
        D.block_pos = 0;
    }
    return D.block[D.block_pos++];
}

inline void adjust_read_width() {
    if (P.reset) {
        P.bits = P.init_bits;
        P.max_code = (1 << P.bits) - 1;
        P.reset = false;
    } else if (P.free_code > P.max_code && P.bits < LZW_MAX_BITS) {
        ++P.bits;
        P.max_code = (1 << P.bits) - 1;
    }
}

// Takes the next code's bits, least significant first, refilling from the input sub-blocks.
int read_code(int fd) {
    adjust_read_width();
    const int bits = P.bits;
    uint64_t acc = D.acc;
    int acc_bits = D.acc_bits;
    while (acc_bits < bits) {
        const int b = next_block_byte(fd);
        if (b < 0) {
            D.acc = acc;
            D.acc_bits = acc_bits;
            return -1;
        }
        acc |= uint64_t(b) << acc_bits;
        acc_bits += 8;
    }
    D.acc = acc >> bits;
    D.acc_bits = acc_bits - bits;
    return int(acc & ((1u << bits) - 1));
}

// Decodes a code that is neither a clear code nor preceded by a clear: its first byte is
// returned, the rest of its string is left on the stack.
inline int decode_string(int code) {
    const int clear = P.clear;
    if (code == P.end) return -1;
    if (D.prev == kNoCode) {
        // The first code of a stream or after a clear must be a literal: no string precedes it.
        if (code >= clear) return -1;
        D.prev = code;
        D.first = code;
        return code;
    }
    const int incode = code;
    const int free_code = P.free_code;
    if (code > free_code) return -1;
    uint8_t* sp = D.stack + D.sp;
    uint8_t* const top = D.stack + LZW_TABLE_SIZE;
    if (code == free_code) {
        // The string not yet in the table: the previous string plus its own first byte.
        *sp++ = uint8_t(D.first);
        code = D.prev;
    }
    while (code >= clear) {
        if (sp >= top) {
            D.sp = int(sp - D.stack);
            return -1;
        }
        *sp++ = D.last[code];
        code = D.prefix[code];
    }
    D.first = code;
    if (free_code < LZW_TABLE_SIZE) {
        D.prefix[free_code] = uint16_t(D.prev);
        D.last[free_code] = uint8_t(code);
        P.free_code = free_code + 1;
    }
    D.prev = incode;
    D.sp = int(sp - D.stack);
    return code;
}

void clear_code() {
    P.free_code = P.first_free;
    P.reset = true;
    D.prev = kNoCode;
}

// The next code, read a byte at a time (near the end of a sub-block).
[[gnu::noinline]] int decode_code_slow(int fd) {
    int code = read_code(fd);
    if (code < 0) return -1;
    while (code == P.clear) {
        clear_code();
        code = read_code(fd);
        if (code < 0) return -1;
    }
    return decode_string(code);
}

// The next code while the current sub-block still holds three bytes, which cover any code.
[[gnu::noinline]] int decode_code(int fd) {
    int acc_bits = D.acc_bits;
    const int pos = D.block_pos;
    if (acc_bits < LZW_MAX_BITS && D.block_len - pos < 3) return decode_code_slow(fd);
    adjust_read_width();
    const int bits = P.bits;
    uint64_t acc = D.acc;
    if (acc_bits < bits) {
        const uint8_t* in = D.block + pos;
        acc |= uint64_t(in[0] | (in[1] << 8) | (in[2] << 16)) << acc_bits;
        acc_bits += 24;
        D.block_pos = pos + 3;
    }
    D.acc = acc >> bits;
    D.acc_bits = acc_bits - bits;
    const int code = int(acc & ((1u << bits) - 1));
    if (code != P.clear) return decode_string(code);
    clear_code();
    return decode_code_slow(fd);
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
    set_params(code_size);
    E.count = 0;
    E.acc = 0;
    E.acc_bits = 0;
    E.failures = 0;
    E.prefix = 0;
    E.first_pixel = true;
    clear_hash();
    uint8_t b = uint8_t(code_size);
    if (dos::write(fd, &b, 1) != 1) return 1;
    output_code(P.clear, fd);
    return E.failures;
}

int putc_lzw(int pixel, int fd) {
    const int c = pixel & 0xFF;
    if (E.first_pixel) {
        E.first_pixel = false;
        E.prefix = c;
        return 0;
    }
    // Most pixels extend a known string found at its first slot.
    const int prefix = E.prefix;
    const int32_t key = (int32_t(c) << LZW_MAX_BITS) + prefix;
    const int i = (c << 4) ^ prefix;
    if (E.htab[i] == key) {
        E.prefix = E.codetab[i];
        return 0;
    }
    return putc_probe(c, key, i, fd);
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
    }
    D.sp = 0;
    D.prev = kNoCode;
    D.first = 0;
    D.acc = 0;
    D.acc_bits = 0;
    D.block_len = 0;
    D.block_pos = 0;
    D.ended = false;
    return 0;
}

int getc_lzw(int fd) {
    if (D.sp > 0) return D.stack[--D.sp];
    return decode_code(fd);
}
