// The small DOS program run in process through its entry with a fresh machine and a sandbox drive C:
// (its twin as a built binary is run_binary_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tests/platform/dosdemo.h"
#include "tests/support/dos_sandbox.h"

using dostest::DosSandbox;

namespace {

// Runs a DOS program inside the test process through dos::run_program and checks what the run
// leaves behind: exit code, console text, sandbox files and trace lines. in_process turns captured
// console capture on, makes the run and copies the results out, so tests compare plain values. The
// last test calls run_program directly, because it needs a handle opened before the run to compare
// with a stream opened during it.
struct Outcome {
    int code;
    std::string out, err;
};

Outcome in_process(std::vector<std::string> args) {
    dos::capture_console(true);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must stay unchanged until the run
    // returns; the closing null is not counted in argc.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome r;
    r.code = dos::run_program(dosdemo_main, int(args.size()), argv.data(), false);
    r.out = dos::captured_stdout();
    r.err = dos::captured_stderr();
    dos::capture_console(false);
    return r;
}

// Compares whole lines, so a longer line that merely contains the wanted text does not count.
bool traced(const std::vector<std::string>& lines, const std::string& want) {
    for (const std::string& l : lines)
        if (l == want) return true;
    return false;
}

TEST(RunInProcess, WritesTheFileRunsExitHandlersAndTraces) {
    DosSandbox box;
    Outcome r = in_process({"DOSDEMO.EXE", "OUT.TXT", "hello"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "C:\\DOSDEMO.EXE wrote OUT.TXT\n");
    EXPECT_EQ(box.read_file("OUT.TXT"), "hello\r\n");
    EXPECT_TRUE(box.exists("ATEXIT.FLG"));
    EXPECT_TRUE(traced(pc::trace_log(), "xms: handles left at exit: 1"));
    EXPECT_TRUE(traced(pc::trace_log(), "dos: exit 0"));
}

TEST(RunInProcess, ExitUnwindsWithItsCodeAndUsageFails) {
    DosSandbox box;
    Outcome r = in_process({"C:\\BIN\\DOSDEMO.EXE", "OUT.TXT", "fail"});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(box.exists("ATEXIT.FLG"));
    EXPECT_EQ(r.out, "C:\\BIN\\DOSDEMO.EXE wrote OUT.TXT\n");
    box.reset();
    r = in_process({"DOSDEMO.EXE"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "usage: dosdemo OUT TEXT\n");
}

TEST(RunInProcess, StreamsAndFilesLeftOpenAreClosedAtExit) {
    DosSandbox box;
    int before = dos::open("KEEP.TXT", dos::O_RDWR_ | dos::O_CREAT_);
    ASSERT_GE(before, 0);
    char name[] = "C:\\LEAVE.EXE";
    char* argv[] = {name, nullptr};
    int rc = dos::run_program(
        [](int, char**) -> int {
            dos::FILE* f = dos::fopen("LEFT.TXT", "w");
            dos::fputs("kept\n", f);
            dos::exit(0);
        },
        1, argv, false);
    EXPECT_EQ(rc, 0);
    // The program neither flushed nor closed the stream, so the text can only have arrived through
    // the exit path; text mode "w" turned \n into \r\n.
    EXPECT_EQ(box.read_file("LEFT.TXT"), "kept\r\n");
    // DOS gives out the lowest free handle: 0 to 4 are the standard devices and KEEP.TXT holds 5,
    // which leaves 6.
    EXPECT_TRUE(traced(pc::trace_log(), "dos: close LEFT.TXT handle 6"));
    // A handle the caller opened before the run stays open.
    EXPECT_EQ(dos::write(before, "x", 1), 1);
    EXPECT_EQ(dos::close(before), 0);
}

}  // namespace
