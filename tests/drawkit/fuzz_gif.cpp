// libFuzzer target: any bytes as a GIF file through OpenGIF, ReadGIF and CloseGIF.
#include "drawkit/gif.h"
#include "tests/drawkit/fuzz_memfile.h"

namespace {
int16_t take_row(int16_t x, int16_t row, uint16_t* pixels, int16_t count) {
    volatile uint16_t sink = 0;
    if (x < 0 || row < 0 || count <= 0) __builtin_trap();
    for (int i = 0; i < count; ++i) sink = uint16_t(sink + pixels[i]);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memfile_put("FUZZ.GIF", data, size);
    IMAGE_FILE image{};
    if (OpenGIF("FUZZ.GIF", &image, GIF_READ) != 0) return 0;
    if (image.colors <= 256 && !image.palette) __builtin_trap();
    ReadGIF(&image, take_row);
    CloseGIF(&image);
    return 0;
}
