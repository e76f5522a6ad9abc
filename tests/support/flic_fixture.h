// Test-side flic files: a writer that builds FLI and FLC files chunk by chunk, with the chunk kinds
// other programs write (byte-run images with obsolete packet counts, padded colour chunks, LC and
// word deltas with skip and last-pixel words, prefix frames), a structural reader that lists a
// file's frames and chunks, and the two independent decoders used as oracles: ffmpeg and Pillow.
// Written from the flic format, not from the converter's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flictest {

using Bytes = std::vector<uint8_t>;

// An 8-bit image, row-major.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> v;
    Image() = default;
    Image(int w_, int h_, uint8_t fill = 0) : w(w_), h(h_), v(size_t(w_) * h_, fill) {}
    uint8_t& at(int x, int y) { return v[size_t(y) * w + x]; }
    uint8_t at(int x, int y) const { return v[size_t(y) * w + x]; }
    bool operator==(const Image&) const = default;
};

// A chunk: its 6-byte header (size, type) and the body; `pad` adds one 0 byte to an odd body and
// counts it in the size (as the standard asks); `extra` bytes of garbage follow inside the size.
Bytes chunk(uint16_t type, const Bytes& body, bool pad = true, unsigned extra = 0);
// A frame: its 16-byte header (size, type, chunk count) and the chunks.
Bytes frame(const std::vector<Bytes>& chunks, uint16_t type = 0xF1FA);
// A whole file: the 128-byte header (frame count = frames.size() unless `count` >= 0) and frames.
Bytes flic(uint16_t magic, int w, int h, uint32_t speed, const std::vector<Bytes>& frames, int count = -1,
           uint16_t flags = 3);

// Colour chunk bodies: packets of (skip, entries); an entry list of 256 is written as count 0.
struct ColorPacket {
    uint8_t skip;
    std::vector<uint8_t> rgb;   // 3 bytes an entry
};
Bytes color_body(const std::vector<ColorPacket>& packets);
// The whole palette in one packet; for COLOR_64 the components are divided by 4.
Bytes full_palette(const std::vector<uint8_t>& rgb768, bool six_bit);

// Image chunk bodies. BYTE_RUN: `count_byte` is written as each line's packet count (the obsolete
// byte other programs fill with 0 or a wrapped count), -1 for the true low byte.
Bytes brun_body(const Image& img, int count_byte = -1);
Bytes copy_body(const Image& img);
// LC (DELTA_FLI): the changed lines between the two images.
Bytes lc_body(const Image& from, const Image& to);
// DELTA_FLC: word packets of the changed lines, skip words for unchanged lines; with `last_word`
// an odd width's last pixel goes in a last-pixel word.
Bytes delta_flc_body(const Image& from, const Image& to, bool last_word = false);

// Structural reading of a flic file.
struct ChunkInfo {
    uint16_t type = 0;
    uint32_t size = 0;
    size_t offset = 0;   // of the chunk header
};
struct FrameInfo {
    uint16_t type = 0;
    uint32_t size = 0;
    size_t offset = 0;
    std::vector<ChunkInfo> chunks;
};
struct FlicInfo {
    uint32_t size = 0;
    uint16_t magic = 0, frames = 0, width = 0, height = 0, depth = 0, flags = 0;
    uint32_t speed = 0;
    std::vector<FrameInfo> list;   // every frame in the file (the ring frame too)
};
// "" or the first structural fault (sizes that pass the file end, odd chunk sizes).
std::string read_structure(const Bytes& file, FlicInfo& out);

// Decoded frames with their palettes (R, G, B 0-255).
struct Decoded {
    Image image;
    std::vector<uint8_t> palette;
};
// ffmpeg's flic decoder: every frame of the file (the ring frame too). Empty on failure.
std::vector<Decoded> ffmpeg_decode(const std::string& path, int w, int h);
// Pillow's flic reader: the frames the header counts (palette indices and the image palette).
std::vector<Decoded> pillow_decode(const std::string& path);

Bytes load(const std::string& path);
void save(const std::string& path, const Bytes& b);

}  // namespace flictest
