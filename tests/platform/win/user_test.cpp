// USER: retrieval order and filters, callbacks at retrieval, painting, subclassing, dialogs from
// templates with their message order, buttons, accelerators, message boxes and the file dialog.
#include <algorithm>
#include <cstring>

#include "tests/platform/win/win_fixture.h"

namespace wintest {
namespace {

class WinUser : public WinTest {};

TEST_F(WinUser, RetrievalOrderPostedQuitInputPaint) {
    HWND w = make_window();
    pump();
    InvalidateRect(w, nullptr, FALSE);
    win::key_press(VK_ESCAPE);
    PostMessage(w, WM_USER + 1, 0, 0);
    PostMessage(w, WM_USER + 2, 0, 0);
    PostQuitMessage(3);
    std::vector<UINT> order;
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        order.push_back(m.message);
        if (m.message == WM_QUIT) {
            EXPECT_EQ(m.wParam, 3u);
        }
        if (m.message == WM_PAINT) break;  // stays until validated
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_QUIT, WM_KEYDOWN, WM_KEYUP, WM_PAINT}));
}

TEST_F(WinUser, PaintRepeatsUntilValidatedAndFiltersSelectOneWindow) {
    HWND a = make_window("a");
    HWND b = make_window("b");
    pump();
    InvalidateRect(a, nullptr, TRUE);
    MSG m;
    // Not dispatched: WM_PAINT comes again, also through PM_NOREMOVE.
    ASSERT_TRUE(PeekMessage(&m, a, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, UINT(WM_PAINT));
    ASSERT_TRUE(PeekMessage(&m, a, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_PAINT));
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, a);
    EXPECT_FALSE(PeekMessage(&m, b, 0, 0, PM_REMOVE));
    DispatchMessage(&m);  // DefWindowProc validates
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    // A posted message for b is not seen through a's filter, nor through a range that excludes it.
    PostMessage(b, WM_USER, 0, 0);
    EXPECT_FALSE(PeekMessage(&m, a, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PeekMessage(&m, 0, WM_KEYDOWN, WM_KEYUP, PM_REMOVE));
    EXPECT_TRUE(PeekMessage(&m, b, WM_USER, WM_USER, PM_REMOVE));
}

struct TimerLog {
    std::vector<std::pair<UINT, uint64_t>> fired;  // user word, machine time
};
TimerLog& tlog() {
    static TimerLog t;
    return t;
}
void CALLBACK on_timer(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    tlog().fired.emplace_back(UINT(user), pc::now_ms());
    PostMessage(0, WM_USER + 7, user, 0);
}

TEST_F(WinUser, FilteredRetrievalTakesTheFirstInputForThatWindow) {
    HWND a = make_window("a", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
    HWND b = make_window("b", WS_POPUP | WS_VISIBLE, 100, 0, 50, 50);
    pump();
    SetActiveWindow(b);
    win::mouse_click(10, 10);  // on a, which becomes active when the press is taken
    win::key_press(VK_ESCAPE);
    MSG m;
    // A loop that serves b only gets nothing yet: the click comes first and is a's.
    ASSERT_TRUE(PeekMessage(&m, a, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_MOUSEMOVE));
    // Keys go to the focus window as they are taken; b's filter passes over a's mouse messages.
    SetActiveWindow(b);
    ASSERT_TRUE(PeekMessage(&m, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_KEYDOWN));
    ASSERT_TRUE(PeekMessage(&m, a, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_LBUTTONDOWN));
}

TEST_F(WinUser, TimerCallbacksRunOnlyAtRetrieval) {
    tlog().fired.clear();
    uint64_t t0 = pc::now_ms();
    UINT a = timeSetEvent(48, 16, on_timer, 1, TIME_ONESHOT);
    UINT b = timeSetEvent(16, 16, on_timer, 2, TIME_ONESHOT);
    UINT c = timeSetEvent(32, 16, on_timer, 3, TIME_ONESHOT);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(timeKillEvent(c), TIMERR_NOERROR);
    pc::advance_ms(100);
    EXPECT_TRUE(tlog().fired.empty()) << "a callback ran between the program's statements";
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 7));
    EXPECT_EQ(m.wParam, 2u);  // in the order they fell due
    ASSERT_EQ(tlog().fired.size(), 2u);
    EXPECT_EQ(tlog().fired[1].first, 1u);
    // One-shot: never again; the killed one never.
    pc::advance_ms(200);
    pump();
    EXPECT_EQ(tlog().fired.size(), 2u);
    EXPECT_EQ(timeKillEvent(a), TIMERR_NOCANDO);
    // A blocking wait jumps the manual clock to the next timer.
    UINT d = timeSetEvent(500, 16, on_timer, 4, TIME_ONESHOT);
    ASSERT_NE(d, 0u);
    uint64_t before = pc::now_ms();
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.wParam, 4u);
    EXPECT_EQ(pc::now_ms(), before + 500);
    EXPECT_GE(before, t0 + 300);
    // Refused requests.
    win::fault::fail_timer(1);
    EXPECT_EQ(timeSetEvent(16, 16, on_timer, 5, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(0, 16, on_timer, 5, TIME_ONESHOT), 0u);
    // Refused for good from the third request on, until the faults are cleared.
    win::fault::refuse_timers_from(3);
    UINT e = timeSetEvent(16, 16, on_timer, 6, TIME_ONESHOT);
    UINT f = timeSetEvent(16, 16, on_timer, 7, TIME_ONESHOT);
    EXPECT_TRUE(e && f);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(timeSetEvent(16, 16, on_timer, 8, TIME_ONESHOT), 0u) << i;
    win::fault::clear();
    UINT g = timeSetEvent(16, 16, on_timer, 9, TIME_ONESHOT);
    EXPECT_NE(g, 0u);
    for (UINT id : {e, f, g}) timeKillEvent(id);
}

TEST_F(WinUser, EmptyPollMovesTheManualClockOneMillisecond) {
    MSG m;
    uint64_t t = pc::now_ms();
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(pc::now_ms(), t + 1);
    timeSetEvent(1, 1, on_timer, 9, TIME_ONESHOT);
    t = pc::now_ms();
    for (int i = 0; i < 3 && !PeekMessage(&m, 0, 0, 0, PM_REMOVE); ++i) {}
    EXPECT_EQ(pc::now_ms(), t + 1);
}

// Subclassing: the new procedure sees every message first and chains to the saved one.
WNDPROC saved = nullptr;
std::vector<std::string> chain;
LRESULT CALLBACK sub_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER + 3) chain.push_back("sub");
    if (m == WM_USER + 4) return 99;
    return CallWindowProc(saved, h, m, wp, lp);
}

TEST_F(WinUser, SubclassingChainsThroughCallWindowProc) {
    HWND w = make_window();
    saved = reinterpret_cast<WNDPROC>(GetWindowLong(w, GWL_WNDPROC));
    EXPECT_EQ(saved, &recording_proc);
    LONG_PTR old = SetWindowLong(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&sub_proc));
    EXPECT_EQ(reinterpret_cast<WNDPROC>(old), &recording_proc);
    chain.clear();
    log().clear();
    SendMessage(w, WM_USER + 3, 0, 0);
    EXPECT_EQ(chain, std::vector<std::string>{"sub"});
    EXPECT_EQ(messages_of(w), std::vector<UINT>{WM_USER + 3});
    EXPECT_EQ(SendMessage(w, WM_USER + 4, 0, 0), 99);
    // Posted messages reach the subclass through DispatchMessage too.
    PostMessage(w, WM_USER + 3, 0, 0);
    pump();
    EXPECT_EQ(chain.size(), 2u);
    // Restoring the saved procedure ends it.
    SetWindowLong(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(saved));
    SendMessage(w, WM_USER + 3, 0, 0);
    EXPECT_EQ(chain.size(), 2u);
    EXPECT_EQ(GetClassWord(w, GCW_HMODULE), inst);
}

TEST_F(WinUser, DefaultPositionsStepBy24) {
    HWND a = CreateWindow("recorder", "a", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0, 0, inst, nullptr);
    HWND b = CreateWindow("recorder", "b", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, 300, 200, 0, 0, inst, nullptr);
    RECT ra, rb;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    EXPECT_EQ(ra.left, 24);
    EXPECT_EQ(ra.top, 24);
    EXPECT_EQ(rb.left, 48);
    EXPECT_EQ(rb.top, 48);
    // The client area of an overlapped window: 4 borders wide, caption and 4 borders high.
    SetWindowPos(b, 0, 0, 0, 320 + 4 * GetSystemMetrics(SM_CXBORDER),
                 200 + GetSystemMetrics(SM_CYCAPTION) + 4 * GetSystemMetrics(SM_CYBORDER), SWP_NOMOVE | SWP_NOZORDER);
    RECT c;
    GetClientRect(b, &c);
    EXPECT_EQ(c.right, 320);
    EXPECT_EQ(c.bottom, 200);
}

// Dialogs: the dialog manager's order of messages, with a class procedure and a dialog procedure.
std::vector<std::string> dlog;
LRESULT CALLBACK bar_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_CREATE) dlog.push_back("create controls=" + std::to_string(GetDlgItem(h, 101) != 0));
    if (m == WM_INITDIALOG) dlog.push_back("init controls=" + std::to_string(GetDlgItem(h, 101) != 0));
    if (m == WM_SHOWWINDOW) dlog.push_back("show");
    if (m == WM_DRAWITEM) {
        auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        dlog.push_back("draw " + std::to_string(d->CtlID) + ((d->itemState & ODS_SELECTED) ? " selected" : ""));
        return 1;
    }
    if (m == WM_COMMAND) dlog.push_back("command " + std::to_string(wp));
    if (m == WM_SYSCOMMAND && wp < 0xF000) {
        dlog.push_back("syscommand " + std::to_string(wp));
        return 0;
    }
    return DefWindowProc(h, m, wp, lp);
}

win::ResourceTable bar_resources() {
    win::ResourceTable r;
    win::DialogTemplate t;
    t.name = "ROVBAR";
    t.class_name = "testbar";
    t.style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    t.x = CW_USEDEFAULT;
    t.cx = 192;
    t.cy = 14;
    t.caption = "Animation Player";
    t.items = {{"BUTTON", "Load", 105, BS_PUSHBUTTON, 0, 0, 32, 14},
               {"BUTTON", "", 100, BS_OWNERDRAW, 32, 0, 32, 14},
               {"BUTTON", "", 101, BS_OWNERDRAW, 64, 0, 32, 14}};
    r.dialogs = {t};
    r.accelerators = {{"ROVBAR", {{0, '?', 400}, {0, 8, 500}}}};
    return r;
}

TEST_F(WinUser, DialogFromTemplateInManagerOrder) {
    win::register_resources(inst, bar_resources());
    WNDCLASS wc;
    wc.lpfnWndProc = bar_proc;
    wc.cbWndExtra = 30;
    wc.hInstance = inst;
    wc.lpszClassName = "testbar";
    ASSERT_NE(RegisterClass(&wc), 0);
    dlog.clear();
    HWND bar = CreateDialog(inst, "rovbar", 0, nullptr);  // names without regard to case
    ASSERT_NE(bar, 0);
    EXPECT_EQ(dlog, (std::vector<std::string>{"create controls=0", "init controls=1"}));
    ShowWindow(bar, SW_SHOWNORMAL);
    EXPECT_EQ(dlog.back(), "show");
    RECT c;
    GetWindowRect(bar, &c);
    EXPECT_EQ(c.left, 24);  // x = CW_USEDEFAULT: the default position
    EXPECT_EQ(c.top, 24);
    GetClientRect(bar, &c);
    EXPECT_EQ(c.right, 288);  // 192 x 14 dialog units at base units 6 x 12
    EXPECT_EQ(c.bottom, 21);
    RECT r;
    GetWindowRect(GetDlgItem(bar, 100), &r);
    EXPECT_EQ(r.right - r.left, 48);
    pump();
    EXPECT_NE(std::find(dlog.begin(), dlog.end(), "draw 100"), dlog.end());
    // A click on the owner-drawn button: drawn selected, drawn up, then the command.
    dlog.clear();
    RECT br;
    GetWindowRect(GetDlgItem(bar, 101), &br);
    win::mouse_click(br.left + 5, br.top + 5);
    pump();
    EXPECT_EQ(dlog, (std::vector<std::string>{"draw 101 selected", "draw 101", "command 101"}));
    // Accelerators: characters that name system-menu commands arrive as WM_SYSCOMMAND.
    HMENU sys = GetSystemMenu(bar, FALSE);
    AppendMenu(sys, MF_SEPARATOR, 0, nullptr);
    AppendMenu(sys, MF_STRING, 400, "&About...\t?");
    HACCEL acc = LoadAccelerators(inst, "ROVBAR");
    ASSERT_NE(acc, 0);
    dlog.clear();
    win::key_press(0xBF, false, true);  // Shift+/ gives '?'
    win::key_press('H', true);           // Ctrl+H gives character 8: command 500, not in the menu
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        if (!TranslateAccelerator(bar, acc, &m)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
    EXPECT_EQ(dlog, (std::vector<std::string>{"syscommand 400", "command 500"}));
}

BOOL CALLBACK about_proc(HWND h, UINT m, WPARAM wp, LPARAM) {
    if (m == WM_INITDIALOG) {
        SetDlgItemText(h, 201, "anim.rov");
        PostMessage(h, WM_COMMAND, IDOK, 0);  // as if the user pressed OK
        return TRUE;
    }
    if (m == WM_COMMAND && (wp == IDOK || wp == IDCANCEL)) {
        EndDialog(h, int(wp) + 10);
        return TRUE;
    }
    return FALSE;
}

TEST_F(WinUser, ModalDialogRunsItsOwnLoop) {
    win::ResourceTable r;
    win::DialogTemplate t;
    t.name = "ABOUT";
    t.style = WS_POPUP | DS_MODALFRAME | WS_CAPTION;
    t.x = 20;
    t.y = 20;
    t.cx = 152;
    t.cy = 199;
    t.items = {{"STATIC", "", 201, SS_LEFT, 10, 10, 60, 8}, {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON, 50, 170, 40, 14}};
    r.dialogs = {t};
    win::register_resources(inst, r);
    HWND owner = make_window();
    EXPECT_EQ(DialogBox(inst, "ABOUT", owner, about_proc), IDOK + 10);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(DialogBox(inst, "MISSING", owner, about_proc), -1);
}

TEST_F(WinUser, MessageBoxesTakeScriptedAnswersOrTheDefault) {
    struct Case {
        UINT type;
        int scripted;  // 0: none
        int expect;
    };
    const Case cases[] = {{MB_OK | MB_ICONEXCLAMATION, 0, IDOK},
                          {MB_YESNO, IDNO, IDNO},
                          {MB_YESNO | MB_DEFBUTTON2, 0, IDNO},
                          {MB_OKCANCEL, IDYES, IDOK},  // not a button of this box: the default
                          {MB_RETRYCANCEL, IDCANCEL, IDCANCEL}};
    for (const Case& c : cases) {
        if (c.scripted) win::answer_box(c.scripted);
        EXPECT_EQ(MessageBox(0, "text", "Rov Error", c.type), c.expect) << c.type;
    }
    ASSERT_EQ(win::message_boxes().size(), 5u);
    EXPECT_EQ(win::message_boxes()[0].caption, "Rov Error");
    EXPECT_EQ(win::message_boxes()[0].text, "text");
}

TEST_F(WinUser, FileDialogAnswers) {
    write_file("CLIP.ROV", "x");
    char file[256] = {}, title[256] = {};
    OPENFILENAME ofn;
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = sizeof title;
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    EXPECT_FALSE(GetOpenFileName(&ofn));  // nothing scripted: cancelled
    win::answer_open("cancel");
    EXPECT_FALSE(GetOpenFileName(&ofn));
    win::answer_open("C:\\MISSING.ROV");
    EXPECT_FALSE(GetOpenFileName(&ofn));
    win::answer_open("clip.rov");
    ASSERT_TRUE(GetOpenFileName(&ofn));
    EXPECT_STREQ(file, "C:\\clip.rov");
    EXPECT_STREQ(title, "clip.rov");
    EXPECT_EQ(ofn.nFileOffset, 3);
    EXPECT_EQ(ofn.nFileExtension, 8);
    // A path that does not fit the caller's buffer is refused, never cut.
    char small[8];
    ofn.lpstrFile = small;
    ofn.nMaxFile = sizeof small;
    win::answer_open("C:\\CLIP.ROV");
    EXPECT_FALSE(GetOpenFileName(&ofn));
}

TEST_F(WinUser, ActivationAcrossTasks) {
    HWND a = make_window("a");
    pump();
    EXPECT_EQ(GetActiveWindow(), a);
    log().clear();
    HWND f = win::foreign_window();
    ShowWindow(f, SW_SHOWNORMAL);
    EXPECT_NE(GetWindowTask(f), GetWindowTask(a));
    std::vector<UINT> seen = messages_of(a);
    EXPECT_NE(std::find(seen.begin(), seen.end(), UINT(WM_ACTIVATEAPP)), seen.end());
    log().clear();
    SetActiveWindow(a);
    seen = messages_of(a);
    EXPECT_NE(std::find(seen.begin(), seen.end(), UINT(WM_QUERYNEWPALETTE)), seen.end());
    // Keys go to the focus window of this task.
    log().clear();
    win::key_press(VK_SPACE);
    pump();
    seen = messages_of(a);
    EXPECT_NE(std::find(seen.begin(), seen.end(), UINT(WM_CHAR)), seen.end());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), UINT(WM_KEYDOWN)), 1);
}

TEST_F(WinUser, CaptionDragMovesTheWindow) {
    HWND w = make_window("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 150);
    pump();
    log().clear();
    // Press on the caption, move, release: the window lands there once, at the release.
    win::mouse_press(50, 20);
    win::mouse_move(70, 40);
    win::mouse_release(80, 60);
    pump();
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 50);
    std::vector<UINT> seen = messages_of(w);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), UINT(WM_WINDOWPOSCHANGED)), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), UINT(WM_LBUTTONDOWN)), 0);
    // A click in the client area is a client click, in client coordinates.
    log().clear();
    win::mouse_click(40 + 2 + 5, 50 + 22 + 6);
    pump();
    bool got = false;
    for (const Seen& s : log())
        if (s.hwnd == w && s.msg == WM_LBUTTONDOWN) got = LOWORD(DWORD_PTR(s.lp)) == 5 && HIWORD(DWORD_PTR(s.lp)) == 6;
    EXPECT_TRUE(got);
}

TEST_F(WinUser, DestroyWindowSendsDestroyToChildrenAfterParent) {
    HWND p = make_window("p");
    HWND c = CreateWindow("recorder", "c", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, p, HMENU(5), inst, nullptr);
    ASSERT_NE(c, 0);
    log().clear();
    DestroyWindow(p);
    std::vector<std::pair<HWND, UINT>> seq;
    for (const Seen& s : log())
        if (s.msg == WM_DESTROY || s.msg == WM_NCDESTROY) seq.emplace_back(s.hwnd, s.msg);
    EXPECT_EQ(seq, (std::vector<std::pair<HWND, UINT>>{{p, WM_DESTROY}, {c, WM_DESTROY}, {c, WM_NCDESTROY}, {p, WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(p));
    EXPECT_FALSE(IsWindow(c));
    // Messages left for a destroyed window are dropped by DispatchMessage.
    PostMessage(p, WM_USER, 0, 0);
    EXPECT_EQ(pump(), 0);
}

}  // namespace
}  // namespace wintest
