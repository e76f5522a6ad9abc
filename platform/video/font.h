// The layer's text fonts, converted at build time from bitmap font files (the cell sizes are in the
// generated font_metrics.h): the adapter's DOS font, 256 glyphs of code page 437 in cells 8 pixels
// wide and kFontHeight high, and the Windows system font, 256 glyphs of the Windows character set
// in cells kSystemFontWidth x kSystemFontHeight.
#pragma once

#include <cstdint>

#include "platform/video/font_metrics.h"

namespace video {

// 256 x kFontHeight bytes: glyph c, row r at [c * kFontHeight + r]; bit 7 is the leftmost pixel.
const uint8_t* font_glyphs();

// 256 x kSystemFontHeight bytes: glyph c, row r at [c * kSystemFontHeight + r]; bit 7 is the
// leftmost pixel, the cell's kSystemFontWidth pixels are the row's top bits.
const uint8_t* system_font_glyphs();

}  // namespace video
