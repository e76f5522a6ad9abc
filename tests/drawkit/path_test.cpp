// splitpath and makepath: the split and join rules on whole components.
#include <gtest/gtest.h>

#include <string>

#include "drawkit/path.h"

namespace {

// One row holds a path and the pieces expected from it. In every row the four pieces put end to
// end give the path again: the drive keeps its colon, the directory its closing separator and the
// extension its dot.
struct Split {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
};

class SplitPath : public testing::TestWithParam<Split> {};

TEST_P(SplitPath, GivesTheComponents) {
    const Split& c = GetParam();
    // Each buffer starts as "?" so that a missing piece has to be written as an empty string. If
    // splitpath left a buffer alone, "?" would be compared with "" and the case would fail.
    char drive[MAXDRIVE] = "?", dir[MAXDIR] = "?", name[MAXFILE] = "?", ext[MAXEXT] = "?";
    splitpath(c.path, drive, dir, name, ext);
    EXPECT_STREQ(drive, c.drive);
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(ext, c.ext);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitPath,
    testing::Values(
        Split{"C:\\A.B\\NAME.EXT", "C:", "\\A.B\\", "NAME", ".EXT"},
        // Whole components: the extension is everything from the first dot of the name on.
        Split{"ARCHIVE.TAR.GZ", "", "", "ARCHIVE", ".TAR.GZ"},
        Split{"D:\\TOOLS\\PROG.EXE", "D:", "\\TOOLS\\", "PROG", ".EXE"},
        Split{"C:\\A VERY LONG DIRECTORY NAME\\a long file name.jpeg", "C:",
              "\\A VERY LONG DIRECTORY NAME\\", "a long file name", ".jpeg"},
        Split{"C:\\DRV\\drivers/vga.dvr", "C:", "\\DRV\\drivers/", "vga", ".dvr"},
        // The last '/' decides before any '\'.
        Split{"\\A/B\\C.TXT", "", "\\A/", "B\\C", ".TXT"},
        Split{"NOEXT", "", "", "NOEXT", ""},
        Split{"C:", "C:", "", "", ""},
        Split{"C:NAME.X", "C:", "", "NAME", ".X"},
        Split{"DIR\\", "", "DIR\\", "", ""},
        Split{".profile", "", "", "", ".profile"},
        Split{"", "", "", "", ""}));

// The pieces stand in the order makepath takes them, with the expected result last. A null piece
// counts as an empty one, as the NAME row shows.
struct Make {
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
    const char* path;
};

class MakePath : public testing::TestWithParam<Make> {};

TEST_P(MakePath, JoinsTheComponents) {
    const Make& c = GetParam();
    char path[MAXPATH];
    makepath(path, c.drive, c.dir, c.name, c.ext);
    EXPECT_STREQ(path, c.path);
}

// Separators are added only where they are lacking: "C" and "\DRV" gain a colon and a backslash,
// while "tools/" already ends in a separator and gains nothing. A dot in either the name or the
// extension is enough, and an empty extension adds none.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakePath,
    testing::Values(Make{"", "", "PIC", "TIF", "PIC.TIF"},
                    Make{"", "", "PIC", ".TIF", "PIC.TIF"},
                    Make{"", "", "PIC.", "TIF", "PIC.TIF"},
                    Make{"", "", "PIC", "", "PIC"},
                    Make{"C", "\\DRV", "vga", ".dvr", "C:\\DRV\\vga.dvr"},
                    Make{"C:", "\\DRV\\", "vga", ".dvr", "C:\\DRV\\vga.dvr"},
                    Make{"", "C:\\DRV", "drivers/vga", ".dvr", "C:\\DRV\\drivers/vga.dvr"},
                    Make{"", "tools/", "x", "y", "tools/x.y"},
                    Make{nullptr, nullptr, "NAME", nullptr, "NAME"},
                    Make{"D:", "", "", "", "D:"}));

TEST(PathRoundTrip, SplitThenJoinGivesThePathBack) {
    const std::string long_name(200, 'n');
    const std::string long_dir = "\\" + std::string(240, 'd') + "\\";
    // A deep directory: longer than one host name, as long as a host path's directory can be.
    std::string deep_dir;
    while (deep_dir.size() + 101 < MAXDIR) deep_dir += "\\" + std::string(100, 'p');
    // Each turn of the loop adds 101 characters and runs only while the total stays below MAXDIR.
    // The closing separator makes the whole string a directory, so SCENE.DXF is split off as the
    // name.
    deep_dir += "\\";
    const std::string paths[] = {"C:\\A.B\\NAME.EXT", "ARCHIVE.TAR.GZ", "sub/dir/file.name.ext",
                                 "D:" + long_dir + long_name + ".verylongext", "X:rel\\f",
                                 "C:" + deep_dir + "SCENE.DXF"};
    for (const std::string& p : paths) {
        char drive[MAXDRIVE], dir[MAXDIR], name[MAXFILE], ext[MAXEXT], back[MAXPATH];
        splitpath(p.c_str(), drive, dir, name, ext);
        makepath(back, drive, dir, name, ext);
        // In "X:rel\f" the directory is relative, so the join must not put a separator after the
        // drive.
        EXPECT_EQ(std::string(back), p);
    }
}

TEST(PathLimits, AComponentLongerThanItsBufferIsCutToFitNeverOverrun) {
    // The directory with both separators is MAXDIR + 102 characters, the name 600 and the
    // extension 601 with its dot.
    const std::string huge = "C:\\" + std::string(MAXDIR + 100, 'd') + "\\" + std::string(600, 'n') + "." +
                             std::string(600, 'e');
    char drive[MAXDRIVE], dir[MAXDIR], name[MAXFILE], ext[MAXEXT], back[MAXPATH];
    splitpath(huge.c_str(), drive, dir, name, ext);
    // The last place of each buffer is kept for the terminating zero, hence one less than its
    // size.
    EXPECT_EQ(std::string(dir).size(), MAXDIR - 1);
    EXPECT_EQ(std::string(name).size(), MAXFILE - 1);
    EXPECT_EQ(std::string(ext).size(), MAXEXT - 1);
    makepath(back, drive, dir, name, ext);
    EXPECT_LT(std::string(back).size(), MAXPATH);
}

}  // namespace
