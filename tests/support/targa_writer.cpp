// Test-side Targa writer (see targa_writer.h).
#include "tests/support/targa_writer.h"

#include <cstdlib>
#include <fstream>

namespace targatest {

std::vector<uint8_t> targa_bytes(int w, int h, const std::vector<Rgb>& px, bool bottom_up, bool footer) {
    // Fields left at zero state that there is no identification field, no colour map and an origin
    // at 0, 0.
    std::vector<uint8_t> b(18, 0);
    b[2] = 2;  // uncompressed true colour
    b[12] = uint8_t(w);
    b[13] = uint8_t(w >> 8);
    b[14] = uint8_t(h);
    b[15] = uint8_t(h >> 8);
    b[16] = 24;
    b[17] = bottom_up ? 0x00 : 0x20;
    for (int r = 0; r < h; ++r) {
        // r is the row's place in the file and y its place in px: three rows stored bottom-up are
        // taken as 2, 1, 0.
        int y = bottom_up ? h - 1 - r : r;
        for (int x = 0; x < w; ++x) {
            const Rgb& p = px[size_t(y) * w + x];
            b.push_back(p.b);
            b.push_back(p.g);
            b.push_back(p.r);
        }
    }
    if (footer) {
        // The footer is 26 bytes: two zero 32-bit offsets, the 17-character signature and a
        // closing zero.
        for (int i = 0; i < 8; ++i) b.push_back(0);
        const char sig[] = "TRUEVISION-XFILE.";
        for (const char* s = sig; *s; ++s) b.push_back(uint8_t(*s));
        b.push_back(0);
    }
    return b;
}

void write_targa(const std::string& path, int w, int h, const std::vector<Rgb>& px, bool bottom_up,
                 bool footer) {
    std::vector<uint8_t> b = targa_bytes(w, h, px, bottom_up, footer);
    std::ofstream s(path, std::ios::binary | std::ios::trunc);
    s.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::vector<Rgb> test_picture(int w, int h, int t) {
    std::vector<Rgb> px(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            Rgb& p = px[size_t(y) * w + x];
            // The gradient reaches 255 in the last column; the guard avoids dividing by zero for a
            // one-pixel side.
            p.r = uint8_t((x * 255) / (w > 1 ? w - 1 : 1));
            p.g = uint8_t((y * 255) / (h > 1 ? h - 1 : 1));
            p.b = uint8_t((x + y + 7 * t) & 0xFF);
            // The square's corner wraps within the picture: at width 64, t = 5 gives 65 % 56 = 9.
            // Sides of 8 or less use modulo 1, which pins it to 0.
            int sx = (t * 13) % (w > 8 ? w - 8 : 1), sy = (t * 7) % (h > 8 ? h - 8 : 1);
            if (x >= sx && x < sx + w / 6 + 1 && y >= sy && y < sy + h / 6 + 1) p = Rgb{250, 20, uint8_t(30 * t)};
        }
    }
    return px;
}

}  // namespace targatest

namespace targatest {

int rovbuild_test_pictures(const std::string& dir, int n, int w, int h, int step) {
    std::ofstream list(dir + "/FILES.DAT");
    for (int t = 0; t < n; ++t) {
        std::string name = "F" + std::to_string(t) + ".TGA";
        write_targa(dir + "/" + name, w, h, test_picture(w, h, t * step));
        list << name << "\n";
    }
    // Closing flushes the list to disk before the command reads it.
    list.close();
    std::string cmd = "cd '" + dir + "' && '" + std::string(ROVKIT_BIN_DIR) + "/rovbuild' @FILES.DAT >rb.txt 2>&1";
    return std::system(cmd.c_str());
}

}  // namespace targatest
