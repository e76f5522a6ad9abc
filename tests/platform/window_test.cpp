// The window backend with the built programs as subprocesses: a missing display or an unusable
// SDL library is a clear message; rovplay keeps the file's frame rate on the host clock and
// captures as headless does (SDL's dummy video driver); under Xvfb the window shows what the
// headless capture shows, and keys and mouse clicks sent with xdotool reach a DOS program and
// rovplay.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/win/winapi.h"
#include "tests/support/png_rgb.h"
#include "tests/support/rov_writer.h"
#include "tests/win/rovplay/player_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = ROVKIT_BIN_DIR;

fs::path fresh(const std::string& name) {
    fs::path dir = fs::path(::testing::TempDir()) / (name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int run(const fs::path& dir, const std::string& env, const std::string& cmd) {
    std::string line = "cd '" + dir.string() + "' && " + env + " timeout 120 " + cmd + " >out.txt 2>err.txt";
    int st = std::system(line.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

using pngtest::Rgb;

Rgb read_png(const fs::path& path) { return pngtest::read_png(path.string()); }

std::vector<fs::path> pngs(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The host times of the frames the window showed, from the trace.
std::vector<double> frame_times(const fs::path& trace) {
    std::vector<double> out;
    std::istringstream in(read_all(trace));
    for (std::string line; std::getline(in, line);) {
        int n;
        double ms;
        if (std::sscanf(line.c_str(), "window: frame %d shown at %lf ms", &n, &ms) == 2) out.push_back(ms);
    }
    return out;
}

// A file of `n` images, 48 ms each (three 16 ms units), played once by its hint.
rovtest::Bytes timed_animation(int n) {
    rovtest::Bytes file = playtest::indexed_animation(n, HINT_MODE_ONCE);
    file[6] = 3;  // the header's delay word
    file[7] = 0;
    return file;
}

}  // namespace

TEST(WindowBackend, NoDisplayOrNoUsableSdlIsAClearMessage) {
    fs::path dir = fresh("window_nodisplay");
    rovtest::write_file((dir / "A.ROV").string(), playtest::indexed_animation(2));
    // A file in the library path under SDL's name that is no library.
    fs::create_directories(dir / "lib");
    std::ofstream(dir / "lib" / "libSDL2-2.0.so.0") << "not a library\n";
    const struct {
        std::string env, message;
    } cases[] = {
        {"env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11", "backend=window: no display to open a window on"},
        // No driver asked for: SDL's fallback without a display shows nothing and is not taken.
        {"env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER", "backend=window: no display to open a window on"},
        {"env LD_LIBRARY_PATH=" + (dir / "lib").string() + " SDL_VIDEODRIVER=dummy",
         "backend=window: cannot load the SDL library ("},
    };
    for (const auto& c : cases)
        for (std::string prog : {"dosdemo OUT.TXT hi", "rovplay -once A.ROV"}) {
            SCOPED_TRACE(c.env + " " + prog);
            int code = run(dir, c.env + " ROVKIT_MACHINE=backend=window,drive.C=" + dir.string(),
                           "'" + kBin + "/" + prog.substr(0, prog.find(' ')) + "'" + prog.substr(prog.find(' ')));
            EXPECT_EQ(code, 1);
            EXPECT_NE(read_all(dir / "err.txt").find(c.message), std::string::npos) << read_all(dir / "err.txt");
            EXPECT_FALSE(fs::exists(dir / "OUT.TXT"));
        }
    fs::remove_all(dir);
}

// 101 images played once: the 100 frames after the first reach the window at the file's 48 ms
// apart, measured on the host clock; the captures of the window run equal the headless ones.
TEST(WindowBackend, RovplayShowsFramesAtTheFileRateAndCapturesAsHeadless) {
    fs::path dir = fresh("window_rate");
    rovtest::write_file((dir / "A.ROV").string(), timed_animation(101));
    fs::create_directories(dir / "win");
    fs::create_directories(dir / "headless");
    const std::string player = "'" + kBin + "/rovplay' -once A.ROV";
    ASSERT_EQ(run(dir, "SDL_VIDEODRIVER=dummy ROVKIT_MACHINE=backend=window,display=24 ROVKIT_TRACE=trace.txt ROVKIT_CAPTURE=win",
                  player),
              0)
        << read_all(dir / "err.txt");
    ASSERT_EQ(run(dir, "ROVKIT_MACHINE=display=24 ROVKIT_CAPTURE=headless", player), 0) << read_all(dir / "err.txt");

    std::vector<double> t = frame_times(dir / "trace.txt");
    ASSERT_GE(t.size(), 101u);
    // The last 101 frames are the animation's (the bar and the loading dialog come before).
    std::vector<double> anim(t.end() - 101, t.end());
    const double want = 100 * 48.0, got = anim.back() - anim.front();
    double worst = 0;
    for (size_t i = 1; i < anim.size(); ++i) worst = std::max(worst, std::fabs(anim[i] - anim[i - 1] - 48.0));
    std::printf("100 frames in %.1f ms (file: %.0f ms), worst frame off by %.1f ms\n", got, want, worst);
    EXPECT_NEAR(got, want, want * 0.05);

    std::vector<fs::path> w = pngs(dir / "win"), h = pngs(dir / "headless");
    ASSERT_EQ(w.size(), h.size());
    ASSERT_GE(w.size(), 101u);
    for (size_t i = 0; i < w.size(); ++i) {
        Rgb a = read_png(w[i]), b = read_png(h[i]);
        ASSERT_GT(a.w, 0);
        EXPECT_TRUE(a.w == b.w && a.h == b.h && a.px == b.px) << w[i] << " differs from " << h[i];
    }
    fs::remove_all(dir);
}

namespace {

bool have(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0; }

// An X server of its own for a test, and programs run on it in the background.
class XvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("Xvfb") || !have("xdotool") || !have("import"))
            GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is missing (scripts/deps installs xvfb, xdotool, "
                            "imagemagick): the window is not checked on an X display";
        display_ = ":" + std::to_string(100 + getpid() % 800);
        xvfb_ = spawn("exec Xvfb " + display_ + " -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1");
        for (int i = 0; i < 100 && x("xdotool getdisplaygeometry >/dev/null 2>&1") != 0; ++i) std::this_thread::sleep_for(50ms);
        ASSERT_EQ(x("xdotool getdisplaygeometry >/dev/null 2>&1"), 0) << "Xvfb did not start on " << display_;
    }
    void TearDown() override {
        if (prog_ > 0) {
            kill(prog_, SIGTERM);
            waitpid(prog_, nullptr, 0);
        }
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
    }
    static pid_t spawn(const std::string& cmd) {
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    int x(const std::string& cmd) {
        int st = std::system(("DISPLAY=" + display_ + " " + cmd).c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // Starts a program on the display with the window backend.
    void start(const fs::path& dir, const std::string& machine, const std::string& cmd) {
        prog_ = spawn("cd '" + dir.string() + "' && DISPLAY=" + display_ + " SDL_AUDIODRIVER=dummy ROVKIT_MACHINE='" +
                      machine + ",backend=window' ROVKIT_TRACE=trace.txt exec " + cmd + " >out.txt 2>err.txt");
    }
    // The program's exit code once it ends within `limit`, or -1.
    int wait_exit(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int st;
            if (waitpid(prog_, &st, WNOHANG) == prog_) {
                prog_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    // The window's place on the screen, once it is there.
    bool find_window(int* wx, int* wy, int* ww, int* wh) {
        for (int i = 0; i < 200; ++i) {
            std::string geo = dir_ / "geo.txt";
            if (x("xdotool search --name '^rovkit$' getwindowgeometry --shell >'" + geo + "' 2>/dev/null") == 0) {
                std::string g = read_all(geo);
                if (std::sscanf(g.c_str() + g.find("X="), "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", wx, wy, ww, wh) == 4) return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // A screenshot of the whole X display cut to a rectangle.
    Rgb shot(int sx, int sy, int w, int h) {
        fs::path p = dir_ / "shot.png";
        EXPECT_EQ(x("import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                    std::to_string(sx) + "+" + std::to_string(sy) + " +repage '" + p.string() + "'"),
                  0);
        return read_png(p);
    }
    size_t frames() { return frame_times(dir_ / "trace.txt").size(); }
    bool wait_frames(size_t n, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (frames() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
        return frames() >= n;
    }

    std::string display_;
    pid_t xvfb_ = -1, prog_ = -1;
    fs::path dir_;
};

// The screenshot shows `cap` scaled by `scale` (each capture pixel a scale x scale block).
void expect_shows(const Rgb& shot, const Rgb& cap, int scale) {
    ASSERT_EQ(shot.w, cap.w * scale);
    ASSERT_EQ(shot.h, cap.h * scale);
    int wrong = 0;
    for (int y = 0; y < shot.h; ++y)
        for (int x = 0; x < shot.w; ++x)
            if (shot.at(x, y) != cap.at(x / scale, y / scale)) ++wrong;
    EXPECT_EQ(wrong, 0) << "pixels of the screenshot that differ from the capture";
}

}  // namespace

// A DOS program in the 320x200 mode: the window shows its screen twice the size, as the headless
// capture shows it; the Up key typed at the window reaches int 16h as the enhanced keyboard's word.
TEST_F(XvfbTest, DosScreenShownScaledAndKeysReachTheBiosKeyboard) {
    dir_ = fresh("window_dos");
    std::ofstream(dir_ / "input.txt") << "at 100 capture\nat 200 key q\n";
    fs::create_directories(dir_ / "cap");
    ASSERT_EQ(run(dir_, "ROVKIT_MACHINE=clock=manual,drive.C=" + dir_.string() + " ROVKIT_INPUT=input.txt ROVKIT_CAPTURE=cap",
                  "'" + kBin + "/dosdemo' KEY.TXT screen"),
              0);
    std::vector<fs::path> caps = pngs(dir_ / "cap");
    ASSERT_FALSE(caps.empty());
    Rgb cap = read_png(caps.back());
    ASSERT_EQ(cap.w, 320);
    EXPECT_EQ(read_all(dir_ / "KEY.TXT"), "1071\r\n") << "q in the headless run";

    start(dir_, "drive.C=" + dir_.string(), "'" + kBin + "/dosdemo' KEY.TXT screen");
    int wx, wy, ww, wh;
    ASSERT_TRUE(find_window(&wx, &wy, &ww, &wh)) << read_all(dir_ / "err.txt");
    std::this_thread::sleep_for(1500ms);  // the drawing and the next refresh
    ASSERT_TRUE(find_window(&wx, &wy, &ww, &wh));
    EXPECT_EQ(ww, 640);
    EXPECT_EQ(wh, 400);
    expect_shows(shot(wx, wy, ww, wh), cap, 2);
    EXPECT_EQ(x("xdotool search --name '^rovkit$' windowfocus --sync key Up"), 0);
    EXPECT_EQ(wait_exit(10s), 0) << read_all(dir_ / "err.txt");
    EXPECT_EQ(read_all(dir_ / "KEY.TXT"), "48E0\r\n");
    fs::remove_all(dir_);
}

// rovplay waiting with its first image: the window shows what the headless capture shows; a click
// on Play plays the animation (frames reach the window) and the '?' key opens the About box.
TEST_F(XvfbTest, RovplayShownAsCapturedAndTakesClicksAndKeys) {
    dir_ = fresh("window_rovplay");
    rovtest::Bytes file = playtest::indexed_animation(5);
    file[6] = 10;
    file[7] = 0;
    rovtest::write_file((dir_ / "A.ROV").string(), file);
    std::ofstream(dir_ / "vcn.ini") << "[WINDOWS]\r\nplayer=0, 0\r\n";
    const POINT play = playtest::play_button_on_screen();

    // The headless reference: the capture the script asks for while the player waits.
    std::ofstream(dir_ / "input.txt") << "at 3000 capture\nat 3100 quit\n";
    fs::create_directories(dir_ / "cap");
    ASSERT_EQ(run(dir_, "ROVKIT_MACHINE=clock=manual ROVKIT_INPUT=input.txt ROVKIT_CAPTURE=cap ROVKIT_TRACE=headless.txt",
                  "'" + kBin + "/rovplay' A.ROV"),
              0);
    std::string headless = read_all(dir_ / "headless.txt");
    size_t quit = headless.find("input: quit");
    ASSERT_NE(quit, std::string::npos);
    size_t at = headless.rfind("capture: cap/", quit);
    ASSERT_NE(at, std::string::npos);
    Rgb cap = read_png(dir_ / headless.substr(at + 9, 12));
    ASSERT_EQ(cap.w, 640) << headless.substr(at + 9, 12);

    start(dir_, "display=8", "'" + kBin + "/rovplay' A.ROV");
    int wx, wy, ww, wh;
    ASSERT_TRUE(find_window(&wx, &wy, &ww, &wh)) << read_all(dir_ / "err.txt");
    ASSERT_TRUE(wait_frames(1, 10s));
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(find_window(&wx, &wy, &ww, &wh));
    expect_shows(shot(wx, wy, ww, wh), cap, 1);

    size_t before = frames();
    EXPECT_EQ(x("xdotool mousemove " + std::to_string(wx + play.x) + " " + std::to_string(wy + play.y) + " click 1"), 0);
    EXPECT_TRUE(wait_frames(before + 3, 10s)) << "the click on Play played no frames";

    EXPECT_EQ(x("xdotool search --name '^rovkit$' windowfocus --sync key question"), 0);
    bool about = false;
    for (int i = 0; i < 250 && !about; ++i, std::this_thread::sleep_for(20ms))
        about = read_all(dir_ / "trace.txt").find("dialog ABOUT") != std::string::npos;
    EXPECT_TRUE(about) << "no About box after the ? key";
    fs::remove_all(dir_);
}

// The surface editor in the window: the screen as the headless capture shows it (the blinking text
// cursor of the focused field aside), and a click on EXIT, sent to the window, ends the editor.
TEST_F(XvfbTest, SurfaceEditorShownAsCapturedAndEndsAtAClickOnExit) {
    dir_ = fresh("window_surfedit");
    const std::string machine = "drive.C=" + dir_.string() + ",drive.D=" + kBin + "/drivers";
    std::ofstream(dir_ / "input.txt") << "at 2000 capture\nat 2100 click 520 235\n";
    fs::create_directories(dir_ / "cap");
    ASSERT_EQ(run(dir_, "BRAMWICK='D:\\' ROVKIT_MACHINE=clock=manual," + machine +
                            " ROVKIT_INPUT=input.txt ROVKIT_CAPTURE=cap ROVKIT_TRACE=headless.txt",
                  "'" + kBin + "/surfedit'"),
              0)
        << read_all(dir_ / "err.txt");
    // The captures: the mode set, the script's, and the one end_graphics takes after EXIT.
    std::vector<fs::path> caps = pngs(dir_ / "cap");
    ASSERT_EQ(caps.size(), 3u);
    Rgb cap = read_png(caps[1]);
    ASSERT_EQ(cap.w, 640);

    ::setenv("BRAMWICK", "D:\\", 1);
    start(dir_, machine, "'" + kBin + "/surfedit'");
    ::unsetenv("BRAMWICK");
    int wx, wy, ww, wh;
    ASSERT_TRUE(find_window(&wx, &wy, &ww, &wh)) << read_all(dir_ / "err.txt");
    std::this_thread::sleep_for(2000ms);  // the dialog drawn and the next refresh
    ASSERT_TRUE(find_window(&wx, &wy, &ww, &wh));
    ASSERT_EQ(ww, 640);
    ASSERT_EQ(wh, 480);
    Rgb s = shot(wx, wy, ww, wh);
    ASSERT_EQ(s.w, cap.w);
    ASSERT_EQ(s.h, cap.h);
    int wrong = 0;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
            if (s.at(x, y) != cap.at(x, y)) ++wrong;
    EXPECT_LE(wrong, 8 * 16) << "pixels beyond the text cursor's cell that differ from the capture";
    EXPECT_EQ(x("xdotool mousemove " + std::to_string(wx + 520) + " " + std::to_string(wy + 235) +
                " sleep 0.3 click 1"),
              0);
    EXPECT_EQ(wait_exit(20s), 0) << read_all(dir_ / "err.txt");
    fs::remove_all(dir_);
}
