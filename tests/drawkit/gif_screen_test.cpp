// SaveGIF and LoadGIF through the simulated display: round trips in the palette modes, the screen
// left as it was after saving, failed saves that keep the earlier file, the refusal of the
// 32768-colour mode and clipping on load.
#include "drawkit/gif.h"
#include "drawkit/globals.h"
#include "tests/support/image_screen.h"

#include "platform/dos/dos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using imgfix::files_in;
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

// A full disk or a failed or short write anywhere in the save: either the whole new file is there
// or the earlier file of that name is untouched, and no temporary file is left; the result says
// which step failed.
TEST(GifScreen, AFailedSaveKeepsTheEarlierFile) {
    Screen s(11);
    ASSERT_TRUE(s.ok());
    s.draw_pattern();
    const std::string name = s.sandbox().dos("PIC.GIF");
    const std::string host = s.sandbox().host("PIC.GIF");
    const imgfix::Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    ASSERT_EQ(SaveGIF(name.c_str()), 0);
    const imgfix::Bytes whole = imgfix::read_file(host);
    auto attempt = [&](const std::string& what, const std::function<void()>& arm) {
        SCOPED_TRACE(what);
        imgfix::write_file(host, earlier);
        arm();
        const int r = SaveGIF(name.c_str());
        dos::fault::clear();
        EXPECT_EQ(files_in(s.sandbox().dir()), std::vector<std::string>{"PIC.GIF"});
        EXPECT_EQ(imgfix::read_file(host), r == 0 ? whole : earlier);
        return r;
    };
    for (uint64_t n = 0; n <= whole.size(); n += (n < 64 || n + 64 > whole.size()) ? 1 : 251) {
        const int r = attempt("disk full after " + std::to_string(n) + " bytes", [n] { dos::fault::disk_full_after(n); });
        EXPECT_EQ(r == 0, n >= whole.size());
    }
    // Each write failing in turn: the header's pieces and the closing bytes give -1, a row's
    // sub-block -3, until the writes run out and the save succeeds.
    std::vector<int> results;
    for (int nth = 1; nth < 10000; ++nth) {
        const int r = attempt("write " + std::to_string(nth) + " fails", [nth] { dos::fault::fail_write(nth); });
        if (r == 0) break;
        results.push_back(r);
    }
    ASSERT_GT(results.size(), 2u);
    EXPECT_EQ(results.front(), -1);
    EXPECT_EQ(results.back(), -1);
    EXPECT_NE(std::find(results.begin(), results.end(), -3), results.end());
    for (int r : results) EXPECT_TRUE(r == -1 || r == -3) << r;
}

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
