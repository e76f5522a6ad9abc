// The player's shell: start-up and message loop, the button bar's window procedure with its
// owner-drawn buttons, the settings file, the system-palette care, help, the About box, the Open
// dialog, and the end-of-animation handling (close, quit, or the next script line).
#include <cstdio>
#include <cstring>

#include "platform/pc/machine.h"
#include "win/rov/rov_ordinals.h"
#include "win/rovplay/rovplay.h"

namespace rovplay {

namespace {
// Keeps the player's state in the one object that player() returns and replaces it with a fresh
// one when the machine resets. start_player binds the library, creates the bar and loads what the
// command line names; run_message_loop then feeds WNDPROC, which hands button presses to
// bar_command and end notifications to end_of_animation. The latches in button_state tie these
// together: commands change them through latch, which repaints the button, and WM_DRAWITEM turns
// them into a sunken or raised look. Destroying the bar closes the animation and posts the quit
// that ends the loop.
struct Registration {
    Registration() {
        pc::Machine::on_reset([] { player() = Player{}; });
    }
};
// Constructed during static initialisation, so the reset hook is in place before the player
// starts. The hook overwrites the state without releasing handles.
Registration registration;

const char* const kIni = "vcn.ini";
const char* const kHelp = "rovplay.hlp";
// Indexed by id - ID_REWIND. The sixth entry belongs to Load (105 - 100 = 5), which has no latch,
// so its mask is 0 and it does not show as latched.
const uint16_t kLatchOf[6] = {LATCH_REWIND, LATCH_STOP, LATCH_PLAY, LATCH_PAUSE, LATCH_FAST_FORWARD, 0};
const char* const kGlyphNames[6] = {"REWIND", "STOP", "PLAY", "PAUSE", "FF", "SELPAT"};

// Falls back to GetDlgItem because the cached handles are filled in at WM_SHOWWINDOW, and a latch
// may change before that. The result is 0 for ids outside 100 to 104, Load included.
HWND button_window(int id) {
    Player& P = player();
    if (id < ID_REWIND || id > ID_FAST_FORWARD) return 0;
    HWND h = P.buttons[id - ID_REWIND];
    if (!h && P.bar) h = GetDlgItem(P.bar, id);
    return h;
}

// The state must change before the redraw: redraw_button paints at once, and the resulting
// WM_DRAWITEM reads button_state to choose the look. An unchanged latch causes no repaint, which
// avoids flicker.
void latch(uint16_t bit, int id, bool on) {
    Player& P = player();
    uint16_t before = P.button_state;
    if (on) P.button_state |= bit;
    else P.button_state = uint16_t(P.button_state & ~bit);
    if (before != P.button_state) redraw_button(id);
}
bool latched(uint16_t bit) { return (player().button_state & bit) != 0; }

void bar_command(HWND hwnd, int id) {
    Player& P = player();
    if (id == ID_LOAD) {
        if (P.busy) return;  // a load is running: its pump must not start another one
        restore_palette(hwnd);
        char file[CMDLINE_NAME_BUFFER];
        if (!choose_file(hwnd, P.instance, file)) return;
        // Start again from the command line's defaults, so that options set by an earlier script
        // do not carry over to this file.
        P.current_options = P.default_options;
        if (is_script_name(file)) {
            run_script(file);
        } else if (open_and_load(file, P.default_options.opt_load_flags) == 0 &&
                   (P.rec.header.hints & HINT_AUTOPLAY)) {
            // Posted, not called, so Play runs from the message loop after this command has
            // returned.
            PostMessage(hwnd, WM_COMMAND, ID_PLAY, 0);
        }
        return;
    }
    if (!P.animation_loaded) return;
    const PlayerOptions& o = P.current_options;
    switch (id) {
    case ID_REWIND:
    case ID_FAST_FORWARD: {
        const bool rew = id == ID_REWIND;
        const uint16_t bit = rew ? LATCH_REWIND : LATCH_FAST_FORWARD;
        latch(LATCH_STOP, ID_STOP, false);
        // The latch doubles as the "already running" test: a second press while it is set changes
        // nothing. Otherwise the current playback is stopped first, and the new run uses the
        // animation's own flags with full speed added.
        if (!latched(bit)) {
            P.lib.stop(P.playback_window, &P.rec);
            latch(bit, id, true);
            start_play(P.playback_window, rew ? CMD_REWIND : CMD_FORWARD, WORD(o.opt_play_flags | PLAY_FULL_SPEED),
                       o.opt_count);
        }
        break;
    }
    case ID_STOP:
        if (!latched(LATCH_STOP)) {
            // Recorded before the library is told to stop, so that code reached through the stop
            // already sees it as the user's doing. Nothing is recorded when no playback is
            // running.
            if (P.rec.state & STATE_PLAYING) P.user_stop = 1;
            P.lib.stop(P.playback_window, &P.rec);
            restore_palette(hwnd);
            latch(LATCH_PAUSE, ID_PAUSE, false);
            latch(LATCH_PLAY, ID_PLAY, false);
            latch(LATCH_STOP, ID_STOP, true);
        }
        break;
    case ID_PLAY:
        latch(LATCH_STOP, ID_STOP, false);
        // Play while paused asks for the toggle that resumes. Pausing needs the Play latch, so
        // that latch is normally still set here and the block below does not start a second
        // playback.
        if (latched(LATCH_PAUSE)) {
            request_toggle();
            latch(LATCH_PAUSE, ID_PAUSE, false);
        }
        if (!latched(LATCH_PLAY)) {
            latch(LATCH_PLAY, ID_PLAY, true);
            if (!(P.rec.state & STATE_PLAYING)) {
                ShowWindow(P.playback_window, SW_SHOWNORMAL);
                start_play(P.playback_window, CMD_PLAY, o.opt_play_flags, o.opt_count);
            }
        }
        break;
    case ID_PAUSE:
        // Pause works as a switch and needs the Play latch; with nothing being played a press has
        // no effect. The latch shows the wanted state at once, while the toggle itself is
        // delivered later by the callback.
        if (latched(LATCH_PLAY)) {
            latch(LATCH_PAUSE, ID_PAUSE, !latched(LATCH_PAUSE));
            request_toggle();
        }
        break;
    default: break;
    }
}

void read_settings(HWND hwnd) {
    Player& P = player();
    char buf[WORD_BUFFER + 1] = {};
    GetPrivateProfileString("WINDOWS", "player", "", buf, int(WORD_BUFFER), kIni);
    int x = 0, y = 0;
    // Both numbers must parse, as in "120, 45", the form WM_WINDOWPOSCHANGED writes. A missing
    // entry gives an empty string, sscanf does not return 2, and the window keeps its default
    // place.
    if (std::sscanf(buf, "%d, %d", &x, &y) == 2) SetWindowPos(hwnd, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    GetPrivateProfileString("CONFIG", "palette", "yes", buf, int(WORD_BUFFER), kIni);
    // Any value but "no", compared without regard to case, keeps the static colours. This edits
    // default_options, so it has to run after start_player has reset them.
    if (lstrcmpi(buf, "no") == 0)
        P.default_options.opt_load_flags = uint16_t(P.default_options.opt_load_flags & ~LOAD_STATIC_COLORS);
}

void bar_create(HWND hwnd) {
    Player& P = player();
    P.bar = hwnd;
    HDC dc = GetDC(hwnd);
    if (dc) {
        // save_system_palette tests raster_caps, so they must be read before it is called.
        P.raster_caps = GetDeviceCaps(dc, RASTERCAPS);
        ReleaseDC(hwnd, dc);
    }
    save_system_palette(hwnd);
    P.logo = LoadBitmap(P.instance, "CORVENA");
    P.cy_caption = GetSystemMetrics(SM_CYCAPTION);
    P.cx_border = GetSystemMetrics(SM_CXBORDER);
    P.cy_border = GetSystemMetrics(SM_CYBORDER);
    P.button_state = LATCH_STOP;
    read_settings(hwnd);
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING, CMD_ABOUT, "&About...\t?");
    AppendMenu(menu, MF_STRING, CMD_HELP, "&Help...\tCtrl+H");
}

// Runs while the bar's window still exists, because both WinHelp and restore_palette need its
// handle. Playback is stopped before the record is closed, and the palette is put back after that.
// The posted quit carries exit code 0.
void bar_destroy(HWND hwnd) {
    Player& P = player();
    WinHelp(hwnd, kHelp, HELP_QUIT, 0);
    if (P.logo) DeleteObject(P.logo);
    P.logo = 0;
    free_button_bitmaps();
    if (P.animation_loaded) {
        if (P.rec.state & STATE_PLAYING) P.lib.stop(P.playback_window, &P.rec);
        P.lib.close(&P.rec);
        P.animation_loaded = 0;  // the playback window's own destroy finds nothing left to close
        HWND w = P.playback_window;
        P.playback_window = 0;
        if (w) DestroyWindow(w);
    }
    close_script();
    restore_palette(hwnd);
    PostQuitMessage(0);
}

}  // namespace

// A local static is built on first use, so the object exists whichever source file's initialisers
// run first.
Player& player() {
    static Player p;
    return p;
}

bool bind_library() {
    Library& L = player().lib;
    L.module = LoadLibrary("ROV.DLL");
    // LoadLibrary reports failure as a value below 32 and not as zero. Storing 0 instead lets
    // rovplay_win_main tell that there is no library to close.
    if (L.module < 32) {
        L.module = 0;
        return false;
    }
    auto get = [&](int ord) { return GetProcAddress(L.module, MAKEINTRESOURCE(WORD(ord))); };
    L.open = reinterpret_cast<ROVOPEN_fn>(get(ORD_ROVOPEN));
    L.load = reinterpret_cast<ROVLOAD_fn>(get(ORD_ROVLOAD));
    L.play = reinterpret_cast<ROVPLAY_fn>(get(ORD_ROVPLAY));
    L.stop = reinterpret_cast<ROVSTOP_fn>(get(ORD_ROVSTOP));
    L.close = reinterpret_cast<ROVCLOSE_fn>(get(ORD_ROVCLOSE));
    L.open_library = reinterpret_cast<ROVLIBRARY_fn>(get(ORD_ROVOPENLIBRARY));
    L.close_library = reinterpret_cast<ROVLIBRARY_fn>(get(ORD_ROVCLOSELIBRARY));
    // The rest of the player calls these pointers without testing them, so a single missing export
    // makes start-up fail.
    return L.open && L.load && L.play && L.stop && L.close && L.open_library && L.close_library;
}

void register_classes(HINSTANCE inst) {
    WNDCLASS wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &WNDPROC;
    // The dialog manager keeps its own data in the extra bytes of a dialog with a private class,
    // so the bar's class must reserve them. The playback class reuses the same structure but is an
    // ordinary window and sets them back to 0.
    wc.cbWndExtra = 30;
    wc.hInstance = inst;
    wc.hIcon = LoadIcon(inst, "rovbar");
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = HBRUSH(7);
    wc.lpszClassName = "rovbar";
    RegisterClass(&wc);
    wc.lpfnWndProc = &PLAYBACKWNDPROC;
    wc.cbWndExtra = 0;
    wc.lpszClassName = "aPlayback";
    RegisterClass(&wc);
}

// The order matters. The classes and glyphs must exist before CreateDialog, and default_options
// must be reset before it, since WM_CREATE applies the settings file to them. The command line is
// parsed afterwards and so is laid over the settings file. A file that fails to load does not make
// start-up fail: the bar simply stays empty.
bool start_player(HINSTANCE inst, HINSTANCE prev, LPSTR cmd_line, int show) {
    Player& P = player();
    if (!bind_library()) return false;
    P.instance = inst;
    P.accel = LoadAccelerators(inst, "ROVBAR");
    // Windows shares a class between running instances of a program, so the first instance alone
    // registers them.
    if (!prev) register_classes(inst);
    load_button_bitmaps();
    P.lib.open_library();
    P.default_options = PlayerOptions{};
    P.bar = CreateDialog(inst, "rovbar", 0, nullptr);
    if (!P.bar) return false;
    ShowWindow(P.bar, show);
    for (int& m : P.mode_given) m = 0;
    char file[CMDLINE_NAME_BUFFER];
    parse_options(cmd_line, file, sizeof file, P.default_options);
    for (int& m : P.mode_given)
        if (m) m = 2;
    P.current_options = P.default_options;
    if (file[0]) {
        if (is_script_name(file)) {
            if (run_script(file) == 0) P.started_with_file = 1;
        } else if (open_and_load(file, P.default_options.opt_load_flags) == 0) {
            // A play mode given on the command line counts as a request to play, as does the
            // autoplay hint in the file.
            if (P.mode_given[0] || P.mode_given[1] || P.mode_given[2] || (P.rec.header.hints & HINT_AUTOPLAY))
                PostMessage(P.bar, WM_COMMAND, ID_PLAY, 0);
            P.started_with_file = 1;
        }
    }
    return true;
}

int run_message_loop() {
    Player& P = player();
    MSG m;
    while (GetMessage(&m, 0, 0, 0)) {
        // The accelerators name items of the bar's system menu, so TranslateAccelerator delivers
        // them as WM_SYSCOMMAND. The menu and the keys therefore reach the same case in WNDPROC.
        if (!P.bar || !TranslateAccelerator(P.bar, P.accel, &m)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
    // GetMessage returns 0 for WM_QUIT, whose wParam is the value passed to PostQuitMessage.
    return int(m.wParam);
}

int PASCAL rovplay_win_main(HINSTANCE inst, HINSTANCE prev, LPSTR cmd_line, int show) {
    if (!start_player(inst, prev, cmd_line, show)) {
        if (player().lib.close_library && player().lib.module) player().lib.close_library();
        return 1;
    }
    int code = run_message_loop();
    player().lib.close_library();
    return code;
}

void redraw_button(int id) {
    HWND h = button_window(id);
    if (!h) return;
    InvalidateRect(h, nullptr, FALSE);
    UpdateWindow(h);
}

// Takes the first case that fits: an arrived rewind or fast forward, a script, a single loaded
// animation, and otherwise the reset of title and buttons. While open_and_load is replacing an
// animation, all but the last are skipped, because closing the window or advancing the script
// would interfere with the load in progress.
void end_of_animation() {
    Player& P = player();
    const bool from_replace = P.replacing != 0;
    if (!from_replace && P.reached_end) {
        // Rewind or fast forward arrived at its end image: the window stays, the buttons were reset.
        P.reached_end = 0;
        return;
    }
    if (!from_replace && P.script_mode) {
        // A quit waiting for the message loop ends the script here: no further line is started.
        MSG m;
        const bool quitting = PeekMessage(&m, 0, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
        // A result of 0 means that the script goes on with another line, so nothing may be closed.
        if (!quitting && script_next() == 0) return;
        // The script has ended (or failed): it is closed. A program started with it ends; otherwise
        // nothing else happens, so the last animation's window stays as it is.
        close_script();
        if (P.started_with_file) PostMessage(P.bar, WM_CLOSE, 0, 0);
        return;
    }
    if (!from_replace && P.animation_loaded) {
        // With opt_leave_last set the final image stays on screen. Otherwise the close is posted
        // so that this notification finishes first. It goes to the bar, ending the program, when
        // the program was started with a file, and to the playback window alone when the user
        // opened the file.
        if (!P.current_options.opt_leave_last)
            PostMessage(P.started_with_file ? P.bar : P.playback_window, WM_CLOSE, 0, 0);
        return;
    }
    SetWindowText(P.bar, "Animation Player");
    static const struct {
        uint16_t latch;
        int id;
    } released[] = {{LATCH_REWIND, ID_REWIND}, {LATCH_PAUSE, ID_PAUSE}, {LATCH_PLAY, ID_PLAY},
                    {LATCH_FAST_FORWARD, ID_FAST_FORWARD}};
    for (const auto& r : released) latch(r.latch, r.id, false);
    latch(LATCH_STOP, ID_STOP, true);
}

LRESULT CALLBACK WNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Player& P = player();
    switch (msg) {
    case WM_CREATE: bar_create(hwnd); return 0;
    case WM_SHOWWINDOW:
        for (int id : {ID_FAST_FORWARD, ID_STOP, ID_PAUSE, ID_PLAY, ID_REWIND})
            P.buttons[id - ID_REWIND] = GetDlgItem(hwnd, id);
        return DefWindowProc(hwnd, msg, wParam, lParam);
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        // Load is left out because it is a standard push button that paints itself. Button
        // rectangles come in screen coordinates and are converted to the bar's, so that
        // RectVisible can skip buttons outside the area being repainted.
        for (int id = ID_REWIND; id <= ID_FAST_FORWARD; ++id) {
            HWND b = button_window(id);
            if (!b) continue;
            RECT r;
            GetWindowRect(b, &r);
            POINT a{r.left, r.top}, z{r.right, r.bottom};
            ScreenToClient(hwnd, &a);
            ScreenToClient(hwnd, &z);
            RECT in_bar{a.x, a.y, z.x, z.y};
            if (dc && RectVisible(dc, &in_bar)) {
                InvalidateRect(b, nullptr, FALSE);
                UpdateWindow(b);
            }
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_DRAWITEM: {
        auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        if (!d) return 0;
        int id = int(d->CtlID);
        uint16_t mask = (id >= ID_REWIND && id <= ID_LOAD) ? kLatchOf[id - ID_REWIND] : 0;
        // Style 1 is held down, 5 is latched and 2 is raised. A button being pressed takes
        // precedence over its latch; draw_button draws 1 and 5 alike.
        int style = (d->itemState & ODS_SELECTED) ? 1 : (P.button_state & mask) ? 5 : 2;
        draw_button(id, d->hwndItem, d->hDC, style, 0, nullptr);
        return 1;
    }
    case WM_WINDOWPOSCHANGED:
        // A minimised bar is skipped, since the icon's position would otherwise be saved as the
        // bar's and used at the next start.
        if (!IsIconic(hwnd)) {
            RECT r;
            GetWindowRect(hwnd, &r);
            char buf[32];
            wsprintf(buf, "%d, %d", r.left, r.top);
            WritePrivateProfileString("WINDOWS", "player", buf, kIni);
        }
        return DefWindowProc(hwnd, msg, wParam, lParam);
    case WM_COMMAND: bar_command(hwnd, int(LOWORD(wParam))); return 0;
    case WM_SYSCOMMAND:
        if (wParam == CMD_ABOUT) {
            FARPROC proc = MakeProcInstance(reinterpret_cast<FARPROC>(&about_proc), P.instance);
            DialogBox(P.instance, "ABOUT", hwnd, reinterpret_cast<DLGPROC>(proc));
            FreeProcInstance(proc);
        } else if (wParam == CMD_HELP) {
            WinHelp(hwnd, kHelp, HELP_INDEX, 0);
        }
        return DefWindowProc(hwnd, msg, wParam, lParam);
    case WM_PALETTECHANGED:
        // Realizing a palette makes Windows send this message again. Answering changes made by the
        // bar itself or by another window of the player would let them set each other off without
        // end.
        if (HWND(wParam) == hwnd || same_task(HWND(wParam), hwnd)) return DefWindowProc(hwnd, msg, wParam, lParam);
        return LRESULT(realize_palette(hwnd));
    case WM_QUERYNEWPALETTE: return LRESULT(realize_palette(hwnd));
    case WM_USER: end_of_animation(); return 0;
    case WM_DESTROY: bar_destroy(hwnd); return 0;
    default: return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------------------------
// Owner-drawn buttons.

void load_button_bitmaps() {
    Player& P = player();
    static const int kColorIndex[6] = {COLOR_BTNFACE, COLOR_BTNTEXT, COLOR_BTNSHADOW, -1, COLOR_WINDOWFRAME,
                                       COLOR_WINDOW};
    // The entry -1 has no system colour behind it and becomes white. The order must match the
    // indices that draw_button uses.
    for (int i = 0; i < 6; ++i) P.colors[i] = kColorIndex[i] < 0 ? RGB(255, 255, 255) : GetSysColor(kColorIndex[i]);
    for (int i = 0; i < 6; ++i) P.glyphs[i] = LoadBitmap(P.instance, kGlyphNames[i]);
}

void free_button_bitmaps() {
    Player& P = player();
    for (HBITMAP& b : P.glyphs) {
        if (b) DeleteObject(b);
        b = 0;
    }
}

// Draws frame, corners, bevel and glyph from the button's current size. For a button 64 pixels
// wide, gx is (64 - 31) / 2 = 16, so the 28-pixel glyph starts at column 18 when raised and 19
// when pressed; the shift of one pixel right and down makes it look pushed in.
void draw_button(int id, HWND button, HDC dc, int style, HBRUSH, LPCSTR) {
    Player& P = player();
    RECT r;
    GetClientRect(button, &r);
    const int gx = (r.right - r.left - 31) / 2, gy = (r.bottom - r.top - 31) / 2;
    HPEN outline = CreatePen(PS_SOLID, 1, P.colors[4]);
    HPEN shadow = CreatePen(PS_SOLID, 1, P.colors[2]);
    HPEN highlight = CreatePen(PS_SOLID, 1, P.colors[3]);
    HBRUSH face = CreateSolidBrush(P.colors[0]);
    HGDIOBJ old_pen = SelectObject(dc, outline);
    HGDIOBJ old_brush = SelectObject(dc, face);
    Rectangle(dc, r.left, r.top, r.right, r.bottom);
    SetPixel(dc, r.left, r.top, P.colors[5]);
    SetPixel(dc, r.right - 1, r.top, P.colors[5]);
    SetPixel(dc, r.left, r.bottom - 1, P.colors[5]);
    SetPixel(dc, r.right - 1, r.bottom - 1, P.colors[5]);
    // The rectangle now names the first and last pixels inside the frame: a width of 64 gives
    // columns 1 to 62. LineTo leaves out its end point, which is why several lines below aim one
    // pixel further.
    r.left += 1, r.top += 1, r.right -= 2, r.bottom -= 2;
    int ox, oy;
    if (style == 1 || style == 5) {
        SelectObject(dc, shadow);
        MoveTo(dc, r.left, r.bottom);
        LineTo(dc, r.left, r.top);
        LineTo(dc, r.right + 1, r.top);
        ox = gx + 3, oy = gy + 3;
    } else {
        SelectObject(dc, highlight);
        MoveTo(dc, r.left, r.bottom - 1);
        LineTo(dc, r.left, r.top);
        LineTo(dc, r.right, r.top);
        MoveTo(dc, r.left + 1, r.bottom - 2);
        LineTo(dc, r.left + 1, r.top + 1);
        LineTo(dc, r.right - 1, r.top + 1);
        SelectObject(dc, shadow);
        MoveTo(dc, r.left, r.bottom);
        LineTo(dc, r.right, r.bottom);
        LineTo(dc, r.right, r.top - 1);
        MoveTo(dc, r.left + 1, r.bottom - 1);
        LineTo(dc, r.right - 1, r.bottom - 1);
        LineTo(dc, r.right - 1, r.top);
        ox = gx + 2, oy = gy + 2;
    }
    // Glyph bitmaps are kept in the order REWIND, STOP, PLAY, PAUSE, FF: the ids 100 to 104.
    HBITMAP glyph = (id >= ID_REWIND && id <= ID_FAST_FORWARD) ? P.glyphs[id - ID_REWIND] : 0;
    if (glyph) {
        HGDIOBJ old_fill = SelectObject(dc, GetStockObject(BLACK_BRUSH));
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old_bmp = SelectObject(mem, glyph);
        // This raster operation computes ((D xor P) and S) xor P: where the glyph is white the
        // face stays, and where it is black the selected brush is painted.
        BitBlt(dc, ox, oy, 28, 28, mem, 2, 2, PSDPXAX);
        SelectObject(mem, old_bmp);
        DeleteDC(mem);
        SelectObject(dc, old_fill);
    }
    // GDI objects must not be deleted while selected into a device context, so the old pen and
    // brush go back first.
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(outline);
    DeleteObject(shadow);
    DeleteObject(highlight);
    DeleteObject(face);
}

// ---------------------------------------------------------------------------------------------
// Palette care.

void save_system_palette(HWND hwnd) {
    Player& P = player();
    if (!(P.raster_caps & RC_PALETTE)) return;
    HDC dc = GetDC(hwnd);
    if (!dc) return;
    GetSystemPaletteEntries(dc, 0, 256, P.saved_palette);
    ReleaseDC(hwnd, dc);
}

// Puts the first two saved system colours back by realizing a two-entry palette. Without a palette
// device, or without a window, there is nothing to do.
void restore_palette(HWND hwnd) {
    Player& P = player();
    if (!(P.raster_caps & RC_PALETTE) || !hwnd) return;
    HGLOBAL block = GlobalAlloc(GHND, 16);
    if (!block) {
        show_error("hLogPal is NULL!");
        return;
    }
    auto* lp = static_cast<LOGPALETTE*>(GlobalLock(block));
    if (!lp) {
        show_error("lpLogPal is NULL!");
        GlobalFree(block);
        return;
    }
    lp->palVersion = 0x300;
    lp->palNumEntries = 2;
    for (int i = 0; i < 2; ++i) {
        lp->palPalEntry[i] = P.saved_palette[i];
        lp->palPalEntry[i].peFlags = 0;
    }
    HPALETTE pal = CreatePalette(lp);
    GlobalUnlock(block);
    GlobalFree(block);
    if (!pal) return;
    HDC dc = GetDC(hwnd);
    if (dc) {
        // Windows keeps its static colours out of reach of RealizePalette, so they are released
        // just for this call and reserved again before the context is given back.
        SetSystemPaletteUse(dc, SYSPAL_NOSTATIC);
        HPALETTE old = SelectPalette(dc, pal, FALSE);
        UnrealizeObject(pal);
        RealizePalette(dc);
        SelectPalette(dc, old, TRUE);
        InvalidateRect(hwnd, nullptr, FALSE);
        SetSystemPaletteUse(dc, SYSPAL_STATIC);
        ReleaseDC(hwnd, dc);
    }
    DeleteObject(pal);
}

// Realizes the animation's palette while it is playing or paused, and the default palette at other
// times. Returns the number of entries that changed, with 0 for an error or a device without a
// palette.
UINT realize_palette(HWND hwnd) {
    Player& P = player();
    if (!(P.raster_caps & RC_PALETTE)) return 0;
    HDC dc = GetDC(hwnd);
    if (!dc) return 0;
    HPALETTE pal;
    if (P.animation_loaded && (P.rec.state & (STATE_PLAYING | STATE_PAUSED)) && P.rec.hpalette) {
        // The static colours belong to the whole screen, so they are given up only while a window
        // of this player is the active one.
        if (same_task(GetActiveWindow(), hwnd)) SetSystemPaletteUse(dc, SYSPAL_NOSTATIC);
        pal = P.rec.hpalette;
    } else {
        pal = HPALETTE(GetStockObject(DEFAULT_PALETTE));
    }
    HPALETTE old = SelectPalette(dc, pal, FALSE);
    UnrealizeObject(pal);
    UINT n = RealizePalette(dc);
    SelectPalette(dc, old, TRUE);
    RealizePalette(dc);
    ReleaseDC(hwnd, dc);
    return n == GDI_ERROR ? 0 : n;
}

int same_task(HWND a, HWND b) { return a && b && GetWindowTask(a) == GetWindowTask(b) ? 1 : 0; }

void show_error(LPCSTR text) { MessageBox(player().bar, text, "Error", MB_ICONEXCLAMATION); }

// ---------------------------------------------------------------------------------------------
// The About box and the Open dialog.

BOOL CALLBACK about_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    Player& P = player();
    switch (msg) {
    case WM_INITDIALOG: {
        BITMAP bm;
        if (P.logo && GetObject(P.logo, sizeof bm, &bm))
            SetWindowPos(GetDlgItem(dlg, 202), 0, 0, 0, bm.bmWidth, bm.bmHeight, SWP_NOMOVE | SWP_NOZORDER);
        // Large enough for a name and an extension of up to 255 characters each: 510 and a
        // terminator fit in 64 + 2 * 256 = 576.
        char text[64 + 2 * SPLIT_PART];
        wsprintf(text, "%ld K", LONG(GlobalCompact(0) / 1024));
        SetDlgItemText(dlg, 121, text);
        if (P.animation_loaded) {
            char drive[SPLIT_DRIVE], dir[SPLIT_PART], name[SPLIT_PART], ext[SPLIT_PART];
            split_path(P.loaded_path, drive, dir, name, ext);
            wsprintf(text, "%s%s", name, ext);
            SetDlgItemText(dlg, 201, text);
            // The count shown is one more than the header's value: 99 appears as 100.
            wsprintf(text, "%u", unsigned(P.rec.header.frames) + 1u);
            SetDlgItemText(dlg, 203, text);
        } else {
            SetDlgItemText(dlg, 201, "(none)");
            SetDlgItemText(dlg, 203, "");
        }
        return TRUE;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(dlg, &ps);
        EndPaint(dlg, &ps);
        HWND ctl = GetDlgItem(dlg, 202);
        InvalidateRect(ctl, nullptr, TRUE);
        // The control must erase and paint itself now. Left pending, its own paint would come
        // after the blit and wipe out the logo.
        UpdateWindow(ctl);
        BITMAP bm;
        if (ctl && P.logo && GetObject(P.logo, sizeof bm, &bm)) {
            HDC dc = GetDC(ctl);
            if (dc) {
                HDC mem = CreateCompatibleDC(dc);
                HGDIOBJ old = SelectObject(mem, P.logo);
                BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
                SelectObject(mem, old);
                DeleteDC(mem);
                ReleaseDC(ctl, dc);
            }
        }
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dlg, 1);
            return TRUE;
        }
        return FALSE;
    case WM_QUERYNEWPALETTE: return BOOL(realize_palette(dlg));
    default: return FALSE;
    }
}

// Returns 1 with the chosen path in out, or 0 with out untouched when the dialog is cancelled or
// fails. The caller's buffer must hold CMDLINE_NAME_BUFFER characters.
int choose_file(HWND owner, HINSTANCE inst, char* out) {
    char filter[] = "Velocine (*.ROV)|*.rov|Animation Script (*.AS)|*.as|";
    // The dialog wants zero-separated strings closed by an extra zero. The literal's last
    // character is the separator, so replacing every "|" ends the list with two zeros, the second
    // being the literal's own terminator.
    const char mark = filter[sizeof filter - 2];
    for (char& c : filter)
        if (c == mark) c = 0;
    // Zeroed because the dialog takes the buffer's contents as the initial file name.
    char file[CMDLINE_NAME_BUFFER] = {};
    char title[CMDLINE_NAME_BUFFER] = {};
    OPENFILENAME ofn;
    ofn.lStructSize = 72;
    ofn.hwndOwner = owner;
    ofn.hInstance = inst;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = sizeof title;
    ofn.lpstrInitialDir = ".";
    ofn.lpstrTitle = "Open Animation";
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (!GetOpenFileName(&ofn)) return 0;
    file[sizeof file - 1] = 0;
    lstrcpy(out, file);
    return 1;
}

}  // namespace rovplay
