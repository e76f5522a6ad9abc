// Fixture for driver loading: a sandbox directory as drive C: (and D:), driver files written into
// it (good ones, or bad ones with chosen header fields), and a way to catch the program's exit.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "drawkit/drawkit.h"
#include "drawkit/globals.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "platform/video/adapter.h"
#include "platform/video/driver.h"

namespace displaytest {

namespace fs = std::filesystem;

// Header fields of a driver file; the defaults make a good driver of `name`.
struct Dvr {
    std::string name = "vga";
    bool mz = true;
    uint16_t ss = 0, sp = 0, min_extra = 0;
    size_t image = video::kDriverImageSize;   // bytes of the load image
    bool tag = true;
    size_t cut = 0;                           // non-zero: the file holds only this many bytes
};

inline std::string dvr_bytes(const Dvr& d) {
    std::string img(d.image, '\0');
    if (d.tag) {
        std::string t = video::driver_load_image(d.name);
        img.replace(0, std::min(img.size(), size_t(32)), t.substr(0, std::min(img.size(), size_t(32))));
    }
    const size_t header = 32;
    size_t total = header + img.size();
    std::string f(header, '\0');
    auto put = [&](size_t at, unsigned v) {
        f[at] = char(v & 0xFF);
        f[at + 1] = char(v >> 8);
    };
    f[0] = d.mz ? 'M' : 'Z';
    f[1] = d.mz ? 'Z' : 'M';
    put(2, unsigned(total % 512));
    put(4, unsigned((total + 511) / 512));
    put(8, header / 16);
    put(10, d.min_extra);
    put(12, 0xFFFF);
    put(14, d.ss);
    put(16, d.sp);
    put(24, 28);
    f += img;
    if (d.cut) f.resize(d.cut);
    return f;
}

struct Sandbox : testing::Test {
    fs::path root;
    std::string out;   // what the program printed
    int exit_code = -1;

    void SetUp() override {
        root = fs::temp_directory_path() /
               ("rovkit-display-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        ::unsetenv("BRAMWICK");
    }
    void TearDown() override {
        ::unsetenv("BRAMWICK");
        dos::capture_console(false);
        fs::remove_all(root);
    }
    // Resets the machine with the sandbox as drives C: and D:.
    void machine(const std::string& extra = "") {
        std::string desc = "clock=manual,drive.C=" + root.string() + ",drive.D=" + root.string();
        if (!extra.empty()) desc += "," + extra;
        pc::Machine::reset(desc);
        dos::capture_console(true);
    }
    // Writes a file under the sandbox (host path relative to it).
    void put(const std::string& rel, const std::string& bytes) {
        fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    void driver(const std::string& rel_dir, const Dvr& d = {}) {
        put(rel_dir + "/" + d.name + ".dvr", dvr_bytes(d));
    }
    // Runs set_graphics; the exit code when the program ended, else -1.
    int set(int mode, int* result = nullptr) {
        exit_code = -1;
        try {
            int r = set_graphics(mode);
            if (result) *result = r;
        } catch (const dos::ExitUnwind& e) {
            exit_code = e.code;
        }
        out = dos::captured_stdout();
        return exit_code;
    }
};

}  // namespace displaytest
