// What reaches the window: every step of an animation drawn on a palette display and on a 24-bit
// display, the image written out as a BMP and read by Pillow, zoomed and stretched drawing, the
// banded stretch, the conversion pass, the shared palette and the window procedure's routing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "tests/support/rov_reader.h"
#include "tests/win/rov/rov_fixture.h"
#include "win/rov/rov_internal.h"

using namespace rovtest;

namespace {

// A palette of distinct colours for entries 1..254.
std::vector<uint8_t> distinct_palette() {
    std::vector<uint8_t> rgb(768, 0);
    for (int i = 1; i < 255; ++i) {
        rgb[i * 3] = uint8_t(i);
        rgb[i * 3 + 1] = uint8_t((i * 7) & 0xFF);
        rgb[i * 3 + 2] = uint8_t(255 - i);
    }
    return rgb;
}

std::vector<Pix> pattern_sequence(int w, int h, uint32_t colors, int n) {
    std::mt19937 rng(17);
    std::vector<Pix> seq;
    Pix p(w, h, colors);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.at(x, y) = uint16_t(colors > 256 ? ((x * 97 + y * 31) & 0x7FFF) : 1 + (x + y) % 200);
    seq.push_back(p);
    for (int k = 1; k < n; ++k) {
        Pix q = seq.back();
        for (int i = 0; i < 40; ++i)
            q.at(int(rng() % w), int(rng() % h)) = uint16_t(colors > 256 ? (rng() & 0x7FFF) : 1 + rng() % 250);
        seq.push_back(q);
    }
    return seq;
}

// The colour of a file pixel as the screen must show it.
void colour_of(const Pix& p, int x, int y, const std::vector<uint8_t>& pal, uint8_t out[3]) {
    uint16_t v = p.at(x, y);
    if (p.colors > 256) {
        out[0] = uint8_t(((v >> 10) & 31) << 3);
        out[1] = uint8_t(((v >> 5) & 31) << 3);
        out[2] = uint8_t((v & 31) << 3);
    } else {
        std::memcpy(out, &pal[size_t(v) * 3], 3);
    }
}

// Compares the window's top-left corner with an image; returns the first mismatch or "".
std::string compare_window(HWND hwnd, const Pix& p, const std::vector<uint8_t>& pal) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = win::window_rgb(hwnd, &w, &h);
    for (int y = 0; y < p.h && y < h; ++y)
        for (int x = 0; x < p.w && x < w; ++x) {
            uint8_t want[3];
            colour_of(p, x, y, pal, want);
            const uint8_t* got = &rgb[(size_t(y) * w + x) * 3];
            if (std::memcmp(got, want, 3) != 0) {
                char buf[128];
                std::snprintf(buf, sizeof buf, "pixel %d,%d: %02x%02x%02x, want %02x%02x%02x", x, y, got[0], got[1], got[2],
                              want[0], want[1], want[2]);
                return buf;
            }
        }
    return "";
}

}  // namespace

class ScreenTest : public RovTest {
protected:
    // Plays `seq` once, stepping by hand, and checks the window after every step.
    void play_and_compare(const std::vector<Pix>& seq, const std::vector<uint8_t>& pal) {
        std::vector<Bytes> settings{seq[0].colors <= 256 ? ch_palette(pal) : Bytes{}};
        ASSERT_EQ(open_load(make_animation(seq, settings).build(), LOAD_NO_PROGRESS), 0);
        ASSERT_EQ(ROVPLAY(hwnd, &rec, nullptr, PLAY_ONCE, 0, 1, 0, 0, 1), 0);
        EXPECT_EQ(compare_window(hwnd, seq[0], pal), "") << "image 1";
        for (size_t k = 1; k < seq.size(); ++k) {
            ROVSTEP(&rec, STEP_SOUND | STEP_TIMER);
            ASSERT_EQ(compare_window(hwnd, seq[k], pal), "") << "image " << k + 1;
        }
        ROVSTOP(hwnd, &rec);
    }
};

TEST_F(ScreenTest, PaletteDisplayShowsEveryImage) { play_and_compare(pattern_sequence(64, 32, 256, 6), distinct_palette()); }

class Screen24Test : public ScreenTest {
protected:
    std::string machine() const override { return "display=24"; }
};

TEST_F(Screen24Test, TrueColourDisplayShowsEveryImage) {
    play_and_compare(pattern_sequence(48, 20, 32768, 5), {});
    ROVCLOSE(&rec);
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    play_and_compare(pattern_sequence(40, 10, 256, 4), distinct_palette());
}

TEST_F(Screen24Test, StaticColoursAreDropped) {
    EXPECT_GT(rovlib::lib().display_colors, 256u);
    Pix a(4, 2, 256, 1);
    ASSERT_EQ(open_load(make_animation({a, a}).build(), LOAD_STATIC_COLORS | LOAD_NO_PROGRESS), 0);
    EXPECT_EQ(rec.load_flags & LOAD_STATIC_COLORS, 0);
    EXPECT_EQ(rec.dib_flags, DIB_ROWS);  // an RGB colour table
}

class Screen4Test : public ScreenTest {
protected:
    std::string machine() const override { return "display=4"; }
};

// A display with a fixed set of 16 colours: the first default colours become the device's own,
// never black when the device reports them.
TEST_F(Screen4Test, FixedColoursKeepTheDefaultPaletteUsable) {
    EXPECT_EQ(rovlib::lib().display_colors, 16u);
    const PALETTEENTRY& white = rovlib::lib().default_palette[15];
    EXPECT_GT(int(white.peRed) + white.peGreen + white.peBlue, 0);
    std::vector<Pix> seq = pattern_sequence(16, 4, 16, 3);
    for (auto& p : seq)
        for (auto& v : p.v) v = uint16_t(v % 16);
    ASSERT_EQ(open_load(make_animation(seq).build(), LOAD_NO_PROGRESS), 0);
    ASSERT_EQ(ROVPLAY(hwnd, &rec, nullptr, PLAY_ONCE, 0, 1, 0, 0, 1), 0);
    ROVSTEP(&rec, STEP_SOUND | STEP_TIMER);
    EXPECT_EQ(image(), expected_dib(seq[1]));
    EXPECT_TRUE(win::errors().empty());
}

TEST_F(Screen24Test, ZoomAndStretch) {
    std::vector<Pix> seq = pattern_sequence(320, 200, 32768, 1);
    const Bytes file = make_animation(seq).build();
    // Zoom 2 with the origin at -100, -40: image column 50, row 20 lands at window 0, 0.
    ASSERT_EQ(open_load(file, LOAD_NO_PROGRESS), 0);
    ASSERT_EQ(ROVPLAY(hwnd, &rec, nullptr, PLAY_ONCE, 0, 1, -100, -40, 2), 0);
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = win::window_rgb(hwnd, &w, &h);
    auto at = [&](int x, int y) { return Bytes(&rgb[(size_t(y) * w + x) * 3], &rgb[(size_t(y) * w + x) * 3] + 3); };
    auto want = [&](int x, int y) {
        uint8_t c[3];
        colour_of(seq[0], x, y, {}, c);
        return Bytes(c, c + 3);
    };
    EXPECT_EQ(at(0, 0), want(50, 20));
    EXPECT_EQ(at(1, 1), want(50, 20));
    EXPECT_EQ(at(2, 0), want(51, 20));
    EXPECT_EQ(at(4, 6), want(52, 23));
    ROVSTOP(hwnd, &rec);
    ROVCLOSE(&rec);

    // Stretched to the client area; a StretchBlt that fails for more than 60 source rows is
    // drawn in bands.
    for (int fail_rows : {0, 61}) {
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        rec.stretch = 1;
        ASSERT_EQ(open_load(file, LOAD_NO_PROGRESS), 0);
        if (fail_rows) win::fault::fail_stretchblt_rows(fail_rows);
        ASSERT_EQ(ROVPLAY(hwnd, &rec, nullptr, PLAY_ONCE, 0, 1, 0, 0, 1), 0);
        win::fault::clear();
        rgb = win::window_rgb(hwnd, &w, &h);
        EXPECT_EQ(at(0, 0), want(0, 0)) << fail_rows;
        // The destination is one pixel wider and higher than the client area.
        EXPECT_EQ(at(w - 1, h - 1), want((w - 1) * 320 / (w + 1), (h - 1) * 200 / (h + 1))) << fail_rows;
        EXPECT_EQ(at(w / 2, h / 3), want(w / 2 * 320 / (w + 1), h / 3 * 200 / (h + 1))) << fail_rows;
        ROVSTOP(hwnd, &rec);
        ROVCLOSE(&rec);
    }
}

// The DIB the library holds, written as a BMP with its colour table, reads back in Pillow as the
// expected image.
TEST_F(ScreenTest, DibAsBmpReadByPillow) {
    const std::vector<uint8_t> pal = distinct_palette();
    std::vector<Pix> seq = pattern_sequence(21, 7, 256, 3);
    ASSERT_EQ(open_load(make_animation(seq, {ch_palette(pal)}).build(), LOAD_NO_PROGRESS), 0);
    ROVNEXTFRAME(&rec, 0);
    ROVNEXTFRAME(&rec, 0);
    Bytes bmp{'B', 'M'};
    const uint32_t table = 256 * 4, bits = rec.image_size;
    put32(bmp, 14 + 40 + table + bits);
    put32(bmp, 0);
    put32(bmp, 14 + 40 + table);
    bmp.insert(bmp.end(), rec.bmi_ptr, rec.bmi_ptr + 40);
    for (int i = 0; i < 256; ++i) bmp.insert(bmp.end(), {rec.palette[i].peBlue, rec.palette[i].peGreen, rec.palette[i].peRed, 0});
    bmp.insert(bmp.end(), rec.image_ptr, rec.image_ptr + bits);
    const std::string path = (dir / "img.bmp").string(), out = (dir / "img.txt").string();
    write_file(path, bmp);
    const std::string cmd = std::string(ROVKIT_HOST_PYTHON) +
                            " -c \"from PIL import Image; im = Image.open('" + path +
                            "').convert('RGB'); print(im.size[0], im.size[1]); print(' '.join('%02x%02x%02x' % p for p in im.getdata()))\" > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    FILE* f = std::fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int w = 0, h = 0;
    ASSERT_EQ(std::fscanf(f, "%d %d", &w, &h), 2);
    EXPECT_EQ(w, 21);
    EXPECT_EQ(h, 7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            char hex[8];
            ASSERT_EQ(std::fscanf(f, "%7s", hex), 1);
            uint8_t c[3];
            colour_of(seq[2], x, y, pal, c);
            char want[8];
            std::snprintf(want, sizeof want, "%02x%02x%02x", c[0], c[1], c[2]);
            ASSERT_STREQ(hex, want) << x << "," << y;
        }
    std::fclose(f);
}

// ---------------------------------------------------------------------------------------------
// The conversion pass: linear deltas become row deltas in the output file.

class ConvertTest : public RovTest {};

TEST_F(ConvertTest, LinearDeltasBecomeRowDeltas) {
    for (uint32_t colors : {16u, 256u}) {
        std::vector<Pix> seq = pattern_sequence(30, 6, colors, 1);
        for (auto& v : seq[0].v) v = uint16_t(v % colors);
        auto bump = [colors](Pix& p, int x, int y, int by) { p.at(x, y) = uint16_t((p.at(x, y) + by) % colors); };
        Pix b = seq[0];
        for (int x = 3; x < 9; ++x) bump(b, x, 1, 1);
        for (int x = 0; x < 30; ++x) bump(b, x, 4, 3);
        Pix c = b;
        for (int x = 3; x < 9; ++x) bump(c, x, 1, 2);
        for (int x = 0; x < 30; ++x) bump(c, x, 4, 1);
        bump(c, 29, 5, 1);
        Pix only_corner = b;
        only_corner.at(29, 5) = c.at(29, 5);
        RovFile f = make_animation({seq[0], b, c});
        f.deltas[0] = ch_linear(seq[0], b, 3, 1, 6);
        append(f.deltas[0], ch_linear(seq[0], b, 0, 4, 30));
        f.deltas[1] = ch_linear(b, c, 3, 1, 6);
        append(f.deltas[1], ch_row_delta(b, only_corner));  // a row delta between converted ones
        append(f.deltas[1], ch_linear(b, c, 0, 4, 30));
        f.deltas[2] = ch_linear(c, seq[0], 3, 1, 6);
        append(f.deltas[2], ch_linear(c, seq[0], 0, 4, 30));
        append(f.deltas[2], ch_linear(c, seq[0], 29, 5, 1));
        f.table = false;
        HFILE out = _lcreat("C:\\conv.bin", 0);
        ASSERT_NE(out, HFILE_ERROR);
        std::string name = put("anim.rov", f.build());
        ASSERT_EQ(ROVOPEN(hwnd, name.data(), &rec), 0);
        ASSERT_EQ(ROVLOAD(&rec, LOAD_CONVERT | LOAD_NO_PROGRESS, out), 0) << colors;
        EXPECT_EQ(rec.file, out);
        const std::vector<Pix> want{seq[0], b, c, seq[0]};
        for (size_t k = 1; k < want.size(); ++k) {
            ROVNEXTFRAME(&rec, 0);
            ASSERT_EQ(image(), expected_dib(want[k])) << colors << " image " << k;
        }
        ROVCLOSE(&rec);
        // The output holds only row deltas and end bytes.
        Bytes conv = rovcheck::load_file((dir / "conv.bin").string());
        ASSERT_FALSE(conv.empty());
        EXPECT_EQ(conv[0], 9);
        _lclose(out);
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    }
}

// An output that takes fewer bytes than it is given fails the conversion with -2; the animation
// file and the output are left for the caller's close.
TEST_F(ConvertTest, ShortOutputFails) {
    std::vector<Pix> seq = pattern_sequence(30, 8, 256, 4);
    RovFile f = make_animation(seq);
    f.table = false;
    std::string name = put("anim.rov", f.build());
    const size_t blocks = win::global_blocks();
    for (int64_t room : {int64_t(0), int64_t(10)}) {
        SCOPED_TRACE(room);
        HFILE out = _lcreat("C:\\c3.bin", 0);
        ASSERT_NE(out, HFILE_ERROR);
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        ASSERT_EQ(ROVOPEN(hwnd, name.data(), &rec), 0);
        win::fault::short_write_after(room);
        EXPECT_EQ(ROVLOAD(&rec, LOAD_CONVERT | LOAD_NO_PROGRESS, out), -2);
        win::fault::short_write_after(-1);
        EXPECT_EQ(ROVCLOSE(&rec), 0);
        EXPECT_EQ(win::global_blocks(), blocks);
        EXPECT_EQ(_lclose(out), 0);  // still open: the close left it alone
    }
}

TEST_F(ConvertTest, RowsMustAscend) {
    Pix a(10, 4, 256, 1), b = a;
    b.at(2, 3) = 5;
    b.at(2, 0) = 5;
    RovFile f = make_animation({a, b});
    f.deltas[0] = ch_linear(a, b, 2, 3, 1);
    append(f.deltas[0], ch_linear(a, b, 2, 0, 1));
    f.table = false;
    HFILE out = _lcreat("C:\\c2.bin", 0);
    std::string name = put("anim.rov", f.build());
    ASSERT_EQ(ROVOPEN(hwnd, name.data(), &rec), 0);
    EXPECT_EQ(ROVLOAD(&rec, LOAD_CONVERT | LOAD_NO_PROGRESS, out), ROV_ERR_CONVERT);
    ROVCLOSE(&rec);
    _lclose(out);
}

// ---------------------------------------------------------------------------------------------
// Library set-up and the window procedure.

class LibraryTest : public RovTest {};

TEST_F(LibraryTest, UserCountAndSharedPalette) {
    // The fixture holds one user.
    EXPECT_NE(rovlib::lib().shared_palette, 0);
    EXPECT_EQ(ROVOPENLIBRARY(), 1);
    const HPALETTE pal = rovlib::lib().shared_palette;
    EXPECT_EQ(ROVCLOSELIBRARY(), 0);
    EXPECT_EQ(rovlib::lib().shared_palette, pal);
    EXPECT_EQ(ROVCLOSELIBRARY(), 0);
    EXPECT_EQ(rovlib::lib().shared_palette, 0);
    EXPECT_EQ(ROVCLOSELIBRARY(), 0);  // unmatched: nothing happens, no wrap
    EXPECT_EQ(rovlib::lib().library_users, 0);
    EXPECT_EQ(ROVOPENLIBRARY(), 1);  // builds the palette again
    EXPECT_NE(rovlib::lib().shared_palette, 0);
    win::fault::fail_alloc(1);
    ROVCLOSELIBRARY();
    EXPECT_EQ(ROVOPENLIBRARY(), 0);
    EXPECT_EQ(rovlib::lib().library_users, 0);
    win::fault::clear();
    EXPECT_EQ(ROVOPENLIBRARY(), 1);
}

TEST_F(LibraryTest, DefaultPalette) {
    PALETTEENTRY p[256];
    rovlib::fill_default_palette(p);
    struct Case {
        int i;
        uint8_t r, g, b;
    };
    for (Case c : {Case{0, 0, 0, 0}, Case{1, 0, 0, 0xA8}, Case{6, 0xA8, 0x54, 0}, Case{15, 0xFC, 0xFC, 0xFC},
                   Case{16, 0, 0, 0}, Case{31, 0xFC, 0xFC, 0xFC}, Case{32, 0, 0, 0xFC}, Case{40, 0xFC, 0, 0},
                   Case{48, 0, 0xFC, 0}, Case{56, 0x7C, 0x7C, 0xFC}, Case{104, 0, 0, 0x70}, Case{247, 0x2C, 0x30, 0x40},
                   Case{248, 0x80, 0x80, 0x80}, Case{249, 0xFC, 0, 0}, Case{252, 0, 0, 0xFC}, Case{255, 0xFC, 0xFC, 0xFC}}) {
        EXPECT_EQ(p[c.i].peRed, c.r) << c.i;
        EXPECT_EQ(p[c.i].peGreen, c.g) << c.i;
        EXPECT_EQ(p[c.i].peBlue, c.b) << c.i;
        EXPECT_EQ(p[c.i].peFlags, 0) << c.i;
    }
}

TEST_F(LibraryTest, WindowProcedureRouting) {
    WNDCLASS wc;
    wc.lpfnWndProc = &ROVWNDPROC;
    wc.hInstance = app;
    wc.lpszClassName = "orphan";
    RegisterClass(&wc);
    HWND orphan = CreateWindow("orphan", "", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, 0, 0, app, nullptr);
    ASSERT_NE(orphan, 0);
    // A window with the library's procedure but no record gets the default handling.
    EXPECT_EQ(SendMessage(orphan, WM_USER + 7, 1, 2), DefWindowProc(orphan, WM_USER + 7, 1, 2));
    // A tick for a record that is not in the list is dropped.
    AnimationRecord stale{};
    std::memset(static_cast<void*>(&stale), 0, sizeof stale);
    EXPECT_EQ(SendMessage(orphan, WM_USER + 1, 0, reinterpret_cast<LPARAM>(&stale)), 0);

    Pix a(4, 2, 256, 1);
    ASSERT_EQ(open_load(make_animation({a, a}).build(), LOAD_NO_PROGRESS | LOAD_SHOW), 0);
    window_log() = WindowLog{};
    SendMessage(hwnd, WM_USER + 9, 0, 0);  // passed on to the window's own procedure
    ASSERT_FALSE(window_log().messages.empty());
    EXPECT_EQ(window_log().messages.back(), WM_USER + 9);
    EXPECT_GE(SendMessage(hwnd, WM_QUERYNEWPALETTE, 0, 0), 0);
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
    EXPECT_GE(window_log().paints, 1);
    // Minimised and restored: the hidden bit follows; SIZE_MAXSHOW does not hide.
    SendMessage(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_TRUE(rec.state & STATE_HIDDEN);
    SendMessage(hwnd, WM_SIZE, SIZE_MAXSHOW, 0);
    EXPECT_FALSE(rec.state & STATE_HIDDEN);
    DestroyWindow(orphan);
}
