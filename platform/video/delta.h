// Applying one ROV delta to the screen by XOR (driver codes 59 and 60): row-delta and linear-delta
// chunks change pixels, settings chunks are skipped by their layout, the end chunk ends the delta.
#pragma once

#include <cstdint>

namespace video {

// A source of delta bytes: next() gives 0-255, or -1 when the data has ended.
struct DeltaSource {
    virtual ~DeltaSource() = default;
    virtual int byte() = 0;
    virtual long word() {
        int lo = byte();
        if (lo < 0) return -1;
        int hi = byte();
        if (hi < 0) return -1;
        return long(lo | (hi << 8));
    }
};

// XORs the delta from `src` into `pixels` (width x height words; values masked to the colour count).
// 0 when the end chunk was reached; -1 for data that ends early, a chunk type a delta cannot hold, or
// a row or x outside the image.
int apply_delta(DeltaSource& src, uint16_t* pixels, int width, int height, unsigned colors);

}  // namespace video
