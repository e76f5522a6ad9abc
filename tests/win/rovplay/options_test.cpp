// Options and scripts: the option parser (command line and script lines), the script line reader,
// running a script and moving through it, and the path splitter.
#include <cstring>

#include "platform/dos/dos.h"
#include "tests/win/rovplay/player_fixture.h"

using namespace playtest;
using namespace rovplay;

namespace {

// One option line and all that parse_options must leave behind: the file name, each option field
// and the message boxes shown, in order. An empty boxes list demands that none appear.
struct ParseCase {
    const char* what;
    std::string line;
    std::string file;
    uint16_t load, play;
    uint32_t count;
    int16_t speed;
    uint16_t px, py, sx, sy;
    uint16_t leave_last, stretch;
    std::vector<std::string> boxes;
};

const uint16_t L0 = LOAD_SHOW | LOAD_STATIC_COLORS;
// The count that stands when an option line gives none. Only -once changes it without a number, to
// 1.
const uint32_t C0 = 0xFFFFFFFF;
const uint16_t N = NOT_GIVEN;

}  // namespace

// Adds nothing to the fixture and only gives these tests a suite name of their own.
class PlayerOptionsTest : public PlayerTest {};

TEST_F(PlayerOptionsTest, ParseOptionsTable) {
    // With its dash this word has 82 characters; the message is expected to keep the dash and 79
    // letters, 80 in all.
    const std::string long_word(81, 'w');
    const std::string long_name(300, 'n');
    // A bad argument and an unknown option differ. "-speed" without a number shows its box and
    // leaves the file empty and the play flags 0, while "-bogus a.rov" shows a box and still takes
    // a.rov with loop mode. A lone first number sets the second to 0: "-position 10 a.rov" gives
    // 10, 0.
    const std::vector<ParseCase> cases = {
        {"file only", "a.rov", "a.rov", L0, PLAY_LOOP, C0, 0, N, N, N, N, 0, 0, {}},
        {"loop with count", "-loop 3 a.rov", "a.rov", L0, PLAY_LOOP, 3, 0, N, N, N, N, 0, 0, {}},
        {"loop without count", "-loop b.rov", "b.rov", L0, PLAY_LOOP, C0, 0, N, N, N, N, 0, 0, {}},
        {"digits in the name are no count", "-loop anim2.rov", "anim2.rov", L0, PLAY_LOOP, C0, 0, N, N, N, N, 0, 0, {}},
        {"ping with a path", "-ping C:\\V2\\A.ROV", "C:\\V2\\A.ROV", L0, PLAY_PINGPONG, C0, 0, N, N, N, N, 0, 0, {}},
        {"an option is no count", "-loop -speed 5 a.rov", "a.rov", L0, PLAY_LOOP, C0, 5, N, N, N, N, 0, 0, {}},
        {"once", "-once a.rov", "a.rov", L0, PLAY_ONCE, 1, 0, N, N, N, N, 0, 0, {}},
        {"ping count", "-PING 4 x.rov", "x.rov", L0, PLAY_PINGPONG, 4, 0, N, N, N, N, 0, 0, {}},
        {"case", "-LOOP 2 A.ROV", "A.ROV", L0, PLAY_LOOP, 2, 0, N, N, N, N, 0, 0, {}},
        {"speed", "-speed 7 y.rov", "y.rov", L0, PLAY_LOOP, C0, 7, N, N, N, N, 0, 0, {}},
        {"speed sign skipped", "-speed -3", "", L0, PLAY_LOOP, C0, 3, N, N, N, N, 0, 0, {}},
        {"speed with text before the number", "-speed x 7 y.rov", "", L0, 0, C0, 0, N, N, N, N, 0, 0,
         {"The 'speed' command requires a numeric argument, e.g. -speed 5"}},
        {"speed alone", "-speed", "", L0, 0, C0, 0, N, N, N, N, 0, 0,
         {"The 'speed' command requires a numeric argument, e.g. -speed 5"}},
        {"position comma", "-position 10,25 a.rov", "a.rov", L0, PLAY_LOOP, C0, 0, 10, 25, N, N, 0, 0, {}},
        {"position spaces", "-position 10 25 a.rov", "a.rov", L0, PLAY_LOOP, C0, 0, 10, 25, N, N, 0, 0, {}},
        {"position comma space", "-position 10, 25 a.rov", "a.rov", L0, PLAY_LOOP, C0, 0, 10, 25, N, N, 0, 0, {}},
        {"position space comma", "-position 10 ,25 a.rov", "a.rov", L0, PLAY_LOOP, C0, 0, 10, 25, N, N, 0, 0, {}},
        {"position comma word", "-position 10 , 25 a.rov", "a.rov", L0, PLAY_LOOP, C0, 0, 10, 25, N, N, 0, 0, {}},
        {"position comma word, tabs", "-position\t10\t,\t25\ta.rov", "a.rov", L0, PLAY_LOOP, C0, 0, 10, 25, N, N, 0,
         0, {}},
        {"position comma word, no second number", "-position 10 , a.rov", "a.rov", L0, PLAY_LOOP, C0, 0, 10, 0, N, N,
         0, 0, {}},
        {"position one number", "-position 10 a.rov", "a.rov", L0, PLAY_LOOP, C0, 0, 10, 0, N, N, 0, 0, {}},
        {"position missing", "-position a.rov", "", L0, 0, C0, 0, N, N, N, N, 0, 0,
         {"The 'position' command requires an X-Y coordinate, e.g. -position 10 25"}},
        {"size single 0", "-size 0", "", L0, PLAY_LOOP, C0, 0, N, N, 0, 0, 0, 0, {}},
        {"size", "-size 320 200 a.rov", "a.rov", L0, PLAY_LOOP, C0, 0, N, N, 320, 200, 0, 0, {}},
        {"size comma", "-size 320,200 a.rov", "a.rov", L0, PLAY_LOOP, C0, 0, N, N, 320, 200, 0, 0, {}},
        {"size comma word", "-size 320 , 200 a.rov", "a.rov", L0, PLAY_LOOP, C0, 0, N, N, 320, 200, 0, 0, {}},
        {"size comma word, then an option", "-size 320 , 200 -once a.rov", "a.rov", L0, PLAY_ONCE, 1, 0, N, N, 320,
         200, 0, 0, {}},
        {"size missing", "-size", "", L0, 0, C0, 0, N, N, N, N, 0, 0,
         {"The 'size' command requires an X and Y size, e.g. -size 320 200"}},
        {"flags", "-hidefirst -disk -quickload -fullspeed -leavelast -stretch a.rov", "a.rov",
         LOAD_STATIC_COLORS | LOAD_FROM_DISK | LOAD_USE_TABLE, PLAY_LOOP | PLAY_FULL_SPEED, C0, 0, N, N, N, N, 1, 1,
         {}},
        {"unknown option, file still taken", "-bogus a.rov", "a.rov", L0, PLAY_LOOP, C0, 0, N, N, N, N, 0, 0,
         {"Unrecognized option: -bogus"}},
        {"over-long option word is cut in the message", "-" + long_word + " a.rov", "a.rov", L0, PLAY_LOOP, C0, 0,
         N, N, N, N, 0, 0, {"Unrecognized option: -" + long_word.substr(0, 79)}},
        {"over-long file name is refused", long_name, "", L0, PLAY_LOOP, C0, 0, N, N, N, N, 0, 0,
         {"Unable to open animation file"}},
        {"the rest after the name is ignored", "\ta.rov -once", "a.rov", L0, PLAY_LOOP, C0, 0, N, N, N, N, 0, 0, {}},
    };
    start_bare();
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The shared defaults are reset as well as the copy, so nothing that one row sets can
        // reach the next.
        P().default_options = PlayerOptions{};
        PlayerOptions o = P().default_options;
        char file[CMDLINE_NAME_BUFFER];
        // The filler shows that the parser ends the name itself: a row that expects an empty name
        // passes only if the first byte became zero.
        std::memset(file, 'x', sizeof file);
        // The box log grows over the whole test, so each row compares only the entries after this
        // index.
        size_t boxes = win::message_boxes().size();
        // The result is 0 for every row, bad arguments included; errors show only in the boxes and
        // in the fields.
        EXPECT_EQ(parse_options(c.line.c_str(), file, sizeof file, o), 0);
        EXPECT_EQ(std::string(file), c.file);
        EXPECT_EQ(o.opt_load_flags, c.load);
        EXPECT_EQ(o.opt_play_flags, c.play);
        EXPECT_EQ(o.opt_count, c.count);
        EXPECT_EQ(o.opt_speed, c.speed);
        EXPECT_EQ(o.opt_pos_x, c.px);
        EXPECT_EQ(o.opt_pos_y, c.py);
        EXPECT_EQ(o.opt_size_x, c.sx);
        EXPECT_EQ(o.opt_size_y, c.sy);
        EXPECT_EQ(o.opt_leave_last, c.leave_last);
        EXPECT_EQ(o.opt_stretch, c.stretch);
        std::vector<std::string> shown;
        for (size_t i = boxes; i < win::message_boxes().size(); ++i) shown.push_back(win::message_boxes()[i].text);
        EXPECT_EQ(shown, c.boxes);
    }
}

// Index 0 of mode_given belongs to the program's command line and index 1 to the line parsed last.
// In these checks -once stores 2, -loop stores 1 and no mode option stores 0. The -once given at
// the start beats the ping-pong hint in the file that the script names.
TEST_F(PlayerOptionsTest, ModeGivenOnTheCommandLineHoldsForLaterLines) {
    put("A.ROV", indexed_animation(2, HINT_MODE_PINGPONG));
    put_text("S.AS", "a.rov\n");
    ASSERT_TRUE(start("-once s.as"));
    EXPECT_EQ(P().mode_given[0], 2);
    EXPECT_EQ(P().current_options.opt_play_flags & MODE_BITS, PLAY_ONCE) << "the file's hint is ignored";
    EXPECT_EQ(P().current_options.opt_count, 1u);
    PlayerOptions o = P().default_options;
    char file[CMDLINE_NAME_BUFFER];
    // A direct call counts as a later line, so it changes index 1 and leaves the 2 at index 0.
    parse_options("-loop 2 b.rov", file, sizeof file, o);
    EXPECT_EQ(P().mode_given[1], 1);
    parse_options("c.rov", file, sizeof file, o);
    EXPECT_EQ(P().mode_given[1], 0) << "every parse clears the line's own flags";
    EXPECT_EQ(P().mode_given[0], 2);
}

// Covers the three results of read_script_line: 0 with a line in the buffer, -1 for a refused line
// or a failed read, and -2 at the end of the file. The line comes back without its CR or LF.
TEST_F(PlayerOptionsTest, ReadScriptLineTable) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;  // then the end of the file
        int last = -2;                   // the result after the lines
    };
    // The lengths lie on both sides of 256 and 1024. A line of 1023 characters is still accepted,
    // since its zero byte makes 1024; one character more is refused.
    const std::string s255(255, 'a'), s256(256, 'b'), s257(257, 'c'), s1023(1023, 'd'), s1024(1024, 'e');
    const std::vector<Case> cases = {
        {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
        {"LF alone", "one\ntwo\n", {"one", "two"}},
        {"last line without LF", "one\ntwo", {"one", "two"}},
        {"empty lines", "\n\nx\n", {"", "", "x"}},
        {"255 bytes", s255 + "\n" + "z\n", {s255, "z"}},
        {"256 bytes", s256 + "\n" + "z\n", {s256, "z"}},
        {"257 bytes", s257 + "\n" + "z\n", {s257, "z"}},
        {"CR ends a block, LF starts the next", std::string(255, 'f') + "\r\nz\n", {std::string(255, 'f'), "z"}},
        {"1023 bytes", s1023 + "\nz\n", {s1023, "z"}},
        {"1024 bytes are refused, the next line is read", s1024 + "\nz\n", {}, -1},
        {"empty file", "", {}},
    };
    start_bare();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = put_text("T.AS", c.text);
        OFSTRUCT of;
        HFILE f = OpenFile(name.c_str(), &of, OF_READ);
        ASSERT_NE(f, HFILE_ERROR);
        // The 16 extra bytes are a guard area. The 0x55 pattern must still stand at
        // line[LINE_BUFFER] after the reads, the over-long ones included.
        char line[LINE_BUFFER + 16];
        std::memset(line, 0x55, sizeof line);
        for (const std::string& want : c.lines) {
            // A wrong result here would put each later comparison one line out of step, so the
            // test stops.
            ASSERT_EQ(read_script_line(line, f), 0);
            EXPECT_EQ(std::string(line), want);
        }
        EXPECT_EQ(read_script_line(line, f), c.last);
        EXPECT_EQ(uint8_t(line[LINE_BUFFER]), 0x55) << "nothing written past the buffer";
        // After a refusal the reader must already be past the whole over-long line: the next call
        // has to give "z" and not the rest of the e's.
        if (c.last == -1) {
            ASSERT_EQ(read_script_line(line, f), 0);
            EXPECT_STREQ(line, "z");
        }
        _lclose(f);
    }
    // A failing read.
    std::string name = put_text("T.AS", "abc\n");
    OFSTRUCT of;
    HFILE f = OpenFile(name.c_str(), &of, OF_READ);
    // The file does hold a line, so -1 here comes from the injected fault alone. The fault is
    // cleared before the close so that it can't hit later calls.
    dos::fault::fail_read(1);
    char line[LINE_BUFFER];
    EXPECT_EQ(read_script_line(line, f), -1);
    dos::fault::clear();
    _lclose(f);
}

// run_script opens the script and goes on to its first file, and script_next moves to the one
// after. A result of 0 does not mean that something was loaded: a script of comments alone also
// returns 0, with the script closed and script_mode 0.
TEST_F(PlayerOptionsTest, RunScriptAndScriptNext) {
    start_bare();
    put("A.ROV", indexed_animation(2));
    put("B.ROV", indexed_animation(3));
    struct Case {
        const char* what;
        const char* script;  // nullptr: no file
        int run;
        std::vector<std::string> boxes;
        bool loaded;
    };
    // The row that loads an animation stands last, so the earlier rows meet a player with nothing
    // loaded.
    const std::vector<Case> cases = {
        {"missing script", nullptr, -1, {"Can't open script file 'C:\\S.AS'"}, false},
        {"only comments", "# one\n\n#two\n", 0, {}, false},
        {"a line without a file", "-once\na.rov\n", -1, {}, false},
        {"a line with a missing file", "none.rov\n", -1, {"Unable to open animation file"}, false},
        {"comments before the first file", "#x\n\n-once a.rov\n", 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the row with no script would find one left from an earlier row.
        std::filesystem::remove(dir / "S.AS");
        if (c.script) put_text("S.AS", c.script);
        size_t boxes = win::message_boxes().size();
        EXPECT_EQ(run_script("C:\\S.AS"), c.run);
        std::vector<std::string> shown;
        for (size_t i = boxes; i < win::message_boxes().size(); ++i) shown.push_back(win::message_boxes()[i].text);
        EXPECT_EQ(shown, c.boxes);
        EXPECT_EQ(P().animation_loaded == 1, c.loaded);
        EXPECT_EQ(P().script_mode, c.loaded ? 1 : 0);
        EXPECT_EQ(P().script_file != HFILE_ERROR, c.loaded);
        if (c.loaded) {
            EXPECT_EQ(P().current_options.opt_play_flags & MODE_BITS, PLAY_ONCE);
        }
    }
    // script_next: the next file, then a line without a file ends the script.
    put_text("S.AS", "a.rov\n# c\nb.rov\n-once\nA.ROV\n");
    ASSERT_EQ(run_script("C:\\S.AS"), 0);
    // The header counts the steps between images, one fewer than the images: A.ROV has 2 images
    // and gives 1, B.ROV has 3 and gives 2.
    EXPECT_EQ(P().rec.header.frames, 1);
    EXPECT_EQ(script_next(), 0);
    EXPECT_EQ(P().rec.header.frames, 2);
    // The line "-once" names no file and ends the script, so the A.ROV line after it is not
    // reached and the script file is closed.
    EXPECT_EQ(script_next(), -2);
    EXPECT_EQ(P().script_file, HFILE_ERROR);
    // The end of the file, and a read error.
    put_text("S.AS", "a.rov\n");
    ASSERT_EQ(run_script("C:\\S.AS"), 0);
    // Here -2 comes from the plain end of the file, the same result as for a line without a file.
    EXPECT_EQ(script_next(), -2);
    put_text("S.AS", "a.rov\nb.rov\n");
    ASSERT_EQ(run_script("C:\\S.AS"), 0);
    // The fault is set only after run_script has read the first line, so it hits the read for the
    // second. A read error gives -1 and a box, unlike the end of the script.
    dos::fault::fail_read(1);
    EXPECT_EQ(script_next(), -1);
    dos::fault::clear();
    EXPECT_EQ(win::message_boxes().back().text, "Error in reading script file.");
    close_script();
}

// A script line takes the same forms: the comma as a word of its own between the two numbers.
TEST_F(PlayerOptionsTest, ScriptLineWithCommaWords) {
    start_bare();
    put("A.ROV", indexed_animation(2));
    put_text("S.AS", "-position 30 , 40 -size 50 , 20 a.rov\n");
    ASSERT_EQ(run_script("C:\\S.AS"), 0);
    EXPECT_TRUE(win::message_boxes().empty());
    ASSERT_EQ(P().animation_loaded, 1);
    const PlayerOptions& o = P().current_options;
    EXPECT_EQ(o.opt_pos_x, 30);
    EXPECT_EQ(o.opt_pos_y, 40);
    EXPECT_EQ(o.opt_size_x, 50);
    EXPECT_EQ(o.opt_size_y, 20);
    RECT r;
    // The position applies to the outer window in screen coordinates, while the size applies to
    // the client area. The image is only 4 x 2, so 50 x 20 can come only from the option.
    GetWindowRect(P().playback_window, &r);
    EXPECT_EQ(r.left, 30);
    EXPECT_EQ(r.top, 40);
    RECT c;
    GetClientRect(P().playback_window, &c);
    EXPECT_EQ(c.right - c.left, 50);
    EXPECT_EQ(c.bottom - c.top, 20);
    close_script();
}

// split_path is checked on its own, without a machine or a player, so this is a plain TEST.
TEST(PlayerSplitPath, Table) {
    struct Case {
        std::string path, drive, dir, name, ext;
    };
    // 70 characters with both backslashes. The directory part is cut to 64, which leaves the first
    // backslash and 63 letters and drops the closing one.
    const std::string dir70 = "\\" + std::string(68, 'd') + "\\";
    // Parts are cut to 8.3 lengths: "toolongname.rove" gives "toolongn" and ".rov". The extension
    // begins at the first dot, so ARCHIVE.TAR.GZ gives ".TAR". In "a/b\c.rov" the directory ends
    // at the slash and the backslash stays in the name.
    const std::vector<Case> cases = {
        {"C:\\A\\B.ROV", "C:", "\\A\\", "B", ".ROV"},
        {"a/b\\c.rov", "", "a/", "b\\c", ".rov"},
        {"noext", "", "", "noext", ""},
        {"name.", "", "", "name", "."},
        {"toolongname.rove", "", "", "toolongn", ".rov"},
        {"ARCHIVE.TAR.GZ", "", "", "ARCHIVE", ".TAR"},
        {"D:" + dir70 + "x.rov", "D:", dir70.substr(0, 64), "x", ".rov"},
        {"C:" + dir70 + "longer_name.as", "C:", dir70.substr(0, 64), "longer_n", ".as"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char drive[SPLIT_DRIVE], dir[SPLIT_PART], name[SPLIT_PART], ext[SPLIT_PART];
        split_path(c.path.c_str(), drive, dir, name, ext);
        EXPECT_EQ(std::string(drive), c.drive);
        EXPECT_EQ(std::string(dir), c.dir);
        EXPECT_EQ(std::string(name), c.name);
        EXPECT_EQ(std::string(ext), c.ext);
    }
}
