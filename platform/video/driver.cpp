// The display drivers (see driver.h). One implementation serves the four drivers; each has its own
// mode list and its own state, as separately loaded drivers would. Every call is a delivery point.
#include "platform/video/driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/video/grlib.h"
#include "platform/host/input.h"
#include "platform/pc/machine.h"
#include "platform/video/adapter.h"
#include "platform/video/delta.h"
#include "platform/video/font.h"

namespace video {
namespace {

struct ModeEntry {
    int mode;      // library display mode
    unsigned hw;   // adapter mode
};

struct DriverDesc {
    const char* name;
    std::vector<ModeEntry> modes;   // the first is the driver's first mode; only the modes that
                                    // display detection can ever make available
};

const DriverDesc kDriverDescs[] = {
    {"vga", {{5, 0x10}, {7, 0x13}, {11, 0x12}}},
    {"vesa", {{13, 0x100}, {14, 0x101}, {16, 0x103}, {18, 0x105}, {20, 0x107}}},
    {"vesa16", {{15, 0x102}, {17, 0x104}, {19, 0x106}}},
    {"tseng32",
     {{24, kHiColor320x200}, {25, kHiColor640x400}, {26, kHiColor640x480}, {27, kHiColor800x600}}},
};
constexpr int kDrivers = 4;

// Documented defaults of the system colours -5 to -30, as indices of the sixteen standard colours
// (their 15-bit values in the HiColor modes). Until a program defines them: -5 white, -6 black,
// -7 light grey, -8 black, -9 white, -10 blue, -11 white, -12 light grey, -13 black, -14 (dialog
// box) light grey, -15 black, -16 (frame) black, -17 (focus) blue, -18 (slider frame) dark grey,
// -19 (track) light grey, -20 (thumb) light grey, -21 (thumb outline) black, -22 (alert box) light
// grey, -23 black, -24 black, -25 blue, -26 light grey, -27 black, -28 white, -29 dark grey and -30
// (disabled list rows) dark grey.
constexpr int16_t kDefaultSystem[31] = {0, 0, 0, 0, 0,  15, 0, 7, 0,  15, 1, 15, 7, 0, 7, 0,
                                        0, 1, 8, 7, 7,  0,  7, 0, 0,  1,  7, 0, 15, 8, 8};

// The sixteen standard colours as 15-bit words.
constexpr uint16_t kHi16[16] = {0x0000, 0x0015, 0x02A0, 0x02B5, 0x5400, 0x5415, 0x5540, 0x56B5,
                                0x294A, 0x295F, 0x2BEA, 0x2BFF, 0x7D4A, 0x7D5F, 0x7FEA, 0x7FFF};

// The default pointer: an arrow (screen mask, then cursor mask).
constexpr uint16_t kArrow[32] = {
    0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF, 0x00FF, 0x007F,
    0x003F, 0x001F, 0x01FF, 0x10FF, 0x30FF, 0xF87F, 0xF87F, 0xFC3F,
    0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00, 0x7E00, 0x7F00,
    0x7F80, 0x7C00, 0x6C00, 0x4600, 0x0600, 0x0300, 0x0300, 0x0000};

// ---------------------------------------------------------------------------------------------
// The mouse, shared by all drivers.
struct MouseSaved {
    int16_t hide;
    int16_t x, y;   // screen pixels
    int16_t hot_x, hot_y;
    uint16_t masks[32];
};

// A report waiting for the mouse interrupt: the conditions and the state they were seen with.
struct MouseReport {
    uint16_t conditions, buttons, x, y;
};

struct Mouse {
    bool active = false;   // reset by GR_MOUSE_RESET, until GR_MOUSE_OFF
    MouseSaved s{-1, 0, 0, 0, 0, {}};
    unsigned buttons = 0;
    uint16_t mask = 0;
    uint32_t routine = 0;
    std::vector<MouseReport> pending;
};

// The mouse interrupt (IRQ 12): the installed routine runs only as interrupts are delivered, so
// never while the program has them disabled.
constexpr int kMouseIrq = 12;
constexpr uint8_t kMouseVector = 0x74;
constexpr size_t kMaxPending = 256;

Mouse& mouse() {
    static Mouse m;
    return m;
}

void sync_overlay() {
    const Mouse& m = mouse();
    Overlay& o = overlay();
    o.visible = m.active && m.s.hide >= 0;
    o.x = m.s.x;
    o.y = m.s.y;
    o.hot_x = m.s.hot_x;
    o.hot_y = m.s.hot_y;
    std::memcpy(o.masks, m.s.masks, sizeof o.masks);
}

int reported_x(int x) { return geometry().width == 320 ? x * 2 : x; }

void clamp_mouse() {
    Mouse& m = mouse();
    const Geometry& g = geometry();
    m.s.x = int16_t(std::clamp<int>(m.s.x, 0, g.width - 1));
    m.s.y = int16_t(std::clamp<int>(m.s.y, 0, g.height - 1));
}

// Queues a report for the routine and raises the mouse interrupt.
void report(uint16_t conditions) {
    Mouse& m = mouse();
    uint16_t c = uint16_t(conditions & m.mask);
    if (!m.active || !m.routine || !c || m.pending.size() >= kMaxPending) return;
    m.pending.push_back({c, uint16_t(m.buttons), uint16_t(reported_x(m.s.x)), uint16_t(m.s.y)});
    pc::raise_irq(kMouseIrq);
}

// The interrupt handler: hands every waiting report to the routine, then acknowledges.
void mouse_interrupt(pc::Regs&) {
    Mouse& m = mouse();
    std::vector<MouseReport> reports;
    reports.swap(m.pending);
    for (const MouseReport& p : reports) {
        if (!m.active || !m.routine) break;
        pc::Regs r;
        r.ax = p.conditions;
        r.bx = p.buttons;
        r.cx = p.x;
        r.dx = p.y;
        pc::call_far(m.routine, r);
    }
    pc::outp(0xA0, 0x20);
    pc::outp(0x20, 0x20);
}

void unmask_mouse_irq(bool on) {
    uint8_t imr = pc::inp(0xA1);
    pc::outp(0xA1, on ? uint8_t(imr & ~0x10) : uint8_t(imr | 0x10));
}

// A poll that finds nothing: the manual clock moves 1 ms (never past the next event); a real-time
// run sleeps about 1 ms. Either way due events (scripted input among them) are delivered.
void poll_pause() {
    if (pc::Machine::desc().manual_clock) {
        uint64_t now = pc::now_ms(), next = pc::next_event_ms();
        if (next > now) pc::advance_ms(1);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pc::delivery_point();
}

// Row loops in blocks of a fixed number of words: the compiler turns a loop of known length into
// vector code even where it leaves a loop of run-time length word by word.
constexpr size_t kBlockWords = 32;

// Sets n words to v.
void fill_words(uint16_t* d, size_t n, uint16_t v) {
    for (; n >= kBlockWords; n -= kBlockWords, d += kBlockWords)
        for (size_t i = 0; i < kBlockWords; ++i) d[i] = v;
    for (size_t i = 0; i < n; ++i) d[i] = v;
}

// One block of words that do not overlap.
inline void copy_masked_block(uint16_t* __restrict d, const uint16_t* __restrict s, uint16_t m) {
    for (size_t i = 0; i < kBlockWords; ++i) d[i] = s[i] & m;
}

// d[i] = s[i] & m for n words, in order from the first (as it reads when the two overlap).
void copy_masked(uint16_t* d, const uint16_t* s, size_t n, uint16_t m) {
    const uintptr_t da = reinterpret_cast<uintptr_t>(d), sa = reinterpret_cast<uintptr_t>(s);
    if (da < sa + 2 * n && sa < da + 2 * n) {
        for (size_t i = 0; i < n; ++i) d[i] = s[i] & m;
        return;
    }
    for (; n >= kBlockWords; n -= kBlockWords, d += kBlockWords, s += kBlockWords) copy_masked_block(d, s, m);
    for (size_t i = 0; i < n; ++i) d[i] = s[i] & m;
}

// ---------------------------------------------------------------------------------------------
struct Driver {
    const DriverDesc* desc = nullptr;
    GR_INFO* rec = nullptr;       // the record of the last GR_INIT / GR_SET_MODE
    int mode = -1;                // -1: no screen of this driver (none set, or the mode changed)
    unsigned hw = 0;              // the adapter mode this driver set
    Geometry geo{0, 0, 16, false};
    uint16_t mask = 0x0F;
    int colour = 15;
    int write_mode = 0;
    int cx = 0, cy = 0;           // current point
    int tx = 0, ty = 0;           // text position (baseline)
    int text_colour = 15, text_bg = -1;
    int pw = 1, ph = 1;
    int16_t pattern[256] = {1};
    int x1 = 0, y1 = 0, x2 = -1, y2 = -1;   // clip (empty until a mode is set)
    int xasp = 10000, yasp = 10000;
    GR_SYSTEM_COLORS sys{};
    FONT_INFO font{};

    void init_state() {
        const DriverDesc* keep = desc;
        *this = Driver{};
        desc = keep;
        font.width = 8;
        font.count = 256;
        font.height = uint8_t(kFontHeight);
        font.ascent = uint8_t(kFontAscent);
        font.glyphs = font_glyphs();
        for (int n = 5; n <= 30; ++n) sys.entry[n].color = kDefaultSystem[n];
        pattern[0] = 1;
    }

    const ModeEntry* find(int m) const {
        for (const ModeEntry& e : desc->modes)
            if (e.mode == m) return &e;
        return nullptr;
    }

    void fill(GR_INFO* out, int m, const Geometry& g) {
        if (!out) return;
        out->mode = int16_t(m);
        out->cur_mode = int16_t(m);
        out->maxx = int16_t(g.width - 1);
        out->maxy = int16_t(g.height - 1);
        out->colors = uint16_t(g.colors);
        out->xasp = int16_t(xasp);
        out->yasp = int16_t(yasp);
    }

    // The aspect that makes circles round: 10000 across, scaled by the pixel shape down.
    static int natural_yasp(const Geometry& g) {
        return int(std::lround(10000.0 * g.height * 4.0 / 3.0 / g.width));
    }

    intptr_t init(GR_INFO* out) {
        init_state();
        rec = out;
        const ModeEntry& first = desc->modes.front();
        Geometry g;
        mode_geometry(first.hw, g);
        yasp = natural_yasp(g);
        fill(out, first.mode, g);
        return 1;
    }

    intptr_t set_mode(int m, GR_INFO* out) {
        const ModeEntry* e = find(m);
        if (!e || !video::set_mode(e->hw)) return 0;
        if (out) rec = out;
        mode = m;
        hw = e->hw;
        geo = geometry();
        mask = geo.colors > 256 ? 0x7FFF : uint16_t(geo.colors - 1);
        x1 = y1 = 0;
        x2 = geo.width - 1;
        y2 = geo.height - 1;
        cx = cy = tx = ty = 0;
        xasp = 10000;
        yasp = natural_yasp(geo);
        fill(rec, m, geo);
        clamp_mouse();
        sync_overlay();
        pc::tracef("driver %s: mode %d", desc->name, m);
        return 1;
    }

    // The screen belongs to this driver only while the adapter shows the mode it set. Once the
    // BIOS has set another mode (end_graphics, a text mode), the driver has no screen: writes are
    // clipped away and reads give 0, never reaching past the smaller framebuffer of that mode.
    void check_screen() {
        if (mode < 0 || video::current_mode() == hw) return;
        mode = -1;
        geo.width = geo.height = 0;
        x1 = y1 = 0;
        x2 = y2 = -1;
    }

    // --- pixels -----------------------------------------------------------------------------
    bool in_clip(int x, int y) const { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
    bool on_screen(int x, int y) const {
        return x >= 0 && y >= 0 && x < geo.width && y < geo.height && mode >= 0;
    }
    uint16_t& at(int x, int y) { return pixels()[size_t(y) * size_t(geo.width) + size_t(x)]; }

    // A colour value (palette index, 15-bit word or system colour) at a screen position.
    uint16_t resolve(int c, int x, int y) const {
        if (c <= GR_SYSCOLOR_FIRST && c >= GR_SYSCOLOR_LAST) {
            const GR_SYSTEM_COLOR& e = sys.entry[-c];
            int v = e.patterned ? e.pattern[(y & 1) * 2 + (x & 1)] : e.color;
            if (geo.colors > 256 && !e.patterned && v >= 0 && v < 16 && !sys_defined[-c])
                v = kHi16[v];
            return uint16_t(v) & mask;
        }
        return uint16_t(c) & mask;
    }
    bool sys_defined[31] = {};

    // What a drawing call paints, worked out once per call: a colour's value depends on the pixel
    // only through the parities of x and y (a patterned system colour tiles 2 x 2 on the screen),
    // and in merge mode the pattern tiled on screen coordinates says which pixels are painted.
    struct Pen {
        uint16_t v[4];               // the value at (y & 1) * 2 + (x & 1)
        const int16_t* pattern;      // the merge pattern, or nullptr in replace mode
        int pw, ph;
        uint16_t value(int x, int y) const { return v[(y & 1) * 2 + (x & 1)]; }
        bool paints(int x, int y) const { return !pattern || pattern[(y % ph) * pw + (x % pw)] != 0; }
    };
    Pen pen_for(int c, bool merge) const {
        Pen p{};
        for (int i = 0; i < 4; ++i) p.v[i] = resolve(c, i & 1, i >> 1);
        p.pattern = merge ? pattern : nullptr;
        p.pw = pw;
        p.ph = ph;
        return p;
    }
    Pen pen() const { return pen_for(colour, write_mode == GR_MERGE); }

    void plot(const Pen& p, int x, int y) {
        if (in_clip(x, y) && p.paints(x, y)) at(x, y) = p.value(x, y);
    }
    // A single pixel in the current colour and write mode.
    void plot(int x, int y) {
        if (!in_clip(x, y)) return;
        if (write_mode == GR_MERGE && pattern[(y % ph) * pw + (x % pw)] == 0) return;
        at(x, y) = resolve(colour, x, y);
    }

    // Pixels xa..xb of row y, already inside the clip.
    void hrun(const Pen& p, int xa, int xb, int y) {
        uint16_t* row = &at(0, y);
        const uint16_t* v = p.v + (y & 1) * 2;
        if (!p.pattern) {
            if (v[0] == v[1]) {
                fill_words(row + xa, size_t(xb - xa + 1), v[0]);
                return;
            }
            for (int x = xa; x <= xb; ++x) row[x] = v[x & 1];
            return;
        }
        // Each column of the pattern row that paints covers every pw-th pixel of the run.
        const int16_t* pr = p.pattern + (y % p.ph) * p.pw;
        const int k0 = xa % p.pw;
        for (int j = 0; j < p.pw && xa + j <= xb; ++j) {
            if (!pr[(k0 + j) % p.pw]) continue;
            for (int x = xa + j; x <= xb; x += p.pw) row[x] = v[x & 1];
        }
    }

    // Pixels ya..yb of column x, already inside the clip.
    void vrun(const Pen& p, int x, int ya, int yb) {
        const size_t stride = size_t(geo.width);
        uint16_t* d = &at(x, ya);
        const int px = x & 1;
        if (!p.pattern) {
            for (int y = ya; y <= yb; ++y, d += stride) *d = p.v[(y & 1) * 2 + px];
            return;
        }
        const int col = x % p.pw;
        int r = ya % p.ph;
        for (int y = ya; y <= yb; ++y, d += stride) {
            if (p.pattern[r * p.pw + col]) *d = p.v[(y & 1) * 2 + px];
            if (++r == p.ph) r = 0;
        }
    }

    void span(const Pen& p, int xa, int xb, int y) {
        if (y < y1 || y > y2) return;
        if (xa > xb) std::swap(xa, xb);
        xa = std::max(xa, x1);
        xb = std::min(xb, x2);
        if (xa <= xb) hrun(p, xa, xb, y);
    }

    void vspan(const Pen& p, int x, int ya, int yb) {
        if (x < x1 || x > x2) return;
        if (ya > yb) std::swap(ya, yb);
        ya = std::max(ya, y1);
        yb = std::min(yb, y2);
        if (ya <= yb) vrun(p, x, ya, yb);
    }

    void bar(int xa, int ya, int xb, int yb) {
        if (ya > yb) std::swap(ya, yb);
        if (xa > xb) std::swap(xa, xb);
        ya = std::max(ya, y1);
        yb = std::min(yb, y2);
        xa = std::max(xa, x1);
        xb = std::min(xb, x2);
        if (xa > xb) return;
        const Pen p = pen();
        for (int y = ya; y <= yb; ++y) hrun(p, xa, xb, y);
    }

    void rect(int xa, int ya, int xb, int yb) {
        if (xa > xb) std::swap(xa, xb);
        if (ya > yb) std::swap(ya, yb);
        const Pen p = pen();
        span(p, xa, xb, ya);
        span(p, xa, xb, yb);
        if (yb - ya < 2) return;
        vspan(p, xa, ya + 1, yb - 1);
        if (xb != xa) vspan(p, xb, ya + 1, yb - 1);
    }

    // A line from (xa, ya) to (xb, yb), both ends drawn. Rows and columns go straight to their
    // runs; other lines step through their pixels, checking the clip only when the line's box
    // is not wholly inside it (every pixel of a line lies within the box of its ends).
    void line(int xa, int ya, int xb, int yb) {
        const Pen p = pen();
        if (ya == yb) return span(p, xa, xb, ya);
        if (xa == xb) return vspan(p, xa, ya, yb);
        int lx = std::min(xa, xb), hx = std::max(xa, xb), ly = std::min(ya, yb), hy = std::max(ya, yb);
        if (hx < x1 || lx > x2 || hy < y1 || ly > y2) return;
        const bool inside = lx >= x1 && hx <= x2 && ly >= y1 && hy <= y2;
        int dx = hx - lx, dy = -(hy - ly);
        int sx = xa < xb ? 1 : -1, sy = ya < yb ? 1 : -1, err = dx + dy;
        for (;;) {
            if (inside) {
                if (p.paints(xa, ya)) at(xa, ya) = p.value(xa, ya);
            } else {
                plot(p, xa, ya);
            }
            if (xa == xb && ya == yb) break;
            int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                xa += sx;
            }
            if (e2 <= dx) {
                err += dx;
                ya += sy;
            }
        }
    }

    // Half widths of an ellipse's rows, dy = -ry .. ry.
    static std::vector<int> ellipse_rows(int rx, int ry) {
        std::vector<int> w(size_t(2 * ry + 1));
        for (int dy = -ry; dy <= ry; ++dy) {
            double f = ry ? 1.0 - double(dy) * dy / (double(ry) * ry) : 1.0;
            w[size_t(dy + ry)] = int(std::lround(rx * std::sqrt(std::max(0.0, f))));
        }
        return w;
    }

    // A vertical radius in pixels: scaled by the aspect, at most a word.
    int scaled_ry(int r) const {
        double v = xasp > 0 && yasp > 0 ? std::abs(double(r) * yasp / xasp) : std::abs(double(r));
        return int(std::lround(std::min(v, 32767.0)));
    }

    void ellipse(int rx, int ry, bool filled) {
        rx = std::abs(rx);
        ry = std::abs(scaled_ry(ry));
        std::vector<int> w = ellipse_rows(rx, ry);
        const Pen p = pen();
        auto width_at = [&](int dy) { return dy < -ry || dy > ry ? -1 : w[size_t(dy + ry)]; };
        for (int dy = -ry; dy <= ry; ++dy) {
            int hw = width_at(dy);
            if (filled) {
                span(p, cx - hw, cx + hw, cy + dy);
                continue;
            }
            int inner = std::min(width_at(dy - 1), width_at(dy + 1));
            int from = std::max(inner + 1, 0);
            if (from > hw) from = hw;
            for (int x = from; x <= hw; ++x) {
                plot(p, cx + x, cy + dy);
                if (x) plot(p, cx - x, cy + dy);
            }
        }
    }


    // --- rows, columns, images, bitmaps ------------------------------------------------------
    // The part [lo, hi] of n pixels from `start` that falls within [a, b]; false when none does.
    static bool overlap(long start, long n, long a, long b, long& lo, long& hi) {
        lo = std::max(start, a);
        hi = std::min(start + n - 1, b);
        return lo <= hi;
    }

    // n pixels rightward (a row) or downward (a column) from the current point.
    void read_line(uint16_t* buf, int n, bool row) {
        // The part on the screen copied, zeros elsewhere.
        long lo, hi;
        if (row) {
            if (mode < 0 || cy < 0 || cy >= geo.height || !overlap(cx, n, 0, geo.width - 1, lo, hi)) {
                std::memset(buf, 0, size_t(n) * 2);
                return;
            }
            const size_t before = size_t(lo - cx), count = size_t(hi - lo + 1);
            std::memset(buf, 0, before * 2);
            std::memmove(buf + before, &at(int(lo), cy), count * 2);
            std::memset(buf + before + count, 0, (size_t(n) - before - count) * 2);
            return;
        }
        std::fill(buf, buf + n, uint16_t(0));
        if (mode < 0) return;
        if (cx < 0 || cx >= geo.width || !overlap(cy, n, 0, geo.height - 1, lo, hi)) return;
        const size_t stride = size_t(geo.width);
        const uint16_t* src = &at(cx, int(lo));
        for (long y = lo; y <= hi; ++y, src += stride) buf[y - cy] = *src;
    }

    void write_line(const uint16_t* buf, int n, bool row) {
        long lo, hi;
        const uint16_t m = mask;
        if (row) {
            if (cy < y1 || cy > y2 || !overlap(cx, n, x1, x2, lo, hi)) return;
            copy_masked(&at(int(lo), cy), buf + (lo - cx), size_t(hi - lo + 1), m);
            return;
        }
        if (cx < x1 || cx > x2 || !overlap(cy, n, y1, y2, lo, hi)) return;
        const size_t stride = size_t(geo.width);
        uint16_t* dst = &at(cx, int(lo));
        for (long y = lo; y <= hi; ++y, dst += stride) *dst = buf[y - cy] & m;
    }

    long row_bytes(int w) const {
        if (geo.colors <= 16) return (long(w) + 1) / 2;
        return geo.colors > 256 ? 2L * w : long(w);
    }

    void get_image(uint8_t* buf, int w, int h) {
        if (w <= 0 || h <= 0) return;
        long rb = row_bytes(w);
        for (int r = 0; r < h; ++r) {
            uint8_t* row = buf + rb * r;
            std::memset(row, 0, size_t(rb));
            long y = long(cy) + r, lo, hi;
            if (mode < 0 || y < 0 || y >= geo.height || !overlap(cx, w, 0, geo.width - 1, lo, hi))
                continue;
            const uint16_t* src = &at(0, int(y));
            if (geo.colors <= 16) {
                // Two pixels a byte, the first in the high nibble.
                long x = lo, i = lo - cx;
                if (i & 1) row[i++ / 2] |= uint8_t(src[x++] & 0x0F);
                for (; x + 1 <= hi; x += 2, i += 2) row[i / 2] = uint8_t(src[x] << 4 | (src[x + 1] & 0x0F));
                if (x <= hi) row[i / 2] |= uint8_t(src[x] << 4);
            } else if (geo.colors > 256) {
                for (long x = lo; x <= hi; ++x) {
                    long i = x - cx;
                    row[2 * i] = uint8_t(src[x]);
                    row[2 * i + 1] = uint8_t(src[x] >> 8);
                }
            } else {
                for (long x = lo; x <= hi; ++x) row[x - cx] = uint8_t(src[x]);
            }
        }
    }

    void put_image(const uint8_t* buf, int w, int h, long rb) {
        if (w <= 0 || h <= 0) return;
        const uint16_t m = mask;
        long lo, hi;
        if (!overlap(cx, w, x1, x2, lo, hi)) return;
        for (int r = 0; r < h; ++r) {
            long y = long(cy) + r;
            if (y < y1) continue;
            if (y > y2) break;
            const uint8_t* row = buf + rb * r;
            uint16_t* dst = &at(0, int(y));
            if (geo.colors <= 16) {
                long x = lo, i = lo - cx;
                if (i & 1) dst[x++] = uint16_t(row[i++ / 2] & 0x0F) & m;
                for (; x + 1 <= hi; x += 2, i += 2) {
                    uint8_t b = row[i / 2];
                    dst[x] = uint16_t(b >> 4) & m;
                    dst[x + 1] = uint16_t(b & 0x0F) & m;
                }
                if (x <= hi) dst[x] = uint16_t(row[i / 2] >> 4) & m;
            } else if (geo.colors > 256) {
                for (long x = lo; x <= hi; ++x) {
                    long i = x - cx;
                    dst[x] = uint16_t(row[2 * i] | (row[2 * i + 1] << 8)) & m;
                }
            } else {
                for (long x = lo; x <= hi; ++x) dst[x] = uint16_t(row[x - cx]) & m;
            }
        }
    }

    // Text ignores the write mode: set glyph pixels take the text colour, clear ones the
    // background unless it is none (-1).
    void text(const char* s) {
        if (!s) return;
        const uint8_t* glyphs = font_glyphs();
        const Pen fg = pen_for(text_colour, false), bg = pen_for(text_bg, false);
        const bool opaque = text_bg != -1;
        // The glyph rows inside the clip do not change along the string.
        const int r0 = std::max(0, y1 - (ty - kFontAscent)), r1 = std::min(kFontHeight - 1, y2 - (ty - kFontAscent));
        for (; *s; ++s) {
            const uint8_t* g = glyphs + size_t(uint8_t(*s)) * kFontHeight;
            const int c0 = std::max(0, x1 - tx), c1 = std::min(7, x2 - tx);
            for (int r = r0; r <= r1 && c0 <= c1; ++r) {
                int y = ty - kFontAscent + r;
                uint16_t* row = &at(0, y);
                const uint16_t* f = fg.v + (y & 1) * 2;
                const uint16_t* b = bg.v + (y & 1) * 2;
                const unsigned bits = g[r];
                if (opaque) {
                    for (int c = c0; c <= c1; ++c) {
                        int x = tx + c;
                        row[x] = (bits & (0x80u >> c)) ? f[x & 1] : b[x & 1];
                    }
                } else if (bits) {
                    for (int c = c0; c <= c1; ++c) {
                        int x = tx + c;
                        if (bits & (0x80u >> c)) row[x] = f[x & 1];
                    }
                }
            }
            tx += 8;
        }
    }

    void set_clip(int a, int b, int c, int d) {
        if (a > c) std::swap(a, c);
        if (b > d) std::swap(b, d);
        x1 = std::max(a, 0);
        y1 = std::max(b, 0);
        x2 = std::min(c, geo.width - 1);
        y2 = std::min(d, geo.height - 1);
    }

    // --- the entry ---------------------------------------------------------------------------
    intptr_t call(int code, va_list ap);
};

Driver& driver(int i) {
    static Driver d[kDrivers];
    if (!d[i].desc) {
        d[i].desc = &kDriverDescs[i];
        d[i].init_state();
    }
    return d[i];
}

// Deltas apply to the screen as set: the player sets the animation's mode before it steps, and
// the screen's size and colour count bound every write.
int delta_geometry(const Driver& d, int& w, int& h, unsigned& colors) {
    w = d.geo.width;
    h = d.geo.height;
    colors = d.geo.colors;
    return d.mode >= 0 ? 0 : -1;
}

// Coordinates, radii, sizes and colours are words: a value is taken as the signed 16-bit word it
// stands for, so the word FFEBh is system colour -21 and FFFFh the text background "none".
#define WORD(ap) int(int16_t(va_arg(ap, int)))

intptr_t Driver::call(int code, va_list ap) {
    Mouse& ms = mouse();
    switch (code) {
    case GR_FILL_CIRCLE: {
        int r = WORD(ap);
        ellipse(r, r, true);
        return 0;
    }
    case GR_BAR_TO: {
        int x = WORD(ap), y = WORD(ap);
        bar(cx, cy, x, y);
        return 0;
    }
    case GR_FILL_RECT: {
        int a = WORD(ap), b = WORD(ap), c = WORD(ap), d = WORD(ap);
        bar(a, b, c, d);
        return 0;
    }
    case GR_SET_COLOR:
        colour = WORD(ap);
        return 0;
    case GR_SET_MODE: {
        int m = va_arg(ap, int);
        return set_mode(m, va_arg(ap, GR_INFO*));
    }
    case GR_LINE_TO: {
        int x = WORD(ap), y = WORD(ap);
        line(cx, cy, x, y);
        cx = x;
        cy = y;
        return 0;
    }
    case GR_ELLIPSE: {
        int rx = WORD(ap), ry = WORD(ap);
        ellipse(rx, ry, false);
        return 0;
    }
    case GR_SET_WRITE_MODE:
        write_mode = va_arg(ap, int) == GR_MERGE ? GR_MERGE : GR_REPLACE;
        return 0;
    case GR_MOVE_TO:
        cx = WORD(ap);
        cy = WORD(ap);
        return 0;
    case GR_PUT_BITMAP: {
        const uint8_t* bits = va_arg(ap, const uint8_t*);
        int w = va_arg(ap, int), h = va_arg(ap, int), rb = va_arg(ap, int);
        if (!bits || rb <= 0) return 0;
        // A row never reads past its own bytes: at most 2, 1 or 1/2 pixels a byte.
        long fit = geo.colors <= 16 ? 2L * rb : geo.colors > 256 ? rb / 2L : long(rb);
        if (w > fit) w = int(fit);
        put_image(bits, w, h, rb);
        return 0;
    }
    case GR_SET_PALETTE_ENTRY: {
        int i = va_arg(ap, int), r = va_arg(ap, int), g = va_arg(ap, int), b = va_arg(ap, int);
        set_dac(i, uint8_t(r), uint8_t(g), uint8_t(b));
        return 0;
    }
    case GR_SET_PALETTE: {
        const uint8_t* t = va_arg(ap, const uint8_t*);
        if (t)
            for (int i = 0; i < 256; ++i) set_dac(i, t[3 * i], t[3 * i + 1], t[3 * i + 2]);
        return 0;
    }
    case GR_GET_PALETTE_ENTRY: {
        int i = va_arg(ap, int);
        uint8_t* r = va_arg(ap, uint8_t*);
        uint8_t* g = va_arg(ap, uint8_t*);
        uint8_t* b = va_arg(ap, uint8_t*);
        auto c = dac(i & 0xFF);
        if (r) *r = c[0];
        if (g) *g = c[1];
        if (b) *b = c[2];
        return 0;
    }
    case GR_INIT:
        return init(va_arg(ap, GR_INFO*));
    case GR_PUT_PIXEL: {
        int x = WORD(ap), y = WORD(ap);
        plot(x, y);
        return 0;
    }
    case GR_READ_ROW:
    case GR_READ_COLUMN: {
        uint16_t* buf = va_arg(ap, uint16_t*);
        int n = va_arg(ap, int);
        if (buf && n > 0) read_line(buf, n, code == GR_READ_ROW);
        return 0;
    }
    case GR_WRITE_ROW:
    case GR_WRITE_COLUMN: {
        const uint16_t* buf = va_arg(ap, const uint16_t*);
        int n = va_arg(ap, int);
        if (buf && n > 0) write_line(buf, n, code == GR_WRITE_ROW);
        return 0;
    }
    case GR_GET_PIXEL: {
        int x = WORD(ap), y = WORD(ap);
        return on_screen(x, y) ? at(x, y) : 0;
    }
    case GR_IMAGE_SIZE: {
        int a = WORD(ap), b = WORD(ap), c = WORD(ap), d = WORD(ap);
        long w = std::abs(c - a) + 1, h = std::abs(d - b) + 1;
        return intptr_t(row_bytes(int(w)) * h);
    }
    case GR_GET_IMAGE: {
        uint8_t* buf = va_arg(ap, uint8_t*);
        int w = va_arg(ap, int), h = va_arg(ap, int);
        if (buf) get_image(buf, w, h);
        return 0;
    }
    case GR_PUT_IMAGE: {
        const uint8_t* buf = va_arg(ap, const uint8_t*);
        int w = va_arg(ap, int), h = va_arg(ap, int);
        if (buf && w > 0) put_image(buf, w, h, row_bytes(w));
        return 0;
    }
    case GR_SET_PATTERN: {
        int w = va_arg(ap, int), h = va_arg(ap, int);
        const int16_t* words = va_arg(ap, const int16_t*);
        if (!words || w <= 0 || h <= 0 || w > 16 || h > 16) return -1;
        pw = w;
        ph = h;
        std::memcpy(pattern, words, size_t(w * h) * sizeof(int16_t));
        return 0;
    }
    case GR_SET_CLIP: {
        int a = WORD(ap), b = WORD(ap), c = WORD(ap), d = WORD(ap);
        set_clip(a, b, c, d);
        return 0;
    }
    case GR_SAVE_CLIP: {
        int16_t* r = va_arg(ap, int16_t*);
        if (r) {
            r[0] = int16_t(x1);
            r[1] = int16_t(y1);
            r[2] = int16_t(x2);
            r[3] = int16_t(y2);
        }
        return 0;
    }
    case GR_RESTORE_CLIP: {
        const int16_t* r = va_arg(ap, const int16_t*);
        if (r) set_clip(r[0], r[1], r[2], r[3]);
        return 0;
    }
    case GR_SET_SYSTEM_COLOR: {
        int n = WORD(ap), c = WORD(ap);
        const int16_t* pat = va_arg(ap, const int16_t*);
        if (n > GR_SYSCOLOR_FIRST || n < GR_SYSCOLOR_LAST) return -1;
        GR_SYSTEM_COLOR& e = sys.entry[-n];
        e.color = int16_t(c);
        e.patterned = pat ? 1 : 0;
        if (pat) std::memcpy(e.pattern, pat, sizeof e.pattern);
        sys_defined[-n] = true;
        return 0;
    }
    case GR_TEXT_BACKGROUND:
        text_bg = WORD(ap);
        return 0;
    case GR_TEXT_COLOR:
        text_colour = WORD(ap);
        return 0;
    case GR_TEXT_POS:
        tx = WORD(ap);
        ty = WORD(ap);
        return 0;
    case GR_TEXT:
        text(va_arg(ap, const char*));
        return 0;
    case GR_RECT_TO: {
        int x = WORD(ap), y = WORD(ap);
        rect(cx, cy, x, y);
        return 0;
    }
    case GR_CODE_40:
        return 0;
    case GR_GET_FONT:
        return reinterpret_cast<intptr_t>(&font);
    case GR_GET_SYSTEM_COLORS:
        return reinterpret_cast<intptr_t>(&sys);
    case GR_SET_ASPECT:
        xasp = WORD(ap);
        yasp = WORD(ap);
        if (rec) {
            rec->xasp = int16_t(xasp);
            rec->yasp = int16_t(yasp);
        }
        return 0;
    case GR_MOUSE_RESET:
        if (!pc::Machine::desc().mouse) return 0;
        ms.active = true;
        ms.buttons = 0;
        ms.mask = 0;
        ms.routine = 0;
        ms.s.hide = -1;
        ms.s.x = int16_t(geo.width / 2);
        ms.s.y = int16_t(geo.height / 2);
        ms.s.hot_x = ms.s.hot_y = 0;
        std::memcpy(ms.s.masks, kArrow, sizeof kArrow);
        ms.pending.clear();
        clamp_mouse();
        sync_overlay();
        unmask_mouse_irq(true);
        return 1;
    case GR_MOUSE_SHOW:
        if (ms.s.hide < 0) ++ms.s.hide;
        sync_overlay();
        return 0;
    case GR_MOUSE_HIDE:
        --ms.s.hide;
        sync_overlay();
        return 0;
    case GR_MOUSE_SET_POS: {
        int x = WORD(ap), y = WORD(ap);
        ms.s.x = int16_t(geo.width == 320 ? x / 2 : x);
        ms.s.y = int16_t(y);
        clamp_mouse();
        sync_overlay();
        return 0;
    }
    case GR_MOUSE_STATUS: {
        int16_t* x = va_arg(ap, int16_t*);
        int16_t* y = va_arg(ap, int16_t*);
        poll_pause();
        if (x) *x = int16_t(reported_x(ms.s.x));
        if (y) *y = ms.s.y;
        return ms.active ? intptr_t(ms.buttons) : 0;
    }
    case GR_MOUSE_CURSOR: {
        int hx = va_arg(ap, int), hy = va_arg(ap, int);
        const uint16_t* masks = va_arg(ap, const uint16_t*);
        ms.s.hot_x = int16_t(hx);
        ms.s.hot_y = int16_t(hy);
        if (masks) std::memcpy(ms.s.masks, masks, sizeof ms.s.masks);
        sync_overlay();
        return 0;
    }
    case GR_MOUSE_HANDLER:
        ms.mask = uint16_t(va_arg(ap, int));
        ms.routine = va_arg(ap, uint32_t);
        return 0;
    case GR_MOUSE_STATE_SIZE:
        return ms.active ? intptr_t(sizeof(MouseSaved)) : -1;
    case GR_MOUSE_SAVE_STATE: {
        void* buf = va_arg(ap, void*);
        if (buf) std::memcpy(buf, &ms.s, sizeof ms.s);
        return 0;
    }
    case GR_MOUSE_RESTORE_STATE: {
        const void* buf = va_arg(ap, const void*);
        if (buf) std::memcpy(&ms.s, buf, sizeof ms.s);
        clamp_mouse();
        sync_overlay();
        return 0;
    }
    case GR_MOUSE_OFF:
        ms.active = false;
        ms.routine = 0;
        ms.mask = 0;
        ms.pending.clear();
        ms.s.hide = -1;
        sync_overlay();
        return 0;
    case GR_DELTA_FROM_MEMORY: {
        va_arg(ap, int);   // the animation's mode
        int handle = va_arg(ap, int), storage = va_arg(ap, int);
        const void* loc = va_arg(ap, const void*);
        int w, h;
        unsigned colors;
        if (!loc || delta_geometry(*this, w, h, colors) < 0) return -1;
        MemorySource src;
        src.cur = static_cast<const uint8_t*>(loc);
        src.end = src.cur + MemorySource::kHostWindow;
        if (storage >= 0) {
            // EMS: the location is frame segment : offset within the page.
            pc::Regs f;
            f.ax = 0x4100;
            pc::int86(0x67, f);
            uint32_t frame = uint32_t(f.bx) << 4, phys = pc::phys_addr(loc);
            if (f.ah() != 0 || phys == UINT32_MAX || phys < frame) return -1;
            uint32_t in_page = (phys - frame) % 16384;
            src.handle = handle;
            src.page = storage;
            if (!src.map()) return -1;
            src.cur += in_page;
        } else if (pc::in_real_memory(loc)) {
            src.bounded = true;
            src.end = src.cur + (pc::kMemSize - pc::phys_addr(loc));
        }
        return apply_delta(src, pixels(), w, h, colors);
    }
    case GR_DELTA_FROM_STREAM: {
        va_arg(ap, int);   // the animation's mode
        StreamSource src;
        src.rb = va_arg(ap, GrByteReader);
        src.rw = va_arg(ap, GrWordReader);
        int w, h;
        unsigned colors;
        if (!src.rb || delta_geometry(*this, w, h, colors) < 0) return -1;
        return apply_delta(src, pixels(), w, h, colors);
    }
    default:
        return -1;
    }
}

#undef WORD

intptr_t dispatch(int index, int code, va_list ap) {
    pc::delivery_point();
    Driver& d = driver(index);
    d.check_screen();
    return d.call(code, ap);
}

intptr_t vga_entry(int code, ...) {
    va_list ap;
    va_start(ap, code);
    intptr_t r = dispatch(0, code, ap);
    va_end(ap);
    return r;
}
intptr_t vesa_entry(int code, ...) {
    va_list ap;
    va_start(ap, code);
    intptr_t r = dispatch(1, code, ap);
    va_end(ap);
    return r;
}
intptr_t vesa16_entry(int code, ...) {
    va_list ap;
    va_start(ap, code);
    intptr_t r = dispatch(2, code, ap);
    va_end(ap);
    return r;
}
intptr_t tseng32_entry(int code, ...) {
    va_list ap;
    va_start(ap, code);
    intptr_t r = dispatch(3, code, ap);
    va_end(ap);
    return r;
}

constexpr DriverEntry kEntries[kDrivers] = {vga_entry, vesa_entry, vesa16_entry, tseng32_entry};

void reset() {
    for (int i = 0; i < kDrivers; ++i) {
        driver(i).init_state();
    }
    mouse() = Mouse{};
    pc::set_vector(kMouseVector, pc::far_code(mouse_interrupt, "mouse.irq12"));
    host::set_mouse_sink([](int x, int y, int buttons) { mouse_input(x, y, unsigned(buttons)); });
}

[[maybe_unused]] const bool registered = [] {
    pc::Machine::on_reset(reset);
    return true;
}();

}  // namespace

DriverEntry driver_entry(const std::string& name) {
    for (int i = 0; i < kDrivers; ++i)
        if (name == kDriverDescs[i].name) return kEntries[i];
    return nullptr;
}

DriverEntry driver_entry_at(const void* buffer) {
    if (!buffer) return nullptr;
    const char* p = static_cast<const char*>(buffer);
    if (std::memcmp(p, kDriverTag, sizeof kDriverTag) != 0) return nullptr;
    char name[kDriverNameMax + 1] = {};
    std::memcpy(name, p + sizeof kDriverTag, kDriverNameMax);
    DriverEntry e = driver_entry(name);
    if (e) pc::tracef("driver bound: %s", name);
    return e;
}

void mouse_input(int x, int y, unsigned buttons) {
    Mouse& m = mouse();
    if (!pc::Machine::desc().mouse) return;
    int16_t ox = m.s.x, oy = m.s.y;
    m.s.x = int16_t(x);
    m.s.y = int16_t(y);
    clamp_mouse();
    bool moved = m.s.x != ox || m.s.y != oy;
    sync_overlay();
    if (moved) report(MOUSE_MOVED);
    unsigned old = m.buttons;
    m.buttons = buttons & 7;
    uint16_t c = 0;
    static const uint16_t down[3] = {MOUSE_LEFT_DOWN, MOUSE_RIGHT_DOWN, MOUSE_MIDDLE_DOWN};
    static const uint16_t up[3] = {MOUSE_LEFT_UP, MOUSE_RIGHT_UP, MOUSE_MIDDLE_UP};
    for (int b = 0; b < 3; ++b) {
        unsigned bit = 1u << b;
        if ((m.buttons & bit) && !(old & bit)) c |= down[b];
        if (!(m.buttons & bit) && (old & bit)) c |= up[b];
    }
    if (c) report(c);
    pc::delivery_point();
}

int mouse_hide_count() { return mouse().s.hide; }
bool mouse_handler_installed() { return mouse().active && mouse().routine != 0; }

}  // namespace video
