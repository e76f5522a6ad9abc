// SaveTIFF and LoadTIFF through the simulated display in the 16-, 256- and 32768-colour modes.
#include "platform/dos/dos.h"
#include "drawkit/globals.h"
#include "drawkit/tiff.h"
#include "tests/support/image_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using imgfix::files_in;
using imgfix::Screen;

namespace {

class TiffScreen : public ::testing::TestWithParam<int> {};

TEST_P(TiffScreen, SaveThenLoadGivesTheSameScreenAndPalette) {
    Screen s(GetParam());
    ASSERT_TRUE(s.ok());
    s.draw_pattern();
    const auto px = s.pixels();
    const auto pal = s.palette();
    ASSERT_EQ(SaveTIFF(s.sandbox().dos("SCREEN.TIF").c_str()), 0);
    EXPECT_EQ(s.pixels(), px);
    EXPECT_EQ(s.palette(), pal);

    IMAGE_FILE img{};
    ASSERT_EQ(OpenTIFF(s.sandbox().dos("SCREEN.TIF").c_str(), &img, TIFF_READ), 0);
    EXPECT_EQ(img.colors, s.colors());
    CloseTIFF(&img);

    s.clear();
    ASSERT_EQ(LoadTIFF(s.sandbox().dos("SCREEN.TIF").c_str()), 0);
    EXPECT_EQ(s.pixels(), px);
    if (s.colors() <= 256) {
        const auto loaded = s.palette();
        for (unsigned i = 0; i < 3 * s.colors(); ++i) ASSERT_EQ(loaded[i], pal[i]) << "palette byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TiffScreen, ::testing::Values(11, 14, 26),
                         [](const ::testing::TestParamInfo<int>& i) { return "mode" + std::to_string(i.param); });

TEST(TiffScreen, FailuresGiveTheirCodes) {
    Screen s(14);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(LoadTIFF(s.sandbox().dos("NONE.TIF").c_str()), -1);
    EXPECT_EQ(SaveTIFF("Q:\\NODRIVE\\X.TIF"), -1);
    dos::fault::fail_write(5);  // the header, the three thirds of the ColorMap, then the first row
    EXPECT_EQ(SaveTIFF(s.sandbox().dos("PART.TIF").c_str()), -3);
    dos::fault::clear();
    // A save that failed leaves no file at all, not a partial one.
    EXPECT_EQ(files_in(s.sandbox().dir()), std::vector<std::string>{});
}

// A full disk or a short write anywhere in the save: either the whole new file is there (and loads
// back as the screen) or the earlier file of that name is untouched, and no temporary file is left.
TEST(TiffSave, FullDiskOrShortWriteKeepsTheEarlierFile) {
    Screen s(11);
    ASSERT_TRUE(s.ok());
    s.draw_pattern();
    const auto px = s.pixels();
    const std::string name = s.sandbox().dos("PIC.TIF");
    const std::string host = s.sandbox().host("PIC.TIF");
    const imgfix::Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    ASSERT_EQ(SaveTIFF(name.c_str()), 0);
    const imgfix::Bytes whole = imgfix::read_file(host);
    const uint64_t total = whole.size() + 8;  // the header is written twice
    const int writes = 1 + 3 + 480 + 1 + 1 + 1;  // header, ColorMap thirds, rows, directory, header
    auto attempt = [&](const std::string& what, const std::function<void()>& arm) {
        SCOPED_TRACE(what);
        imgfix::write_file(host, earlier);
        arm();
        const int r = SaveTIFF(name.c_str());
        dos::fault::clear();
        EXPECT_EQ(files_in(s.sandbox().dir()), std::vector<std::string>{"PIC.TIF"});
        const imgfix::Bytes now = imgfix::read_file(host);
        if (r == 0) {
            EXPECT_EQ(now, whole);
        } else {
            EXPECT_EQ(now, earlier);
        }
        return r;
    };
    for (uint64_t n = 0; n <= total; n += (n < 64 || n + 64 > total) ? 1 : 997) {
        int r = attempt("disk full after " + std::to_string(n) + " bytes", [n] { dos::fault::disk_full_after(n); });
        EXPECT_EQ(r == 0, n >= total);
    }
    for (int nth = 1; nth <= writes; nth += nth < 8 || nth > writes - 8 ? 1 : 61) {
        EXPECT_NE(attempt("write " + std::to_string(nth) + " short", [nth] { dos::fault::short_write(nth, 1); }), 0);
        EXPECT_NE(attempt("write " + std::to_string(nth) + " fails", [nth] { dos::fault::fail_write(nth); }), 0);
    }
    // A save over the earlier file loads back as the screen.
    ASSERT_EQ(attempt("no fault", [] {}), 0);
    s.clear();
    ASSERT_EQ(LoadTIFF(name.c_str()), 0);
    EXPECT_EQ(s.pixels(), px);
}

}  // namespace
