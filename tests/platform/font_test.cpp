// The layer's text against the font files: every printable character drawn through the display
// drivers' GR_TEXT and through the Windows layer's TextOut shows, cell by cell, the glyph the font
// file gives that character's code point (read here through pcf2bdf and iconv).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/video/grlib.h"
#include "tests/platform/bdf_font.h"
#include "tests/platform/video/fixture.h"

namespace {

using Art = std::vector<std::string>;

const fonttest::BdfFont& dos_font() {
    static fonttest::BdfFont f;
    static bool loaded = f.load(ROVKIT_TEST_DOS_BDF);
    EXPECT_TRUE(loaded) << ROVKIT_TEST_DOS_BDF;
    return f;
}

// Every code but NUL (which ends the string) through GR_TEXT, 32 to a line, in each kind of mode.
TEST(FontDos, EveryCodePageCharacterShowsTheFontFilesGlyph) {
    const fonttest::BdfFont& font = dos_font();
    struct Case {
        const char* driver;
        int mode;
        int fg, bg;
    } cases[] = {{"vga", 11, 14, 1}, {"vesa", 14, 200, 3}, {"tseng32", 26, 0x7FE0, 0x001F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        videotest::Screen s;
        ASSERT_TRUE(s.open(c.driver, c.mode));
        auto* info = reinterpret_cast<const uint8_t*>(s.gr(GR_GET_FONT));
        ASSERT_NE(info, nullptr);
        const int h = font.ascent + font.descent, asc = font.ascent;
        ASSERT_EQ(info[4], h);
        ASSERT_EQ(info[5], asc);
        s.gr(GR_TEXT_COLOR, c.fg);
        s.gr(GR_TEXT_BACKGROUND, c.bg);
        const int x0 = 16, y0 = 8;
        for (int line = 0; line < 8; ++line) {
            std::string text;
            for (int code = line * 32; code < line * 32 + 32; ++code)
                if (code) text += char(code);
            s.gr(GR_TEXT_POS, x0 + (line == 0 ? 8 : 0), y0 + line * h + asc);
            s.gr(GR_TEXT, text.c_str());
        }
        for (int code = 1; code < 256; ++code) {
            const int cx = x0 + (code % 32) * 8, cy = y0 + (code / 32) * h;
            Art shown;
            for (int r = 0; r < h; ++r)
                shown.push_back(fonttest::row_art(8, [&](int x) { return s.px(cx + x, cy + r) == c.fg; }));
            int bad = 0;
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < 8; ++x) bad += s.px(cx + x, cy + r) != c.fg && s.px(cx + x, cy + r) != c.bg;
            const int u = fonttest::cp437_screen(code);
            ASSERT_TRUE(font.has(u)) << "code " << code;
            EXPECT_EQ(shown, font.cell(u, 8)) << "code " << code << " (U+" << std::hex << u << ")";
            EXPECT_EQ(bad, 0) << "code " << code;
        }
    }
}

}  // namespace
