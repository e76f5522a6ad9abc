// Targa files written by Pillow and ImageMagick, of every kind those programs make, through rovbuild:
// top-down uncompressed 24-bit files convert exactly (each pixel as Pillow reads the file, dithered
// as the program does); every other kind is refused with a message naming the file and what it is.
#include "tests/support/temp_dir.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tests/support/rov_reader.h"
#include "tools/targa/targa.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code;
    std::string err;
};

class TargaKinds : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("/usr/bin/convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
        std::string probe = std::string(ROVKIT_HOST_PYTHON) + " -c 'import PIL' >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "no Pillow";
        dir_ = testdir::scratch("tk_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // ImageMagick's built-in photograph of a rose (70 x 46) is the picture of every file.
        ASSERT_EQ(shell("/usr/bin/convert rose: rose.png"), 0);
    }
    int shell(const std::string& cmd) const {
        return std::system(("cd '" + dir_.string() + "' && " + cmd + " >/dev/null 2>&1").c_str());
    }
    // Writes `file` from rose.png with Pillow: `save` is the call on the image `im`.
    void pillow(const char* file, const char* convert, const char* save_args) const {
        std::string py = "from PIL import Image; im = Image.open('rose.png').convert('" + std::string(convert) +
                         "'); im.save('" + file + "'" + save_args + ")";
        ASSERT_EQ(shell(std::string(ROVKIT_HOST_PYTHON) + " -c \"" + py + "\""), 0) << file;
    }
    void magick(const char* file, const char* options) const {
        ASSERT_EQ(shell(std::string("/usr/bin/convert rose: ") + options + " " + file), 0) << file;
    }
    Outcome run(const std::string& list) {
        std::ofstream(dir_ / "L.DAT") << list;
        std::string desc = "drive.C=" + dir_.string() + ",drive.D=" + std::string(ROVKIT_BIN_DIR) + "/drivers";
        setenv("BRAMWICK", "D:\\", 1);
        std::string prog = "C:\\ROVBUILD.EXE", arg = "@L.DAT";
        char* argv[] = {prog.data(), arg.data(), nullptr};
        fs::current_path(dir_);
        pc::Machine::reset(desc);
        dos::capture_console(true);
        int code = dos::run_program(rovbuild_main, 2, argv, false);
        Outcome r{code, dos::captured_stderr()};
        dos::capture_console(false);
        return r;
    }
    // The file's pixels as Pillow reads it (it honours the origin bit): 3 bytes a pixel, top row first.
    std::vector<uint8_t> pillow_rgb(const char* file, int w, int h) const {
        std::string cmd = std::string(ROVKIT_HOST_PYTHON) +
                          " -c \"import sys; from PIL import Image; "
                          "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" +
                          (dir_ / file).string() + "'";
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        FILE* p = popen(cmd.c_str(), "r");
        size_t got = p ? std::fread(rgb.data(), 1, rgb.size(), p) : 0;
        if (p) pclose(p);
        EXPECT_EQ(got, rgb.size()) << file;
        return rgb;
    }
    fs::path dir_;
};

TEST_F(TargaKinds, TopDownFilesConvertExactly) {
    pillow("PILTOP.TGA", "RGB", ", orientation=1");
    magick("IMTOP.TGA", "-orient TopLeft");
    for (const char* file : {"PILTOP.TGA", "IMTOP.TGA"}) {
        SCOPED_TRACE(file);
        Outcome r = run(std::string(file) + "\n");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        rovcheck::Animation a;
        std::string rov = fs::path(file).stem().string() + ".ROV";
        ASSERT_EQ(rovcheck::read_rov_file((dir_ / rov).string(), a), "");
        std::vector<uint8_t> rgb = pillow_rgb(file, 70, 46);
        std::vector<uint16_t> want(640 * 480, 0);
        jitter_init();
        for (int y = 0; y < 46; ++y)
            for (int x = 0; x < 70; ++x) {
                const uint8_t* c = &rgb[(size_t(y) * 70 + x) * 3];
                uint8_t bgr[3] = {c[2], c[1], c[0]};
                rgbvary(bgr, 0, x, y);
                want[size_t(217 + y) * 640 + 285 + x] = targa_pixel15(bgr);
            }
        EXPECT_TRUE(a.images[0] == want);
    }
}

TEST_F(TargaKinds, OtherKindsAreRefused) {
    pillow("PILTOP.TGA", "RGB", ", orientation=1");
    struct Kind {
        const char* file;
        const char* what;  // in the message, after "not an uncompressed 24-bit top-down Targa image "
    } kinds[] = {
        {"PILUP.TGA", "(type 2, 24 bits, bottom row first)"},
        {"PILID.TGA", "(type 2, 24 bits, an identification field of 6 bytes)"},
        {"PILRGBA.TGA", "(type 2, 32 bits)"},
        {"PILRLE.TGA", "(type 10, 24 bits)"},
        {"PILGREY.TGA", "(type 3, 8 bits)"},
        {"PILGREYA.TGA", "(type 3, 16 bits)"},
        {"PILMAP.TGA", "(type 1, 8 bits)"},
        {"IMUP.TGA", "(type 2, 24 bits, bottom row first)"},
        {"IMRLE.TGA", "(type 10, 24 bits)"},
        {"IMMAP.TGA", "(type 1, 8 bits)"},
        {"IMGREY.TGA", "(type 3, 8 bits)"},
        {"IMRGBA.TGA", "(type 2, 32 bits)"},
        {"IM16.TGA", "(type 2, 16 bits)"},
        {"EMPTY.TGA", "(type 2, 24 bits, 0 x 0 pixels)"},
    };
    pillow("PILUP.TGA", "RGB", "");
    pillow("PILID.TGA", "RGB", ", orientation=1, id_section=b'rovkit'");
    pillow("PILRGBA.TGA", "RGBA", ", orientation=1");
    pillow("PILRLE.TGA", "RGB", ", orientation=1, compression='tga_rle'");
    pillow("PILGREY.TGA", "L", ", orientation=1");
    pillow("PILGREYA.TGA", "LA", ", orientation=1");
    pillow("PILMAP.TGA", "P", ", orientation=1");
    magick("IMUP.TGA", "");
    magick("IMRLE.TGA", "-orient TopLeft -compress RLE");
    magick("IMMAP.TGA", "-orient TopLeft -type Palette");
    magick("IMGREY.TGA", "-orient TopLeft -type Grayscale");
    magick("IMRGBA.TGA", "-orient TopLeft -alpha on");
    magick("IM16.TGA", "-orient TopLeft -depth 5");
    // Neither program writes an empty image: the header of one, as a top-down 24-bit file.
    std::vector<char> empty(18, 0);
    empty[2] = 2;
    empty[16] = 24;
    empty[17] = 0x20;
    std::ofstream(dir_ / "EMPTY.TGA", std::ios::binary).write(empty.data(), long(empty.size()));
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.file);
        const std::string says =
            std::string(k.file) + ": not an uncompressed 24-bit top-down Targa image " + k.what;
        // As the first image: nothing is made, exit code 1.
        Outcome first = run(std::string(k.file) + "\nPILTOP.TGA\n");
        EXPECT_EQ(first.code, 1);
        EXPECT_NE(first.err.find(says), std::string::npos) << first.err;
        EXPECT_FALSE(fs::exists(dir_ / (fs::path(k.file).stem().string() + ".ROV")));
        // Later in the list: the input ends there with the warning.
        Outcome later = run(std::string("PILTOP.TGA\n") + k.file + "\nPILTOP.TGA\n");
        EXPECT_EQ(later.code, 0);
        EXPECT_NE(later.err.find(says + "; the animation ends here."), std::string::npos) << later.err;
        rovcheck::Animation a;
        ASSERT_EQ(rovcheck::read_rov_file((dir_ / "PILTOP.ROV").string(), a), "");
        EXPECT_EQ(a.frames, 0);
    }
}

}  // namespace
