// GDI: the display (a 256-colour palette device with 20 static colours, a 24-bit device or a
// 16-colour device, chosen by the machine key display=), device contexts, pens, brushes, bitmaps,
// logical palettes realised into a modelled system palette, raster operations, DIB transfers with
// both colour-table kinds, stretching, and source clipping.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "platform/pc/machine.h"
#include "platform/video/font.h"
#include "platform/win/internal.h"

namespace win::detail {

// Models a Windows display and its GDI objects in memory: drawing calls turn colours into pixel
// values of a surface and write them inside a clip. A call looks its DC up with dc(), lets
// target_of find the surface, origin and clip, converts colours with dc_value or a DIB table, and
// marks the screen as drawn so that a capture follows. Objects live in maps keyed by handle in the
// one state behind gs(), which gdi_reset must fill with stock objects before a DC is made. On a
// palette display pixels are system palette indices, so realize decides which index a logical
// colour gets. A generation counter, raised when such a mapping may change, tells the
// direct-colour caches to check themselves.
void fill_pixels(uint32_t* px, size_t n, uint32_t v) {
    size_t done = std::min<size_t>(n, 64);
    std::fill_n(px, done, v);
    // The filled part is copied onto the rest and doubles each time: 64, 128, 256 values and so
    // on. A step is never longer than what is already filled, so the two ranges of memcpy do not
    // overlap.
    while (done < n) {
        const size_t step = std::min(done, n - done);
        std::memcpy(px + done, px, step * sizeof *px);
        done += step;
    }
}

// Keeps the overlapping top-left part and gives new pixels the fill value. Negative sizes become
// 0. Old rows are found with the old width, so w and h may change only after the copy.
void Surface::resize(int nw, int nh, uint32_t fill) {
    nw = std::max(nw, 0);
    nh = std::max(nh, 0);
    std::vector<uint32_t> n(size_t(nw) * size_t(nh), fill);
    for (int y = 0; y < std::min(h, nh); ++y)
        std::copy_n(px.begin() + ptrdiff_t(y) * w, std::min(w, nw), n.begin() + ptrdiff_t(y) * nw);
    px.swap(n);
    w = nw;
    h = nh;
}

namespace {

// The 20 static colours of a palette display: system entries 0-9 and 246-255.
constexpr BYTE kStatic[20][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
// For example, colour 9 stays at entry 9, colour 10 goes to 246 and colour 19 to 255.
constexpr int static_index(int k) { return k < 10 ? k : 236 + k; }  // 0..19 -> system index

// The 16 colours of the 16-colour display, in its pixel order.
constexpr BYTE kVga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                              {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                              {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                              {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

struct Pen {
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};
struct Brush {
    bool hollow = false;
    COLORREF color = 0;
};
// A logical palette. Until it is realised its entries have no fixed system entry, and map_logical
// looks for the nearest colour instead. xlat and claimed are rebuilt together by realize and are
// indexed like entries.
struct Palette {
    std::vector<PALETTEENTRY> entries;
    std::vector<int> xlat;     // logical entry -> system entry, after a realisation
    std::vector<bool> claimed;  // the entry took a system entry of its own
    bool realized = false;
    bool stock = false;
};
struct Bitmap {
    Surface s;
    // The memory DC that holds the bitmap, or 0. It keeps a bitmap in one DC at a time and blocks
    // its deletion meanwhile. The stock bitmap leaves it at 0, because many DCs share that one.
    HDC selected_in = 0;
    bool stock = false;
};
enum class DcType { Window, Paint, Memory, Screen };
// The state of one device context. Which fields count depends on the type: bitmap matters to a
// memory DC, hwnd and the paint rectangle to window and paint DCs. The object fields hold handles,
// not pointers, so DeleteObject has to replace them when an object goes.
struct DcObj {
    DcType type = DcType::Window;
    HWND hwnd = 0;
    bool dead = false;  // the window went away
    HBITMAP bitmap = 0;
    HPEN pen = 0;
    HBRUSH brush = 0;
    HFONT font = 0;
    HPALETTE palette = 0;
    COLORREF text = RGB(0, 0, 0);
    COLORREF bk = RGB(255, 255, 255);
    int bkmode = OPAQUE;
    int stretch = BLACKONWHITE;
    POINT pos;
    bool clip_paint = false;
    RECT paint;  // client coordinates
    bool background = false;  // the selected palette is realised as a background palette
};

// The system palette that screen pixels index. A non-static entry with owner 0 is free, though its
// old colour stays visible until another palette takes it. A reserved entry may be animated at any
// time, so it is not shared with other logical entries by colour.
struct SysPal {
    PALETTEENTRY e[256];
    HPALETTE owner[256];
    bool reserved[256];
    UINT use = SYSPAL_STATIC;
};

struct GdiState {
    int bits = 8;
    std::unordered_map<HANDLE, Pen> pens;
    std::unordered_map<HANDLE, Brush> brushes;
    std::unordered_map<HANDLE, Palette> palettes;
    std::unordered_map<HANDLE, Bitmap> bitmaps;
    std::unordered_map<HANDLE, DcObj> dcs;
    std::unordered_map<HANDLE, int> fonts;
    HGDIOBJ stock[16] = {};
    HBITMAP stock_bitmap = 0;
    SysPal sys;
    uint64_t generation = 1;  // bumps when any colour mapping may change
    bool drawn = false;
    // Faults asked for by win::fault. This one is a threshold in source rows, with 0 for none; the
    // three below count calls down, and the call that reaches 0 fails.
    int fail_stretch_rows = 0;
    int fail_getdc_n = 0;
    int fail_palette_n = 0;
    int fail_bitmap_n = 0;
};
GdiState& gs() {
    static GdiState s;
    return s;
}

// A weighted squared distance in which green counts most and blue least. Its largest value, black
// against white, is 255 * 255 * 9 = 585225, well below the 1 << 30 that the searches start from.
int dist2(int r1, int g1, int b1, int r2, int g2, int b2) {
    int dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
    return dr * dr * 3 + dg * dg * 4 + db * db * 2;
}

// The answer follows the current palette use: with SYSPAL_STATIC entries 0-9 and 246-255 are
// static, otherwise just black at 0 and white at 255. Callers that change sp.use must do so before
// they rely on this.
bool is_static(int i) {
    return gs().sys.use == SYSPAL_STATIC ? (i < 10 || i >= 246) : (i == 0 || i == 255);
}

void set_static_colours() {
    auto& sp = gs().sys;
    for (int k = 0; k < 20; ++k) {
        int i = static_index(k);
        if (!is_static(i)) continue;
        sp.e[i] = {kStatic[k][0], kStatic[k][1], kStatic[k][2], 0};
        // Clearing the owner takes the entry from a palette that held it. That palette's next
        // realize then finds a claimed entry missing and does its work again.
        sp.owner[i] = 0;
        sp.reserved[i] = false;
    }
}

// The comparison is strict, so of two equally near colours the lower static index wins.
int nearest_static(int r, int g, int b) {
    int best = 0, bd = 1 << 30;
    for (int k = 0; k < 20; ++k) {
        int d = dist2(r, g, b, kStatic[k][0], kStatic[k][1], kStatic[k][2]);
        if (d < bd) bd = d, best = k;
    }
    return static_index(best);
}

COLORREF nearest_vga(int r, int g, int b) {
    int best = 0, bd = 1 << 30;
    for (int k = 0; k < 16; ++k) {
        int d = dist2(r, g, b, kVga[k][0], kVga[k][1], kVga[k][2]);
        if (d < bd) bd = d, best = k;
    }
    return RGB(kVga[best][0], kVga[best][1], kVga[best][2]);
}

// Finds the system entry nearest to a colour, the lowest one on a tie. With in_use_only it skips
// free entries, whose colour may be overwritten at any moment, and reserved ones, whose colour may
// be animated. Without it all 256 entries compete, which suits a palette that has not been
// realised.
int nearest_system(int r, int g, int b, bool in_use_only) {
    auto& sp = gs().sys;
    int best = 0, bd = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        if (in_use_only && !is_static(i) && sp.owner[i] == 0) continue;
        if (in_use_only && sp.reserved[i]) continue;
        int d = dist2(r, g, b, sp.e[i].peRed, sp.e[i].peGreen, sp.e[i].peBlue);
        if (d < bd) bd = d, best = i;
        if (d == 0) break;
    }
    return best;
}

Palette* palette(HPALETTE h) {
    auto it = gs().palettes.find(h);
    return it == gs().palettes.end() ? nullptr : &it->second;
}

// The result is an index into the logical palette, not a pixel value; map_logical turns it into
// one. An empty palette gives 0, which map_logical and logical_rgb accept.
int nearest_logical(const Palette& p, int r, int g, int b) {
    int best = 0, bd = 1 << 30;
    for (size_t j = 0; j < p.entries.size(); ++j) {
        const auto& e = p.entries[j];
        int d = dist2(r, g, b, e.peRed, e.peGreen, e.peBlue);
        if (d < bd) bd = d, best = int(j);
        if (d == 0) break;
    }
    return best;
}

// The system entry a logical palette entry shows in (palette display).
int map_logical(HPALETTE h, int j) {
    Palette* p = palette(h);
    if (!p || p->entries.empty()) return 0;
    // An index past the end shows as the last entry rather than failing. The clamp needs at least
    // one entry, hence the check for an empty palette before it.
    j = std::clamp(j, 0, int(p->entries.size()) - 1);
    if (p->stock) return static_index(std::min(j, 19));
    // After a realisation the recorded place is used even if another palette has since taken that
    // system entry, so the pixel then shows the other palette's colour until this one is realised
    // again.
    if (p->realized && size_t(j) < p->xlat.size()) return p->xlat[size_t(j)];
    const auto& e = p->entries[size_t(j)];
    return nearest_system(e.peRed, e.peGreen, e.peBlue, false);
}

COLORREF logical_rgb(HPALETTE h, int j) {
    Palette* p = palette(h);
    if (!p || p->entries.empty()) return 0;
    j = std::clamp(j, 0, int(p->entries.size()) - 1);
    const auto& e = p->entries[size_t(j)];
    return RGB(e.peRed, e.peGreen, e.peBlue);
}

// Finds the state behind a DC handle. A wrong handle is reported under the name of the calling
// function, while 0 fails silently. The pointer stays valid while other DCs are added, since an
// unordered_map does not move its elements, but not after this DC is erased.
DcObj* dc(HDC h, const char* call) {
    auto it = gs().dcs.find(h);
    if (it == gs().dcs.end()) {
        if (h != 0) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "%s: %04Xh is not a device context (%s)", call, h, kind_name(kind_of(h)));
            report(buf);
        }
        return nullptr;
    }
    return &it->second;
}

HPALETTE dc_palette(const DcObj& d) { return d.palette ? d.palette : HPALETTE(gs().stock[DEFAULT_PALETTE]); }

// The bits a pixel may use on a surface. Raster operations work on 32 bits, so an inverted 0 comes
// out as 0xFFFFFFFF and must be cut to 1, to 255 or to 0xFFFFFF before it is stored.
uint32_t depth_mask(bool mono) {
    if (mono) return 1;
    return palette_display() ? 0xFFu : 0xFFFFFFu;
}

// Where a DC draws.
bool target_of(DcObj& d, Target* t) {
    // A DC whose window is gone has nowhere to draw. Its handle still exists, so the program can
    // release it, but drawing calls fail here.
    if (d.dead) return false;
    switch (d.type) {
    case DcType::Memory: {
        auto it = gs().bitmaps.find(d.bitmap);
        if (it == gs().bitmaps.end()) return false;
        t->surface = &it->second.s;
        t->ox = t->oy = 0;
        t->clip = {0, 0, it->second.s.w, it->second.s.h};
        t->screen = false;
        return true;
    }
    case DcType::Screen:
        t->surface = &desktop_surface();
        t->ox = t->oy = 0;
        t->clip = {0, 0, t->surface->w, t->surface->h};
        t->screen = true;
        return true;
    case DcType::Window:
    case DcType::Paint:
        if (!window_target(d.hwnd, t)) return false;
        if (d.clip_paint) {
            // The paint rectangle is in client coordinates and the clip in surface coordinates, so
            // the origin is added first. Taking the larger left and top and the smaller right and
            // bottom can only narrow the clip that the window gave.
            t->clip.left = std::max(t->clip.left, d.paint.left + t->ox);
            t->clip.top = std::max(t->clip.top, d.paint.top + t->oy);
            t->clip.right = std::min(t->clip.right, d.paint.right + t->ox);
            t->clip.bottom = std::min(t->clip.bottom, d.paint.bottom + t->oy);
        }
        return true;
    }
    return false;
}

// Writes one pixel given in DC coordinates, or nothing outside the clip. The clip is the only
// bound tested, so it has to lie within the surface.
inline void put(const Target& t, int x, int y, uint32_t v) {
    int sx = x + t.ox, sy = y + t.oy;
    if (sx < t.clip.left || sx >= t.clip.right || sy < t.clip.top || sy >= t.clip.bottom) return;
    t.surface->px[size_t(sy) * size_t(t.surface->w) + size_t(sx)] = v;
}

// Reading is bounded by the surface and not by the clip, unlike put. It returns false outside and
// then leaves *v untouched.
inline bool get(const Target& t, int x, int y, uint32_t* v) {
    int sx = x + t.ox, sy = y + t.oy;
    if (sx < 0 || sy < 0 || sx >= t.surface->w || sy >= t.surface->h) return false;
    *v = t.surface->px[size_t(sy) * size_t(t.surface->w) + size_t(sx)];
    return true;
}

// A colour as a pixel value of a DC's surface.
uint32_t dc_value(const DcObj& d, const Target& t, COLORREF c) {
    if (t.surface && t.surface->mono) {
        COLORREF rgb = c;
        if ((c >> 24) == 1) rgb = logical_rgb(dc_palette(d), int(c & 0xFFFF));
        // The weights add up to 100, so 12800 is a brightness of 128. Grey 128 gives 1 and grey
        // 127 gives 0; pure green (255 * 59 = 15045) becomes 1, and pure red (255 * 30 = 7650)
        // becomes 0.
        int lum = GetRValue(rgb) * 30 + GetGValue(rgb) * 59 + GetBValue(rgb) * 11;
        return lum >= 12800 ? 1 : 0;
    }
    return device_value(c, dc_palette(d));
}

// Asks for a capture after drawing on the screen. Drawing into a memory bitmap does not count
// until it is copied to a window.
void mark(const Target& t) {
    if (t.screen) note_drawn();
}

uint32_t rop3(uint8_t code, uint32_t P, uint32_t S, uint32_t D) {
    switch (code) {
    case 0xCC: return S;
    case 0xF0: return P;
    case 0xAA: return D;
    case 0x00: return 0;
    case 0xFF: return ~0u;
    default: break;
    }
    // Bit c of the code is the result for one combination of inputs: bit 2 of c stands for the
    // pattern, bit 1 for the source and bit 0 for the destination. Code 0x5A has bits 1, 3, 4 and
    // 6 set, the cases where pattern and destination differ, so it yields P ^ D.
    uint32_t r = 0;
    for (int c = 0; c < 8; ++c) {
        if (!((code >> c) & 1)) continue;
        r |= ((c & 4) ? P : ~P) & ((c & 2) ? S : ~S) & ((c & 1) ? D : ~D);
    }
    return r;
}

// Compares each pair of code bits that differ in the source alone; if all pairs agree, the source
// has no effect. For 0xF0 the masked result is 0, so no source is needed; for 0xCC it is 0x33, so
// one is.
bool rop_uses_source(uint8_t code) { return (((code >> 2) ^ code) & 0x33) != 0; }

uint32_t brush_value(const DcObj& d, const Target& t, bool* hollow) {
    auto it = gs().brushes.find(d.brush);
    // A handle with no brush behind it is treated like the hollow brush. Callers that ignore the
    // flag go on with a pattern of 0.
    if (it == gs().brushes.end() || it->second.hollow) {
        *hollow = true;
        return 0;
    }
    *hollow = false;
    return dc_value(d, t, it->second.color);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Display-wide helpers.
int display_bits() { return gs().bits; }
bool palette_display() { return gs().bits == 8; }

// Turns a colour into a pixel value of the display. The high byte selects the kind: 1 is an index
// into the palette, 2 asks for the nearest entry of that palette, and a plain RGB value is matched
// with the static colours alone on a palette display. The other displays store RGB itself; with 16
// colours it is first rounded to one of the fixed ones.
uint32_t device_value(COLORREF c, HPALETTE pal) {
    unsigned type = c >> 24;
    if (palette_display()) {
        if (type == 1) return uint32_t(map_logical(pal, int(c & 0xFFFF)));
        if (type == 2) {
            Palette* p = palette(pal);
            if (p && !p->stock)
                return uint32_t(map_logical(pal, nearest_logical(*p, GetRValue(c), GetGValue(c), GetBValue(c))));
        }
        return uint32_t(nearest_static(GetRValue(c), GetGValue(c), GetBValue(c)));
    }
    COLORREF rgb = type == 1 ? logical_rgb(pal, int(c & 0xFFFF)) : (c & 0xFFFFFF);
    if (gs().bits == 4) return nearest_vga(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
    return rgb;
}

// The reverse of device_value. On a palette display the colour is read from the system palette at
// the time of the call, so the same pixel can give another colour after a realisation or an
// animation.
COLORREF rgb_of(uint32_t v) {
    if (palette_display()) {
        const auto& e = gs().sys.e[v & 0xFF];
        return RGB(e.peRed, e.peGreen, e.peBlue);
    }
    return v & 0xFFFFFF;
}

uint32_t sys_color_value(int index) { return device_value(GetSysColor(index), HPALETTE(gs().stock[DEFAULT_PALETTE])); }

void note_drawn() { gs().drawn = true; }
bool drawn_since_capture() { return gs().drawn; }
void clear_drawn() { gs().drawn = false; }

void fill_rect_value(const Target& t, int l, int tp, int r, int b, uint32_t value) {
    // The bounds are moved to surface coordinates and cut to the clip before anything is written,
    // so callers may pass rectangles that stick out. An empty remainder returns without marking
    // the screen as drawn.
    int x0 = std::max(l + t.ox, t.clip.left), x1 = std::min(r + t.ox, t.clip.right);
    int y0 = std::max(tp + t.oy, t.clip.top), y1 = std::min(b + t.oy, t.clip.bottom);
    if (x0 >= x1 || y0 >= y1) return;
    for (int y = y0; y < y1; ++y)
        std::fill_n(t.surface->px.begin() + ptrdiff_t(y) * t.surface->w + x0, x1 - x0, value);
    mark(t);
}

// Draws the four edges one pixel thick, with right and bottom exclusive. The corners are written
// twice with the same value, so this must not be used with an operation that depends on the old
// pixel.
void draw_frame_value(const Target& t, int l, int tp, int r, int b, uint32_t value) {
    if (r <= l || b <= tp) return;
    fill_rect_value(t, l, tp, r, tp + 1, value);
    fill_rect_value(t, l, b - 1, r, b, value);
    fill_rect_value(t, l, tp, l + 1, b, value);
    fill_rect_value(t, r - 1, tp, r, b, value);
}

int text_width(const std::string& s, bool prefix) {
    int n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // A single & marks the accelerator letter and takes no room. In "A&&B" the first & is
        // counted, because another follows, and the second is skipped, which makes 3 characters.
        // An & at the very end is counted. draw_text_value uses the same test and must stay in
        // step with this one.
        if (prefix && s[i] == '&' && i + 1 < s.size() && s[i + 1] != '&') continue;
        if (s[i] == '\t') break;  // menu texts: the accelerator part is not shown here
        ++n;
    }
    return n * kCharW;
}

int draw_text_value(const Target& t, int x, int y, const std::string& s, uint32_t fg, const uint32_t* bg,
                    bool prefix) {
    const uint8_t* font = video::system_font_glyphs();
    int cx = x;
    for (size_t i = 0; i < s.size(); ++i) {
        if (prefix && s[i] == '&' && i + 1 < s.size() && s[i + 1] != '&') continue;
        if (s[i] == '\t') break;
        // A glyph is kCharH bytes, one per row, with the leftmost pixel in the top bit. The cast
        // to unsigned char keeps characters above 127 from giving a negative offset.
        const uint8_t* g = font + size_t(static_cast<unsigned char>(s[i])) * kCharH;
        for (int ry = 0; ry < kCharH; ++ry) {
            const unsigned row = g[ry];
            for (int rx = 0; rx < kCharW; ++rx) {
                if (row & (0x80u >> rx)) put(t, cx + rx, y + ry, fg);
                else if (bg) put(t, cx + rx, y + ry, *bg);
            }
        }
        cx += kCharW;
    }
    mark(t);
    // The advance includes characters that the clip hid, so a caller can place the next text from
    // it.
    return cx - x;
}

// Creates a DC that starts with the stock pen, brush, font and palette. Window 0 means the screen,
// whatever paint says. The paint rectangle is copied into the DC, so the caller's need not outlive
// the call.
HDC make_window_dc(HWND hwnd, bool paint, const RECT* paint_clip) {
    HDC h = new_handle(Kind::DC);
    DcObj d;
    d.type = hwnd == 0 ? DcType::Screen : (paint ? DcType::Paint : DcType::Window);
    d.hwnd = hwnd;
    d.pen = gs().stock[BLACK_PEN];
    d.brush = gs().stock[WHITE_BRUSH];
    d.font = gs().stock[SYSTEM_FONT];
    d.palette = gs().stock[DEFAULT_PALETTE];
    if (paint_clip) {
        d.clip_paint = true;
        d.paint = *paint_clip;
    }
    gs().dcs.emplace(h, d);
    return h;
}

// The DCs are marked rather than erased: the program still holds their handles and may release
// them later, and open_dcs goes on counting those it forgets.
void release_window_dcs(HWND hwnd) {
    for (auto& [h, d] : gs().dcs)
        if ((d.type == DcType::Window || d.type == DcType::Paint) && d.hwnd == hwnd) d.dead = true;
}

bool release_dc(HDC hdc, bool paint) {
    auto it = gs().dcs.find(hdc);
    // A DC must be released the way it was obtained: a paint DC with paint set, a window or screen
    // DC without it. Memory DCs are refused here, since they belong to DeleteDC.
    if (it == gs().dcs.end() || it->second.type == DcType::Memory || (it->second.type == DcType::Paint) != paint)
        return false;
    gs().dcs.erase(it);
    free_handle(hdc);
    return true;
}

void fault_clear_gdi() {
    auto& s = gs();
    s.fail_stretch_rows = 0;
    s.fail_getdc_n = 0;
    s.fail_palette_n = 0;
    s.fail_bitmap_n = 0;
}

bool getdc_fails() {
    auto& s = gs();
    // With 3 set, two calls return false, the third returns true and the count rests at 0, which
    // switches the fault off. Asking uses up a turn, so this has to be called just once for each
    // DC request.
    return s.fail_getdc_n > 0 && --s.fail_getdc_n == 0;
}

void gdi_reset() {
    auto& s = gs();
    auto drop = [](auto& m) {
        for (auto& kv : m) free_handle(kv.first);
        m.clear();
    };
    // Dropping the maps also frees the stock objects and their handles, so every stock slot has to
    // be filled again further down.
    drop(s.pens);
    drop(s.brushes);
    drop(s.palettes);
    drop(s.bitmaps);
    drop(s.dcs);
    drop(s.fonts);
    unsigned bits = pc::Machine::desc().display_bits;
    // A depth other than 4 or 24 means the palette display.
    s.bits = (bits == 4 || bits == 24) ? int(bits) : 8;
    fault_clear_gdi();
    s.drawn = false;
    // The counter goes on instead of starting again at 1. The direct-colour caches outlive a
    // reset, and with a repeated number an old cache could pass for a current one.
    ++s.generation;
    // System palette: statics, the rest black and free.
    s.sys.use = SYSPAL_STATIC;
    for (int i = 0; i < 256; ++i) {
        s.sys.e[i] = {0, 0, 0, 0};
        s.sys.owner[i] = 0;
        s.sys.reserved[i] = false;
    }
    // This must come after use is set and the table is blacked out: it asks is_static which
    // entries to fill, and the loop above would wipe its colours.
    set_static_colours();
    // Stock objects.
    auto brush = [&](COLORREF c, bool hollow) {
        HANDLE h = new_handle(Kind::Brush);
        s.brushes[h] = Brush{hollow, c};
        return h;
    };
    auto pen = [&](COLORREF c, int style) {
        HANDLE h = new_handle(Kind::Pen);
        s.pens[h] = Pen{style, 1, c};
        return h;
    };
    s.stock[WHITE_BRUSH] = brush(RGB(255, 255, 255), false);
    s.stock[LTGRAY_BRUSH] = brush(RGB(192, 192, 192), false);
    s.stock[GRAY_BRUSH] = brush(RGB(128, 128, 128), false);
    s.stock[DKGRAY_BRUSH] = brush(RGB(64, 64, 64), false);
    s.stock[BLACK_BRUSH] = brush(RGB(0, 0, 0), false);
    s.stock[NULL_BRUSH] = brush(0, true);
    s.stock[WHITE_PEN] = pen(RGB(255, 255, 255), PS_SOLID);
    s.stock[BLACK_PEN] = pen(RGB(0, 0, 0), PS_SOLID);
    s.stock[NULL_PEN] = pen(0, PS_NULL);
    HANDLE f = new_handle(Kind::Font);
    s.fonts[f] = 0;
    s.stock[SYSTEM_FONT] = f;
    HANDLE dp = new_handle(Kind::Palette);
    Palette p;
    // The default palette is built as if realised, with its 20 entries tied to the static colours.
    // The stock flag keeps realize, AnimatePalette and SetPaletteEntries from touching it.
    p.stock = true;
    p.realized = true;
    for (int k = 0; k < 20; ++k) {
        p.entries.push_back({kStatic[k][0], kStatic[k][1], kStatic[k][2], 0});
        p.xlat.push_back(static_index(k));
    }
    s.palettes[dp] = p;
    s.stock[DEFAULT_PALETTE] = dp;
    HANDLE sb = new_handle(Kind::Bitmap);
    Bitmap b;
    b.stock = true;
    b.s.mono = true;
    // One monochrome pixel, so that a new memory DC has a surface before the program selects a
    // bitmap into it.
    b.s.resize(1, 1, 0);
    s.bitmaps[sb] = std::move(b);
    s.stock_bitmap = sb;
}

// The stock array has unused slots that hold 0, so handle 0 must be ruled out before it can match
// one of them.
bool is_stock(HGDIOBJ h) {
    for (HGDIOBJ s : gs().stock)
        if (s == h && h != 0) return true;
    return h == gs().stock_bitmap;
}

// Realises a logical palette into the system palette; returns how many system entries changed.
UINT realize(HPALETTE hp, bool foreground) {
    Palette* p = palette(hp);
    // The stock palette is already in place and the other displays have no system palette, so
    // nothing can change.
    if (!p || !palette_display() || p->stock) return 0;
    auto& sp = gs().sys;
    // Realised before and still holding every system entry it took: nothing to do.
    if (p->realized && p->claimed.size() == p->entries.size()) {
        // Only entries that took a system entry of their own are checked. Entries that share a
        // static colour, or that fell back to a near one, do not count, so a palette made solely
        // of static colours stays intact for good.
        bool intact = true;
        for (size_t j = 0; j < p->entries.size() && intact; ++j)
            if (p->claimed[j] && sp.owner[p->xlat[j]] != hp) intact = false;
        if (intact) return 0;
    }
    // A snapshot of the colours, so that the return value counts real changes: an entry freed and
    // filled with the same colour again is not one.
    PALETTEENTRY before[256];
    std::memcpy(before, sp.e, sizeof before);
    for (int i = 0; i < 256; ++i) {
        // A foreground palette takes every free entry; any palette gives back what it held.
        if (is_static(i) || (!foreground && sp.owner[i] != hp)) continue;
        // Only the ownership goes; the colour stays until the entry is taken again. A palette that
        // loses entries here is not told, but its own next realisation notices.
        sp.owner[i] = 0;
        sp.reserved[i] = false;
    }
    p->xlat.assign(p->entries.size(), 0);
    p->claimed.assign(p->entries.size(), false);
    // The search for free entries only moves forward, since nothing is freed during the loop
    // below. This keeps the whole pass linear.
    int next_free = 0;
    auto take_free = [&]() -> int {
        for (; next_free < 256; ++next_free)
            if (!is_static(next_free) && sp.owner[next_free] == 0) return next_free++;
        return -1;
    };
    // Earlier logical entries are served first. In the foreground with static colours, 236 entries
    // are free: a palette of 240 distinct non-static colours gets places for its first 236, and
    // the last 4 share the nearest colours in use.
    for (size_t j = 0; j < p->entries.size(); ++j) {
        const PALETTEENTRY& e = p->entries[j];
        if (e.peFlags & PC_EXPLICIT) {
            // The entry names a system index instead of a colour: red 5 shows whatever system
            // entry 5 holds. It claims nothing, so it never makes the palette lose its intact
            // state.
            p->xlat[j] = (e.peRed | (e.peGreen << 8)) & 0xFF;
            continue;
        }
        // Equal colours normally share one system entry. A reserved entry needs its own, because
        // animating it would recolour the others, and PC_NOCOLLAPSE asks for its own outright.
        bool collapse = !(e.peFlags & (PC_RESERVED | PC_NOCOLLAPSE));
        if (collapse) {
            int m = -1;
            for (int i = 0; i < 256 && m < 0; ++i) {
                // Free entries are skipped although they may still hold the right colour, because
                // they could be handed out later in this loop. Reserved ones are skipped because
                // their colour can change.
                if (sp.reserved[i] || (!is_static(i) && sp.owner[i] == 0)) continue;
                if (sp.e[i].peRed == e.peRed && sp.e[i].peGreen == e.peGreen && sp.e[i].peBlue == e.peBlue) m = i;
            }
            if (m >= 0) {
                p->xlat[j] = m;
                continue;
            }
        }
        // Taking a free entry overwrites its old colour, so pixels already on the screen with this
        // index change at once.
        int i = take_free();
        if (i >= 0) {
            sp.e[i] = {e.peRed, e.peGreen, e.peBlue, 0};
            sp.owner[i] = hp;
            sp.reserved[i] = (e.peFlags & PC_RESERVED) != 0;
            p->xlat[j] = i;
            p->claimed[j] = true;
            continue;
        }
        // Nothing is left, so the nearest shareable entry has to do. The entry stays unclaimed,
        // and a later realisation does not try to improve it while the claimed ones are intact.
        p->xlat[j] = nearest_system(e.peRed, e.peGreen, e.peBlue, true);
    }
    p->realized = true;
    UINT changed = 0;
    for (int i = 0; i < 256; ++i)
        if (std::memcmp(&before[i], &sp.e[i], 3) != 0) ++changed;
    // Raised even when no colour changed, because xlat may now map logical entries elsewhere and
    // the caches depend on that too.
    ++gs().generation;
    if (changed) note_drawn();
    return changed;
}

}  // namespace win::detail

using namespace win;
using namespace win::detail;

// ---------------------------------------------------------------------------------------------
// Device information and DCs.
int GetDeviceCaps(HDC, int index) {
    const auto& d = pc::Machine::desc();
    int bits = display_bits();
    switch (index) {
    case HORZRES: return int(d.desktop_w);
    case VERTRES: return int(d.desktop_h);
    // The 16-colour display is described as four planes of one bit each, the others as one plane
    // with all the bits. A program multiplies the two values to get the depth.
    case BITSPIXEL: return bits == 4 ? 1 : bits;
    case PLANES: return bits == 4 ? 4 : 1;
    // A palette display reports only its 20 static colours, and -1 stands for more colours than
    // the count is meant to express.
    case NUMCOLORS: return bits == 8 ? 20 : bits == 4 ? 16 : -1;
    case RASTERCAPS:
        return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB |
               (bits == 8 ? RC_PALETTE : 0);
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case SIZEPALETTE: return bits == 8 ? 256 : 0;
    case NUMRESERVED: return bits == 8 ? 20 : 0;
    case COLORRES: return bits == 8 ? 18 : bits == 24 ? 24 : 0;
    default: return 0;
    }
}

// The DC passed in plays no part, since there is one display. The new DC draws into the shared
// one-pixel monochrome bitmap until another is selected.
HDC CreateCompatibleDC(HDC) {
    HDC h = new_handle(Kind::DC);
    DcObj d;
    d.type = DcType::Memory;
    d.bitmap = gs().stock_bitmap;
    d.pen = gs().stock[BLACK_PEN];
    d.brush = gs().stock[WHITE_BRUSH];
    d.font = gs().stock[SYSTEM_FONT];
    d.palette = gs().stock[DEFAULT_PALETTE];
    gs().dcs.emplace(h, d);
    return h;
}

BOOL DeleteDC(HDC hdc) {
    DcObj* d = dc(hdc, "DeleteDC");
    if (!d) return FALSE;
    if (d->type != DcType::Memory) {
        report("DeleteDC: a window or screen DC is released with ReleaseDC, not deleted");
        return FALSE;
    }
    auto it = gs().bitmaps.find(d->bitmap);
    // Gives the selected bitmap back, or it could never be deleted or selected again. The owner
    // test leaves a bitmap alone that does not record this DC, as the stock one does not.
    if (it != gs().bitmaps.end() && it->second.selected_in == hdc) it->second.selected_in = 0;
    gs().dcs.erase(hdc);
    free_handle(hdc);
    return TRUE;
}

// The kind of the handle decides which slot is replaced. The previous handle is returned so that
// the program can put it back; 0 means that nothing was selected.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
    DcObj* d = dc(hdc, "SelectObject");
    if (!d || obj == 0) return 0;
    HGDIOBJ old = 0;
    switch (kind_of(obj)) {
    case Kind::Pen: old = d->pen; d->pen = obj; return old;
    case Kind::Brush: old = d->brush; d->brush = obj; return old;
    case Kind::Font: old = d->font; d->font = obj; return old;
    case Kind::Bitmap: {
        if (d->type != DcType::Memory) return 0;
        Bitmap& b = gs().bitmaps[obj];
        if (b.selected_in != 0 && b.selected_in != hdc && !b.stock) return 0;  // one DC at a time
        // The old bitmap is released before the new one is marked. In this order selecting the
        // bitmap that is already in the DC works too: its mark is cleared and then set again.
        auto prev = gs().bitmaps.find(d->bitmap);
        if (prev != gs().bitmaps.end() && prev->second.selected_in == hdc) prev->second.selected_in = 0;
        old = d->bitmap;
        d->bitmap = obj;
        if (!b.stock) b.selected_in = hdc;
        return old;
    }
    case Kind::Palette: return 0;  // palettes go through SelectPalette
    default: {
        char buf[120];
        std::snprintf(buf, sizeof buf, "SelectObject: %04Xh is not a GDI object (%s)", obj, kind_name(kind_of(obj)));
        report(buf);
        return 0;
    }
    }
}

BOOL DeleteObject(HGDIOBJ obj) {
    if (obj == 0) return FALSE;
    // Deleting a stock object succeeds without doing anything, so that DCs and later
    // GetStockObject calls keep a valid handle.
    if (is_stock(obj)) return TRUE;
    auto& s = gs();
    // Puts the stock object into each DC that still has the deleted one selected. This keeps DCs
    // from naming a handle that may later be given to a different object.
    auto deselect = [&](auto member, HGDIOBJ stock) {
        for (auto& [h, d] : s.dcs)
            if (d.*member == obj) d.*member = stock;
    };
    switch (kind_of(obj)) {
    case Kind::Pen: deselect(&DcObj::pen, s.stock[BLACK_PEN]); s.pens.erase(obj); break;
    case Kind::Brush: deselect(&DcObj::brush, s.stock[WHITE_BRUSH]); s.brushes.erase(obj); break;
    case Kind::Font: deselect(&DcObj::font, s.stock[SYSTEM_FONT]); s.fonts.erase(obj); break;
    case Kind::Palette: {
        deselect(&DcObj::palette, s.stock[DEFAULT_PALETTE]);
        // The palette's system entries become free but keep their colours, so its pictures stay as
        // they are until another palette takes the entries.
        for (int i = 0; i < 256; ++i)
            if (s.sys.owner[i] == obj) s.sys.owner[i] = 0, s.sys.reserved[i] = false;
        s.palettes.erase(obj);
        ++s.generation;
        break;
    }
    case Kind::Bitmap: {
        Bitmap& b = s.bitmaps[obj];
        if (b.selected_in) {
            // Windows refuses to delete a bitmap still selected into a memory DC.
            pc::tracef("DeleteObject: bitmap %04Xh is still selected into DC %04Xh", obj, b.selected_in);
            return FALSE;
        }
        s.bitmaps.erase(obj);
        break;
    }
    default: {
        char buf[120];
        std::snprintf(buf, sizeof buf, "DeleteObject: %04Xh is not a GDI object (%s)", obj, kind_name(kind_of(obj)));
        report(buf);
        return FALSE;
    }
    }
    // Reached only when the object has left its map. The refusals above return earlier and leave
    // the handle in force.
    free_handle(obj);
    return TRUE;
}

int GetObject(HGDIOBJ obj, int size, void* out) {
    if (!out) return 0;
    if (kind_of(obj) == Kind::Bitmap) {
        const Bitmap& b = gs().bitmaps[obj];
        BITMAP bm;
        bm.bmType = 0;
        bm.bmWidth = b.s.w;
        bm.bmHeight = b.s.h;
        int bpp = b.s.mono ? 1 : (display_bits() == 4 ? 1 : display_bits());
        bm.bmPlanes = BYTE(b.s.mono ? 1 : (display_bits() == 4 ? 4 : 1));
        bm.bmBitsPixel = BYTE(bpp);
        // Rows of a device bitmap are padded to 16 bits: 10 monochrome pixels take 2 bytes, and 3
        // pixels of 24 bits take 72 bits, which become 10 bytes. With four planes this is the
        // width of one plane.
        bm.bmWidthBytes = ((b.s.w * bpp + 15) / 16) * 2;
        int n = std::min<int>(size, int(sizeof bm));
        std::memcpy(out, &bm, size_t(std::max(n, 0)));
        return n;
    }
    if (kind_of(obj) == Kind::Palette && size >= 2) {
        // A palette answers with its number of entries as one 16-bit word; the colours come from
        // GetPaletteEntries.
        WORD n = WORD(gs().palettes[obj].entries.size());
        std::memcpy(out, &n, 2);
        return 2;
    }
    return 0;
}

HGDIOBJ GetStockObject(int index) {
    // An index within the range but without a stock object gives 0 as well, since those slots are
    // empty.
    if (index < 0 || index >= 16) return 0;
    return gs().stock[index];
}

HPEN CreatePen(int style, int width, COLORREF color) {
    HANDLE h = new_handle(Kind::Pen);
    gs().pens[h] = Pen{style, std::max(width, 1), color};
    return h;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    HANDLE h = new_handle(Kind::Brush);
    gs().brushes[h] = Brush{false, color};
    return h;
}

namespace {
// Decides whether a new bitmap is refused, either by the countdown fault or by size. The limit is
// 64 * 1048576 pixels, so 8192 x 8192 just passes. The product is made in 64 bits because two
// large sides would overflow an int; callers have already ruled out sizes below 1.
bool bitmap_fails(int w, int h) {
    auto& s = gs();
    if (s.fail_bitmap_n > 0 && --s.fail_bitmap_n == 0) return true;
    return uint64_t(w) * uint64_t(h) > (uint64_t(64) << 20);
}
}  // namespace

HBITMAP CreateCompatibleBitmap(HDC, int w, int h) {
    // An empty size yields a one-pixel monochrome bitmap instead of a failure. It goes through
    // CreateBitmap and therefore takes a turn of the bitmap fault as well.
    if (w <= 0 || h <= 0) return CreateBitmap(1, 1, 1, 1, nullptr);
    if (bitmap_fails(w, h)) return 0;
    HANDLE hb = new_handle(Kind::Bitmap);
    Bitmap& b = gs().bitmaps[hb];
    b.s.resize(w, h, palette_display() ? 0 : 0);
    return hb;
}

HBITMAP CreateBitmap(int w, int h, UINT planes, UINT bpp, const void* bits) {
    if (w <= 0 || h <= 0 || bitmap_fails(w, h)) return 0;
    bool mono = planes * bpp == 1;
    HANDLE hb = new_handle(Kind::Bitmap);
    Bitmap& b = gs().bitmaps[hb];
    b.s.mono = mono;
    b.s.resize(w, h, 0);
    if (mono && bits) {
        // Rows of a device bitmap are word aligned, most significant bit first.
        const auto* p = static_cast<const uint8_t*>(bits);
        // A row of 10 pixels takes 2 bytes and one of 17 takes 4. Pixel 0 is bit 7 of the first
        // byte, and pixel 9 is bit 6 of the second.
        int stride = ((w + 15) / 16) * 2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                b.s.px[size_t(y) * size_t(w) + size_t(x)] = (p[y * stride + x / 8] >> (7 - x % 8)) & 1;
    }
    return hb;
}

COLORREF SetTextColor(HDC hdc, COLORREF c) {
    DcObj* d = dc(hdc, "SetTextColor");
    if (!d) return CLR_INVALID;
    // After the swap c holds the previous colour, which is what the caller gets back. SetBkColor,
    // SetBkMode and SetStretchBltMode work in the same way.
    std::swap(d->text, c);
    return c;
}
COLORREF SetBkColor(HDC hdc, COLORREF c) {
    DcObj* d = dc(hdc, "SetBkColor");
    if (!d) return CLR_INVALID;
    std::swap(d->bk, c);
    return c;
}
COLORREF GetTextColor(HDC hdc) {
    DcObj* d = dc(hdc, "GetTextColor");
    return d ? d->text : CLR_INVALID;
}
COLORREF GetBkColor(HDC hdc) {
    DcObj* d = dc(hdc, "GetBkColor");
    return d ? d->bk : CLR_INVALID;
}
int SetBkMode(HDC hdc, int mode) {
    DcObj* d = dc(hdc, "SetBkMode");
    if (!d) return 0;
    std::swap(d->bkmode, mode);
    return mode;
}

// ---------------------------------------------------------------------------------------------
// Drawing.
BOOL Rectangle(HDC hdc, int l, int t, int r, int b) {
    DcObj* d = dc(hdc, "Rectangle");
    Target tg;
    if (!d || !target_of(*d, &tg)) return FALSE;
    // The corners may come in either order, but the frame and the fill expect left before right
    // and top before bottom.
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    const Pen& pen = gs().pens[d->pen];
    bool hollow;
    uint32_t fill = brush_value(*d, tg, &hollow);
    bool has_pen = pen.style != PS_NULL;
    // The pen is drawn inside the rectangle; right and bottom are exclusive.
    if (!hollow) {
        // The fill stays clear of the one-pixel frame: for 0,0,10,10 the frame covers columns 0
        // and 9 and the fill columns 1 to 8. Without a pen the fill runs from column 0 to 8.
        if (has_pen) fill_rect_value(tg, l + 1, t + 1, r - 1, b - 1, fill);
        else fill_rect_value(tg, l, t, r - 1, b - 1, fill);
    }
    if (has_pen) draw_frame_value(tg, l, t, r, b, dc_value(*d, tg, pen.color));
    mark(tg);
    return TRUE;
}

DWORD MoveTo(HDC hdc, int x, int y) {
    DcObj* d = dc(hdc, "MoveTo");
    if (!d) return 0;
    // The old position is packed into two 16-bit halves, x in the low one. MoveToEx hands it back
    // in full instead.
    DWORD old = MAKELONG(WORD(d->pos.x), WORD(d->pos.y));
    d->pos = {x, y};
    return old;
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* old) {
    DcObj* d = dc(hdc, "MoveToEx");
    if (!d) return FALSE;
    if (old) *old = d->pos;
    d->pos = {x, y};
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    DcObj* d = dc(hdc, "LineTo");
    if (!d) return FALSE;
    Target tg;
    bool ok = target_of(*d, &tg);
    const Pen& pen = gs().pens[d->pen];
    if (ok && pen.style != PS_NULL) {
        uint32_t v = dc_value(*d, tg, pen.color);
        // Bresenham from the current position; the end point is not drawn.
        int x0 = d->pos.x, y0 = d->pos.y;
        int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
        int dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
        // e is the running error, with dy kept negative. From (0,0) to (4,2) it starts at 4 - 2 =
        // 2, and the loop draws (0,0), (1,1), (2,1) and (3,2), then stops on reaching the end
        // point. Equal start and end draw nothing.
        int e = dx + dy;
        while (!(x0 == x && y0 == y)) {
            put(tg, x0, y0, v);
            int e2 = 2 * e;
            if (e2 >= dy) e += dy, x0 += sx;
            if (e2 <= dx) e += dx, y0 += sy;
        }
        mark(tg);
    }
    // The position moves even with a null pen or when there is nothing to draw on, so later lines
    // of the same path start in the right place.
    d->pos = {x, y};
    return ok;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c) {
    DcObj* d = dc(hdc, "SetPixel");
    Target tg;
    if (!d || !target_of(*d, &tg)) return CLR_INVALID;
    uint32_t v = dc_value(*d, tg, c);
    put(tg, x, y, v);
    mark(tg);
    // The result is read back from the pixel value, so it is the colour the display can show and
    // may differ from the one asked for.
    return tg.surface->mono ? (v ? RGB(255, 255, 255) : 0) : rgb_of(v);
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    DcObj* d = dc(hdc, "GetPixel");
    Target tg;
    uint32_t v;
    if (!d || !target_of(*d, &tg) || !get(tg, x, y, &v)) return CLR_INVALID;
    return tg.surface->mono ? (v ? RGB(255, 255, 255) : 0) : rgb_of(v);
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    DcObj* d = dc(hdc, "PatBlt");
    Target tg;
    if (!d || !target_of(*d, &tg)) return FALSE;
    // A negative width extends to the left: x = 10 with w = -3 becomes x = 7 with w = 3, the
    // columns 7 to 9.
    if (w < 0) x += w, w = -w;
    if (h < 0) y += h, h = -h;
    uint8_t code = uint8_t(rop >> 16);
    bool hollow;
    uint32_t P = brush_value(*d, tg, &hollow);
    uint32_t mask = depth_mask(tg.surface->mono);
    // Painting with a hollow brush leaves the target as it is. Other operations go on with a
    // pattern of 0, because they may need the destination alone, as inversion does.
    if (code == 0xF0 && hollow) return TRUE;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            uint32_t D;
            if (!get(tg, x + i, y + j, &D)) continue;
            // The source is passed as 0, since this call has none. The mask cuts what an inverting
            // operation sets above the depth of the surface.
            put(tg, x + i, y + j, rop3(code, P, 0, D) & mask);
        }
    mark(tg);
    return TRUE;
}

namespace {
// Copies w x h pixels with a raster operation. The source column of destination column i is
// col_of(i) and the source row of destination row j is row_of(j) (separable, as every blit is);
// source pixels outside the source surface are not drawn (source clipping).
template <class ColOf, class RowOf>
BOOL blit(HDC dst, int x, int y, int w, int h, HDC src, DWORD rop, ColOf col_of, RowOf row_of) {
    DcObj* dd = dc(dst, "BitBlt");
    Target dt;
    if (!dd || !target_of(*dd, &dt)) return FALSE;
    uint8_t code = uint8_t(rop >> 16);
    // The source DC is looked at only when the operation needs it, so a program may pass 0 with
    // codes such as blackness or a pattern copy.
    bool uses_src = rop_uses_source(code);
    DcObj* sd = nullptr;
    Target st;
    if (uses_src) {
        sd = dc(src, "BitBlt");
        if (!sd || !target_of(*sd, &st)) return FALSE;
    }
    bool hollow;
    uint32_t P = brush_value(*dd, dt, &hollow);
    uint32_t mask = depth_mask(dt.surface->mono);
    // Colour conversions between monochrome and colour surfaces.
    uint32_t mono0 = 0, mono1 = 0, src_bk = 0;
    bool s_mono = uses_src && st.surface->mono, d_mono = dt.surface->mono;
    if (s_mono && !d_mono) {
        // Going from monochrome to colour, a 0 bit takes the text colour and a 1 bit the
        // background colour of the destination DC.
        mono0 = dc_value(*dd, dt, dd->text);
        mono1 = dc_value(*dd, dt, dd->bk);
    }
    // Going from colour to monochrome, pixels equal to the source DC's background colour become 1
    // and the others 0. This is how programs make masks. The value is worked out for the source
    // surface, because it is compared with source pixels.
    if (!s_mono && d_mono && uses_src) src_bk = dc_value(*sd, st, sd->bk);
    // The destination columns inside the clip, and for each its source column (-1: outside).
    int i0 = std::max(0, dt.clip.left - x - dt.ox), i1 = std::min(w, dt.clip.right - x - dt.ox);
    // Nothing of the width is visible, so the blit is done; that counts as success.
    if (i0 >= i1) return TRUE;
    std::vector<int> cols;
    const std::vector<uint32_t>* spx = nullptr;
    std::vector<uint32_t> copy;
    if (uses_src) {
        // Source columns are worked out once and reused for each row, which saves the mapping and
        // its bounds check per pixel. Entry 0 belongs to column i0, not to column 0.
        cols.resize(size_t(i1 - i0));
        for (int i = i0; i < i1; ++i) {
            int c = col_of(i) + st.ox;
            cols[size_t(i - i0)] = (c < 0 || c >= st.surface->w) ? -1 : c;
        }
        // The same surface as source and destination: read from a copy.
        if (st.surface == dt.surface) copy = st.surface->px;
        // With one surface as both source and destination, such as a scroll, a write could change
        // a pixel that is read later. The copy shows the state before the blit; an empty copy
        // means that the surfaces differ.
        spx = copy.empty() ? &st.surface->px : &copy;
    }
    // A source copy between surfaces of the same kind needs neither conversion nor masking, so the
    // rows can be copied value by value.
    bool plain_copy = uses_src && code == 0xCC && s_mono == d_mono;
    for (int j = 0; j < h; ++j) {
        int ty = y + j + dt.oy;
        if (ty < dt.clip.top || ty >= dt.clip.bottom) continue;
        uint32_t* row = &dt.surface->px[size_t(ty) * size_t(dt.surface->w)];
        int off = x + dt.ox;
        const uint32_t* srow = nullptr;
        if (uses_src) {
            int r = row_of(j) + st.oy;
            // A source row outside the surface leaves the destination row alone, as a column
            // marked -1 leaves its pixel.
            if (r < 0 || r >= st.surface->h) continue;
            srow = spx->data() + size_t(r) * size_t(st.surface->w);
        }
        if (plain_copy) {
            for (int i = i0; i < i1; ++i) {
                int c = cols[size_t(i - i0)];
                if (c >= 0) row[off + i] = srow[c];
            }
            continue;
        }
        for (int i = i0; i < i1; ++i) {
            uint32_t S = 0;
            if (uses_src) {
                int c = cols[size_t(i - i0)];
                if (c < 0) continue;
                S = srow[c];
                // The source is converted to the destination's kind first, so that the raster
                // operation combines values of the same kind.
                if (s_mono && !d_mono) S = S ? mono1 : mono0;
                else if (!s_mono && d_mono) S = S == src_bk ? 1 : 0;
            }
            row[off + i] = rop3(code, P, S, row[off + i]) & mask;
        }
    }
    mark(dt);
    return TRUE;
}
}  // namespace

BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
    if (w <= 0 || h <= 0) return TRUE;
    return blit(dst, x, y, w, h, src, rop, [&](int i) { return sx + i; }, [&](int j) { return sy + j; });
}

BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop) {
    auto& s = gs();
    // The fault depends on the height of the source, so a program that falls back to smaller bands
    // gets through once a band has fewer rows than the limit.
    if (s.fail_stretch_rows > 0 && std::abs(sh) >= s.fail_stretch_rows) return FALSE;
    if (w == 0 || h == 0 || sw == 0 || sh == 0) return TRUE;
    // Mirroring: a negative extent on one side only flips that axis.
    bool flip_x = (w < 0) != (sw < 0), flip_y = (h < 0) != (sh < 0);
    // The signs are removed only after the flip flags have been read from them. With w = 4 and sw
    // = 2 the destination columns then read source columns 0, 0, 1, 1, or 1, 1, 0, 0 when flipped.
    // The product is made in 64 bits so that large extents do not overflow.
    if (w < 0) x += w, w = -w;
    if (h < 0) y += h, h = -h;
    if (sw < 0) sx += sw, sw = -sw;
    if (sh < 0) sy += sh, sh = -sh;
    // Every stretch mode picks one source pixel per destination pixel (the COLORONCOLOR rule).
    return blit(
        dst, x, y, w, h, src, rop,
        [&](int i) { return sx + int(int64_t(flip_x ? w - 1 - i : i) * sw / w); },
        [&](int j) { return sy + int(int64_t(flip_y ? h - 1 - j : j) * sh / h); });
}

int SetStretchBltMode(HDC hdc, int mode) {
    DcObj* d = dc(hdc, "SetStretchBltMode");
    if (!d) return 0;
    std::swap(d->stretch, mode);
    return mode;
}

int GetStretchBltMode(HDC hdc) {
    DcObj* d = dc(hdc, "GetStretchBltMode");
    return d ? d->stretch : 0;
}

int FillRect(HDC hdc, const RECT* r, HBRUSH brush) {
    DcObj* d = dc(hdc, "FillRect");
    Target tg;
    if (!d || !r || !target_of(*d, &tg)) return 0;
    COLORREF c;
    // Values 1 to 31 are not brush handles but system colour numbers plus one, so 6 means system
    // colour 5. The shift by one keeps 0 free for no brush.
    if (brush > 0 && brush <= 31) {
        c = GetSysColor(int(brush) - 1);
    } else {
        auto it = gs().brushes.find(brush);
        if (it == gs().brushes.end() || it->second.hollow) return 0;
        c = it->second.color;
    }
    fill_rect_value(tg, r->left, r->top, r->right, r->bottom, dc_value(*d, tg, c));
    mark(tg);
    return 1;
}

int FrameRect(HDC hdc, const RECT* r, HBRUSH brush) {
    DcObj* d = dc(hdc, "FrameRect");
    Target tg;
    if (!d || !r || !target_of(*d, &tg)) return 0;
    auto it = gs().brushes.find(brush);
    if (it == gs().brushes.end() || it->second.hollow) return 0;
    draw_frame_value(tg, r->left, r->top, r->right, r->bottom, dc_value(*d, tg, it->second.color));
    mark(tg);
    return 1;
}

BOOL RectVisible(HDC hdc, const RECT* r) {
    DcObj* d = dc(hdc, "RectVisible");
    Target tg;
    if (!d || !r || !target_of(*d, &tg)) return FALSE;
    // Only the bounding clip is tested: the rectangle is moved to surface coordinates and cut, and
    // it is visible if at least one pixel remains.
    int l = std::max(r->left + tg.ox, tg.clip.left), t = std::max(r->top + tg.oy, tg.clip.top);
    int rr = std::min(r->right + tg.ox, tg.clip.right), b = std::min(r->bottom + tg.oy, tg.clip.bottom);
    return l < rr && t < b;
}

BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count) {
    DcObj* d = dc(hdc, "TextOut");
    Target tg;
    if (!d || !text || !target_of(*d, &tg)) return FALSE;
    // The text is taken by length and need not end in a zero. A negative count gives an empty
    // text.
    std::string s(text, size_t(std::max(count, 0)));
    uint32_t fg = dc_value(*d, tg, d->text), bg = dc_value(*d, tg, d->bk);
    // The background colour is passed only in OPAQUE mode. A null pointer leaves the pixels
    // between the strokes as they were.
    draw_text_value(tg, x, y, s, fg, d->bkmode == OPAQUE ? &bg : nullptr);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// DIBs.
namespace {
// The parts of a DIB that drawing needs. The table holds finished pixel values for the target
// surface, so an indexed pixel costs one lookup. It is made for one DC and surface and does not
// hold for another.
struct Dib {
    int w = 0, h = 0, bpp = 0;
    bool bottom_up = true;
    size_t stride = 0;
    std::vector<uint32_t> table;  // device values of the colour table
    bool to_mono = false;
};

// Reads a DIB header and its colour table for drawing into `d`'s surface.
bool read_dib(const BITMAPINFO* bmi, UINT usage, const DcObj& d, bool mono, Dib* out) {
    if (!bmi) return false;
    const BITMAPINFOHEADER& hd = bmi->bmiHeader;
    // INT32_MIN is refused because it has no positive counterpart, and a height of 0 because it
    // gives no direction. A negative height is allowed and means that the rows run from the top
    // down.
    if (hd.biSize < 40 || hd.biWidth <= 0 || hd.biHeight == 0 || hd.biHeight == INT32_MIN || hd.biCompression != BI_RGB)
        return false;
    int bpp = hd.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    out->w = hd.biWidth;
    out->h = hd.biHeight < 0 ? -hd.biHeight : hd.biHeight;
    out->bottom_up = hd.biHeight > 0;
    out->bpp = bpp;
    // DIB rows are padded to 32 bits, not to 16 as device bitmaps are: 5 pixels of 24 bits are 120
    // bits, which take 16 bytes.
    out->stride = ((size_t(out->w) * size_t(bpp) + 31) / 32) * 4;
    out->to_mono = mono;
    if (bpp > 8) return true;
    // A colour count of 0 means a full table. A count above what the depth can index is cut, so
    // 300 colours at 8 bits are read as 256.
    size_t n = hd.biClrUsed ? std::min<size_t>(hd.biClrUsed, size_t(1) << bpp) : size_t(1) << bpp;
    const uint8_t* tab = reinterpret_cast<const uint8_t*>(bmi) + hd.biSize;
    HPALETTE pal = dc_palette(d);
    Palette* lp = palette(pal);
    // The table gets its full size even when fewer colours are given. A pixel with an index past
    // the given ones then reads 0 instead of running off the end.
    out->table.assign(size_t(1) << bpp, 0);
    for (size_t i = 0; i < n; ++i) {
        COLORREF rgb;
        uint32_t v;
        if (usage == DIB_PAL_COLORS) {
            WORD idx;
            // The table holds 16-bit indices into the DC's logical palette here. They are copied
            // out byte by byte because the address may not be aligned.
            std::memcpy(&idx, tab + 2 * i, 2);
            rgb = logical_rgb(pal, idx);
            v = palette_display() ? uint32_t(map_logical(pal, idx)) : device_value(rgb, pal);
        } else {
            // A colour is stored as blue, green, red and an unused byte.
            rgb = RGB(tab[4 * i + 2], tab[4 * i + 1], tab[4 * i]);
            if (palette_display()) {
                // The colour is first matched within the logical palette and then followed to its
                // system entry, so the picture uses the colours the program selected. With the
                // default palette only the static colours are available.
                v = (lp && !lp->stock) ? uint32_t(map_logical(pal, nearest_logical(*lp, GetRValue(rgb), GetGValue(rgb), GetBValue(rgb))))
                                       : uint32_t(nearest_static(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)));
            } else {
                v = device_value(rgb, pal);
            }
        }
        if (mono) {
            // A monochrome target needs the brightness of the real colour, so the value found
            // above is replaced. The threshold is the one that dc_value uses.
            int lum = GetRValue(rgb) * 30 + GetGValue(rgb) * 59 + GetBValue(rgb) * 11;
            v = lum >= 12800 ? 1 : 0;
        }
        out->table[i] = v;
    }
    return true;
}

// Direct colours into the display: a cache of 15-bit colours for the palette display, one per
// palette recently drawn through (a program often draws through two DCs with different palettes,
// which must not empty each other's cache).
struct DirectCache {
    // The generation the map was last checked against. gs() starts at 1 and only counts up, so 0
    // marks a cache that has to be checked.
    uint64_t generation = 0;
    HPALETTE pal = 0;
    std::vector<int32_t> map;  // display value, or -1 while not worked out
    // What the map was worked out from: when a new generation finds all of it unchanged (a
    // palette unrealised and realised again into the same entries), the map still holds.
    bool stock = false, realized = false;
    std::vector<PALETTEENTRY> entries;
    std::vector<int> xlat;
    PALETTEENTRY sys[256] = {};
    // The entries' red, green and blue apart, for the nearest-colour search.
    std::vector<int32_t> red, green, blue;
};

// The first entry at the least distance from (r, g, b), as nearest_logical finds it, in two passes
// over groups of 8 entries the compiler vectorises: the least distance, then the first entry at it.
// The arrays are padded to whole groups with entries too far away to be the nearest.
constexpr int32_t kFarAway = 1 << 13;
int nearest_entry(const DirectCache& c, int r, int g, int b) {
    const size_t n = c.red.size();
    const int32_t* er = c.red.data();
    const int32_t* eg = c.green.data();
    const int32_t* eb = c.blue.data();
    auto distance = [&](size_t j) {
        // Padding at 8192 keeps the sum within 32 bits: at most 8192 * 8192 * 9 = 603979776. That
        // also lies far above 585225, the largest distance between two real colours, so padding
        // cannot win.
        const int32_t dr = r - er[j], dg = g - eg[j], db = b - eb[j];
        return dr * dr * 3 + dg * dg * 4 + db * db * 2;
    };
    int32_t least[8] = {1 << 30, 1 << 30, 1 << 30, 1 << 30, 1 << 30, 1 << 30, 1 << 30, 1 << 30};
    for (size_t j = 0; j < n; j += 8)
        for (size_t k = 0; k < 8; ++k) least[k] = std::min(least[k], distance(j + k));
    const int32_t best = *std::min_element(least, least + 8);
    // The second pass returns the lowest index at the least distance, which keeps ties equal to
    // nearest_logical. It finds nothing only when there are no entries, and the result is then 0.
    for (size_t j = 0; j < n; ++j)
        if (distance(j) == best) return int(j);
    return 0;
}

bool same_entries(const std::vector<PALETTEENTRY>& a, const std::vector<PALETTEENTRY>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}
// Finds the cache of a palette, or takes over one of the four in turn. A cache found by palette
// alone may be out of date, so the caller compares the generation. One that was taken over still
// carries the old palette and must be filled before the next lookup.
DirectCache& direct_cache(HPALETTE pal) {
    static DirectCache caches[4];
    static unsigned next = 0;
    for (DirectCache& c : caches)
        if (c.pal == pal && c.generation == gs().generation) return c;
    for (DirectCache& c : caches)
        if (c.pal == pal) return c;
    DirectCache& c = caches[next++ % 4];
    c.generation = 0;  // taken over for this palette: filled anew below
    return c;
}

uint32_t direct_value(const DcObj& d, BYTE r, BYTE g, BYTE b, bool mono) {
    if (mono) return (r * 30 + g * 59 + b * 11) >= 12800 ? 1 : 0;
    if (display_bits() == 24) return RGB(r, g, b);
    if (display_bits() == 4) return nearest_vga(r, g, b);
    HPALETTE pal = dc_palette(d);
    auto& c = direct_cache(pal);
    if (c.generation != gs().generation || c.pal != pal) {
        Palette* lp = palette(pal);
        static const std::vector<PALETTEENTRY> none;
        static const std::vector<int> no_xlat;
        const std::vector<PALETTEENTRY>& entries = lp ? lp->entries : none;
        const std::vector<int>& xlat = lp ? lp->xlat : no_xlat;
        // A missing palette is treated like the stock one, which sends the search to the static
        // colours.
        const bool stock = lp ? lp->stock : true, realized = lp ? lp->realized : false;
        // The generation also rises for changes that do not concern this palette, so the inputs
        // themselves are compared before up to 32768 results are thrown away.
        const bool same = c.pal == pal && !c.map.empty() && c.stock == stock && c.realized == realized &&
                          c.xlat == xlat && same_entries(c.entries, entries) &&
                          std::memcmp(c.sys, gs().sys.e, sizeof c.sys) == 0;
        // Set in both cases, so that the comparison above runs once per generation and not once
        // per pixel.
        c.generation = gs().generation;
        if (!same) {
            c.pal = pal;
            c.map.assign(32768, -1);
            c.stock = stock;
            c.realized = realized;
            c.entries = entries;
            c.xlat = xlat;
            // The count is rounded up to whole groups of 8: 20 entries get 24 places, of which the
            // last 4 keep the far-away value.
            const size_t groups = (entries.size() + 7) / 8 * 8;
            c.red.assign(groups, kFarAway);
            c.green.assign(groups, kFarAway);
            c.blue.assign(groups, kFarAway);
            for (size_t j = 0; j < entries.size(); ++j) {
                c.red[j] = entries[j].peRed;
                c.green[j] = entries[j].peGreen;
                c.blue[j] = entries[j].peBlue;
            }
            std::memcpy(c.sys, gs().sys.e, sizeof c.sys);
        }
    }
    // Five bits of each part make the key: (255, 128, 8) gives 31 * 1024 + 16 * 32 + 1 = 32257.
    // The largest key is 32767, the last place in the map.
    int key = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    if (c.map[size_t(key)] < 0) {
        Palette* lp = palette(pal);
        // The search uses the middle of the range of 8 that shares a key: red 200 to 207 are all
        // looked up as 204. The stored result therefore does not depend on which colour came
        // first.
        int rr = (r & 0xF8) | 4, gg = (g & 0xF8) | 4, bb = (b & 0xF8) | 4;
        int v = (lp && !lp->stock) ? map_logical(pal, nearest_entry(c, rr, gg, bb)) : nearest_static(rr, gg, bb);
        c.map[size_t(key)] = int32_t(v);
    }
    return uint32_t(c.map[size_t(key)]);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Whole groups of pixels with the processor's byte shuffles where it has them. Each returns how
// many pixels it converted from the start; the caller converts the rest one at a time.

// 24-bit pixels (blue, green, red) to 00BBGGRRh values, 8 a step; reads stay inside the n pixels.
__attribute__((target("avx2"))) int rgb_values_avx2(const uint8_t* p, int n, uint32_t* out) {
    // The shuffle reverses blue, green, red into red, green, blue, and an index of -128 writes the
    // zero byte above them. It works within each 128-bit half, so the order is given twice.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128, 2, 1, 0, -128,
                                           5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
    int i = 0;
    // A step converts 8 pixels but loads up to byte 12 + 16 = 28, which reaches into the tenth
    // pixel. Asking for 10 pixels keeps the load inside the row.
    for (; i + 10 <= n; i += 8) {
        const uint8_t* q = p + 3 * size_t(i);
        // Four pixels are 12 bytes, so the second half is loaded from byte 12 to start on a pixel
        // in its own 128-bit half.
        __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(v, order));
    }
    return i;
}

// The same through the 15-bit map of a palette display (entries below 0 not yet worked out): stops
// before the first group of 8 that meets such an entry.
__attribute__((target("avx2"))) int palette_values_avx2(const uint8_t* p, int n, const int32_t* map, uint32_t* out) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128, 2, 1, 0, -128,
                                           5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
    // The masks pick the top five bits of each part, at the places the shifts below bring them to.
    // The key must match the one direct_value builds, since both index the same map.
    const __m256i red = _mm256_set1_epi32(0xF8), green = _mm256_set1_epi32(0x3E0), blue = _mm256_set1_epi32(0x1F);
    int i = 0;
    for (; i + 10 <= n; i += 8) {
        const uint8_t* q = p + 3 * size_t(i);
        __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
        v = _mm256_shuffle_epi8(v, order);  // red + green x 256 + blue x 65536
        // Red sits in the low byte, so its top five bits move up by 7 to bits 10-14. Green moves
        // down by 6 to bits 5-9 and blue down by 19 to bits 0-4.
        __m256i key = _mm256_slli_epi32(_mm256_and_si256(v, red), 7);
        key = _mm256_or_si256(key, _mm256_and_si256(_mm256_srli_epi32(v, 6), green));
        key = _mm256_or_si256(key, _mm256_and_si256(_mm256_srli_epi32(v, 19), blue));
        const __m256i got = _mm256_i32gather_epi32(reinterpret_cast<const int*>(map), key, 4);
        // The mask collects the sign bits of the 8 results, so a single -1 ends the loop before
        // the group is stored. The count returned then points at that group.
        if (_mm256_movemask_ps(_mm256_castsi256_ps(got))) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), got);
    }
    return i;
}

bool have_avx2() {
    // The processor is asked once and the answer is kept.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#else
int rgb_values_avx2(const uint8_t*, int, uint32_t*) { return 0; }
int palette_values_avx2(const uint8_t*, int, const int32_t*, uint32_t*) { return 0; }
bool have_avx2() { return false; }
#endif

// Converts one row of 24-bit pixels to display values (the hot path of true-colour images).
void direct_row24(const DcObj& d, const uint8_t* row, int sx, int n, uint32_t* out, bool mono) {
    row += 3 * size_t(sx);
    if (!mono && display_bits() == 24) {
        // The vector part leaves a tail of up to 9 pixels, or the whole row, and the loop goes on
        // from there with the same layout: red in the low byte, blue in the third.
        int i = have_avx2() ? rgb_values_avx2(row, n, out) : 0;
        for (; i < n; ++i) {
            const uint8_t* p = row + 3 * size_t(i);
            out[i] = uint32_t(p[2]) | (uint32_t(p[1]) << 8) | (uint32_t(p[0]) << 16);
        }
        return;
    }
    // These targets are computed pixel by pixel and use no cache.
    if (mono || display_bits() != 8) {
        for (int i = 0; i < n; ++i) {
            const uint8_t* p = row + 3 * size_t(i);
            out[i] = direct_value(d, p[2], p[1], p[0], mono);
        }
        return;
    }
    // The palette display: the 15-bit cache, checked once for the row and filled on first use (a
    // group of 8 that meets an entry not yet worked out goes one pixel at a time).
    direct_value(d, 0, 0, 0, false);
    const int32_t* map = direct_cache(dc_palette(d)).map.data();
    const bool simd = have_avx2();
    int i = 0;
    while (i < n) {
        if (simd) i += palette_values_avx2(row + 3 * size_t(i), n - i, map, out + i);
        // Up to 8 pixels go one at a time, which fills the entry that stopped the vector loop; the
        // next turn can then use it again. Each turn moves forward by at least one pixel, so the
        // loop ends.
        for (const int stop = std::min(n, i + 8); i < stop; ++i) {
            const uint8_t* p = row + 3 * size_t(i);
            int key = ((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3);
            int32_t v = map[key];
            out[i] = v >= 0 ? uint32_t(v) : direct_value(d, p[2], p[1], p[0], false);
        }
    }
}

inline uint32_t dib_pixel(const Dib& dib, const DcObj& d, const uint8_t* row, int x) {
    switch (dib.bpp) {
    // Pixel 0 is the top bit of the first byte. With 4 bits per pixel, even pixels are the high
    // half of a byte and odd ones the low half.
    case 1: return dib.table[(row[x >> 3] >> (7 - (x & 7))) & 1];
    case 4: return dib.table[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
    case 8: return dib.table[row[x]];
    case 16: {
        unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
        // The 16 bits hold five each of red, green and blue from bit 14 down, and the top bit is
        // ignored. Each part is moved to the top of a byte: 31 becomes 248.
        BYTE r = BYTE(((v >> 10) & 31) << 3), g = BYTE(((v >> 5) & 31) << 3), b = BYTE((v & 31) << 3);
        return direct_value(d, r, g, b, dib.to_mono);
    }
    case 24: return direct_value(d, row[3 * x + 2], row[3 * x + 1], row[3 * x], dib.to_mono);
    default: return direct_value(d, row[4 * x + 2], row[4 * x + 1], row[4 * x], dib.to_mono);
    }
}
}  // namespace

int SetDIBits(HDC hdc, HBITMAP bmp, UINT start, UINT lines, const void* bits, const BITMAPINFO* bmi, UINT usage) {
    DcObj* d = dc(hdc, "SetDIBits");
    if (!d || !bits) return 0;
    auto it = gs().bitmaps.find(bmp);
    if (it == gs().bitmaps.end()) {
        if (bmp) report("SetDIBits: not a bitmap handle");
        return 0;
    }
    // The pixels go straight into the bitmap; the DC only supplies the palette for the colours.
    Surface& s = it->second.s;
    Dib dib;
    if (!read_dib(bmi, usage, *d, s.mono, &dib)) return 0;
    const auto* base = static_cast<const uint8_t*>(bits);
    int done = 0;
    // Scan line `start` is at `bits`; scan lines count from the bottom of a bottom-up DIB.
    for (UINT k = 0; k < lines; ++k) {
        int64_t sl = int64_t(start) + k;
        // Lines past the end of the DIB end the loop and are not counted. Lines that the DIB has
        // but the bitmap lacks are counted and skipped below.
        if (sl >= dib.h) break;
        int y = dib.bottom_up ? int(dib.h - 1 - sl) : int(sl);
        ++done;
        if (y < 0 || y >= s.h) continue;
        const uint8_t* row = base + size_t(k) * dib.stride;
        uint32_t* out = &s.px[size_t(y) * size_t(s.w)];
        // Nothing is scaled: the narrower of the two decides, and bitmap columns beyond the DIB
        // keep their pixels.
        int n = std::min(dib.w, s.w);
        if (dib.bpp == 8)
            for (int x = 0; x < n; ++x) out[x] = dib.table[row[x]];
        else if (dib.bpp == 24)
            direct_row24(*d, row, 0, n, out, dib.to_mono);
        else
            for (int x = 0; x < n; ++x) out[x] = dib_pixel(dib, *d, row, x);
    }
    return done;
}

int SetDIBitsToDevice(HDC hdc, int x, int y, int w, int h, int srcX, int srcY, UINT start, UINT lines,
                      const void* bits, const BITMAPINFO* bmi, UINT usage) {
    DcObj* d = dc(hdc, "SetDIBitsToDevice");
    Target tg;
    if (!d || !bits || !target_of(*d, &tg)) return 0;
    Dib dib;
    if (!read_dib(bmi, usage, *d, tg.surface->mono, &dib)) return 0;
    const auto* base = static_cast<const uint8_t*>(bits);
    // The buffer may hold only a band of the image. A program can send a picture in several calls
    // with the same rectangle, and each call draws just the rows whose scan lines it brings.
    int64_t first = start, last = std::min<int64_t>(int64_t(start) + lines, dib.h);  // scan lines given
    for (int j = 0; j < h; ++j) {
        int ty = y + j + tg.oy;
        if (ty < tg.clip.top || ty >= tg.clip.bottom) continue;
        // The source rectangle's origin is its lower-left corner in a bottom-up DIB.
        int64_t sl = dib.bottom_up ? int64_t(srcY) + (h - 1 - j) : int64_t(srcY) + j;
        if (sl < first || sl >= last || sl < 0) continue;
        const uint8_t* row = base + size_t(sl - first) * dib.stride;
        uint32_t* out = &tg.surface->px[size_t(ty) * size_t(tg.surface->w)];
        // The columns both inside the clip and inside the DIB, found once a row.
        int i0 = std::max({0, tg.clip.left - x - tg.ox, -srcX});
        int i1 = std::min({w, tg.clip.right - x - tg.ox, dib.w - srcX});
        if (i0 >= i1) continue;
        if (dib.bpp == 8) {
            for (int i = i0; i < i1; ++i) out[x + i + tg.ox] = dib.table[row[srcX + i]];
        } else if (dib.bpp == 24) {
            direct_row24(*d, row, srcX + i0, i1 - i0, out + (x + i0 + tg.ox), dib.to_mono);
        } else {
            for (int i = i0; i < i1; ++i) out[x + i + tg.ox] = dib_pixel(dib, *d, row, srcX + i);
        }
    }
    mark(tg);
    // The result is the number of scan lines the call supplied within the DIB, whether or not the
    // clip let them show.
    return int(last > first ? last - first : 0);
}

int StretchDIBits(HDC hdc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                  const BITMAPINFO* bmi, UINT usage, DWORD rop) {
    DcObj* d = dc(hdc, "StretchDIBits");
    Target tg;
    if (!d || !bits || !target_of(*d, &tg) || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return 0;
    Dib dib;
    if (!read_dib(bmi, usage, *d, tg.surface->mono, &dib)) return 0;
    uint8_t code = uint8_t(rop >> 16);
    bool hollow;
    uint32_t P = brush_value(*d, tg, &hollow);
    uint32_t mask = depth_mask(tg.surface->mono);
    const auto* base = static_cast<const uint8_t*>(bits);
    for (int j = 0; j < h; ++j) {
        int ty = y + j + tg.oy;
        if (ty < tg.clip.top || ty >= tg.clip.bottom) continue;
        int srow = int(int64_t(j) * sh / h);
        int64_t sl = dib.bottom_up ? int64_t(sy) + (sh - 1 - srow) : int64_t(sy) + srow;
        if (sl < 0 || sl >= dib.h) continue;
        const uint8_t* row = base + size_t(sl) * dib.stride;
        for (int i = 0; i < w; ++i) {
            int tx = x + i + tg.ox;
            int scol = sx + int(int64_t(i) * sw / w);
            // Both sides are checked per pixel: the target against the clip and the source column
            // against the DIB, so pixels without a source stay as they were.
            if (tx < tg.clip.left || tx >= tg.clip.right || scol < 0 || scol >= dib.w) continue;
            uint32_t& D = tg.surface->px[size_t(ty) * size_t(tg.surface->w) + size_t(tx)];
            // D is a reference into the surface: the old pixel goes into the operation and the
            // result replaces it.
            D = rop3(code, P, dib_pixel(dib, *d, row, scol), D) & mask;
        }
    }
    mark(tg);
    return h;
}

int GetDIBits(HDC hdc, HBITMAP bmp, UINT start, UINT lines, void* bits, BITMAPINFO* bmi, UINT) {
    DcObj* d = dc(hdc, "GetDIBits");
    auto it = gs().bitmaps.find(bmp);
    if (!d || !bmi || it == gs().bitmaps.end()) return 0;
    const Surface& s = it->second.s;
    BITMAPINFOHEADER& hd = bmi->bmiHeader;
    // A call without a buffer only asks for the format: the header is filled in for a 24-bit
    // picture and the height is returned. A width of 5 and a height of 2 give 16 * 2 = 32 bytes.
    if (!bits) {
        hd.biSize = 40;
        hd.biWidth = s.w;
        hd.biHeight = s.h;
        hd.biPlanes = 1;
        hd.biBitCount = 24;
        hd.biCompression = BI_RGB;
        hd.biSizeImage = DWORD(((s.w * 24 + 31) / 32) * 4 * s.h);
        return s.h;
    }
    if (hd.biBitCount != 24 && hd.biBitCount != 32) return 0;
    int bpp = hd.biBitCount;
    // The row length follows the bitmap's own width, not the width in the header, so the buffer
    // has to be sized for the bitmap.
    size_t stride = ((size_t(s.w) * size_t(bpp) + 31) / 32) * 4;
    auto* out = static_cast<uint8_t*>(bits);
    int done = 0;
    for (UINT k = 0; k < lines; ++k) {
        int64_t sl = int64_t(start) + k;
        if (sl >= s.h) break;
        // The sign of the height in the caller's header chooses the order: positive gives the
        // bottom row first, otherwise the top row comes first.
        int y = hd.biHeight > 0 ? int(s.h - 1 - sl) : int(sl);
        uint8_t* row = out + size_t(k) * stride;
        for (int x = 0; x < s.w; ++x) {
            uint32_t v = s.px[size_t(y) * size_t(s.w) + size_t(x)];
            // Pixels are translated through the system palette as it is now, so the result can
            // differ from the colours that were drawn.
            COLORREF c = s.mono ? (v ? 0xFFFFFF : 0) : rgb_of(v);
            uint8_t* p = row + size_t(x) * size_t(bpp / 8);
            p[0] = GetBValue(c);
            p[1] = GetGValue(c);
            p[2] = GetRValue(c);
            if (bpp == 32) p[3] = 0;
        }
        ++done;
    }
    return done;
}

// ---------------------------------------------------------------------------------------------
// Palettes.
HPALETTE CreatePalette(const LOGPALETTE* lp) {
    auto& s = gs();
    if (!lp || lp->palVersion != 0x300 || lp->palNumEntries == 0) return 0;
    if (s.fail_palette_n > 0 && --s.fail_palette_n == 0) return 0;
    HANDLE h = new_handle(Kind::Palette);
    Palette p;
    // The entries are copied, so the caller may free its structure. The new palette has no system
    // entries until it is selected and realised.
    p.entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
    s.palettes[h] = std::move(p);
    return h;
}

HPALETTE SelectPalette(HDC hdc, HPALETTE pal, BOOL forceBackground) {
    DcObj* d = dc(hdc, "SelectPalette");
    if (!d) return 0;
    if (!palette(pal)) {
        if (pal) report("SelectPalette: not a palette handle");
        return 0;
    }
    // The handle returned is the default palette if the DC had none, so it can always be passed
    // back to restore the old state.
    HPALETTE old = dc_palette(*d);
    d->palette = pal;
    // Whether the next realisation is a foreground or a background one is decided at selection.
    d->background = forceBackground != 0;
    return old;
}

UINT RealizePalette(HDC hdc) {
    DcObj* d = dc(hdc, "RealizePalette");
    if (!d) return GDI_ERROR;
    if (!palette_display()) return 0;
    HPALETTE pal = dc_palette(*d);
    // A palette is realised in the foreground only while its application is the active one, and
    // not when it was selected as a background palette (a memory DC ignores that choice).
    HTASK dc_task = d->hwnd ? GetWindowTask(d->hwnd) : GetCurrentTask();
    HWND act = active_window();
    // With no active window the DC's own task counts as the active one, so the realisation can
    // still be a foreground one.
    HTASK act_task = act ? GetWindowTask(act) : dc_task;
    bool foreground = (d->type == DcType::Memory || !d->background) && act_task == dc_task;
    // A background realisation gives back and reuses only its own entries plus those still free,
    // so it leaves the active program's colours alone.
    UINT changed = realize(pal, foreground);
    // Windows are told only when colours really changed and the DC belongs to the screen or a
    // window. The window that caused the change is passed along.
    if (changed && (d->type == DcType::Window || d->type == DcType::Paint || d->type == DcType::Screen))
        broadcast_palette_changed(d->hwnd);
    return changed;
}

BOOL UnrealizeObject(HGDIOBJ obj) {
    if (Palette* p = palette(obj)) {
        if (!p->stock) {
            // Clearing the flag makes the next realize skip its intact check and assign the
            // entries anew. Until then map_logical looks for the nearest system colour, so the
            // generation has to rise too.
            p->realized = false;
            ++gs().generation;
        }
        return TRUE;
    }
    if (kind_of(obj) == Kind::Brush) return TRUE;
    if (obj) report("UnrealizeObject: not a palette or brush");
    return FALSE;
}

void AnimatePalette(HPALETTE hp, UINT start, UINT count, const PALETTEENTRY* entries) {
    Palette* p = palette(hp);
    if (!p || !entries || p->stock) {
        if (hp && !p) report("AnimatePalette: not a palette handle");
        return;
    }
    auto& sp = gs().sys;
    bool shown = false;
    for (UINT k = 0; k < count; ++k) {
        size_t j = size_t(start) + k;
        // The range stops at the end of the palette; entries beyond it are ignored without an
        // error.
        if (j >= p->entries.size()) break;
        // Only entries the logical palette holds as PC_RESERVED can be animated.
        if (!(p->entries[j].peFlags & PC_RESERVED)) continue;
        p->entries[j].peRed = entries[k].peRed;
        p->entries[j].peGreen = entries[k].peGreen;
        p->entries[j].peBlue = entries[k].peBlue;
        // The logical entry keeps the new colour even if it is not on show, and the next
        // realisation that assigns entries uses it.
        if (!palette_display() || !p->realized || j >= p->xlat.size()) continue;
        int i = p->xlat[j];
        // Another palette may have taken the system entry since the realisation, and recolouring
        // it then would change foreign pixels. Where it is still held, pixels with this index
        // change colour without being redrawn.
        if (sp.owner[i] == hp && sp.reserved[i]) {
            sp.e[i].peRed = entries[k].peRed;
            sp.e[i].peGreen = entries[k].peGreen;
            sp.e[i].peBlue = entries[k].peBlue;
            shown = true;
        }
    }
    ++gs().generation;
    if (shown) note_drawn();
}

UINT SetPaletteEntries(HPALETTE hp, UINT start, UINT count, const PALETTEENTRY* entries) {
    Palette* p = palette(hp);
    if (!p || !entries || p->stock) return 0;
    UINT n = 0;
    // Only the logical entries change here and the system palette keeps its colours. The copy
    // stops at the end of the palette, and the number written is returned.
    for (; n < count && start + n < p->entries.size(); ++n) p->entries[start + n] = entries[n];
    ++gs().generation;
    return n;
}

UINT GetPaletteEntries(HPALETTE hp, UINT start, UINT count, PALETTEENTRY* entries) {
    Palette* p = palette(hp);
    if (!p) return 0;
    // Without a buffer the call returns the number of entries, so a program can size one.
    if (!entries) return UINT(p->entries.size());
    UINT n = 0;
    for (; n < count && start + n < p->entries.size(); ++n) entries[n] = p->entries[start + n];
    return n;
}

UINT GetSystemPaletteEntries(HDC, UINT start, UINT count, PALETTEENTRY* entries) {
    if (!entries) return palette_display() ? 256 : 0;
    if (palette_display()) {
        UINT n = 0;
        for (; n < count && start + n < 256; ++n) {
            entries[n] = gs().sys.e[start + n];
            // The flags are cleared on the way out, so callers see colours only.
            entries[n].peFlags = 0;
        }
        return n;
    }
    if (display_bits() == 4) {
        // The fixed colours of the 16-colour display.
        UINT n = 0;
        for (; n < count && start + n < 16; ++n) entries[n] = {kVga[start + n][0], kVga[start + n][1], kVga[start + n][2], 0};
        return n;
    }
    return 0;
}

UINT SetSystemPaletteUse(HDC, UINT use) {
    if (!palette_display() || (use != SYSPAL_STATIC && use != SYSPAL_NOSTATIC)) return SYSPAL_ERROR;
    auto& sp = gs().sys;
    UINT old = sp.use;
    // Setting the same use again changes no owner and no colour, so it does not ask for a new
    // capture.
    if (use == old) return old;
    sp.use = use;
    if (use == SYSPAL_NOSTATIC) {
        // Entries 1-9 and 246-254 become free; their colours stay until a palette takes them.
        for (int i = 1; i < 255; ++i)
            if (i < 10 || i >= 246) sp.owner[i] = 0, sp.reserved[i] = false;
    } else {
        // The static colours come back at once, even into entries that a palette took meanwhile.
        // sp.use has to be set before this, since set_static_colours fills only entries that are
        // static under the current use.
        set_static_colours();
    }
    ++gs().generation;
    note_drawn();
    return old;
}

UINT GetSystemPaletteUse(HDC) { return palette_display() ? gs().sys.use : SYSPAL_ERROR; }

UINT GetNearestPaletteIndex(HPALETTE hp, COLORREF c) {
    Palette* p = palette(hp);
    if (!p) return CLR_INVALID;
    // The index refers to the logical palette, whether or not it is realised.
    return UINT(nearest_logical(*p, GetRValue(c), GetGValue(c), GetBValue(c)));
}

// ---------------------------------------------------------------------------------------------
// Harness probes and faults of GDI.
std::vector<uint32_t> win::bitmap_pixels(HBITMAP bmp, int* width, int* height) {
    auto it = gs().bitmaps.find(bmp);
    if (it == gs().bitmaps.end()) {
        if (width) *width = 0;
        if (height) *height = 0;
        return {};
    }
    if (width) *width = it->second.s.w;
    if (height) *height = it->second.s.h;
    // A copy of the raw pixel values: palette indices, RGB values or 0 and 1, depending on the
    // display and the bitmap. rgb_of turns colour ones into RGB.
    return it->second.s.px;
}

// Counts the objects the program created and has not deleted, so a leak shows as a number above 0.
// The stock objects are subtracted, which needs gdi_reset to have made them. DCs are counted apart
// by open_dcs.
size_t win::gdi_objects() {
    auto& s = gs();
    size_t n = s.pens.size() + s.brushes.size() + s.palettes.size() + s.bitmaps.size() + s.fonts.size();
    size_t stock = 1;  // the memory DCs' default bitmap
    for (HGDIOBJ h : s.stock)
        if (h) ++stock;
    return n - stock;
}

// Includes memory DCs and those whose window is already gone.
size_t win::open_dcs() { return gs().dcs.size(); }

void win::system_palette(PALETTEENTRY out[256]) {
    for (int i = 0; i < 256; ++i) out[i] = gs().sys.e[i];
}

namespace win::fault {
// StretchBlt fails for sources of at least this many rows, and 0 switches the fault off. The three
// below name the call that fails, 1 being the next one.
void fail_stretchblt_rows(int min_rows) { gs().fail_stretch_rows = min_rows; }
void fail_getdc(int nth) { gs().fail_getdc_n = nth; }
void fail_create_palette(int nth) { gs().fail_palette_n = nth; }
void fail_bitmap(int nth) { gs().fail_bitmap_n = nth; }
}  // namespace win::fault

// LoadBitmap: a resource in the display's format, or monochrome for a two-colour resource.
HBITMAP LoadBitmap(HINSTANCE inst, LPCSTR name) {
    const BitmapResource* r = find_bitmap(inst, name);
    if (!r || r->width <= 0 || r->height <= 0) return 0;
    bool mono = r->bits_per_pixel == 1;
    HANDLE hb = new_handle(Kind::Bitmap);
    Bitmap& b = gs().bitmaps[hb];
    b.s.mono = mono;
    b.s.resize(r->width, r->height, 0);
    std::vector<RGBQUAD> colors = r->colors;
    // A monochrome resource without colours gets black for 0 and white for 1.
    if (colors.empty() && mono) colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    for (int y = 0; y < r->height; ++y) {
        for (int x = 0; x < r->width; ++x) {
            int idx = 0;
            if (!r->rows.empty()) {
                // A missing row or a short one reads as '.', which is colour 0. Rows of text may
                // therefore leave out empty ends.
                char c = (size_t(y) < r->rows.size() && size_t(x) < r->rows[size_t(y)].size()) ? r->rows[size_t(y)][size_t(x)] : '.';
                if (c == '#') idx = 1;
                else if (c >= '0' && c <= '9') idx = c - '0';
                else if (c >= 'a' && c <= 'f') idx = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F') idx = c - 'A' + 10;
            } else if (size_t(y) * size_t(r->width) + size_t(x) < r->pixels.size()) {
                idx = r->pixels[size_t(y) * size_t(r->width) + size_t(x)];
            }
            // An index without a colour in the table becomes black.
            RGBQUAD q = size_t(idx) < colors.size() ? colors[size_t(idx)] : RGBQUAD{};
            uint32_t v;
            // A monochrome bitmap stores brightness, not the index, so a resource whose colour 0
            // is white gets 1 for it. Colour bitmaps are matched through the default palette,
            // which ties them to the static colours on a palette display.
            if (mono) v = (q.rgbRed * 30 + q.rgbGreen * 59 + q.rgbBlue * 11) >= 12800 ? 1 : 0;
            else v = device_value(RGB(q.rgbRed, q.rgbGreen, q.rgbBlue), HPALETTE(gs().stock[DEFAULT_PALETTE]));
            b.s.px[size_t(y) * size_t(r->width) + size_t(x)] = v;
        }
    }
    return hb;
}
