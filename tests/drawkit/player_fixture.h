// Fixture of the DOS player's tests: a fresh machine with the manual clock, a scratch directory as
// drive C:, the built display drivers on D:, a display mode set through set_graphics and the player
// started; helpers to write ROV files, record animations with the recorder, read the screen, take
// conventional memory away and log the player's driver calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "drawkit/anim.h"
#include "drawkit/drawkit.h"
#include "drawkit/globals.h"
#include "drawkit/player.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "platform/video/adapter.h"
#include "tests/support/dos_memory.h"
#include "tests/support/rov_writer.h"
#include "tests/support/temp_dir.h"

namespace playtest {

namespace fs = std::filesystem;
using rovtest::Bytes;
using rovtest::Pix;

// The screen as it stands (width x height words).
inline std::vector<uint16_t> screen() {
    const video::Geometry& g = video::geometry();
    const uint16_t* p = video::pixels();
    return std::vector<uint16_t>(p, p + size_t(g.width) * size_t(g.height));
}

// The top-left w x h pixels of the screen.
inline Pix screen_region(int w, int h) {
    Pix out(w, h, video::geometry().colors);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.at(x, y) = video::pixel(x, y);
    return out;
}

// The DAC's first `count` entries as R, G, B bytes.
inline std::vector<uint8_t> dac_bytes(int count = 256) {
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) {
        auto c = video::dac(i);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// Counts the player's driver calls by code while installed, passing each call on to the driver.
struct GrLog {
    static inline GrEntry real = nullptr;
    static inline std::vector<int> codes;
    static intptr_t entry(int code, ...);
    static void install() {
        codes.clear();
        real = gr_library;
        gr_library = entry;
    }
    static void remove() {
        if (real) gr_library = real;
        real = nullptr;
    }
    static int count(int code) {
        int n = 0;
        for (int c : codes) n += c == code;
        return n;
    }
};

inline intptr_t GrLog::entry(int code, ...) {
    codes.push_back(code);
    va_list ap;
    va_start(ap, code);
    intptr_t r = 0;
    switch (code) {
    case GR_SET_WRITE_MODE: r = real(code, va_arg(ap, int)); break;
    case GR_MOVE_TO: {
        int x = va_arg(ap, int), y = va_arg(ap, int);
        r = real(code, x, y);
        break;
    }
    case GR_SET_PALETTE: r = real(code, va_arg(ap, const uint8_t*)); break;
    case GR_GET_PALETTE_ENTRY: {
        int i = va_arg(ap, int);
        uint8_t *pr = va_arg(ap, uint8_t*), *pg = va_arg(ap, uint8_t*), *pb = va_arg(ap, uint8_t*);
        r = real(code, i, pr, pg, pb);
        break;
    }
    case GR_WRITE_ROW: {
        const uint16_t* b = va_arg(ap, const uint16_t*);
        int n = va_arg(ap, int);
        r = real(code, b, n);
        break;
    }
    case GR_DELTA_FROM_MEMORY: {
        int mode = va_arg(ap, int), handle = va_arg(ap, int), storage = va_arg(ap, int);
        const void* loc = va_arg(ap, const void*);
        r = real(code, mode, handle, storage, loc);
        break;
    }
    case GR_DELTA_FROM_STREAM: {
        int mode = va_arg(ap, int);
        GrByteReader rb = va_arg(ap, GrByteReader);
        GrWordReader rw = va_arg(ap, GrWordReader);
        r = real(code, mode, rb, rw);
        break;
    }
    default:
        ADD_FAILURE() << "driver code " << code << " is not logged";
    }
    va_end(ap);
    return r;
}

struct Player : testing::Test {
    fs::path dir;
    PlayRecord rec{};
    std::vector<void*> held;   // conventional memory taken away by hold_conventional

    void SetUp() override {
        dir = testdir::scratch("player_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        GrLog::remove();
        ::unsetenv("BRAMWICK");
        dos::fault::clear();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A fresh machine in display mode `mode` (none when -1) with the player started.
    void start(int mode, const std::string& extra = "", bool init = true) {
        std::string desc = "clock=manual,drive.C=" + dir.string() + ",drive.D=" + ROVKIT_BIN_DIR + "/drivers";
        if (!extra.empty()) desc += "," + extra;
        pc::Machine::reset(desc);
        ::setenv("BRAMWICK", "D:\\", 1);
        held.clear();
        rec = PlayRecord{};
        if (mode >= 0) {
            ASSERT_NE(driver_dir("C:\\PROG.EXE"), nullptr);
            ASSERT_EQ(set_graphics(mode), 1);
        }
        if (init) InitPlayer(0x220, 5, 1);
    }

    void put(const std::string& leaf, const Bytes& b) const { rovtest::write_file((dir / leaf).string(), b); }

    // Takes conventional memory away until the largest free block is about `leave` bytes.
    void hold_conventional(uint32_t leave) {
        for (;;) {
            uint32_t largest = dostest::largest_free_block();
            if (largest <= leave + 64) return;
            void* p = dos::farmalloc(largest - leave - 16);
            ASSERT_NE(p, nullptr);
            held.push_back(p);
        }
    }
    void release_conventional() {
        for (void* p : held) dos::farfree(p);
        held.clear();
    }

    // Opens and loads `name`; the load result (the open must succeed).
    int open_load(const std::string& name, int flags) {
        int r = OpenAnimation(name.c_str(), &rec);
        EXPECT_EQ(r, 0) << name;
        if (r != 0) return r;
        return LoadAnimation(&rec, flags);
    }
};

// Draws `img` into the top-left of the screen.
inline void draw(const Pix& img) {
    const video::Geometry& g = video::geometry();
    for (int y = 0; y < img.h && y < g.height; ++y)
        for (int x = 0; x < img.w && x < g.width; ++x) video::pixels()[size_t(y) * g.width + x] = img.at(x, y);
}

// Deterministic random rectangles, flat and noisy, in the mode's pixel unit.
inline void scribble(Pix& p, std::mt19937& rng, uint16_t mask) {
    int shapes = 1 + int(rng() % 5);
    for (int k = 0; k < shapes; ++k) {
        int x0 = int(rng() % unsigned(p.w)), y0 = int(rng() % unsigned(p.h));
        int w = 1 + int(rng() % 120), h = 1 + int(rng() % 60);
        bool noisy = rng() % 2;
        uint16_t v = uint16_t(rng()) & mask;
        for (int y = y0; y < y0 + h && y < p.h; ++y)
            for (int x = x0; x < x0 + w && x < p.w; ++x) p.at(x, y) = noisy ? uint16_t(rng()) & mask : v;
    }
}

}  // namespace playtest
