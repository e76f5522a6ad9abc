// The simulated display adapter (see adapter.h): modes, framebuffer, DAC, the ET4000 registers and
// the PNG capture of the screen.
#include "platform/video/adapter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/backend.h"
#include "platform/host/capture.h"
#include "platform/host/input.h"
#include "platform/pc/machine.h"

namespace video {
namespace {

// Pixels of the memory a reset clears (the largest text-mode screen).
constexpr size_t kResetPixels = 640 * 400;

// `fb` and `geo` belong together: the code that indexes `fb` takes the row width from `geo`, so
// the two must change in the same step. The defaults agree with each other, since mode 3 is a
// 640x400 text screen.
struct State {
    unsigned mode = 3;
    Geometry geo;
    std::vector<uint16_t> fb;   // sized by reset and by each mode set
    std::array<std::array<uint8_t, 3>, 256> dac{};
    Overlay overlay;
    // Kept for reading back through the port; drawing and composing here do not consult it.
    uint8_t tseng_segment = 0;     // port 3CDh
    uint8_t crtc_index = 0;
    uint8_t crtc[256] = {};
};

// Built on first use, so a call made before the first reset already finds 640x400 zeroed pixels,
// matching the default geometry, and `pixels()` has memory to point at.
State& st() {
    static State s = [] {
        State first;
        first.fb.assign(kResetPixels, 0);
        return first;
    }();
    return s;
}

// The sixteen colours of the display's text attributes, then a grey ramp; the rest black.
void load_default_palette() {
    static const uint8_t base[16][3] = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
    auto& d = st().dac;
    for (int i = 0; i < 256; ++i) d[i] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) d[i] = {base[i][0], base[i][1], base[i][2]};
    // Entries 16 to 31 climb in steps of 17, so the last one (15 * 17 = 255) is full white.
    for (int i = 0; i < 16; ++i) {
        uint8_t v = uint8_t(i * 17);
        d[16 + i] = {v, v, v};
    }
}

// ET4000 memory as CRTC register 37h reports it: bits 0-1 a count k (3 meaning 4), bit 3 selecting
// 256 KB units (else 64 KB). The largest size the register can express that the card holds.
uint8_t crtc37_for(unsigned kb) {
    // 0Bh is bit 3 plus a count of 3, read as 4: 4 x 256 KB = 1024 KB. Sizes in between round
    // down: 300 KB gives 09h, 1 x 256 KB.
    if (kb >= 1024) return 0x0B;
    if (kb >= 512) return 0x0A;
    if (kb >= 256) return 0x09;
    if (kb >= 128) return 0x02;
    if (kb >= 64) return 0x01;
    return 0x00;
}

// Runs at each reset, because the display class and the ET4000 memory come from the machine
// description.
void register_ports() {
    if (display_class() != DisplayClass::vga) return;
    pc::register_ports(
        0x3D4, 2,
        [](uint16_t port) -> uint8_t {
            State& s = st();
            if (port == 0x3D4) return s.crtc_index;
            // Worked out from the description at each read; the write handler drops values for
            // 37h, so a program cannot change the size it is told. Without an ET4000, 33h also
            // reads 0 and refuses writes.
            if (s.crtc_index == 0x37) return et4000_kb() ? crtc37_for(et4000_kb()) : 0;
            if (s.crtc_index == 0x33 && !et4000_kb()) return 0;
            return s.crtc[s.crtc_index];
        },
        [](uint16_t port, uint8_t v) {
            State& s = st();
            if (port == 0x3D4) {
                s.crtc_index = v;
            } else if (s.crtc_index != 0x37 && (s.crtc_index != 0x33 || et4000_kb())) {
                s.crtc[s.crtc_index] = v;
            }
        });
    if (et4000_kb()) {
        pc::register_ports(
            0x3CD, 1, [](uint16_t) -> uint8_t { return st().tseng_segment; },
            [](uint16_t, uint8_t v) { st().tseng_segment = v; });
    }
}

void reset() {
    State& s = st();
    // The pixel memory keeps its storage across resets (a test or fuzz run resets thousands of
    // times; a fresh half-megabyte block each time costs more than most runs).
    std::vector<uint16_t> fb = std::move(s.fb);
    // The pixel vector has to be moved out before this assignment, which would otherwise replace
    // it along with its storage. The palette is loaded afterwards because the assignment wipes the
    // DAC too.
    s = State{};
    fb.resize(kResetPixels);
    // `resize` zeroes only the elements it adds, so pixels left from the previous run need this
    // explicit clear.
    std::memset(fb.data(), 0, kResetPixels * sizeof fb[0]);
    s.fb = std::move(fb);
    mode_geometry(3, s.geo);
    load_default_palette();
    register_ports();
    host::add_capture_hook([] { capture(); });
    // The lambda looks at the state when it is called, not when it is added. In a text mode it
    // returns false and leaves `out` untouched.
    host::add_screen_source([](host::Screen& out) {
        if (!st().geo.graphics) return false;
        std::string rgb = compose_rgb(out.w, out.h);
        out.rgb.assign(rgb.begin(), rgb.end());
        return true;
    });
}

// The variable exists for its initializer, which hooks `reset` into the machine during static
// initialization.
[[maybe_unused]] const bool registered = [] {
    pc::Machine::on_reset(reset);
    return true;
}();

}  // namespace

DisplayClass display_class() {
    const std::string& a = pc::Machine::desc().adapter;
    if (a == "ega") return DisplayClass::ega;
    if (a == "vga") return DisplayClass::vga;
    return DisplayClass::none;
}

bool has_vesa() { return display_class() == DisplayClass::vga && pc::Machine::desc().vesa; }

// Reports 0 for any class but VGA, whatever the description says, so callers can use a nonzero
// result as the whole test for an ET4000.
unsigned et4000_kb() {
    return display_class() == DisplayClass::vga ? pc::Machine::desc().et4000_kb : 0;
}

// `g` is written only when the mode is found. Text modes have a pixel size as well, which gives
// `set_mode` a framebuffer size for them.
bool mode_geometry(unsigned mode, Geometry& g) {
    struct Entry {
        unsigned mode;
        int w, h;
        unsigned colors;
        bool graphics;
    };
    static const Entry table[] = {
        {0x00, 640, 400, 16, false},  {0x01, 640, 400, 16, false},  {0x02, 640, 400, 16, false},
        {0x03, 640, 400, 16, false},  {0x07, 720, 350, 16, false},  {0x0D, 320, 200, 16, true},
        {0x0E, 640, 200, 16, true},   {0x10, 640, 350, 16, true},   {0x12, 640, 480, 16, true},
        {0x13, 320, 200, 256, true},  {0x100, 640, 400, 256, true}, {0x101, 640, 480, 256, true},
        {0x102, 800, 600, 16, true},  {0x103, 800, 600, 256, true}, {0x104, 1024, 768, 16, true},
        {0x105, 1024, 768, 256, true}, {0x106, 1280, 1024, 16, true}, {0x107, 1280, 1024, 256, true},
        {kHiColor320x200, 320, 200, 32768, true},   {kHiColor640x400, 640, 400, 32768, true},
        {kHiColor640x480, 640, 480, 32768, true},   {kHiColor800x600, 800, 600, 32768, true},
        {kHiColor1024x768, 1024, 768, 32768, true}, {kHiColor1280x1024, 1280, 1024, 32768, true},
    };
    for (const Entry& e : table) {
        if (e.mode == mode) {
            g = Geometry{e.w, e.h, e.colors, e.graphics};
            return true;
        }
    }
    return false;
}

namespace {
// Whether the adapter of this machine can show the mode.
bool can_show(unsigned mode, const Geometry& g) {
    DisplayClass c = display_class();
    if (c == DisplayClass::none) return !g.graphics;
    // The HiColor numbers are also above 100h, so this test must come before the VESA one. At two
    // bytes a pixel, rounded up to whole KB, 640x480 needs 600 KB: it fits in 1024 KB but not in
    // 512.
    if (mode >= 0x2D0) {
        unsigned kb = et4000_kb();
        unsigned need = unsigned((size_t(g.width) * size_t(g.height) * 2 + 1023) / 1024);
        return kb != 0 && need <= kb;
    }
    if (mode >= 0x100) return has_vesa();
    if (c == DisplayClass::ega) return mode != 0x12 && mode != 0x13;
    return true;
}
}  // namespace

bool set_mode(unsigned mode, bool keep) {
    Geometry g;
    // Both checks come before any change, so a refused mode leaves the current screen as it was.
    if (!mode_geometry(mode, g) || !can_show(mode, g)) return false;
    State& s = st();
    // Must precede the changes below: `capture` composes from the current geometry and pixels, and
    // does nothing once the mode is text.
    if (s.geo.graphics && !g.graphics) capture();   // the last graphics screen, before text
    s.mode = mode;
    s.geo = g;
    // May move the storage, so a pointer obtained earlier from `pixels()` must be fetched again
    // after a mode set.
    s.fb.resize(size_t(g.width) * size_t(g.height));
    std::memset(s.fb.data(), 0, s.fb.size() * sizeof s.fb[0]);
    if (!keep) load_default_palette();
    // Only visibility is reset; the pointer's position, hot spot and masks carry over to the new
    // mode.
    s.overlay.visible = false;
    pc::tracef("video: mode %Xh %dx%dx%u", mode, g.width, g.height, g.colors);
    if (g.graphics) capture();
    return true;
}

unsigned current_mode() { return st().mode; }
const Geometry& geometry() { return st().geo; }
uint16_t* pixels() { return st().fb.data(); }

uint16_t pixel(int x, int y) {
    const State& s = st();
    if (x < 0 || y < 0 || x >= s.geo.width || y >= s.geo.height) return 0;
    return s.fb[size_t(y) * size_t(s.geo.width) + size_t(x)];
}

void set_dac(int index, uint8_t r, uint8_t g, uint8_t b) {
    if (index >= 0 && index < 256) st().dac[index] = {r, g, b};
}

std::array<uint8_t, 3> dac(int index) {
    if (index < 0 || index > 255) return {0, 0, 0};
    return st().dac[index];
}

// Gives the live overlay, so changes show in the next composed screen. A reset puts it back to its
// defaults in place.
Overlay& overlay() { return st().overlay; }

// In a text mode the result has the full size but stays black, as neither the pixels nor the
// overlay are drawn.
std::string compose_rgb(int& w, int& h) {
    const State& s = st();
    w = s.geo.width;
    h = s.geo.height;
    std::string rgb(size_t(w) * size_t(h) * 3, '\0');
    auto colour_of = [&](uint16_t v, uint8_t out[3]) {
        if (s.geo.colors == 32768) {
            unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
            // Repeating the top three bits at the bottom makes the range reach both ends: 31
            // becomes 248 + 7 = 255, and 16 becomes 128 + 4 = 132.
            out[0] = uint8_t(r << 3 | r >> 2);
            out[1] = uint8_t(g << 3 | g >> 2);
            out[2] = uint8_t(b << 3 | b >> 2);
        } else {
            const auto& c = s.dac[v & 0xFF];
            out[0] = c[0];
            out[1] = c[1];
            out[2] = c[2];
        }
    };
    if (s.geo.graphics) {
        uint8_t* out = reinterpret_cast<uint8_t*>(rgb.data());
        const uint16_t* in = s.fb.data();
        // Equals w * h, because a mode set sizes the framebuffer from the same geometry; `out`
        // therefore ends exactly at the end of `rgb`.
        const size_t n = s.fb.size();
        if (s.geo.colors == 32768) {
            // The 32 levels of a 5-bit component spread over 0-255.
            uint8_t level[32];
            for (unsigned c = 0; c < 32; ++c) level[c] = uint8_t(c << 3 | c >> 2);
            for (size_t i = 0; i < n; ++i, out += 3) {
                unsigned v = in[i];
                out[0] = level[(v >> 10) & 31];
                out[1] = level[(v >> 5) & 31];
                out[2] = level[v & 31];
            }
        } else {
            for (size_t i = 0; i < n; ++i, out += 3) {
                // The mask keeps the index inside the 256 DAC entries, since a framebuffer word
                // can hold larger values.
                const auto& c = s.dac[in[i] & 0xFF];
                out[0] = c[0];
                out[1] = c[1];
                out[2] = c[2];
            }
        }
    }
    const Overlay& o = s.overlay;
    if (s.geo.graphics && o.visible) {
        // The value with all colour bits set: 0Fh for 16 colours, FFh for 256, 7FFFh for HiColor.
        uint16_t all = s.geo.colors == 32768 ? 0x7FFF : uint16_t(s.geo.colors - 1);
        for (int r = 0; r < 16; ++r) {
            for (int c = 0; c < 16; ++c) {
                // The hot spot, not the corner, sits at the overlay's position: with x = 100 and
                // hot_x = 3 the leftmost column falls on 97. Parts beyond the screen edge are
                // skipped.
                int x = o.x - o.hot_x + c, y = o.y - o.hot_y + r;
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                uint16_t bit = uint16_t(0x8000 >> c);
                uint16_t v = s.fb[size_t(y) * size_t(w) + size_t(x)];
                // The screen mask is applied before the cursor mask. Screen bit 1 with cursor bit
                // 0 keeps the pixel, 0 with 0 gives value 0, 0 with 1 gives `all`, and 1 with 1
                // inverts the pixel. In palette modes these are indexes, so the DAC decides the
                // colours seen.
                if (!(o.masks[r] & bit)) v = 0;
                if (o.masks[16 + r] & bit) v ^= all;
                colour_of(v, reinterpret_cast<uint8_t*>(&rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]));
            }
        }
    }
    return rgb;
}

std::string capture() {
    if (!st().geo.graphics) return {};
    std::string path = host::next_capture_path();
    // Leaves before composing, so a mode set costs no screen conversion when there is no path to
    // write to. A failed write below also gives "".
    if (path.empty()) return {};
    int w = 0, h = 0;
    std::string rgb = compose_rgb(w, h);
    if (!host::write_capture_png(path, w, h, reinterpret_cast<const uint8_t*>(rgb.data()))) return {};
    return path;
}

}  // namespace video
