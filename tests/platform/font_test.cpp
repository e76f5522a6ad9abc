// The layer's text against the font files: every printable character drawn through the display
// drivers' GR_TEXT and through the Windows layer's TextOut shows, cell by cell, the glyph the font
// file gives that character's code point (read here through pcf2bdf and iconv).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/video/grlib.h"
#include "platform/win/winapi.h"
#include "tests/platform/bdf_font.h"
#include "tests/platform/video/fixture.h"
#include "tests/platform/win/win_fixture.h"

namespace {

using Art = std::vector<std::string>;

// The font file is loaded once, on the first call, and the same object is handed out afterwards.
// The expectation runs on each call, so a failed load is reported in each test that asks for the
// font, without stopping it here.
const fonttest::BdfFont& dos_font() {
    static fonttest::BdfFont f;
    static bool loaded = f.load(ROVKIT_TEST_DOS_BDF);
    EXPECT_TRUE(loaded) << ROVKIT_TEST_DOS_BDF;
    return f;
}

const fonttest::BdfFont& system_font() {
    static fonttest::BdfFont f;
    static bool loaded = f.load(ROVKIT_TEST_SYSTEM_BDF);
    EXPECT_TRUE(loaded) << ROVKIT_TEST_SYSTEM_BDF;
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
        // The driver's font record has to agree with the file on height (byte 4) and ascent (byte
        // 5) before glyphs are compared, because both values decide where the cells lie on the
        // screen.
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
            // The inverse of the drawing layout: code 65 is in column 1 of row 2, so its cell
            // starts at x = 16 + 8 = 24 and y = 8 + 2 * h.
            const int cx = x0 + (code % 32) * 8, cy = y0 + (code / 32) * h;
            Art shown;
            for (int r = 0; r < h; ++r)
                shown.push_back(fonttest::row_art(8, [&](int x) { return s.px(cx + x, cy + r) == c.fg; }));
            // The art records just foreground or not, so a pixel of some third colour would pass
            // for background. Counting pixels that match neither colour catches that.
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

class FontWindows : public wintest::WinTest {
protected:
    std::string machine() const override { return "display=24"; }
};

// Every printable character of the Windows character set through TextOut on an opaque background;
// the codes the character set leaves empty show the font's default glyph.
TEST_F(FontWindows, EveryPrintableCharacterShowsTheFontFilesGlyph) {
    const fonttest::BdfFont& font = system_font();
    const int h = font.ascent + font.descent;
    const int w = font.cell_width;
    // Codes with no code point are compared with this glyph further down, so the test cannot go on
    // without it.
    ASSERT_TRUE(font.has(font.default_char));
    HWND hwnd = make_window("text", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200);
    pump();
    HDC dc = GetDC(hwnd);
    SetTextColor(dc, RGB(0, 0, 128));
    SetBkColor(dc, RGB(255, 255, 0));
    SetBkMode(dc, OPAQUE);
    const int x0 = 5, y0 = 3;
    for (int line = 0; line < 7; ++line) {
        std::string text;
        // Code 0x7F is the last of the line that runs from 96 to 127. A space takes its place so
        // the line keeps 32 cells, and the comparison loop skips it.
        for (int code = 32 + line * 32; code < 64 + line * 32; ++code) text += code == 0x7F ? ' ' : char(code);
        EXPECT_TRUE(TextOut(dc, x0, y0 + line * h, text.c_str(), int(text.size())));
    }
    ReleaseDC(hwnd, dc);
    int cw = 0, ch = 0;
    auto rgb = win::window_rgb(hwnd, &cw, &ch);
    // The text block must lie wholly inside the client area, because the lookup below indexes the
    // pixel buffer without a range check.
    ASSERT_GE(cw, x0 + 32 * w);
    ASSERT_GE(ch, y0 + 7 * h);
    // The buffer holds three bytes a pixel in rows of cw pixels with no padding, so pixel (2, 1)
    // starts at byte (cw + 2) * 3.
    auto colour = [&](int x, int y) {
        const uint8_t* p = &rgb[size_t(y * cw + x) * 3];
        return RGB(p[0], p[1], p[2]);
    };
    for (int code = 32; code < 256; ++code) {
        if (code == 0x7F) continue;
        // Drawing began at code 32, hence the row less one: code 65 is in column 1 of row 1, at x
        // = 5 + w and y = 3 + h.
        const int cx = x0 + (code % 32) * w, cy = y0 + (code / 32 - 1) * h;
        Art shown;
        int bad = 0;
        for (int r = 0; r < h; ++r) {
            shown.push_back(fonttest::row_art(w, [&](int x) { return colour(cx + x, cy + r) == RGB(0, 0, 128); }));
            for (int x = 0; x < w; ++x) {
                COLORREF v = colour(cx + x, cy + r);
                bad += v != RGB(0, 0, 128) && v != RGB(255, 255, 0);
            }
        }
        // A negative result means that the character set assigns nothing to this code, and the
        // expected glyph becomes the default one.
        int u = fonttest::unicode_of("CP1252", code);
        if (u < 0) u = font.default_char;
        ASSERT_TRUE(font.has(u)) << "code " << code;
        EXPECT_EQ(shown, font.cell(u, w)) << "code " << code << " (U+" << std::hex << u << ")";
        EXPECT_EQ(bad, 0) << "code " << code;
    }
}

// Dialog templates are laid out in units of a quarter of the font's cell width and an eighth of its
// height.
TEST_F(FontWindows, DialogUnitsFollowTheFontsCell) {
    const fonttest::BdfFont& font = system_font();
    const int w = font.cell_width, h = font.ascent + font.descent;
    win::ResourceTable r;
    win::DialogTemplate t;
    t.name = "UNITS";
    t.style = WS_POPUP;
    t.x = 0;
    t.y = 0;
    t.cx = 160;
    t.cy = 80;
    // The item stands at (8, 16) and measures 40 by 8 units. Divided by 4 across and 8 down, that
    // is 2 cells right, 2 cells down, 10 cells wide and 1 cell high.
    t.items = {{"STATIC", "units", 7, SS_LEFT, 8, 16, 40, 8}};
    r.dialogs = {t};
    win::register_resources(inst, r);
    HWND dlg = CreateDialog(inst, "UNITS", 0, nullptr);
    ASSERT_NE(dlg, 0);
    RECT c, s;
    GetClientRect(dlg, &c);
    // The template's 160 by 80 units give 160 / 4 = 40 cell widths and 80 / 8 = 10 cell heights. A
    // client rectangle starts at (0, 0), so right and bottom are the size itself.
    EXPECT_EQ(c.right, 40 * w);
    EXPECT_EQ(c.bottom, 10 * h);
    GetWindowRect(GetDlgItem(dlg, 7), &s);
    // GetWindowRect answers in screen coordinates, so the client origin is converted to the screen
    // too and subtracted, leaving the control's place inside the dialog.
    POINT o{0, 0};
    ClientToScreen(dlg, &o);
    EXPECT_EQ(s.left - o.x, 2 * w);
    EXPECT_EQ(s.top - o.y, 2 * h);
    EXPECT_EQ(s.right - s.left, 10 * w);
    EXPECT_EQ(s.bottom - s.top, h);
    DestroyWindow(dlg);
}

}  // namespace
