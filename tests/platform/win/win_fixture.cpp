/*
 * Gives each test a reset machine whose drive C: is its own temporary directory, plus a registered
 * window class. Messages to windows from make_window pass through recording_proc into one
 * process-wide list, which messages_of filters by window. SetUp empties that list, so earlier
 * tests leave nothing in it.
 */
#include "tests/platform/win/win_fixture.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace wintest {

std::vector<Seen>& log() {
    static std::vector<Seen> l;
    return l;
}

LRESULT CALLBACK recording_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    log().push_back({h, m, wp, lp});
    // Recorded before default handling, so messages sent from within it are listed after their
    // cause.
    return DefWindowProc(h, m, wp, lp);
}

std::vector<UINT> messages_of(HWND h) {
    std::vector<UINT> v;
    for (const Seen& s : log())
        if (s.hwnd == h) v.push_back(s.msg);
    return v;
}

void WinTest::SetUp() {
    static int n = 0;
    // In process 812 the second test gets rkwin812_2.
    dir = std::filesystem::temp_directory_path() /
          ("rkwin" + std::to_string(::getpid()) + "_" + std::to_string(++n));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string m = "drive.C=" + dir.string() + ",clock=manual,windir=C:\\";
    if (!machine().empty()) m += "," + machine();
    pc::Machine::reset(m);
    win::set_error_hook([this](const std::string& e) { errors.push_back(e); });
    inst = win::make_instance("TEST");
    log().clear();
    WNDCLASS wc;
    wc.lpfnWndProc = recording_proc;
    wc.hInstance = inst;
    wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
    wc.lpszClassName = "recorder";
    RegisterClass(&wc);
}

void WinTest::TearDown() {
    // A test that provokes an error must empty `errors` before it ends.
    EXPECT_TRUE(errors.empty()) << "unexpected layer error: " << (errors.empty() ? "" : errors.front());
    // The hook captures `this`, so it must not outlive the fixture.
    win::set_error_hook(nullptr);
    std::filesystem::remove_all(dir);
}

HWND WinTest::make_window(const char* title, DWORD style, int x, int y, int w, int h) {
    return CreateWindow("recorder", title, style, x, y, w, h, 0, 0, inst, nullptr);
}

int WinTest::pump() {
    MSG m;
    int n = 0;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        // The quit message is removed but not counted; later ones stay queued.
        if (m.message == WM_QUIT) break;
        TranslateMessage(&m);
        DispatchMessage(&m);
        // Ends the loop at 10001 messages if handlers keep posting.
        if (++n > 10000) break;
    }
    return n;
}

std::string WinTest::read_file(const std::string& name) const {
    // A missing file reads as an empty string.
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WinTest::write_file(const std::string& name, const std::string& text) const {
    std::ofstream out(dir / name, std::ios::binary);
    out << text;
}

}  // namespace wintest
