// Writes the seeds of the ROV, VOC and player targets that come from the tests' own writers (the
// others come from real tools, see fuzz/seeds/README.md): fuzz_make_seeds SEEDS_DIR. Every seed
// starts with the control bytes its target reads before the file.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "drawkit/rovfile.h"
#include "tests/support/rov_writer.h"
#include "tests/support/voc_writer.h"

using namespace rovtest;
namespace fs = std::filesystem;

namespace {

fs::path root;

void seed(const std::string& target, const std::string& name, const Bytes& prefix, const Bytes& body) {
    fs::create_directories(root / target);
    Bytes all = prefix;
    all.insert(all.end(), body.begin(), body.end());
    write_file((root / target / name).string(), all);
}

Pix pattern(int w, int h, uint32_t colors, int k) {
    Pix p(w, h, colors);
    const uint32_t mask = colors > 256 ? 0x7FFF : colors - 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.at(x, y) = uint16_t(uint32_t((x + k) * 7 + y * 13 + k * 5) & mask);
    return p;
}

std::vector<Pix> images(int n, int w, int h, uint32_t colors) {
    std::vector<Pix> v;
    for (int k = 0; k < n; ++k) v.push_back(pattern(w, h, colors, k));
    return v;
}

std::vector<uint8_t> grey(int n) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < n; ++i) rgb.insert(rgb.end(), {uint8_t(i * 255 / (n - 1)), uint8_t(i), uint8_t(255 - i)});
    return rgb;
}

// The animations: every version and colour count, with a palette, loops, holds, jumps, sounds,
// events, a title and linear deltas.
std::vector<std::pair<std::string, Bytes>> animations() {
    std::vector<std::pair<std::string, Bytes>> out;
    for (uint32_t colors : {16u, 256u, 32768u}) {
        RovFile f = make_animation(images(4, 8, 4, colors));
        if (colors <= 256) f.prologue = ch_palette(grey(int(colors)));
        out.push_back({"plain" + std::to_string(colors) + ".rov", f.build()});
    }
    {
        const int n = 5;
        std::vector<Bytes> s(n);
        s[0] = ch_title("seed");
        append(s[0], ch_sound_file(1, "TICK.WAV"));
        s[1] = ch_delay(0);                               // a hold
        s[2] = ch_loop(LOOP_JUMP | LOOP_COUNT, 1, 1, 2);  // a jump loop taken twice
        append(s[2], ch_sound(0, 1));
        s[3] = ch_loop(LOOP_COUNT, 2, 0, 1);              // a bouncing loop
        append(s[3], ch_event(7));
        s[4] = ch_volume_pan(200, 40);
        append(s[4], ch_sound_repeat(1, 3));
        RovFile f = make_animation(images(n, 6, 3, 256), s, {{3, 2}});
        f.prologue = ch_palette(grey(256));
        out.push_back({"loops.rov", f.build()});
    }
    {
        std::vector<Pix> imgs = images(3, 8, 2, 256);
        RovFile f = make_animation(imgs);
        // The second delta as a linear delta instead of rows.
        f.deltas[1] = ch_linear(imgs[1], imgs[2], 0, 0, 8 * 2);
        f.table = false;
        out.push_back({"linear.rov", f.build()});
    }
    {
        std::vector<Pix> imgs = images(3, 8, 2, 16);
        RovFile f = make_animation(imgs);
        f.deltas[0] = ch_linear(imgs[0], imgs[1], 1, 0, 13);
        out.push_back({"linear16.rov", f.build()});
    }
    for (uint8_t version : {3, 4, 5}) {
        RovFile f = make_animation(images(3, 320, 2, 256));
        f.version = version;
        f.prologue = ch_palette(grey(256));
        out.push_back({"v" + std::to_string(version) + ".rov", f.build()});
    }
    return out;
}

// The DOS player's own seeds: 24 x 6 images in the modes the player shows, with settings in the
// prologue and the deltas, palettes, a linear delta and (version 6) a jump delta.
RovFile player_animation(uint32_t colors, uint8_t mode, uint8_t version) {
    const uint16_t mask = colors > 256 ? 0x7FFF : uint16_t(colors - 1);
    std::vector<Pix> imgs;
    for (int k = 0; k < 4; ++k) {
        Pix p(24, 6, colors, uint16_t(k & mask));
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
    if (colors <= 256) {
        append(settings[0], ch_palette({1, 2, 3, 4, 5, 6}));
        append(settings[2], ch_palette({7, 8, 9}));
    }
    RovFile f = make_animation(imgs, settings, version == 6 ? std::vector<std::pair<int, int>>{{4, 2}}
                                                           : std::vector<std::pair<int, int>>{});
    f.mode = mode;
    f.version = version;
    if (version < 5) f.deltas.pop_back();
    if (colors <= 256) append(f.deltas[0], ch_linear(imgs[0], imgs[0], 0, 1, 5));
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds SEEDS_DIR\n");
        return 2;
    }
    root = argv[1];
    int k = 0;
    for (const auto& [name, file] : animations()) {
        // The library: machine byte, load flags (two bytes), play byte, memory byte, control bytes.
        const uint8_t m = uint8_t(k * 37);
        seed("rov", name, {m, uint8_t(k * 5), uint8_t(k & 1 ? 0x10 : 0), uint8_t(k * 3), uint8_t(k & 1),
                           0, 3, 4, 5, 9, 10, 11, 2}, file);
        ++k;
    }
    // The DOS player: machine byte, memory byte (0 conventional, 1 EMS, 2 streamed, 3 short of
    // memory), play byte.
    const struct {
        const char* name;
        uint32_t colors;
        uint8_t mode, version;
    } players[] = {{"p256", 256, 7, 6}, {"p32768", 32768, 24, 6}, {"p16", 16, 11, 5}, {"p256v3", 256, 7, 3}};
    for (uint8_t memory = 0; memory < 4; ++memory)
        for (const auto& p : players)
            seed("dosplay", std::string(p.name) + "m" + std::to_string(memory) + ".rov", {0, memory, uint8_t(memory * 9 + 1)},
                 player_animation(p.colors, p.mode, p.version).build());
    using vocfix::VocWriter;
    using vocfix::ramp;
    const std::vector<std::pair<std::string, vocfix::Bytes>> vocs = {
        {"data.voc", VocWriter().data(156, 0, vocfix::ramp(64)).end().bytes()},
        {"blocks.voc", VocWriter().text("seed").marker(3).repeat(2).data(166, 0, vocfix::ramp(40, 9, 3))
                           .more(vocfix::ramp(20)).repeat_end().silence(30, 166).end().bytes()},
        {"adpcm.voc", VocWriter().data(200, 1, vocfix::ramp(32, 0, 17)).data(200, 2, vocfix::ramp(16)).end().bytes()},
        {"stereo.voc", VocWriter().extended(0xD233, 0, 1).data(166, 0, vocfix::ramp(48)).end().bytes()},
        {"long.voc", VocWriter().data(0xA5, 0, ramp(300)).end().bytes()},
        {"repeat.voc", VocWriter().marker(1).text("title").repeat(2).data(0x9C, 0, ramp(40)).silence(30, 0xA5)
                           .repeat_end().end().bytes()},
        {"adpcm4.voc", VocWriter().data(0xA5, 1, ramp(2500, 0x80, 3)).more(ramp(60)).end().bytes()},
        {"stereo2.voc", VocWriter().extended(0xD2A6, 0, 1).data(0xA5, 0, ramp(3000)).end().bytes()},
        {"odd.voc", VocWriter().data(0xA5, 2, ramp(50)).data(0xA5, 3, ramp(50)).block(9, 12, ramp(12)).end().bytes()},
    };
    for (const auto& [name, file] : vocs) {
        seed("voc_dos", name, {0x00, 0x01}, file);
        seed("sound", name, {0x00, 'V'}, file);
    }
    return 0;
}
