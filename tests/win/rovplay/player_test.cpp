// The player in process, on the manual clock: start-up, the button bar's state machine, loading and
// its failures, the control callback and keys, the end of an animation, the settings file, the
// owner-drawn buttons, palette care and the About box.
#include <cstring>

#include "tests/win/rovplay/player_fixture.h"

using namespace playtest;
using namespace rovplay;

namespace {

// One start of the program: the command line, the hints stored in A.ROV and the settings file on
// one side, the state expected after the first few messages on the other.
struct StartCase {
    const char* what;
    const char* cmd;
    uint16_t hints;
    const char* ini;  // contents of vcn.ini, or nullptr for none
    bool playing;     // Play was posted
    int started_with_file;
    int bar_x, bar_y;  // -1: the default place
    uint16_t load_flags;
};

}  // namespace

// A plain file is loaded but does not play. Play follows from an autoplay hint, a mode option or a
// script. The load flags start as 0x0108; palette=NO takes away 0x0100 and -hidefirst takes away
// 0x0008.
TEST_F(PlayerTest, StartUpTable) {
    const std::vector<StartCase> cases = {
        {"no file", "", 0, nullptr, false, 0, -1, -1, 0x0108},
        {"file without hints", "a.rov", 0, nullptr, false, 1, -1, -1, 0x0108},
        {"file with autoplay hint", "a.rov", HINT_AUTOPLAY, nullptr, true, 1, -1, -1, 0x0108},
        {"once option", "-once a.rov", 0, nullptr, true, 1, -1, -1, 0x0108},
        {"loop option", "-loop 2 a.rov", 0, nullptr, true, 1, -1, -1, 0x0108},
        {"script", "s.as", 0, nullptr, true, 1, -1, -1, 0x0108},
        {"script in capitals", "S.AS", 0, nullptr, true, 1, -1, -1, 0x0108},
        {"missing file", "missing.rov", 0, nullptr, false, 0, -1, -1, 0x0108},
        {"bar position", "", 0, "[WINDOWS]\r\nplayer=10, 20\r\n", false, 0, 10, 20, 0x0108},
        {"position without numbers", "", 0, "[WINDOWS]\r\nplayer=x, y\r\n", false, 0, -1, -1, 0x0108},
        {"position with one number", "", 0, "[WINDOWS]\r\nplayer=10\r\n", false, 0, -1, -1, 0x0108},
        {"palette no", "a.rov", 0, "[CONFIG]\r\npalette=NO\r\n", false, 1, -1, -1, 0x0008},
        {"hidefirst option", "-hidefirst a.rov", 0, nullptr, false, 1, -1, -1, 0x0100},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Google Test runs these once per test, but each row needs a machine, sandbox and player
        // of its own.
        TearDown();
        SetUp();
        put("A.ROV", indexed_animation(3, c.hints));
        put_text("S.AS", "# a script\r\n\r\na.rov\r\n");
        if (c.ini) put_text("vcn.ini", c.ini);
        ASSERT_TRUE(start(c.cmd));
        // Play is posted as a message, not carried out during start-up, so the state can be
        // checked only after some pumping.
        pump(5);
        EXPECT_EQ((P().rec.state & STATE_PLAYING) != 0, c.playing);
        EXPECT_EQ(P().started_with_file, c.started_with_file);
        EXPECT_EQ(P().default_options.opt_load_flags, c.load_flags);
        RECT r;
        GetWindowRect(P().bar, &r);
        if (c.bar_x >= 0) {
            EXPECT_EQ(r.left, c.bar_x);
            EXPECT_EQ(r.top, c.bar_y);
        } else {
            // The default place isn't pinned down. The check only makes sure that an incomplete
            // entry such as "player=10" is not half used.
            EXPECT_NE(r.left, 10);
        }
        // A file that fails to open does not end the start-up: the bar is there, with its plain
        // title and one box.
        if (std::string(c.cmd) == "missing.rov") {
            EXPECT_EQ(box_texts(), std::vector<std::string>{"Unable to open animation file"});
            EXPECT_EQ(bar_title(), "Animation Player");
        }
    }
}

TEST_F(PlayerTest, BarPositionIsWrittenAtEveryMoveAndReadAtTheNextStart) {
    start_bare();
    // SetWindowPos moves the bar at once and the entry is read back straight after, with no
    // pumping, so the write must happen while the move is handled.
    SetWindowPos(P().bar, 0, 33, 44, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_NE(read_text("vcn.ini").find("player=33, 44"), std::string::npos) << read_text("vcn.ini");
    SetWindowPos(P().bar, 0, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    std::string ini = read_text("vcn.ini");
    ShowWindow(P().bar, SW_MINIMIZE);
    EXPECT_EQ(read_text("vcn.ini"), ini) << "a minimised bar keeps the place it had";
    DestroyWindow(P().bar);
    // SetUp would make a new directory, so the restart is done by hand on the old one.
    pc::Machine::reset("clock=manual,drive.C=" + dir.string() + ",windir=C:\\");
    inst = win::make_instance("ROVPLAY", &rovplay::resources());
    // Puts back the text saved before the shutdown, so the second start reads what the moves
    // wrote, whatever closing the bar did to the file.
    put_text("vcn.ini", ini);
    start_bare();
    RECT r;
    GetWindowRect(P().bar, &r);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.top, 60);
}

// ---------------------------------------------------------------------------------------------
// Loading.

namespace {
struct FailCase {
    const char* what;
    Bytes file;
    const char* text;
};
// Works on a copy, so the good file can serve for several rows. A length beyond the end would pad
// with zeros instead of cutting.
Bytes cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}
// Changes one byte of a copy; the position must lie inside the file.
Bytes patched(Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
}
}  // namespace

// The first two files fail while being opened. The third keeps its first 830 bytes, enough to get
// past the open, and fails in the load, which has another text. Either way the window, the record
// and the memory must be gone again.
TEST_F(PlayerTest, OpenAndLoadFailuresLeaveNothingOpen) {
    const Bytes good = indexed_animation(3);
    const std::vector<FailCase> cases = {
        {"short file", cut(good, 10), "Unable to open animation file"},
        {"bad magic", patched(good, 0, 0x00), "Unable to open animation file"},
        {"key frame cut short", cut(good, 60 + 770), "Unable to load animation"},
    };
    start_bare();
    // Taken after the start, so it counts what the bar and the library hold by themselves. Any
    // block above this number after a failure is a leak.
    const size_t blocks = win::global_blocks();
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = put("BAD.ROV", c.file);
        size_t boxes = win::message_boxes().size();
        EXPECT_EQ(open_and_load(name.c_str(), LOAD_SHOW), -1);
        // Exactly one box: the failure must not be reported a second time on a higher level.
        ASSERT_EQ(win::message_boxes().size(), boxes + 1);
        const win::BoxRecord& box = win::message_boxes().back();
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.caption, "Error");
        // The mask keeps only the icon bits of the box type, so the kind of buttons doesn't matter
        // here.
        EXPECT_EQ(box.type & 0xF0, MB_ICONEXCLAMATION);
        EXPECT_EQ(box.owner, P().bar);
        EXPECT_EQ(P().playback_window, 0);
        EXPECT_EQ(P().animation_loaded, 0);
        EXPECT_EQ(P().rec.is_open, 0);
        EXPECT_EQ(win::global_blocks(), blocks);
        EXPECT_EQ(bar_title(), "Animation Player");
    }
    EXPECT_EQ(open_and_load("C:\\NONE.ROV", LOAD_SHOW), -1);
    EXPECT_EQ(win::message_boxes().back().text, "Unable to open animation file");
    EXPECT_EQ(win::global_blocks(), blocks);
}

// A good file with too little Windows memory: the library's "Out of Memory" reports it; the open
// adds no "Unable to open animation file", the load keeps its own box after it.
TEST_F(PlayerTest, LackOfMemoryIsReportedAsSuch) {
    std::vector<Pix> imgs;
    // At 320 x 200 an image has 64,000 pixels, which makes the need for memory large enough for
    // the budgets below to run out at two different points.
    for (int k = 1; k <= 4; ++k) imgs.push_back(Pix(320, 200, 256, uint16_t(10 + k)));
    const Bytes large = rovtest::make_animation(imgs, std::vector<Bytes>(4)).build();
    struct Case {
        const char* what;
        uint64_t budget;  // the whole budget of Windows memory, in bytes
        std::vector<std::string> boxes;
    };
    const std::vector<Case> cases = {
        {"no room for the open", 4 * 1024, {"Out of Memory"}},
        {"room for the open, not for the image", 80 * 1024, {"Out of Memory", "Unable to load animation"}},
    };
    start_bare();
    std::string name = put("LARGE.ROV", large);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t blocks = win::global_blocks(), boxes = win::message_boxes().size();
        win::set_memory_budget(c.budget);
        EXPECT_EQ(open_and_load(name.c_str(), LOAD_SHOW), -1);
        // The budget is raised to 64 MiB again before the checks, so that neither they nor the
        // next row run short.
        win::set_memory_budget(uint64_t(64) << 20);
        const std::vector<std::string> all = box_texts();
        // Only the boxes of this row count, and their order matters: the library's report comes
        // before the one of the load.
        EXPECT_EQ(std::vector<std::string>(all.begin() + long(boxes), all.end()), c.boxes);
        EXPECT_EQ(P().playback_window, 0);
        EXPECT_EQ(P().rec.is_open, 0);
        EXPECT_EQ(win::global_blocks(), blocks);
        EXPECT_EQ(bar_title(), "Animation Player");
    }
}

// Loading over an open animation must destroy the old window and free all its memory. The block
// count stays equal although the second file has one image more. The bar shows the file name with
// its extension, the playback window the name alone.
TEST_F(PlayerTest, ReplacingAnAnimationClosesTheOldOneAndTitlesTheBar) {
    start_bare();
    put("FIRST.ROV", indexed_animation(3));
    put("SECOND.ROV", indexed_animation(4));
    ASSERT_EQ(open_and_load("C:\\FIRST.ROV", LOAD_SHOW), 0);
    HWND first = P().playback_window;
    EXPECT_EQ(bar_title(), "Animation Player - FIRST.ROV");
    const size_t blocks = win::global_blocks();
    ASSERT_EQ(open_and_load("C:\\SECOND.ROV", LOAD_SHOW), 0);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(bar_title(), "Animation Player - SECOND.ROV");
    EXPECT_EQ(P().rec.header.frames, 3);
    EXPECT_EQ(win::global_blocks(), blocks);
    char title[64];
    GetWindowText(P().playback_window, title, sizeof title);
    EXPECT_STREQ(title, "SECOND");
}

// The wanted size is that of the client area, while the wanted position is that of the outer
// window. Without a size the client area takes that of the image, 4 x 2.
TEST_F(PlayerTest, WindowSizeAndPosition) {
    struct Case {
        uint16_t sx, sy, px, py;
        int w, h;  // client size expected
        bool moved;
    };
    const std::vector<Case> cases = {
        {NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, 4, 2, false},
        {100, 50, NOT_GIVEN, NOT_GIVEN, 100, 50, false},
        {NOT_GIVEN, NOT_GIVEN, 30, 40, 4, 2, true},
        {120, 80, 5, 6, 120, 80, true},
    };
    start_bare();
    put("A.ROV", indexed_animation(2));
    const int bx = GetSystemMetrics(SM_CXBORDER), by = GetSystemMetrics(SM_CYBORDER),
              cap = GetSystemMetrics(SM_CYCAPTION);
    for (const Case& c : cases) {
        // open_and_load takes size and position from current_options, so the test fills them
        // directly without parsing a line.
        P().current_options = P().default_options;
        P().current_options.opt_size_x = c.sx, P().current_options.opt_size_y = c.sy;
        P().current_options.opt_pos_x = c.px, P().current_options.opt_pos_y = c.py;
        ASSERT_EQ(open_and_load("C:\\A.ROV", LOAD_SHOW), 0);
        RECT r;
        GetWindowRect(P().playback_window, &r);
        // Two border widths on each side make four in all. For the 100 x 50 row the window is 100
        // + 4 * bx wide, and the height adds the caption as well.
        EXPECT_EQ(r.right - r.left, c.w + 4 * bx);
        EXPECT_EQ(r.bottom - r.top, c.h + cap + 4 * by);
        if (c.moved) {
            EXPECT_EQ(r.left, c.px);
            EXPECT_EQ(r.top, c.py);
        }
    }
}

// The mode in the file counts only when the command line gives none. Once mode carries a count of
// 1; the other modes run with 0xFFFFFFFF, endlessly, unless a number is given, as in "-loop 5".
TEST_F(PlayerTest, ModeHintAndModeOptions) {
    struct Case {
        const char* cmd;
        uint16_t hints;
        uint16_t mode;
        uint32_t count;
    };
    const std::vector<Case> cases = {
        {"a.rov", HINT_MODE_LOOP, PLAY_LOOP, 0xFFFFFFFF},
        {"a.rov", HINT_MODE_PINGPONG, PLAY_PINGPONG, 0xFFFFFFFF},
        {"a.rov", HINT_MODE_ONCE, PLAY_ONCE, 1},
        {"a.rov", HINT_MODE_DEFAULT, PLAY_LOOP, 0xFFFFFFFF},
        {"-loop 5 a.rov", HINT_MODE_ONCE, PLAY_LOOP, 5},
        {"-ping a.rov", HINT_MODE_ONCE, PLAY_PINGPONG, 0xFFFFFFFF},
        {"-once a.rov", HINT_MODE_PINGPONG, PLAY_ONCE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " hints " + std::to_string(c.hints));
        TearDown();
        SetUp();
        put("A.ROV", indexed_animation(2, c.hints));
        ASSERT_TRUE(start(c.cmd));
        EXPECT_EQ(P().current_options.opt_play_flags & MODE_BITS, c.mode);
        EXPECT_EQ(P().current_options.opt_count, c.count);
    }
}

TEST_F(PlayerTest, HiddenFirstImageShowsWithPlay) {
    put("A.ROV", indexed_animation(3, HINT_HIDE_FIRST));
    ASSERT_TRUE(start("a.rov"));
    ASSERT_EQ(P().animation_loaded, 1);
    // The animation is fully loaded and its window exists; only showing it is put off until Play.
    EXPECT_FALSE(IsWindowVisible(P().playback_window));
    SendMessage(P().bar, WM_COMMAND, ID_PLAY, 0);
    EXPECT_TRUE(IsWindowVisible(P().playback_window));
    EXPECT_TRUE(P().rec.state & STATE_PLAYING);
}

// ---------------------------------------------------------------------------------------------
// The control callback and the keys.

TEST_F(PlayerTest, ControlCallbackTable) {
    // The state before one call of the callback, then the bits it must return and the command that
    // must stand afterwards.
    struct Case {
        const char* what;
        uint16_t controls, input;
        int command;
        uint16_t loop_flags;  // of the top loop entry; 0xFFFF: no loop
        int32_t cur_frame;
        WORD bits;
        int command_after;
    };
    // With 4 steps in the header there are 5 images. Fast forward therefore stops at image 5 and
    // goes on at image 4, and rewind stops at image 1. A click ends only a loop that waits for a
    // click; on one that waits for Enter it has no effect.
    const std::vector<Case> cases = {
        {"keys pass through", CTL_FASTER | CTL_STEP_BACK, 0, CMD_PLAY, 0xFFFF, 2, CTL_FASTER | CTL_STEP_BACK, CMD_PLAY},
        {"click leaves a click loop", 0, INPUT_CLICK, CMD_PLAY, LOOP_WAIT_CLICK, 2, CTL_LEAVE_LOOP, CMD_PLAY},
        {"click on another loop is dropped", 0, INPUT_CLICK, CMD_PLAY, LOOP_WAIT_ENTER, 2, 0, CMD_PLAY},
        {"enter leaves an enter loop", 0, INPUT_ENTER, CMD_PLAY, LOOP_WAIT_ENTER, 2, CTL_LEAVE_LOOP, CMD_PLAY},
        {"pause toggle goes back to play", 0, 0, CMD_TOGGLE, 0xFFFF, 2, CTL_TOGGLE_PAUSE, CMD_PLAY},
        {"rewind leaves loops", 0, 0, CMD_REWIND, 0xFFFF, 3, CTL_LEAVE_LOOP, CMD_REWIND},
        {"rewind at image 1 stops", 0, 0, CMD_REWIND, 0xFFFF, 1, CTL_STOP | CTL_LEAVE_LOOP, CMD_REWIND},
        {"fast forward at image N+1 stops", 0, 0, CMD_FORWARD, 0xFFFF, 5, CTL_STOP | CTL_LEAVE_LOOP, CMD_FORWARD},
        {"fast forward before the end", 0, 0, CMD_FORWARD, 0xFFFF, 4, CTL_LEAVE_LOOP, CMD_FORWARD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnimationRecord rec{};
        // The record is made by hand, with no file or window behind it, and holds only the frame
        // count, the current image and, for some rows, one loop.
        rec.header.frames = 4;
        rec.cur_frame = c.cur_frame;
        if (c.loop_flags != 0xFFFF) {
            rec.loop_depth = 1;
            rec.loop_stack[0].loop.target = 2;
            rec.loop_stack[0].loop.flags = c.loop_flags;
        }
        P().pending_controls = c.controls;
        P().pending_input = c.input;
        P().play_command = c.command;
        // The command that a pause toggle returns to once it has been delivered.
        P().paused_command = CMD_PLAY;
        EXPECT_EQ(ROVCALLBACK(&rec), c.bits);
        EXPECT_EQ(P().play_command, c.command_after);
        // Both fields are emptied by each call, used or not, so a dropped click can't end a later
        // loop.
        EXPECT_EQ(P().pending_controls, 0);
        EXPECT_EQ(P().pending_input, 0);
    }
}

// A step key is ignored while the player already runs in its direction: Left during rewind, Right
// during fast forward. With Ctrl, both Up and Down ask for normal speed.
TEST_F(PlayerTest, PlaybackKeysTable) {
    struct Case {
        int vk;
        bool ctrl;
        int command;
        uint16_t controls;
        uint16_t input;
    };
    const std::vector<Case> cases = {
        {VK_RETURN, false, CMD_PLAY, 0, INPUT_ENTER},
        {VK_LEFT, false, CMD_NONE, CTL_STEP_BACK, 0},
        {VK_LEFT, false, CMD_PLAY, CTL_STEP_BACK, 0},
        {VK_LEFT, false, CMD_TOGGLE, CTL_STEP_BACK, 0},
        {VK_LEFT, false, CMD_REWIND, 0, 0},
        {VK_RIGHT, false, CMD_PLAY, CTL_STEP_FORWARD, 0},
        {VK_RIGHT, false, CMD_FORWARD, 0, 0},
        {VK_UP, false, CMD_PLAY, CTL_FASTER, 0},
        {VK_UP, true, CMD_PLAY, CTL_NORMAL_SPEED, 0},
        {VK_DOWN, false, CMD_REWIND, CTL_SLOWER, 0},
        {VK_DOWN, true, CMD_PLAY, CTL_NORMAL_SPEED, 0},
        {'A', false, CMD_PLAY, 0, 0},
    };
    put("A.ROV", indexed_animation(3));
    // The file has no autoplay hint, so nothing plays during the table and no callback empties the
    // pending fields before they are compared.
    ASSERT_TRUE(start("a.rov"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.vk) + (c.ctrl ? " with Ctrl" : "") + " command " + std::to_string(c.command));
        // Key presses are gathered in these fields until a callback takes them, so they are
        // cleared for each row.
        P().pending_controls = 0;
        P().pending_input = 0;
        P().play_command = c.command;
        // The key goes to the window with the focus, and the playback keys are tested there, not
        // on the bar.
        SetFocus(P().playback_window);
        win::key_press(c.vk, c.ctrl);
        pump(3);
        EXPECT_EQ(P().pending_controls, c.controls);
        EXPECT_EQ(P().pending_input, c.input);
    }
    // A click in the window is the click bit; Space is the Pause button.
    P().pending_input = 0;
    RECT r;
    GetWindowRect(P().playback_window, &r);
    POINT pt{1, 1};
    // mouse_click takes screen coordinates, so the client point has to be converted first.
    ClientToScreen(P().playback_window, &pt);
    win::mouse_click(pt.x, pt.y);
    pump(3);
    EXPECT_EQ(P().pending_input, INPUT_CLICK);
    // Pause has an effect only while Play is latched, so playback must start before Space is
    // tried.
    SendMessage(P().bar, WM_COMMAND, ID_PLAY, 0);
    SetFocus(P().playback_window);
    win::key_press(VK_SPACE);
    // Ends as soon as the latch shows; the three milliseconds are only the limit.
    pump(3, [&] { return (P().button_state & LATCH_PAUSE) != 0; });
    EXPECT_EQ(P().button_state, LATCH_PLAY | LATCH_PAUSE);
}

// ---------------------------------------------------------------------------------------------
// The buttons.

TEST_F(PlayerTest, ButtonStateMachine) {
    // Started with a file on the command line, which decides what happens after the last step:
    // Stop then ends the program.
    put("A.ROV", indexed_animation(4));
    ASSERT_TRUE(start("a.rov"));
    struct Step {
        const char* what;
        int id;         // a button, or 0: let 200 ms of playback pass
        uint16_t state;
        int command;
        bool playing;
    };
    // Pause only latches the button and sets CMD_TOGGLE; the change takes effect when the next
    // tick runs the callback, which puts the command back to CMD_PLAY. A second Pause before that
    // tick cancels the first. Every step starts from the state the one before it left, so the rows
    // can't be reordered.
    const std::vector<Step> steps = {
        {"loaded", 0, LATCH_STOP, CMD_NONE, false},
        {"play", ID_PLAY, LATCH_PLAY, CMD_PLAY, true},
        {"pause", ID_PAUSE, LATCH_PLAY | LATCH_PAUSE, CMD_TOGGLE, true},
        {"second pause before the tick takes it back", ID_PAUSE, LATCH_PLAY, CMD_PLAY, true},
        {"pause again", ID_PAUSE, LATCH_PLAY | LATCH_PAUSE, CMD_TOGGLE, true},
        {"the tick delivers it", 0, LATCH_PLAY | LATCH_PAUSE, CMD_PLAY, true},
        {"play while paused resumes", ID_PLAY, LATCH_PLAY, CMD_TOGGLE, true},
        {"resumed", 0, LATCH_PLAY, CMD_PLAY, true},
        {"stop", ID_STOP, LATCH_STOP, CMD_PLAY, false},
        {"pause without play does nothing", ID_PAUSE, LATCH_STOP, CMD_PLAY, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        int32_t before = P().rec.cur_frame;
        // SendMessage runs the button's handler before it returns and lets no playback tick pass,
        // so the checks see the state between button and tick.
        if (s.id) SendMessage(P().bar, WM_COMMAND, WPARAM(s.id), 0);
        else pump(200);
        EXPECT_EQ(P().button_state, s.state);
        EXPECT_EQ(P().play_command, s.command);
        EXPECT_EQ((P().rec.state & STATE_PLAYING) != 0, s.playing);
        // The extra checks find their step by its text, so a reworded row would silently lose
        // them.
        if (std::string(s.what) == "the tick delivers it") {
            EXPECT_TRUE(P().rec.state & STATE_PAUSED);
            // The latch alone would not prove a pause; the image has to stay the same for 300 ms
            // of machine time.
            int32_t f = P().rec.cur_frame;
            pump(300);
            EXPECT_EQ(P().rec.cur_frame, f) << "a paused animation stands still";
        }
        if (std::string(s.what) == "resumed") {
            EXPECT_NE(P().rec.cur_frame, before);
        }
    }
    EXPECT_EQ(P().animation_loaded, 1) << "Stop of a program started with a file: the end comes at the tick";
    // The end of the program needs another tick and its messages, which this gives it.
    pump(200);
    EXPECT_TRUE(quit);
}

TEST_F(PlayerTest, RewindAndFastForwardStopAtTheirEndAndKeepTheWindow) {
    // Once mode ends at the last image by itself; loop mode is stopped there by the callback.
    for (const char* cmd : {"-once a.rov", "a.rov"}) {
        SCOPED_TRACE(cmd);
        // Each mode gets a new machine, since the end of the loop body quits the player.
        TearDown();
        SetUp();
        put("A.ROV", indexed_animation(5));
        ASSERT_TRUE(start(cmd));
        pump(50);
        SendMessage(P().bar, WM_COMMAND, ID_FAST_FORWARD, 0);
        // The whole pass runs inside SendMessage, so the last of the 5 images is reached without
        // any pumping.
        EXPECT_EQ(P().rec.cur_frame, 5);
        // Gives a delayed end the chance to happen. Reaching an end by fast forward or rewind must
        // neither quit nor close the window, even in a program started with a file.
        pump(100);
        EXPECT_FALSE(quit);
        EXPECT_EQ(P().animation_loaded, 1);
        EXPECT_EQ(P().button_state, LATCH_STOP);
        SendMessage(P().bar, WM_COMMAND, ID_REWIND, 0);
        // Rewind works from the stopped state too and runs back to image 1 within the call.
        EXPECT_EQ(P().rec.cur_frame, 1);
        pump(100);
        EXPECT_FALSE(quit);
        EXPECT_EQ(P().animation_loaded, 1);
        EXPECT_EQ(P().button_state, LATCH_STOP);
        // Stop after Play still ends a program started with a file.
        SendMessage(P().bar, WM_COMMAND, ID_PLAY, 0);
        pump(40);
        SendMessage(P().bar, WM_COMMAND, ID_STOP, 0);
        pump(200);
        EXPECT_TRUE(quit);
    }
}

TEST_F(PlayerTest, EscDuringFastForwardEndsAsStopDoes) {
    // The Esc key waits in the queue; the fast-forward pass dispatches it on its first image.
    struct Case {
        const char* what;
        const char* cmd;
        bool load;  // the file comes from the Load button instead
        bool quits;
    };
    const std::vector<Case> cases = {
        {"started with the file: the program ends", "a.rov", false, true},
        {"loaded later: the window closes, the bar stays", "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        put("A.ROV", indexed_animation(40));
        ASSERT_TRUE(start(c.cmd));
        // A file from the Load button doesn't count as one the program was started with, so
        // stopping it closes only the animation.
        if (c.load) {
            win::answer_open("C:\\A.ROV");
            SendMessage(P().bar, WM_COMMAND, ID_LOAD, 0);
        }
        ASSERT_EQ(P().animation_loaded, 1);
        SetFocus(P().playback_window);
        win::key_press(VK_ESCAPE);
        SendMessage(P().bar, WM_COMMAND, ID_FAST_FORWARD, 0);
        EXPECT_LT(P().rec.cur_frame, 41) << "the pass was stopped before the last image";
        EXPECT_EQ(P().button_state, LATCH_STOP);
        pump(300);
        EXPECT_EQ(quit, c.quits);
        if (!c.quits) {
            EXPECT_EQ(P().animation_loaded, 0);
            // The close must leave the bar as it was before any file: no window, Stop latched and
            // the plain title.
            EXPECT_EQ(P().playback_window, 0);
            EXPECT_EQ(P().button_state, LATCH_STOP);
            EXPECT_EQ(bar_title(), "Animation Player");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The end of an animation.

TEST_F(PlayerTest, EndHandlingTable) {
    // How the program was started, what was loaded afterwards and what is left when playback has
    // run out.
    struct Case {
        const char* what;
        const char* cmd;
        const char* load;  // a file chosen with Load after the start, or nullptr
        bool quits;
        bool window_stays;
    };
    // Two things decide the result: whether the program was started with a file or script, and
    // whether the last image is to stay, by option or by hint. A script from the Load button
    // leaves its last animation open even without either. A lone "-once" names no file but still
    // applies to the file loaded later.
    const std::vector<Case> cases = {
        {"started with a file", "-once a.rov", nullptr, true, false},
        {"leave-last keeps the last image", "-once -leavelast a.rov", nullptr, false, true},
        {"started without a file", "-once", "C:\\A.ROV", false, false},
        {"leave-last hint", "-once", "C:\\L.ROV", false, true},
        {"script started with", "-once s.as", nullptr, true, false},
        {"script loaded later: at its end the last animation stays", "-once", "C:\\S.AS", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes A.ROV and B.ROV anew, because TearDown deletes the old sandbox with all its
        // files.
        next_case();
        put("L.ROV", indexed_animation(3, HINT_LEAVE_LAST));
        put_text("S.AS", "a.rov\nb.rov\n");
        ASSERT_TRUE(start(c.cmd));
        if (c.load) {
            // Sets the answer before Load is pressed, because the dialog is asked for the file
            // inside that SendMessage.
            win::answer_open(c.load);
            SendMessage(P().bar, WM_COMMAND, ID_LOAD, 0);
            SendMessage(P().bar, WM_COMMAND, ID_PLAY, 0);
        }
        // Long enough for both animations of the script to run and for the tick after them, which
        // does the closing.
        pump(3000);
        EXPECT_EQ(quit, c.quits);
        if (!c.quits) {
            EXPECT_EQ(P().animation_loaded, c.window_stays ? 1 : 0);
            EXPECT_EQ(P().playback_window != 0, c.window_stays);
            EXPECT_EQ(P().button_state, LATCH_STOP);
            // Holds for the scripts too: once the last line is done, the player has left script
            // mode.
            EXPECT_EQ(P().script_mode, 0);
            if (!c.window_stays) {
                EXPECT_EQ(bar_title(), "Animation Player");
            }
        }
    }
}

// Endless full-speed play (a loop or ping-pong without a count, a script line with -fullspeed)
// dispatches only the playback window's messages. A quit, a close of the button bar (what the
// input script's "quit" does) and a close of the playback window (Alt+F4 there) each end playback
// at the next pass, as they do with the timer: the first two end the program with exit code 0; the
// third closes the animation, after which a program started with a script goes on with the script
// (here its end, so the program ends) and one started with a file keeps its bar.
TEST_F(PlayerTest, EndlessFullSpeedPlayEndsAtAQuitOrAClose) {
    enum Event { QUIT, CLOSE_BAR, CLOSE_PLAYBACK };
    struct Case {
        const char* what;
        const char* cmd;
        const char* script;  // S.AS, or nullptr
        Event event;
        bool program_ends;
    };
    // The second line is there to be left alone: a quit or a close of the bar must end the program
    // without starting b.rov.
    const char* two_lines = "-fullspeed a.rov\n-fullspeed b.rov\n";
    const std::vector<Case> cases = {
        {"loop, quit", "-fullspeed -loop a.rov", nullptr, QUIT, true},
        {"loop, close of the bar", "-fullspeed -loop a.rov", nullptr, CLOSE_BAR, true},
        {"loop, close of the playback window", "-fullspeed -loop a.rov", nullptr, CLOSE_PLAYBACK, false},
        {"ping-pong, quit", "-fullspeed -ping a.rov", nullptr, QUIT, true},
        {"ping-pong, close of the bar", "-fullspeed -ping a.rov", nullptr, CLOSE_BAR, true},
        {"ping-pong, close of the playback window", "-fullspeed -ping a.rov", nullptr, CLOSE_PLAYBACK, false},
        {"script, quit", "s.as", two_lines, QUIT, true},
        {"script, close of the bar", "s.as", two_lines, CLOSE_BAR, true},
        {"script, close of the playback window", "s.as", "-fullspeed a.rov\n", CLOSE_PLAYBACK, true},
    };
    // Static because the callback is a plain function pointer: its lambda can't capture, yet has
    // to count.
    static int passes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        next_case();
        if (c.script) put_text("S.AS", c.script);
        ASSERT_TRUE(start(c.cmd));
        passes = 0;
        // Replaces the callback before Play, which is still only posted, is dispatched. It counts
        // the pass and hands on to the real ROVCALLBACK, so the player behaves as usual.
        P().callback_instance = [](AnimationRecord* r) -> WORD {
            ++passes;
            return ROVCALLBACK(r);
        };
        int at = -1;
        bool missed = false;
        const uint64_t t0 = pc::now_ms();
        // At full speed a single dispatch may not return to the test until playback ends, so the
        // event is scheduled on the machine's clock and not made after a pump.
        pc::schedule(t0 + 100, [&] {
            at = passes;
            switch (c.event) {
            case QUIT: PostQuitMessage(0); break;
            case CLOSE_BAR: PostMessage(P().bar, WM_CLOSE, 0, 0); break;
            case CLOSE_PLAYBACK:
                SetFocus(P().playback_window);
                win::key_press(VK_F1 + 3, false, false, true);  // Alt+F4
                break;
            }
        });
        // A missed event would spin for ever: stop the record instead, and fail.
        pc::schedule(t0 + 3000, [&] {
            if (P().animation_loaded && (P().rec.state & STATE_PLAYING)) {
                missed = true;
                P().lib.stop(0, &P().rec);
            }
        });
        pump(4000);
        // -1 would mean that the event did not run at all and 0 that it came before playback
        // began; in both cases the rest would prove nothing.
        ASSERT_GT(at, 0) << "playing at full speed when the event came";
        EXPECT_FALSE(missed);
        // The pass under way when the event comes may finish, but no second one may follow.
        EXPECT_LE(passes - at, 1) << "within one step";
        EXPECT_STREQ(P().loaded_path, "a.rov") << "no later script line was started";
        EXPECT_EQ(box_texts(), std::vector<std::string>{});
        EXPECT_EQ(quit, c.program_ends);
        if (c.program_ends) {
            EXPECT_EQ(quit_code, 0);
        } else {
            EXPECT_EQ(P().animation_loaded, 0);
            EXPECT_EQ(P().playback_window, 0);
            EXPECT_EQ(bar_title(), "Animation Player");
            // Here the program is still alive with just its bar, and closing that is what ends it,
            // with the same exit code as the other cases.
            PostMessage(P().bar, WM_CLOSE, 0, 0);
            pump(100);
            EXPECT_TRUE(quit);
            EXPECT_EQ(quit_code, 0);
        }
    }
}

// The bar's title shows which line is playing. It is sampled every 10 ms and noted only when it
// changes, so the list gives the order of the files without repeats. The comment line must leave
// no trace.
TEST_F(PlayerTest, ScriptPlaysEveryLineInTurn) {
    put("A.ROV", indexed_animation(3));
    put("B.ROV", indexed_animation(2));
    put_text("S.AS", "-once a.rov\r\n# comment\r\n-once b.rov\r\n");
    ASSERT_TRUE(start("s.as"));
    std::vector<std::string> titles;
    for (int i = 0; i < 400 && !quit; ++i) {
        pump(10);
        // Checked again after pumping, because once the program has ended there is no bar left to
        // ask for a title.
        if (quit) break;
        std::string t = bar_title();
        if (titles.empty() || titles.back() != t) titles.push_back(t);
    }
    EXPECT_TRUE(quit);
    EXPECT_EQ(titles, (std::vector<std::string>{"Animation Player - a.rov", "Animation Player - b.rov"}));
}

// Without a mode option the animation loops, so only the Esc key can bring about this end.
TEST_F(PlayerTest, EscStopsAndTheNextTickEnds) {
    put("A.ROV", indexed_animation(4));
    ASSERT_TRUE(start("a.rov"));
    SendMessage(P().bar, WM_COMMAND, ID_PLAY, 0);
    pump(50);
    SetFocus(P().playback_window);
    win::key_press(VK_ESCAPE);
    pump(500);
    EXPECT_TRUE(quit);
}

TEST_F(PlayerTest, ClickLeavesAHold) {
    // Image 3 holds (a loop on itself) until a click.
    put("A.ROV", indexed_animation(5, 0, setting_at(2, rovtest::ch_loop(LOOP_WAIT_CLICK, 3), 5)));
    // With -leavelast the program stays after the last image, so the record can still be read.
    ASSERT_TRUE(start("-once -leavelast a.rov"));
    // Five images would be over well within this second, as the second pump shows, so standing at
    // image 3 proves the hold.
    pump(1000);
    EXPECT_EQ(P().rec.cur_frame, 3);
    // A hold is not a pause or a stop: the animation still counts as playing while it waits.
    EXPECT_TRUE(P().rec.state & STATE_PLAYING);
    POINT pt{1, 1};
    ClientToScreen(P().playback_window, &pt);
    win::mouse_click(pt.x, pt.y);
    pump(1000);
    EXPECT_EQ(P().rec.cur_frame, 5);
    EXPECT_FALSE(P().rec.state & STATE_PLAYING);
}

// ---------------------------------------------------------------------------------------------
// Owner-drawn buttons, on a 24-bit display.

class PlayerButtonTest : public PlayerTest {
protected:
    // On a 24-bit display the window's pixels are plain colours, with no palette to shift the
    // expected values.
    std::string machine() const override { return "display=24"; }
};

TEST_F(PlayerButtonTest, DrawButtonStyles) {
    start_bare();
    HWND b = GetDlgItem(P().bar, ID_STOP);
    RECT r;
    GetClientRect(b, &r);
    // The probe points are fixed coordinates and make sense only for a button of 48 x 21 pixels.
    ASSERT_EQ(r.right, 48);
    ASSERT_EQ(r.bottom, 21);
    const uint32_t white = 0xFFFFFF, face = 0xC0C0C0, shadow = 0x808080, black = 0;
    struct Probe {
        int x, y;
        uint32_t rgb;
    };
    struct Case {
        int style;
        std::vector<Probe> probes;
    };
    // Style 2 is the raised look: white inside the left and top edges, shadow inside the right and
    // bottom ones. Styles 5 and 1 have the shadow at the left, as if pressed in. The symbol moves
    // with it by one pixel each way: black at 18,5 when raised, at 19,6 in style 5. The corners
    // stay white outside the black frame.
    const std::vector<Case> cases = {
        {2, {{0, 0, white}, {47, 20, white}, {0, 10, black}, {24, 0, black}, {1, 10, white}, {20, 1, white},
             {2, 10, white}, {46, 10, shadow}, {20, 19, shadow}, {45, 10, shadow}, {5, 10, face}, {24, 10, black},
             {18, 5, black}, {17, 5, face}}},
        {5, {{0, 0, white}, {47, 0, white}, {1, 10, shadow}, {20, 1, shadow}, {2, 10, face}, {46, 10, face},
             {25, 11, black}, {18, 6, face}, {19, 6, black}}},
        {1, {{1, 10, shadow}, {20, 19, face}, {25, 11, black}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style));
        HDC dc = GetDC(b);
        // Draws straight into the button's own device context, without a paint message, so a style
        // can be tested that the bar's present state would not ask for.
        draw_button(ID_STOP, b, dc, c.style, 0, nullptr);
        ReleaseDC(b, dc);
        int w = 0, h = 0;
        std::vector<uint8_t> rgb = win::window_rgb(b, &w, &h);
        ASSERT_EQ(w, 48);
        for (const Probe& p : c.probes) {
            // Three bytes per pixel and 48 pixels per row; the width was asserted above, so the
            // index holds.
            const uint8_t* q = &rgb[(size_t(p.y) * 48 + size_t(p.x)) * 3];
            EXPECT_EQ(uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2], p.rgb) << "at " << p.x << "," << p.y;
        }
    }
}

// One pixel inside the left edge tells the two looks apart: shadow for a button that is down,
// white for one that is up. After loading Stop is down; Play swaps the two.
TEST_F(PlayerButtonTest, LatchedButtonsAreDrawnDown) {
    put("A.ROV", indexed_animation(3));
    ASSERT_TRUE(start("a.rov"));
    auto at = [&](int id, int x, int y) {
        int w = 0, h = 0;
        std::vector<uint8_t> rgb = win::window_rgb(GetDlgItem(P().bar, id), &w, &h);
        const uint8_t* q = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
    };
    EXPECT_EQ(at(ID_STOP, 1, 10), 0x808080u);
    EXPECT_EQ(at(ID_PLAY, 1, 10), 0xFFFFFFu);
    SendMessage(P().bar, WM_COMMAND, ID_PLAY, 0);
    // Read without pumping, so the buttons must be repainted before the Play command returns.
    EXPECT_EQ(at(ID_STOP, 1, 10), 0xFFFFFFu);
    EXPECT_EQ(at(ID_PLAY, 1, 10), 0x808080u);
}

// ---------------------------------------------------------------------------------------------
// Palette care and the About box (palette display).

TEST_F(PlayerTest, RestorePaletteFailures) {
    // The log palette is allocated and then locked, and either step can fail. In the second case a
    // block already exists, and the unchanged block count shows that it is freed again.
    start_bare();
    struct Case {
        void (*fault)();
        const char* text;
    };
    const std::vector<Case> cases = {
        {[] { win::fault::fail_alloc(1); }, "hLogPal is NULL!"},
        {[] { win::fault::fail_lock(1); }, "lpLogPal is NULL!"},
    };
    for (const Case& c : cases) {
        const size_t blocks = win::global_blocks();
        c.fault();
        restore_palette(P().bar);
        // Cleared at once, so the fault can't strike the calls of the checks or the next row.
        win::fault::clear();
        ASSERT_FALSE(win::message_boxes().empty());
        EXPECT_EQ(win::message_boxes().back().text, c.text);
        EXPECT_EQ(win::message_boxes().back().caption, "Error");
        EXPECT_EQ(win::global_blocks(), blocks);
    }
}

TEST_F(PlayerTest, PaletteNoGivesTheAnimationTheStaticEntriesAndStopGivesThemBack) {
    // Image 1 uses index 5, a static entry, with a colour no static entry has.
    std::vector<uint8_t> rgb(256 * 3, 128);
    // Entry 5 begins at byte 15. The values 200, 30, 170 make 0xC81EAA, the colour looked for
    // below; all other entries are a middle grey.
    rgb[15] = 200, rgb[16] = 30, rgb[17] = 170;
    rovtest::RovFile f = rovtest::make_animation({Pix(4, 2, 256, 5), Pix(4, 2, 256, 5)});
    f.prologue = rovtest::ch_palette(rgb);
    put("A.ROV", f.build());
    for (bool no : {false, true}) {
        SCOPED_TRACE(no ? "palette no" : "default");
        TearDown();
        SetUp();
        put("A.ROV", f.build());
        if (no) put_text("vcn.ini", "[CONFIG]\r\npalette=no\r\n");
        PALETTEENTRY before[256];
        // Taken before the player starts, as the state to which Stop must return.
        win::system_palette(before);
        ASSERT_TRUE(start("a.rov"));
        SendMessage(P().bar, WM_COMMAND, ID_PLAY, 0);
        pump(40);
        // By default the static entries keep the system's colours, so the animation's own colour
        // for index 5 can't appear. With palette=no it must appear exactly.
        EXPECT_EQ(shown_rgb() == 0xC81EAAu, no);
        SendMessage(P().bar, WM_COMMAND, ID_STOP, 0);
        PALETTEENTRY after[256];
        win::system_palette(after);
        // Samples from both static ranges, 0 to 9 and 246 to 255. There is no pumping after Stop,
        // so the entries must be back by the time the command returns.
        for (int i : {0, 5, 9, 246, 255}) {
            EXPECT_EQ(after[i].peRed, before[i].peRed) << i;
            EXPECT_EQ(after[i].peGreen, before[i].peGreen) << i;
            EXPECT_EQ(after[i].peBlue, before[i].peBlue) << i;
        }
    }
}

// Looks at the screen itself and not at the frame counter: the colours of the four images must
// each appear once and in order, so a missed image or a wrong palette entry shows.
TEST_F(PlayerTest, PlayedThroughThePalette) {
    put("A.ROV", indexed_animation(4));
    ASSERT_TRUE(start("-once -leavelast a.rov"));
    std::vector<uint32_t> seen;
    // Play is still only posted on the first round, so the test for an empty list lets the loop
    // begin. The 300 rounds of 2 ms keep a stuck animation from looping for ever.
    for (int i = 0; i < 300 && (P().rec.state & STATE_PLAYING || seen.empty()); ++i) {
        uint32_t c = shown_rgb();
        if (seen.empty() || seen.back() != c) seen.push_back(c);
        pump(2);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{indexed_rgb(1), indexed_rgb(2), indexed_rgb(3), indexed_rgb(4)}));
}

TEST_F(PlayerTest, AboutBoxFields) {
    start_bare();
    // Makes the dialog without a modal loop, reads its texts at once and destroys it, so it can be
    // run before and after a file is loaded.
    auto fields = [&] {
        HWND d = CreateDialog(inst, "ABOUT", P().bar, &about_proc);
        EXPECT_NE(d, 0);
        char a[64] = {}, b[64] = {}, m[64] = {};
        GetDlgItemText(d, 201, a, sizeof a);
        GetDlgItemText(d, 203, b, sizeof b);
        GetDlgItemText(d, 121, m, sizeof m);
        RECT r;
        GetClientRect(GetDlgItem(d, 202), &r);
        EXPECT_EQ(r.right, 132);
        EXPECT_EQ(r.bottom, 39);
        DestroyWindow(d);
        return std::vector<std::string>{a, b, m};
    };
    // Worked out before the dialog is made, with the same formula the field is expected to use.
    const std::string mem = std::to_string(GlobalCompact(0) / 1024) + " K";
    std::vector<std::string> none = fields();
    EXPECT_EQ(none[0], "(none)");
    EXPECT_EQ(none[1], "");
    EXPECT_EQ(none[2], mem) << "GlobalCompact(0) / 1024";
    put("ANIM.ROV", indexed_animation(6));
    ASSERT_EQ(open_and_load("C:\\ANIM.ROV", LOAD_SHOW), 0);
    std::vector<std::string> one = fields();
    EXPECT_EQ(one[0], "ANIM.ROV");
    // The box shows the number of images, 6, and not the header's count, which is one lower.
    EXPECT_EQ(one[1], "6");
}

// Every text of the player's dialogs fits its control and every control lies inside its dialog: a
// character of the fixed-width system font is 4 horizontal dialog units, and a static text wider than
// its control ran into the About box's frame ("Animation Player for Windows" lost its last letter).
TEST(PlayerResources, DialogTextsFitTheirControls) {
    for (const win::DialogTemplate& d : rovplay::resources().dialogs) {
        for (const win::DialogItem& it : d.items) {
            SCOPED_TRACE(d.name + ": \"" + it.text + "\"");
            EXPECT_LE(it.x + it.cx, d.cx);
            EXPECT_LE(it.y + it.cy, d.cy);
            // Owner-drawn buttons and statics of other kinds don't show their text as a plain
            // left-aligned line, so the width rule is not applied to them. The masks pick the type
            // out of the style bits.
            const bool shows_text = it.class_name == "BUTTON" ? (it.style & 0x0F) != BS_OWNERDRAW
                                                              : (it.style & 0x1F) == SS_LEFT;
            if (shows_text) {
                // "Animation Player for Windows" has 28 characters and so needs a control at least
                // 112 units wide.
                EXPECT_LE(4 * int(it.text.size()), it.cx);
            }
        }
    }
}

// Cancelling must change nothing and show no box. Choosing a script through the same button starts
// script mode with its first file.
TEST_F(PlayerTest, LoadButtonCancelAndScript) {
    start_bare();
    win::answer_open("cancel");
    SendMessage(P().bar, WM_COMMAND, ID_LOAD, 0);
    EXPECT_EQ(P().animation_loaded, 0);
    EXPECT_TRUE(win::message_boxes().empty());
    // What the Open dialog was given: the filter's "|" became zero bytes, ending in an empty string.
    const win::OpenFileRecord& ofn = win::last_open_file();
    EXPECT_EQ(ofn.calls, 1);
    // The literal adds its own closing zero after the written one, and sizeof counts both, so the
    // comparison covers the double zero that ends the filter list.
    static const char filter[] = "Velocine (*.ROV)\0*.rov\0Animation Script (*.AS)\0*.as\0";
    EXPECT_EQ(ofn.filter, std::string(filter, sizeof filter));
    EXPECT_EQ(ofn.struct_size, 72u);
    EXPECT_EQ(ofn.owner, P().bar);
    EXPECT_EQ(ofn.instance, inst);
    EXPECT_FALSE(ofn.has_custom_filter);
    EXPECT_EQ(ofn.filter_index, 1u);
    EXPECT_EQ(ofn.max_file, 256u);
    EXPECT_EQ(ofn.file_on_entry, "");
    EXPECT_TRUE(ofn.has_file_title);
    EXPECT_EQ(ofn.max_file_title, 256u);
    EXPECT_EQ(ofn.initial_dir, ".");
    EXPECT_EQ(ofn.title, "Open Animation");
    EXPECT_EQ(ofn.flags, DWORD(OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST));
    // The same flags once more as a number, so a wrong constant in the header would be noticed
    // too.
    EXPECT_EQ(ofn.flags, 0x1800u);
    put("A.ROV", indexed_animation(2));
    put_text("S.AS", "a.rov\n");
    win::answer_open("C:\\S.AS");
    SendMessage(P().bar, WM_COMMAND, ID_LOAD, 0);
    EXPECT_EQ(P().animation_loaded, 1);
    EXPECT_EQ(P().script_mode, 1);
    // Load is ignored while a load runs.
    P().busy = 1;
    win::answer_open("C:\\A.ROV");
    // An unchanged window handle shows that the file offered to the dialog was not loaded, since a
    // load replaces the window.
    HWND w = P().playback_window;
    SendMessage(P().bar, WM_COMMAND, ID_LOAD, 0);
    EXPECT_EQ(P().playback_window, w);
    P().busy = 0;
}

TEST_F(PlayerTest, HelpFromTheAcceleratorAndAtTheEnd) {
    start_bare();
    // The H key with Ctrl is an accelerator of the bar, which pump translates before it dispatches
    // anything.
    SetFocus(P().bar);
    win::key_press('H', true);
    pump(5);
    ASSERT_EQ(win::help_calls().size(), 1u);
    EXPECT_EQ(win::help_calls()[0].file, "rovplay.hlp");
    EXPECT_EQ(win::help_calls()[0].command, HELP_INDEX);
    // Closing the help is part of destroying the bar and is seen at once, while the quit message
    // arrives only with the next pumping.
    DestroyWindow(P().bar);
    ASSERT_EQ(win::help_calls().size(), 2u);
    EXPECT_EQ(win::help_calls()[1].command, HELP_QUIT);
    pump(5);
    EXPECT_TRUE(quit);
}

// Windows sends WM_PAINT again and again while a window has an invalid area. A window that is
// shown but not playing must therefore clear that area itself, or the message loop would never
// come to rest.
TEST_F(PlayerTest, AnIdleWindowIsValidated) {
    put("A.ROV", indexed_animation(3));
    ASSERT_TRUE(start("-hidefirst a.rov"));
    ShowWindow(P().playback_window, SW_SHOWNORMAL);
    InvalidateRect(P().playback_window, nullptr, TRUE);
    pump(5);
    RECT r;
    EXPECT_FALSE(GetUpdateRect(P().playback_window, &r, FALSE));
}

TEST_F(PlayerTest, SpeedKeysChangeTheStepTime) {
    Bytes file = indexed_animation(6);
    file[6] = 10;  // the header's delay: 10 units, 160 ms
    file[7] = 0;
    put("A.ROV", file);
    ASSERT_TRUE(start("-loop a.rov"));
    pump(5);
    // The first wait only brings the clock to a change of image, so that the second measures one
    // whole step. Each wait gives up after 1000 ms.
    auto step_time = [&] {
        int32_t f = P().rec.cur_frame;
        pump(1000, [&] { return P().rec.cur_frame != f; });
        f = P().rec.cur_frame;
        uint64_t t0 = pc::now_ms();
        pump(1000, [&] { return P().rec.cur_frame != f; });
        return pc::now_ms() - t0;
    };
    auto key = [&](int vk, bool ctrl) {
        SetFocus(P().playback_window);
        win::key_press(vk, ctrl);
        step_time();  // the key reaches the library with the next tick
    };
    const uint64_t normal = step_time();
    // 160 ms for 10 units makes 16 ms per unit; the tolerance allows for the grain of the clock.
    EXPECT_NEAR(double(normal), 160.0, 2.0);
    for (int i = 0; i < 5; ++i) key(VK_UP, false);
    EXPECT_EQ(P().rec.speed, -5);
    // Each speed step is worth a tenth of the normal time: five steps faster give 160 - 5 * 16 =
    // 80 ms, and one step slower gives 176 ms below.
    EXPECT_NEAR(double(step_time()), 80.0, 2.0);
    key(VK_UP, true);
    // Ctrl with Up goes straight back to normal from any speed, not one step at a time.
    EXPECT_EQ(P().rec.speed, 0);
    key(VK_DOWN, false);
    EXPECT_EQ(P().rec.speed, 1);
    EXPECT_NEAR(double(step_time()), 176.0, 2.0);
}

TEST_F(PlayerTest, LoadButtonPlaysAnAutoplayFile) {
    start_bare();
    put("A.ROV", indexed_animation(3, HINT_AUTOPLAY));
    win::answer_open("C:\\A.ROV");
    SendMessage(P().bar, WM_COMMAND, ID_LOAD, 0);
    // Load only posts the Play command, so the animation stands still until messages are pumped.
    EXPECT_FALSE(P().rec.state & STATE_PLAYING);
    pump(5);
    EXPECT_TRUE(P().rec.state & STATE_PLAYING);
    // Autoplay doesn't make this a file the program was started with, so its end won't end the
    // program.
    EXPECT_EQ(P().started_with_file, 0);
}

TEST_F(PlayerTest, AnotherTasksPaletteIsUndoneForThePlayingAnimation) {
    put("A.ROV", indexed_animation(3));
    ASSERT_TRUE(start("a.rov"));
    SendMessage(P().bar, WM_COMMAND, ID_PLAY, 0);
    // Paused, so no new image can repaint the window: the right colour at the end can come only
    // from restoring the palette.
    SendMessage(P().bar, WM_COMMAND, ID_PAUSE, 0);
    pump(100);
    ASSERT_TRUE(P().rec.state & STATE_PAUSED);
    const int k = P().rec.cur_frame;
    ASSERT_EQ(shown_rgb(), indexed_rgb(k));
    std::vector<PALETTEENTRY> other(256);
    // All 256 entries become the same near-black colour, so the image can't look right by chance.
    for (auto& e : other) e.peRed = 1, e.peGreen = 2, e.peBlue = 3;
    win::foreign_realize(other.data(), 256);
    SetActiveWindow(P().bar);
    // Windows sends this to a window about to get the focus so that it can realize its palette;
    // here the test sends it itself.
    SendMessage(P().bar, WM_QUERYNEWPALETTE, 0, 0);
    pump(10);
    EXPECT_EQ(shown_rgb(), indexed_rgb(k));
}
