// Any bytes as a TIFF file through OpenTIFF, ReadTIFF (directory after directory) and CloseTIFF.
#include "drawkit/tiff.h"
#include "fuzz/harness.h"
#include "fuzz/image_rows.h"

// Stores the input as a file and hands the rows of up to eight reads to fuzz::take_row before
// closing it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Bytes in = fuzz::start(data, size, fuzz::Fresh::when_needed);
    const std::string name = fuzz::put("FUZZ.TIF", in);
    IMAGE_FILE image{};
    if (OpenTIFF(name.c_str(), &image, TIFF_READ) != 0) {
        fuzz::finish();
        return 0;
    }
    // The cap ends a long directory chain; an error other than TIFF_NO_DIRECTORY does not stop the
    // loop.
    for (int i = 0; i < 8; ++i) {
        const int r = ReadTIFF(&image, fuzz::take_row);
        fuzz::require(r != 0 || image.colors > 256 || image.palette, "a TIFF image read with no palette");
        if (r == TIFF_NO_DIRECTORY) break;
    }
    CloseTIFF(&image);
    fuzz::finish();
    return 0;
}
