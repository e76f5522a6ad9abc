// Display-driver hot paths: a full-screen row delta from memory and from byte/word readers, row
// and column writes and reads of a whole screen, horizontal and vertical lines, full-screen bars
// (plain and through a merge pattern), text, and a whole-screen image read and put back.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "platform/video/grlib.h"
#include "platform/pc/machine.h"
#include "platform/video/adapter.h"
#include "platform/video/driver.h"
#include "tests/support/rov_writer.h"

namespace {

// Brings up one driver in one mode on a freshly reset machine and prepares a row delta for it.
// Each benchmark here builds its own before the timed loop and sends its calls through gr. The
// steps depend on each other: the machine is reset before the driver is fetched, and info gives
// the picture size only after GR_SET_MODE has received it.
struct Setup {
    video::DriverEntry gr = nullptr;
    GR_INFO info{};
    rovtest::Bytes delta;
    Setup(const char* driver, int mode) {
        pc::Machine::reset("clock=manual");
        gr = video::driver_entry(driver);
        gr(GR_INIT, &info);
        gr(GR_SET_MODE, mode, &info);
        // maxx and maxy are the last coordinates, not counts: 639 and 479 give a 640 x 480
        // picture.
        int w = info.maxx + 1, h = info.maxy + 1;
        // With a power of two as the colour count, count - 1 masks a random number to a valid
        // pixel: 15 for 16 colours, 255 for 256.
        uint16_t mask = info.colors > 256 ? 0x7FFF : uint16_t(info.colors - 1);
        std::mt19937 rng(3);
        rovtest::Pix a(w, h, info.colors), b(w, h, info.colors);
        for (size_t i = 0; i < a.v.size(); ++i) {
            a.v[i] = uint16_t(rng() & mask);
            // Three pixels in seven are drawn again and the other four copied, so the changes come
            // in short runs. As 640 = 91 * 7 + 3, the pattern also shifts from row to row.
            b.v[i] = (i % 7 < 3) ? uint16_t(rng() & mask) : a.v[i];
        }
        delta = rovtest::ch_row_delta(a, b);
        delta.push_back(1);
    }
};

// The readers take no arguments, so their stream has to live in globals. data points at the delta
// of the running benchmark's Setup and is valid only until that function returns.
const rovtest::Bytes* data = nullptr;
size_t pos = 0;
// Gives 0 to 255, or -1 at the end without moving pos.
int byte_reader() { return pos < data->size() ? (*data)[pos++] : -1; }
// Low byte first: 0x34, 0x12 gives 0x1234. A single remaining byte yields -1 and stays unread;
// 0xFFFF comes back as 65535, so it cannot be mistaken for the end.
long word_reader() {
    if (pos + 2 > data->size()) return -1;
    long v = (*data)[pos] | ((*data)[pos + 1] << 8);
    pos += 2;
    return v;
}

void BM_DeltaFromMemory(benchmark::State& state, const char* driver, int mode) {
    Setup s(driver, mode);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.gr(GR_DELTA_FROM_MEMORY, mode, -1, GR_STORAGE_MEMORY, s.delta.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.delta.size()));
}
BENCHMARK_CAPTURE(BM_DeltaFromMemory, vga_640x480x16, "vga", 11);
BENCHMARK_CAPTURE(BM_DeltaFromMemory, vesa_640x480x256, "vesa", 14);
BENCHMARK_CAPTURE(BM_DeltaFromMemory, tseng_640x480x32768, "tseng32", 26);

void BM_DeltaFromStream(benchmark::State& state) {
    Setup s("vesa", 14);
    data = &s.delta;
    for (auto _ : state) {
        // Without the rewind, each pass after one that used up the delta would find only the end
        // of the stream.
        pos = 0;
        benchmark::DoNotOptimize(s.gr(GR_DELTA_FROM_STREAM, 14, &byte_reader, &word_reader));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.delta.size()));
}
BENCHMARK(BM_DeltaFromStream);

void BM_RowsWriteRead(benchmark::State& state) {
    Setup s("tseng32", 26);
    std::vector<uint16_t> row(640, 0x1234);
    for (auto _ : state) {
        for (int y = 0; y < 480; ++y) {
            s.gr(GR_MOVE_TO, 0, y);
            s.gr(GR_WRITE_ROW, row.data(), 640);
            s.gr(GR_READ_ROW, row.data(), 640);
        }
    }
    // A pixel counts once although it is both written and read; BM_ColumnsWriteRead counts the
    // same way, so the two rates compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * 640 * 480);
}
BENCHMARK(BM_RowsWriteRead);

void BM_FullScreenBar(benchmark::State& state) {
    Setup s("vesa", 14);
    s.gr(GR_SET_COLOR, 7);
    // The corners are inclusive, so this covers all 640 x 480 pixels counted below.
    for (auto _ : state) s.gr(GR_FILL_RECT, 0, 0, 639, 479);
    state.SetItemsProcessed(int64_t(state.iterations()) * 640 * 480);
}
BENCHMARK(BM_FullScreenBar);

void BM_ColumnsWriteRead(benchmark::State& state) {
    Setup s("tseng32", 26);
    std::vector<uint16_t> col(480, 0x1234);
    for (auto _ : state) {
        for (int x = 0; x < 640; ++x) {
            s.gr(GR_MOVE_TO, x, 0);
            s.gr(GR_WRITE_COLUMN, col.data(), 480);
            s.gr(GR_READ_COLUMN, col.data(), 480);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 640 * 480);
}
BENCHMARK(BM_ColumnsWriteRead);

// Every row, then every column of the screen as a line; range(0) 1 draws with a patterned system
// colour, whose value alternates along each line.
void BM_RowAndColumnLines(benchmark::State& state) {
    Setup s("tseng32", 26);
    const int16_t tiles[4] = {0x7C00, 0x03E0, 0x001F, 0x7FFF};
    s.gr(GR_SET_SYSTEM_COLOR, -14, 0, tiles);
    // The number -14 selects the system colour defined just above, so the tiles must be set first;
    // Arg(0) uses a plain pixel value instead.
    s.gr(GR_SET_COLOR, state.range(0) ? -14 : 0x7FFF);
    for (auto _ : state) {
        for (int y = 0; y < 480; ++y) {
            s.gr(GR_MOVE_TO, 0, y);
            s.gr(GR_LINE_TO, 639, y);
        }
        for (int x = 0; x < 640; ++x) {
            s.gr(GR_MOVE_TO, x, 0);
            s.gr(GR_LINE_TO, x, 479);
        }
    }
    // Times 2 because each pixel is covered twice, once by its row and once by its column.
    state.SetItemsProcessed(int64_t(state.iterations()) * 640 * 480 * 2);
}
BENCHMARK(BM_RowAndColumnLines)->Arg(0)->Arg(1);

void BM_MergePatternBar(benchmark::State& state) {
    Setup s("vesa", 14);
    const int16_t pattern[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    s.gr(GR_SET_PATTERN, 3, 3, pattern);
    s.gr(GR_SET_WRITE_MODE, GR_MERGE);
    s.gr(GR_SET_COLOR, 7);
    for (auto _ : state) s.gr(GR_FILL_RECT, 0, 0, 639, 479);
    // Counts the whole rectangle, including pixels that fall on zero cells of the 3 x 3 pattern.
    state.SetItemsProcessed(int64_t(state.iterations()) * 640 * 480);
}
BENCHMARK(BM_MergePatternBar);

// A screen of text with a background: 80 characters on each of 30 lines.
void BM_TextScreen(benchmark::State& state) {
    Setup s("vesa", 14);
    std::string line(80, 'M');
    // With 80 characters the remainder never wraps: the line runs from the space (32) to 'o'
    // (111), all different.
    for (size_t i = 0; i < line.size(); ++i) line[i] = char(' ' + i % 90);
    s.gr(GR_TEXT_COLOR, 15);
    s.gr(GR_TEXT_BACKGROUND, 1);
    for (auto _ : state) {
        for (int r = 0; r < 30; ++r) {
            // Lines are 16 pixels apart, at y = 12, 28 and so on up to 476, which stays inside the
            // 480 rows.
            s.gr(GR_TEXT_POS, 0, r * 16 + 12);
            s.gr(GR_TEXT, line.c_str());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 80 * 30);
}
BENCHMARK(BM_TextScreen);

// The whole screen read as an image and put back, for each pixel format.
void BM_GetPutImage(benchmark::State& state, const char* driver, int mode) {
    Setup s(driver, mode);
    // GR_IMAGE_SIZE is given inclusive corners, while the get and put calls below take a width and
    // height, hence their + 1. The driver's answer sizes the buffer for each pixel format.
    std::vector<uint8_t> image(size_t(s.gr(GR_IMAGE_SIZE, 0, 0, s.info.maxx, s.info.maxy)));
    for (auto _ : state) {
        s.gr(GR_MOVE_TO, 0, 0);
        s.gr(GR_GET_IMAGE, image.data(), s.info.maxx + 1, s.info.maxy + 1);
        s.gr(GR_PUT_IMAGE, image.data(), s.info.maxx + 1, s.info.maxy + 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (s.info.maxx + 1) * (s.info.maxy + 1));
}
BENCHMARK_CAPTURE(BM_GetPutImage, vga_640x480x16, "vga", 11);
BENCHMARK_CAPTURE(BM_GetPutImage, vesa_640x480x256, "vesa", 14);
BENCHMARK_CAPTURE(BM_GetPutImage, tseng_640x480x32768, "tseng32", 26);

}  // namespace
