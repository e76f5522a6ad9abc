// stillbuild in process: a single Targa to a 15-bit TIFF (pixels read back by ImageMagick), a
// list to a ROV next to the first image, and the refusals with their messages and exit codes.
#include "tests/support/temp_dir.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tests/support/rov_reader.h"
#include "tests/support/targa_writer.h"
#include "tools/targa/targa.h"

namespace {

namespace fs = std::filesystem;
using targatest::Rgb;

// What one run leaves behind: the exit code and the text of both console streams, copied out
// before the capture is switched off.
struct Outcome {
    int code;
    std::string out, err;
};

// Gives each test its own scratch directory, which run() mounts as drive C: with the display
// drivers as drive D:. Files made by a test are therefore seen by the program under their bare
// names.
class Stillbuild : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testdir::scratch("sb_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Leftovers from an earlier run of the same test must go first, because the tests check
        // which files exist and how many there are.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "REN");
    }
    // A null arg runs the program without arguments. The optional arm sets a fault for this run
    // only: it is called once the machine is set up, and the fault is cleared as soon as the
    // program returns.
    Outcome run(const char* arg, const std::function<void()>& arm = {}) {
        std::string desc = "drive.C=" + dir_.string() + ",drive.D=" + std::string(ROVKIT_BIN_DIR) + "/drivers";
        setenv("BRAMWICK", "D:\\", 1);
        // argv holds pointers into these two strings, so both must stay alive and unchanged until
        // the program has returned.
        std::string prog = "C:\\STILLBLD.EXE", a = arg ? arg : "";
        std::vector<char*> argv{prog.data()};
        if (arg) argv.push_back(a.data());
        // The closing null is not counted in argc, hence the size() - 1 below: 2 with an argument,
        // 1 without.
        argv.push_back(nullptr);
        fs::current_path(dir_);
        pc::Machine::reset(desc);
        dos::capture_console(true);  // after the reset, which ends any capture
        if (arm) arm();
        int code = dos::run_program(stillbuild_main, int(argv.size() - 1), argv.data(), false);
        dos::fault::clear();
        Outcome r{code, dos::captured_stdout(), dos::captured_stderr()};
        dos::capture_console(false);
        return r;
    }
    void targa(const char* name, int w, int h, int t) {
        targatest::write_targa((dir_ / name).string(), w, h, targatest::test_picture(w, h, t));
    }
    fs::path dir_;
};

// The expected 640 x 480 screen, row by row: each pixel goes straight to its 15-bit value without
// the rgbvary step, so an image dithered by position would not compare equal.
std::vector<uint16_t> undithered(int t) {
    std::vector<Rgb> px = targatest::test_picture(640, 480, t);
    std::vector<uint16_t> s;
    for (const Rgb& p : px) {
        uint8_t bgr[3] = {p.b, p.g, p.r};
        // targa_pixel15 takes the bytes in Targa order, blue first.
        s.push_back(targa_pixel15(bgr));
    }
    return s;
}

TEST_F(Stillbuild, SingleImageToTiff) {
    targa("PIC.TGA", 640, 480, 2);
    Outcome r = run("PIC.TGA");
    ASSERT_EQ(r.code, 0) << r.err;
    // Checked ahead of the skip below, so a missing TIFF file fails the test even where
    // ImageMagick is not installed.
    ASSERT_TRUE(fs::exists(dir_ / "PIC.TIF"));
    // ImageMagick reads the 5-5-5 file; each 8-bit component >> 3 is the 15-bit component.
    if (std::system("/usr/bin/convert -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    // The rgb: output is bare pixel data, three bytes each and no header, so a full image is 640 *
    // 480 * 3 = 921600 bytes. If the conversion fails, the read comes up short and the size check
    // stops the test.
    std::string cmd = "/usr/bin/convert '" + (dir_ / "PIC.TIF").string() + "' -depth 8 rgb:- 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> rgb(640 * 480 * 3);
    size_t got = std::fread(rgb.data(), 1, rgb.size(), p);
    pclose(p);
    ASSERT_EQ(got, rgb.size());
    std::vector<uint16_t> want = undithered(2);
    for (size_t i = 0; i < want.size(); ++i) {
        // Packs red into bits 10-14, green into 5-9 and blue into 0-4. For example, 255, 128, 8
        // shift down to 31, 16, 1 and give 31744 + 512 + 1 = 32257.
        uint16_t v = uint16_t(((rgb[i * 3] >> 3) << 10) | ((rgb[i * 3 + 1] >> 3) << 5) | (rgb[i * 3 + 2] >> 3));
        // Stops at the first wrong pixel, since one shifted row could otherwise report thousands.
        ASSERT_EQ(v, want[i]) << "pixel " << i;
    }
}

TEST_F(Stillbuild, ListGivesTheAnimationNextToTheFirstImage) {
    targa("REN/FRAME1.TGA", 640, 480, 0);
    targa("REN/FRAME2.TGA", 640, 480, 1);
    // The fourth line names an image that does exist, so skipping the blank line instead of
    // stopping there would give a third image and a frame count of 2.
    std::ofstream(dir_ / "LIST.DAT") << "REN\\FRAME1.TGA\nREN\\FRAME2.TGA\n\nREN\\FRAME1.TGA\n";
    Outcome r = run("@LIST.DAT");
    ASSERT_EQ(r.code, 0) << r.err;
    rovcheck::Animation a;
    ASSERT_EQ(rovcheck::read_rov_file((dir_ / "REN" / "FRAME1.ROV").string(), a), "");
    // The count leaves out the first image: two images make one frame.
    EXPECT_EQ(a.frames, 1) << "the empty third line ends the list";
    EXPECT_TRUE(a.images[0] == undithered(0));
    EXPECT_TRUE(a.images[1] == undithered(1));
}

TEST_F(Stillbuild, RefusalsAndUsage) {
    targa("SMALL.TGA", 320, 240, 0);
    // Targa data under a TIFF name: the image itself is acceptable, and the output name made from
    // it is the input's own.
    targa("X.TIF", 640, 480, 0);
    // The last argument has the rows stored bottom first, which is the reason given in the refusal
    // expected for UP.TGA.
    targatest::write_targa((dir_ / "UP.TGA").string(), 640, 480, targatest::test_picture(640, 480, 0), true);
    auto before = fs::file_size(dir_ / "X.TIF");
    struct Case {
        const char* arg;
        const char* message;  // on the error stream, or the start of the standard output
        bool on_stdout;
    } cases[] = {
        {nullptr, "STILLBUILD - POV ray tracer animation maker\nusage: STILLBUILD <inputfile>\n", true},
        {"@NONE.DAT", "\n can't open input file NONE.DAT!\n", true},
        {"GONE.TGA", "couldn't open targa file GONE.TGA\n", true},
        // A missing input is reported as missing, whatever its output name would be.
        {"GONE.TIF", "couldn't open targa file GONE.TIF\n", true},
        {"UP.TGA", "UP.TGA: not an uncompressed 24-bit top-down Targa image (type 2, 24 bits, bottom row first)!",
         false},
        {"SMALL.TGA", "is not a 640x480 image", false},
        {"X.TIF", "would be overwritten", false},
    };
    for (const Case& c : cases) {
        Outcome r = run(c.arg);
        EXPECT_EQ(r.code, 1) << (c.arg ? c.arg : "(none)");
        if (c.on_stdout) {
            // Standard output has to begin with the message, whereas the error stream may hold it
            // anywhere.
            EXPECT_EQ(r.out.substr(0, std::string(c.message).size()), c.message);
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(fs::file_size(dir_ / "X.TIF"), before) << "the input is never overwritten";
    EXPECT_FALSE(fs::exists(dir_ / "SMALL.TIF"));
    EXPECT_FALSE(fs::exists(dir_ / "UP.TIF"));
}

// A full disk while the TIFF file is written, or a read error in the image: a message, exit code 1,
// and the earlier TIFF file of that name untouched.
TEST_F(Stillbuild, FailuresKeepTheEarlierTiff) {
    targa("PIC.TGA", 640, 480, 2);
    ASSERT_EQ(run("PIC.TGA").code, 0);
    // The size of a complete file places one of the faults below 20 bytes before the end, so that
    // case follows any change in the file's length.
    const auto whole = rovcheck::load_file((dir_ / "PIC.TIF").string());
    struct Case {
        const char* what;
        std::function<void()> arm;
        const char* message;
    } cases[] = {
        {"disk full at the start", [] { dos::fault::disk_full_after(0); }, "\n disk full while writing PIC.TIF\n"},
        {"disk full in the rows", [] { dos::fault::disk_full_after(5000); }, "\n disk full while writing PIC.TIF\n"},
        {"disk full at the directory", [&] { dos::fault::disk_full_after(whole.size() - 20); },
         "\n disk full while writing PIC.TIF\n"},
        {"a row that cannot be written", [] { dos::fault::fail_write(30); }, "can't save PIC.TIF (TIFF error -3)"},
        {"a read error in the pixels", [] { dos::fault::fail_read(40); },
         "\n error reading targa file PIC.TGA: no TIFF file made!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written afresh for each case, so a file damaged by one case cannot affect the next.
        std::ofstream(dir_ / "PIC.TIF", std::ios::binary) << "earlier";
        Outcome r = run("PIC.TGA", c.arm);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        std::ifstream in(dir_ / "PIC.TIF", std::ios::binary);
        std::stringstream kept;
        kept << in.rdbuf();
        EXPECT_EQ(kept.str(), "earlier");
        size_t files = 0;
        // Counting files also catches a partial output left under another name. The REN directory
        // is not a regular file and is not counted.
        for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 2u) << "PIC.TGA and PIC.TIF only";
    }
}

// A list whose recording fails at a DOS allocation (each in turn, among them a later image's delta
// buffers): exit code 1 and the earlier animation of that name untouched; a run that succeeds has
// both images.
TEST_F(Stillbuild, FailedRecordingKeepsTheEarlierAnimation) {
    targa("A.TGA", 640, 480, 0);
    targa("B.TGA", 640, 480, 1);
    std::ofstream(dir_ / "L.DAT") << "A.TGA\nB.TGA\n";
    // Without this flag the loop would pass even if no allocation failure ever struck during
    // recording.
    bool failed_recording = false;
    // The limit need not match the number of allocations made: a fault numbered beyond the last
    // one never strikes, and that run is checked as a success.
    for (int nth = 1; nth <= 60; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        std::ofstream(dir_ / "A.ROV", std::ios::binary) << "earlier";
        Outcome r = run("@L.DAT", [nth] { dos::fault::fail_alloc(nth); });
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
        // Checked before the exit code is looked at, so neither a successful nor a failed run may
        // leave an extra file.
        EXPECT_EQ(files, 4u) << "A.TGA, B.TGA, L.DAT and A.ROV only";
        if (r.code == 0) {
            rovcheck::Animation a;
            ASSERT_EQ(rovcheck::read_rov_file((dir_ / "A.ROV").string(), a), "");
            EXPECT_EQ(a.frames, 1);
            continue;
        }
        if (r.err.find("recording image") != std::string::npos) failed_recording = true;
        std::ifstream in(dir_ / "A.ROV", std::ios::binary);
        std::stringstream kept;
        kept << in.rdbuf();
        EXPECT_EQ(kept.str(), "earlier") << r.err;
    }
    EXPECT_TRUE(failed_recording);
}

}  // namespace
