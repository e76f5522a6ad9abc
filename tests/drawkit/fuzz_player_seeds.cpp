// Writes the seed files of the player's fuzz target into a directory: small valid animations of
// each version and colour depth with settings, palettes, linear and jump deltas. Each file begins
// with the target's memory-mode byte.
#include <cstdio>
#include <string>

#include "tests/support/rov_writer.h"

using namespace rovtest;

namespace {

void seed(const std::string& dir, const std::string& name, uint8_t memory, const RovFile& f) {
    Bytes b{memory};
    append(b, f.build());
    write_file(dir + "/" + name, b);
}

RovFile animation(uint32_t colors, uint8_t mode, uint8_t version) {
    // The mask works because each colour count used is a power of two: 16 gives 0x0F and 256 gives
    // 0xFF, so pixel values stay inside the palette.
    const uint16_t mask = colors > 256 ? 0x7FFF : uint16_t(colors - 1);
    std::vector<Pix> imgs;
    for (int k = 0; k < 4; ++k) {
        Pix p(24, 6, colors, uint16_t(k & mask));
        // Each column gets one marked pixel, on a diagonal that moves down a row per image, so
        // successive images differ. At x = 5, k = 3 the row is 8 % 6 = 2 and the value 185 + 33 =
        // 218, or 10 with 16 colours.
        for (int x = 0; x < 24; ++x) p.at(x, (x + k) % 6) = uint16_t((x * 37 + k * 11) & mask);
        imgs.push_back(p);
    }
    std::vector<Bytes> settings(4);
    settings[0] = ch_title("seed");
    append(settings[0], ch_volume_pan(200, 10));
    append(settings[0], ch_loop(1, 2, 1));
    settings[1] = ch_delay(3);
    append(settings[1], ch_sound(0, 2));
    settings[2] = ch_delay(0);
    append(settings[2], ch_event(5));
    append(settings[2], ch_sound_repeat(1, 2));
    // Only images with palette indices get palette chunks; the 32768-colour seed has none.
    if (colors <= 256) {
        append(settings[0], ch_palette({1, 2, 3, 4, 5, 6}));
        append(settings[2], ch_palette({7, 8, 9}));
    }
    // Only version 6 seeds pass the {4, 2} pair; the others pass an empty list.
    RovFile f = make_animation(imgs, settings, version == 6 ? std::vector<std::pair<int, int>>{{4, 2}}
                                                           : std::vector<std::pair<int, int>>{});
    f.mode = mode;
    f.version = version;
    // Versions below 5 are written with one delta fewer, which here concerns the version 3 seed.
    if (version < 5) f.deltas.pop_back();
    if (colors <= 256) append(f.deltas[0], ch_linear(imgs[0], imgs[0], 0, 1, 5));
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::string dir = argv[1];
    int n = 0;
    // The target keeps the low two bits of the first byte, so 0 to 3 reach each memory mode. n
    // runs on across the modes, giving seed0 to seed15, with mode 1 starting at seed4.
    for (uint8_t memory = 0; memory < 4; ++memory) {
        seed(dir, "seed" + std::to_string(n++), memory, animation(256, 7, 6));
        seed(dir, "seed" + std::to_string(n++), memory, animation(32768, 24, 6));
        seed(dir, "seed" + std::to_string(n++), memory, animation(16, 11, 5));
        seed(dir, "seed" + std::to_string(n++), memory, animation(256, 7, 3));
    }
    return 0;
}
