// SaveGIF and LoadGIF through the simulated display: round trips in the palette modes, the screen
// left as it was after saving, the refusal of the 32768-colour mode and clipping on load.
#include "drawkit/gif.h"
#include "drawkit/globals.h"
#include "tests/support/image_screen.h"

#include <gtest/gtest.h>

using imgfix::Screen;

namespace {

class GifScreen : public ::testing::TestWithParam<int> {};

TEST_P(GifScreen, SaveThenLoadGivesTheSameScreenAndPalette) {
    Screen s(GetParam());
    ASSERT_TRUE(s.ok());
    s.draw_pattern();
    const auto px = s.pixels();
    const auto pal = s.palette();
    ASSERT_EQ(SaveGIF(s.sandbox().dos("SCREEN.GIF").c_str()), 0);
    EXPECT_EQ(s.pixels(), px);  // the progress line is gone again
    EXPECT_EQ(s.palette(), pal);

    // The file holds the screen's colour count.
    IMAGE_FILE img{};
    ASSERT_EQ(OpenGIF(s.sandbox().dos("SCREEN.GIF").c_str(), &img, GIF_READ), 0);
    EXPECT_EQ(img.colors, s.colors());
    EXPECT_EQ(img.width, s.width());
    EXPECT_EQ(img.height, s.height());
    CloseGIF(&img);

    s.clear();
    ASSERT_EQ(LoadGIF(s.sandbox().dos("SCREEN.GIF").c_str()), 0);
    EXPECT_EQ(s.pixels(), px);
    const auto loaded = s.palette();
    for (unsigned i = 0; i < 3 * s.colors(); ++i) ASSERT_EQ(loaded[i], pal[i]) << "palette byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Modes, GifScreen, ::testing::Values(11, 14),
                         [](const ::testing::TestParamInfo<int>& i) { return "mode" + std::to_string(i.param); });

TEST(GifScreen, DirectColourModeIsRefused) {
    Screen s(26);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(SaveGIF(s.sandbox().dos("X.GIF").c_str()), -4);
    EXPECT_FALSE(imgfix::file_exists(s.sandbox().host("X.GIF")));
}

TEST(GifScreen, LoadClipsToTheScreenAndFailuresGiveMinusOne) {
    Screen s(14);
    ASSERT_TRUE(s.ok());
    s.clear();
    // A 100 x 2 image at (600, 479): 40 pixels of its first row are visible, its second row is not.
    std::vector<int> px(200, 7);
    imgfix::GifBuilder g;
    g.header("GIF87a", 700, 481, 0x87).table(256).image(600, 479, 100, 2, 0).lzw(8, imgfix::literal_codes(8, px)).trailer();
    imgfix::write_file(s.sandbox().host("BIG.GIF"), g.b);
    ASSERT_EQ(LoadGIF(s.sandbox().dos("BIG.GIF").c_str()), 0);
    const auto shown = s.pixels();
    for (int x = 0; x < 640; ++x) ASSERT_EQ(shown[size_t(479 * 640 + x)], x >= 600 ? 7 : 0) << x;
    EXPECT_EQ(shown[size_t(478 * 640 + 639)], 0);

    EXPECT_EQ(LoadGIF(s.sandbox().dos("NONE.GIF").c_str()), -1);
    g.b.resize(g.b.size() - 40);
    imgfix::write_file(s.sandbox().host("CUT.GIF"), g.b);
    EXPECT_EQ(LoadGIF(s.sandbox().dos("CUT.GIF").c_str()), -1);
}

}  // namespace
