// GIF: the GIF file module (container: header, screen and image descriptors, colour tables,
// extension blocks); the image data is coded by LZW.
#include "drawkit/gif.h"

#include "drawkit/lzw.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

#include <cstring>

namespace {

constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kTrailer = 0x3B;
constexpr int kPaletteBytes = 256 * 3;
constexpr int kMaxEdge = 32767;

// Module state: the open file's colour bits (writing).
struct GifState {
    int bits = 0;      // k: 2^k colour-table entries
    uint16_t mask = 0; // 2^k - 1, applied to every pixel written
    int open_files = 0; // GIF files between a successful OpenGIF and their CloseGIF
};

GifState G;

// Zeroes the mask and the open-file count only; it closes no descriptor and frees no palette.
void reset_gif() { G = GifState{}; }

const bool registered = (pc::Machine::on_reset(reset_gif), true);

// Builds the word byte by byte, so neither host byte order nor alignment matters: bytes 40h 01h
// give 0140h, or 320.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void put16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// A short count fails just as an error does, so a file cut off inside a field is reported by the
// read of that field.
bool read_exact(int fd, void* buf, unsigned n) { return dos::read(fd, buf, n) == int(n); }
bool write_exact(int fd, const void* buf, unsigned n) { return dos::write(fd, buf, n) == int(n); }

int read_byte(int fd) {
    uint8_t b;
    return read_exact(fd, &b, 1) ? b : -1;
}

// A palette buffer of 256 entries, zero-filled, so any 8-bit index stays inside it.
uint8_t* alloc_palette() {
    // The buffer passes to the caller; once stored in a record being read, CloseGIF frees it.
    auto* p = static_cast<uint8_t*>(dos::malloc(kPaletteBytes));
    if (p) std::memset(p, 0, kPaletteBytes);
    return p;
}

// A file without colours means grey: entry i = i x 255 / (colors - 1).
void grey_ramp(uint8_t* pal, unsigned colors) {
    // Four colours give 0, 85, 170 and 255; a single colour gives 0, and the test keeps the
    // divisor from being zero.
    for (unsigned i = 0; i < colors; ++i) {
        uint8_t v = uint8_t(colors > 1 ? i * 255 / (colors - 1) : 0);
        pal[3 * i] = pal[3 * i + 1] = pal[3 * i + 2] = v;
    }
}

// The -1 makes WriteGIF, ReadGIF and CloseGIF refuse the record, so a failed open needs no close.
int fail_close(IMAGE_FILE* image, int code) {
    dos::close(image->fd);
    image->fd = -1;
    return code;
}

int open_write(const char* name, IMAGE_FILE* image) {
    if (image->colors < 2 || image->colors > 256) return IMG_ERR_UNSUPPORTED;
    if (image->width <= 0 || image->height <= 0) return IMG_ERR_FORMAT;
    // The table size must be a power of two: 5 colours give k = 3 and 8 entries. With at most 256
    // colours k stops at 8, which keeps the table within `head`.
    int k = 1;
    while ((1u << k) < image->colors) ++k;
    const unsigned entries = 1u << k;

    int fd = dos::open(name, dos::O_RDWR_ | dos::O_CREAT_ | dos::O_TRUNC_ | dos::O_BINARY_);
    if (fd < 0) return IMG_ERR_OPEN;
    image->fd = int16_t(fd);

    uint8_t head[13 + kPaletteBytes + 10];
    std::memcpy(head, "GIF87a", 6);
    put16(head + 6, uint16_t(image->width));
    put16(head + 8, uint16_t(image->height));
    // The top bit announces the colour table and the low three bits hold k - 1: 16 colours give
    // D3h, from which open_read gets back 1 << (3 + 1).
    head[10] = uint8_t(0xD0 | (k - 1));
    head[11] = 0;
    head[12] = 0;
    uint8_t* table = head + 13;
    // Entries past the caller's colours stay black, as does the whole table when no palette is
    // given.
    std::memset(table, 0, 3 * entries);
    if (image->palette) std::memcpy(table, image->palette, 3u * image->colors);
    uint8_t* desc = table + 3 * entries;
    desc[0] = kImageSeparator;
    put16(desc + 1, 0);
    put16(desc + 3, 0);
    put16(desc + 5, uint16_t(image->width));
    put16(desc + 7, uint16_t(image->height));
    desc[9] = 0;
    const unsigned len = unsigned(desc + 10 - head);
    if (!write_exact(fd, head, len)) return fail_close(image, IMG_ERR_FORMAT);

    G.bits = k;
    G.mask = uint16_t(entries - 1);
    // Only the code size is raised to the codec's minimum; the colour table and the pixel mask
    // keep the size given by k.
    if (init_lzw(k < LZW_MIN_CODE_SIZE ? LZW_MIN_CODE_SIZE : k, fd) != 0)
        return fail_close(image, IMG_ERR_FORMAT);
    return IMG_OK;
}

int open_read(const char* name, IMAGE_FILE* image) {
    image->palette = nullptr;
    int fd = dos::open(name, dos::O_RDONLY_ | dos::O_BINARY_);
    if (fd < 0) return IMG_ERR_OPEN;
    image->fd = int16_t(fd);

    uint8_t head[13];
    if (!read_exact(fd, head, 6) ||
        (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0))
        return fail_close(image, IMG_ERR_FORMAT);
    if (!read_exact(fd, head + 6, 7)) return fail_close(image, IMG_ERR_FORMAT);
    // The record's signed sizes are all a caller has to size its buffers: the screen must lie
    // within 1..32767 in both directions, as an image must.
    const unsigned screen_w = le16(head + 6), screen_h = le16(head + 8);
    if (screen_w == 0 || screen_h == 0 || screen_w > kMaxEdge || screen_h > kMaxEdge)
        return fail_close(image, IMG_ERR_FORMAT);
    // This stays the screen's size. ReadGIF passes the callback the image's own position and
    // width, which may differ.
    image->width = int16_t(screen_w);
    image->height = int16_t(screen_h);
    const uint8_t flags = head[10];
    image->colors = uint16_t(1u << ((flags & 7) + 1));

    uint8_t* pal = alloc_palette();
    if (!pal) return fail_close(image, IMG_ERR_MEMORY);
    if (flags & 0x80) {
        if (!read_exact(fd, pal, 3u * image->colors)) {
            // The record does not hold the buffer yet, so CloseGIF could not free it.
            dos::free(pal);
            return fail_close(image, IMG_ERR_FORMAT);
        }
    } else {
        grey_ramp(pal, image->colors);
    }
    image->palette = pal;
    image->flags |= IMG_PALETTE;
    return IMG_OK;
}

// Skips the sub-blocks of an extension up to and including its zero-length terminator.
bool skip_sub_blocks(int fd) {
    // Lengths 5, 3, 0 skip eight data bytes and stop after the zero. A seek may pass the end of
    // the file, in which case the next length read fails.
    for (;;) {
        int len = read_byte(fd);
        if (len < 0) return false;
        if (len == 0) return true;
        if (dos::lseek(fd, len, dos::SEEK_CUR_) < 0) return false;
    }
}

}  // namespace

int OpenGIF(const char* name, IMAGE_FILE* image, int mode) {
    (void)registered;
    // Only the write bit survives from `mode`, and flags left from an earlier use of the record
    // are dropped.
    image->flags = int16_t(mode & IMG_WRITE);
    image->fd = -1;
    const int result = (mode & IMG_WRITE) ? open_write(name, image) : open_read(name, image);
    if (result == IMG_OK) ++G.open_files;
    return result;
}

// Non-zero while a GIF file is open: the codec's tables belong to that file, so nothing else
// (the event system's screen save) may start another GIF operation meanwhile.
int gif_operation_open() { return G.open_files > 0; }

int WriteGIF(IMAGE_FILE* image, const uint16_t* row) {
    if (!(image->flags & IMG_WRITE) || image->fd < 0) return IMG_ERR_OPEN;
    // `row` must hold image->width pixels. Rows are not counted here, so the caller has to supply
    // image->height of them.
    const int failures = putc_lzw_row(row, image->width, G.mask, image->fd);
    return failures ? IMG_ERR_FORMAT : IMG_OK;
}

int ReadGIF(IMAGE_FILE* image, ROW_CALLBACK callback) {
    if ((image->flags & IMG_WRITE) || image->fd < 0) return IMG_ERR_OPEN;
    const int fd = image->fd;
    for (;;) {
        int b = read_byte(fd);
        if (b < 0) return IMG_ERR_FORMAT;
        // A file that ends without an image succeeds with no callback made.
        if (b == kTrailer) return IMG_OK;
        if (b == kImageSeparator) break;
        if (b != kExtension) return IMG_ERR_FORMAT;
        // The byte read first is the extension's label, which is dropped; every kind of extension
        // is skipped alike.
        if (read_byte(fd) < 0 || !skip_sub_blocks(fd)) return IMG_ERR_FORMAT;
    }

    uint8_t desc[9];
    if (!read_exact(fd, desc, 9)) return IMG_ERR_FORMAT;
    const unsigned left = le16(desc), top = le16(desc + 2);
    const unsigned width = le16(desc + 4), height = le16(desc + 6);
    const uint8_t flags = desc[8];
    // Callbacks take signed 16-bit coordinates: the image's last column and row must be 32767 or less.
    if (width == 0 || height == 0 || left + width - 1 > kMaxEdge || top + height - 1 > kMaxEdge)
        return IMG_ERR_FORMAT;

    auto* pixels = static_cast<uint16_t*>(dos::malloc(width * sizeof(uint16_t)));
    if (!pixels) return IMG_ERR_MEMORY;
    // Errors from here on free the row buffer but leave the file and palette to CloseGIF, which
    // the caller still has to call.
    auto fail = [&](int code) {
        dos::free(pixels);
        return code;
    };

    if (flags & 0x80) {
        const unsigned entries = 1u << ((flags & 7) + 1);
        if (!image->palette) {
            image->palette = alloc_palette();
            if (!image->palette) return fail(IMG_ERR_MEMORY);
        }
        // The image's own table overwrites the screen's colours in place. At most 256 entries are
        // read, which is what alloc_palette provides.
        if (!read_exact(fd, image->palette, 3 * entries)) return fail(IMG_ERR_FORMAT);
        image->colors = uint16_t(entries);
        image->flags |= IMG_PALETTE;
    }

    int code_size = read_byte(fd);
    if (code_size < 0 || init_decomp(code_size) != 0) return fail(IMG_ERR_FORMAT);

    // For 10 interlaced rows the passes deliver 0 8, then 4, then 2 6, then 1 3 5 7 9.
    static constexpr unsigned kStart[4] = {0, 4, 2, 1};
    static constexpr unsigned kStep[4] = {8, 8, 4, 2};
    const bool interlaced = (flags & 0x40) != 0;
    const int passes = interlaced ? 4 : 1;
    int result = IMG_OK;
    bool stopped = false;
    for (int pass = 0; pass < passes && !stopped; ++pass) {
        const unsigned start = interlaced ? kStart[pass] : 0;
        const unsigned step = interlaced ? kStep[pass] : 1;
        for (unsigned r = start; r < height; r += step) {
            if (getc_lzw_row(pixels, int(width), fd) < int(width)) return fail(IMG_ERR_UNSUPPORTED);
            // The same buffer serves every row, so a callback must copy pixels it wants to keep. A
            // non-zero result ends both loops and still returns IMG_OK.
            if (callback(int16_t(left), int16_t(top + r), pixels, int16_t(width)) != 0) {
                stopped = true;
                break;
            }
        }
    }
    dos::free(pixels);
    return result;
}

int CloseGIF(IMAGE_FILE* image) {
    if (image->fd < 0) return IMG_ERR_OPEN;
    int result = IMG_OK;
    if (image->flags & IMG_WRITE) {
        const int fd = image->fd;
        // The codec's remaining output must precede the tail, whose zero byte ends the data
        // sub-blocks before the trailer. The tail is written even when the flush failed, and the
        // file is closed either way.
        const int failures = finish_lzw(fd);
        static constexpr uint8_t tail[2] = {0, kTrailer};
        if (!write_exact(fd, tail, 2) || failures != 0) result = IMG_ERR_FORMAT;
    } else if (image->palette) {
        // Only a palette from reading is freed; when writing, it belongs to the caller.
        dos::free(image->palette);
        image->palette = nullptr;
    }
    dos::close(image->fd);
    // A second CloseGIF on this record now returns early, so the open-file count drops once per
    // file.
    image->fd = -1;
    if (G.open_files > 0) --G.open_files;
    return result;
}
