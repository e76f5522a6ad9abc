// Test-side display driver (see fake_screen.h).
#include "tests/support/fake_screen.h"

#include <cstdarg>
#include <cstring>

#include "drawkit/globals.h"
#include "platform/video/grlib.h"
#include "drawkit/rovfile.h"

namespace fakescreen {
namespace {

Screen g_screen;

intptr_t driver(int code, ...) {
    Screen& s = g_screen;
    // Counted before the switch, so codes that fall to the default case are counted too.
    ++s.calls;
    va_list ap;
    va_start(ap, code);
    intptr_t result = 0;
    switch (code) {
    case GR_MOVE_TO:
        s.cx = va_arg(ap, int);
        s.cy = va_arg(ap, int);
        break;
    case GR_SET_COLOR:
        s.color = uint16_t(va_arg(ap, int));
        break;
    // The mode is read and dropped: a line stores the colour whatever mode was set.
    case GR_SET_WRITE_MODE:
        (void)va_arg(ap, int);
        break;
    case GR_LINE_TO: {
        int x = va_arg(ap, int), y = va_arg(ap, int);
        // Pixels are drawn just for a horizontal line on a visible row; any other line only moves
        // the position. Both ends are included and either may be the larger: from x 5 to x 2
        // colours pixels 2 to 5, clipped to the width.
        if (y == s.cy && s.cy >= 0 && s.cy < s.height) {
            int a = s.cx < x ? s.cx : x, b = s.cx < x ? x : s.cx;
            for (int i = a < 0 ? 0 : a; i <= b && i < s.width; ++i) s.at(i, y) = s.color;
        }
        s.cx = x;
        s.cy = y;
        break;
    }
    case GR_READ_ROW: {
        uint16_t* buf = va_arg(ap, uint16_t*);
        int n = va_arg(ap, int);
        ++s.row_calls;
        // Columns past the right edge and rows off the screen read as 0. The position does not
        // advance, so a write after a read lands on the same pixels.
        for (int i = 0; i < n; ++i)
            buf[i] = (s.cx + i < s.width && s.cy >= 0 && s.cy < s.height) ? s.at(s.cx + i, s.cy) : 0;
        break;
    }
    case GR_WRITE_ROW: {
        const uint16_t* buf = va_arg(ap, const uint16_t*);
        int n = va_arg(ap, int);
        ++s.row_calls;
        for (int i = 0; i < n; ++i)
            if (s.cx + i >= 0 && s.cx + i < s.width && s.cy >= 0 && s.cy < s.height) s.at(s.cx + i, s.cy) = buf[i];
        break;
    }
    case GR_GET_PALETTE_ENTRY: {
        int i = va_arg(ap, int);
        uint8_t* r = va_arg(ap, uint8_t*);
        uint8_t* g = va_arg(ap, uint8_t*);
        uint8_t* b = va_arg(ap, uint8_t*);
        *r = s.palette[i * 3];
        *g = s.palette[i * 3 + 1];
        *b = s.palette[i * 3 + 2];
        break;
    }
    default:
        break;
    }
    va_end(ap);
    return result;
}

}  // namespace

Screen& install(int mode) {
    RovModeGeometry g = rov_mode_geometry(mode);
    // A new Screen also zeroes the call counters, the palette and the position left by an earlier
    // install.
    g_screen = Screen{};
    g_screen.width = g.width;
    g_screen.height = g.height;
    g_screen.pixels.assign(size_t(g.width) * g.height, 0);
    std::memset(&info, 0, sizeof info);
    info.mode = int16_t(mode);
    info.cur_mode = int16_t(mode);
    // maxx and maxy are last coordinates, not sizes: a width of 640 gives 639.
    info.maxx = int16_t(g.width - 1);
    info.maxy = int16_t(g.height - 1);
    info.colors = g.colors;
    gr_library = &driver;
    return g_screen;
}

Screen& screen() { return g_screen; }

}  // namespace fakescreen
