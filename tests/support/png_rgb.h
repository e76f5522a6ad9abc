// Test-side PNG reading for comparing captures and screenshots: RGB pixels, top row first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pngtest {

struct Rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // RGB, top row first
    uint32_t at(int x, int y) const {
        const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

// The image of a PNG file; an empty one (w = h = 0) when it cannot be read.
Rgb read_png(const std::string& host_path);

}  // namespace pngtest
