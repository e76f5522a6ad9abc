// libFuzzer target: any bytes as an SRF file through the reader, and a loaded surface rendered on
// the sphere and the flat patch. Every input must load or fail cleanly and render without a fault.
#include <cstdint>
#include <cstring>

#include "fuzz/harness.h"
#include "tests/tools/surfedit/palette_screen.h"
#include "tools/surfedit/surfedit.h"

namespace {

surftest::PaletteScreen screen;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace surfedit;
    fuzz::put("F.SRF", fuzz::start(data, size, fuzz::Fresh::when_needed));
    surftest::install_palette_screen(&screen);
    SURFACE s = {};
    char name[kSurfaceNameSize] = "SURFACE 1";
    const SURFACE before = s;
    const int loaded = read_srf_file(&s, name, "C:\\F.SRF");
    fuzz::require(loaded == 0 || loaded == 1, "read_srf_file gave a result it does not have");
    fuzz::require(loaded || std::memcmp(&s, &before, sizeof s) == 0, "a failed read changed the surface");
    fuzz::require(std::strlen(name) < kSurfaceNameSize && strnlen(s.image_name, kImageNameSize) < kImageNameSize,
                  "a name without its terminator");
    if (loaded) {
        set_ramp_palette(&s, 160);
        // Small previews: every code path of a full one, at a pace that leaves room for many inputs.
        render_sphere(&s, 485, 399, 5);
        render_flat(&s, 485, 399, 5);
        fuzz::require(screen.off_screen_puts == 0, "the renderer drew off the screen");
    }
    fuzz::finish(false);   // the noise lattice is kept once made
    return 0;
}
