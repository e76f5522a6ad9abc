// The row callback of the image-reader targets: touches every pixel it is given (so a row that
// points outside its buffer is caught) and checks the callback's promises.
#pragma once

#include <cstdint>

#include "fuzz/harness.h"

namespace fuzz {

inline int16_t take_row(int16_t x, int16_t row, uint16_t* pixels, int16_t count) {
    require(x >= 0 && row >= 0 && count > 0, "row callback with a negative position or no pixels");
    volatile uint16_t sink = 0;
    for (int i = 0; i < count; ++i) sink = uint16_t(sink + pixels[i]);
    return 0;
}

}  // namespace fuzz
