// The built rovbuild program as a subprocess: exit codes, the file it writes in its current
// directory, and the same bytes from two runs.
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

int run_in(const fs::path& dir, const std::string& args) {
    std::string cmd = "cd '" + dir.string() + "' && '" + std::string(ROVKIT_BIN_DIR) + "/rovbuild' " + args +
                      " >out.txt 2>err.txt";
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(RovbuildProgram, ConvertsAListAndReportsFailures) {
    fs::path dir = fs::path(::testing::TempDir()) / "rb_cli";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int t = 0; t < 4; ++t) {
        std::string name = "F" + std::to_string(t) + ".TGA";
        targatest::write_targa((dir / name).string(), 64, 48, targatest::test_picture(64, 48, t), false, true);
    }
    std::ofstream(dir / "FILES.DAT") << "F0.TGA\nF1.TGA\nF2.TGA\nF3.TGA\n";
    ASSERT_EQ(run_in(dir, "@FILES.DAT"), 0);
    rovcheck::Animation a;
    ASSERT_EQ(rovcheck::read_rov_file((dir / "F0.ROV").string(), a), "");
    EXPECT_EQ(a.frames, 3);
    EXPECT_TRUE(a.wrapped == a.images[0]);
    std::vector<uint8_t> first = rovcheck::load_file((dir / "F0.ROV").string());
    ASSERT_EQ(run_in(dir, "@FILES.DAT"), 0);
    EXPECT_TRUE(first == rovcheck::load_file((dir / "F0.ROV").string()));

    EXPECT_EQ(run_in(dir, ""), 1);
    EXPECT_EQ(run_in(dir, "@MISSING.DAT"), 1);
    EXPECT_EQ(run_in(dir, "zz"), 1);
}

}  // namespace
