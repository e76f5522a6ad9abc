// The critical-error box answering critical errors injected into DOS file calls: the text it
// shows, each answer and what DOS and fatal_error make of it, the screen, the pointer and the
// swappable data area afterwards.
#include "tests/drawkit/dialog_fixture.h"

#include <algorithm>
#include <cstring>

#include "drawkit/critical.h"
#include "platform/pc/internal.h"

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
    // Drive not ready on A while reading, write protect on B while creating a file.
    struct Error {
        uint8_t code;
        int drive;
        bool write;
        const char* line;
    };
    for (Error err : {Error{0x02, 0, false, "Drive Not Ready Error on drive A:"},
                      Error{0x00, 1, true, "Write Protect Error on drive B:"}}) {
        for (const Case& c : cases) {
            start();
            InitCritical();
            noise(7);
            const auto before = screen();
            script(c.input);
            dos::fault::CriticalError e;
            e.code = err.code;
            e.drive = err.drive;
            e.flags = c.flags < 0 ? -1 : c.flags | (err.write ? 1 : 0);
            dos::fault::critical_error_next(e);
            std::string line;
            const int len = int(std::strlen(err.line));
            pc::schedule(pc::now_ms() + 50, [&] { line = shown_line(50 + (328 - 8 * len) / 2 + 11, 30 + 15 + 11, len); });
            const int fd = err.write ? dos::creat("G.TXT") : dos::open("F.TXT", dos::O_RDONLY_);
            EXPECT_EQ(line, err.line) << c.what;
            EXPECT_EQ(fd >= 0, c.opened) << c.what << " " << err.line;
            if (fd >= 0 && !err.write) {
                char buf[4] = {};
                EXPECT_EQ(dos::read(fd, buf, 3), 3) << c.what;
                EXPECT_STREQ(buf, "abc") << c.what;
            }
            if (fd >= 0) {
                dos::close(fd);
                EXPECT_EQ(fs::exists(root / "c" / "G.TXT"), err.write) << c.what;
                fs::remove(root / "c" / "G.TXT");
            } else {
                EXPECT_EQ(dos::errno_(), 0x53) << c.what;
            }
            EXPECT_EQ(fatal_error, c.fatal) << c.what << " " << err.line;
            EXPECT_TRUE(screen() == before) << c.what;
            expect_balanced(c.what);
        }
    }
}


// Injects an error into the next file call: an open of F.TXT, whose result is returned.
int open_with_error(uint8_t code, int drive = 0, int flags = -1, const char* device = nullptr) {
    dos::fault::CriticalError e;
    e.code = code;
    e.drive = drive;
    e.flags = flags;
    e.device = device;
    dos::fault::critical_error_next(e);
    const int fd = dos::open("F.TXT", dos::O_RDONLY_);
    if (fd >= 0) dos::close(fd);
    return fd;
}

TEST_F(CriticalTest, TheBoxDescribesTheError) {
    struct Case {
        const char* what;
        int mode;
        uint8_t code;
        int drive, flags;
        const char* device;
        const char* line1;
        const char* line2;
        const char* third;   // the third button's label
    };
    const Case cases[] = {
        {"drive not ready", 14, 0x02, 0, 0x30, nullptr, "Drive Not Ready Error on drive A:", "", "Ignore"},
        {"fail allowed", 14, 0x02, 0, 0x38, nullptr, "Drive Not Ready Error on drive A:", "", "Fail"},
        {"write protect", 14, 0x00, 1, 0x31, nullptr, "Write Protect Error on drive B:", "", "Ignore"},
        {"printer", 14, 0x09, 0, 0xB8, "PRN", "Out of Paper Error on device PRN     ", "", "Fail"},
        {"longest line", 14, 0x08, 0, 0xB0, "LPT1", "Sector Not Found Error on device LPT1    ", "", "Ignore"},
        {"FAT", 14, 0x0C, 2, 0xB0, nullptr, "Bad Memory Image of FAT", "", "Ignore"},
        {"codes past the table", 14, 0x0F, 0, 0x30, nullptr, "Unknown Error on drive A:", "", "Ignore"},
        {"320 wide: two lines", 7, 0x02, 0, 0x38, nullptr, "Drive Not Ready Error", "on drive A:", "Fail"},
        {"320 wide device", 24, 0x09, 0, 0xB0, "PRN", "Out of Paper Error", "on device PRN     ", "Ignore"},
    };
    for (const Case& c : cases) {
        start(c.mode);
        InitCritical();
        std::string line1, line2, third;
        const bool narrow = info.maxx < 356;
        const int bx = narrow ? 0 : 50, by = 30;
        const uint16_t fg = c.mode == 24 ? uint16_t(0) : sys(-23);
        pc::schedule(pc::now_ms() + 50, [&] {
            const int len = int(std::strlen(c.line1));
            // Item 0: centred in 328 pixels in the wide box, at 0 in the narrow one; the third
            // button's label at its item point + 17 (Fail) or + 9 (Ignore).
            const int x0 = narrow ? 0 : std::max(0, (328 - 8 * len) / 2);
            const int first = narrow ? 0 : (8 * len > 328 ? (8 * len - 240) / 2 : 44);
            // The narrow box's two lines are one font cell apart (10 pixels for small fonts).
            const int y0 = narrow ? 8 : 15, y1 = 8 + std::max(10, int(fonts->height));
            line1 = read_text(bx + 11 + x0, by + y0 + 11, len, fg);
            if (narrow) line2 = read_text(bx + 11, by + y1 + 11, int(std::strlen(c.line2)), fg);
            const int tx = bx + 11 + first + (narrow ? 160 : 160) + (std::strcmp(c.third, "Fail") ? 9 : 17);
            third = read_text(tx, by + 50 + 11 - fonts->height + fonts->ascent, int(std::strlen(c.third)), fg);
        });
        script("at 100 key Esc\n");
        if (c.mode == 24) gr_library(GR_SET_SYSTEM_COLOR, -23, 0, nullptr);
        open_with_error(c.code, c.drive, c.flags, c.device);
        EXPECT_EQ(line1, c.line1) << c.what;
        EXPECT_EQ(line2, c.line2) << c.what;
        EXPECT_EQ(third, c.third) << c.what;
        EXPECT_EQ(fatal_error, 1) << c.what;
        expect_balanced(c.what);
    }
}

TEST_F(CriticalTest, WithoutAMouseTheFocusStartsOnAbort) {
    start(14, "mouse=off");
    InitCritical();
    script("at 100 key Enter\n");
    EXPECT_GE(open_with_error(0x02), 0);
    EXPECT_EQ(fatal_error, 1);
    // Tab to Retry, then Enter.
    fatal_error = 0;
    script("at 100 key Tab\nat 200 key Enter\n");
    EXPECT_GE(open_with_error(0x02), 0);
    EXPECT_EQ(fatal_error, 0);
    expect_balanced("no mouse");
}

TEST_F(CriticalTest, NoMemoryForTheBoxAnswersAbort) {
    start();
    InitCritical();
    noise(4);
    const auto before = screen();
    dos::fault::fail_alloc(1);
    EXPECT_GE(open_with_error(0x02), 0);
    dos::fault::clear();
    EXPECT_EQ(fatal_error, 1);
    EXPECT_TRUE(screen() == before);
    expect_balanced("no memory");
}

TEST_F(CriticalTest, InstalledBeforeAnyDisplayModeTheAnswerIsAbort) {
    pc::Machine::reset("clock=manual,drive.C=" + (root / "c").string());
    InitCritical();
    EXPECT_GE(open_with_error(0x02), 0);
    EXPECT_EQ(fatal_error, 1);
}

TEST_F(CriticalTest, AnErrorWhileTheBoxIsUpIsAnsweredWithoutASecondBox) {
    start();
    InitCritical();
    int nested_ignore = -2, nested_fail = -2;
    uint16_t nested_error = 0;
    pc::schedule(pc::now_ms() + 50, [&] {
        nested_ignore = open_with_error(0x02, 0, 0x30);
        nested_fail = open_with_error(0x02, 0, 0x38);
        nested_error = uint16_t(dos::errno_());
    });
    script("at 300 click 200 85\n");   // Retry for the first error
    EXPECT_GE(open_with_error(0x02), 0);
    EXPECT_GE(nested_ignore, 0);
    EXPECT_LT(nested_fail, 0);
    EXPECT_EQ(nested_error, 0x53);
    // The nested ignore without Fail counts as Abort; the box's own answer stands.
    EXPECT_EQ(fatal_error, 1);
    int opened = 0;
    for (const std::string& l : pc::trace_log()) opened += l.find("dos: critical error answered") != std::string::npos;
    EXPECT_EQ(opened, 1);
    expect_balanced("nested");
}

TEST_F(CriticalTest, TheInterruptedCallResumesFromTheSwappableDataArea) {
    start();
    InitCritical();
    ASSERT_NE(swap_area, nullptr);
    ASSERT_NE(swap_area_copy, nullptr);
    EXPECT_EQ(swap_area, pc::MK_FP(0x0060, 0));
    std::vector<uint8_t> seen;
    const std::vector<uint8_t> idle(swap_area, swap_area + swap_area_size);
    script("at 100 key Enter\n");
    EXPECT_GE(open_with_error(0x02), 0) << "the box's own DOS calls do not reach the open";
    EXPECT_EQ(std::vector<uint8_t>(swap_area, swap_area + swap_area_size)[1], idle[1]) << "InDOS back at rest";
    // Without the copy, the open resumes with the registers of the box's last DOS call.
    uint8_t* copy = swap_area_copy;
    swap_area_copy = nullptr;
    script("at 100 key Enter\n");
    EXPECT_LT(open_with_error(0x02), 0);
    swap_area_copy = copy;
    expect_balanced("swap area");
}

TEST_F(CriticalTest, PointerShapeAndPositionAreKeptAndInstallingTwiceChangesNothing) {
    start(14, "", false);
    // Installed before the event system knows the mouse: the state is taken at the first error.
    InitCritical();
    EXPECT_EQ(pointer_state_size, -1);
    InitEvent(10);
    hide_at_start = int16_t(video::mouse_hide_count());
    const uint32_t vector = dos::getvect(0x24);
    const unsigned long free_before = dos::coreleft();
    InitCritical();
    EXPECT_EQ(dos::getvect(0x24), vector);
    EXPECT_EQ(dos::coreleft(), free_before);
    const video::Overlay before = video::overlay();
    uint16_t during[32] = {};
    bool visible = false;
    pc::schedule(pc::now_ms() + 50, [&] {
        std::memcpy(during, video::overlay().masks, sizeof during);
        visible = video::overlay().visible;
    });
    script("at 100 move 400 300\nat 200 key Enter\n");
    EXPECT_GE(open_with_error(0x02), 0);
    EXPECT_EQ(during[0], 0x9FFF);
    EXPECT_EQ(during[16 + 8], 0x3FC0);
    EXPECT_TRUE(visible);
    const video::Overlay& after = video::overlay();
    EXPECT_EQ(std::memcmp(after.masks, before.masks, sizeof before.masks), 0);
    EXPECT_EQ(after.x, 400);
    EXPECT_EQ(after.y, 300);
    expect_balanced("pointer");
}

}  // namespace
