/*
 * Turns small test images into ROV bytes. The chunk functions mostly return a type byte and its
 * body, make_animation arranges their output into a RovFile, and RovFile::build writes header,
 * prologue, deltas and frame table, then fills in the sizes it learns only at the end. The end
 * byte after each delta comes from build, so the deltas handed to it must not carry one.
 */
#include "tests/support/rov_writer.h"

#include <fstream>
#include <stdexcept>

namespace rovtest {

void put8(Bytes& b, unsigned v) { b.push_back(uint8_t(v)); }
// Low byte first; bits above the sixteenth are dropped.
void put16(Bytes& b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

uint32_t dib_stride_of(int w, uint32_t colors) {
    // Five pixels take 5 bytes at 256 colours and 15 at 32768, which round up to strides of 8 and
    // 16.
    uint32_t bytes = uint32_t(w) * (colors > 256 ? 3 : 1);
    return (bytes + 3) / 4 * 4;
}

Bytes expected_dib(const Pix& img) {
    const uint32_t stride = dib_stride_of(img.w, img.colors);
    Bytes out(size_t(stride) * img.h, 0);
    for (int y = 0; y < img.h; ++y) {
        // Image row 0 lands in the last DIB row. The bytes between the pixels and the stride keep
        // the zero fill.
        uint8_t* row = out.data() + size_t(img.h - 1 - y) * stride;
        for (int x = 0; x < img.w; ++x) {
            uint16_t v = img.at(x, y);
            if (img.colors > 256) {
                // Each 5-bit component moves to the top of its byte with the low three bits clear,
                // so 31 becomes 248 and not 255. Blue sits in the lowest bits.
                row[x * 3 + 0] = uint8_t((v & 0x1F) << 3);
                row[x * 3 + 1] = uint8_t(((v >> 5) & 0x1F) << 3);
                row[x * 3 + 2] = uint8_t(((v >> 10) & 0x1F) << 3);
            } else {
                row[x] = uint8_t(v);
            }
        }
    }
    return out;
}

Bytes ch_palette(const std::vector<uint8_t>& rgb) {
    Bytes b{2};
    put8(b, (rgb.size() / 3) & 0xFF);
    b.insert(b.end(), rgb.begin(), rgb.end());
    return b;
}
Bytes ch_delay(uint16_t d) {
    Bytes b{4};
    put16(b, d);
    return b;
}
Bytes ch_sound_file(uint8_t slot, const std::string& name) {
    Bytes b{5, slot};
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    return b;
}
Bytes ch_sound(uint8_t channel, uint8_t slot) { return Bytes{6, channel, slot}; }
// The byte order differs from the parameter order: the first channel follows the type byte.
Bytes ch_volume_pan(uint8_t volume, uint8_t pan, uint8_t first) { return Bytes{7, first, volume, pan}; }
Bytes ch_loop(uint16_t flags, int16_t target, uint16_t jump, uint16_t count) {
    Bytes b{10};
    put16(b, flags);
    // A negative target is stored as two's complement, -1 as FFFF.
    put16(b, uint16_t(target));
    // The optional words exist only when their flag bit is set, with jump before count: flags 0
    // give 5 bytes, flags 3 give 9.
    if (flags & 1) put16(b, jump);
    if (flags & 2) put16(b, count);
    return b;
}
Bytes ch_event(uint8_t v) { return Bytes{11, v}; }
Bytes ch_sound_repeat(uint8_t slot, uint8_t repeat, uint8_t first) { return Bytes{13, first, slot, repeat}; }
Bytes ch_title(const std::string& t) {
    Bytes b{14};
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
    return b;
}

// Key-frame rows: a run packet for 3 or more equal pixels (up to 128), else literals of up to 128.
Bytes ch_key_frame(const Pix& img) {
    const bool words = img.colors > 256;
    // Packet counts use the same element width as pixels, so at 32768 colours a count takes a
    // whole word too.
    auto elem = [&](Bytes& b, unsigned v) { words ? put16(b, v) : put8(b, v); };
    Bytes b{3};
    put16(b, img.w);
    put16(b, img.h);
    for (int y = 0; y < img.h; ++y) {
        int x = 0;
        while (x < img.w) {
            int run = 1;
            while (x + run < img.w && run < 128 && img.at(x + run, y) == img.at(x, y)) ++run;
            if (run >= 3) {
                // A run of 3 is written as 254 and one of 128 as 129, which keeps runs apart from
                // literal counts, stored as n - 1 in 0..127. The word form sets the high byte to
                // FF, so a run of 3 is FFFE.
                elem(b, words ? (0xFF00u | ((257 - run) & 0xFF)) : unsigned(257 - run));
                elem(b, img.at(x, y));
                x += run;
                continue;
            }
            int n = 0;
            // Literals stop where a run of 3 begins: 5 5 7 7 7 gives two literals and then a run.
            // No such run starts at x itself, so n is at least 1 and the outer loop advances.
            while (x + n < img.w && n < 128) {
                int r = 1;
                while (x + n + r < img.w && r < 3 && img.at(x + n + r, y) == img.at(x + n, y)) ++r;
                if (r >= 3) break;
                ++n;
            }
            elem(b, unsigned(n - 1));
            for (int i = 0; i < n; ++i) elem(b, img.at(x + i, y));
            x += n;
        }
    }
    return b;
}

// Row delta: per changed row, packets that skip unchanged pixels and carry each changed stretch
// as literals of up to 127 values (a run packet when the whole stretch has one XOR value).
Bytes ch_row_delta(const Pix& a, const Pix& b) {
    const bool words = a.colors > 256;
    // Below 256 colours two XOR values share a literal byte, the left pixel in the low four bits.
    const bool nibbles = a.colors < 256;
    Bytes out;
    // Unchanged rows are only counted here and written when a later row changes, so those at the
    // bottom of the image leave no trace.
    int pending = 0;
    bool open = false;
    for (int y = 0; y < a.h; ++y) {
        Bytes packets;
        int count = 0;
        int x = 0, last = 0;
        while (x < a.w) {
            if (a.at(x, y) == b.at(x, y)) {
                ++x;
                continue;
            }
            int n = 0;
            while (x + n < a.w && n < 127 && a.at(x + n, y) != b.at(x + n, y)) ++n;
            int skip = x - last;
            // The skip field is one byte. A longer gap is split with empty packets that count
            // towards the row's total: 300 becomes 255 with no pixels, then 45.
            while (skip > 255) {
                put8(packets, 255);
                put8(packets, 0);
                ++count;
                skip -= 255;
            }
            put8(packets, skip);
            ++count;
            bool same = true;
            uint16_t v0 = a.at(x, y) ^ b.at(x, y);
            for (int i = 1; i < n; ++i)
                if ((a.at(x + i, y) ^ b.at(x + i, y)) != v0) same = false;
            if (same && n >= 2) {
                // Since n is 2 to 127, this byte is 254 down to 129 and cannot be mistaken for a
                // literal count. The value after it takes a full byte even where literals are
                // packed in nibbles.
                put8(packets, 256 - n);
                words ? put16(packets, v0) : put8(packets, v0);
            } else {
                put8(packets, n);
                if (nibbles) {
                    for (int i = 0; i < n; i += 2) {
                        unsigned lo = a.at(x + i, y) ^ b.at(x + i, y);
                        unsigned hi = i + 1 < n ? (a.at(x + i + 1, y) ^ b.at(x + i + 1, y)) : 0;
                        put8(packets, (lo & 15) | ((hi & 15) << 4));
                    }
                } else {
                    for (int i = 0; i < n; ++i) {
                        unsigned v = a.at(x + i, y) ^ b.at(x + i, y);
                        words ? put16(packets, v) : put8(packets, v);
                    }
                }
            }
            x += n;
            last = x;
        }
        if (count == 0) {
            ++pending;
            continue;
        }
        if (!open) {
            // The type byte waits for the first changed row, which is what makes equal images give
            // an empty result.
            out.push_back(9);
            open = true;
        }
        // Skipped rows are a negative word, 3 rows being FFFD, while packet counts are positive
        // and 0 ends the chunk.
        if (pending) put16(out, uint16_t(-pending));
        pending = 0;
        put16(out, count);
        append(out, packets);
    }
    if (open) put16(out, 0);
    return out;
}

Bytes ch_linear(const Pix& a, const Pix& b, int x, int y, int n) {
    Bytes out{0};
    // The start is a pixel index over the whole image: x 3 in row 2 of a 10-wide image is 23.
    put32(out, uint32_t(y) * a.w + x);
    put16(out, n);
    if (a.colors < 256) {
        for (int i = 0; i < n; i += 2) {
            unsigned lo = a.at(x + i, y) ^ b.at(x + i, y);
            // With an odd n the last high nibble has no pixel and stays 0.
            unsigned hi = i + 1 < n ? (a.at(x + i + 1, y) ^ b.at(x + i + 1, y)) : 0;
            put8(out, (lo & 15) | ((hi & 15) << 4));
        }
    } else {
        for (int i = 0; i < n; ++i) put8(out, a.at(x + i, y) ^ b.at(x + i, y));
    }
    return out;
}

Bytes RovFile::build(std::vector<uint32_t>* offsets, uint32_t* table_at) const {
    Bytes f;
    // Needs at least as many deltas as frames, or the difference wraps. Four images and one jump
    // give 3 frames and 5 deltas, so extra is 2, the wrap delta included.
    const uint16_t extra = uint16_t(deltas.size() - frames);
    if (version == 6) {
        put16(f, 0x4F52);
        put8(f, mode);
        put8(f, 6);
        put16(f, hints);
        put16(f, delay);
        put16(f, frames);
        put16(f, extra);
        put16(f, width);
        put16(f, height);
        put16(f, colors);
        // Placeholders for the data size at byte 18 and the table offset at byte 22 of this
        // 26-byte header. The shorter header below has only the data size, at byte 8.
        put32(f, 0);
        put32(f, 0);
    } else {
        put16(f, 0x4F52);
        put8(f, mode);
        put8(f, version);
        put16(f, delay);
        put16(f, frames);
        put32(f, 0);
    }
    append(f, prologue);
    // The prologue closes with the key frame or, without one, with a bare end byte.
    if (key) append(f, ch_key_frame(first));
    else f.push_back(1);
    std::vector<uint32_t> offs;
    const uint32_t start = uint32_t(f.size());
    for (const Bytes& d : deltas) {
        offs.push_back(uint32_t(f.size()));
        append(f, d);
        f.push_back(1);
    }
    // Covers the deltas with their end bytes, but neither the prologue nor the table that follows.
    const uint32_t data_size = uint32_t(f.size()) - start;
    uint32_t tab = 0;
    if (table && version == 6) {
        tab = uint32_t(f.size());
        f.push_back(12);
        // Entries count from the start of the file, not from the first delta.
        for (uint32_t o : offs) put32(f, o);
    }
    if (version == 6) {
        for (int i = 0; i < 4; ++i) f[18 + i] = uint8_t(data_size >> (8 * i));
        for (int i = 0; i < 4; ++i) f[22 + i] = uint8_t(tab >> (8 * i));
    } else {
        for (int i = 0; i < 4; ++i) f[8 + i] = uint8_t(data_size >> (8 * i));
    }
    if (offsets) *offsets = offs;
    if (table_at) *table_at = tab;
    return f;
}

RovFile make_animation(const std::vector<Pix>& images, const std::vector<Bytes>& settings,
                       const std::vector<std::pair<int, int>>& jumps) {
    if (images.empty()) throw std::runtime_error("no images");
    RovFile r;
    const Pix& a = images[0];
    r.width = uint16_t(a.w);
    r.height = uint16_t(a.h);
    r.colors = uint16_t(a.colors);
    r.mode = a.colors > 256 ? 24 : a.colors == 256 ? 19 : 18;
    r.first = a;
    r.frames = uint16_t(images.size() - 1);
    if (!settings.empty()) r.prologue = settings[0];
    for (size_t k = 1; k < images.size(); ++k) {
        // The settings list may be shorter than the image list; deltas beyond it simply get none.
        Bytes d = k < settings.size() ? settings[k] : Bytes{};
        append(d, ch_row_delta(images[k - 1], images[k]));
        r.deltas.push_back(d);
    }
    // The wrap delta is added even for a single image, where it is empty and becomes a lone end
    // byte in build.
    r.deltas.push_back(ch_row_delta(images.back(), images.front()));
    // Image numbers are not range-checked, so each must lie in 1..images.size().
    for (auto [p, q] : jumps) r.deltas.push_back(ch_row_delta(images[p - 1], images[q - 1]));
    return r;
}

void write_file(const std::string& path, const Bytes& b) {
    std::ofstream o(path, std::ios::binary);
    o.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    // A failed open is reported here as well, because writing to a failed stream leaves it failed.
    if (!o) throw std::runtime_error("cannot write " + path);
}

}  // namespace rovtest
