// The build's font converter run as the build runs it, on font files it must refuse: each ends it
// with exit code 1 and a message naming what is wrong, and leaves no output behind.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    std::string err;
};

Outcome mkfont(const fs::path& dir, const std::string& dos, const std::string& sys) {
    std::string cmd = "'" + std::string(ROVKIT_MKFONT) + "' '" + (dir / "m.h").string() + "' '" +
                      (dir / "g.inc").string() + "' '" + dos + "' '" + sys + "' 2>'" + (dir / "err.txt").string() + "'";
    int st = std::system(cmd.c_str());
    Outcome r;
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(dir / "err.txt");
    std::getline(in, r.err);
    return r;
}

class Mkfont : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("mkfont_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // The decompressed bytes of a font file.
    std::string plain(const std::string& gz) {
        std::string out = (dir / "plain.pcf").string();
        EXPECT_EQ(std::system(("gzip -dc '" + gz + "' >'" + out + "'").c_str()), 0);
        std::ifstream in(out, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }
    bool outputs_left() const { return fs::exists(dir / "m.h") || fs::exists(dir / "g.inc"); }
};

TEST_F(Mkfont, TheBuildsFontsConvert) {
    Outcome r = mkfont(dir, ROVKIT_DOS_FONT, ROVKIT_SYSTEM_FONT);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "m.h") && fs::exists(dir / "g.inc"));
}

TEST_F(Mkfont, FontsItCannotUseEndTheBuildWithAMessage) {
    const std::string dos = ROVKIT_DOS_FONT, sys = ROVKIT_SYSTEM_FONT;
    const std::string font_dir = fs::path(dos).parent_path().string();
    struct Case {
        std::string dos, sys, message;
    } cases[] = {
        {(dir / "none.pcf.gz").string(), sys, "cannot open the font file"},
        {write("text.pcf", "STARTFONT 2.1\n"), sys, "not a PCF font"},
        {sys, sys, "the DOS font needs cells 8 pixels wide"},             // 6 pixels wide
        {dos, font_dir + "/9x15.pcf.gz", "the system font needs cells at most 8 pixels wide"},
        {font_dir + "/ter-u16b_iso-8859-1.pcf.gz", sys, "has no glyph for U+263A (code page 437 code 01h)"},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "m.h");
        fs::remove(dir / "g.inc");
        Outcome r = mkfont(dir, c.dos, c.sys);
        EXPECT_EQ(r.code, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("mkfont: ", 0), 0u) << r.err;
        EXPECT_FALSE(outputs_left()) << c.message;
    }
}

// A font file cut anywhere is refused with a message and leaves no output, unless what was cut off is
// nothing the tables need: then the tables come out as from the whole file. Never a read past the end.
TEST_F(Mkfont, ATruncatedFontIsRefusedOrGivesTheSameTables) {
    ASSERT_EQ(mkfont(dir, ROVKIT_DOS_FONT, ROVKIT_SYSTEM_FONT).code, 0);
    // The tables without the first line, which names the files they came from.
    auto read = [&](const char* name) {
        std::ifstream in(dir / name, std::ios::binary);
        std::string s(std::istreambuf_iterator<char>(in), {});
        return s.substr(std::min(s.size(), s.find('\n')));
    };
    const std::string tables = read("g.inc");
    const std::string whole = plain(ROVKIT_DOS_FONT);
    ASSERT_GT(whole.size(), 1000u);
    std::vector<size_t> cuts{0, 3, 4, 8, 100};
    for (size_t n = 1000; n < whole.size(); n += 4099) cuts.push_back(n);
    for (size_t n = whole.size() - 64; n < whole.size(); ++n) cuts.push_back(n);
    int refused = 0;
    for (size_t n : cuts) {
        fs::remove(dir / "m.h");
        fs::remove(dir / "g.inc");
        Outcome r = mkfont(dir, write("cut.pcf", whole.substr(0, n)), ROVKIT_SYSTEM_FONT);
        if (r.code == 0) {
            EXPECT_TRUE(read("g.inc") == tables) << n;
            continue;
        }
        ++refused;
        EXPECT_EQ(r.code, 1) << n;
        EXPECT_EQ(r.err.rfind("mkfont: ", 0), 0u) << n << ": " << r.err;
        EXPECT_FALSE(outputs_left()) << n;
    }
    EXPECT_GT(refused, int(cuts.size()) / 2);
}

}  // namespace
