// Fixed outputs of the main road, as hashes: the ROV file rovbuild makes from a small set of Targa
// frames (gradients with a moving square, a repeated frame, noise, a smaller centred image) and the
// pixels rovplay shows of it at full speed on a 24-bit and on a palette display. Faster code paths
// must leave every byte of these the same.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/targa_writer.h"

namespace {

namespace fs = std::filesystem;

// The running hash goes in as h and comes out again, so calls can be chained: captures_hash passes
// the result of one image into the next. With n = 0 it returns h unchanged. The stored hashes
// below depend on both constants.
uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// A missing or empty file gives 0, which can't equal the nonzero hash the test expects, so a
// failed build shows up as a mismatch.
uint64_t file_hash(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return b.empty() ? 0 : fnv1a(b.data(), b.size());
}

// One hash over the RGB pixels of every capture in the directory, in order, and their count.
uint64_t captures_hash(const fs::path& dir, int* count) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") files.push_back(e.path());
    // Directory iteration has no fixed order, and the chained hash depends on the order of the
    // images.
    std::sort(files.begin(), files.end());
    uint64_t h = 1469598103934665603ull;
    for (const auto& f : files) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        // A capture that can't be read returns 0 before *count is written, so the caller's count
        // keeps its starting value and both checks fail.
        if (!png_image_begin_read_from_file(&img, f.c_str())) return 0;
        img.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
        if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return 0;
        h = fnv1a(px.data(), px.size(), h);
    }
    *count = int(files.size());
    return h;
}

// Returns the command's exit code, or -1 when the shell itself did not exit normally. A run ended
// by timeout comes back as a nonzero code.
int shell(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<targatest::Rgb> noise(int w, int h, unsigned seed) {
    std::vector<targatest::Rgb> px(size_t(w) * size_t(h));
    std::mt19937 rng(seed);
    for (auto& p : px) {
        // One generator draw fills a pixel from its low three bytes. The C++ standard fixes the
        // output of mt19937 for a given seed, which the golden hashes need; its distributions may
        // differ between libraries.
        uint32_t v = rng();
        p = targatest::Rgb{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
    }
    return px;
}

}  // namespace

TEST(MainRoadGolden, RovbuildFileAndRovplayPixels) {
    // The process id keeps runs side by side out of each other's files.
    fs::path dir = fs::path(::testing::TempDir()) / ("golden_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Frame {
        int w, h;
        std::vector<targatest::Rgb> px;
    };
    const std::vector<Frame> frames = {
        {640, 480, targatest::test_picture(640, 480, 0)}, {640, 480, targatest::test_picture(640, 480, 1)},
        {640, 480, targatest::test_picture(640, 480, 1)}, {640, 480, targatest::test_picture(640, 480, 5)},
        {640, 480, noise(640, 480, 1)},                   {640, 480, noise(640, 480, 2)},
        {320, 240, targatest::test_picture(320, 240, 3)}, {640, 480, targatest::test_picture(640, 480, 9)},
    };
    std::ofstream list(dir / "FILES.DAT");
    for (size_t k = 0; k < frames.size(); ++k) {
        std::string name = "G" + std::to_string(k) + ".TGA";
        targatest::write_targa((dir / name).string(), frames[k].w, frames[k].h, frames[k].px);
        list << name << "\n";
    }
    // Closing flushes the names to disk before rovbuild reads the list.
    list.close();
    const std::string bin = ROVKIT_BIN_DIR;
    // The names in the list are relative, so the command runs inside the directory. The output
    // takes its name from the first frame, G0.TGA.
    ASSERT_EQ(shell("cd '" + dir.string() + "' && '" + bin + "/rovbuild' @FILES.DAT >rb.txt 2>&1"), 0);
    EXPECT_EQ(fs::file_size(dir / "G0.ROV"), 4011925u);
    EXPECT_EQ(file_hash(dir / "G0.ROV"), 0x8846294c759f5e4aull) << std::hex << file_hash(dir / "G0.ROV");

    struct Display {
        const char* machine;
        int captures;
        uint64_t hash;
    } displays[] = {
        {"display=24,desktop=800x600,clock=manual", 16, 0x05b5a5da8f98ad90ull},
        {"display=8,desktop=800x600,clock=manual", 16, 0xf54dccc1088d1b58ull},
    };
    for (const Display& d : displays) {
        SCOPED_TRACE(d.machine);
        // Captures of the previous display would otherwise be hashed and counted again.
        fs::remove_all(dir / "cap");
        fs::create_directories(dir / "cap");
        ASSERT_EQ(shell("cd '" + dir.string() + "' && ROVKIT_MACHINE='" + d.machine + "' ROVKIT_CAPTURE='" +
                        (dir / "cap").string() + "' timeout 120 '" + bin +
                        "/rovplay' -once -fullspeed -position 0 0 G0.ROV >out.txt 2>err.txt"),
                  0);
        int count = 0;
        uint64_t h = captures_hash(dir / "cap", &count);
        EXPECT_EQ(count, d.captures);
        EXPECT_EQ(h, d.hash) << std::hex << h;
    }
    fs::remove_all(dir);
}
