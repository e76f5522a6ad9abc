// Any bytes as a PCX file through OpenPCX, ReadPCX and ClosePCX.
#include "drawkit/pcx.h"
#include "fuzz/harness.h"
#include "fuzz/image_rows.h"

// Stores the input as a file, opens it, and passes a successful open's rows to fuzz::take_row;
// both ways out go through fuzz::finish.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Bytes in = fuzz::start(data, size, fuzz::Fresh::when_needed);
    const std::string name = fuzz::put("FUZZ.PCX", in);
    IMAGE_FILE image{};
    if (OpenPCX(name.c_str(), &image, PCX_READ) != 0) {
        // ClosePCX is not called here, so the failed open itself must leave no descriptor behind.
        fuzz::require(image.fd == -1, "a PCX file left open after a failed open");
        fuzz::finish();
        return 0;
    }
    fuzz::require(image.width > 0 && image.height > 0, "an opened PCX image without pixels");
    ReadPCX(&image, fuzz::take_row);
    ClosePCX(&image);
    fuzz::finish();
    return 0;
}
