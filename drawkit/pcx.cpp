// PCX: the PCX file module (header, run-length coder, planar and 8-bit rows, end palette).
#include "drawkit/pcx.h"

#include "drawkit/buffer.h"
#include "drawkit/imgfile.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

#include <cstring>

namespace {

using namespace imgfile;

constexpr int kMaxPlanes = 4;
constexpr int kPaletteBytes = 768;
constexpr int kHeaderPalette = 48;
constexpr int kMaxEdge = 32767;
constexpr uint8_t kManufacturer = 0x0A;

// Header field offsets.
constexpr int H_BITS = 3, H_XMIN = 4, H_YMIN = 6, H_XMAX = 8, H_YMAX = 10, H_HRES = 12, H_VRES = 14,
              H_PALETTE = 16, H_PLANES = 65, H_BYTES_PER_LINE = 66;

// Coder state and row layout of the open file. Opening sets bits, planes_used and bytes_per_line,
// and the row functions rely on them, so opening a second file before the first is done would
// change the layout under it.
struct PcxState {
    uint8_t header[PCX_HEADER_SIZE] = {};
    int pending = -1;       // encoder: the byte of the pending run, -1 none
    int run = 0;            //          its count
    bool write_failed = false;
    int repeat = 0;         // decoder: repetitions of `byte` still to give
    int byte = 0;
    bool ended = false;     // decoder: the file ended under it
    uint8_t* planes[kMaxPlanes] = {};
    int planes_used = 0;
    int bits = 0;
    int bytes_per_line = 0;
    imgfile::WriteNames names;  // the file being written: final and temporary name
};

PcxState S;

constexpr uint8_t kBitMask[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

// Runs during static initialization and registers a hook that puts S back to its defaults on a
// machine reset; the comma expression only supplies the bool.
[[maybe_unused]] const bool registered = (pc::Machine::on_reset([] { S = PcxState{}; }), true);


int fail_remove(IMAGE_FILE* image, int code) { return imgfile::fail_remove(image, S.names, code); }

void emit_run(int fd) {
    if (S.pending < 0) return;
    int failures = 0;
    // A lone byte below 0xC0 stands for itself. One with both top bits set would read back as a
    // count, so it gets a count of 1: 0xC5 is written as 0xC1 0xC5. Five bytes of 0x07 become 0xC5
    // 0x07.
    if (S.run == 1 && S.pending < 0xC0) {
        failures += gbuf_putc(fd, S.pending);
    } else {
        failures += gbuf_putc(fd, 0xC0 | S.run);
        failures += gbuf_putc(fd, S.pending);
    }
    if (failures) S.write_failed = true;
    S.pending = -1;
    S.run = 0;
}

// Bytes of one plane row as written: one-bit planes packed, an 8-bit row padded to an even count.
int write_bytes_per_line(int width, int bits) {
    const int bytes = (width * bits + 7) / 8;
    // Width 5 at 8 bits gives 6 bytes, and width 6 stays at 6.
    return bits == 8 ? (bytes + 1) & ~1 : bytes;
}

int open_write(const char* path, IMAGE_FILE* image) {
    // Both checks come before the file is created, so a refused image leaves nothing on disk.
    if (image->colors > 256 || image->colors == 0) return IMG_ERR_UNSUPPORTED;
    if (image->width <= 0 || image->height <= 0) return IMG_ERR_FORMAT;
    if (create_for_writing(path, image, S.names) != IMG_OK) return IMG_ERR_OPEN;
    const int fd = image->fd;

    // Up to 16 colours: four one-bit planes, the palette in the header. More: one 8-bit plane.
    const bool planar = image->colors <= 16;
    S.bits = planar ? 1 : 8;
    S.planes_used = planar ? kMaxPlanes : 1;
    S.bytes_per_line = write_bytes_per_line(image->width, S.bits);
    uint8_t* h = S.header;
    std::memset(h, 0, PCX_HEADER_SIZE);
    h[0] = kManufacturer;
    h[1] = 5;
    h[2] = 1;
    h[H_BITS] = uint8_t(S.bits);
    // The maximum corner is inclusive and the minimum stays 0 from the memset: a width of 320 is
    // stored as 319, and open_read adds the 1 back.
    put16(h + H_XMAX, unsigned(image->width - 1));
    put16(h + H_YMAX, unsigned(image->height - 1));
    put16(h + H_HRES, unsigned(image->width));
    put16(h + H_VRES, unsigned(image->height));
    if (image->palette) {
        // The header field has room for 16 entries (48 bytes). A 256-colour image puts only its
        // first 16 here; ClosePCX appends the whole palette.
        const unsigned entries = image->colors < 16 ? image->colors : 16;
        std::memcpy(h + H_PALETTE, image->palette, 3 * entries);
    }
    h[H_PLANES] = uint8_t(S.planes_used);
    put16(h + H_BYTES_PER_LINE, unsigned(S.bytes_per_line));
    if (!write_exact(fd, h, PCX_HEADER_SIZE)) return fail_remove(image, IMG_ERR_FORMAT);
    S.write_failed = false;
    pcx_reset_run();
    return IMG_OK;
}

int open_read(const char* path, IMAGE_FILE* image) {
    if (open_for_reading(path, image) != IMG_OK) return IMG_ERR_OPEN;
    const int fd = image->fd;
    uint8_t* h = S.header;
    if (!read_exact(fd, h, PCX_HEADER_SIZE) || h[0] != kManufacturer) return fail_close(image, IMG_ERR_FORMAT);

    // Computed in long because the corners are unsigned 16-bit values: 0 to 65535 gives 65536,
    // which the limit below rejects, and a maximum below the minimum gives zero or less. The limit
    // also lets both sizes fit the record's int16_t fields.
    const long width = long(le16(h + H_XMAX)) - le16(h + H_XMIN) + 1;
    const long height = long(le16(h + H_YMAX)) - le16(h + H_YMIN) + 1;
    if (width <= 0 || height <= 0 || width > kMaxEdge || height > kMaxEdge) return fail_close(image, IMG_ERR_FORMAT);
    const int bits = h[H_BITS], planes = h[H_PLANES];
    const bool supported = (bits == 1 && planes >= 1 && planes <= kMaxPlanes) || (bits == 8 && planes == 1);
    if (!supported) return fail_close(image, IMG_ERR_UNSUPPORTED);
    const int bytes_per_line = le16(h + H_BYTES_PER_LINE);
    // A row must hold at least the visible pixels. ReadPCX sizes each plane buffer by this value
    // and indexes it up to (width - 1) / 8.
    if (bytes_per_line < (width * bits + 7) / 8) return fail_close(image, IMG_ERR_FORMAT);

    image->width = int16_t(width);
    image->height = int16_t(height);
    // Three one-bit planes give 1 << 3 = 8 colours, one 8-bit plane 256.
    image->colors = uint16_t(1u << (bits * planes));
    S.bits = bits;
    S.planes_used = planes;
    S.bytes_per_line = bytes_per_line;

    if (bits == 8) {
        // The marker is looked for only where it cannot lie inside the header or the first data byte.
        const long size = dos::lseek(fd, 0, dos::SEEK_END_);
        // The smallest size accepted is 898: the mark is then at offset 129, just past the header
        // and one data byte. A file without the mark still opens, only no palette is loaded for it
        // here.
        if (size >= PCX_HEADER_SIZE + kPaletteBytes + 1 + 1) {
            uint8_t mark = 0;
            if (dos::lseek(fd, size - (kPaletteBytes + 1), dos::SEEK_SET_) < 0 || !read_exact(fd, &mark, 1))
                return fail_close(image, IMG_ERR_FORMAT);
            if (mark == PCX_PALETTE_MARK) {
                auto* pal = static_cast<uint8_t*>(dos::malloc(kPaletteBytes));
                if (!pal) return fail_close(image, IMG_ERR_MEMORY);
                if (!read_exact(fd, pal, kPaletteBytes)) {
                    dos::free(pal);
                    return fail_close(image, IMG_ERR_FORMAT);
                }
                image->palette = pal;
                image->flags |= IMG_PALETTE;
            }
        }
        // Looking for the palette moved the file position, so it goes back to the first data byte
        // whether or not one was found.
        if (dos::lseek(fd, PCX_HEADER_SIZE, dos::SEEK_SET_) != PCX_HEADER_SIZE) {
            if (image->palette) dos::free(image->palette);
            image->palette = nullptr;
            return fail_close(image, IMG_ERR_FORMAT);
        }
    } else {
        // Three bytes for each of the 1 << planes colours: 6 for one plane and 48 for four, which
        // is the whole header field.
        const unsigned bytes = 3u << planes;
        auto* pal = static_cast<uint8_t*>(dos::malloc(bytes));
        if (!pal) return fail_close(image, IMG_ERR_MEMORY);
        std::memcpy(pal, h + H_PALETTE, bytes);
        // A one-plane image whose two header entries are the same colour (writers that leave the
        // field unset) is black and white, not one colour.
        if (planes == 1 && std::memcmp(pal, pal + 3, 3) == 0) {
            std::memset(pal, 0, 3);
            std::memset(pal + 3, 0xFF, 3);
        }
        image->palette = pal;
        image->flags |= IMG_PALETTE;
    }
    // Buffered reading starts after the last direct read or seek, with the position at the first
    // byte of row data.
    init_gbuf_read();
    S.repeat = 0;
    S.ended = false;
    return IMG_OK;
}

void free_planes() {
    // Skips planes not allocated and clears each pointer, so it also serves when only some
    // allocations succeeded, and a repeated call frees nothing twice.
    for (auto*& p : S.planes) {
        if (p) dos::free(p);
        p = nullptr;
    }
}

}  // namespace

int OpenPCX(const char* path, IMAGE_FILE* image, int mode) {
    image->flags = int16_t(mode & IMG_WRITE);
    // With fd at -1, a record that open_write refuses before creating a file is turned away by
    // WritePCX, ReadPCX and ClosePCX.
    image->fd = -1;
    return (mode & IMG_WRITE) ? open_write(path, image) : open_read(path, image);
}

void pcx_reset_run() {
    S.pending = -1;
    S.run = 0;
    init_gbuf();
}

void pcx_put_byte(int handle, int byte) {
    byte &= 0xFF;
    // The count has six bits, so a run stops at 63: 100 equal bytes go out as runs of 63 and 37.
    // An empty pending slot (-1) never matches a masked byte, so the first byte starts a new run.
    if (byte == S.pending && S.run < PCX_MAX_RUN) {
        ++S.run;
        return;
    }
    emit_run(handle);
    S.pending = byte;
    S.run = 1;
}

int pcx_flush_run(int handle) {
    // The pending run must enter the buffer before the buffer is written out, or the end of the
    // row would be lost.
    emit_run(handle);
    if (gbuf_flush(handle) != 0) S.write_failed = true;
    init_gbuf();
    // write_failed stays set until the next open for writing, so one failed row makes later rows
    // report an error too and ClosePCX remove the file.
    return S.write_failed ? -1 : 0;
}

int pcx_get_byte(int handle) {
    if (S.ended) return 0;   // the data has run out: the row is dropped, no more reads are asked for
    // What is left of a run carries over between calls, so a run may cross from one plane or row
    // into the next.
    if (S.repeat == 0) {
        int c = gbuf_getc(handle);
        if (c < 0) S.ended = true;
        if ((c & 0xC0) == 0xC0) {
            S.repeat = c & 0x3F;
            // A count of 0 is taken as 1; otherwise the decrement below would reach -1 and the
            // byte would go on repeating.
            if (S.repeat == 0) S.repeat = 1;
            c = gbuf_getc(handle);
            if (c < 0) S.ended = true;
        } else {
            S.repeat = 1;
        }
        S.byte = c & 0xFF;
    }
    --S.repeat;
    return S.byte;
}

int pcx_plane_pixel(int index, int bit) {
    int v = 0;
    // Plane p supplies bit p of the colour: a pixel set in planes 0 and 2 only is colour 5.
    for (int p = 0; p < S.planes_used; ++p)
        if (S.planes[p][index] & kBitMask[bit]) v |= 1 << p;
    return v;
}

int WritePCX(IMAGE_FILE* image, const uint16_t* row) {
    if (!(image->flags & IMG_WRITE) || image->fd < 0) return IMG_ERR_OPEN;
    const int fd = image->fd;
    const int width = image->width;
    // Each row starts with an empty run and buffer, so no run crosses a row boundary in files
    // written here.
    pcx_reset_run();
    if (S.planes_used == 1) {
        for (int x = 0; x < width; ++x) pcx_put_byte(fd, row[x] & 0xFF);
        for (int x = width; x < S.bytes_per_line; ++x) pcx_put_byte(fd, 0);
    } else {
        for (int p = 0; p < S.planes_used; ++p) {
            unsigned acc = 0;
            int n = 0;
            for (int x = 0; x < width; ++x) {
                // Earlier pixels move up, so the leftmost of eight ends in bit 7, matching the
                // order in which ReadPCX takes bits.
                acc = (acc << 1) | ((row[x] & (1u << p)) >> p);
                if (++n == 8) {
                    pcx_put_byte(fd, int(acc));
                    acc = 0;
                    n = 0;
                }
            }
            // A partial last byte is moved to the top: at width 10 the last two pixels land in
            // bits 7 and 6.
            if (n) pcx_put_byte(fd, int(acc << (8 - n)));
        }
    }
    return pcx_flush_run(fd) == 0 ? IMG_OK : IMG_ERR_FORMAT;
}

int ReadPCX(IMAGE_FILE* image, ROW_CALLBACK callback) {
    if ((image->flags & IMG_WRITE) || image->fd < 0) return IMG_ERR_OPEN;
    const int fd = image->fd;
    const int width = image->width, height = image->height, bpl = S.bytes_per_line;
    auto* row = static_cast<uint16_t*>(dos::malloc(size_t(width) * sizeof(uint16_t)));
    if (!row) return IMG_ERR_OPEN;
    std::memset(row, 0, size_t(width) * sizeof(uint16_t));
    int result = IMG_OK;
    if (S.bits == 8) {
        for (int y = 0; y < height; ++y) {
            // bytes-per-line bytes a row; the padding after the width is dropped.
            for (int x = 0; x < bpl; ++x) {
                const int b = pcx_get_byte(fd);
                if (x < width) row[x] = uint16_t(b);
            }
            // ended is set only by a read that fails, so data stopping exactly at a row's last
            // byte still delivers that row. An incomplete row never reaches the callback.
            if (S.ended) {
                result = IMG_ERR_FORMAT;
                break;
            }
            if (callback(0, int16_t(y), row, int16_t(width)) != 0) break;
        }
    } else {
        for (int p = 0; p < S.planes_used; ++p) {
            S.planes[p] = static_cast<uint8_t*>(dos::malloc(size_t(bpl)));
            if (!S.planes[p]) {
                free_planes();
                dos::free(row);
                return IMG_ERR_MEMORY;
            }
        }
        for (int y = 0; y < height; ++y) {
            for (int p = 0; p < S.planes_used; ++p)
                for (int i = 0; i < bpl; ++i) S.planes[p][i] = uint8_t(pcx_get_byte(fd));
            if (S.ended) {
                result = IMG_ERR_FORMAT;
                break;
            }
            // Pixel 10 comes from bit 5 of byte 1, as bit 7 is the leftmost. Bytes beyond the
            // width are decoded but not used.
            for (int x = 0; x < width; ++x) row[x] = uint16_t(pcx_plane_pixel(x / 8, 7 - (x % 8)));
            if (callback(0, int16_t(y), row, int16_t(width)) != 0) break;
        }
        // Reached on every way out of the row loop, including a callback that stops early.
        free_planes();
    }
    dos::free(row);
    return result;
}

int ClosePCX(IMAGE_FILE* image) {
    if (image->fd < 0) return IMG_ERR_OPEN;
    if (image->flags & IMG_WRITE) {
        // Checked before the palette is added, so a file with a failed row is not completed.
        if (S.write_failed) return fail_remove(image, IMG_ERR_FORMAT);
        if (S.planes_used == 1) {
            // The marker and always 256 entries, so the palette sits where readers look for it.
            uint8_t tail[1 + kPaletteBytes] = {};
            tail[0] = PCX_PALETTE_MARK;
            // open_write admits at most 256 colours, so the copy fits the 768 bytes; entries
            // beyond the image's own stay zero.
            if (image->palette) std::memcpy(tail + 1, image->palette, 3u * image->colors);
            if (!write_exact(image->fd, tail, sizeof tail)) return fail_remove(image, IMG_ERR_FORMAT);
        }
        return finish_writing(image, S.names);
    }
    return close_image(image);
}
