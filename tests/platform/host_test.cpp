// The headless backend: the input script (parsing, mouse order, answers, quit), PNG captures and
// WAV files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host/capture.h"
#include "platform/host/input.h"
#include "platform/pc/machine.h"
#include "platform/win/winapi.h"

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which the callers' size assertions then catch.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(InputScript, MalformedLinesNameTheirLine) {
    pc::Machine::reset("clock=manual");
    for (const char* bad : {"at x key a", "key a", "at 10 move 1", "at 10 press 1 2", "at 10 click a b",
                            "at 10 fly", "answer door yes", "at 10 key 0xZZ", "at -5 key a", "at 10 capture now"}) {
        try {
            host::load_input_script(std::string("# comment\n\n") + bad + "\n");
            ADD_FAILURE() << bad << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(host::input_events_left(), 0);  // a bad script schedules nothing
}

// The sink receives x, y and the buttons held. A press at the current place gives one call; at a
// new place a move with the old button state comes first. So "release 7 8 1" after a press at (5,
// 6) gives (7, 8, 1) and then (7, 8, 0), and "click 9 9" gives a move, a press and a release.
TEST(InputScript, MouseMovesComeBeforePressesAtANewPlace) {
    pc::Machine::reset("clock=manual");
    std::vector<std::tuple<int, int, int>> got;
    host::set_mouse_sink([&](int x, int y, int b) { got.emplace_back(x, y, b); });
    host::load_input_script("at 10 move 5 6\nat 20 press 5 6 1\nat 30 release 7 8 1\nat 40 click 9 9\n"
                            "at 50 press 9 9 2\n");
    pc::advance_ms(100);
    using T = std::tuple<int, int, int>;
    EXPECT_EQ(got, (std::vector<T>{T{5, 6, 0}, T{5, 6, 1}, T{7, 8, 1}, T{7, 8, 0}, T{9, 9, 0}, T{9, 9, 1},
                                   T{9, 9, 0}, T{9, 9, 2}}));
    EXPECT_EQ(host::mouse_buttons(), 2);
}

TEST(InputScript, KeysGoToTheKeySinkFirstAndAnswersQueue) {
    pc::Machine::reset("clock=manual");
    std::vector<std::string> keys;
    // Returning true consumes the key; false passes it on to the BIOS buffer.
    host::set_key_sink([&](const std::string& name, uint16_t word) {
        keys.push_back(name + "=" + std::to_string(word));
        return name != "a";  // let "a" through to the BIOS
    });
    int captures = 0;
    host::add_capture_hook([&] { ++captures; });
    host::load_input_script("at 1 key Ctrl+H\nat 2 key a\nat 3 capture\nanswer open C:\\MY FILE.ROV\n"
                            "answer box 2\nanswer open cancel\n");
    pc::advance_ms(5);
    // The words hold the scan code in the high byte and the character in the low one: 8968 is
    // 0x2308 for Ctrl+H and 7777 is 0x1E61 for "a".
    EXPECT_EQ(keys, (std::vector<std::string>{"Ctrl+H=8968", "a=7777"}));
    EXPECT_EQ(captures, 1);
    pc::Regs r;
    pc::int86(0x16, r);
    // Ctrl+H was consumed by the sink, so the first key the BIOS has to give is "a".
    EXPECT_EQ(r.ax, 0x1E61);
    // Answers wait in a queue for each name, first in, first out, and taking one removes it. The
    // third "open" finds its queue empty, while "box" still has its own answer.
    EXPECT_EQ(host::take_answer("open"), "C:\\MY FILE.ROV");
    EXPECT_EQ(host::take_answer("open"), "cancel");
    EXPECT_EQ(host::take_answer("open"), std::nullopt);
    EXPECT_EQ(host::take_answer("box"), "2");
    // A reset clears the sinks and the answers.
    pc::Machine::reset("clock=manual");
    EXPECT_EQ(host::take_answer("box"), std::nullopt);
    host::load_input_script("at 1 key b\n");
    pc::advance_ms(2);
    // The new key no longer reaches the old sink, so the count stays at the two from before the
    // reset.
    EXPECT_EQ(keys.size(), 2u);
}

// The program loops for ever and idling moves the manual clock on, so the scripted quit is the one
// way out. The result is then 0, not the 5 of the return that is never reached, and the clock
// stands exactly at the scripted time.
TEST(InputScript, QuitEndsADosRun) {
    pc::Machine::reset("clock=manual");
    host::load_input_script("at 500 quit\n");
    char name[] = "C:\\LOOP.EXE";
    char* argv[] = {name, nullptr};
    int rc = dos::run_program(
        [](int, char**) {
            for (;;) pc::idle();
            return 5;
        },
        1, argv, false);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(pc::now_ms(), 500u);
}

TEST(Capture, NumberedPathsAndPngFiles) {
    pc::Machine::reset("clock=manual");
    // With no capture directory set there is no path to write to, which is told by an empty
    // string.
    EXPECT_EQ(host::next_capture_path(), "");
    std::string dir = testing::TempDir();
    host::set_capture_dir(dir);
    std::string p1 = host::next_capture_path();
    EXPECT_EQ(p1, dir + (dir.back() == '/' ? "" : "/") + "0001.png");
    // Asking for a path uses up its number, even when nothing is written to it.
    EXPECT_NE(host::next_capture_path().find("0002.png"), std::string::npos);
    // Pixels run left to right and top to bottom, three bytes each: red and green above, blue and
    // white below. The list printed by the Python reader must keep that order.
    const uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    ASSERT_TRUE(host::write_png(p1, 2, 2, rgb));
    std::string png = slurp(p1);
    ASSERT_GT(png.size(), 8u);
    // The PNG signature begins with a byte outside ASCII, so the letters are looked for from
    // offset 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // An independent reader sees the same pixels.
    std::string cmd = std::string(ROVKIT_HOST_PYTHON) + " -c \"from PIL import Image; im=Image.open('" + p1 +
                      "'); print(list(im.getdata()))\"";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[256] = {};
    // One byte less than the buffer is read, and n, not a terminator, sets the length compared
    // below.
    size_t n = std::fread(out, 1, sizeof out - 1, p);
    ::pclose(p);
    EXPECT_EQ(std::string(out, n), "[(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]\n");
    EXPECT_FALSE(host::write_png(dir + "/no/such/dir/x.png", 2, 2, rgb));
    host::set_capture_dir("");
    pc::Machine::reset("clock=manual");
}

// A capture directory that does not exist (ROVKIT_CAPTURE=/tmp/shots before mkdir) is said once a
// run on the error stream, for DOS screens and the Windows desktop alike; the run goes on.
TEST(Capture, AnUnwritableDirectoryIsToldOnceARun) {
    const std::string dir = testing::TempDir() + "/no-such-capture-dir";
    for (const char* machine : {"clock=manual", "clock=manual,display=24"}) {
        SCOPED_TRACE(machine);
        pc::Machine::reset(machine);
        host::set_capture_dir(dir);
        const uint8_t rgb[3] = {1, 2, 3};
        testing::internal::CaptureStderr();
        // Three attempts fail in each pass, two direct and one through the Windows layer, yet the
        // expected text holds a single message, naming 0001.png. The second pass expects it again
        // with the same number, as the reset begins a new run.
        EXPECT_FALSE(host::write_capture_png(host::next_capture_path(), 1, 1, rgb));
        EXPECT_FALSE(host::write_capture_png(host::next_capture_path(), 1, 1, rgb));
        EXPECT_EQ(win::capture_now(), "");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "rovkit: cannot write the capture " + dir +
                           "/0001.png (No such file or directory): ROVKIT_CAPTURE names no writable directory\n");
        host::set_capture_dir("");
    }
    pc::Machine::reset("clock=manual");
}

TEST(Capture, WavSinkWritesAHeaderWithTheSizes) {
    std::string path = testing::TempDir() + "sink_test.wav";
    {
        host::WavSink w;
        // A sample size of 12 bits is refused, and the same object can still be opened properly
        // afterwards.
        EXPECT_FALSE(w.open(path, 11025, 12, 1));
        ASSERT_TRUE(w.open(path, 11025, 8, 1));
        const uint8_t samples[3] = {0x80, 0x90, 0x70};
        EXPECT_TRUE(w.append(samples, 3));
        EXPECT_EQ(w.data_bytes(), 3u);
    }  // closed by the destructor
    // The file is read after the sink has gone out of scope, because its sizes are checked as they
    // stand once it is closed.
    std::string wav = slurp(path);
    ASSERT_EQ(wav.size(), 48u);  // 44-byte header, 3 bytes, a pad byte
    // WAV numbers are little-endian. Each char goes through uint8_t first, since a negative one
    // would otherwise spread its sign over the higher bytes.
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(wav[at])) | (uint32_t(uint8_t(wav[at + 1])) << 8) |
               (uint32_t(uint8_t(wav[at + 2])) << 16) | (uint32_t(uint8_t(wav[at + 3])) << 24);
    };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own 8-byte prefix but includes the pad byte: 48 - 8 = 40. The
    // data size at offset 40 counts the samples alone, so it stays 3.
    EXPECT_EQ(u32(4), 40u);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(24), 11025u);
    EXPECT_EQ(u32(40), 3u);
}

}  // namespace
