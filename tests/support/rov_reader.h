// Test-side ROV reader: decodes a whole ROV file into its images, independently of the product's
// recorder, encoder and decoders, straight from the file format's description. Tests use it as the
// oracle for files the recorder and the converters write; it is strict and reports the first fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rovcheck {

// One chunk as it stood in the file.
struct Chunk {
    uint8_t type = 0;
    uint32_t offset = 0;        // of the type byte
    uint32_t size = 0;          // type byte and body
    std::vector<uint8_t> body;  // the body bytes
};

struct Delta {
    uint32_t offset = 0;   // of the first byte
    uint32_t length = 0;   // up to and including the end byte
    std::vector<Chunk> chunks;  // without the end chunk
};

struct Animation {
    // Header.
    uint8_t mode = 0, version = 0;
    uint16_t hints = 0, delay = 0, frames = 0, extra = 0;
    uint16_t width = 0, height = 0, colors = 0;
    uint32_t data_size = 0, table_offset = 0;
    // Prologue.
    std::vector<Chunk> prologue;
    uint32_t prologue_end = 0;       // offset of delta 1
    std::vector<uint8_t> palette;    // the prologue's palette (r, g, b), empty without one
    // images[0] is image 1 (the key frame); images[k] the result of delta k, for k = 1..N.
    std::vector<std::vector<uint16_t>> images;
    // The image that the wrap delta gives when applied to the last image (must equal image 1).
    std::vector<uint16_t> wrapped;
    std::vector<Delta> deltas;       // N + E
    std::vector<uint32_t> table;     // the frame table's entries, empty without one
    // Key-frame count elements seen (for checking the written form of run counts).
    std::vector<uint16_t> key_counts;
};

// Reads a whole file. Returns "" on success or a description of the first fault found.
std::string read_rov(const std::vector<uint8_t>& file, Animation& out);
std::string read_rov_file(const std::string& host_path, Animation& out);

// Applies one row-delta chunk body to an image of width x height values (the unit of the colour
// count); returns "" or the fault.
std::string apply_row_delta(const std::vector<uint8_t>& body, int width, int height, uint16_t colors,
                            std::vector<uint16_t>& image);

std::vector<uint8_t> load_file(const std::string& host_path);

}  // namespace rovcheck
