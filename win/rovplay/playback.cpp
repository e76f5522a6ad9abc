// The playback window: loading an animation into the player's record and its window, starting
// playback, the control callback that turns keys and clicks into control bits, and the window
// procedure that hands the library's end notification on to the button bar.
#include <cstring>

#include "win/rovplay/rovplay.h"

namespace rovplay {
namespace {

void set_bar_title(const char* text) {
    if (player().bar) SetWindowText(player().bar, text);
}

void error_box(const char* text) { MessageBox(player().bar, text, "Error", MB_ICONEXCLAMATION); }

// Destroys the playback window of a failed load and leaves the record closed. Without a text the
// library has reported the failure itself.
int fail_load(const char* text) {
    Player& P = player();
    if (text) error_box(text);
    if (P.rec.is_open) P.lib.close(&P.rec);
    HWND w = P.playback_window;
    P.playback_window = 0;
    if (w) DestroyWindow(w);
    set_bar_title("Animation Player");
    return -1;
}

void release_latches_after_end() {
    Player& P = player();
    static const struct {
        uint16_t latch;
        int id;
    } released[] = {{LATCH_REWIND, ID_REWIND}, {LATCH_PAUSE, ID_PAUSE}, {LATCH_PLAY, ID_PLAY},
                    {LATCH_FAST_FORWARD, ID_FAST_FORWARD}};
    uint16_t before = P.button_state;
    P.button_state = LATCH_STOP;
    for (const auto& r : released)
        if (before & r.latch) redraw_button(r.id);
    redraw_button(ID_STOP);
}

}  // namespace

int open_and_load(const char* path, WORD load_flags) {
    Player& P = player();
    const int was_busy = P.busy;
    P.busy = 1;
    struct Restore {
        int v;
        ~Restore() { player().busy = v; }
    } restore{was_busy};

    // 1. Close the animation shown now; the bar resets its title and buttons at once.
    if (P.animation_loaded) {
        if (P.rec.state & STATE_PLAYING) P.lib.stop(P.playback_window, &P.rec);
        P.lib.close(&P.rec);
        P.animation_loaded = 0;
        HWND w = P.playback_window;
        P.playback_window = 0;
        if (w) DestroyWindow(w);
        P.replacing = 1;
        SendMessage(P.bar, WM_USER, 0, 0);
        P.replacing = 0;
    }
    // 2. The name part titles the window.
    char drive[SPLIT_DRIVE], dir[SPLIT_PART], name[SPLIT_PART], ext[SPLIT_PART];
    split_path(path, drive, dir, name, ext);
    char full[CMDLINE_NAME_BUFFER];
    lstrcpy(full, "");
    if (std::strlen(path) < sizeof full) lstrcpy(full, path);
    // 3. The window, hidden.
    P.playback_window = CreateWindow("aPlayback", name, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, P.instance, nullptr);
    if (!P.playback_window) return fail_load("Unable to open animation file");
    ShowWindow(P.playback_window, SW_HIDE);
    // 4. Open (from a file: the caller's from-memory flag is cleared).
    P.rec.load_flags = 0;
    if (!full[0]) return fail_load("Unable to open animation file");
    // A lack of memory is the library's "Out of Memory", not a file that cannot be opened.
    if (int r = P.lib.open(P.playback_window, full, &P.rec); r != 0)
        return fail_load(r == ROV_ERR_NO_MEMORY ? nullptr : "Unable to open animation file");
    // 5. Hints of the file.
    const uint16_t hints = P.rec.header.hints;
    if (hints & HINT_HIDE_FIRST) load_flags = WORD(load_flags & ~LOAD_SHOW);
    if (hints & HINT_LEAVE_LAST) P.current_options.opt_leave_last = 1;
    // 6. Size and position.
    const PlayerOptions& o = P.current_options;
    int cw = P.rec.header.width, ch = P.rec.header.height;
    if (o.opt_size_x != NOT_GIVEN) cw = int16_t(o.opt_size_x), ch = int16_t(o.opt_size_y);
    UINT swp = SWP_NOZORDER | SWP_NOACTIVATE;
    if (o.opt_pos_x == NOT_GIVEN) swp |= SWP_NOMOVE;
    SetWindowPos(P.playback_window, 0, int16_t(o.opt_pos_x), int16_t(o.opt_pos_y), cw + 4 * P.cx_border,
                 ch + P.cy_caption + 4 * P.cy_border, swp);
    // 7, 8. Stretch, then load.
    P.rec.stretch = o.opt_stretch;
    if (P.lib.load(&P.rec, load_flags, HFILE_ERROR) != 0) return fail_load("Unable to load animation");
    // 9 to 12.
    P.animation_loaded = 1;
    lstrcpy(P.loaded_path, full);
    if (load_flags & LOAD_SHOW) ShowWindow(P.playback_window, SW_SHOWNORMAL);
    char title[40 + 2 * SPLIT_PART];
    wsprintf(title, "Animation Player - %s%s", name, ext);
    set_bar_title(title);
    P.button_state = LATCH_STOP;
    redraw_button(ID_STOP);
    P.rec.speed = o.opt_speed;
    // 13. Without a mode option the file's hint picks the play mode.
    if (!P.mode_given[0] && !P.mode_given[1] && !P.mode_given[2]) {
        uint16_t& f = P.current_options.opt_play_flags;
        switch (hints & HINT_MODE_MASK) {
        case HINT_MODE_LOOP: f = uint16_t((f & ~MODE_BITS) | PLAY_LOOP); break;
        case HINT_MODE_PINGPONG: f = uint16_t((f & ~MODE_BITS) | PLAY_PINGPONG); break;
        case HINT_MODE_ONCE:
            f = uint16_t((f & ~MODE_BITS) | PLAY_ONCE);
            P.current_options.opt_count = 1;
            break;
        default: break;
        }
    }
    return 0;
}

void start_play(HWND window, int command, WORD play_flags, DWORD count) {
    Player& P = player();
    if (!P.callback_instance)
        P.callback_instance = reinterpret_cast<RovControlCallback>(
            MakeProcInstance(reinterpret_cast<FARPROC>(&ROVCALLBACK), P.instance));
    P.play_command = command;
    P.user_stop = 0;
    P.paused_command = command == CMD_TOGGLE ? CMD_PLAY : command;
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
    P.rec.direction = command == CMD_REWIND ? -1 : 1;
    SetActiveWindow(window);
    P.lib.play(window, &P.rec, P.callback_instance, play_flags, 1, count, 0, 0, 1);
}

void request_toggle() {
    Player& P = player();
    if (P.play_command == CMD_TOGGLE) {
        P.play_command = P.paused_command;  // two requests before a tick cancel out
    } else {
        P.paused_command = P.play_command;
        P.play_command = CMD_TOGGLE;
    }
}

extern "C" WORD ROVCALLBACK(AnimationRecord* rec) {
    Player& P = player();
    WORD bits = P.pending_controls;
    if (rec->loop_depth >= 1 && rec->loop_depth <= ROV_STACK_DEPTH) {
        const LoopEntry& top = rec->loop_stack[rec->loop_depth - 1];
        if (top.loop.target != -1) {
            if ((top.loop.flags & LOOP_WAIT_CLICK) && (P.pending_input & INPUT_CLICK)) bits |= CTL_LEAVE_LOOP;
            if ((top.loop.flags & LOOP_WAIT_ENTER) && (P.pending_input & INPUT_ENTER)) bits |= CTL_LEAVE_LOOP;
        }
    }
    switch (P.play_command) {
    case CMD_TOGGLE:
        bits |= CTL_TOGGLE_PAUSE;
        P.play_command = P.paused_command;
        break;
    case CMD_REWIND:
    case CMD_FORWARD: bits |= CTL_LEAVE_LOOP; break;  // rewind and fast forward run through every loop
    default: break;
    }
    P.pending_controls = 0;
    P.pending_input = 0;
    // Full-speed playback dispatches only the playback window's messages: a close waiting for the
    // button bar (the user or the system closing the program) stops it, so the close is taken.
    MSG m;
    if ((rec->play_mode & PLAY_FULL_SPEED) && P.bar && PeekMessage(&m, P.bar, WM_CLOSE, WM_CLOSE, PM_NOREMOVE)) {
        P.user_stop = 1;
        bits |= CTL_STOP;
    }
    const int32_t last = int32_t(rec->header.frames) + 1;
    if ((P.play_command == CMD_REWIND && rec->cur_frame == 1) ||
        (P.play_command == CMD_FORWARD && rec->cur_frame == last)) {
        bits |= CTL_STOP;
    }
    return bits;
}

int playback_keys(HWND, UINT msg, WPARAM wParam, LPARAM) {
    Player& P = player();
    const bool steps = P.play_command == CMD_NONE || P.play_command == CMD_PLAY || P.play_command == CMD_TOGGLE;
    switch (msg) {
    case WM_KEYDOWN:
        switch (int(wParam)) {
        case VK_RETURN: P.pending_input |= INPUT_ENTER; break;
        case VK_ESCAPE:
            P.user_stop = 1;
            P.lib.stop(P.playback_window, &P.rec);
            break;
        case VK_SPACE: PostMessage(P.bar, WM_COMMAND, ID_PAUSE, 0); break;
        case VK_LEFT:
            if (steps) P.pending_controls |= CTL_STEP_BACK;
            break;
        case VK_RIGHT:
            if (steps) P.pending_controls |= CTL_STEP_FORWARD;
            break;
        case VK_UP: P.pending_controls |= (GetKeyState(VK_CONTROL) < 0) ? CTL_NORMAL_SPEED : CTL_FASTER; break;
        case VK_DOWN: P.pending_controls |= (GetKeyState(VK_CONTROL) < 0) ? CTL_NORMAL_SPEED : CTL_SLOWER; break;
        default: break;
        }
        return 0;
    case WM_LBUTTONDOWN: P.pending_input |= INPUT_CLICK; return 1;
    case WM_HSCROLL:
    case WM_VSCROLL: return 1;
    case WM_USER: P.lib.stop(P.playback_window, &P.rec); return 1;
    default: return 0;
    }
}

LRESULT CALLBACK PLAYBACKWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Player& P = player();
    switch (msg) {
    case WM_DESTROY:
        if (P.animation_loaded && hwnd == P.playback_window) {
            if (P.rec.state & STATE_PLAYING) P.lib.stop(hwnd, &P.rec);
            P.lib.close(&P.rec);
            P.animation_loaded = 0;
            P.playback_window = 0;
            PostMessage(P.bar, WM_USER, wParam, lParam);
        }
        if (hwnd == P.playback_window) P.playback_window = 0;
        restore_palette(P.bar);
        return 0;
    case WM_PAINT: {
        // The library has drawn the image while playing or paused; an idle window is validated too,
        // so its paint message does not come back for ever.
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_KEYDOWN:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_LBUTTONDOWN:
        playback_keys(hwnd, msg, wParam, lParam);
        return DefWindowProc(hwnd, msg, wParam, lParam);
    case WM_USER:
        // Rewind and fast forward that end by themselves (at image 1 or the last image, or where
        // the play mode ends) leave the window open; Stop and Esc end as any playback does.
        P.reached_end = (P.play_command == CMD_REWIND || P.play_command == CMD_FORWARD) && !P.user_stop;
        P.user_stop = 0;
        PostMessage(P.bar, WM_USER, wParam, lParam);
        playback_keys(hwnd, msg, wParam, lParam);
        release_latches_after_end();
        return DefWindowProc(hwnd, msg, wParam, lParam);
    default: return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

}  // namespace rovplay
