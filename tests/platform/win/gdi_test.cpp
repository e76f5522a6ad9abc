// GDI: the three displays, the system palette model, DIB transfers (bands, both colour-table kinds,
// source clipping), stretching with its failure hook, raster operations, pens and brushes, and the
// capture composed through the system palette.
#include <png.h>

#include <cstdlib>
#include <cstring>

#include "platform/host/capture.h"
#include "tests/platform/win/win_fixture.h"

namespace wintest {
namespace {

class WinGdi : public WinTest {
protected:
    // A LOGPALETTE of n entries with flags.
    std::vector<uint8_t> logpal(int n, BYTE flags, int seed = 0) {
        std::vector<uint8_t> b(4 + 4 * size_t(n));
        auto* lp = reinterpret_cast<LOGPALETTE*>(b.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = WORD(n);
        for (int i = 0; i < n; ++i)
            lp->palPalEntry[i] = {BYTE(i * 3 + seed), BYTE(255 - i), BYTE(i * 7 + 1), flags};
        return b;
    }
    // An 8-bit bottom-up DIB header with an identity table of the given kind.
    std::vector<uint8_t> bmi8(int w, int h, UINT usage, const std::vector<COLORREF>& rgb = {}) {
        std::vector<uint8_t> b(40 + 1024);
        auto* bi = reinterpret_cast<BITMAPINFO*>(b.data());
        bi->bmiHeader = BITMAPINFOHEADER{};
        bi->bmiHeader.biWidth = w;
        bi->bmiHeader.biHeight = h;
        bi->bmiHeader.biBitCount = 8;
        for (int i = 0; i < 256; ++i) {
            if (usage == DIB_PAL_COLORS) {
                WORD idx = WORD(i);
                std::memcpy(&b[40 + 2 * size_t(i)], &idx, 2);
            } else {
                COLORREF c = size_t(i) < rgb.size() ? rgb[size_t(i)] : 0;
                b[40 + 4 * size_t(i)] = GetBValue(c);
                b[40 + 4 * size_t(i) + 1] = GetGValue(c);
                b[40 + 4 * size_t(i) + 2] = GetRValue(c);
            }
        }
        return b;
    }
    static COLORREF px(const std::vector<uint8_t>& rgb, int w, int x, int y) {
        const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return RGB(p[0], p[1], p[2]);
    }
};

TEST_F(WinGdi, PaletteDisplayCaps) {
    HDC dc = GetDC(0);
    EXPECT_EQ(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE, RC_PALETTE);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 8);
    EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
    EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), 256);
    PALETTEENTRY sys[256];
    EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 256, sys), 256u);
    EXPECT_EQ(RGB(sys[9].peRed, sys[9].peGreen, sys[9].peBlue), RGB(166, 202, 240));
    EXPECT_EQ(RGB(sys[249].peRed, sys[249].peGreen, sys[249].peBlue), RGB(255, 0, 0));
    EXPECT_EQ(RGB(sys[255].peRed, sys[255].peGreen, sys[255].peBlue), RGB(255, 255, 255));
    ReleaseDC(0, dc);
}

struct DisplayCase {
    const char* key;
    int bits, planes;
    bool palette;
    UINT sysentries;
};
class WinDisplays : public WinGdi, public ::testing::WithParamInterface<DisplayCase> {
    std::string machine() const override { return GetParam().key; }
};
TEST_P(WinDisplays, CapsAndFixedColours) {
    const DisplayCase& c = GetParam();
    HDC dc = GetDC(0);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), c.bits);
    EXPECT_EQ(GetDeviceCaps(dc, PLANES), c.planes);
    EXPECT_EQ((GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0, c.palette);
    PALETTEENTRY sys[256];
    EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 256, sys), c.sysentries);
    // A colour set on the display reads back as what the display can show.
    HWND w = make_window();
    HDC wdc = GetDC(w);
    COLORREF got = SetPixel(wdc, 1, 1, RGB(250, 5, 5));
    EXPECT_EQ(got, c.bits == 24 ? RGB(250, 5, 5) : RGB(255, 0, 0));
    ReleaseDC(w, wdc);
    ReleaseDC(0, dc);
}
INSTANTIATE_TEST_SUITE_P(WinGdi, WinDisplays,
                         ::testing::Values(DisplayCase{"display=8", 8, 1, true, 256},
                                           DisplayCase{"display=24", 24, 1, false, 0},
                                           DisplayCase{"display=4", 1, 4, false, 16}),
                         [](const auto& i) { return std::to_string(i.param.bits * i.param.planes) + "bit"; });

// 24-bit rows of every length and source column, clipped at both window edges, show as the same
// pixels drawn one at a time: on the palette display both while the 15-bit colours are still being
// worked out and once all 32768 are known; on the 24-bit display each pixel is the DIB's colour.
class WinTrueColourRows : public WinGdi, public ::testing::WithParamInterface<const char*> {
    std::string machine() const override { return GetParam(); }
};
TEST_P(WinTrueColourRows, WholeRowsEqualPixelsDrawnOneAtATime) {
    const bool palette = std::string(GetParam()) == "display=8";
    auto lp = logpal(200, PC_NOCOLLAPSE, 5);
    HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(lp.data()));
    auto header = [](int w, int h) {
        std::vector<uint8_t> bi(40);
        auto* hd = reinterpret_cast<BITMAPINFOHEADER*>(bi.data());
        *hd = BITMAPINFOHEADER{};
        hd->biSize = 40;
        hd->biWidth = w;
        hd->biHeight = h;
        hd->biBitCount = 24;
        return bi;
    };
    const int W = 64, H = 2, stride = W * 3;
    std::vector<uint8_t> bits(size_t(stride) * H);
    uint32_t seed = 12345;
    for (auto& b : bits) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    const auto bi = header(W, H);
    const auto* info = reinterpret_cast<const BITMAPINFO*>(bi.data());
    // Every 15-bit colour once, 256 x 128.
    std::vector<uint8_t> all(size_t(256) * 128 * 3);
    for (int k = 0; k < 32768; ++k) {
        all[3 * size_t(k)] = uint8_t((k & 31) << 3);
        all[3 * size_t(k) + 1] = uint8_t(((k >> 5) & 31) << 3);
        all[3 * size_t(k) + 2] = uint8_t(((k >> 10) & 31) << 3);
    }
    const auto all_bi = header(256, 128);
    HWND big = make_window("all", WS_POPUP | WS_VISIBLE, 0, 10, 256, 128);
    HWND w = make_window("w", WS_POPUP | WS_VISIBLE, 0, 0, 50, 4);
    pump();
    struct Case { int x, width, sx; };
    const Case cases[] = {{0, 64, 0}, {0, 50, 0}, {-7, 64, 0}, {3, 9, 5}, {1, 10, 0}, {0, 11, 53}, {5, 1, 63},
                          {-20, 40, 17}, {2, 17, 1}, {0, 23, 40}};
    for (bool all_known : {false, true}) {
        if (all_known) {
            HDC dc = GetDC(big);
            SelectPalette(dc, pal, FALSE);
            RealizePalette(dc);
            SetDIBitsToDevice(dc, 0, 0, 256, 128, 0, 0, 0, 128, all.data(),
                              reinterpret_cast<const BITMAPINFO*>(all_bi.data()), DIB_RGB_COLORS);
            ReleaseDC(big, dc);
            if (palette) {
                // Each 15-bit colour (its centre) shows as the logical entry nearest to it.
                int bw, bh;
                const auto shown = win::window_rgb(big, &bw, &bh);
                const auto* entries = reinterpret_cast<LOGPALETTE*>(lp.data())->palPalEntry;
                for (int k = 0; k < 32768; ++k) {
                    const uint8_t* c = &all[3 * size_t(k)];
                    const UINT j = GetNearestPaletteIndex(pal, RGB(c[2] | 4, c[1] | 4, c[0] | 4));
                    const int y = 127 - k / 256;  // bottom-up
                    ASSERT_EQ(px(shown, bw, k % 256, y), RGB(entries[j].peRed, entries[j].peGreen, entries[j].peBlue))
                        << "colour " << k;
                }
            }
        }
        for (const Case& c : cases) {
            auto draw = [&](bool one_at_a_time) {
                HDC dc = GetDC(w);
                SelectPalette(dc, pal, FALSE);
                RealizePalette(dc);
                PatBlt(dc, 0, 0, 50, 4, BLACKNESS);
                if (one_at_a_time) {
                    for (int i = 0; i < c.width; ++i)
                        SetDIBitsToDevice(dc, c.x + i, 0, 1, H, c.sx + i, 0, 0, H, bits.data(), info, DIB_RGB_COLORS);
                } else {
                    SetDIBitsToDevice(dc, c.x, 0, c.width, H, c.sx, 0, 0, H, bits.data(), info, DIB_RGB_COLORS);
                }
                ReleaseDC(w, dc);
                int cw, ch;
                return win::window_rgb(w, &cw, &ch);
            };
            SCOPED_TRACE(testing::Message() << "x " << c.x << " width " << c.width << " from " << c.sx
                                            << (all_known ? ", all colours known" : ""));
            const auto whole = draw(false), single = draw(true);
            EXPECT_EQ(whole, single);
            if (palette) continue;
            for (int y = 0; y < H; ++y)
                for (int i = 0; i < c.width; ++i) {
                    const int tx = c.x + i, sx = c.sx + i;
                    if (tx < 0 || tx >= 50 || sx >= W) continue;
                    const uint8_t* p = &bits[size_t(H - 1 - y) * stride + 3 * size_t(sx)];
                    ASSERT_EQ(px(single, 50, tx, y), RGB(p[2], p[1], p[0])) << tx << "," << y;
                }
        }
    }
    DeleteObject(pal);
}
INSTANTIATE_TEST_SUITE_P(WinGdi, WinTrueColourRows, ::testing::Values("display=8", "display=24"),
                         [](const auto& i) { return std::string(i.param).substr(8) + "bit"; });

TEST_F(WinGdi, RealisationMapsIntoFreeEntriesAndCollapsesExactColours) {
    auto lp = logpal(4, 0);
    auto* l = reinterpret_cast<LOGPALETTE*>(lp.data());
    l->palPalEntry[0] = {0, 0, 0, 0};          // black: the static entry 0
    l->palPalEntry[1] = {255, 0, 0, 0};        // the static red
    l->palPalEntry[2] = {1, 2, 3, 0};          // new: a free entry
    l->palPalEntry[3] = {255, 0, 0, PC_NOCOLLAPSE};  // never collapses
    HPALETTE pal = CreatePalette(l);
    ASSERT_NE(pal, 0);
    HWND w = make_window();
    pump();
    HDC dc = GetDC(w);
    SelectPalette(dc, pal, FALSE);
    EXPECT_EQ(RealizePalette(dc), 2u);
    EXPECT_EQ(RealizePalette(dc), 0u);  // nothing changes the second time
    // Where each entry went: PALETTEINDEX draws it.
    for (int i = 0; i < 4; ++i) SetPixel(dc, i, 0, PALETTEINDEX(WORD(i)));
    ReleaseDC(w, dc);
    int cw, ch;
    auto rgb = win::window_rgb(w, &cw, &ch);
    EXPECT_EQ(px(rgb, cw, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(px(rgb, cw, 1, 0), RGB(255, 0, 0));
    EXPECT_EQ(px(rgb, cw, 2, 0), RGB(1, 2, 3));
    EXPECT_EQ(px(rgb, cw, 3, 0), RGB(255, 0, 0));
    DeleteObject(pal);
}

TEST_F(WinGdi, RealisingAgainTakesNoMoreEntries) {
    // Palette a holds 4 entries; b needs the other 232 free ones, in the background.
    auto la = logpal(4, PC_NOCOLLAPSE, 1), lb = logpal(232, PC_NOCOLLAPSE, 2);
    HPALETTE a = CreatePalette(reinterpret_cast<LOGPALETTE*>(la.data()));
    HPALETTE b = CreatePalette(reinterpret_cast<LOGPALETTE*>(lb.data()));
    HDC dc = GetDC(0);
    SelectPalette(dc, a, FALSE);
    EXPECT_EQ(RealizePalette(dc), 4u);
    EXPECT_EQ(RealizePalette(dc), 0u);
    SelectPalette(dc, a, TRUE);
    EXPECT_EQ(RealizePalette(dc), 0u);
    UnrealizeObject(a);
    RealizePalette(dc);  // anew: gives back what it held before taking entries again
    SelectPalette(dc, b, TRUE);
    RealizePalette(dc);
    // Every entry of b found a system entry of its own: drawn, each shows its exact colour.
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, 232, 1);
    HGDIOBJ old = SelectObject(mem, bmp);
    SelectPalette(mem, b, TRUE);
    auto* l = reinterpret_cast<LOGPALETTE*>(lb.data());
    for (int i = 0; i < 232; ++i) {
        SetPixel(mem, i, 0, PALETTEINDEX(WORD(i)));
        const auto& e = l->palPalEntry[i];
        ASSERT_EQ(GetPixel(mem, i, 0), RGB(e.peRed, e.peGreen, e.peBlue)) << i;
    }
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(0, dc);
    DeleteObject(a);
    DeleteObject(b);
}

TEST_F(WinGdi, NoStaticFreesAllButBlackAndWhite) {
    auto lp = logpal(256, PC_NOCOLLAPSE);
    HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(lp.data()));
    HDC dc = GetDC(0);
    EXPECT_EQ(SetSystemPaletteUse(dc, SYSPAL_NOSTATIC), SYSPAL_STATIC);
    SelectPalette(dc, pal, FALSE);
    UnrealizeObject(pal);
    RealizePalette(dc);
    PALETTEENTRY sys[256];
    GetSystemPaletteEntries(dc, 0, 256, sys);
    EXPECT_EQ(RGB(sys[0].peRed, sys[0].peGreen, sys[0].peBlue), RGB(0, 0, 0));
    EXPECT_EQ(RGB(sys[255].peRed, sys[255].peGreen, sys[255].peBlue), RGB(255, 255, 255));
    // 254 entries were free: logical entries 0..253 fill system entries 1..254 in order.
    auto* l = reinterpret_cast<LOGPALETTE*>(lp.data());
    for (int i : {1, 9, 10, 246, 254})
        EXPECT_EQ(RGB(sys[i].peRed, sys[i].peGreen, sys[i].peBlue),
                  RGB(l->palPalEntry[i - 1].peRed, l->palPalEntry[i - 1].peGreen, l->palPalEntry[i - 1].peBlue))
            << i;
    // Back to static: the 20 static colours return.
    EXPECT_EQ(SetSystemPaletteUse(dc, SYSPAL_STATIC), SYSPAL_NOSTATIC);
    GetSystemPaletteEntries(dc, 0, 256, sys);
    EXPECT_EQ(RGB(sys[9].peRed, sys[9].peGreen, sys[9].peBlue), RGB(166, 202, 240));
    ReleaseDC(0, dc);
    DeleteObject(pal);
}

// The capture rule on a palette display: AnimatePalette shows without a redraw, and only for
// entries the logical palette holds as PC_RESERVED.
TEST_F(WinGdi, AnimatePaletteShowsWithoutRedraw) {
    auto lp = logpal(4, PC_RESERVED | PC_NOCOLLAPSE);
    auto* l = reinterpret_cast<LOGPALETTE*>(lp.data());
    l->palPalEntry[3].peFlags = PC_NOCOLLAPSE;  // not animatable
    HPALETTE pal = CreatePalette(l);
    HWND w = make_window();
    pump();
    HDC dc = GetDC(w);
    SelectPalette(dc, pal, FALSE);
    RealizePalette(dc);
    for (int i = 0; i < 4; ++i) SetPixel(dc, i, 0, PALETTEINDEX(WORD(i)));
    ReleaseDC(w, dc);
    std::string capdir = (dir / "cap").string();
    std::filesystem::create_directories(capdir);
    host::set_capture_dir(capdir);
    std::string first = win::capture_now();
    PALETTEENTRY now[4] = {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}, {1, 1, 1, 0}};
    AnimatePalette(pal, 1, 3, now + 1);
    // No drawing call, yet the window shows the new colours of entries 1 and 2, not of 3.
    int cw, ch;
    auto rgb = win::window_rgb(w, &cw, &ch);
    EXPECT_EQ(px(rgb, cw, 0, 0), RGB(l->palPalEntry[0].peRed, l->palPalEntry[0].peGreen, l->palPalEntry[0].peBlue));
    EXPECT_EQ(px(rgb, cw, 1, 0), RGB(40, 50, 60));
    EXPECT_EQ(px(rgb, cw, 2, 0), RGB(70, 80, 90));
    EXPECT_EQ(px(rgb, cw, 3, 0), RGB(l->palPalEntry[3].peRed, l->palPalEntry[3].peGreen, l->palPalEntry[3].peBlue));
    // The change counts as drawing: the next empty queue takes a capture, and it shows the colour.
    MSG m;
    PeekMessage(&m, 0, 0, 0, PM_REMOVE);
    host::set_capture_dir("");
    ASSERT_EQ(win::capture_count(), 2);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, (capdir + "/0002.png").c_str()));
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr));
    RECT cr;
    GetClientRect(w, &cr);
    POINT o{1, 0};
    ClientToScreen(w, &o);
    EXPECT_EQ(px(buf, int(img.width), o.x, o.y), RGB(40, 50, 60));
    DeleteObject(pal);
}

// SetDIBits with bottom-up bands: updating the bitmap band by band, as the delta decoders do,
// gives the same bitmap as one call for the whole image.
TEST_F(WinGdi, SetDIBitsBandsCountFromTheBottom) {
    const int w = 7, h = 9, stride = 8;
    std::vector<uint8_t> image(size_t(stride) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image[size_t(y) * stride + size_t(x)] = uint8_t(y * 16 + x);
    std::vector<COLORREF> rgb(256);
    for (int i = 0; i < 256; ++i) rgb[size_t(i)] = RGB(BYTE(i), BYTE(i ^ 0x55), BYTE(255 - i));
    struct Band {
        int top, bottom;  // image rows, top-down, inclusive
    };
    const std::vector<std::vector<Band>> plans = {{{0, 8}}, {{0, 0}, {1, 7}, {8, 8}}, {{4, 8}, {0, 3}}, {{2, 2}, {0, 1}, {3, 8}}};
    for (UINT usage : {UINT(DIB_RGB_COLORS), UINT(DIB_PAL_COLORS)}) {
        SCOPED_TRACE(usage);
        HWND win = make_window();
        HDC wdc = GetDC(win);
        HDC mem = CreateCompatibleDC(wdc);
        auto lp = logpal(256, PC_NOCOLLAPSE);
        auto* l = reinterpret_cast<LOGPALETTE*>(lp.data());
        for (int i = 0; i < 256; ++i) l->palPalEntry[i] = {GetRValue(rgb[size_t(i)]), GetGValue(rgb[size_t(i)]), GetBValue(rgb[size_t(i)]), PC_NOCOLLAPSE};
        HPALETTE pal = CreatePalette(l);
        SelectPalette(mem, pal, FALSE);
        RealizePalette(mem);
        auto bi = bmi8(w, h, usage, rgb);
        std::vector<uint32_t> reference;
        for (const auto& plan : plans) {
            HBITMAP bmp = CreateCompatibleBitmap(wdc, w, h);
            for (const Band& b : plan) {
                UINT start = UINT(h - 1 - b.bottom), lines = UINT(b.bottom - b.top + 1);
                EXPECT_EQ(SetDIBits(mem, bmp, start, lines, &image[start * stride], reinterpret_cast<BITMAPINFO*>(bi.data()), usage),
                          int(lines));
            }
            int bw, bh;
            auto pixels = win::bitmap_pixels(bmp, &bw, &bh);
            if (reference.empty()) reference = pixels;
            EXPECT_EQ(pixels, reference);
            DeleteObject(bmp);
        }
        // The top row of the bitmap is the last scan line of the DIB; the colour is the table's.
        HBITMAP bmp = CreateCompatibleBitmap(wdc, w, h);
        SetDIBits(mem, bmp, 0, h, image.data(), reinterpret_cast<BITMAPINFO*>(bi.data()), usage);
        HBITMAP old = HBITMAP(SelectObject(mem, bmp));
        EXPECT_EQ(GetPixel(mem, 3, 0), rgb[8 * 16 + 3]);
        EXPECT_EQ(GetPixel(mem, 6, 8), rgb[6]);
        SelectObject(mem, old);
        DeleteObject(bmp);
        DeleteDC(mem);
        ReleaseDC(win, wdc);
        DeleteObject(pal);
    }
}

TEST_F(WinGdi, SetDIBitsToDeviceClipsTheSource) {
    // A 4 x 3 DIB drawn into a wider window: columns and rows past the DIB are never read.
    struct Case {
        int x, y, w, h, sx, sy;
        int painted;  // pixels expected to change
    };
    const Case cases[] = {{0, 0, 4, 3, 0, 0, 12}, {0, 0, 100, 3, 0, 0, 12}, {0, 0, 4, 3, 2, 0, 6},
                          {0, 0, 4, 3, -2, 0, 6}, {0, 0, 4, 50, 0, 0, 12},  {0, 0, 4, 3, 0, 1, 8},
                          {0, 0, 4, 3, 0, -1, 8}};
    std::vector<uint8_t> bits(4 * 3, 1);  // every pixel index 1: red
    auto bi = bmi8(4, 3, DIB_RGB_COLORS, {RGB(0, 0, 0), RGB(255, 0, 0)});
    HWND w = make_window("w", WS_POPUP | WS_VISIBLE, 0, 0, 120, 60);
    for (const Case& c : cases) {
        HDC dc = GetDC(w);
        PatBlt(dc, 0, 0, 120, 60, BLACKNESS);
        SetDIBitsToDevice(dc, c.x, c.y, c.w, c.h, c.sx, c.sy, 0, 3, bits.data(), reinterpret_cast<BITMAPINFO*>(bi.data()),
                          DIB_RGB_COLORS);
        ReleaseDC(w, dc);
        int cw, ch;
        auto rgb = win::window_rgb(w, &cw, &ch);
        int red = 0;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) red += px(rgb, cw, x, y) == RGB(255, 0, 0);
        EXPECT_EQ(red, c.painted) << c.w << "x" << c.h << " from " << c.sx << "," << c.sy;
    }
    // A band: only scan lines start..start+lines-1 are given.
    HDC dc = GetDC(w);
    PatBlt(dc, 0, 0, 120, 60, BLACKNESS);
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 3, 0, 0, 1, 1, bits.data(), reinterpret_cast<BITMAPINFO*>(bi.data()),
                                DIB_RGB_COLORS),
              1);
    ReleaseDC(w, dc);
    int cw, ch;
    auto rgb = win::window_rgb(w, &cw, &ch);
    EXPECT_EQ(px(rgb, cw, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(px(rgb, cw, 0, 1), RGB(255, 0, 0));  // scan line 1 of 3 is the middle row
    EXPECT_EQ(px(rgb, cw, 0, 2), RGB(0, 0, 0));
}

TEST_F(WinGdi, TrueColourDibsGoThroughTheSelectedPalette) {
    // 24-bit pixels on the palette display take the nearest colour of the DC's logical palette.
    auto lp = logpal(3, PC_NOCOLLAPSE);
    auto* l = reinterpret_cast<LOGPALETTE*>(lp.data());
    l->palPalEntry[0] = {200, 10, 10, PC_NOCOLLAPSE};
    l->palPalEntry[1] = {10, 200, 10, PC_NOCOLLAPSE};
    l->palPalEntry[2] = {10, 10, 200, PC_NOCOLLAPSE};
    HPALETTE pal = CreatePalette(l);
    HWND w = make_window("w", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
    pump();
    HDC dc = GetDC(w);
    SelectPalette(dc, pal, FALSE);
    RealizePalette(dc);
    std::vector<uint8_t> bi(40);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(bi.data());
    *h = BITMAPINFOHEADER{};
    h->biWidth = 3;
    h->biHeight = 1;
    h->biBitCount = 24;
    const uint8_t px24[12] = {12, 12, 190, /**/ 0, 255, 0, /**/ 250, 0, 0, 0, 0, 0};  // blue, green, red order
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 3, 1, 0, 0, 0, 1, px24, reinterpret_cast<BITMAPINFO*>(bi.data()), DIB_RGB_COLORS), 1);
    ReleaseDC(w, dc);
    int cw, ch;
    auto rgb = win::window_rgb(w, &cw, &ch);
    EXPECT_EQ(px(rgb, cw, 0, 0), RGB(200, 10, 10));
    EXPECT_EQ(px(rgb, cw, 1, 0), RGB(10, 200, 10));
    EXPECT_EQ(px(rgb, cw, 2, 0), RGB(10, 10, 200));
    DeleteObject(pal);
}

TEST_F(WinGdi, TrueColourDibsFollowPaletteChanges) {
    // The colour each 24-bit pixel takes must follow the palette: new entries realised give new
    // colours, and an unrealise and realise into the same entries gives the same ones again.
    auto lp = logpal(2, PC_NOCOLLAPSE);
    auto* l = reinterpret_cast<LOGPALETTE*>(lp.data());
    l->palPalEntry[0] = {200, 10, 10, PC_NOCOLLAPSE};
    l->palPalEntry[1] = {10, 10, 200, PC_NOCOLLAPSE};
    HPALETTE pal = CreatePalette(l);
    HWND w = make_window("w", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
    pump();
    HDC dc = GetDC(w);
    SelectPalette(dc, pal, FALSE);
    RealizePalette(dc);
    std::vector<uint8_t> bi(40);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(bi.data());
    *h = BITMAPINFOHEADER{};
    h->biSize = 40;
    h->biWidth = 1;
    h->biHeight = 1;
    h->biBitCount = 24;
    const uint8_t reddish[4] = {0, 0, 250, 0};  // blue, green, red
    auto draw_and_read = [&] {
        EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 1, 1, 0, 0, 0, 1, reddish, reinterpret_cast<BITMAPINFO*>(bi.data()), DIB_RGB_COLORS), 1);
        int cw, ch;
        auto rgb = win::window_rgb(w, &cw, &ch);
        return px(rgb, cw, 0, 0);
    };
    EXPECT_EQ(draw_and_read(), RGB(200, 10, 10));
    UnrealizeObject(pal);
    RealizePalette(dc);
    EXPECT_EQ(draw_and_read(), RGB(200, 10, 10));
    const PALETTEENTRY nearer[1] = {{250, 0, 0, PC_NOCOLLAPSE}};  // entry 1 is now the nearest
    SetPaletteEntries(pal, 1, 1, nearer);
    UnrealizeObject(pal);
    RealizePalette(dc);
    EXPECT_EQ(draw_and_read(), RGB(250, 0, 0));
    ReleaseDC(w, dc);
    DeleteObject(pal);
}

TEST_F(WinGdi, StretchBltPicksPixelsClipsSourceAndCanFail) {
    HWND w = make_window("w", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    HDC dc = GetDC(w);
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, 2, 2);
    HGDIOBJ old = SelectObject(mem, bmp);
    SetPixel(mem, 0, 0, RGB(255, 0, 0));
    SetPixel(mem, 1, 0, RGB(0, 255, 0));
    SetPixel(mem, 0, 1, RGB(0, 0, 255));
    SetPixel(mem, 1, 1, RGB(255, 255, 255));
    SetStretchBltMode(dc, COLORONCOLOR);
    PatBlt(dc, 0, 0, 100, 100, BLACKNESS);
    // A destination one larger than twice the source, as a stretched image asks.
    EXPECT_TRUE(StretchBlt(dc, 0, 0, 5, 5, mem, 0, 0, 2, 2, SRCCOPY));
    int cw, ch;
    auto rgb = win::window_rgb(w, &cw, &ch);
    EXPECT_EQ(px(rgb, cw, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(px(rgb, cw, 2, 2), RGB(255, 0, 0));
    EXPECT_EQ(px(rgb, cw, 3, 0), RGB(0, 255, 0));
    EXPECT_EQ(px(rgb, cw, 4, 4), RGB(255, 255, 255));
    // A source rectangle beyond the bitmap draws only the part inside it.
    PatBlt(dc, 0, 0, 100, 100, BLACKNESS);
    EXPECT_TRUE(StretchBlt(dc, 0, 0, 4, 4, mem, 1, 1, 2, 2, SRCCOPY));
    rgb = win::window_rgb(w, &cw, &ch);
    EXPECT_EQ(px(rgb, cw, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(px(rgb, cw, 3, 3), RGB(0, 0, 0));
    win::fault::fail_stretchblt_rows(2);
    EXPECT_FALSE(StretchBlt(dc, 0, 0, 4, 4, mem, 0, 0, 2, 2, SRCCOPY));
    EXPECT_TRUE(StretchBlt(dc, 0, 0, 4, 2, mem, 0, 0, 2, 1, SRCCOPY));
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(w, dc);
}

TEST_F(WinGdi, MonochromeGlyphWithTernaryRop) {
    // A glyph: black where drawn. PSDPxax paints the brush there and keeps the face elsewhere.
    win::ResourceTable r;
    win::BitmapResource b;
    b.name = "PLAY";
    b.width = 4;
    b.height = 2;
    b.rows = {"#..#", "...."};  // '.' is index 0 (black), '#' index 1 (white)
    r.bitmaps = {b};
    win::register_resources(inst, r);
    HBITMAP glyph = LoadBitmap(inst, "play");
    ASSERT_NE(glyph, 0);
    BITMAP bm;
    ASSERT_EQ(GetObject(glyph, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(bm.bmWidth, 4);
    HWND w = make_window("w", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20);
    HDC dc = GetDC(w);
    HBRUSH face = CreateSolidBrush(RGB(192, 192, 192));
    HGDIOBJ ob = SelectObject(dc, face);
    PatBlt(dc, 0, 0, 20, 20, PATCOPY);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(dc, red);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ om = SelectObject(mem, glyph);
    BitBlt(dc, 1, 1, 4, 2, mem, 0, 0, PSDPXAX);
    int cw, ch;
    auto rgb = win::window_rgb(w, &cw, &ch);
    EXPECT_EQ(px(rgb, cw, 1, 1), RGB(192, 192, 192));  // glyph white: the face stays
    EXPECT_EQ(px(rgb, cw, 2, 1), RGB(255, 0, 0));      // glyph black: the brush
    EXPECT_EQ(px(rgb, cw, 1, 2), RGB(255, 0, 0));
    EXPECT_EQ(px(rgb, cw, 0, 0), RGB(192, 192, 192));
    // Mono to colour with SRCCOPY uses the destination's text (0) and background (1) colours.
    SetTextColor(dc, RGB(0, 0, 255));
    SetBkColor(dc, RGB(0, 255, 0));
    BitBlt(dc, 10, 10, 4, 2, mem, 0, 0, SRCCOPY);
    rgb = win::window_rgb(w, &cw, &ch);
    EXPECT_EQ(px(rgb, cw, 10, 10), RGB(0, 255, 0));
    EXPECT_EQ(px(rgb, cw, 11, 10), RGB(0, 0, 255));
    SelectObject(mem, om);
    DeleteDC(mem);
    SelectObject(dc, ob);
    DeleteObject(face);
    DeleteObject(red);
    ReleaseDC(w, dc);
    DeleteObject(glyph);
    // Everything made here was given back.
    EXPECT_EQ(win::gdi_objects(), 0u);
    EXPECT_EQ(win::open_dcs(), 0u);
}

TEST_F(WinGdi, RectangleAndLinePixelRules) {
    HWND w = make_window("w", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20);
    HDC dc = GetDC(w);
    PatBlt(dc, 0, 0, 20, 20, WHITENESS);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HBRUSH br = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(dc, pen);
    SelectObject(dc, br);
    Rectangle(dc, 2, 2, 6, 5);  // right and bottom exclusive; the pen inside
    MoveTo(dc, 10, 10);
    LineTo(dc, 14, 10);  // the end point is not drawn
    int cw, ch;
    auto rgb = win::window_rgb(w, &cw, &ch);
    EXPECT_EQ(px(rgb, cw, 2, 2), RGB(0, 0, 0));
    EXPECT_EQ(px(rgb, cw, 5, 4), RGB(0, 0, 0));
    EXPECT_EQ(px(rgb, cw, 6, 4), RGB(255, 255, 255));
    EXPECT_EQ(px(rgb, cw, 5, 5), RGB(255, 255, 255));
    EXPECT_EQ(px(rgb, cw, 3, 3), RGB(255, 0, 0));
    EXPECT_EQ(px(rgb, cw, 13, 10), RGB(0, 0, 0));
    EXPECT_EQ(px(rgb, cw, 14, 10), RGB(255, 255, 255));
    // A hollow brush leaves the inside.
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, 8, 2, 12, 6);
    rgb = win::window_rgb(w, &cw, &ch);
    EXPECT_EQ(px(rgb, cw, 9, 3), RGB(255, 255, 255));
    EXPECT_EQ(px(rgb, cw, 8, 3), RGB(0, 0, 0));
    RECT inside{0, 0, 5, 5}, outside{30, 30, 40, 40};
    EXPECT_TRUE(RectVisible(dc, &inside));
    EXPECT_FALSE(RectVisible(dc, &outside));
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(pen);
    DeleteObject(br);
    ReleaseDC(w, dc);
}

TEST_F(WinGdi, AnotherTaskTakesTheSystemPalette) {
    auto lp = logpal(8, PC_NOCOLLAPSE);
    HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(lp.data()));
    HWND w = make_window();
    pump();
    HDC dc = GetDC(w);
    SelectPalette(dc, pal, FALSE);
    RealizePalette(dc);
    SetPixel(dc, 0, 0, PALETTEINDEX(5));
    ReleaseDC(w, dc);
    auto* l = reinterpret_cast<LOGPALETTE*>(lp.data());
    COLORREF mine = RGB(l->palPalEntry[5].peRed, l->palPalEntry[5].peGreen, l->palPalEntry[5].peBlue);
    int cw, ch;
    EXPECT_EQ(px(win::window_rgb(w, &cw, &ch), cw, 0, 0), mine);
    log().clear();
    std::vector<PALETTEENTRY> theirs(16, PALETTEENTRY{9, 9, 9, PC_NOCOLLAPSE});
    EXPECT_GT(win::foreign_realize(theirs.data(), 16), 0u);
    bool told = false;
    for (const Seen& s : log())
        if (s.hwnd == w && s.msg == WM_PALETTECHANGED && s.wp == win::foreign_window()) told = true;
    EXPECT_TRUE(told);
    // The pixel keeps its system entry, which now holds the other task's colour.
    EXPECT_EQ(px(win::window_rgb(w, &cw, &ch), cw, 0, 0), RGB(9, 9, 9));
    // While the other application is active, this window's palette realises in the background:
    // it takes entries left free, the other's colours stay, and a repaint shows the right colour.
    dc = GetDC(w);
    SelectPalette(dc, pal, FALSE);
    EXPECT_GT(RealizePalette(dc), 0u);
    SetPixel(dc, 0, 0, PALETTEINDEX(5));
    ReleaseDC(w, dc);
    EXPECT_EQ(px(win::window_rgb(w, &cw, &ch), cw, 0, 0), mine);
    PALETTEENTRY sys[256];
    win::system_palette(sys);
    EXPECT_EQ(RGB(sys[10].peRed, sys[10].peGreen, sys[10].peBlue), RGB(9, 9, 9));
    // Active again, it realises in the foreground and takes the free entries back from the start.
    SetActiveWindow(w);
    dc = GetDC(w);
    SelectPalette(dc, pal, FALSE);
    UnrealizeObject(pal);
    RealizePalette(dc);
    ReleaseDC(w, dc);
    win::system_palette(sys);
    EXPECT_EQ(RGB(sys[10].peRed, sys[10].peGreen, sys[10].peBlue),
              RGB(l->palPalEntry[0].peRed, l->palPalEntry[0].peGreen, l->palPalEntry[0].peBlue));
    DeleteObject(pal);
}

TEST_F(WinGdi, HandlesOfTheWrongKindAreReported) {
    HWND w = make_window();
    HDC dc = GetDC(w);
    EXPECT_EQ(ReleaseDC(w, dc), 1);
    EXPECT_EQ(ReleaseDC(w, dc), 0);  // released twice
    EXPECT_FALSE(DeleteObject(HGDIOBJ(w)));
    HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(logpal(2, 0).data()));
    EXPECT_TRUE(DeleteObject(pal));
    EXPECT_FALSE(DeleteObject(pal));  // deleted twice
    EXPECT_EQ(errors.size(), 3u);
    errors.clear();
}

}  // namespace
}  // namespace wintest
