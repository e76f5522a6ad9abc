// The main road into the DOS player: rovbuild turns Targa images into a ROV animation, and the
// player shows each of its images (as the independent reader decodes them) in every memory mode,
// stepping and in timed playback.
#include <cstdlib>
#include <fstream>

#include "tests/drawkit/player_fixture.h"
#include "tests/support/rov_reader.h"
#include "tests/support/targa_writer.h"

namespace {

using namespace playtest;

std::vector<std::vector<uint16_t>> shown_in_play;
int keep_screens(int, int) {
    shown_in_play.push_back(screen());
    return shown_in_play.size() < 7 ? 1 : 0;
}

TEST_F(Player, PlaysWhatRovbuildMade) {
    const int n = 5;
    ASSERT_EQ(targatest::rovbuild_test_pictures(dir.string(), n, 200, 150, 4), 0);
    rovcheck::Animation a;
    ASSERT_EQ(rovcheck::read_rov_file((dir / "F0.ROV").string(), a), "");
    ASSERT_EQ(a.frames, n - 1);
    ASSERT_EQ(a.mode, 26);

    for (int memory = 0; memory < 3; ++memory) {
        SCOPED_TRACE(memory);
        start(26, memory == 1 ? "conv=96" : "");
        ASSERT_EQ(OpenAnimation("C:\\F0", &rec), 0);
        ASSERT_EQ(LoadAnimation(&rec, memory == 2 ? PLAY_STREAM : 0), 0);
        EXPECT_EQ(rec.index[0].storage >= 0, memory == 1) << "EMS cache";
        EXPECT_EQ(rec.index[0].streamed, memory == 2);
        EXPECT_EQ(screen(), a.images[0]);
        for (int s = 1; s <= n + 1; ++s) {
            ASSERT_EQ(NextFrame(&rec, 0), 0);
            ASSERT_EQ(screen(), a.images[size_t(s % n)]) << "forward " << s;
        }
        for (int s = 1; s <= n + 1; ++s) {
            ASSERT_EQ(PrevFrame(&rec, 0), 0);
            ASSERT_EQ(screen(), a.images[rec.cur]) << "backward " << s;
        }
        // Timed playback shows the images in order, wrapping after the last.
        ASSERT_EQ(rec.cur, 0);
        shown_in_play.clear();
        PlayAnimation(&rec, keep_screens);
        ASSERT_EQ(shown_in_play.size(), 7u);
        for (size_t k = 0; k < shown_in_play.size(); ++k) EXPECT_EQ(shown_in_play[k], a.images[k % n]) << "played " << k;
        CloseAnimation(&rec);
    }
}

}  // namespace
