// The font tables: glyphs converted by mkfont from the font files the build names.
#include "platform/video/font.h"

namespace video {
namespace {

#include "platform/video/font_glyphs.inc"

static_assert(sizeof kDosGlyphs == 256 * kFontHeight);
static_assert(sizeof kSystemGlyphs == 256 * kSystemFontHeight);

}  // namespace

const uint8_t* font_glyphs() { return kDosGlyphs; }

const uint8_t* system_font_glyphs() { return kSystemGlyphs; }

}  // namespace video
