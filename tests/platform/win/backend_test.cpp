// A Windows program run as a whole under the headless backend: the input script's keys, clicks,
// answers, capture and quit lines reach it as Windows input, and its frames become captures.
#include <png.h>

#include <cstdlib>
#include <fstream>

#include "platform/dos/dos.h"
#include "tests/platform/win/win_fixture.h"

namespace wintest {
namespace {

// One log shared by the window procedure, program_main and the tests. The order of its events is
// what the tests compare.
struct ProgramLog {
    std::vector<std::string> events;
    HWND main = 0;
};
ProgramLog& plog() {
    static ProgramLog p;
    return p;
}

LRESULT CALLBACK program_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    auto& L = plog().events;
    switch (m) {
    case WM_KEYDOWN:
        // Other keys are left out, so Ctrl+H logs no separate entry for the Ctrl key, and the key
        // behind ? shows up only through its WM_CHAR.
        if (wp == VK_ESCAPE || wp == VK_UP || wp == 'H') L.push_back("key " + std::to_string(wp) + (GetKeyState(VK_CONTROL) < 0 ? " ctrl" : ""));
        return 0;
    case WM_CHAR: L.push_back("char " + std::to_string(wp)); return 0;
    case WM_LBUTTONDOWN: L.push_back("click " + std::to_string(LOWORD(DWORD_PTR(lp))) + "," + std::to_string(HIWORD(DWORD_PTR(lp)))); return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        RECT r;
        GetClientRect(h, &r);
        FillRect(dc, &r, red);
        DeleteObject(red);
        EndPaint(h, &ps);
        return 0;
    }
    // DestroyWindow sends WM_DESTROY, which posts the quit message, so a scripted quit logs
    // "close" and then ends the loop in program_main.
    case WM_CLOSE: L.push_back("close"); DestroyWindow(h); return 0;
    case WM_DESTROY: PostQuitMessage(7); return 0;
    default: return DefWindowProc(h, m, wp, lp);
    }
}

int PASCAL program_main(HINSTANCE inst, HINSTANCE, LPSTR cmd, int show) {
    plog().events.push_back(std::string("cmd ") + cmd);
    WNDCLASS wc;
    wc.lpfnWndProc = program_proc;
    wc.hInstance = inst;
    wc.lpszClassName = "prog";
    RegisterClass(&wc);
    HWND h = CreateWindow("prog", "Program", WS_OVERLAPPEDWINDOW, 0, 0, 104, 124, 0, 0, inst, nullptr);
    plog().main = h;
    ShowWindow(h, show);
    // Paints at once, before the message box starts waiting, so the window is already red in the
    // first capture.
    UpdateWindow(h);
    int box = MessageBox(h, "Continue?", "Question", MB_YESNO);
    plog().events.push_back("box " + std::to_string(box));
    char file[256] = {};
    OPENFILENAME ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    if (GetOpenFileName(&ofn)) plog().events.push_back(std::string("open ") + file);
    MSG m;
    while (GetMessage(&m, 0, 0, 0)) {
        // Turns key presses into WM_CHAR, which is queued behind its WM_KEYDOWN: Ctrl+H logs "key
        // 72 ctrl", then "char 8".
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    // For WM_QUIT, wParam is the value given to PostQuitMessage, here 7, and it becomes the exit
    // code.
    return int(m.wParam);
}

class WinBackend : public WinTest {
protected:
    int run(const std::string& script) {
        write_file("input.txt", script);
        std::filesystem::create_directories(dir / "cap");
        setenv("ROVKIT_INPUT", (dir / "input.txt").c_str(), 1);
        setenv("ROVKIT_CAPTURE", (dir / "cap").c_str(), 1);
        setenv("ROVKIT_MACHINE", ("drive.C=" + dir.string() + ",clock=manual").c_str(), 1);
        // The log is static and outlives a test, so each run must start with an empty one.
        plog() = ProgramLog{};
        char a0[] = "C:\\PROG.EXE", a1[] = "one", a2[] = "two";
        char* argv[] = {a0, a1, a2, nullptr};
        win::set_error_hook(nullptr);
        dos::capture_console(true);
        int code = win::run_program(program_main, 3, argv, nullptr, true);
        dos::capture_console(false);
        // Puts back a hook that collects into this fixture's errors, since the run replaced it
        // with null.
        win::set_error_hook([this](const std::string& e) { errors.push_back(e); });
        unsetenv("ROVKIT_INPUT");
        unsetenv("ROVKIT_CAPTURE");
        unsetenv("ROVKIT_MACHINE");
        return code;
    }
    // The colour of a pixel of a capture.
    COLORREF capture_pixel(const std::string& name, int x, int y) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        // CLR_INVALID has its high byte set, so it can equal no RGB value and an unreadable
        // capture fails the comparison.
        if (!png_image_begin_read_from_file(&img, (dir / "cap" / name).c_str())) return CLR_INVALID;
        img.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> buf(PNG_IMAGE_SIZE(img));
        png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr);
        // Rows are packed at three bytes a pixel, without padding: in an image 640 wide, pixel
        // (50, 60) starts at (60 * 640 + 50) * 3 = 115350.
        const uint8_t* p = &buf[(size_t(y) * img.width + size_t(x)) * 3];
        return RGB(p[0], p[1], p[2]);
    }
};

TEST_F(WinBackend, ScriptDrivesTheProgram) {
    // The test directory is drive C, so this is the file the scripted answer names as C:\CLIP.ROV.
    write_file("CLIP.ROV", "x");
    int code = run("answer box no\n"
                   "answer open C:\\CLIP.ROV\n"
                   "at 100 key Esc\n"
                   "at 110 key Ctrl+H\n"
                   "at 120 key ?\n"
                   "at 130 click 30 40\n"
                   "at 140 capture\n"
                   "at 200 quit\n");
    EXPECT_EQ(code, 7);
    // Script clicks count from outside the client area: 30,40 arrives as 28,18, less 2 for the
    // left border and 22 for the top. The 7 after "box" is IDNO, unrelated to the exit code 7.
    std::vector<std::string> expect = {"cmd one two", "box 7", "open C:\\CLIP.ROV", "key 27", "char 27",
                                       "key 72 ctrl", "char 8", "char 63", "click 28,18", "close"};
    EXPECT_EQ(plog().events, expect);
    // The first frame was captured when the queue became empty, then the scripted capture.
    EXPECT_TRUE(std::filesystem::exists(dir / "cap" / "0001.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "cap" / "0002.png"));
    EXPECT_EQ(capture_pixel("0001.png", 50, 60), RGB(255, 0, 0));  // inside the client area
}

TEST_F(WinBackend, AProgramWaitingAfterTheScriptEndsIsEnded) {
    int code = run("answer box yes\nat 50 key Esc\n");
    EXPECT_EQ(code, 124);
    // No "close" follows the last key, so the program was ended without WM_CLOSE, and 124 replaces
    // its own exit code of 7.
    EXPECT_EQ(plog().events.back(), "char 27");
}

}  // namespace
}  // namespace wintest
