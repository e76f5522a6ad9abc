// BMP: the BMP file module (file and information headers, palette, padded rows).
#include "drawkit/bmp.h"

#include "drawkit/imgfile.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

#include <cstring>

namespace {

using namespace imgfile;

// Reads and writes uncompressed BMP files one row at a time, with pixels held as palette indices
// or 15-bit colours. Opening parses or writes the headers and leaves the row layout in S, which
// the read, write and close calls then rely on, so one BMP file can be in use at a time. A written
// file starts with a placeholder file header; closing fills in the size and the pixel offset once
// the rows are out. A write that fails ends with the file being removed.
constexpr int kMaxEdge = 32767;
constexpr int kHeaders = BMP_FILE_HEADER + BMP_INFO_HEADER;

struct BmpState {
    uint8_t file_header[BMP_FILE_HEADER] = {};
    uint8_t info[BMP_INFO_HEADER] = {};
    bool core = false;          // the file has the 12-byte core header
    bool top_down = false;      // rows stored from the top (negative height)
    int bits = 0;
    uint32_t palette_at = 0;    // file offset of the palette
    uint32_t entries = 0;       // palette entries in the file
    uint32_t data_at = 0;       // file offset of the pixel rows
    uint32_t row_size = 0;      // padded bytes a row
    uint8_t* row_buffer = nullptr;  // the writer's row
    bool write_failed = false;
    imgfile::WriteNames names;  // the file being written: final and temporary name
};

BmpState S;

[[maybe_unused]] const bool registered = (pc::Machine::on_reset([] { S = BmpState{}; }), true);


// Rounds the row up to whole bytes, then to a multiple of four as BMP requires. Five pixels of 24
// bits are 120 bits, 15 bytes, stored as 16.
uint32_t padded_row(uint32_t width, int bits) { return ((width * uint32_t(bits) + 7) / 8 + 3) / 4 * 4; }

// Closes and removes a file whose writing failed: no half-written file stays under its name.
int fail_remove(IMAGE_FILE* image, int code) {
    if (S.row_buffer) dos::free(S.row_buffer);
    // With the pointer null, a later WriteBMP refuses to run and the buffer cannot be freed twice.
    S.row_buffer = nullptr;
    return imgfile::fail_remove(image, S.names, code);
}

void fill_file_header(uint32_t size, uint32_t data_at) {
    uint8_t* h = S.file_header;
    std::memset(h, 0, BMP_FILE_HEADER);
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, size);
    put32(h + 10, data_at);
}

int open_write(const char* path, IMAGE_FILE* image) {
    if (image->width <= 0 || image->height <= 0) return IMG_ERR_FORMAT;
    // Takes the smallest of three depths that holds the colour count: 16 colours give 4 bits, 17
    // to 256 give 8, more give 24. One-bit files are read but not written.
    const int bits = image->colors <= 16 ? 4 : image->colors <= 256 ? 8 : 24;
    // Refused before anything is created.
    if (bits != 24 && !image->palette) return IMG_ERR_UNSUPPORTED;
    if (create_for_writing(path, image, S.names) != IMG_OK) return IMG_ERR_OPEN;
    const int fd = image->fd;
    S.write_failed = false;

    // Reserves the header's place; neither the size nor the pixel offset is known yet, and
    // CloseBMP writes both.
    fill_file_header(0, 0);
    if (!write_exact(fd, S.file_header, BMP_FILE_HEADER)) return fail_remove(image, IMG_ERR_FORMAT);
    uint8_t* h = S.info;
    std::memset(h, 0, BMP_INFO_HEADER);
    put32(h, BMP_INFO_HEADER);
    put32(h + 4, uint32_t(image->width));
    put32(h + 8, uint32_t(image->height));
    put16(h + 12, 1);
    put16(h + 14, unsigned(bits));
    // A count of zero means the full 2^bits palette, so only a shorter one is recorded: 200
    // colours at 8 bits store 200, while 256 leave the field zero.
    if (bits != 24 && image->colors < (1u << bits)) put32(h + 32, image->colors);
    S.bits = bits;
    S.row_size = padded_row(uint32_t(image->width), bits);
    S.row_buffer = static_cast<uint8_t*>(dos::malloc(S.row_size));
    if (!S.row_buffer) return fail_remove(image, IMG_ERR_MEMORY);
    if (!write_exact(fd, h, BMP_INFO_HEADER)) return fail_remove(image, IMG_ERR_FORMAT);
    if (bits != 24) {
        const unsigned entries = image->colors;
        auto* pal = static_cast<uint8_t*>(dos::malloc(4u * entries));
        if (!pal) return fail_remove(image, IMG_ERR_MEMORY);
        for (unsigned i = 0; i < entries; ++i) {
            // The image keeps red, green, blue; the file wants blue, green, red and a zero byte.
            pal[4 * i] = image->palette[3 * i + 2];
            pal[4 * i + 1] = image->palette[3 * i + 1];
            pal[4 * i + 2] = image->palette[3 * i];
            pal[4 * i + 3] = 0;
        }
        const bool written = write_exact(fd, pal, 4u * entries);
        dos::free(pal);
        if (!written) return fail_remove(image, IMG_ERR_FORMAT);
    }
    // The position after headers and palette is where the rows begin: 14 + 40 + 4 * 16 = 118 for
    // 16 colours, 54 for 24 bits.
    const long at = dos::lseek(fd, 0, dos::SEEK_CUR_);
    if (at < 0) return fail_remove(image, IMG_ERR_FORMAT);
    S.data_at = uint32_t(at);
    return IMG_OK;
}

int open_read(const char* path, IMAGE_FILE* image) {
    if (open_for_reading(path, image) != IMG_OK) return IMG_ERR_OPEN;
    const int fd = image->fd;
    if (!read_exact(fd, S.file_header, BMP_FILE_HEADER) || S.file_header[0] != 'B' || S.file_header[1] != 'M')
        return fail_close(image, IMG_ERR_FORMAT);
    uint8_t* h = S.info;
    std::memset(h, 0, BMP_INFO_HEADER);
    // The size field comes first because it decides how many bytes follow and how wide the width
    // and height fields are.
    if (!read_exact(fd, h, 4)) return fail_close(image, IMG_ERR_FORMAT);
    const uint32_t header_size = le32(h);
    int32_t width, height;
    if (header_size == BMP_CORE_HEADER) {
        if (!read_exact(fd, h + 4, BMP_CORE_HEADER - 4)) return fail_close(image, IMG_ERR_FORMAT);
        S.core = true;
        width = le16(h + 4);
        height = le16(h + 6);  // unsigned words: a core file is always bottom-up
        S.bits = le16(h + 10);
        // The core header has no colour count; zero becomes the full 2^bits below.
        S.entries = 0;
    } else if (header_size >= BMP_INFO_HEADER) {
        // The 108- and 124-byte headers begin with the 40-byte one; their palette follows them.
        if (!read_exact(fd, h + 4, BMP_INFO_HEADER - 4)) return fail_close(image, IMG_ERR_FORMAT);
        // Only compression type 0, plain rows, is accepted, since ReadBMP expects each row to take
        // exactly row_size bytes.
        if (le32(h + 16) != 0) return fail_close(image, IMG_ERR_FORMAT);
        S.core = false;
        width = int32_t(le32(h + 4));
        height = int32_t(le32(h + 8));
        S.bits = le16(h + 14);
        S.entries = le32(h + 32);
    } else {
        return fail_close(image, IMG_ERR_FORMAT);
    }
    if (S.bits != 1 && S.bits != 4 && S.bits != 8 && S.bits != 24) return fail_close(image, IMG_ERR_UNSUPPORTED);
    S.top_down = height < 0;
    // Negated in 64 bits because the most negative 32-bit height has no positive 32-bit
    // counterpart. The edge limit below then keeps both sizes within the image's int16_t fields.
    const int64_t rows = S.top_down ? -int64_t(height) : height;
    if (width < 1 || width > kMaxEdge || rows < 1 || rows > kMaxEdge) return fail_close(image, IMG_ERR_UNSUPPORTED);
    if (S.bits != 24) {
        const uint32_t most = 1u << S.bits;
        // This bound also keeps the palette read in ReadBMP within its buffer of 256 four-byte
        // entries.
        if (S.entries > most) return fail_close(image, IMG_ERR_FORMAT);
        if (S.entries == 0) S.entries = most;
    }
    S.palette_at = BMP_FILE_HEADER + header_size;
    S.data_at = le32(S.file_header + 10);
    S.row_size = padded_row(uint32_t(width), S.bits);
    image->width = int16_t(width);
    image->height = int16_t(rows);
    // Counts every value a pixel can hold, even when the file lists fewer palette entries.
    image->colors = S.bits == 24 ? IMG_DIRECT_COLORS : uint16_t(1u << S.bits);
    return IMG_OK;
}

void convert_row(const uint8_t* in, uint16_t* out, int width) {
    switch (S.bits) {
    case 1:
        // The leftmost pixel sits in the highest bit: pixel 9 is byte 1 shifted right by 6.
        for (int x = 0; x < width; ++x) out[x] = uint16_t((in[x / 8] >> (7 - x % 8)) & 1);
        break;
    case 4:
        for (int x = 0; x < width; ++x) out[x] = uint16_t((x & 1) ? in[x / 2] & 0x0F : in[x / 2] >> 4);
        break;
    case 8:
        for (int x = 0; x < width; ++x) out[x] = in[x];
        break;
    default:
        for (int x = 0; x < width; ++x) out[x] = bmp_to_15(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
        break;
    }
}

}  // namespace

int OpenBMP(const char* path, IMAGE_FILE* image, int mode) {
    image->flags = int16_t(mode == BMP_WRITE ? IMG_WRITE : 0);
    // Set before opening, so an open that is refused early leaves a descriptor the other calls
    // reject.
    image->fd = -1;
    return mode == BMP_WRITE ? open_write(path, image) : open_read(path, image);
}

// Appends one row. The header stores a positive height, so the caller must pass the bottom row
// first.
int WriteBMP(IMAGE_FILE* image, const uint16_t* row) {
    if (!(image->flags & IMG_WRITE) || image->fd < 0 || !S.row_buffer) return IMG_ERR_FORMAT;
    uint8_t* b = S.row_buffer;
    // Clears the padding bytes, and the 4-bit case needs it too because it ORs two pixels into
    // each byte: 3 then 10 give 0x3A.
    std::memset(b, 0, S.row_size);
    const int width = image->width;
    switch (S.bits) {
    case 4:
        for (int x = 0; x < width; ++x) b[x / 2] = uint8_t(b[x / 2] | ((x & 1) ? row[x] & 0x0F : (row[x] & 0x0F) << 4));
        break;
    case 8:
        for (int x = 0; x < width; ++x) b[x] = uint8_t(row[x]);
        break;
    default:
        for (int x = 0; x < width; ++x) bmp_from_15(row[x], b + 3 * x);
        break;
    }
    if (!write_exact(image->fd, b, S.row_size)) {
        // Remembered so that CloseBMP removes the file instead of completing it.
        S.write_failed = true;
        return IMG_ERR_FORMAT;
    }
    return IMG_OK;
}

int ReadBMP(IMAGE_FILE* image, ROW_CALLBACK callback) {
    if ((image->flags & IMG_WRITE) || image->fd < 0) return IMG_ERR_OPEN;
    const int fd = image->fd;
    // A palette already attached to the image is kept, and the file's own is then not read.
    if (S.bits != 24 && !image->palette) {
        // Always 2^bits entries, those the file leaves out black, so any pixel value has a colour.
        const unsigned most = 1u << S.bits;
        auto* pal = static_cast<uint8_t*>(dos::malloc(3 * most));
        if (!pal) return IMG_ERR_MEMORY;
        std::memset(pal, 0, 3 * most);
        // Attached before it is filled, so a failed read below leaves it with the image instead of
        // freeing it here.
        image->palette = pal;
        image->flags |= IMG_PALETTE;
        // Core files store three bytes an entry, the others four.
        const unsigned each = S.core ? 3 : 4;
        uint8_t raw[4 * 256];
        if (dos::lseek(fd, long(S.palette_at), dos::SEEK_SET_) != long(S.palette_at) ||
            !read_exact(fd, raw, each * S.entries))
            return IMG_ERR_FORMAT;
        for (unsigned i = 0; i < S.entries; ++i) {
            pal[3 * i] = raw[each * i + 2];
            pal[3 * i + 1] = raw[each * i + 1];
            pal[3 * i + 2] = raw[each * i];
        }
    }
    // Seeking to the stored offset makes the start independent of the palette read and of any
    // earlier pass over the rows.
    if (dos::lseek(fd, long(S.data_at), dos::SEEK_SET_) != long(S.data_at)) return IMG_ERR_FORMAT;
    const int width = image->width, height = image->height;
    auto* row = static_cast<uint16_t*>(dos::malloc(size_t(width) * sizeof(uint16_t)));
    if (!row) return IMG_ERR_MEMORY;
    std::memset(row, 0, size_t(width) * sizeof(uint16_t));
    auto* buf = static_cast<uint8_t*>(dos::malloc(S.row_size));
    if (!buf) {
        dos::free(row);
        return IMG_ERR_MEMORY;
    }
    int result = IMG_OK;
    for (int i = 0; i < height; ++i) {
        if (!read_exact(fd, buf, S.row_size)) {
            result = IMG_ERR_FORMAT;
            break;
        }
        convert_row(buf, row, width);
        // Callers get the row number counted from the top. In a bottom-up file of height 3 the
        // first stored row is y = 2.
        const int y = S.top_down ? i : height - 1 - i;
        // A non-zero answer from the callback ends the reading early, still with IMG_OK.
        if (callback(0, int16_t(y), row, int16_t(width)) != 0) break;
    }
    dos::free(buf);
    dos::free(row);
    return result;
}

int CloseBMP(IMAGE_FILE* image) {
    if (image->fd < 0) return IMG_ERR_OPEN;
    if (image->flags & IMG_WRITE) {
        if (S.write_failed) return fail_remove(image, IMG_ERR_FORMAT);
        // The descriptor stands just behind the last row written, so its position is the file
        // size.
        const long size = dos::lseek(image->fd, 0, dos::SEEK_CUR_);
        fill_file_header(uint32_t(size < 0 ? 0 : size), S.data_at);
        if (size < 0 || dos::lseek(image->fd, 0, dos::SEEK_SET_) != 0 ||
            !write_exact(image->fd, S.file_header, BMP_FILE_HEADER))
            return fail_remove(image, IMG_ERR_FORMAT);
        if (S.row_buffer) dos::free(S.row_buffer);
        S.row_buffer = nullptr;
        return finish_writing(image, S.names);
    }
    return close_image(image);
}
