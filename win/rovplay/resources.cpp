// The player's resources: the button bar and About dialogs, the accelerators, the icon, the button
// glyphs (32 x 32 monochrome, drawn in the 28 x 28 pixels from (2, 2); black is painted with the
// button's brush), the unused pattern "SELPAT" and the About box's logo "CORVENA" (132 x 39, 16
// colours). The pictures are drawn here from simple shapes.
#include "win/rovplay/rovplay.h"

namespace rovplay {
namespace {

// A glyph: 1 (white, the face shows) everywhere, 0 where `ink(x, y)` says.
template <typename Ink>
win::BitmapResource glyph(const char* name, Ink ink) {
    win::BitmapResource b;
    b.name = name;
    b.width = 32;
    b.height = 32;
    b.bits_per_pixel = 1;
    b.pixels.assign(32 * 32, 1);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (ink(x, y)) b.pixels[size_t(y * 32 + x)] = 0;
    return b;
}

// A triangle pointing right (dir 1) or left (-1) with its base at column `base`, rows 9 to 22.
bool triangle(int x, int y, int base, int dir) {
    if (y < 9 || y > 22) return false;
    int half = y <= 15 ? y - 9 : 22 - y;  // 0..6
    int d = (x - base) * dir;
    return d >= 0 && d <= half;
}

std::vector<RGBQUAD> sixteen_colours() {
    static const uint8_t rgb[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                       {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                       {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                       {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    std::vector<RGBQUAD> c(16);
    for (int i = 0; i < 16; ++i) {
        c[size_t(i)].rgbRed = rgb[i][0];
        c[size_t(i)].rgbGreen = rgb[i][1];
        c[size_t(i)].rgbBlue = rgb[i][2];
    }
    return c;
}

// The logo: a dark-blue banner with a light frame, a row of film perforations above and below,
// and a band of three rising waves in cyan, green and yellow across the middle.
win::BitmapResource logo() {
    win::BitmapResource b;
    b.name = "CORVENA";
    b.width = 132;
    b.height = 39;
    b.bits_per_pixel = 4;
    b.colors = sixteen_colours();
    b.pixels.assign(size_t(132 * 39), 4);
    auto set = [&](int x, int y, uint8_t c) {
        if (x >= 0 && x < 132 && y >= 0 && y < 39) b.pixels[size_t(y * 132 + x)] = c;
    };
    for (int x = 0; x < 132; ++x) set(x, 0, 15), set(x, 38, 15);
    for (int y = 0; y < 39; ++y) set(0, y, 15), set(131, y, 15);
    for (int x = 4; x + 3 < 128; x += 8)
        for (int dx = 0; dx < 4; ++dx)
            for (int dy = 0; dy < 3; ++dy) set(x + dx, 3 + dy, 7), set(x + dx, 33 + dy, 7);
    static const uint8_t wave_colour[3] = {14, 10, 11};
    for (int w = 0; w < 3; ++w)
        for (int x = 2; x < 130; ++x) {
            // A triangle wave of period 24 and height 8, each band 3 rows lower than the last.
            int phase = (x + 8 * w) % 24;
            int h = phase < 12 ? phase : 24 - phase;
            int y = 10 + 3 * w + (8 - h * 8 / 12);
            set(x, y, wave_colour[w]);
            set(x, y + 1, wave_colour[w]);
        }
    return b;
}

win::BitmapResource selpat() {
    win::BitmapResource b;
    b.name = "SELPAT";
    b.width = 8;
    b.height = 8;
    b.bits_per_pixel = 4;
    b.colors = sixteen_colours();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) b.pixels.push_back(((x + y) & 1) ? 15 : 8);
    return b;
}

win::ResourceTable make_resources() {
    win::ResourceTable t;
    const DWORD owner = BS_OWNERDRAW;
    t.dialogs.push_back({"ROVBAR", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT, 0, 192, 14,
                         "Animation Player", "rovbar", "", 0,
                         {{"BUTTON", "Load", ID_LOAD, BS_PUSHBUTTON, 0, 0, 32, 14},
                          {"BUTTON", "", ID_REWIND, owner, 32, 0, 32, 14},
                          {"BUTTON", "", ID_STOP, owner, 64, 0, 32, 14},
                          {"BUTTON", "", ID_PAUSE, owner, 96, 0, 32, 14},
                          {"BUTTON", "", ID_PLAY, owner, 128, 0, 32, 14},
                          {"BUTTON", "", ID_FAST_FORWARD, owner, 160, 0, 32, 14}}});
    t.dialogs.push_back({"ABOUT", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 20, 20, 152, 199, "About", "",
                         "MS Sans Serif", 8,
                         {{"STATIC", "rovbar", -1, SS_ICON, 10, 8, 20, 20},
                          {"STATIC", "Animation Player for Windows", -1, SS_LEFT, 34, 10, 114, 8},
                          {"STATIC", "Version 1.1", -1, SS_LEFT, 34, 20, 114, 8},
                          {"STATIC", "", 122, SS_BLACKFRAME, 28, 40, 96, 34},
                          {"STATIC", "", 202, SS_LEFT, 32, 44, 88, 26},
                          {"STATIC", "Animation Name:", -1, SS_LEFT, 8, 90, 70, 8},
                          {"STATIC", "", 201, SS_LEFT, 80, 90, 68, 8},
                          {"STATIC", "Number of Frames:", -1, SS_LEFT, 8, 104, 70, 8},
                          {"STATIC", "", 203, SS_LEFT, 80, 104, 68, 8},
                          {"STATIC", "Free Memory:", -1, SS_LEFT, 8, 118, 70, 8},
                          {"STATIC", "", 121, SS_LEFT, 80, 118, 68, 8},
                          {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 56, 176, 40, 14}}});
    t.accelerators.push_back({"ROVBAR", {{0, '?', CMD_ABOUT}, {0, 8, CMD_HELP}}});
    t.icons.push_back("rovbar");
    t.bitmaps.push_back(logo());
    t.bitmaps.push_back(glyph("PLAY", [](int x, int y) { return triangle(x, y, 12, 1); }));
    t.bitmaps.push_back(glyph("STOP", [](int x, int y) { return x >= 10 && x <= 21 && y >= 10 && y <= 21; }));
    t.bitmaps.push_back(glyph("PAUSE", [](int x, int y) {
        return y >= 9 && y <= 22 && ((x >= 10 && x <= 13) || (x >= 18 && x <= 21));
    }));
    t.bitmaps.push_back(glyph("REWIND", [](int x, int y) { return triangle(x, y, 15, -1) || triangle(x, y, 22, -1); }));
    t.bitmaps.push_back(glyph("FF", [](int x, int y) { return triangle(x, y, 9, 1) || triangle(x, y, 16, 1); }));
    t.bitmaps.push_back(selpat());
    return t;
}

}  // namespace

const win::ResourceTable& resources() {
    static const win::ResourceTable table = make_resources();
    return table;
}

}  // namespace rovplay
