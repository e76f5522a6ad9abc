// Any bytes as a flic file through the flic reader, frame after frame, drawn on a
// checking stand-in for the display driver (a 320 x 200 screen that traps on any row or rectangle
// outside it). Every input must end in 0 or -1 results, never a read or write out of bounds.
#include <cstdarg>
#include <cstdint>
#include <vector>

#include "drawkit/globals.h"
#include "fuzz/harness.h"
#include "platform/dos/dos.h"
#include "tools/flicport/flicport.h"

namespace {

constexpr int kW = 320, kH = 200;
std::vector<uint16_t> pixels(size_t(kW) * kH);
int cx = 0, cy = 0;

intptr_t driver(int code, ...) {
    va_list ap;
    va_start(ap, code);
    switch (code) {
    case GR_MOVE_TO:
        cx = va_arg(ap, int);
        cy = va_arg(ap, int);
        break;
    case GR_READ_ROW:
    case GR_WRITE_ROW: {
        uint16_t* row = va_arg(ap, uint16_t*);
        int n = va_arg(ap, int);
        fuzz::require(cx >= 0 && cy >= 0 && cy < kH && n >= 0 && cx + n <= kW, "a row outside the screen");
        for (int i = 0; i < n; ++i) {
            if (code == GR_READ_ROW) row[i] = pixels[size_t(cy) * kW + cx + i];
            else pixels[size_t(cy) * kW + cx + i] = row[i];
        }
        break;
    }
    case GR_FILL_RECT: {
        int x1 = va_arg(ap, int), y1 = va_arg(ap, int), x2 = va_arg(ap, int), y2 = va_arg(ap, int);
        fuzz::require(x1 >= 0 && y1 >= 0 && x2 < kW && y2 < kH, "a rectangle outside the screen");
        break;
    }
    case GR_SET_PALETTE: {
        const uint8_t* p = va_arg(ap, const uint8_t*);
        volatile uint8_t sink = p[0] ^ p[767];
        (void)sink;
        break;
    }
    default:
        break;
    }
    va_end(ap);
    return 0;
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Bytes in = fuzz::start(data, size, fuzz::Fresh::when_needed);
    if (in.size() < 128) {
        fuzz::finish();
        return 0;
    }
    const std::string name = fuzz::put("F.FLC", in);
    gr_library = driver;
    info.maxx = kW - 1;
    info.maxy = kH - 1;
    // The program only reads flics that fit the chosen mode.
    flic_width = le16(in.data() + 8) % (kW + 1);
    flic_height = le16(in.data() + 10) % (kH + 1);
    reset_flic_palette();
    dos::FILE* f = dos::fopen(name.c_str(), "rb");
    fuzz::require(f != nullptr, "the flic does not open");
    dos::fseek(f, 128, dos::SEEK_SET_);
    const unsigned frames = le16(in.data() + 6) % 64 + 1;
    for (unsigned k = 0; k < frames; ++k) {
        const int r = ReadFlicFrame(f);
        fuzz::require(r == 0 || r == -1, "ReadFlicFrame gave a result it does not have");
        if (r != 0) break;
    }
    dos::fclose(f);
    fuzz::finish();
    return 0;
}
