// LZW throughput on a 640 x 480 256-colour image, against Pillow's GIF encoder and decoder on the
// same image in the same run.
//
// Ours: the whole GIF file through the GIF module as its callers use it (OpenGIF, WriteGIF per row,
// CloseGIF; OpenGIF, ReadGIF into an image, CloseGIF), so the time includes every simulated DOS
// call of the codec and the file's header (each encode writes a new file, which keeps the host
// file system's work for replacing an old file's blocks out of it). Pillow's: `save` of the same
// image as a GIF into memory and `open(...).load()` of it from memory, so Pillow's time has no file
// calls at all.
//
// Each iteration times one of ours, then asks a Pillow process that stays running for one timed
// run of its own, so both sides see the same machine load. `vs_pillow` is Pillow's time over ours
// per repetition (above 1: ours is faster). The Pillow_* rows give Pillow's own times.
#include <benchmark/benchmark.h>

#include "drawkit/gif.h"
#include "platform/dos/dos.h"
#include "tests/support/image_fixtures.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kW = 640, kH = 480;

// A rendered-looking image: gradients and bands, with a noisy region.
const std::vector<uint16_t>& image() {
    static const std::vector<uint16_t> px = [] {
        std::vector<uint16_t> v(size_t(kW) * kH);
        std::mt19937 rng(7);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                int p = (x / 3 + y / 2 + ((x * y) >> 9)) & 0xFF;
                if (x > 400 && y > 300) p = int(rng() & 0xFF);
                v[size_t(y) * kW + size_t(x)] = uint16_t(p);
            }
        return v;
    }();
    return px;
}

std::vector<uint8_t> palette() {
    std::vector<uint8_t> pal(256 * 3);
    for (int i = 0; i < 256 * 3; ++i) pal[size_t(i)] = uint8_t(i % 256);
    return pal;
}

imgfix::Sandbox& sandbox() {
    static imgfix::Sandbox sb;
    return sb;
}

bool save_gif(const std::string& dos_name) {
    std::vector<uint8_t> pal = palette();
    IMAGE_FILE img{};
    img.width = kW;
    img.height = kH;
    img.colors = 256;
    img.palette = pal.data();
    if (OpenGIF(dos_name.c_str(), &img, GIF_WRITE) != IMG_OK) return false;
    bool ok = true;
    for (int y = 0; y < kH; ++y) ok &= WriteGIF(&img, image().data() + size_t(y) * kW) == IMG_OK;
    return CloseGIF(&img) == IMG_OK && ok;
}

// The decoded image, as Pillow's load() leaves one in memory.
std::vector<uint8_t> g_loaded(size_t(kW) * kH);

int16_t keep_row(int16_t x, int16_t row, uint16_t* pixels, int16_t count) {
    uint8_t* to = g_loaded.data() + size_t(row) * kW + size_t(x);
    for (int i = 0; i < count; ++i) to[i] = uint8_t(pixels[i]);
    return 0;
}

bool load_gif(const std::string& dos_name) {
    IMAGE_FILE img{};
    if (OpenGIF(dos_name.c_str(), &img, GIF_READ) != IMG_OK) return false;
    const int r = ReadGIF(&img, keep_row);
    return CloseGIF(&img) == IMG_OK && r == IMG_OK;
}

// A Pillow process that answers "e" and "d" with the seconds of one encode or one decode.
class Pillow {
public:
    Pillow() {
        const std::string raw = sandbox().host("IMAGE.RAW");
        imgfix::Bytes bytes(image().begin(), image().end());
        imgfix::write_file(raw, bytes);
        const std::string prog =
            "import io, sys, time\nfrom PIL import Image\n"
            "im = Image.frombytes('P', (640, 480), open(" + imgfix::quote(raw) + ", 'rb').read())\n"
            "im.putpalette([i % 256 for i in range(768)])\n"
            "buf = io.BytesIO(); im.save(buf, 'GIF', optimize=False, interlace=False); data = buf.getvalue()\n"
            "def enc(): im.save(io.BytesIO(), 'GIF', optimize=False, interlace=False)\n"
            "def dec(): Image.open(io.BytesIO(data)).load()\n"
            "for _ in range(3): enc(); dec()\n"
            "print('ready', flush=True)\n"
            "for line in sys.stdin:\n"
            "    f = enc if line.strip() == 'e' else dec\n"
            "    t = time.perf_counter(); f(); t = time.perf_counter() - t\n"
            "    print(t, flush=True)\n";
        script_ = sandbox().host("PILLOW.PY");
        imgfix::write_file(script_, imgfix::Bytes(prog.begin(), prog.end()));
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
        posix_spawn_file_actions_addclose(&fa, to_child[1]);
        posix_spawn_file_actions_addclose(&fa, from_child[0]);
        std::string py = ROVKIT_HOST_PYTHON;
        char* argv[] = {py.data(), script_.data(), nullptr};
        if (posix_spawn(&pid_, py.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(to_child[0]);
        close(from_child[1]);
        out_ = fdopen(to_child[1], "w");
        in_ = fdopen(from_child[0], "r");
        char line[64];
        ok_ = pid_ > 0 && in_ && out_ && fgets(line, sizeof line, in_) && std::strncmp(line, "ready", 5) == 0;
    }
    ~Pillow() {
        if (out_) fclose(out_);
        if (in_) fclose(in_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return ok_; }
    // Seconds of one timed run ('e' encode, 'd' decode), or 0 when Pillow is not there.
    double time(char what) {
        if (!ok_) return 0;
        std::fprintf(out_, "%c\n", what);
        std::fflush(out_);
        char line[64];
        if (!fgets(line, sizeof line, in_)) {
            ok_ = false;
            return 0;
        }
        return std::strtod(line, nullptr);
    }

private:
    std::string script_;
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
    bool ok_ = false;
};

Pillow& pillow() {
    static Pillow p;
    return p;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void report(benchmark::State& state, double ours, double theirs) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
    if (theirs > 0 && ours > 0) state.counters["vs_pillow"] = theirs / ours;
    else state.SkipWithError("Pillow not available");
}

// Pillow's run and the removal of an old file happen with the benchmark's timer stopped, so the
// reported time is ours alone (bench/compare reads it under the benchmark's plain name).
void BM_LzwEncode(benchmark::State& state) {
    pillow();
    double ours = 0, theirs = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string name = sandbox().dos("E" + std::to_string(n++ % 1000) + ".GIF");
        dos::unlink(name.c_str());
        state.ResumeTiming();
        const auto t0 = Clock::now();
        if (!save_gif(name)) state.SkipWithError("save failed");
        ours += seconds_since(t0);
        state.PauseTiming();
        theirs += pillow().time('e');
        state.ResumeTiming();
    }
    report(state, ours, theirs);
}
BENCHMARK(BM_LzwEncode)->Unit(benchmark::kMillisecond);

void BM_LzwDecode(benchmark::State& state) {
    pillow();
    const std::string name = sandbox().dos("D.GIF");
    if (!save_gif(name)) state.SkipWithError("save failed");
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!load_gif(name)) state.SkipWithError("load failed");
        ours += seconds_since(t0);
        state.PauseTiming();
        theirs += pillow().time('d');
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(g_loaded.data());
    if (std::vector<uint8_t>(image().begin(), image().end()) != g_loaded) state.SkipWithError("decoded image differs");
    report(state, ours, theirs);
}
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond);

// Pillow's own times per iteration, asked the same way.
void pillow_only(benchmark::State& state, char what) {
    if (!pillow().ok()) state.SkipWithError("Pillow not available");
    for (auto _ : state) state.SetIterationTime(pillow().time(what));
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
}
void BM_PillowGifEncode(benchmark::State& state) { pillow_only(state, 'e'); }
BENCHMARK(BM_PillowGifEncode)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_PillowGifDecode(benchmark::State& state) { pillow_only(state, 'd'); }
BENCHMARK(BM_PillowGifDecode)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
