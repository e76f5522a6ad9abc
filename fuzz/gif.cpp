// Any bytes as a GIF file through OpenGIF, ReadGIF and CloseGIF.
#include "drawkit/gif.h"
#include "fuzz/harness.h"
#include "fuzz/image_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Bytes in = fuzz::start(data, size, fuzz::Fresh::when_needed);
    const std::string name = fuzz::put("FUZZ.GIF", in);
    IMAGE_FILE image{};
    if (OpenGIF(name.c_str(), &image, GIF_READ) != 0) {
        fuzz::finish();
        return 0;
    }
    // Only images of at most 256 colours need a palette; a count of 257 or more passes without
    // one.
    fuzz::require(image.colors > 256 || image.palette, "an opened GIF with a palette size and no palette");
    ReadGIF(&image, fuzz::take_row);
    // Must come before finish, which counts DOS files still open and compares free conventional
    // memory.
    CloseGIF(&image);
    fuzz::finish();
    return 0;
}
