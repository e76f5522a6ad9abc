// Test-side ROV writer: builds ROV files byte by byte from images, independently of every product
// coder, so that the playback library's readers can be checked against known images. The coding
// here is deliberately plain (literals, simple runs) and differs from the product writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rovtest {

using Bytes = std::vector<uint8_t>;

// An image in file units: a palette index, or a 15-bit colour at 32768 colours; row-major, top row
// first.
struct Pix {
    int w = 0, h = 0;
    uint32_t colors = 256;
    std::vector<uint16_t> v;

    Pix() = default;
    Pix(int w_, int h_, uint32_t c, uint16_t fill = 0) : w(w_), h(h_), colors(c), v(size_t(w_) * h_, fill) {}
    uint16_t& at(int x, int y) { return v[size_t(y) * w + x]; }
    uint16_t at(int x, int y) const { return v[size_t(y) * w + x]; }
};

// The DIB the library must hold for an image: bottom-up rows, stride a multiple of 4, a palette
// index a byte, or blue, green, red bytes from the 15-bit colour.
Bytes expected_dib(const Pix& img);
uint32_t dib_stride_of(int w, uint32_t colors);

// Little-endian appenders.
void put8(Bytes& b, unsigned v);
void put16(Bytes& b, unsigned v);
void put32(Bytes& b, uint32_t v);
void append(Bytes& b, const Bytes& more);

// Chunks (type byte and body).
Bytes ch_palette(const std::vector<uint8_t>& rgb);  // rgb.size()/3 entries; 256 written as count 0
Bytes ch_delay(uint16_t d);
Bytes ch_sound_file(uint8_t slot, const std::string& name);
Bytes ch_sound(uint8_t channel, uint8_t slot);
Bytes ch_volume_pan(uint8_t volume, uint8_t pan, uint8_t first = 0);
Bytes ch_loop(uint16_t flags, int16_t target, uint16_t jump = 0, uint16_t count = 0);
Bytes ch_event(uint8_t v);
Bytes ch_sound_repeat(uint8_t slot, uint8_t repeat, uint8_t first = 0);
Bytes ch_title(const std::string& t);
Bytes ch_key_frame(const Pix& img);                 // chunk 3 with plain run/literal rows
Bytes ch_row_delta(const Pix& from, const Pix& to);  // chunk 9, empty when the images are equal
// Chunk 0 covering x..x+n-1 of row y with the XOR of the two images.
Bytes ch_linear(const Pix& from, const Pix& to, int x, int y, int n);

// A whole animation. The prologue holds `prologue` chunks and then the key frame (when `key` is
// set); each delta is its settings chunks, its image chunks and the end byte.
struct RovFile {
    uint8_t mode = 19;
    uint8_t version = 6;
    uint16_t hints = 0, delay = 2;
    uint16_t width = 0, height = 0, colors = 256;
    Bytes prologue;
    bool key = true;
    Pix first;
    uint16_t frames = 0;        // N
    std::vector<Bytes> deltas;  // N + E deltas, each without its end byte
    bool table = true;

    // Bytes of the file; `offsets` receives each delta's offset, `table_at` the frame table's.
    Bytes build(std::vector<uint32_t>* offsets = nullptr, uint32_t* table_at = nullptr) const;
};

// A sequence of images made into a file: N = images - 1 forward deltas, the wrap delta, then the
// given jump deltas (pairs of image numbers, 1-based). `settings[k]` goes before delta k's image
// chunks (k = 1..N; index 0 is put in the prologue).
RovFile make_animation(const std::vector<Pix>& images, const std::vector<Bytes>& settings = {},
                       const std::vector<std::pair<int, int>>& jumps = {});

// Writes bytes to a host file (tests only).
void write_file(const std::string& path, const Bytes& b);

}  // namespace rovtest
