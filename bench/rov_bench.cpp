// Playback-library benchmarks: applying a delta and drawing it at 640 x 480 (256 and 32768 colours,
// from memory and from disk), full-speed playback, the frame writer, and the bare delta coder.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "platform/pc/machine.h"
#include "platform/win/winapi.h"
#include "tests/support/rov_writer.h"
#include "win/rov/rov.h"
#include "win/rov/rov_codec.h"

// Session hands this table to attach_module before it calls ROVOPENLIBRARY. The declaration stays
// outside the unnamed namespace, whose names have internal linkage.
extern "C" const win::ModuleTable rovkit_module_table;

namespace {

using rovtest::Bytes;
using rovtest::Pix;

// Ten images of 640 x 480, each changing about a fifth of the pixels of the one before.
std::vector<Pix> frames(uint32_t colors) {
    std::mt19937 rng(1);
    const uint32_t mask = colors > 256 ? 0x7FFF : 0xFF;
    std::vector<Pix> seq{Pix(640, 480, colors)};
    for (auto& v : seq[0].v) v = uint16_t(rng() & mask);
    for (int k = 1; k < 10; ++k) {
        Pix p = seq.back();
        // Image k redraws 100 of the 480 rows: 37 to 136 for k = 1, 333 to 432 for k = 9. A start
        // below 380 keeps the band inside the picture.
        for (int y = (k * 37) % 380; y < (k * 37) % 380 + 100; ++y)
            for (int x = 0; x < 640; ++x) p.at(x, y) = uint16_t(rng() & mask);
        seq.push_back(p);
    }
    return seq;
}

// One simulated Windows program with a window and an animation record, over a temporary directory
// that serves as drive C:. The constructor attaches the module before opening the library and
// registers the class before creating the window; the destructor closes things in reverse, so an
// early return from a benchmark still cleans up.
struct Session {
    std::filesystem::path dir;
    HWND hwnd = 0;
    AnimationRecord rec{};
    Bytes memory;

    Session() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/rovbXXXXXX";
        dir = mkdtemp(tmpl);
        pc::Machine::reset("clock=manual,drive.C=" + dir.string());
        HINSTANCE app = win::make_instance("ROVBENCH");
        win::attach_module(&rovkit_module_table);
        ROVOPENLIBRARY();
        WNDCLASS wc;
        wc.lpfnWndProc = &DefWindowProc;
        wc.hInstance = app;
        wc.lpszClassName = "bench";
        RegisterClass(&wc);
        hwnd = CreateWindow("bench", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, 0, 0, app, nullptr);
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    }
    ~Session() {
        // is_open starts as zero, so a record that was never opened is not closed.
        if (rec.is_open) ROVCLOSE(&rec);
        ROVCLOSELIBRARY();
        // Comes last, after the record and the library have been closed, because the animation
        // file lies in this directory.
        std::filesystem::remove_all(dir);
    }
    // Builds the ten-image animation, writes it through the host path and opens the same file by
    // its DOS name. True only if both ROVOPEN and ROVLOAD return 0; callers run it before their
    // timed loop.
    bool load(uint32_t colors, uint16_t flags) {
        Bytes file = rovtest::make_animation(frames(colors)).build();
        rovtest::write_file((dir / "b.rov").string(), file);
        std::string name = "C:\\b.rov";
        if (ROVOPEN(hwnd, name.data(), &rec) != 0) return false;
        return ROVLOAD(&rec, uint16_t(flags | LOAD_NO_PROGRESS | LOAD_NO_SUBCLASS), HFILE_ERROR) == 0;
    }
};

void BM_StepAndDraw(benchmark::State& state) {
    const uint32_t colors = uint32_t(state.range(0));
    const uint16_t flags = state.range(1) ? LOAD_FROM_DISK : 0;
    Session s;
    if (!s.load(colors, flags)) {
        state.SkipWithError("load failed");
        return;
    }
    s.rec.play_mode = PLAY_FULL_SPEED;  // draw, but arm no timer
    for (auto _ : state) ROVNEXTFRAME(&s.rec, STEP_TIMER);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StepAndDraw)->ArgNames({"colors", "disk"})->Args({256, 0})->Args({256, 1})->Args({32768, 0})->Args({32768, 1});

// Handed to ROVPLAY as its callback; it answers 0 whatever the record holds.
WORD never_stop(AnimationRecord*) { return 0; }

void BM_FullSpeedPlayback(benchmark::State& state) {
    Session s;
    if (!s.load(uint32_t(state.range(0)), 0)) {
        state.SkipWithError("load failed");
        return;
    }
    for (auto _ : state) ROVPLAY(s.hwnd, &s.rec, &never_stop, PLAY_LOOP | PLAY_FULL_SPEED, 0, 1, 0, 0, 1);
    // One ROVPLAY call counts as header.frames + 1 frames, so a header value of 10 gives 11; the
    // rate counter below uses the same figure.
    state.SetItemsProcessed(state.iterations() * (s.rec.header.frames + 1));
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()) * (s.rec.header.frames + 1), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullSpeedPlayback)->ArgName("colors")->Arg(256)->Arg(32768);

void BM_CreateFrame(benchmark::State& state) {
    const uint32_t colors = uint32_t(state.range(0));
    Session s;
    // No file is loaded here, so the size and colour fields are filled in by hand before ROVINIT
    // receives the record.
    s.rec.header.width = 640;
    s.rec.header.height = 480;
    s.rec.header.colors = uint16_t(colors);
    s.rec.color_count = colors;
    s.rec.load_flags = LOAD_NO_SUBCLASS;
    HFILE out = _lcreat("C:\\w.rov", 0);
    if (ROVINIT(s.hwnd, &s.rec, out) != 0) {
        state.SkipWithError("init failed");
        return;
    }
    // Three bytes a pixel above 256 colours, otherwise one: 921600 or 307200 bytes. Rows of 1920
    // or 640 bytes are already multiples of four and need no padding.
    const size_t bytes = 640 * 480 * (colors > 256 ? 3 : 1);
    std::mt19937 rng(2);
    HGLOBAL a = GlobalAlloc(GMEM_MOVEABLE, DWORD(bytes)), b = GlobalAlloc(GMEM_MOVEABLE, DWORD(bytes));
    auto* pa = static_cast<uint8_t*>(GlobalLock(a));
    auto* pb = static_cast<uint8_t*>(GlobalLock(b));
    // Both pictures start out equal; 0xF8 keeps the upper five bits of each byte, the precision of
    // a 15-bit colour channel.
    for (size_t i = 0; i < bytes; ++i) pa[i] = pb[i] = uint8_t(rng() & 0xF8);
    // Redraws one sixth of the second picture, which is rows 160 to 239 at either pixel size.
    for (size_t i = bytes / 3; i < bytes / 2; ++i) pb[i] = uint8_t(rng() & 0xF8);
    // The pointers are good only while the blocks are locked; from here on the handles are used.
    GlobalUnlock(a);
    GlobalUnlock(b);
    DWORD res[2];
    int64_t n = 0;
    for (auto _ : state) {
        if (ROVCREATEFRAME(&s.rec, out, a, b, res) != 0) state.SkipWithError("write failed");
        if (++n % 64 == 0) {  // keep the output file small
            state.PauseTiming();
            _lclose(out);
            // Creating the file again under the same name empties it. The record is not
            // initialised again, and the timer is stopped so that file handling stays out of the
            // result.
            out = _lcreat("C:\\w.rov", 0);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    GlobalFree(a);
    GlobalFree(b);
    ROVCLOSE(&s.rec);
    _lclose(out);
}
BENCHMARK(BM_CreateFrame)->ArgName("colors")->Arg(256)->Arg(32768);

// The bare XOR decoder, without the Windows layer.
void BM_DeltaDecoder(benchmark::State& state) {
    const uint32_t colors = uint32_t(state.range(0));
    std::vector<Pix> seq = frames(colors);
    // Images 0 and 1 differ only in rows 37 to 136, so the delta covers about a fifth of the
    // picture.
    Bytes delta = rovtest::ch_row_delta(seq[0], seq[1]);
    delta.push_back(1);
    rovcodec::Image img;
    img.width = 640;
    img.height = 480;
    img.colors = colors;
    img.stride = uint32_t(rovcodec::dib_stride(640, colors));
    // Starts zeroed and not as image 0: the decoded picture is never checked, only the work of
    // applying the delta is timed.
    Bytes bits(size_t(img.stride) * 480);
    img.bits = bits.data();
    for (auto _ : state) {
        // A new source and rectangle for each pass, so that decoding begins at the first byte and
        // no earlier result carries over.
        rovcodec::MemSource src{delta.data(), delta.data() + delta.size()};
        rovcodec::ChangeRect r;
        benchmark::DoNotOptimize(rovcodec::apply_delta_chunks(src, img, r));
    }
    // The rate is in bytes of delta read, not in pixels changed.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(delta.size()));
}
BENCHMARK(BM_DeltaDecoder)->ArgName("colors")->Arg(256)->Arg(32768);

}  // namespace
