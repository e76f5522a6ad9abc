/*
 * Builds a simulated machine around each test and runs the player inside the test process. Files
 * written through put land in a temporary directory that the machine sees as drive C:, start runs
 * the player's start-up on a command line, and pump then stands in for its message loop. The
 * player's state is global, so each test must begin with SetUp and end with TearDown, which takes
 * down the bar and the library before it deletes the files they may use.
 */
#include "tests/win/rovplay/player_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace playtest {

void PlayerTest::SetUp() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/rovpXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::string m = "clock=manual,drive.C=" + dir.string() + ",windir=C:\\";
    if (!machine().empty()) m += "," + machine();
    pc::Machine::reset(m);
    inst = win::make_instance("ROVPLAY", &rovplay::resources());
    quit = false;
    quit_code = -1;
}

// Tests also call this halfway through, so it must cope with a player that never started or whose
// bar is already destroyed.
void PlayerTest::TearDown() {
    rovplay::Player& p = P();
    if (p.bar && IsWindow(p.bar)) DestroyWindow(p.bar);
    if (p.lib.close_library) p.lib.close_library();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void PlayerTest::next_case() {
    TearDown();
    SetUp();
    put("A.ROV", indexed_animation(3));
    put("B.ROV", indexed_animation(2));
}

bool PlayerTest::start(const std::string& cmd) {
    // start_player wants a writable, zero-terminated line, hence the copy.
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back(0);
    return rovplay::start_player(inst, 0, line.data(), SW_SHOWNORMAL);
}

void PlayerTest::pump(int ms, const std::function<bool()>& until) {
    const uint64_t end = pc::now_ms() + uint64_t(ms);
    while (!quit && pc::now_ms() < end) {
        // Tested before each message, so a condition that already holds returns without
        // dispatching anything.
        if (until && until()) return;
        MSG m;
        if (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                quit = true;
                quit_code = int(m.wParam);
                return;
            }
            // Accelerator keys go to the bar first, whichever window has the focus; a key used
            // there must not be dispatched again.
            if (!P().bar || !IsWindow(P().bar) || !TranslateAccelerator(P().bar, P().accel, &m)) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
        }
    }
}

std::string PlayerTest::put(const std::string& name, const Bytes& b) {
    rovtest::write_file((dir / name).string(), b);
    return "C:\\" + name;
}

std::string PlayerTest::put_text(const std::string& name, const std::string& text) {
    return put(name, Bytes(text.begin(), text.end()));
}

std::string PlayerTest::read_text(const std::string& name) {
    std::ifstream f(dir / name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> PlayerTest::box_texts() {
    std::vector<std::string> out;
    for (const auto& b : win::message_boxes()) out.push_back(b.text);
    return out;
}

std::string PlayerTest::bar_title() {
    char buf[300] = {};
    GetWindowText(P().bar, buf, sizeof buf);
    return buf;
}

uint32_t PlayerTest::shown_rgb(int x, int y) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = win::window_rgb(P().playback_window, &w, &h);
    // No 24-bit colour has this value, so a point outside the window matches no expected pixel.
    if (x >= w || y >= h) return 0xFFFFFFFF;
    const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Image 1 gives 20, 235, 100, or 0x14EB64. The masks wrap the red and green parts from image 13
// on.
uint32_t indexed_rgb(int k) {
    return uint32_t(k * 20 & 0xFF) << 16 | uint32_t((255 - k * 20) & 0xFF) << 8 | 100;
}

// Starts from a grey ramp and overwrites entries 11 to 10 + n, so n may be at most 245. These lie
// above the static entries 0 to 9.
Bytes indexed_animation(int n, uint16_t hints, std::vector<Bytes> settings) {
    std::vector<uint8_t> rgb(256 * 3, 0);
    for (int i = 0; i < 256; ++i) rgb[size_t(i) * 3] = rgb[size_t(i) * 3 + 1] = rgb[size_t(i) * 3 + 2] = uint8_t(i);
    for (int k = 1; k <= n; ++k) {
        uint32_t c = indexed_rgb(k);
        rgb[size_t(10 + k) * 3] = uint8_t(c >> 16);
        rgb[size_t(10 + k) * 3 + 1] = uint8_t(c >> 8);
        rgb[size_t(10 + k) * 3 + 2] = uint8_t(c);
    }
    std::vector<Pix> imgs;
    for (int k = 1; k <= n; ++k) imgs.push_back(Pix(4, 2, 256, uint16_t(10 + k)));
    if (settings.empty()) settings.resize(size_t(n));
    rovtest::RovFile f = rovtest::make_animation(imgs, settings);
    Bytes pal = rovtest::ch_palette(rgb);
    // The palette goes ahead of any chunk already in the prologue.
    f.prologue.insert(f.prologue.begin(), pal.begin(), pal.end());
    f.hints = hints;
    return f.build();
}

std::vector<Bytes> setting_at(int at, const Bytes& chunk, int n) {
    std::vector<Bytes> s(static_cast<size_t>(n));
    s[size_t(at)] = chunk;
    return s;
}

// Resets the global machine, so it has to be called before a test sets up its own.
POINT play_button_on_screen() {
    pc::Machine::reset("clock=manual");
    HINSTANCE inst = win::make_instance("PROBE");
    WNDCLASS wc;
    wc.lpfnWndProc = &DefWindowProc;
    wc.hInstance = inst;
    wc.lpszClassName = "probe";
    RegisterClass(&wc);
    HWND probe = CreateWindow("probe", "", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 300, 60, 0, 0, inst, nullptr);
    POINT play{216, 10};
    ClientToScreen(probe, &play);
    return play;
}

}  // namespace playtest
