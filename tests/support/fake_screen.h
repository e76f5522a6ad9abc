// Test-side display driver: a plain in-memory screen bound to gr_library, serving the codes the
// recorder and the converters use (move, line, colour, write mode, read and write rows, palette).
// It lets recorder tests pick any mode's size and colour count and count the driver calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fakescreen {

struct Screen {
    int width = 0, height = 0;
    std::vector<uint16_t> pixels;
    uint8_t palette[256 * 3] = {};
    int cx = 0, cy = 0;
    uint16_t color = 0;
    long calls = 0;          // every driver call
    long row_calls = 0;      // GR_READ_ROW and GR_WRITE_ROW
    uint16_t& at(int x, int y) { return pixels[size_t(y) * width + x]; }
};

// Binds the fake driver to gr_library and fills `info` for library mode `mode` (its size and
// colour count from the mode table). Returns the screen (one per test process, cleared here).
Screen& install(int mode);
Screen& screen();

}  // namespace fakescreen
