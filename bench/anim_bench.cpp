// Recorder and rovbuild speed on the simulated 640 x 480 x 32768 screen (tseng32 driver):
// SnapShot per frame for an unchanged, a lightly changed and a fully changed screen, beside the
// baseline of reading the screen and comparing it with a stored image; and rovbuild frames per
// second over 640 x 480 Targa images.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "drawkit/anim.h"
#include "drawkit/drawkit.h"
#include "drawkit/globals.h"
#include "platform/video/grlib.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tests/support/targa_writer.h"
#include "tools/targa/targa.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
    fs::path d = fs::temp_directory_path() / "rovkit_anim_bench";
    fs::create_directories(d);
    return d;
}

// A fresh machine with the sandbox as drive C:, the drivers as D: and mode 26 set.
bool set_up_screen() {
    std::string desc = "drive.C=" + bench_dir().string() + ",drive.D=" + std::string(ROVKIT_BIN_DIR) + "/drivers";
    pc::Machine::reset(desc);
    setenv("BRAMWICK", "D:\\", 1);
    uint8_t* modes = driver_dir("C:\\BENCH.EXE");
    if (modes == nullptr || modes[26] == 0) return false;
    return set_graphics(26) == 1;
}

void draw_square(int x0, int y0, int size, uint16_t v) {
    std::vector<uint16_t> row(size_t(size), v);
    for (int y = y0; y < y0 + size; ++y) {
        gr_library(GR_MOVE_TO, x0, y);
        gr_library(GR_WRITE_ROW, row.data(), size);
    }
}

void fill_noise(std::mt19937& rng) {
    std::vector<uint16_t> row(640);
    for (int y = 0; y < 480; ++y) {
        for (uint16_t& p : row) p = uint16_t(rng() & 0x7FFF);
        gr_library(GR_MOVE_TO, 0, y);
        gr_library(GR_WRITE_ROW, row.data(), 640);
    }
}

// The baseline: all 480 rows read through the driver, each compared with the stored image.
int read_and_compare(const std::vector<uint16_t>& stored, std::vector<uint16_t>& row) {
    int differ = 0;
    for (int y = 0; y < 480; ++y) {
        gr_library(GR_MOVE_TO, 0, y);
        gr_library(GR_READ_ROW, row.data(), 640);
        differ += std::memcmp(row.data(), stored.data() + y * 640, 1280) != 0;
    }
    return differ;
}

std::vector<uint16_t> read_screen() {
    std::vector<uint16_t> stored(640 * 480);
    for (int y = 0; y < 480; ++y) {
        gr_library(GR_MOVE_TO, 0, y);
        gr_library(GR_READ_ROW, stored.data() + y * 640, 640);
    }
    return stored;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// state.range(0): 0 unchanged, 1 a 48 x 48 square moves, 2 every pixel changes. Each SnapShot is
// followed by one baseline pass (read and compare, not in the timing), so that the counter
// vs_read_compare (median SnapShot / median baseline) compares the two under the same conditions.
void BM_SnapShot(benchmark::State& state) {
    if (!set_up_screen()) {
        state.SkipWithError("no 640x480x32768 mode");
        return;
    }
    std::mt19937 rng(1);
    fill_noise(rng);
    const std::vector<uint16_t> stored = read_screen();
    std::vector<uint16_t> row(640);
    if (BeginAnimation("C:\\BENCH.ROV") != 0) {
        state.SkipWithError("BeginAnimation failed");
        return;
    }
    using clock = std::chrono::steady_clock;
    std::vector<double> snap, base;
    int frame = 0;
    for (auto _ : state) {
        if (state.range(0) == 1) draw_square((frame * 7) % 580, (frame * 5) % 420, 48, uint16_t(frame * 977));
        if (state.range(0) == 2) fill_noise(rng);
        ++frame;
        if (frame % 6000 == 0) {  // keep within the frame table
            EndAnimation();
            BeginAnimation("C:\\BENCH.ROV");
        }
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(SnapShot());
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(read_and_compare(stored, row));
        const auto t2 = clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        snap.push_back(s);
        base.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    EndAnimation();
    end_graphics();
    state.SetItemsProcessed(state.iterations());
    if (const double b = median(base); b > 0) state.counters["vs_read_compare"] = median(snap) / b;
}
BENCHMARK(BM_SnapShot)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Baseline alone: read all 480 rows through the driver and compare each with a stored row.
void BM_ReadAndCompare(benchmark::State& state) {
    if (!set_up_screen()) {
        state.SkipWithError("no 640x480x32768 mode");
        return;
    }
    std::mt19937 rng(1);
    fill_noise(rng);
    const std::vector<uint16_t> stored = read_screen();
    std::vector<uint16_t> row(640);
    for (auto _ : state) benchmark::DoNotOptimize(read_and_compare(stored, row));
    end_graphics();
}
BENCHMARK(BM_ReadAndCompare)->Unit(benchmark::kMillisecond);

// The driver work a SnapShot row needs by design: read the row, draw the progress line over it,
// put the row back; with the comparison. The recorder's own cost is what SnapShot adds to this.
void BM_DriverRowWork(benchmark::State& state) {
    if (!set_up_screen()) {
        state.SkipWithError("no 640x480x32768 mode");
        return;
    }
    std::mt19937 rng(1);
    fill_noise(rng);
    const std::vector<uint16_t> stored = read_screen();
    std::vector<uint16_t> row(640);
    gr_library(GR_SET_COLOR, 0x7FFF);
    for (auto _ : state) {
        int differ = 0;
        for (int y = 0; y < 480; ++y) {
            gr_library(GR_MOVE_TO, 0, y);
            gr_library(GR_READ_ROW, row.data(), 640);
            gr_library(GR_MOVE_TO, 0, y);
            gr_library(GR_LINE_TO, 639, y);
            differ += std::memcmp(row.data(), stored.data() + y * 640, 1280) != 0;
            gr_library(GR_MOVE_TO, 0, y);
            gr_library(GR_WRITE_ROW, row.data(), 640);
        }
        benchmark::DoNotOptimize(differ);
    }
    end_graphics();
}
BENCHMARK(BM_DriverRowWork)->Unit(benchmark::kMillisecond);

// rovbuild over 12 rendered-looking 640 x 480 frames (gradients and a moving square).
void BM_Rovbuild640(benchmark::State& state) {
    const int frames = 12;
    fs::path dir = bench_dir();
    std::string list;
    for (int t = 0; t < frames; ++t) {
        std::string name = "F" + std::to_string(t) + ".TGA";
        targatest::write_targa((dir / name).string(), 640, 480, targatest::test_picture(640, 480, t));
        list += name + "\n";
    }
    FILE* f = std::fopen((dir / "FRAMES.DAT").string().c_str(), "w");
    std::fputs(list.c_str(), f);
    std::fclose(f);
    std::string desc = "drive.C=" + dir.string() + ",drive.D=" + std::string(ROVKIT_BIN_DIR) + "/drivers";
    setenv("ROVKIT_MACHINE", desc.c_str(), 1);
    setenv("BRAMWICK", "D:\\", 1);
    fs::current_path(dir);
    std::string prog = "C:\\ROVBUILD.EXE", arg = "@FRAMES.DAT";
    char* argv[] = {prog.data(), arg.data(), nullptr};
    dos::capture_console(true);
    for (auto _ : state) {
        int code = dos::run_program(rovbuild_main, 2, argv, true);
        if (code != 0) {
            state.SkipWithError("rovbuild failed");
            break;
        }
    }
    dos::capture_console(false);
    state.counters["frames_per_s"] =
        benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Rovbuild640)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
