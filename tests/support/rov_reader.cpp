// Test-side ROV reader (see rov_reader.h). Deliberately plain: a byte cursor with bounds checks, one
// function a chunk kind, no shared code with the product.
#include "tests/support/rov_reader.h"

#include <fstream>
#include <iterator>

namespace rovcheck {
namespace {

// Little-endian byte cursor. A read past the end returns 0, leaves pos where it was and sets bad,
// which stays set, so callers may read several fields and test once. It keeps a reference, so the
// vector must outlive it. Code that adds to pos directly skips the check; the next read or a final
// comparison with the file size has to catch that.
struct In {
    const std::vector<uint8_t>& f;
    size_t pos;
    bool bad = false;
    In(const std::vector<uint8_t>& file, size_t at) : f(file), pos(at) {}
    bool left(size_t n) const { return pos + n <= f.size(); }
    unsigned u8() {
        if (!left(1)) { bad = true; return 0; }
        return f[pos++];
    }
    // The two bytes are read in separate statements because the operands of | have no fixed
    // evaluation order. Bytes 34 12 give 0x1234.
    unsigned u16() {
        unsigned lo = u8();
        unsigned hi = u8();
        return lo | (hi << 8);
    }
    uint32_t u32() {
        uint32_t lo = u16();
        uint32_t hi = u16();
        return lo | (hi << 16);
    }
};

// Only 32768-colour files store a pixel, and a key-frame count, in two bytes.
bool word_units(uint16_t colors) { return colors == 32768; }

// Size of a chunk body at `pos` (after the type byte), by the body layouts; false when it cannot be
// walked.
bool body_size(const std::vector<uint8_t>& f, size_t pos, uint8_t type, uint16_t colors, int width,
               int height, size_t& size, std::string& err) {
    In in(f, pos);
    switch (type) {
    case 0: {
        in.u32();
        unsigned n = in.u16();
        // Up to 16 colours two pixels share a byte, rounded up: 5 pixels take 3 bytes. The jump is
        // unchecked here and tested after the switch.
        size_t bytes = colors <= 16 ? (n + 1) / 2 : size_t(n) * (word_units(colors) ? 2 : 1);
        in.pos += bytes;
        break;
    }
    case 2: {
        unsigned c = in.u8();
        // A count byte cannot hold 256, so 0 stands for it and the body then has 768 colour bytes.
        if (c == 0) c = 256;
        in.pos += size_t(c) * 3;
        break;
    }
    case 3: {
        unsigned w = in.u16();
        unsigned h = in.u16();
        size_t el = word_units(colors) ? 2 : 1;
        // The body holds no byte length, so its packets must be walked to find the end. Testing
        // bad in both loops stops a truncated file from spinning through up to 65535 rows of zero
        // reads.
        for (unsigned y = 0; y < h && !in.bad; ++y) {
            unsigned x = 0;
            while (x < w && !in.bad) {
                unsigned c = el == 2 ? in.u16() : in.u8();
                unsigned low = c & 0xFF;
                // Bit 7 of the low byte marks a run of 257 - low pixels with one stored value:
                // 0x80 is 129 pixels, 0xFF is 2. Otherwise low + 1 literal values follow, 1 to
                // 128.
                if (low & 0x80) {
                    in.pos += el;
                    x += 257 - low;
                } else {
                    in.pos += el * (low + 1);
                    x += low + 1;
                }
                if (x > w) { err = "key-frame packet passes the row's end"; return false; }
            }
        }
        break;
    }
    case 4: in.pos += 2; break;
    case 5:
        in.u8();
        while (!in.bad && in.u8() != 0) {}
        break;
    case 6: in.pos += 2; break;
    case 7: in.pos += 3; break;
    case 9: {
        for (;;) {
            int16_t w = int16_t(in.u16());
            if (in.bad) break;
            if (w == 0) break;
            // A negative word only skips rows and has no packets after it, so the walk goes
            // straight to the next word.
            if (w < 0) continue;
            for (int k = 0; k < w && !in.bad; ++k) {
                in.u8();
                unsigned c = in.u8();
                // With bit 7 set a single repeated value follows, whatever the run length. A count
                // of 0 has no values and the packet only moves x.
                if (c & 0x80) in.pos += word_units(colors) ? 2 : 1;
                else if (c > 0) in.pos += colors <= 16 ? (c + 1) / 2 : size_t(c) * (word_units(colors) ? 2 : 1);
            }
        }
        break;
    }
    case 10: {
        unsigned flags = in.u16();
        in.u16();
        // Bits 0 and 1 of the flags each add one optional word, so the body is 4, 6 or 8 bytes
        // long.
        if (flags & 1) in.u16();
        if (flags & 2) in.u16();
        break;
    }
    case 11: in.pos += 1; break;
    case 13: in.pos += 3; break;
    case 14: while (!in.bad && in.u8() != 0) {} break;
    default:
        err = "chunk type " + std::to_string(type) + " has no body layout";
        return false;
    }
    (void)width;
    (void)height;
    // Catches the direct jumps of pos above, which never set bad themselves. The size returned
    // leaves out the type byte.
    if (in.bad || in.pos > f.size()) { err = "chunk body runs past the end of the file"; return false; }
    size = in.pos - pos;
    return true;
}

// Returns an empty string on success, else the reason. Each count unit is appended to counts as
// stored, a whole word in 32768-colour files although only its low byte steers the decoding. On
// failure img keeps the pixels written so far.
std::string decode_key(const std::vector<uint8_t>& body, uint16_t colors, int width, int height,
                       std::vector<uint16_t>& img, std::vector<uint16_t>& counts) {
    In in(body, 0);
    unsigned w = in.u16(), h = in.u16();
    if (int(w) != width || int(h) != height) return "key-frame size differs from the header";
    img.assign(size_t(w) * h, 0);
    bool words = word_units(colors);
    for (unsigned y = 0; y < h; ++y) {
        unsigned x = 0;
        while (x < w) {
            unsigned c = words ? in.u16() : in.u8();
            if (in.bad) return "key frame ends early";
            counts.push_back(uint16_t(c));
            unsigned low = c & 0xFF;
            if (low & 0x80) {
                unsigned n = 257 - low;
                unsigned v = words ? in.u16() : in.u8();
                // Tested before writing, so a packet can neither spill into the next row nor leave
                // the image.
                if (x + n > w) return "key-frame run passes the row's end";
                for (unsigned i = 0; i < n; ++i) img[size_t(y) * w + x + i] = uint16_t(v);
                x += n;
            } else {
                unsigned n = low + 1;
                if (x + n > w) return "key-frame literal passes the row's end";
                for (unsigned i = 0; i < n; ++i) img[size_t(y) * w + x + i] = uint16_t(words ? in.u16() : in.u8());
                x += n;
            }
            if (in.bad) return "key frame ends early";
        }
    }
    if (in.pos != body.size()) return "key frame has bytes left over";
    return "";
}

std::string apply_linear(const std::vector<uint8_t>& body, int width, int height, uint16_t colors,
                         std::vector<uint16_t>& img) {
    In in(body, 0);
    uint32_t off = in.u32();
    unsigned n = in.u16();
    // Widened to size_t so that a large offset plus the count cannot wrap round and pass the test.
    if (size_t(off) + n > size_t(width) * height) return "linear delta passes the image";
    for (unsigned i = 0; i < n; ++i) {
        unsigned v;
        if (colors <= 16) {
            // The values start at byte 6, after the 4-byte offset and 2-byte count. The even pixel
            // is in the low nibble: byte 0x21 changes pixel 0 by 1 and pixel 1 by 2.
            unsigned b = body[6 + i / 2];
            v = (i & 1) ? (b >> 4) : (b & 15);
        } else {
            v = in.u8();
        }
        img[off + i] ^= uint16_t(v);
    }
    return "";
}

}  // namespace

// Changes img in place by XOR, so it must hold the preceding frame, with width times height
// pixels. A positive word gives the number of packets for the current row, a negative one skips
// rows, and 0 ends the delta. A failure leaves the earlier packets applied.
std::string apply_row_delta(const std::vector<uint8_t>& body, int width, int height, uint16_t colors,
                            std::vector<uint16_t>& img) {
    In in(body, 0);
    bool words = word_units(colors);
    bool nibbles = colors < 256;
    int row = 0;
    for (;;) {
        int16_t w = int16_t(in.u16());
        if (in.bad) return "row delta ends without its closing word";
        if (w == 0) break;
        if (w < 0) {
            // The word -3 moves down three rows. The bound is tested only when a row has packets.
            row += -w;
            continue;
        }
        if (row >= height) return "row delta row beyond the image";
        int x = 0;
        for (int k = 0; k < w; ++k) {
            unsigned skip = in.u8();
            unsigned c = in.u8();
            if (in.bad) return "row delta packet cut short";
            x += int(skip);
            if (c & 0x80) {
                // Runs here count 256 - c, one less than in key frames: 0x80 is 128 pixels and
                // 0xFF is 1.
                unsigned n = 256 - c;
                unsigned v = words ? in.u16() : in.u8();
                if (x + int(n) > width) return "row delta run passes the row's end";
                for (unsigned i = 0; i < n; ++i) img[size_t(row) * width + x + i] ^= uint16_t(v);
                x += int(n);
            } else if (c > 0) {
                if (x + int(c) > width) return "row delta literal passes the row's end";
                if (nibbles) {
                    for (unsigned i = 0; i < c; i += 2) {
                        unsigned b = in.u8();
                        img[size_t(row) * width + x + i] ^= uint16_t(b & 15);
                        // An odd count leaves the last high nibble as padding, which has to be
                        // zero. For c = 3 two bytes are read and the second one's high nibble is
                        // tested.
                        if (i + 1 < c) img[size_t(row) * width + x + i + 1] ^= uint16_t(b >> 4);
                        else if (b >> 4) return "odd nibble literal with a non-zero high nibble";
                    }
                } else {
                    for (unsigned i = 0; i < c; ++i)
                        img[size_t(row) * width + x + i] ^= uint16_t(words ? in.u16() : in.u8());
                }
                x += int(c);
            }
            if (in.bad) return "row delta values cut short";
            // Only the last packet of a row may end at the right edge. At width 320, a packet that
            // brings x to 320 with another still to come is rejected, even if that one would
            // change nothing.
            if (x >= width && (k + 1 < w)) return "row delta x reaches the width before the row's last packet";
        }
        ++row;
    }
    if (in.pos != body.size()) return "row delta has bytes after its closing word";
    return "";
}

// Returns an empty string on success, else the first broken rule, with the animation filled in up
// to that point. The order matters: deltas are located by scanning from the key frame's end, the
// frame table is checked against those positions, and only then are the deltas applied.
std::string read_rov(const std::vector<uint8_t>& f, Animation& a) {
    a = Animation{};
    if (f.size() < 12) return "file shorter than a header";
    In in(f, 0);
    // The file starts with the bytes 'R' (0x52) and 'O' (0x4F), which read as a little-endian word
    // give 0x4F52.
    if (in.u16() != 0x4F52) return "no RO magic";
    a.mode = uint8_t(in.u8());
    a.version = uint8_t(in.u8());
    if (a.version != 6) return "not a version 6 file";
    if (f.size() < 26) return "file shorter than the version 6 header";
    a.hints = uint16_t(in.u16());
    a.delay = uint16_t(in.u16());
    a.frames = uint16_t(in.u16());
    a.extra = uint16_t(in.u16());
    a.width = uint16_t(in.u16());
    a.height = uint16_t(in.u16());
    a.colors = uint16_t(in.u16());
    a.data_size = in.u32();
    a.table_offset = in.u32();
    const int W = a.width, H = a.height;
    std::string err;
    // Prologue.
    size_t pos = 26;
    bool have_key = false;
    std::vector<uint16_t> image(size_t(W) * H, 0);
    while (pos < f.size()) {
        uint8_t type = f[pos];
        // Type 1 is a lone byte without a body. Met before a key frame, it ends the loop with
        // have_key still false and the read fails.
        if (type == 1) {
            a.prologue.push_back({type, uint32_t(pos), 1, {}});
            pos += 1;
            break;
        }
        if (type == 0 || type == 4 || type == 8 || type == 9 || type == 12 || type > 14)
            return "chunk type " + std::to_string(type) + " in the prologue";
        size_t size;
        if (!body_size(f, pos + 1, type, a.colors, W, H, size, err)) return "prologue: " + err;
        // The recorded length counts the type byte, while the copied body starts after it.
        Chunk c{type, uint32_t(pos), uint32_t(size + 1),
                std::vector<uint8_t>(f.begin() + long(pos) + 1, f.begin() + long(pos + 1 + size))};
        a.prologue.push_back(c);
        pos += 1 + size;
        if (type == 2) {
            // body[0] exists because body_size has already walked the chunk. A later palette chunk
            // replaces the whole palette.
            unsigned n = c.body[0] == 0 ? 256 : c.body[0];
            a.palette.assign(c.body.begin() + 1, c.body.begin() + 1 + long(n) * 3);
        }
        if (type == 3) {
            err = decode_key(c.body, a.colors, W, H, image, a.key_counts);
            if (!err.empty()) return err;
            have_key = true;
            // The key frame closes the prologue, so the first delta starts right after it.
            break;
        }
    }
    if (!have_key) return "no key frame";
    a.prologue_end = uint32_t(pos);
    a.images.push_back(image);
    // Deltas, by scanning; checked against the frame table afterwards.
    unsigned total = unsigned(a.frames) + a.extra;
    // The extra deltas are scanned like the frame deltas, as the table lists them too. A delta
    // runs to its type 1 byte and may hold no chunks at all.
    for (unsigned k = 0; k < total; ++k) {
        Delta d;
        d.offset = uint32_t(pos);
        for (;;) {
            if (pos >= f.size()) return "delta " + std::to_string(k + 1) + " runs past the end";
            uint8_t type = f[pos];
            if (type == 1) {
                pos += 1;
                break;
            }
            if (type == 3 || type == 5 || type == 8 || type == 12 || type == 14 || type > 14)
                return "chunk type " + std::to_string(type) + " inside delta " + std::to_string(k + 1);
            size_t size;
            if (!body_size(f, pos + 1, type, a.colors, W, H, size, err))
                return "delta " + std::to_string(k + 1) + ": " + err;
            d.chunks.push_back({type, uint32_t(pos), uint32_t(size + 1),
                                std::vector<uint8_t>(f.begin() + long(pos) + 1, f.begin() + long(pos + 1 + size))});
            pos += 1 + size;
        }
        // The length includes the closing type 1 byte, so an empty delta has length 1.
        d.length = uint32_t(pos) - d.offset;
        a.deltas.push_back(d);
    }
    // Frame table.
    if (a.table_offset != 0) {
        // A table offset of 0 means no table, and the file must then end with the last delta.
        // Otherwise the table chunk has to start exactly there and be the last thing in the file.
        if (a.table_offset != pos) return "table offset is not where the last delta ends";
        if (pos >= f.size() || f[pos] != 12) return "no frame-table chunk at the table offset";
        In t(f, pos + 1);
        for (unsigned k = 0; k < total; ++k) a.table.push_back(t.u32());
        if (t.bad) return "frame table cut short";
        if (t.pos != f.size()) return "bytes after the frame table";
        // Table entries are offsets from the start of the file, one for each delta, in order.
        for (unsigned k = 0; k < total; ++k)
            if (a.table[k] != a.deltas[k].offset) return "frame-table entry " + std::to_string(k + 1) + " is wrong";
        if (a.data_size != a.table_offset - a.prologue_end) return "data size is not the sum of the deltas";
    } else if (pos != f.size()) {
        return "bytes after the last delta";
    }
    // Images.
    auto apply = [&](const Delta& d, std::vector<uint16_t>& img) -> std::string {
        for (const Chunk& c : d.chunks) {
            std::string e;
            // Chunks act in file order. Types other than 0 and 9 change no pixels and are passed
            // over.
            if (c.type == 9) e = apply_row_delta(c.body, W, H, a.colors, img);
            else if (c.type == 0) e = apply_linear(c.body, W, H, a.colors, img);
            if (!e.empty()) return e;
        }
        return "";
    };
    // Each delta builds on the image before it, so images[0] is the key frame and images[k + 1]
    // the result of delta k. With 3 frames there are 4 images.
    for (unsigned k = 0; k < a.frames; ++k) {
        err = apply(a.deltas[k], image);
        if (!err.empty()) return "delta " + std::to_string(k + 1) + ": " + err;
        a.images.push_back(image);
    }
    // The first delta after the frame deltas is applied to the last image and kept apart in
    // wrapped. It may hold pixel chunks only. Further extra deltas are parsed but not applied.
    if (a.extra >= 1) {
        for (const Chunk& c : a.deltas[a.frames].chunks)
            if (c.type != 9 && c.type != 0) return "the wrap delta carries a settings chunk";
        err = apply(a.deltas[a.frames], image);
        if (!err.empty()) return "wrap delta: " + err;
        a.wrapped = image;
    }
    return "";
}

// A file that cannot be opened gives an empty vector, just as an empty file does, so read_rov_file
// reports both alike.
std::vector<uint8_t> load_file(const std::string& path) {
    std::ifstream s(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(s), std::istreambuf_iterator<char>());
}

std::string read_rov_file(const std::string& path, Animation& out) {
    std::vector<uint8_t> f = load_file(path);
    if (f.empty()) return "cannot read " + path;
    return read_rov(f, out);
}

}  // namespace rovcheck
