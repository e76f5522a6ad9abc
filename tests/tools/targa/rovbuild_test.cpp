// rovbuild in process on the simulated PC: Targa files from the test's own writer, in list and
// batch mode, give ROV files whose images (decoded by the independent reader) equal the expected
// dithered screen; the name rules, the failure messages and the exit codes.
#include "tests/support/temp_dir.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
using Screen = std::vector<uint16_t>;

struct Outcome {
    int code;
    std::string out, err;
};

class Rovbuild : public ::testing::Test {
public:
    void SetUp() override {
        dir_ = testdir::scratch("rb_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    // Runs rovbuild with one argument (or none) on a machine with the sandbox as drive C: and the
    // display drivers as drive D:.
    // `arm` runs after the reset, just before the program (to arm faults).
    Outcome run(const char* arg, const std::string& machine = "", const std::function<void()>& arm = {}) {
        std::string desc = "drive.C=" + dir_.string() + ",drive.D=" + std::string(ROVKIT_BIN_DIR) + "/drivers";
        if (!machine.empty()) desc += "," + machine;
        setenv("BRAMWICK", "D:\\", 1);
        std::string prog = "C:\\ROVBUILD.EXE";
        std::vector<char*> argv{prog.data()};
        std::string a = arg ? arg : "";
        if (arg) argv.push_back(a.data());
        argv.push_back(nullptr);
        fs::current_path(dir_);
        pc::Machine::reset(desc);
        dos::capture_console(true);  // after the reset, which ends any capture
        if (arm) arm();
        int code = dos::run_program(rovbuild_main, int(argv.size() - 1), argv.data(), false);
        dos::fault::clear();
        Outcome r{code, dos::captured_stdout(), dos::captured_stderr()};
        dos::capture_console(false);
        return r;
    }

    void text(const char* name, const std::string& body) {
        std::ofstream(dir_ / name, std::ios::binary) << body;
    }
    void targa(const char* name, int w, int h, int t) {
        targatest::write_targa((dir_ / name).string(), w, h, targatest::test_picture(w, h, t));
    }
    rovcheck::Animation decode(const char* name) {
        rovcheck::Animation a;
        EXPECT_EQ(rovcheck::read_rov_file((dir_ / name).string(), a), "") << name;
        return a;
    }
    const fs::path& dir() const { return dir_; }

protected:
    fs::path dir_;
};

// Draws a w x h test picture onto the expected 640 x 480 screen as rovbuild does: centred (or from
// the top left corner when larger than the screen), dithered by image position, cut at the edges.
void draw_expected(Screen& s, int w, int h, int t) {
    std::vector<Rgb> px = targatest::test_picture(w, h, t);
    int cx = 0, cy = 0;
    if (w <= 640 && h <= 480) {
        cx = (640 - w) / 2;
        cy = (480 - h) / 2;
    }
    jitter_init();
    for (int y = 0; y < h && cy + y < 480; ++y)
        for (int x = 0; x < w && x < 640; ++x) {
            const Rgb& p = px[size_t(y) * w + x];
            uint8_t bgr[3] = {p.b, p.g, p.r};
            rgbvary(bgr, 0, x, y);
            s[size_t(cy + y) * 640 + cx + x] = targa_pixel15(bgr);
        }
}

TEST_F(Rovbuild, ListOfThreeSizesGivesTheExpectedScreens) {
    targa("BIG.TGA", 640, 480, 0);
    targa("MID.TGA", 320, 240, 1);
    targa("TINY.TGA", 4, 3, 2);
    text("LIST.DAT", "BIG.TGA\nMID.TGA\nTINY.TGA\n");
    Outcome r = run("@LIST.DAT");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    rovcheck::Animation a = decode("BIG.ROV");
    EXPECT_EQ(a.mode, 26);
    EXPECT_EQ(a.version, 6);
    EXPECT_EQ(a.colors, 32768);
    EXPECT_EQ(a.width, 640);
    EXPECT_EQ(a.height, 480);
    EXPECT_EQ(a.frames, 2);
    EXPECT_EQ(a.extra, 1);
    EXPECT_NE(a.table_offset, 0u);
    for (const rovcheck::Chunk& c : a.prologue) EXPECT_NE(c.type, 2) << "no palette chunk at 32768 colours";
    Screen s(640 * 480, 0);
    draw_expected(s, 640, 480, 0);
    ASSERT_EQ(a.images.size(), 3u);
    EXPECT_TRUE(a.images[0] == s) << "image 1";
    draw_expected(s, 320, 240, 1);
    EXPECT_TRUE(a.images[1] == s) << "image 2 at (160, 120)";
    draw_expected(s, 4, 3, 2);
    EXPECT_TRUE(a.images[2] == s) << "image 3 over the remains of the others";
    EXPECT_TRUE(a.wrapped == a.images[0]);

    // A second run gives the same bytes.
    std::vector<uint8_t> first = rovcheck::load_file((dir_ / "BIG.ROV").string());
    ASSERT_EQ(run("@LIST.DAT").code, 0);
    EXPECT_TRUE(first == rovcheck::load_file((dir_ / "BIG.ROV").string()));
}

TEST_F(Rovbuild, BatchModeTakesTheOutputNames) {
    targa("ORB1.TGA", 8, 6, 0);
    targa("ORB2.TGA", 8, 6, 1);
    text("ANIM.BAT",
         "povray +ibox-orbit.pov +FT -D -oORB1.TGA\r\n"
         "povray +ibox-orbit.pov +FT -D -oORB2.TGA +w8\r\n");
    Outcome r = run("-pANIM.BAT");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    rovcheck::Animation a = decode("ORB1.ROV");
    EXPECT_EQ(a.frames, 1);
    Screen s(640 * 480, 0);
    draw_expected(s, 8, 6, 0);
    EXPECT_TRUE(a.images[0] == s);
    draw_expected(s, 8, 6, 1);
    EXPECT_TRUE(a.images[1] == s);
    // "/P" counts as well as "-p".
    fs::remove(dir_ / "ORB1.ROV");
    EXPECT_EQ(run("/PANIM.BAT").code, 0);
    EXPECT_TRUE(fs::exists(dir_ / "ORB1.ROV"));
}

// Where the input ends: at the end of the list or batch file, at a file that cannot be opened (a
// warning naming it), or at a line without a name (a warning naming the file, the line number and
// the line, unless nothing but blank lines is left; a batch file's first line also says how the
// file must begin).
TEST_F(Rovbuild, WhereTheInputEnds) {
    targa("A.TGA", 6, 4, 0);
    targa("B.TGA", 6, 4, 1);
    struct Case {
        const char* what;
        const char* arg;   // "@X.DAT" (a list) or "-pX.BAT" (a batch file)
        const char* body;
        int code;
        int frames;           // -1: no file; -2: the long-line case
        const char* message;  // on the error stream ("" for no warning of a line without a name)
    } cases[] = {
        {"a missing third file ends the list with a warning", "@X.DAT", "A.TGA\nB.TGA\nGONE.TGA\nA.TGA\n", 0, 1,
         "GONE.TGA"},
        {"a blank line in the middle of a list", "@X.DAT", "A.TGA\n\nB.TGA\n", 0, 0,
         "X.DAT line 2 has no file name: the animation ends here\n"},
        {"blank lines at the end of a list", "@X.DAT", "A.TGA\nB.TGA\n\n \r\n\n", 0, 1, ""},
        {"the last line without a newline keeps its last letter", "@X.DAT", "A.TGA\nB.TGA", 0, 1, ""},
        {"CR LF lines", "@X.DAT", "A.TGA\r\nB.TGA\r\n", 0, 1, ""},
        {"a line too long for the name buffer", "@X.DAT", "", 1, -2, "too long"},
        {"a missing first file makes nothing", "@X.DAT", "GONE.TGA\nA.TGA\n", 1, -1, "no image converted"},
        {"an empty list makes nothing", "@X.DAT", "", 1, -1, "no image converted"},
        {"a rem line in the middle of a batch", "-pX.BAT", "povray -oA.TGA\nrem\npovray -oB.TGA\n", 0, 0,
         "X.BAT line 2 has no output name: the animation ends here\n    rem\n"},
        {"a first line without -o", "-pX.BAT", "@echo off\npovray -oA.TGA\n", 1, -1,
         "X.BAT line 1 has no output name: the animation ends here\n    @echo off\n"
         " the batch file must start with a povray line\n"},
        {"a first line alone", "-pX.BAT", "cls\n", 1, -1, "the batch file must start with a povray line"},
        {"a last line without -o", "-pX.BAT", "povray -oA.TGA\npovray -oB.TGA\necho done\n", 0, 1,
         "X.BAT line 3 has no output name"},
        {"blank lines at the end of a batch", "-pX.BAT", "povray -oA.TGA\n\n\n", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir_ / "A.ROV");
        std::string body = c.body;
        if (c.frames == -2) body = "A.TGA\n" + std::string(120, 'x') + ".TGA\nB.TGA\n";
        text(c.arg[0] == '@' ? "X.DAT" : "X.BAT", body);
        Outcome r = run(c.arg);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.message[0] != '\0') {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("has no"), std::string::npos) << r.err;
        }
        if (c.frames >= 0) {
            EXPECT_EQ(decode("A.ROV").frames, c.frames);
        } else if (c.frames == -1) {
            EXPECT_FALSE(fs::exists(dir_ / "A.ROV"));
        } else {
            EXPECT_EQ(decode("A.ROV").frames, 0) << "the images before the long line are kept";
        }
    }
}

TEST_F(Rovbuild, ArgumentsAndTheScreenMode) {
    text("L.DAT", "A.TGA\n");
    struct Case {
        const char* arg;  // nullptr: no argument
        const char* machine;
        const char* out;
    } cases[] = {
        {nullptr, "", "ROVBUILD - POV ray tracer animation maker\nusage: ROVBUILD <inputfile>\n"},
        {"x", "", "\nInvalid argument...\n"},
        {"@NONE.DAT", "", "\n can't open input file NONE.DAT!\n"},
        {"-pNONE.BAT", "", "\n can't open input file NONE.BAT!\n"},
        {"@L.DAT", "et4000=0", "\n Your graphics card does not support 640x480x32k!\n"},
        {"@L.DAT", "et4000=512", "\n Your graphics card does not support 640x480x32k!\n"},
    };
    for (const Case& c : cases) {
        Outcome r = run(c.arg, c.machine);
        EXPECT_EQ(r.code, 1) << (c.arg ? c.arg : "(none)");
        EXPECT_EQ(r.out.substr(0, std::string(c.out).size()), c.out) << (c.arg ? c.arg : "(none)");
    }
    Outcome usage = run(nullptr);
    EXPECT_NE(usage.out.find("      make an ROV file from the POVRAY batch file anim.bat\n"), std::string::npos);
}

TEST_F(Rovbuild, LargeAndShortImages) {
    // Wider and taller than the screen: drawn from (0, 0), cut at the right and bottom edges.
    targa("HUGE.TGA", 700, 500, 3);
    // A file cut inside its pixels: what is missing is black, with a warning.
    std::vector<uint8_t> b = targatest::targa_bytes(10, 10, targatest::test_picture(10, 10, 4));
    b.resize(18 + 10 * 3 * 4 + 5);
    std::ofstream(dir_ / "CUT.TGA", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
    text("L.DAT", "HUGE.TGA\nCUT.TGA\n");
    Outcome r = run("@L.DAT");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("CUT.TGA"), std::string::npos);
    rovcheck::Animation a = decode("HUGE.ROV");
    Screen s(640 * 480, 0);
    draw_expected(s, 700, 500, 3);
    EXPECT_TRUE(a.images[0] == s);
    // The cut image: rows 0-3 whole, row 4 has one pixel and two bytes of the next, the rest black.
    std::vector<Rgb> px = targatest::test_picture(10, 10, 4);
    for (size_t i = 10 * 4 + 1; i < px.size(); ++i) px[i] = Rgb{};
    px[10 * 4 + 1] = Rgb{0, b[b.size() - 1], b[b.size() - 2]};
    jitter_init();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            uint8_t bgr[3] = {px[size_t(y) * 10 + x].b, px[size_t(y) * 10 + x].g, px[size_t(y) * 10 + x].r};
            rgbvary(bgr, 0, x, y);
            s[size_t(235 + y) * 640 + 315 + x] = targa_pixel15(bgr);
        }
    EXPECT_TRUE(a.images[1] == s);
}

TEST_F(Rovbuild, HeaderClaimingAHugeImage) {
    // 65535 x 65535 pixels claimed, 6 bytes present: drawn from (0, 0), the rest black, no overrun.
    std::vector<uint8_t> b(18, 0);
    b[2] = 2;
    b[12] = b[13] = b[14] = b[15] = 0xFF;
    b[16] = 24;
    b[17] = 0x20;
    for (uint8_t v : {200, 100, 50, 10, 20, 30}) b.push_back(v);
    std::ofstream(dir_ / "LIE.TGA", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
    text("L.DAT", "LIE.TGA\n");
    Outcome r = run("@L.DAT");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("LIE.TGA"), std::string::npos);
    rovcheck::Animation a = decode("LIE.ROV");
    Screen s(640 * 480, 0);
    jitter_init();
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            uint8_t bgr[3] = {0, 0, 0};
            if (y == 0 && x < 2) std::copy(b.begin() + 18 + 3 * x, b.begin() + 21 + 3 * x, bgr);
            rgbvary(bgr, 0, x, y);
            s[size_t(y) * 640 + x] = targa_pixel15(bgr);
        }
    EXPECT_TRUE(a.images[0] == s);
}

TEST_F(Rovbuild, TopDownImageOfOddWidth) {
    // A 639-pixel-wide image lies at x = 0.
    std::vector<Rgb> px = targatest::test_picture(639, 4, 5);
    targatest::write_targa((dir_ / "ODD.TGA").string(), 639, 4, px);
    text("L.DAT", "ODD.TGA\n");
    ASSERT_EQ(run("@L.DAT").code, 0);
    Screen s(640 * 480, 0);
    draw_expected(s, 639, 4, 5);
    EXPECT_TRUE(decode("ODD.ROV").images[0] == s);
}

// Header fields other than the accepted kind's: the image is refused with a message naming the
// file and what it is. A first image makes nothing (exit code 1); a later one ends the input.
TEST_F(Rovbuild, TargaOfAnotherKindIsRefused) {
    targa("GOOD.TGA", 6, 4, 0);
    struct Case {
        const char* what;
        int offset;  // header byte changed
        uint8_t value;
        const char* says;
    } cases[] = {
        {"run-length coded", 2, 10, "(type 10, 24 bits)"},
        {"grey", 2, 3, "(type 3, 24 bits)"},
        {"colour-mapped", 2, 1, "(type 1, 24 bits)"},
        {"32 bits", 16, 32, "(type 2, 32 bits)"},
        {"16 bits", 16, 16, "(type 2, 16 bits)"},
        {"an identification field", 0, 5, "(type 2, 24 bits, an identification field of 5 bytes)"},
        {"a colour map", 1, 1, "(type 2, 24 bits, a colour map)"},
        {"bottom row first", 17, 0x00, "(type 2, 24 bits, bottom row first)"},
        {"right to left", 17, 0x30, "(type 2, 24 bits, right to left)"},
        {"no width", 12, 0, "(type 2, 24 bits, 0 x 4 pixels)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = targatest::targa_bytes(6, 4, targatest::test_picture(6, 4, 1));
        b[size_t(c.offset)] = c.value;
        std::ofstream(dir_ / "ODD.TGA", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
        const std::string says = "ODD.TGA: not an uncompressed 24-bit top-down Targa image " + std::string(c.says);
        fs::remove(dir_ / "ODD.ROV");
        text("L.DAT", "ODD.TGA\nGOOD.TGA\n");
        Outcome first = run("@L.DAT");
        EXPECT_EQ(first.code, 1);
        EXPECT_NE(first.err.find(says), std::string::npos) << first.err;
        EXPECT_NE(first.err.find("no image converted"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir_ / "ODD.ROV"));
        fs::remove(dir_ / "GOOD.ROV");
        text("L.DAT", "GOOD.TGA\nODD.TGA\nGOOD.TGA\n");
        Outcome later = run("@L.DAT");
        EXPECT_EQ(later.code, 0);
        EXPECT_NE(later.err.find(says + "; the animation ends here."), std::string::npos) << later.err;
        EXPECT_EQ(decode("GOOD.ROV").frames, 0);
    }
}

TEST_F(Rovbuild, AFirstImageNamedLikeTheOutputIsNeverOverwritten) {
    struct Case {
        const char* image;  // the first list line
        bool refused;
    };
    const Case cases[] = {{"P.ROV", true}, {".\\p.rov", true}, {"./P.ROV", true}, {"SUB\\P.ROV", false}};
    fs::create_directories(dir_ / "SUB");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::string host = c.image;
        for (char& ch : host)
            if (ch == '\\') ch = '/';
        targa(host.c_str(), 4, 4, 0);
        const auto before = fs::file_size(dir_ / host);
        text("L.DAT", std::string(c.image) + "\n");
        Outcome r = run("@L.DAT");
        if (c.refused) {
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find("would be overwritten by its own output"), std::string::npos) << r.err;
            EXPECT_EQ(fs::file_size(dir_ / host), before);
        } else {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(fs::file_size(dir_ / "SUB" / "P.ROV"), before);  // the image in SUB is kept
            EXPECT_EQ(decode("P.ROV").frames + 1, 1);                 // and the animation is made here
        }
        fs::remove(dir_ / "P.ROV");
        fs::remove(dir_ / "p.rov");
    }
}

TEST_F(Rovbuild, RecorderFailureIsReported) {
    targa("A.TGA", 4, 4, 0);
    text("L.DAT", "A.TGA\n");
    fs::create_directories(dir_ / "A.ROV");  // the output name is taken by a directory
    Outcome r = run("@L.DAT");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("ending the animation .\\A.ROV failed (recorder error 1)"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(dir_ / "A.ROV"));
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A full disk at many byte counts of a small conversion: either the complete new animation or the
// earlier file of its name is left, and the message says that the disk is full.
TEST_F(Rovbuild, FullDiskKeepsTheEarlierFile) {
    targa("A.TGA", 40, 30, 0);
    targa("B.TGA", 40, 30, 1);
    text("L.DAT", "A.TGA\nB.TGA\nA.TGA\n");
    ASSERT_EQ(run("@L.DAT").code, 0);
    const std::vector<uint8_t> whole = rovcheck::load_file((dir_ / "A.ROV").string());
    const uint64_t total = whole.size() + 26;  // the header is written twice
    const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'y'};
    const std::vector<std::string> inputs = files_in(dir_);
    for (uint64_t n = 0; n <= total; n += (n < 120 || n + 120 > total) ? 1 : 53) {
        SCOPED_TRACE("disk full after " + std::to_string(n) + " bytes");
        std::ofstream(dir_ / "A.ROV", std::ios::binary).write(reinterpret_cast<const char*>(earlier.data()), 5);
        Outcome r = run("@L.DAT", "", [n] { dos::fault::disk_full_after(n); });
        EXPECT_EQ(files_in(dir_), inputs);
        const std::vector<uint8_t> now = rovcheck::load_file((dir_ / "A.ROV").string());
        if (n >= total) {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(now, whole);
        } else {
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find("\n disk full while writing .\\A.ROV\n"), std::string::npos) << r.err;
            EXPECT_EQ(now, earlier);
        }
    }
}

// Runs `@L.DAT` (listing A, B, A) over an earlier A.ROV with the nth fault of `arm` for nth = 1 to
// `most`: a run that ends with exit code 0 has made the animation of both images; one that fails
// leaves nothing but the earlier animation of that name. Returns the messages of the failed runs.
std::vector<std::string> run_with_each_fault(Rovbuild& t, int most, const std::function<void(int)>& arm) {
    const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'y'};
    const std::vector<std::string> inputs = {"A.ROV", "A.TGA", "B.TGA", "L.DAT"};
    std::vector<std::string> failures;
    for (int nth = 1; nth <= most; ++nth) {
        SCOPED_TRACE("fault " + std::to_string(nth));
        std::ofstream(t.dir() / "A.ROV", std::ios::binary).write(reinterpret_cast<const char*>(earlier.data()), 5);
        Outcome r = t.run("@L.DAT", "", [&arm, nth] { arm(nth); });
        EXPECT_EQ(files_in(t.dir()), inputs);
        if (r.code == 0) {
            EXPECT_EQ(t.decode("A.ROV").frames, 2);
            continue;
        }
        EXPECT_EQ(rovcheck::load_file((t.dir() / "A.ROV").string()), earlier) << r.err;
        failures.push_back(r.err);
    }
    return failures;
}

bool any_says(const std::vector<std::string>& messages, const std::string& what) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(what) != std::string::npos; });
}

// A read error in a Targa file (its header or its pixels) or in the list is a failure: a message
// naming the file, exit code 1, and nothing but the earlier animation of that name.
TEST_F(Rovbuild, ReadErrorIsAFailure) {
    targa("A.TGA", 700, 3, 0);  // rows wider than the screen: the rest of each row is read too
    targa("B.TGA", 8, 6, 1);
    text("L.DAT", "A.TGA\nB.TGA\nA.TGA\n");
    const auto failures = run_with_each_fault(*this, 40, [](int nth) { dos::fault::fail_read(nth); });
    EXPECT_TRUE(any_says(failures, "error reading targa file"));
    for (const std::string& m : failures) {
        if (m.find("error reading targa file") != std::string::npos) {
            EXPECT_NE(m.find(": no animation made!"), std::string::npos) << m;
        }
    }
}

// Memory that cannot be had, at each DOS allocation in turn (among them the buffers of a later
// image's delta): a run that fails leaves nothing but the earlier animation of that name; one that
// succeeds has every image.
TEST_F(Rovbuild, FailedRecordingKeepsTheEarlierFile) {
    targa("A.TGA", 40, 30, 0);
    targa("B.TGA", 40, 30, 1);
    text("L.DAT", "A.TGA\nB.TGA\nA.TGA\n");
    const auto failures = run_with_each_fault(*this, 60, [](int nth) { dos::fault::fail_alloc(nth); });
    EXPECT_TRUE(any_says(failures, "recording image"));
}

// A read error on the list file is not its end: with the error at each read in turn, a run that
// ends with exit code 0 has either converted every listed image or said where it stopped. The lines
// are 64 bytes, so a refill of the list's stream buffer starts at a line.
TEST_F(Rovbuild, ListReadErrorIsNotTheEndOfTheList) {
    targa("A.TGA", 4, 4, 0);
    targa("B.TGA", 4, 4, 1);
    std::string list;
    const int lines = 12;
    for (int i = 0; i < lines; ++i) {
        std::string name;
        for (int k = 0; k < 29; ++k) name += ".\\";
        list += name + (i % 2 ? "B.TGA\n" : "A.TGA\n");
    }
    ASSERT_EQ(list.size(), size_t(64 * lines));
    text("L.DAT", list);
    bool list_error_seen = false;
    for (int n = 1; n <= 80; ++n) {
        SCOPED_TRACE("read " + std::to_string(n) + " fails");
        fs::remove(dir_ / "A.ROV");
        Outcome r = run("@L.DAT", "", [n] { dos::fault::fail_read(n); });
        if (r.err.find("error reading L.DAT") != std::string::npos) {
            list_error_seen = true;
            EXPECT_EQ(r.code, 1);
        }
        if (r.code != 0) continue;
        rovcheck::Animation a;
        ASSERT_EQ(rovcheck::read_rov_file((dir_ / "A.ROV").string(), a), "");
        if (a.frames + 1 != lines) {
            EXPECT_NE(r.err, "") << "only " << a.frames + 1 << " images, and no word why";
        }
    }
    EXPECT_TRUE(list_error_seen);
}

}  // namespace
