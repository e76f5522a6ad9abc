// The small DOS program run as the built binary, checked for exit code, files and trace lines (its
// in-process twin is run_inproc_test.cpp).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/dos_sandbox.h"

using dostest::DosSandbox;

namespace {

// Runs the built dosdemo through the shell, configured by environment variables on the command
// line, and judges it from outside by exit status, captured output and the files it wrote. Files
// are read back in binary so that CR LF pairs compare exactly, and one that cannot be opened reads
// as empty, which then fails the text comparison.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RunAsBinary, ExitCodeFilesAndTraceLines) {
    DosSandbox box;
    std::string bin = ROVKIT_BIN_DIR;
    // The scratch files sit beside the sandbox directory, not in it, so they stay off the
    // program's drive C.
    std::string trace = box.dir() + ".trace";
    std::string out = box.dir() + ".out";
    struct Case {
        std::string text;
        int code;
    };
    for (Case c : {Case{"hello", 0}, Case{"fail", 3}}) {
        // Removed before each run so that lines from the previous case cannot satisfy the checks.
        std::remove(trace.c_str());
        // Drive D is mapped to the binary's directory, which is why the program reports itself as
        // D:\dosdemo.
        std::string cmd = "cd '" + box.dir() + "' && ROVKIT_MACHINE='clock=manual,drive.C=" + box.dir() + ",drive.D=" +
                          bin + "' ROVKIT_TRACE='" + trace + "' '" + bin + "/dosdemo' OUT.TXT " + c.text + " >'" +
                          out + "'";
        int status = std::system(cmd.c_str());
        // WEXITSTATUS means something only after a normal exit, so this must be checked first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.text;
        EXPECT_EQ(box.read_file("OUT.TXT"), c.text + "\r\n");
        EXPECT_EQ(slurp(out), "D:\\dosdemo wrote OUT.TXT\n");
        std::string t = slurp(trace);
        // DOS programs start with handles 0 to 4 open, so the first file gets 5.
        EXPECT_NE(t.find("dos: open OUT.TXT handle 5\n"), std::string::npos) << t;
        EXPECT_NE(t.find("xms: handles left at exit: 1\n"), std::string::npos) << t;
        EXPECT_NE(t.find("dos: exit " + std::to_string(c.code) + "\n"), std::string::npos) << t;
    }
    // Input from ROVKIT_INPUT; with the script used up, a wait for a key ends the run with 124.
    std::string script = box.dir() + ".input";
    {
        std::ofstream in(script);
        in << "at 250 key q\n";
    }
    for (bool with_input : {true, false}) {
        std::remove(trace.c_str());
        // Standard error joins the captured output here, so the "input ended" message is found
        // whichever stream carries it.
        std::string cmd = "cd '" + box.dir() + "' && ROVKIT_MACHINE='clock=manual,drive.C=" + box.dir() + "' " +
                          (with_input ? "ROVKIT_INPUT='" + script + "' " : std::string()) + "ROVKIT_TRACE='" + trace +
                          "' '" + bin + "/dosdemo' KEY.TXT key >'" + out + "' 2>&1";
        int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        if (with_input) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(box.read_file("KEY.TXT"), "q\r\n");
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 124);
            EXPECT_NE(slurp(out).find("input ended"), std::string::npos);
            EXPECT_NE(slurp(trace).find("exit 124"), std::string::npos);
        }
    }
    std::remove(script.c_str());
    // A bad machine description is a clear error and exit code 1.
    std::string cmd = "ROVKIT_MACHINE='ems=lots' '" + bin + "/dosdemo' A B 2>'" + out + "'";
    int status = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(slurp(out).find("'ems'"), std::string::npos);
    std::remove(trace.c_str());
    std::remove(out.c_str());
}

}  // namespace
