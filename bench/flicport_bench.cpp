// flicport -r speed: a 640 x 480 x 256 ROV animation of 24 images (a moving bar over a still
// picture, a band of noise that changes every image, a palette change) converted into an FLC file,
// in frames per second of the whole program; beside it, in the same run, ffmpeg decoding the same
// flic (its own real-time figure from -benchmark), and the ratio of the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/support/rov_writer.h"
#include "tools/flicport/flicport.h"

namespace {

namespace fs = std::filesystem;
using rovtest::Pix;

constexpr int kW = 640, kH = 480, kImages = 24;

fs::path bench_dir() {
    fs::path d = fs::temp_directory_path() / "rovkit_flicport_bench";
    fs::create_directories(d);
    return d;
}

void write_animation(const fs::path& dir) {
    std::mt19937 rng(3);
    std::vector<Pix> images;
    Pix p(kW, kH, 256, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) p.at(x, y) = uint16_t((x / 8 + y / 6) & 0x3F);
    for (int k = 0; k < kImages; ++k) {
        for (int y = 100; y < 140; ++y)
            for (int x = 0; x < kW; ++x) p.at(x, y) = uint16_t(64 + rng() % 32);
        for (int y = 200; y < 400; ++y)
            for (int x = 20 * k; x < 20 * k + 40 && x < kW; ++x) p.at(x, y) = uint16_t(200 + k % 8);
        images.push_back(p);
    }
    std::vector<uint8_t> pal(768), pal2(768);
    for (int i = 0; i < 768; ++i) pal[size_t(i)] = uint8_t(i * 5), pal2[size_t(i)] = uint8_t(i * 3);
    std::vector<rovtest::Bytes> settings(images.size());
    settings[0] = rovtest::ch_palette(pal);
    settings[12] = rovtest::ch_palette(pal2);
    rovtest::RovFile f = rovtest::make_animation(images, settings);
    f.mode = 14;
    rovtest::write_file((dir / "BENCH.ROV").string(), f.build());
}

// ffmpeg's real time for decoding the whole flic, in seconds (best of five), or 0.
double ffmpeg_seconds(const fs::path& flic) {
    double best = 0;
    for (int k = 0; k < 5; ++k) {
        std::string cmd = "ffmpeg -nostdin -benchmark -i '" + flic.string() + "' -f null - 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return 0;
        char line[512];
        double t = 0;
        while (std::fgets(line, sizeof line, p)) {
            const char* r = std::strstr(line, "rtime=");
            if (r) t = std::atof(r + 6);
        }
        if (pclose(p) != 0 || t <= 0) return 0;
        if (best == 0 || t < best) best = t;
    }
    return best;
}

void BM_FlicportReverse(benchmark::State& state) {
    const fs::path dir = bench_dir();
    write_animation(dir);
    std::string desc = "clock=manual,drive.C=" + dir.string() + ",drive.D=" + std::string(ROVKIT_BIN_DIR) + "/drivers";
    setenv("ROVKIT_MACHINE", desc.c_str(), 1);
    setenv("BRAMWICK", "D:\\", 1);
    fs::current_path(dir);
    std::string prog = "C:\\FLICPORT.EXE", sw = "-r", arg = "BENCH";
    char* argv[] = {prog.data(), sw.data(), arg.data(), nullptr};
    dos::capture_console(true);
    std::chrono::steady_clock::duration total{};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int code = dos::run_program(flicport_main, 3, argv, true);
        total += std::chrono::steady_clock::now() - t0;
        if (code != 0) {
            state.SkipWithError("flicport -r failed");
            break;
        }
    }
    dos::capture_console(false);
    // The images and the ring frame.
    const double frames = kImages + 1;
    state.counters["frames_per_s"] = benchmark::Counter(frames * double(state.iterations()), benchmark::Counter::kIsRate);
    const double ff = ffmpeg_seconds(dir / "BENCH.flc");
    if (ff > 0) {
        state.counters["ffmpeg_frames_per_s"] = frames / ff;
        // How many times ffmpeg's decoding time our conversion takes, frame for frame.
        const double ours = std::chrono::duration<double>(total).count() / double(state.iterations());
        state.counters["x_ffmpeg_time"] = ours / ff;
    }
}
BENCHMARK(BM_FlicportReverse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
