// Shared by the PCX and BMP tests: small RGB test images, PPM files, our decoding of an image file
// through its module's calls, and the oracles' decodings (Pillow, netpbm, ImageMagick) as RGB.
#pragma once

#include "drawkit/image.h"
#include "tests/support/image_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace raster {

using imgfix::Bytes;

// Pillow and the named tools are there (scripts/deps installs them).
inline bool have_tools(std::initializer_list<const char*> tools) {
    if (!imgfix::have_pillow()) return false;
    for (const char* t : tools)
        if (!imgfix::have_tool(t)) return false;
    return true;
}

struct Rgb {
    int w = 0, h = 0;
    Bytes rgb;  // row-major triples
};

// At most `colors` distinct colours in a pattern that changes along both axes.
inline Rgb pattern(int w, int h, int colors) {
    Rgb img{w, h, Bytes(size_t(w) * size_t(h) * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int k = (x * 3 + y * 7 + (x * y) / 5) % colors;
            uint8_t* p = &img.rgb[size_t(3 * (y * w + x))];
            p[0] = uint8_t(k * 37 + 11);
            p[1] = uint8_t(255 - k * 23);
            p[2] = uint8_t((k * 91) ^ 0x55);
        }
    return img;
}

// Distinct colours in first-seen order, and each pixel's index among them.
struct Indexed {
    std::vector<uint8_t> palette;  // r, g, b
    std::vector<uint16_t> index;
};
inline Indexed index_of(const Rgb& img) {
    Indexed out;
    for (size_t i = 0; i < img.rgb.size(); i += 3) {
        size_t k = 0;
        for (; k < out.palette.size(); k += 3)
            if (out.palette[k] == img.rgb[i] && out.palette[k + 1] == img.rgb[i + 1] && out.palette[k + 2] == img.rgb[i + 2]) break;
        if (k == out.palette.size()) out.palette.insert(out.palette.end(), img.rgb.begin() + long(i), img.rgb.begin() + long(i) + 3);
        out.index.push_back(uint16_t(k / 3));
    }
    return out;
}

inline void write_ppm(const std::string& path, const Rgb& img) {
    Bytes f;
    const std::string head = "P6\n" + std::to_string(img.w) + " " + std::to_string(img.h) + "\n255\n";
    f.insert(f.end(), head.begin(), head.end());
    f.insert(f.end(), img.rgb.begin(), img.rgb.end());
    imgfix::write_file(path, f);
}

// A P6 file's image (maxval 255); w = 0 when it is not one.
inline Rgb parse_ppm(const std::string& ppm) {
    std::istringstream in(ppm);
    std::string magic;
    Rgb img;
    int max = 0;
    in >> magic >> img.w >> img.h >> max;
    if (magic != "P6" || max != 255 || !in) return Rgb{};
    const size_t at = size_t(in.tellg()) + 1;
    if (ppm.size() < at + size_t(img.w) * size_t(img.h) * 3) return Rgb{};
    img.rgb.assign(ppm.begin() + long(at), ppm.begin() + long(at + size_t(img.w) * size_t(img.h) * 3));
    return img;
}

// A netpbm converter's output (any PNM kind, made PPM by ppmtoppm) as RGB.
inline Rgb netpbm_rgb(const std::string& cmd) {
    std::string out;
    if (imgfix::run(cmd + " 2>/dev/null | ppmtoppm 2>/dev/null", &out) != 0) return Rgb{};
    return parse_ppm(out);
}

inline Rgb pillow_rgb(const std::string& host_path) {
    std::string out;
    const std::string prog = "import sys\nfrom PIL import Image\nim = Image.open(" + imgfix::quote(host_path) +
                             ")\nim = im.convert('RGB')\nsys.stdout.write('%d %d\\n' % im.size)\n"
                             "sys.stdout.write(im.tobytes().hex())\n";
    if (imgfix::python(prog, &out) != 0) return Rgb{};
    std::istringstream in(out);
    Rgb img;
    std::string hex;
    in >> img.w >> img.h >> hex;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) img.rgb.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return img;
}

inline Rgb magick_rgb(const std::string& host_path) {
    Rgb img;
    img.rgb = imgfix::magick_rgb(host_path, &img.w, &img.h);
    return img;
}

// A shell command with {in} and {out} replaced by the quoted paths.
inline std::string fill(std::string cmd, const std::string& in, const std::string& out) {
    for (size_t at; (at = cmd.find("{in}")) != std::string::npos;) cmd.replace(at, 4, imgfix::quote(in));
    for (size_t at; (at = cmd.find("{out}")) != std::string::npos;) cmd.replace(at, 5, imgfix::quote(out));
    return cmd;
}

// A command that has Pillow open {in}, apply `convert` (".convert('L')", or "") and save {out} in
// `format`.
inline std::string pillow_save(const std::string& format, const std::string& convert) {
    return "/usr/bin/python3 -c \"from PIL import Image; import sys; Image.open(sys.argv[1])" + convert +
           ".save(sys.argv[2], '" + format + "')\" {in} {out}";
}

// A source image of `colors` colours, written as SRC.PPM, made into `file` by `cmd` (see fill).
inline Rgb make_with_tool(const imgfix::Sandbox& sb, int w, int h, int colors, const std::string& cmd,
                          const std::string& file) {
    const Rgb src = pattern(w, h, colors);
    write_ppm(sb.host("SRC.PPM"), src);
    std::remove(sb.host(file).c_str());
    EXPECT_EQ(imgfix::run(fill(cmd, sb.host("SRC.PPM"), sb.host(file)) + " 2>/dev/null"), 0) << cmd;
    return src;
}

// Our decoding of a file through a module's four calls.
struct Decoded {
    int open = -99, read = -99, close = -99;
    IMAGE_FILE image{};
    std::vector<uint8_t> palette;        // colors entries, when the module gave one
    std::vector<std::vector<uint16_t>> rows;  // by row number
    std::vector<int> order;              // row numbers in the order the callback got them
    Rgb rgb;                             // through the palette, or the 15-bit pixels widened
};

using OpenFn = int (*)(const char*, IMAGE_FILE*, int);
using ReadFn = int (*)(IMAGE_FILE*, ROW_CALLBACK);
using CloseFn = int (*)(IMAGE_FILE*);

inline Decoded decode(const std::string& dos_path, OpenFn open, ReadFn read, CloseFn close) {
    Decoded d;
    imgfix::collect_reset();
    d.open = open(dos_path.c_str(), &d.image, 0);
    if (d.open != 0) return d;
    d.read = read(&d.image, imgfix::collect_row);
    const bool direct = d.image.colors == IMG_DIRECT_COLORS;
    if (d.image.palette && !direct) d.palette.assign(d.image.palette, d.image.palette + 3 * d.image.colors);
    d.close = close(&d.image);
    d.rows.assign(size_t(d.image.height), {});
    for (const auto& r : imgfix::rows()) {
        d.order.push_back(r.row);
        if (r.row >= 0 && r.row < d.image.height) d.rows[size_t(r.row)] = r.pixels;
    }
    d.rgb.w = d.image.width;
    d.rgb.h = d.image.height;
    for (const auto& row : d.rows)
        for (int x = 0; x < d.image.width; ++x) {
            const uint16_t v = x < int(row.size()) ? row[size_t(x)] : 0;
            if (direct) {
                d.rgb.rgb.push_back(uint8_t(((v >> 10) & 31) << 3));
                d.rgb.rgb.push_back(uint8_t(((v >> 5) & 31) << 3));
                d.rgb.rgb.push_back(uint8_t((v & 31) << 3));
            } else {
                for (int c = 0; c < 3; ++c)
                    d.rgb.rgb.push_back(3u * v + unsigned(c) < d.palette.size() ? d.palette[3 * v + unsigned(c)] : 0);
            }
        }
    return d;
}

// Each component cut to its top five bits, as 15-bit pixels keep it.
inline Rgb to_15bit(Rgb img) {
    for (auto& b : img.rgb) b = uint8_t(b & 0xF8);
    return img;
}

inline void expect_same(const Rgb& got, const Rgb& want, const std::string& what) {
    ASSERT_EQ(got.w, want.w) << what;
    ASSERT_EQ(got.h, want.h) << what;
    ASSERT_EQ(got.rgb.size(), want.rgb.size()) << what;
    size_t bad = 0;
    for (size_t i = 0; i < got.rgb.size() && bad == 0; ++i)
        if (got.rgb[i] != want.rgb[i]) bad = i + 1;
    EXPECT_EQ(bad, 0u) << what << ": first difference at pixel " << (bad - 1) / 3;
}

}  // namespace raster
