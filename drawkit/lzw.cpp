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
    // Block buffer: byte 0 the length, bytes 1..255 the data of the sub-block being built.
    uint8_t block[256] = {};
    int count = 0;       // whole data bytes in block (1..count are filled)
    uint32_t acc = 0;    // bits not yet stored, least significant first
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
    uint32_t acc = 0;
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

// Moves whole bytes from the bit accumulator into the block, writing each full sub-block.
void store_bytes(int fd) {
    while (E.acc_bits >= 8) {
        E.block[++E.count] = uint8_t(E.acc);
        E.acc >>= 8;
        E.acc_bits -= 8;
        if (E.count == kBlockData) {
            E.failures += flush_buf(kBlockData, fd);
            E.count = 0;
        }
    }
}

void output_code(int code, int fd) {
    E.acc |= uint32_t(code) << E.acc_bits;
    E.acc_bits += P.bits;
    store_bytes(fd);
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

int read_code(int fd) {
    if (P.reset) {
        P.bits = P.init_bits;
        P.max_code = (1 << P.bits) - 1;
        P.reset = false;
    } else if (P.free_code > P.max_code && P.bits < LZW_MAX_BITS) {
        ++P.bits;
        P.max_code = (1 << P.bits) - 1;
    }
    while (D.acc_bits < P.bits) {
        int b;
        if (D.block_pos < D.block_len) {
            b = D.block[D.block_pos++];
        } else if ((b = next_block_byte(fd)) < 0) {
            return -1;
        }
        D.acc |= uint32_t(b) << D.acc_bits;
        D.acc_bits += 8;
    }
    int code = int(D.acc & ((1u << P.bits) - 1));
    D.acc >>= P.bits;
    D.acc_bits -= P.bits;
    return code;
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
    E.failures = 0;
    const int c = pixel & 0xFF;
    if (E.first_pixel) {
        E.first_pixel = false;
        E.prefix = c;
        return 0;
    }
    const int32_t key = (int32_t(c) << LZW_MAX_BITS) + E.prefix;
    int i = (c << 4) ^ E.prefix;
    if (E.htab[i] == key) {
        E.prefix = E.codetab[i];
        return 0;
    }
    if (E.htab[i] >= 0) {
        const int step = i == 0 ? 1 : LZW_HASH_SIZE - i;
        for (;;) {
            i -= step;
            if (i < 0) i += LZW_HASH_SIZE;
            if (E.htab[i] == key) {
                E.prefix = E.codetab[i];
                return 0;
            }
            if (E.htab[i] <= 0) break;
        }
    }
    output_code(E.prefix, fd);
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

int finish_lzw(int fd) {
    E.failures = 0;
    if (!E.first_pixel) output_code(E.prefix, fd);
    output_code(P.end, fd);
    if (E.acc_bits > 0) {
        E.acc_bits = 8;  // the last partial byte, zero-padded
        store_bytes(fd);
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
    int code = read_code(fd);
    if (code < 0) return -1;
    while (code == P.clear) {
        P.free_code = P.first_free;
        P.reset = true;
        D.prev = kNoCode;
        code = read_code(fd);
        if (code < 0) return -1;
    }
    if (code == P.end) return -1;
    if (D.prev == kNoCode) {
        // The first code of a stream or after a clear must be a literal: no string precedes it.
        if (code >= P.clear) return -1;
        D.prev = code;
        D.first = code;
        return code;
    }
    const int incode = code;
    if (code > P.free_code) return -1;
    if (code == P.free_code) {
        // The string not yet in the table: the previous string plus its own first byte.
        D.stack[D.sp++] = uint8_t(D.first);
        code = D.prev;
    }
    if (code < P.clear) {
        // A single byte: no stack needed.
        D.first = code;
        if (P.free_code < LZW_TABLE_SIZE) {
            D.prefix[P.free_code] = uint16_t(D.prev);
            D.last[P.free_code] = uint8_t(code);
            ++P.free_code;
        }
        D.prev = incode;
        return code;
    }
    while (code >= P.clear) {
        if (D.sp >= LZW_TABLE_SIZE) return -1;
        D.stack[D.sp++] = D.last[code];
        code = D.prefix[code];
    }
    D.first = D.last[code];
    D.stack[D.sp++] = uint8_t(D.first);
    if (P.free_code < LZW_TABLE_SIZE) {
        D.prefix[P.free_code] = uint16_t(D.prev);
        D.last[P.free_code] = uint8_t(D.first);
        ++P.free_code;
    }
    D.prev = incode;
    return D.stack[--D.sp];
}
