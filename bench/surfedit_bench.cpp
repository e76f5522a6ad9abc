// Preview renders of the surface editor, each a whole render_sphere or render_flat of radius 55
// (palette copy, colour grid, texture set-up, scan, clean-up) on an in-memory 256-colour screen.
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/pc/machine.h"
#include "tests/tools/surfedit/palette_screen.h"
#include "tools/surfedit/surfedit.h"

using namespace surfedit;

namespace {

// Times one whole preview render for six kinds of surface, through render_sphere and through
// render_flat. Both benchmarks share render, which picks a table row by the benchmark's argument,
// resets the machine, installs the screen, fills the surface and the palette, and only then enters
// the timed loop. Set-up therefore stays out of the measured time, and each iteration draws the
// same surface at the same place.
struct Kind {
    const char* name;
    int16_t flags;
    // Copied as raw bytes over the surface's texture member, so the order and number of these
    // doubles must match that member's layout.
    double texture[13];
    int16_t transparency;
};

// The benchmark argument indexes this table. The first and last rows differ, apart from the name,
// only in transparency, 0 against 50, so comparing their times shows what translucency costs.
const Kind kKinds[] = {
    {"plain", 0, {0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"wood", TEX_WOOD, {55, 30, 0, 195, 195, 195, 0, 0, 0, 0.5, 0.6, 0.4, 0}, 0},
    {"rock", TEX_ROCK, {30, 0, 20, 35, 35, 35, 45, 0, 0, 16, 0.4, 0.8, 0.7}, 0},
    {"depth", TEX_DEPTH, {0, 0, 0, 64, 64, 64, 0, 0, 0, 0.5, 64, 0, 0}, 0},
    {"bumps", TEX_BUMPS, {0, 0, 0, 35, 35, 35, 0, 0, 0, 1, 0.3, 0.3, 1}, 0},
    {"translucent", 0, {0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 50},
};

void render(benchmark::State& state, bool sphere) {
    static surftest::PaletteScreen screen;
    pc::Machine::reset("clock=manual");
    surftest::install_palette_screen(&screen);
    const Kind& k = kKinds[state.range(0)];
    SURFACE s = {};
    const uint8_t d[3] = {190, 130, 70}, sp[3] = {255, 250, 220};
    std::memcpy(s.diffuse_color, d, 3);
    std::memcpy(s.specular_color, sp, 3);
    s.diffuse = 0.7;
    s.specular = 0.4;
    s.shininess = 20;
    s.texture_flags = k.flags;
    s.transparency = k.transparency;
    std::memcpy(&s.texture, k.texture, sizeof k.texture);
    // The editor's palette: its fixed entries, the display's first 16 colours and greys, and the
    // ramps of three surfaces.
    const uint8_t fixed[][4] = {{0, 0, 0, 0},      {1, 0, 0, 160},   {2, 240, 20, 20}, {3, 128, 128, 128},
                                {4, 170, 0, 0},    {5, 170, 0, 170}, {6, 170, 85, 0},  {7, 170, 170, 170},
                                {8, 85, 85, 85},   {9, 85, 85, 255}, {10, 85, 255, 85}, {11, 85, 255, 255},
                                {12, 255, 85, 85}, {13, 255, 85, 255}, {14, 255, 255, 85}, {15, 255, 255, 255},
                                {16, 0, 0, 0},     {17, 17, 17, 17}, {18, 34, 34, 34}, {19, 51, 51, 51},
                                {255, 255, 255, 255}};
    for (const auto& f : fixed) screen.set(f[0], f[1], f[2], f[3]);
    SURFACE other = s;
    const uint8_t blue[3] = {40, 80, 220}, green[3] = {60, 200, 90};
    std::memcpy(other.diffuse_color, blue, 3);
    set_ramp_palette(&other, 20);
    std::memcpy(other.diffuse_color, green, 3);
    set_ramp_palette(&other, 90);
    set_ramp_palette(&s, 160);
    for (auto _ : state) {
        if (sphere) render_sphere(&s, 485, 399, 55);
        else render_flat(&s, 485, 399, 55);
        // Makes the compiler treat memory as read here, so the pixel writes of a render cannot be
        // optimised away.
        benchmark::ClobberMemory();
    }
    state.SetLabel(k.name);
    state.counters["renders/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void Sphere(benchmark::State& state) { render(state, true); }
void Flat(benchmark::State& state) { render(state, false); }

}  // namespace

// Arguments 0 to 5 cover the six table rows; a row added there needs the upper bound raised here
// and below.
BENCHMARK(Sphere)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(Flat)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
