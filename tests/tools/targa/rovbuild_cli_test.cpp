// The built rovbuild program as a subprocess: exit codes, the file it writes in its current
// directory, and the same bytes from two runs.
#include "tests/support/temp_dir.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "tests/support/rov_reader.h"
#include "tests/support/targa_writer.h"

namespace {

namespace fs = std::filesystem;

// Runs rovbuild through the shell with dir as its current directory. args is pasted in unquoted,
// so the shell splits it into words and an empty string passes no arguments. Output lands in
// out.txt and err.txt inside dir. The result is the exit code, or -1 when the shell did not exit
// normally, for example after a signal.
int run_in(const fs::path& dir, const std::string& args) {
    std::string cmd = "cd '" + dir.string() + "' && '" + std::string(ROVKIT_BIN_DIR) + "/rovbuild' " + args +
                      " >out.txt 2>err.txt";
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(RovbuildProgram, ConvertsAListAndReportsFailures) {
    fs::path dir = testdir::scratch("rb_cli");
    // Leftovers must go first, or an F0.ROV from an earlier run could satisfy the checks below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int t = 0; t < 4; ++t) {
        std::string name = "F" + std::to_string(t) + ".TGA";
        targatest::write_targa((dir / name).string(), 64, 48, targatest::test_picture(64, 48, t), false, true);
    }
    // The temporary stream closes at the end of the statement, so the list is complete on disk
    // before rovbuild reads it.
    std::ofstream(dir / "FILES.DAT") << "F0.TGA\nF1.TGA\nF2.TGA\nF3.TGA\n";
    ASSERT_EQ(run_in(dir, "@FILES.DAT"), 0);
    rovcheck::Animation a;
    ASSERT_EQ(rovcheck::read_rov_file((dir / "F0.ROV").string(), a), "");
    // The count is one less than the images listed: four give 3 here, and two give 1 in the
    // POV-Ray test.
    EXPECT_EQ(a.frames, 3);
    EXPECT_TRUE(a.wrapped == a.images[0]);
    // Kept in memory because the second run uses the same output name.
    std::vector<uint8_t> first = rovcheck::load_file((dir / "F0.ROV").string());
    ASSERT_EQ(run_in(dir, "@FILES.DAT"), 0);
    EXPECT_TRUE(first == rovcheck::load_file((dir / "F0.ROV").string()));

    EXPECT_EQ(run_in(dir, ""), 1);
    EXPECT_EQ(run_in(dir, "@MISSING.DAT"), 1);
    EXPECT_EQ(run_in(dir, "zz"), 1);
}

// A real render: POV-Ray's Targa files (top row first, with a footer) from the example scene, in
// batch mode; each image's pixels as Pillow reads the Targa, within the dither's one step.
TEST(RovbuildProgram, ConvertsPovRayOutput) {
    if (std::system("command -v povray >/dev/null 2>&1") != 0) GTEST_SKIP() << "POV-Ray is not installed";
    fs::path dir = testdir::scratch("rb_povray");
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(fs::path(ROVKIT_SOURCE_DIR) / "examples" / "orbit.pov", dir / "orbit.pov");
    std::ofstream(dir / "anim.bat") << "povray +Iorbit.pov +W48 +H36 -A +K0.0 +FT -D -oorb1.tga\n"
                                    << "povray +Iorbit.pov +W48 +H36 -A +K0.5 +FT -D -oorb2.tga\n";
    // Each string carries the clock value and the output option together; the names must match
    // those in anim.bat, which is only read by rovbuild.
    for (const char* k : {"0.0 -oorb1.tga", "0.5 -oorb2.tga"}) {
        std::string cmd = "cd '" + dir.string() + "' && povray +Iorbit.pov +W48 +H36 -A +K" + k +
                          " +FT -D >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    ASSERT_EQ(run_in(dir, "-panim.bat"), 0);
    rovcheck::Animation a;
    ASSERT_EQ(rovcheck::read_rov_file((dir / "orb1.ROV").string(), a), "");
    ASSERT_EQ(a.frames, 1);
    for (int k = 0; k < 2; ++k) {
        std::string tga = (dir / ("orb" + std::to_string(k + 1) + ".tga")).string();
        std::string cmd = std::string(ROVKIT_HOST_PYTHON) +
                          " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                          "sys.stdout.buffer.write(im.tobytes())\" '" + tga + "'";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::vector<uint8_t> rgb(48 * 36 * 3);
        size_t got = std::fread(rgb.data(), 1, rgb.size(), p);
        pclose(p);
        // A failed Python run shows up here as a short read.
        ASSERT_EQ(got, rgb.size());
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 48; ++x) {
                // The 48 x 36 picture sits centred in a 640 x 480 frame: (640 - 48) / 2 = 296 and
                // (480 - 36) / 2 = 222.
                uint16_t v = a.images[size_t(k)][size_t(222 + y) * 640 + 296 + x];
                const uint8_t* c = &rgb[(size_t(y) * 48 + x) * 3];
                // Five bits per component, red highest.
                int comp[3] = {(v >> 10) & 31, (v >> 5) & 31, v & 31};
                for (int i = 0; i < 3; ++i) {
                    // A source value of 100 gives 100 >> 3 = 12, so 12 or 13 passes; 255 gives 31,
                    // the top of the range, so only 31 does.
                    int d = comp[i] - (c[i] >> 3);
                    ASSERT_TRUE(d == 0 || d == 1 || (c[i] >= 248 && comp[i] == 31))
                        << "image " << k + 1 << " (" << x << "," << y << ") component " << i;
                }
            }
    }
}

}  // namespace
