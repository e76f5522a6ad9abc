// SaveTIFF and LoadTIFF through the simulated display in the 16-, 256- and 32768-colour modes.
#include "platform/dos/dos.h"
#include "drawkit/globals.h"
#include "drawkit/tiff.h"
#include "tests/support/image_screen.h"

#include <gtest/gtest.h>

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
    // The partial file still has a directory: it opens, and its data ends early.
    IMAGE_FILE img{};
    ASSERT_EQ(OpenTIFF(s.sandbox().dos("PART.TIF").c_str(), &img, TIFF_READ), 0);
    imgfix::collect_reset();
    EXPECT_EQ(ReadTIFF(&img, imgfix::collect_row), TIFF_ERR_DATA_ENDED);
    CloseTIFF(&img);
}

}  // namespace
