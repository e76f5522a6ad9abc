// Path normalisation and pattern matching: tables of cases on a machine with a known current drive
// and directories, the bounds of the component list and of the destination, the drive's current
// directory when DOS cannot give it, and a differential check of the matcher against fnmatch(3).
#include "drawkit/wildcard.h"
#include "drawkit/globals.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tests/support/dos_sandbox.h"

#include <fnmatch.h>
#include <cstring>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace {

// Drive C: the sandbox with current directory WORK; drive A: a second directory with current
// directory DISKS; C is the current drive.
class Paths : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(sb.host("WORK"));
        std::filesystem::create_directories(a_dir + "/DISKS");
        sb.reset("drive.A=" + a_dir);
        ASSERT_EQ(chdir("C:\\WORK"), 0);
        ASSERT_EQ(chdir("A:\\DISKS"), 0);
    }
    void TearDown() override { std::filesystem::remove_all(a_dir); }

    static int chdir(const char* path) {
        pc::Regs r;
        r.set_ah(0x3B);
        r.ds_ptr = const_cast<char*>(path);
        pc::int86(0x21, r);
        return r.carry() ? r.ax : 0;
    }
    static std::string normal(const std::string& in, size_t size = 200, int* result = nullptr) {
        std::string dest(size, '#');
        const int r = normalise_path(dest.data(), size, in.c_str());
        if (result) *result = r;
        return r == PATH_OK ? std::string(dest.c_str()) : "refused";
    }

    dostest::DosSandbox sb;
    std::string a_dir = sb.dir() + "-a";
};

TEST_F(Paths, NormalisesToOneAbsoluteUpperCasePath) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"c:/proj/../dos/./x.srf", "C:\\DOS\\X.SRF"},
        {"C:/..", "C:\\"},
        {"C:\\A\\B\\..\\..\\..\\C", "C:\\C"},
        {"/var/a", "C:\\VAR\\A"},
        {"x.srf", "C:\\WORK\\X.SRF"},
        {"..\\..\\..", "C:\\"},
        {".", "C:\\WORK"},
        {"", "C:\\WORK"},
        {"C:", "C:\\WORK"},
        {"a:x", "A:\\DISKS\\X"},
        {"A:/", "A:\\"},
        {"C:/WORK/", "C:\\WORK"},
        {"c:\\Work/Sub\\file.Txt", "C:\\WORK\\SUB\\FILE.TXT"},
        {"C:\\WORK//X", "C:\\WORK\\X"},     // a doubled separator is one
        {"C://WORK", "C:\\\\WORK"},           // the root's separator is stepped over once
        {"a///b", "C:\\WORK\\A\\\\B"},       // a third in a row is an empty component
        {"C:\\.\\.\\SUB\\.", "C:\\SUB"},
        {"c:/\xE9t\xE9/x", "C:\\\xE9T\xE9\\X"},  // only ASCII letters change case
    };
    for (const auto& c : cases) EXPECT_EQ(normal(c.in), c.out) << c.in;
}

TEST_F(Paths, LongInputsAndSmallDestinations) {
    // 62 components fit; 63 (62 under C:\WORK), or 64 in a 127-character relative path, do not.
    std::string p62 = "C:", rel62, rel64;
    for (int i = 0; i < 62; ++i) p62 += "/A";
    for (int i = 0; i < 62; ++i) rel62 += i ? "/A" : "A";
    for (int i = 0; i < 64; ++i) rel64 += i ? "/A" : "A";
    ASSERT_EQ(rel64.size(), 127u);
    EXPECT_EQ(normal(p62).size(), 2 + 62 * 2u);
    EXPECT_EQ(normal(rel62), "refused");
    EXPECT_EQ(normal(rel64), "refused");
    // 128 characters or more pass through unchanged when the destination holds them.
    const std::string long128 = "c:/" + std::string(125, 'x');
    EXPECT_EQ(normal(long128, 200), long128);
    EXPECT_EQ(normal(long128, 128), "refused");
    // The destination's size decides: the result and its terminator, or nothing changes.
    int r = 0;
    std::string dest(8, '#');
    EXPECT_EQ(normalise_path(dest.data(), 7, "x"), PATH_TOO_LONG);
    EXPECT_EQ(dest, std::string(8, '#'));
    EXPECT_EQ(normal("C:\\WORK", 8, &r), "C:\\WORK");
    EXPECT_EQ(r, PATH_OK);
    EXPECT_EQ(normal("x.srf", 13), "refused");  // C:\WORK\X.SRF needs 14
    EXPECT_EQ(normal("x.srf", 14), "C:\\WORK\\X.SRF");
}

TEST_F(Paths, CurrentDirectoryFallsBackToTheRoot) {
    char buf[CURDIR_SIZE];
    EXPECT_STREQ(current_directory('c', buf, sizeof buf), "C:\\WORK");
    EXPECT_STREQ(current_directory('A', buf, sizeof buf), "A:\\DISKS");
    // A drive that does not exist, and a directory too long for DOS's 64 bytes.
    EXPECT_STREQ(current_directory('Q', buf, sizeof buf), "Q:\\");
    const std::string deep = "WORK\\" + std::string(40, 'D') + "\\" + std::string(30, 'E');
    std::filesystem::create_directories(sb.host("WORK/" + std::string(40, 'D') + "/" + std::string(30, 'E')));
    ASSERT_EQ(chdir(("C:\\" + deep).c_str()), 0);
    EXPECT_STREQ(current_directory('C', buf, sizeof buf), "C:\\");
    ASSERT_EQ(chdir("C:\\WORK"), 0);
    // A destination too small for the directory gets the root.
    char small[6];
    EXPECT_STREQ(current_directory('C', small, sizeof small), "C:\\");
    // Abort in the critical-error box (the handler sets fatal_error and answers ignore): the root.
    pc::set_vector(0x24, pc::far_code(
                             [](pc::Regs& regs) {
                                 fatal_error = 1;
                                 regs.set_al(0);
                             },
                             "test.abort"));
    dos::fault::critical_error_next(2);
    EXPECT_STREQ(current_directory('C', buf, sizeof buf), "C:\\");
    EXPECT_EQ(fatal_error, 1);
    EXPECT_EQ(normal("x"), "C:\\WORK\\X");  // the next call clears the flag and reads again
    EXPECT_EQ(fatal_error, 0);
}

// A pattern in a heap block of exactly its length, so a read past its end is caught.
int match(const char* name, const std::string& pattern, bool via_match_pattern = true) {
    std::unique_ptr<char[]> p(new char[pattern.size() + 1]);
    std::memcpy(p.get(), pattern.c_str(), pattern.size() + 1);
    return via_match_pattern ? match_pattern(name, p.get()) : glob_match(name, p.get());
}

TEST(Wildcards, MatchTable) {
    struct Case {
        const char* name;
        const char* pattern;
        int result;
    } cases[] = {
        {"README", "*.*", 1},
        {"", "*.*", 0},
        {"SURF.SRF", "*.srf", 1},
        {"SURF.SRF", "*.SR", 0},
        {"SURF.SRF", "S?RF.*", 1},
        {"SRF", "?SRF", 0},
        {"A.SRF", "[a-c]*", 0},   // set members compare with case
        {"A.SRF", "[A-C]*", 1},
        {"A.SRF", "[!A-C]*", 0},
        {"D.SRF", "[!A-C]*", 1},
        {"A", "[\\101]", 1},      // octal escape
        {"]X", "[\\]]X", 1},      // an escaped closing bracket is a member
        {"AX", "[A\\]]X", 1},     // ... also after a hit
        {"\\X", "[A\\]]X", 0},
        {"AZZZ", "[AB", 1},       // a set never closed: the rest of the name is not examined
        {"BQ", "[AB", 1},
        {"CQ", "[AB", 0},
        {"\\", "[\\", 1},         // a trailing backslash is a literal
        {"-", "[a-", 1},          // and a trailing minus
        {"A", "[a-", 0},
        {"B", "[a-", 0},
        {"", "*", 1},
        {"", "[A]", 0},
        {"ABC", "A*C*", 1},
        {"A.B.C", "*.C", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(match(c.name, c.pattern), c.result) << c.name << " ~ " << c.pattern;
}

TEST(Wildcards, AgreeWithFnmatchWithoutSets) {
    std::mt19937 rng(18);
    const char alphabet[] = "AB.*?";
    auto word = [&](int max, int letters) {
        std::string s;
        const int n = int(rng() % unsigned(max + 1));
        for (int i = 0; i < n; ++i) s += alphabet[rng() % unsigned(letters)];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string name = word(8, 3), pattern = word(6, 5);
        const int want = fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
        ASSERT_EQ(match(name.c_str(), pattern, false), want) << name << " ~ " << pattern;
    }
}

}  // namespace
