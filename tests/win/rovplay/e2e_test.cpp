// The built rovplay program, headless, as a subprocess: the main road's animation (made by
// rovbuild from Targa images) played on a 24-bit display once, ping-pong and looped, capture by
// capture; and a 256-colour animation on the palette display driven by a click on the Play button
// and keys from the input script (pause, steps back and forward, resume, reverse).
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/pc/machine.h"
#include "platform/win/winapi.h"
#include "tests/support/png_rgb.h"
#include "tests/support/rov_reader.h"
#include "tests/support/rov_writer.h"
#include "tests/support/targa_writer.h"
#include "tests/win/rovplay/player_fixture.h"

namespace {

namespace fs = std::filesystem;

using pngtest::Rgb;

Rgb read_png(const fs::path& path) { return pngtest::read_png(path.string()); }

std::vector<Rgb> captures(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<Rgb> out;
    for (const auto& f : files) out.push_back(read_png(f));
    return out;
}

// `env`: more settings for the run ("NAME=VALUE ...").
int run_player(const fs::path& dir, const std::string& machine, const std::string& args, const std::string& input = "",
               const std::string& env = "") {
    std::string cmd = "cd '" + dir.string() + "' && " + env + " ROVKIT_MACHINE='" + machine + "' ROVKIT_CAPTURE='" +
                      (dir / "cap").string() + "'";
    if (!input.empty()) cmd += " ROVKIT_INPUT='" + input + "'";
    cmd += " timeout 120 '" + std::string(ROVKIT_BIN_DIR) + "/rovplay' " + args + " >out.txt 2>err.txt";
    fs::create_directories(dir / "cap");
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

fs::path fresh(const std::string& name) {
    // The process id keeps runs of two builds at the same time apart.
    fs::path dir = fs::path(::testing::TempDir()) / (name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Which of `images` (w x h RGB) the capture shows at (ox, oy); -1 for none.
int shown(const Rgb& cap, int ox, int oy, int w, int h, const std::vector<std::vector<uint32_t>>& images) {
    if (ox + w > cap.w || oy + h > cap.h) return -1;
    for (size_t k = 0; k < images.size(); ++k) {
        bool same = true;
        for (int y = 0; y < h && same; ++y)
            for (int x = 0; x < w && same; ++x) same = cap.at(ox + x, oy + y) == images[k][size_t(y) * size_t(w) + size_t(x)];
        if (same) return int(k);
    }
    return -1;
}

// The images the captures show, in order, with repeats of one image counted once. Captures before
// the first image (the empty window) and after the last one (the window gone) show none; any
// capture in between that shows no image of the file is reported as -1.
std::vector<int> sequence(const std::vector<Rgb>& caps, int w, int h, const std::vector<std::vector<uint32_t>>& images,
                          size_t expected_length) {
    int ox = -1, oy = -1;
    for (const Rgb& c : caps) {
        for (int y = 0; y < 128 && ox < 0; ++y)
            for (int x = 0; x < 128 && ox < 0; ++x)
                if (shown(c, x, y, w, h, images) == 0) ox = x, oy = y;
        if (ox >= 0) break;
    }
    std::vector<int> seq;
    if (ox < 0) return seq;
    for (const Rgb& c : caps) {
        int k = shown(c, ox, oy, w, h, images);
        if (k < 0 && (seq.empty() || seq.size() >= expected_length)) continue;
        if (seq.empty() || seq.back() != k) seq.push_back(k);
    }
    return seq;
}

}  // namespace

TEST(RovplayProgram, PlaysTheMainRoadsAnimationOnA24BitDisplayInEachMode) {
    fs::path dir = fresh("rovplay_road");
    const int n = 4;
    ASSERT_EQ(targatest::rovbuild_test_pictures(dir.string(), n, 64, 48, 3), 0);
    rovcheck::Animation a;
    ASSERT_EQ(rovcheck::read_rov_file((dir / "F0.ROV").string(), a), "");
    ASSERT_EQ(a.frames, n - 1);
    // The colours a 24-bit display shows for the file's 15-bit pixels.
    std::vector<std::vector<uint32_t>> images;
    for (const auto& img : a.images) {
        std::vector<uint32_t> rgb;
        for (uint16_t v : img)
            rgb.push_back(uint32_t((v >> 10) & 31) << 19 | uint32_t((v >> 5) & 31) << 11 | uint32_t(v & 31) << 3);
        images.push_back(rgb);
    }
    struct Mode {
        const char* options;
        std::vector<int> order;
    };
    const std::vector<Mode> modes = {
        {"-once", {0, 1, 2, 3}},
        {"-ping 1", {0, 1, 2, 3, 2, 1, 0}},
        {"-loop 2", {0, 1, 2, 3, 0, 1, 2, 3}},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.options);
        fs::remove_all(dir / "cap");
        ASSERT_EQ(run_player(dir, "display=24,desktop=800x600,clock=manual",
                             std::string(m.options) + " -position 0 0 F0.ROV"),
                  0);
        std::vector<Rgb> caps = captures(dir / "cap");
        ASSERT_FALSE(caps.empty());
        EXPECT_EQ(sequence(caps, a.width, a.height, images, m.order.size()), m.order);
    }
    fs::remove_all(dir);
}

TEST(RovplayProgram, ClickAndKeysFromTheInputScriptOnThePaletteDisplay) {
    fs::path dir = fresh("rovplay_keys");
    // Five images, played once by the file's hint; 160 ms an image.
    rovtest::Bytes file = playtest::indexed_animation(5, HINT_MODE_ONCE);
    file[6] = 10;  // the header's delay word: 10 units
    file[7] = 0;
    rovtest::write_file((dir / "A.ROV").string(), file);
    std::ofstream(dir / "vcn.ini") << "[WINDOWS]\r\nplayer=0, 0\r\n";
    const POINT play = playtest::play_button_on_screen();
    const std::string script = (dir / "input.txt").string();
    std::ofstream(script) << "at 100 click " << play.x << " " << play.y << "\n"
                          << "at 500 key Space\n"
                          << "at 800 key Left\n"
                          << "at 1100 key Left\n"
                          << "at 1300 key Right\n"
                          << "at 1450 key Space\n"
                          << "at 1600 key Left\n"
                          << "at 20000 quit\n";
    ASSERT_EQ(run_player(dir, "clock=manual", "A.ROV", script), 0);
    std::vector<std::vector<uint32_t>> images;
    for (int k = 1; k <= 5; ++k) images.push_back(std::vector<uint32_t>(8, playtest::indexed_rgb(k)));
    std::vector<Rgb> caps = captures(dir / "cap");
    // Paused at image 3, two steps back, one forward, resumed, then Left while running plays backward
    // to image 1, where the once mode ends (and with it the program).
    EXPECT_EQ(sequence(caps, 4, 2, images, 9), (std::vector<int>{0, 1, 2, 1, 0, 1, 2, 1, 0}));
    fs::remove_all(dir);
}

namespace {

struct Box {
    int l = 0, t = 0, r = -1, b = -1;  // inclusive
    int w() const { return r - l + 1; }
    int h() const { return b - t + 1; }
};

// The windows on the desktop: bounding boxes of the connected areas that differ from the desktop's
// colour (taken at the bottom-right corner), largest first.
std::vector<Box> windows_on(const Rgb& cap) {
    const uint32_t desk = cap.at(cap.w - 1, cap.h - 1);
    std::vector<int> seen(size_t(cap.w) * size_t(cap.h), 0);
    std::vector<Box> out;
    for (int y0 = 0; y0 < cap.h; ++y0)
        for (int x0 = 0; x0 < cap.w; ++x0) {
            if (seen[size_t(y0 * cap.w + x0)] || cap.at(x0, y0) == desk) continue;
            Box b{x0, y0, x0, y0};
            std::vector<std::pair<int, int>> todo{{x0, y0}};
            seen[size_t(y0 * cap.w + x0)] = 1;
            while (!todo.empty()) {
                auto [x, y] = todo.back();
                todo.pop_back();
                b.l = std::min(b.l, x), b.r = std::max(b.r, x), b.t = std::min(b.t, y), b.b = std::max(b.b, y);
                const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
                for (int k = 0; k < 4; ++k) {
                    if (nx[k] < 0 || ny[k] < 0 || nx[k] >= cap.w || ny[k] >= cap.h) continue;
                    int& s = seen[size_t(ny[k] * cap.w + nx[k])];
                    if (!s && cap.at(nx[k], ny[k]) != desk) s = 1, todo.push_back({nx[k], ny[k]});
                }
            }
            out.push_back(b);
        }
    std::sort(out.begin(), out.end(), [](const Box& a, const Box& b) { return a.w() * a.h() > b.w() * b.h(); });
    return out;
}

// The text tesseract reads in `box` of the capture file, scaled 4 times (ImageMagick), one string a
// line with the spaces at either end removed.
std::vector<std::string> ocr(const fs::path& png, const Box& box, const fs::path& work) {
    const fs::path scaled = work / "ocr.png", text = work / "ocr.txt";
    std::string cmd = "convert '" + png.string() + "' -crop " + std::to_string(box.w()) + "x" + std::to_string(box.h()) +
                      "+" + std::to_string(box.l) + "+" + std::to_string(box.t) + " +repage -scale 400% '" +
                      scaled.string() + "' && tesseract '" + scaled.string() + "' stdout --psm 6 >'" + text.string() +
                      "' 2>/dev/null";
    std::vector<std::string> lines;
    if (std::system(cmd.c_str()) != 0) return lines;
    std::ifstream in(text);
    for (std::string l; std::getline(in, l);) {
        size_t a = l.find_first_not_of(" \t"), e = l.find_last_not_of(" \t\r");
        if (a != std::string::npos) lines.push_back(l.substr(a, e - a + 1));
    }
    return lines;
}

}  // namespace

// What the player shows in the system font reads back as its words: the button bar's caption and the
// loading dialog's text, cut from a capture taken while the dialog is up.
TEST(RovplayProgram, ButtonBarAndLoadingDialogTextReadBackByOcr) {
    if (std::system("command -v tesseract >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tesseract (Debian package tesseract-ocr) or ImageMagick is not installed: the player's text "
                        "is not read back";
    fs::path dir = fresh("rovplay_ocr");
    rovtest::write_file((dir / "A.ROV").string(), playtest::indexed_animation(5));
    const std::string script = (dir / "input.txt").string();
    std::ofstream(script) << "at 20000 quit\n";
    ASSERT_EQ(run_player(dir, "display=24,clock=manual", "-once A.ROV", script), 0);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir / "cap")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    bool dialog_seen = false;
    for (const fs::path& f : files) {
        Rgb cap = read_png(f);
        std::vector<Box> wins = windows_on(cap);
        if (wins.size() < 2) continue;
        // The bar (the widest window) and the dialog below it.
        Box bar = wins[0].t < wins[1].t ? wins[0] : wins[1], dialog = wins[0].t < wins[1].t ? wins[1] : wins[0];
        // The caption: inside the bar's border, down to the line under it, which is drawn in the
        // border's colour.
        const uint32_t border = cap.at(bar.l, bar.t);
        Box caption{bar.l + 1, bar.t + 1, bar.r - 1, bar.t + 1};
        while (caption.b + 1 < bar.b && cap.at(bar.l + 2, caption.b + 1) != border) ++caption.b;
        EXPECT_EQ(ocr(f, caption, dir), std::vector<std::string>{"Animation Player"}) << f;
        std::vector<std::string> text = ocr(f, dialog, dir);
        EXPECT_NE(std::find(text.begin(), text.end(), "Loading Animation..."), text.end())
            << f << ": " << (text.empty() ? "" : text.front());
        dialog_seen = true;
        break;
    }
    EXPECT_TRUE(dialog_seen) << "no capture shows the loading dialog";
    fs::remove_all(dir);
}

namespace {
std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
}  // namespace

// Endless full-speed play, ended by the input script's quit (which closes the main window): the
// program ends with exit code 0 in each endless mode.
TEST(RovplayProgram, EndlessFullSpeedPlayEndsAtTheInputScriptsQuit) {
    fs::path dir = fresh("rovplay_fullspeed");
    rovtest::write_file((dir / "A.ROV").string(), playtest::indexed_animation(3));
    std::ofstream(dir / "S.AS") << "-fullspeed a.rov\n-fullspeed a.rov\n";
    std::ofstream(dir / "input.txt") << "at 300 quit\n";
    for (const char* args : {"-fullspeed -loop A.ROV", "-fullspeed -ping A.ROV", "S.AS"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run_player(dir, "clock=manual", args, (dir / "input.txt").string()), 0);
        EXPECT_EQ(read_all(dir / "err.txt"), "");
    }
    fs::remove_all(dir);
}

// A budget of Windows memory too small for the library's blocks: the good file is not reported as
// one that cannot be opened; the library's "Out of Memory" says what went wrong.
TEST(RovplayProgram, ATightMemoryBudgetIsReportedAsALackOfMemory) {
    fs::path dir = fresh("rovplay_winmem");
    rovtest::write_file((dir / "A.ROV").string(), playtest::indexed_animation(3));
    std::ofstream(dir / "input.txt") << "at 300 quit\n";
    for (const char* kb : {"1", "4", "8", "16"}) {
        SCOPED_TRACE(kb);
        fs::remove(dir / "trace.txt");
        const std::string env = std::string("ROVKIT_WINMEM=") + kb + " ROVKIT_TRACE='" + (dir / "trace.txt").string() + "'";
        EXPECT_EQ(run_player(dir, "clock=manual", "-once A.ROV", (dir / "input.txt").string(), env), 0);
        const std::string trace = read_all(dir / "trace.txt");
        EXPECT_NE(trace.find("message box \"Rov Error\": \"Out of Memory\""), std::string::npos) << trace;
        EXPECT_EQ(trace.find("Unable to open animation file"), std::string::npos) << trace;
    }
    fs::remove_all(dir);
}
