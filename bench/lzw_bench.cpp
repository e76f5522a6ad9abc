// LZW throughput on a 640 x 480 256-colour image: our encoder and decoder (through the simulated DOS
// file calls, as the GIF module uses them), and Pillow's GIF encoder and decoder on the same image
// in the same run. Each of our benchmarks reports `vs_pillow`: the median of Pillow's per-repetition times
// divided by ours (above 1 means ours is faster; wall times, ours including the simulated file calls).
#include <benchmark/benchmark.h>

#include "drawkit/lzw.h"
#include "platform/dos/dos.h"
#include "tests/support/image_fixtures.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>

namespace {

constexpr int kW = 640, kH = 480;

// A rendered-looking image: gradients and bands, with a noisy region.
const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v(size_t(kW) * kH);
        std::mt19937 rng(7);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                int p = (x / 3 + y / 2 + ((x * y) >> 9)) & 0xFF;
                if (x > 400 && y > 300) p = int(rng() & 0xFF);
                v[size_t(y) * kW + size_t(x)] = uint8_t(p);
            }
        return v;
    }();
    return px;
}

imgfix::Sandbox& sandbox() {
    static imgfix::Sandbox sb;
    return sb;
}

void encode_file(const char* name) {
    int fd = dos::open(sandbox().dos(name).c_str(), dos::O_RDWR_ | dos::O_CREAT_ | dos::O_TRUNC_ | dos::O_BINARY_);
    init_lzw(8, fd);
    for (uint8_t p : image()) putc_lzw(p, fd);
    finish_lzw(fd);
    const uint8_t zero = 0;
    dos::write(fd, &zero, 1);
    dos::close(fd);
}

// Pillow's seconds per encode and per decode of the same image (saved as a GIF, 256-entry table).
struct PillowTimes {
    double encode = 0, decode = 0;
};
const PillowTimes& pillow() {
    static const PillowTimes t = [] {
        PillowTimes r;
        const std::string raw = sandbox().host("IMAGE.RAW");
        imgfix::write_file(raw, imgfix::Bytes(image().begin(), image().end()));
        const std::string prog =
            "import io, time\nfrom PIL import Image\n"
            "im = Image.frombytes('P', (640, 480), open(" + imgfix::quote(raw) + ", 'rb').read())\n"
            "im.putpalette([(i * 3 + c) % 256 for i in range(256) for c in range(3)])\n"
            "def median(f, n=15):\n"
            "    f(); ts = []\n"
            "    for _ in range(n):\n"
            "        t = time.perf_counter(); f(); ts.append(time.perf_counter() - t)\n"
            "    return sorted(ts)[n // 2]\n"
            "buf = io.BytesIO(); im.save(buf, 'GIF', optimize=False, interlace=False); data = buf.getvalue()\n"
            "enc = median(lambda: im.save(io.BytesIO(), 'GIF', optimize=False, interlace=False))\n"
            "dec = median(lambda: Image.open(io.BytesIO(data)).load())\n"
            "print(enc, dec)\n";
        std::string out;
        if (imgfix::python(prog, &out) == 0) {
            std::istringstream in(out);
            in >> r.encode >> r.decode;
        }
        return r;
    }();
    return t;
}

using Clock = std::chrono::steady_clock;

// Pillow's time for the same work divided by ours (wall time per image).
void report_ratio(benchmark::State& state, double pillow_seconds, Clock::duration ours) {
    const double per_image = std::chrono::duration<double>(ours).count() / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
    if (pillow_seconds > 0 && per_image > 0) state.counters["vs_pillow"] = pillow_seconds / per_image;
}

void BM_LzwEncode(benchmark::State& state) {
    Clock::duration total{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        encode_file("BENCH.LZW");
        total += Clock::now() - t0;
    }
    report_ratio(state, pillow().encode, total);
}
BENCHMARK(BM_LzwEncode)->Unit(benchmark::kMillisecond);

void BM_LzwDecode(benchmark::State& state) {
    encode_file("BENCH.LZW");
    const std::string name = sandbox().dos("BENCH.LZW");
    Clock::duration total{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        int fd = dos::open(name.c_str(), dos::O_RDONLY_ | dos::O_BINARY_);
        uint8_t cs = 0;
        dos::read(fd, &cs, 1);
        init_decomp(cs);
        long sum = 0;
        for (int i = 0; i < kW * kH; ++i) sum += getc_lzw(fd);
        benchmark::DoNotOptimize(sum);
        dos::close(fd);
        total += Clock::now() - t0;
    }
    report_ratio(state, pillow().decode, total);
}
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond);

// Pillow's own times, reported as manual-time benchmarks beside ours.
void BM_PillowGifEncode(benchmark::State& state) {
    const double t = pillow().encode;
    for (auto _ : state) state.SetIterationTime(t > 0 ? t : 1e-9);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
    if (t <= 0) state.SkipWithError("Pillow not available");
}
BENCHMARK(BM_PillowGifEncode)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PillowGifDecode(benchmark::State& state) {
    const double t = pillow().decode;
    for (auto _ : state) state.SetIterationTime(t > 0 ? t : 1e-9);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
    if (t <= 0) state.SkipWithError("Pillow not available");
}
BENCHMARK(BM_PillowGifDecode)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
