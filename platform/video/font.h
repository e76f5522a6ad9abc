// The adapter's text font: 256 glyphs of code page 437 in cells 8 pixels wide and 16 high.
#pragma once

#include <cstdint>

namespace video {

constexpr int kFontHeight = 16;
constexpr int kFontAscent = 14;   // cell rows above the baseline row

// 256 x 16 bytes: glyph c, row r at [c * 16 + r]; bit 7 is the leftmost pixel.
const uint8_t* font_glyphs();

}  // namespace video
