// The file-selection dialog in scripted sessions on host fixture drives: the layout and its texts
// read back from the screen, typed names, picked files, directories, Back, drives present and
// missing, Reread of a typed path, wildcards typed as the name, Esc, a double click, an Abort
// that does not stick, and paths too long for the dialog's buffers. Captures go to
// $ROVKIT_SELFILE_CAPTURES when it is set.
#include "drawkit/selfile.h"
#include "tests/drawkit/dialog_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

namespace {

using namespace dlgtest;

// Screen places of the dialog opened at (30, 30): item points are box + item + 11, the items at
// the layout's places (the drive buttons 10 to 25 four to a row).
constexpr int kBox = 30 + DIALOG_MARGIN;
struct Place {
    int index, x, y;
};
constexpr Place kPlaces[] = {{1, 168, 72}, {2, 1, 54}, {3, 65, 54}, {6, 1, 58}, {8, 0, 27}, {26, 238, 218}, {27, 158, 218}};
Place place(int i) {
    if (i >= 10 && i < 26) return {i, 168 + 30 * ((i - 10) % 4), 121 + 18 * ((i - 10) / 4)};
    for (const Place& p : kPlaces)
        if (p.index == i) return p;
    ADD_FAILURE() << "no place for item " << i;
    return {};
}
int item_x(int i) { return kBox + place(i).x; }
int item_y(int i) { return kBox + place(i).y; }

struct Selector : Dialogs {
    std::string c_dir() const { return (root / "c").string(); }
    std::string e_dir() const { return (root / "e").string(); }

    void SetUp() override {
        Dialogs::SetUp();
        fs::create_directories(root / "c" / "WORK" / "SUB");
        fs::create_directories(root / "e" / "PROJ");
        for (const char* f : {"WORK/B.SRF", "WORK/A.SRF", "WORK/C.TXT", "WORK/README", "WORK/SUB/DEEP.SRF"})
            std::ofstream(root / "c" / f) << "x";
        std::ofstream(root / "e" / "PROJ" / "X.SRF") << "x";
        std::ofstream(root / "e" / "TOP.SRF") << "x";
        start(14, "drive.E=" + e_dir());
        dos::set_lastdrive('H');
        chdir("C:\\WORK");
        chdir("E:\\PROJ");
        colours();
        if (const char* dir = std::getenv("ROVKIT_SELFILE_CAPTURES")) {
            fs::create_directories(dir);
            host::set_capture_dir(std::string(dir) + "/" +
                                  testing::UnitTest::GetInstance()->current_test_info()->name());
            fs::create_directories(std::string(dir) + "/" + testing::UnitTest::GetInstance()->current_test_info()->name());
        }
    }
    static void chdir(const char* path) {
        pc::Regs r;
        r.set_ah(0x3B);
        r.ds_ptr = const_cast<char*>(path);
        pc::int86(0x21, r);
        ASSERT_FALSE(r.carry()) << path;
    }
    // A legible scheme: black text on light grey, white fields, drive buttons green on white.
    static void colours() {
        const int scheme[][2] = {{14, 7}, {15, 0}, {16, 1}, {17, 11}, {18, 8}, {19, 15}, {20, 7}, {21, 0},
                                 {22, 12}, {23, 0}, {24, 4}, {25, 14}, {26, 15}, {27, 2}, {28, 8}, {29, 15}, {30, 8}};
        for (const auto& s : scheme) gr_library(GR_SET_SYSTEM_COLOR, -s[0], s[1], nullptr);
    }

    // Script helpers: times in ms from the session start.
    struct Script {
        std::string text;
        int t = 200;
        Script& key(const std::string& name) {
            text += "at " + std::to_string(t) + " key " + name + "\n";
            t += 40;
            return *this;
        }
        Script& type(const std::string& s) {
            for (char c : s) key(c == ' ' ? "space" : std::string(1, c));
            return *this;
        }
        Script& click(int x, int y) {
            text += "at " + std::to_string(t) + " click " + std::to_string(x) + " " + std::to_string(y) + "\n";
            t += 400;  // past the double-click time
            return *this;
        }
        Script& double_click(int x, int y) {
            text += "at " + std::to_string(t) + " click " + std::to_string(x) + " " + std::to_string(y) + "\n";
            text += "at " + std::to_string(t + 80) + " click " + std::to_string(x) + " " + std::to_string(y) + "\n";
            t += 400;
            return *this;
        }
        Script& capture() {
            text += "at " + std::to_string(t) + " capture\n";
            t += 20;
            return *this;
        }
        // Runs `fn` at this point of the session (after what came before).
        Script& check(std::function<void()> fn) {
            pc::schedule(pc::now_ms() + uint64_t(t), std::move(fn));
            t += 20;
            return *this;
        }
    };

    // Click points: the middle of a text item's cell, of a button, of list line i.
    static int text_mid_y(int i) { return item_y(i) - fonts->ascent + fonts->height / 2; }
    static void drive(Script& s, char letter) {
        const int k = letter - 'A';
        s.click(item_x(10 + k) + 8, text_mid_y(10 + k));
    }
    static void button(Script& s, int i) { s.click(item_x(i) + 30, item_y(i) - 2 - fonts->height / 2); }
    static int line_y(int line) { return item_y(6) + 1 + 16 * line + 8; }
    static void row(Script& s, int line) { s.click(item_x(6) + 40, line_y(line)); }
    static void field(Script& s, int i) { s.click(item_x(i) + 4, text_mid_y(i)); }

    // What the screen shows: the path field, the name field, the list's lines.
    static std::string path_shown() { return trim(read_text(item_x(8), item_y(8), SELECT_PATH_CHARS, sys(-15))); }
    static std::string name_shown() { return trim(read_text(item_x(1), item_y(1), SELECT_FIELD_CHARS, sys(-15))); }
    static std::vector<std::string> lines_shown() {
        std::vector<std::string> out;
        const int offset = (16 - fonts->height) / 2 + fonts->ascent + 1;
        for (int i = 0; i < 10; ++i) {
            const uint16_t fg = i < file_list.count ? sys(-15) : sys(-30);
            const int x = item_x(6) + 2, y = item_y(6) + 16 * i + offset;
            // The mark column: the mark glyph (outside the printable range read_text knows) or text.
            std::string mark = read_text(x, y, 1, fg);
            if (mark == "?" && shows_text(x, y, "\x04", fg)) mark = "\x04";
            out.push_back(trim(mark + read_text(x + 8, y, 14, fg)));
        }
        return out;
    }
    static std::string trim(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }

    int run(const char* pattern, char* name, const char* title, const Script& s) {
        script(s.text);
        const int r = SelectFile(pattern, name, title);
        expect_balanced("SelectFile");
        EXPECT_EQ(dir_entries, nullptr);
        EXPECT_EQ(file_rows, nullptr);
        return r;
    }
};

TEST_F(Selector, OpensInTheCurrentDirectoryAndAnEmptyNameIsNotAccepted) {
    Script s;
    s.capture().check([] {
        EXPECT_EQ(path_shown(), "C:\\WORK\\*.SRF");
        EXPECT_EQ(name_shown(), "");
        EXPECT_TRUE(shows_text(item_x(27) + (67 - 32) / 2, item_y(27) - fonts->height + fonts->ascent, "SAVE", sys(-15)));
        const std::vector<std::string> lines = lines_shown();
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
                  (std::vector<std::string>{"\x04..", "\x04SUB", " A.SRF", " B.SRF", "  --------.---"}));
        EXPECT_EQ(lines[9], "  --------.---");
        // Drive buttons: C current, E present, D (the drivers' drive) present, A, B, F-H missing.
        for (char l : {'A', 'B', 'F', 'G', 'H'})
            EXPECT_TRUE(shows_text(item_x(10 + l - 'A'), item_y(10 + l - 'A'), std::string(" ") + l + " ", sys(-28))) << l;
        EXPECT_TRUE(shows_text(item_x(12), item_y(12), " C ", sys(-26)));
        EXPECT_TRUE(shows_text(item_x(14), item_y(14), " E ", sys(-27)));
    });
    button(s, 27);
    char name[SELECT_NAME_SIZE] = "";
    EXPECT_EQ(run("*.SRF", name, "SAVE", s), 0);
    EXPECT_STREQ(name, "");
}

TEST_F(Selector, ATypedNameIsTakenInTheDirectoryShown) {
    Script s;
    s.type("new.srf").capture().key("Enter");
    char name[SELECT_NAME_SIZE] = "";
    EXPECT_EQ(run("*.SRF", name, "SAVE", s), 1);
    EXPECT_STREQ(name, "C:\\WORK\\NEW.SRF");
    // A name with its own drive and directory stands on its own.
    Script own;
    own.type("e:..\\top.srf").key("Enter");
    name[0] = '\0';
    EXPECT_EQ(run("*.SRF", name, "SAVE", own), 1);
    EXPECT_STREQ(name, "E:\\TOP.SRF");
}

TEST_F(Selector, PickingAFileOnlyFillsTheNameTheTitleButtonAccepts) {
    Script s;
    row(s, 2);
    s.check([] {
        EXPECT_EQ(name_shown(), "A.SRF");
        EXPECT_EQ(path_shown(), "C:\\WORK\\*.SRF");
    });
    s.capture();
    button(s, 27);
    char name[SELECT_NAME_SIZE] = "old";
    EXPECT_EQ(run("*.SRF", name, "LOAD", s), 1);
    EXPECT_STREQ(name, "C:\\WORK\\A.SRF");

    // Called again with that path: the same directory, the name filled in.
    Script again;
    again.check([] {
        EXPECT_EQ(path_shown(), "C:\\WORK\\*.SRF");
        EXPECT_EQ(name_shown(), "A.SRF");
    });
    again.key("Enter");
    EXPECT_EQ(run("*.SRF", name, "LOAD", again), 1);
    EXPECT_STREQ(name, "C:\\WORK\\A.SRF");

    // A double click on a file accepts it.
    Script twice;
    twice.double_click(item_x(6) + 40, line_y(3));
    EXPECT_EQ(run("*.SRF", name, "LOAD", twice), 1);
    EXPECT_STREQ(name, "C:\\WORK\\B.SRF");
}

TEST_F(Selector, DirectoriesBackAndDrivesChangeTheListing) {
    Script s;
    row(s, 1);  // SUB
    s.check([] {
        EXPECT_EQ(path_shown(), "C:\\WORK\\SUB\\*.SRF");
        EXPECT_EQ(lines_shown()[1], " DEEP.SRF");
    });
    s.capture();
    row(s, 0);  // ..
    s.check([] { EXPECT_EQ(path_shown(), "C:\\WORK\\*.SRF"); });
    button(s, 2);  // Back
    s.check([] {
        EXPECT_EQ(path_shown(), "C:\\*.SRF");
        EXPECT_EQ(lines_shown()[0], "\x04WORK");
    });
    button(s, 2);  // Back at the root stays there
    s.check([] { EXPECT_EQ(path_shown(), "C:\\*.SRF"); });
    drive(s, 'G');  // missing: nothing happens
    s.check([] { EXPECT_EQ(path_shown(), "C:\\*.SRF"); });
    drive(s, 'E');  // E's own current directory
    s.check([] {
        EXPECT_EQ(path_shown(), "E:\\PROJ\\*.SRF");
        EXPECT_EQ(lines_shown()[1], " X.SRF");
        EXPECT_TRUE(shows_text(item_x(14), item_y(14), " E ", sys(-26)));
        EXPECT_TRUE(shows_text(item_x(12), item_y(12), " C ", sys(-27)));
    });
    s.capture();
    drive(s, 'C');  // the shown drive's button: its DOS current directory, not the one shown
    s.check([] { EXPECT_EQ(path_shown(), "C:\\WORK\\*.SRF"); });
    drive(s, 'E');
    row(s, 1);
    s.key("Enter");
    char name[SELECT_NAME_SIZE] = "";
    EXPECT_EQ(run("*.SRF", name, "LOAD", s), 1);
    EXPECT_STREQ(name, "E:\\PROJ\\X.SRF");
}

TEST_F(Selector, RereadTakesATypedPathAndATypedWildcardIsThePattern) {
    Script s;
    field(s, 8);
    s.key("ctrl+u").type("c:\\work\\*.txt");
    button(s, 3);  // Reread
    s.check([] {
        EXPECT_EQ(path_shown(), "C:\\WORK\\*.TXT");
        const std::vector<std::string> lines = lines_shown();
        EXPECT_EQ(lines[2], " C.TXT");
        EXPECT_EQ(lines[3], "  --------.---");
    });
    s.capture();
    field(s, 1);
    s.type("*.*").key("Enter");  // not accepted: the new pattern
    s.check([] {
        EXPECT_EQ(path_shown(), "C:\\WORK\\*.*");
        EXPECT_EQ(lines_shown()[5], " README");
        EXPECT_EQ(name_shown(), "");
    });
    s.capture();
    s.type("readme").key("Enter");
    char name[SELECT_NAME_SIZE] = "";
    EXPECT_EQ(run("*.SRF", name, "LOAD", s), 1);
    EXPECT_STREQ(name, "C:\\WORK\\README");
}

// A typed wildcard with a directory lists that directory with the typed pattern: a relative one
// under the dialog's directory, one with a drive or a leading separator on its own.
TEST_F(Selector, ATypedWildcardWithADirectoryListsThatDirectory) {
    const struct {
        const char* typed;
        const char* path;
        const char* line1;  // the list's second line
    } cases[] = {
        {"sub\\*.srf", "C:\\WORK\\SUB\\*.SRF", " DEEP.SRF"},
        {"..\\work\\*.TXT", "C:\\WORK\\*.TXT", "\x04SUB"},
        {"e:\\*.srf", "E:\\*.SRF", " TOP.SRF"},
        {"e:*.srf", "E:\\PROJ\\*.SRF", " X.SRF"},  // a drive alone: its current directory
        {"\\work\\sub\\*.*", "C:\\WORK\\SUB\\*.*", " DEEP.SRF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Script s;
        field(s, 1);
        s.type(c.typed).key("Enter");
        std::string path, line1, shown_name;
        s.check([&] {
            path = path_shown();
            line1 = lines_shown()[1];
            shown_name = name_shown();
        });
        s.key("Esc");
        char name[SELECT_NAME_SIZE] = "";
        EXPECT_EQ(run("*.SRF", name, "LOAD", s), 0);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(line1, c.line1);
        EXPECT_EQ(shown_name, "");
    }
}

// A path longer than its field (DOS allows 63 characters of directory) is drawn within the field:
// a listing refreshed with the clip on the whole screen left the rest of the path drawn over the
// screen beside the dialog, where it stayed after the dialog closed.
TEST_F(Selector, APathLongerThanItsFieldStaysInsideIt) {
    fs::create_directories(root / "c" / "AAAAAAAA" / "BBBBBBBB" / "CCCCCCCC" / "DDDDDDDD" / "EEEEEEEE");
    chdir("C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE");
    noise(3);
    const std::vector<uint16_t> before = screen();
    Script s;
    s.check([] {
        EXPECT_EQ(path_shown().substr(0, SELECT_PATH_CHARS), std::string("C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDD"));
    });
    button(s, 3);  // Reread
    s.check([] {
        // Nothing of the path right of its field: the text row beyond the field's last cell keeps
        // the colours of the dialog (no text colour there up to the screen's edge).
        const int y0 = item_y(8) - fonts->ascent, x0 = item_x(8) + 272;
        for (int y = y0; y < y0 + fonts->height; ++y)
            for (int x = x0; x < 640; ++x) ASSERT_NE(px(x, y), sys(-15)) << x << "," << y;
    });
    s.key("Esc");
    char name[SELECT_NAME_SIZE] = "";
    EXPECT_EQ(run("*.SRF", name, "LOAD", s), 0);
    EXPECT_TRUE(screen() == before) << "the screen beside the dialog changed";
}

TEST_F(Selector, ALongDirectoryFillsThePage) {
    fs::create_directories(root / "c" / "MANY");
    for (int i = 0; i < 30; ++i) std::ofstream(root / "c" / "MANY" / ("F" + std::to_string(100 + i) + ".SRF")) << "x";
    std::ofstream(root / "c" / "MANY" / "a name too long for dos.srf") << "x";
    chdir("C:\\MANY");
    Script s;
    s.capture().check([] {
        EXPECT_EQ(file_list.count, 31);
        const std::vector<std::string> lines = lines_shown();
        EXPECT_EQ(lines[0], "\x04..");
        EXPECT_EQ(lines[1], " F100.SRF");
        EXPECT_EQ(lines[9], " F108.SRF");
    });
    s.key("Esc");
    char name[SELECT_NAME_SIZE] = "";
    EXPECT_EQ(run("*.SRF", name, "LOAD", s), 0);
}

TEST_F(Selector, EscLeavesTheNameAsItWas) {
    Script s;
    s.type("zzz").key("Esc");
    char name[SELECT_NAME_SIZE] = "C:\\WORK\\A.SRF";
    EXPECT_EQ(run("*.SRF", name, "LOAD", s), 0);
    EXPECT_STREQ(name, "C:\\WORK\\A.SRF");
    Script cancel;
    button(cancel, 26);
    EXPECT_EQ(run("*.SRF", name, "LOAD", cancel), 0);
    EXPECT_STREQ(name, "C:\\WORK\\A.SRF");
}

TEST_F(Selector, AnAbortDoesNotEmptyLaterListings) {
    // The critical-error box's answer to Abort: fatal_error set, DOS told to ignore.
    pc::set_vector(0x24, pc::far_code(
                             [](pc::Regs& r) {
                                 *fatal_error_ptr = 1;
                                 r.set_al(0);
                             },
                             "test.abort"));
    Script s;
    s.check([] { dos::fault::critical_error_next(2); });
    button(s, 2);  // Back: the listing's find first meets the drive error and the user's Abort
    s.check([] {
        EXPECT_EQ(path_shown(), "C:\\*.SRF");
        EXPECT_EQ(file_list.count, 0);
    });
    field(s, 8);
    s.key("ctrl+u").type("c:\\work\\*.srf");
    button(s, 3);
    s.check([] {
        EXPECT_EQ(path_shown(), "C:\\WORK\\*.SRF");
        EXPECT_EQ(file_list.count, 4);
    });
    s.key("Esc");
    char name[SELECT_NAME_SIZE] = "";
    EXPECT_EQ(run("*.SRF", name, "LOAD", s), 0);
}

TEST_F(Selector, PathsTooLongForTheBuffersAreRefused) {
    // A current directory of 63 characters: a relative path typed into the path field, and a name
    // accepted there, would not fit the 80-byte buffers.
    std::string deep = "WORK";
    while (deep.size() + 9 <= 63) deep += "\\DDDDDDDD";
    deep += "\\" + std::string(63 - deep.size() - 1, 'E');
    ASSERT_EQ(deep.size(), 63u);
    std::string host = deep;
    std::replace(host.begin(), host.end(), '\\', '/');
    fs::create_directories(root / "c" / host);
    chdir(("C:\\" + deep).c_str());
    const std::string shown = "C:\\" + deep + "\\*.SRF";
    Script s;
    s.check([shown] { EXPECT_EQ(path_shown(), shown.substr(0, SELECT_PATH_CHARS)); });
    field(s, 8);
    s.key("ctrl+u").type("aaaaaaaa\\bbbbbbbb\\cccccccc\\*.srf");
    button(s, 3);  // refused: the field shows the last directory again, which lists ".."
    s.check([shown] {
        EXPECT_EQ(path_shown(), shown.substr(0, SELECT_PATH_CHARS));
        EXPECT_EQ(file_list.count, 1);
    });
    field(s, 8);  // the field, left untouched, does not cut the path to its width
    field(s, 1);
    s.type("abcdefghi.srf").key("Enter");  // 3 + 63 + 1 + 13 characters: refused, 0
    char name[SELECT_NAME_SIZE] = "";
    EXPECT_EQ(run("*.SRF", name, "SAVE", s), 0);
    EXPECT_STREQ(name, "");
    // 12 characters fit: the path is the one shown, not the field's first 34 characters.
    Script fits;
    field(fits, 8);
    field(fits, 1);
    fits.type("abcdefgh.srf").key("Enter");
    EXPECT_EQ(run("*.SRF", name, "SAVE", fits), 1);
    EXPECT_EQ(std::string(name), "C:\\" + deep + "\\ABCDEFGH.SRF");
}

}  // namespace
