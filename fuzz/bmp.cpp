// Any bytes as a BMP file through OpenBMP, ReadBMP and CloseBMP.
#include "drawkit/bmp.h"
#include "fuzz/harness.h"
#include "fuzz/image_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Bytes in = fuzz::start(data, size, fuzz::Fresh::when_needed);
    const std::string name = fuzz::put("FUZZ.BMP", in);
    IMAGE_FILE image{};
    if (OpenBMP(name.c_str(), &image, BMP_READ) != 0) {
        // The record starts zeroed, so a refused file passes only if OpenBMP itself stored -1 in
        // fd.
        fuzz::require(image.fd == -1, "a BMP file left open after a failed open");
        fuzz::finish();
        return 0;
    }
    fuzz::require(image.width > 0 && image.height > 0, "an opened BMP image without pixels");
    ReadBMP(&image, fuzz::take_row);
    // Closed before finish, which counts DOS opens against closes; ReadBMP's result is ignored
    // because damaged pixel data may make it fail.
    CloseBMP(&image);
    fuzz::finish();
    return 0;
}
