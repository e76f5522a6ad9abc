// Test-side Targa writer: uncompressed 24-bit images (blue, green, red bytes), the way the
// converters expect them: no identification field, no colour map, top row first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace targatest {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

// The bytes of a Targa file of w x h pixels, `pixels` row-major from the top row. With `bottom_up`
// the rows are stored bottom row first and the origin bit says so; `footer` appends a TGA 2.0
// footer after the pixels (as some renderers write).
std::vector<uint8_t> targa_bytes(int w, int h, const std::vector<Rgb>& pixels, bool bottom_up = false,
                                 bool footer = false);
void write_targa(const std::string& host_path, int w, int h, const std::vector<Rgb>& pixels,
                 bool bottom_up = false, bool footer = false);

// A deterministic test picture: smooth gradients with a moving square, frame number `t`.
std::vector<Rgb> test_picture(int w, int h, int t);

}  // namespace targatest

namespace targatest {

// Writes `n` test pictures F0.TGA ... of w x h (picture t drawn with test_picture(w, h, t * step))
// and their list FILES.DAT into the host directory `dir`, then runs the built rovbuild on the list
// there (its output into rb.txt). Returns the command's status: 0 when rovbuild made F0.ROV.
int rovbuild_test_pictures(const std::string& dir, int n, int w, int h, int step);

}  // namespace targatest
