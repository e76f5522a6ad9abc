// The slider control: geometry, the up-arrow bitmap in every colour form, and the mouse
// interaction on the manual clock (arrow auto-repeat, paging, dragging, a click on the thumb, no
// free timer), with the pixels under the thumb's outline put back exactly.
#include "tests/drawkit/dialog_fixture.h"

namespace {

using namespace dlgtest;

struct SliderTest : Dialogs {};

// Every change the interaction reports, with the BIOS tick it came at.
struct Report {
    uint32_t tick;
    int value;
};
std::vector<Report> reports;
void record(DIALOG_BOX*, DIALOG_ITEM*, int16_t value) { reports.push_back({pc::bios_tick_count(), value}); }

// Waits for the scripted press (a double click when it follows another quickly), then runs the
// interaction on it.
int click(SLIDER_BAR* s) {
    EVENT_REC ev{};
    while (!GetEvent(&ev) || (ev.type != EV_PRESS && ev.type != EV_DOUBLE)) {
    }
    reports.clear();
    const int r = ClickSliderUpdate(s, &ev, record, nullptr, nullptr);
    // The rest of the script (a release the interaction did not wait for) is used up.
    while (host::input_events_left() > 0) GetEvent(&ev);
    while (GetEvent(&ev)) {
    }
    return r;
}

TEST_F(SliderTest, GeometryFollowsTotalPageAndValue) {
    start();
    struct Case {
        int length, total, page, value;
        int track, thumb, offset, pos, total_after;
    };
    const Case cases[] = {
        {200, 100, 10, 90, 168, 17, 151, 90, 100},   // the thumb touches the down arrow
        {200, 100, 10, 0, 168, 17, 0, 0, 100},
        {200, 1000, 1, 500, 168, 16, 76, 500, 1000}, // the smallest thumb
        {200, 5, 10, 3, 168, 168, 0, 0, 10},         // total below page: raised, the thumb fills the track
        {200, 0, 1, 0, 168, 168, 0, 0, 1},           // total 0 is 1
        {200, 100, 10, -5, 168, 17, 0, 0, 100},      // clamped below
        {200, 100, 10, 200, 168, 17, 151, 90, 100},  // and above
        {48, 10, 1, 9, 16, 16, 0, 9, 10},            // the shortest slider
    };
    for (const Case& c : cases) {
        for (int horizontal : {0, 1}) {
            SLIDER_BAR* s = DrawSliderTop(horizontal, 100, 50, c.length, c.total, c.page, c.value);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->track, c.track);
            EXPECT_EQ(s->thumb, c.thumb) << c.total << "/" << c.page;
            EXPECT_EQ(s->thumb_pos, (horizontal ? 100 : 50) + 16 + c.offset) << c.total << "/" << c.page << " at " << c.value;
            EXPECT_EQ(s->pos, c.pos);
            EXPECT_EQ(s->total, c.total_after);
            EndSlider(s);
        }
    }
    EXPECT_EQ(DrawSliderTop(0, 100, 50, 47, 10, 1, 0), nullptr);
    expect_balanced("geometry");
}

// The up arrow as the design gives it: '.' grey, '#' white, '+' dark grey.
const char* const kUpArrow[16] = {
    "................", "................", "................", "........#.......",
    ".......###......", "......#####.....", ".....#######....", "....#########...",
    "....+++###++....", "......+###......", "......+###......", "......+###......",
    "......++++......", "................", "................", "................",
};

TEST_F(SliderTest, UpArrowIsDrawnAsDesignedInEveryColourForm) {
    struct Case {
        int mode;
        uint16_t grey, white, dark;
    };
    for (Case c : {Case{14, 7, 15, 8}, Case{11, 7, 15, 8}, Case{26, 0x56B5, 0x7FFF, 0x294A}}) {
        start(c.mode);
        SLIDER_BAR* s = DrawSliderTop(0, 301, 40, 120, 10, 2, 0);
        ASSERT_NE(s, nullptr);
        for (int r = 0; r < 16; ++r)
            for (int col = 0; col < 16; ++col) {
                const char a = kUpArrow[r][col];
                const uint16_t want = a == '#' ? c.white : a == '+' ? c.dark : c.grey;
                EXPECT_EQ(px(301 + col, 40 + r), want) << "mode " << c.mode << " row " << r << " col " << col;
            }
        EndSlider(s);
    }
}

TEST_F(SliderTest, HoldingTheDownArrowRepeatsAfterNineTicksThenEveryTwo) {
    start();
    SLIDER_BAR* s = DrawSliderTop(0, 100, 50, 200, 100, 10, 80);
    ASSERT_NE(s, nullptr);
    // The down arrow is at y 50 + 16 + 168; held for about 55 ticks.
    script("at 100 press 108 240 1\nat 3100 release 108 240 1\n");
    EXPECT_EQ(click(s), 90);
    ASSERT_EQ(reports.size(), 10u);
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].value, 81 + int(i));
    EXPECT_EQ(reports[1].tick - reports[0].tick, 9u);
    for (size_t i = 2; i < reports.size(); ++i) EXPECT_EQ(reports[i].tick - reports[i - 1].tick, 2u) << i;
    EXPECT_EQ(s->pos, 90);
    // At the end of the range a press changes nothing.
    script("at 100 press 108 240 1\nat 200 release 108 240 1\n");
    EXPECT_EQ(click(s), -1);
    EXPECT_TRUE(reports.empty());
    // The up arrow steps back once on a short press.
    script("at 100 press 108 55 1\nat 150 release 108 55 1\n");
    EXPECT_EQ(click(s), 89);
    EndSlider(s);
    expect_balanced("arrows");
}

TEST_F(SliderTest, PagingMovesPageLessOneAndRepeatsEveryNineTicks) {
    start();
    SLIDER_BAR* s = DrawSliderTop(0, 100, 50, 200, 100, 10, 0);
    ASSERT_NE(s, nullptr);
    // Below the thumb (at y 66..82), held about 20 ticks: steps at 0, 9 and 18 ticks.
    script("at 100 press 108 200 1\nat 1200 release 108 200 1\n");
    EXPECT_EQ(click(s), 27);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].tick - reports[0].tick, 9u);
    EXPECT_EQ(reports[2].tick - reports[1].tick, 9u);
    // Paging back stops at 0, and paging on at the end.
    script("at 100 press 108 67 1\nat 5000 release 108 67 1\n");
    EXPECT_EQ(click(s), 0);
    EndSlider(s);
    // A page of 1 still moves, one at a time.
    s = DrawSliderTop(1, 100, 50, 200, 20, 1, 0);
    script("at 100 press 250 58 1\nat 150 release 250 58 1\n");
    EXPECT_EQ(click(s), 1);
    EndSlider(s);
    expect_balanced("paging");
}

TEST_F(SliderTest, DraggingClampsAtBothEndsAndAClickOnTheThumbKeepsTheValue) {
    start();
    noise(5);
    SLIDER_BAR* s = DrawSliderTop(0, 100, 50, 200, 100, 10, 40);
    ASSERT_NE(s, nullptr);
    const auto drawn = screen();
    const int grab_y = s->thumb_pos + 3;
    // Down past the end in steps, then back up past the start, then down to the end.
    script("at 100 press 108 " + std::to_string(grab_y) + " 1\n"
           "at 200 move 108 150\nat 300 move 108 460\nat 400 release 108 460 1\n");
    EXPECT_EQ(click(s), 90);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().value, 90);
    EXPECT_EQ(s->thumb_pos, 50 + 16 + 151);
    // Outside the track every pixel is as it was drawn: the outline's trail was put back.
    const auto after = screen();
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool track = x >= 101 && x <= 114 && y >= 66 && y <= 233;
            if (!track) {
                ASSERT_EQ(after[size_t(y) * 640 + x], drawn[size_t(y) * 640 + x]) << x << "," << y;
            }
        }
    script("at 100 press 108 " + std::to_string(s->thumb_pos + 2) + " 1\nat 200 move 108 0\nat 300 release 108 0 1\n");
    EXPECT_EQ(click(s), 0);
    EndSlider(s);

    // Positions sharing a pixel: a click on the thumb, with no movement, keeps the value.
    s = DrawSliderTop(1, 100, 300, 150, 266, 11, 1);
    ASSERT_NE(s, nullptr);
    const auto before = screen();
    script("at 100 click " + std::to_string(s->thumb_pos + 5) + " 305\n");
    EXPECT_EQ(click(s), -1);
    EXPECT_EQ(s->pos, 1);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(screen() == before);
    EndSlider(s);
    expect_balanced("drag");
}

TEST_F(SliderTest, WithoutAFreeTimerOneStepIsMadeAndTheReleaseAwaited) {
    start();
    for (int i = 0; i < MAX_EVENT_TIMERS; ++i) ASSERT_GE(StartTimer(100000, 0, 1), 0);
    SLIDER_BAR* s = DrawSliderTop(0, 100, 50, 200, 100, 10, 10);
    script("at 100 press 108 240 1\nat 2000 release 108 240 1\n");
    EXPECT_EQ(click(s), 11);
    EXPECT_EQ(reports.size(), 1u);
    script("at 100 press 108 200 1\nat 2000 release 108 200 1\n");
    EXPECT_EQ(click(s), 20);
    // The program's timers are all still running.
    EXPECT_EQ(StartTimer(1, 0, 1), -1);
    EndSlider(s);
    expect_balanced("no timer");
}

}  // namespace
