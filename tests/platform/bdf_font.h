// Test-side reader of BDF bitmap fonts (as the Debian tool pcf2bdf writes them from the build's font
// files) and of code pages through the C library's iconv: the glyphs the layer's text must show,
// found without the build's own font conversion.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fonttest {

struct BdfFont {
    struct Glyph {
        int w = 0, h = 0, xoff = 0, yoff = 0;
        std::vector<std::string> rows;  // hex digits, as in the file
    };
    int ascent = 0, descent = 0, default_char = -1;
    int cell_width = 0;           // of the font's bounding box: the cell of a monospaced font
    std::map<int, Glyph> glyphs;  // by encoding (the code point for an ISO 10646 font)

    bool load(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        int enc = -1;
        Glyph g;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string key;
            ls >> key;
            if (key == "FONTBOUNDINGBOX") ls >> cell_width;
            else if (key == "FONT_ASCENT") ls >> ascent;
            else if (key == "FONT_DESCENT") ls >> descent;
            else if (key == "DEFAULT_CHAR") ls >> default_char;
            else if (key == "ENCODING") ls >> enc;
            else if (key == "BBX") ls >> g.w >> g.h >> g.xoff >> g.yoff;
            else if (key == "BITMAP") {
                g.rows.clear();
                while (std::getline(in, line) && line.rfind("ENDCHAR", 0) != 0) g.rows.push_back(line);
                if (enc >= 0) glyphs[enc] = g;
                enc = -1;
            }
        }
        return ascent > 0 && !glyphs.empty();
    }
    bool has(int u) const { return glyphs.count(u) != 0; }

    // Glyph u in a cell `width` pixels wide and ascent + descent high: one string a row, '#' for a
    // set pixel, '.' for a clear one.
    std::vector<std::string> cell(int u, int width) const {
        std::vector<std::string> out(size_t(ascent + descent), std::string(size_t(width), '.'));
        auto it = glyphs.find(u);
        if (it == glyphs.end()) return out;
        const Glyph& g = it->second;
        int top = ascent - (g.h + g.yoff);
        for (int r = 0; r < g.h && r < int(g.rows.size()); ++r)
            for (int x = 0; x < g.w; ++x) {
                int digit = std::stoi(g.rows[size_t(r)].substr(size_t(x / 4), 1), nullptr, 16);
                int cx = g.xoff + x, cy = top + r;
                if ((digit >> (3 - x % 4)) & 1 && cx >= 0 && cx < width && cy >= 0 && cy < int(out.size()))
                    out[size_t(cy)][size_t(cx)] = '#';
            }
        return out;
    }
};

// The code point of one byte in `charset` ("CP437", "CP1252"), or -1 when it has none.
inline int unicode_of(const char* charset, int code) {
    iconv_t cd = iconv_open("UTF-32LE", charset);
    if (cd == iconv_t(-1)) return -1;
    char in[1] = {char(code)};
    unsigned char out[4] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = 1, ol = 4;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == size_t(-1) || ol != 0) return -1;
    return int(out[0] | out[1] << 8 | out[2] << 16 | unsigned(out[3]) << 24);
}

// Code page 437 as the screen shows it: the graphic symbols of the control codes 01h-1Fh and 7Fh,
// everything else as the code page converts.
inline int cp437_screen(int code) {
    static const int low[32] = {0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
    if (code < 32) return low[code];
    if (code == 0x7F) return 0x2302;
    return unicode_of("CP437", code);
}

// A row of a cell as '#' / '.' from pixels: `on(x)` tells whether pixel x shows the text colour.
template <class On>
std::string row_art(int width, On on) {
    std::string s;
    for (int x = 0; x < width; ++x) s += on(x) ? '#' : '.';
    return s;
}

}  // namespace fonttest
