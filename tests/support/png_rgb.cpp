/*
 * Decodes a PNG through libpng's simplified API, which converts the source format to 8-bit RGB.
 */
#include "tests/support/png_rgb.h"

#include <png.h>

namespace pngtest {

Rgb read_png(const std::string& host_path) {
    Rgb out;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, host_path.c_str())) return out;
    img.format = PNG_FORMAT_RGB;
    out.w = int(img.width);
    out.h = int(img.height);
    out.px.resize(PNG_IMAGE_SIZE(img));
    // Drops the size and partial pixels together when decoding fails.
    if (!png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr)) out = Rgb{};
    return out;
}

}  // namespace pngtest
