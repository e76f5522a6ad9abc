// Captures of the Windows desktop to PNG files (the backend's capture files, DIR/0001.png, ...), taken
// when the queue becomes empty after something was drawn on the screen and when the input script
// asks. Window surfaces of a palette display hold system palette indices; they are composed
// through the system palette as it is at capture time, so palette animation shows without a redraw.
#include <cstdio>
#include <cstdlib>

#include "platform/host/backend.h"
#include "platform/host/capture.h"
#include "platform/pc/machine.h"
#include "platform/win/internal.h"

namespace win::detail {
namespace {
struct CaptureState {
    int count = 0;
};
CaptureState& cs() {
    static CaptureState s;
    return s;
}

std::vector<uint8_t> compose(int* w, int* h) {
    Surface& d = desktop_surface();
    *w = d.w;
    *h = d.h;
    std::vector<uint8_t> rgb(size_t(d.w) * size_t(d.h) * 3);
    auto put = [&](int x, int y, COLORREF c) {
        uint8_t* p = &rgb[(size_t(y) * size_t(d.w) + size_t(x)) * 3];
        p[0] = GetRValue(c);
        p[1] = GetGValue(c);
        p[2] = GetBValue(c);
    };
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x) put(x, y, rgb_of(d.px[size_t(y) * size_t(d.w) + size_t(x)]));
    for (const TopLevel& t : visible_top_levels()) {
        const Surface& s = *t.surface;
        for (int y = 0; y < s.h; ++y) {
            int dy = t.rect.top + y;
            if (dy < 0 || dy >= d.h) continue;
            for (int x = 0; x < s.w; ++x) {
                int dx = t.rect.left + x;
                if (dx < 0 || dx >= d.w) continue;
                uint32_t v = s.px[size_t(y) * size_t(s.w) + size_t(x)];
                put(dx, dy, s.mono ? (v ? 0xFFFFFF : 0) : rgb_of(v));
            }
        }
    }
    return rgb;
}

}  // namespace

void maybe_capture_idle() {
    if (!drawn_since_capture()) return;
    // An interactive backend shows every frame, captured or not.
    if (host::live_backend()) {
        host::frame_ready();
        if (host::capture_dir().empty()) clear_drawn();
    }
    if (host::capture_dir().empty()) return;
    win::capture_now();
}

void capture_reset() { cs() = CaptureState{}; }

}  // namespace win::detail

using namespace win;
using namespace win::detail;

std::string win::capture_now() {
    clear_drawn();
    std::string path = host::next_capture_path();
    if (path.empty()) return "";
    int w, h;
    std::vector<uint8_t> rgb = compose(&w, &h);
    ++cs().count;
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (!host::write_capture_png(path, w, h, rgb.data())) {
        pc::tracef("capture %s failed", path.c_str());
        return "";
    }
    pc::tracef("capture %s", name.c_str());
    // Where each window's client area lies, so a test can cut a window out of the desktop.
    for (const TopLevel& t : visible_top_levels()) {
        RECT c;
        client_rect_screen(t.hwnd, &c);
        pc::tracef("capture %s window \"%s\" client %d,%d %dx%d", name.c_str(), t.title.c_str(), c.left, c.top,
                   c.right - c.left, c.bottom - c.top);
    }
    return path;
}

int win::capture_count() { return cs().count; }

std::vector<uint8_t> win::window_rgb(HWND hwnd, int* width, int* height) {
    if (hwnd == 0) return compose(width, height);
    Target t;
    RECT cr;
    GetClientRect(hwnd, &cr);
    int w = cr.right, h = cr.bottom;
    if (width) *width = w;
    if (height) *height = h;
    std::vector<uint8_t> rgb(size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * 3, 0);
    if (!window_target(hwnd, &t)) return rgb;
    for (int y = 0; y < h; ++y) {
        int sy = y + t.oy;
        if (sy < t.clip.top || sy >= t.clip.bottom) continue;
        for (int x = 0; x < w; ++x) {
            int sx = x + t.ox;
            if (sx < t.clip.left || sx >= t.clip.right) continue;
            COLORREF c = rgb_of(t.surface->px[size_t(sy) * size_t(t.surface->w) + size_t(sx)]);
            uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[0] = GetRValue(c);
            p[1] = GetGValue(c);
            p[2] = GetBValue(c);
        }
    }
    return rgb;
}
