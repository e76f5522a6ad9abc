// libFuzzer target: any bytes as an SRF file through the reader, and a loaded surface rendered on
// the sphere and the flat patch. Every input must load or fail cleanly and render without a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/pc/machine.h"
#include "tests/tools/surfedit/palette_screen.h"
#include "tools/surfedit/surfedit.h"

namespace {

const std::string& sandbox() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/surfedit-fuzz-XXXXXX";
        const char* d = mkdtemp(tmpl);
        std::string s(d ? d : "/tmp");
        pc::Machine::reset("clock=manual,drive.C=" + s);
        return s;
    }();
    return dir;
}

surftest::PaletteScreen screen;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace surfedit;
    const std::string& dir = sandbox();
    {
        std::ofstream out(dir + "/F.SRF", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    surftest::install_palette_screen(&screen);
    SURFACE s = {};
    char name[kSurfaceNameSize] = "SURFACE 1";
    const SURFACE before = s;
    const int loaded = read_srf_file(&s, name, "C:\\F.SRF");
    if (loaded != 0 && loaded != 1) std::abort();
    if (!loaded && std::memcmp(&s, &before, sizeof s) != 0) std::abort();
    if (std::strlen(name) >= kSurfaceNameSize || strnlen(s.image_name, kImageNameSize) >= kImageNameSize) std::abort();
    if (loaded) {
        set_ramp_palette(&s, 160);
        // Small previews: every code path of a full one, at a pace that leaves room for many inputs.
        render_sphere(&s, 485, 399, 9);
        render_flat(&s, 485, 399, 9);
        if (screen.off_screen_puts != 0) std::abort();
    }
    return 0;
}
