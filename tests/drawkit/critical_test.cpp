// The critical-error box answering critical errors injected into DOS file calls: the text it
// shows, each answer and what DOS and fatal_error make of it, the screen, the pointer and the
// swappable data area afterwards.
#include "tests/drawkit/dialog_fixture.h"

#include <cstring>

#include "drawkit/critical.h"

namespace {

using namespace dlgtest;

struct CriticalTest : Dialogs {
    void SetUp() override {
        Dialogs::SetUp();
        std::FILE* f = std::fopen((root / "c" / "F.TXT").c_str(), "wb");
        std::fputs("abc", f);
        std::fclose(f);
    }
};

// The box's first text line as drawn (item 0's background bar holds it).
std::string shown_line(int x, int y, int n) { return Dialogs::read_text(x, y, n, Dialogs::sys(-23)); }

TEST_F(CriticalTest, EachAnswerReachesDosAndFatalError) {
    struct Case {
        const char* what;
        std::string input;   // script lines after the error
        int flags;           // AH, -1: a disk error that allows Fail
        bool opened;         // the open succeeds
        int16_t fatal;
    };
    // Buttons of the wide box at (50, 30): Abort at x 105.., Retry 185.., third 265..; the
    // buttons' item point is y 30 + 50 + 11 = 91, their face from 91 - h - 3 to 92.
    const Case cases[] = {
        {"retry by click", "at 100 click 200 85\n", -1, true, 0},
        {"retry by Enter (the default)", "at 100 key Enter\n", -1, true, 0},
        {"abort", "at 100 click 120 85\n", -1, true, 1},
        {"esc", "at 100 key Esc\n", -1, true, 1},
        {"fail", "at 100 click 280 85\n", 0x38, false, 0},
        {"ignore", "at 100 click 280 85\n", 0x30, true, 0},
    };
    for (const Case& c : cases) {
        start();
        InitCritical();
        noise(7);
        const auto before = screen();
        script(c.input);
        dos::fault::CriticalError e;
        e.code = 0x02;
        e.drive = 0;
        e.flags = c.flags;
        dos::fault::critical_error_next(e);
        std::string line;
        pc::schedule(pc::now_ms() + 50, [&] { line = shown_line(50 + 32 + 11, 30 + 15 + 11, 33); });
        const int fd = dos::open("F.TXT", dos::O_RDONLY_);
        EXPECT_EQ(line, "Drive Not Ready Error on drive A:") << c.what;
        EXPECT_EQ(fd >= 0, c.opened) << c.what;
        if (fd >= 0) {
            char buf[4] = {};
            EXPECT_EQ(dos::read(fd, buf, 3), 3) << c.what;
            EXPECT_STREQ(buf, "abc") << c.what;
            dos::close(fd);
        } else {
            EXPECT_EQ(dos::errno_(), 0x53) << c.what;
        }
        EXPECT_EQ(fatal_error, c.fatal) << c.what;
        EXPECT_TRUE(screen() == before) << c.what;
        expect_balanced(c.what);
    }
}

}  // namespace
