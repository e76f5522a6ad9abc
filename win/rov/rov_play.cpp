// Playback: the loading progress dialog, the step engine with its loop stack and play modes, the
// one-shot timer, the library's window procedure and the control protocol.
//
// A record is busy while a load, a step or a full-speed pass runs on it: ROVSTOP is then taken at
// the end of the step, ROVCLOSE is deferred until the running call returns, and other exports on it
// are refused.
#include <algorithm>
#include <cstdio>

#include "win/rov/rov_internal.h"

namespace rovlib {

// ---------------------------------------------------------------------------------------------
// Progress dialog.

bool pump_messages(HWND hwnd) {
    // With hwnd 0 this serves the whole task's messages, otherwise just that window's. Dispatching
    // can run code that closes a record, so callers recheck their state afterwards.
    MSG m;
    while (PeekMessage(&m, hwnd, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            // PM_REMOVE has taken the quit out of the queue, so it is posted again. Without this
            // the task's own loop would not see it and the program would keep running.
            PostQuitMessage(int(m.wParam));
            return false;
        }
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    return true;
}

// A quit message waits in the task's queue (it is left there for the task's own loop).
static bool quit_waiting() {
    MSG m;
    return PeekMessage(&m, 0, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
}

void start_progress(AnimationRecord* rec, int text_id) {
    // A negative text_id asks for no dialog; the wait cursor is set either way, and end_progress
    // puts the saved one back.
    if (rec->instance != 0 && text_id >= 0) {
        rec->progress_dlg = CreateDialog(lib().instance, "PROGRESS_DIALOG", rec->window, &PROGRESS_DIALOG);
        char text[81];
        if (rec->progress_dlg && LoadString(lib().instance, UINT(text_id), text, 80))
            SendMessage(rec->progress_dlg, WM_COMMAND, 10100, reinterpret_cast<LPARAM>(text));
    }
    rec->saved_cursor = SetCursor(LoadCursor(0, IDC_WAIT));
}

// Bit 0 of what updates the text and bit 1 the percentage, so 3 does both. The messages are pumped
// even when there is no dialog, and a quit met there becomes ROV_ERR_CANCELLED, which is how a
// long load learns that it must give up.
int update_progress(AnimationRecord* rec, int what, int text_id, int32_t percent) {
    if ((what & 1) && rec->progress_dlg) {
        char text[81];
        if (LoadString(lib().instance, UINT(text_id), text, 80))
            SendMessage(rec->progress_dlg, WM_COMMAND, 10100, reinterpret_cast<LPARAM>(text));
    }
    if ((what & 2) && rec->progress_dlg) SendMessage(rec->progress_dlg, WM_COMMAND, 10101, LPARAM(percent));
    return pump_messages(0) ? 0 : ROV_ERR_CANCELLED;
}

void end_progress(AnimationRecord* rec) {
    SetCursor(rec->saved_cursor);
    if (rec->progress_dlg) {
        SendMessage(rec->progress_dlg, WM_CLOSE, 0, 0);
        rec->progress_dlg = 0;
    }
}

static void draw_bar(int32_t p, bool clear) {
    Library& L = lib();
    if (!L.bar) return;
    HDC dc = GetDC(L.bar);
    if (!dc) return;
    const RECT& r = L.bar_rect;
    HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HBRUSH fill = 0;
    // Holds the brush the DC came with. The second SelectObject below drops its result because it
    // would merely return the stock hollow brush; the original must be selected again before fill
    // can be deleted.
    HGDIOBJ old_brush;
    if (clear) {
        fill = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
        old_brush = SelectObject(dc, fill);
        Rectangle(dc, r.left, r.top, r.right, r.bottom);
    } else {
        old_brush = SelectObject(dc, GetStockObject(HOLLOW_BRUSH));
        Rectangle(dc, r.left, r.top, r.right, r.bottom);
        fill = CreateSolidBrush(GetSysColor(COLOR_ACTIVECAPTION));
        SelectObject(dc, fill);
        // The two pixels taken off are the left and right border. For a rectangle 202 wide, 50
        // percent gives 50 * 200 / 100 = 100 pixels. The product is formed in 64 bits so it cannot
        // overflow.
        int32_t w = int32_t(int64_t(p) * (r.right - r.left - 2) / 100);
        PatBlt(dc, r.left + 1, r.top + 1, w, r.bottom - r.top - 2, PATCOPY);
    }
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
    if (fill) DeleteObject(fill);
    ReleaseDC(L.bar, dc);
}

}  // namespace rovlib

using namespace rovlib;

// The bar window, its rectangle and the last percentage live in the library state, not in the
// record, so they describe one dialog at a time. Command 10100 carries a text pointer in lParam,
// which may be a local buffer because the senders use SendMessage and wait for it.
extern "C" BOOL PROGRESS_DIALOG(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    Library& L = lib();
    char text[16];
    switch (msg) {
        case WM_INITDIALOG:
            L.bar = GetDlgItem(dlg, 10001);
            GetClientRect(L.bar, &L.bar_rect);
            L.last_percent = 0;
            wsprintf(text, "%3ld%%", 0L);
            SetDlgItemText(dlg, 10002, text);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == 10100) {
                SetDlgItemText(dlg, 10000, reinterpret_cast<LPCSTR>(lParam));
            } else if (LOWORD(wParam) == 10101) {
                int32_t p = int32_t(lParam);
                // Drawing a percentage fills from the left and erases nothing, so going from 80
                // back to 20 would leave the old fill standing. A drop therefore clears the whole
                // bar first.
                if (p < L.last_percent) draw_bar(0, true);
                L.last_percent = p;
                draw_bar(p, false);
                wsprintf(text, "%3ld%%", long(p));
                SetDlgItemText(dlg, 10002, text);
            }
            return FALSE;
        case WM_CLOSE:
            DestroyWindow(dlg);
            L.bar = 0;
            return TRUE;
        default: return FALSE;
    }
}

namespace rovlib {

// ---------------------------------------------------------------------------------------------
// Record list and timer.

AnimationRecord* find_record(HWND hwnd) {
    for (AnimationRecord* r = lib().record_list; r; r = r->next)
        if (r->window == hwnd) return r;
    return nullptr;
}

// Compares pointers and never reads through rec, so it can be asked about a record that may
// already be gone. The window procedure depends on this for ticks that were posted before a close.
bool record_linked(const AnimationRecord* rec) {
    for (AnimationRecord* r = lib().record_list; r; r = r->next)
        if (r == rec) return true;
    return false;
}

void link_record(AnimationRecord* rec) {
    // Linking a record twice would break the chain: if it were already the head, its next would
    // point to itself and a walk of the list would never end.
    if (record_linked(rec)) return;
    rec->next = lib().record_list;
    lib().record_list = rec;
    rec->linked = 1;
}

void unlink_record(AnimationRecord* rec) {
    // p points at the link that leads to the current record, so removing the head needs no special
    // case. A record that is not in the list merely has its next and linked fields cleared.
    AnimationRecord** p = &lib().record_list;
    while (*p) {
        if (*p == rec) {
            *p = rec->next;
            break;
        }
        p = &(*p)->next;
    }
    rec->next = nullptr;
    rec->linked = 0;
}

// Zeroing the id also makes TIMERCALLBACK ignore a late call from the killed timer. A tick already
// posted to the window is not recalled; the window procedure has to filter that one.
void kill_timer(AnimationRecord* rec) {
    if (rec->timer_id) timeKillEvent(rec->timer_id);
    rec->timer_id = 0;
}

// Requests the one-shot timer for `units` delay units (clamped to 1..4095). A record has at most
// one pending timer; a refused request is repeated a few times, then playback ends (the tick
// handler or ROVPLAY sends the end notification). Inside a step the end is taken at the step's end,
// which would otherwise mark the record playing again with no timer to drive it.
void arm_timer(AnimationRecord* rec, uint32_t units) {
    units = std::clamp<uint32_t>(units, 1, 4095);
    kill_timer(rec);
    for (int attempt = 0; attempt < 4; ++attempt) {
        // One delay unit is 16 ms, so the clamped range runs from 16 ms to 65520 ms. The timer
        // fires once, which means playback goes on only if something arms it again for the next
        // step.
        UINT id = timeSetEvent(units * 16, 16, &TIMERCALLBACK, reinterpret_cast<DWORD_PTR>(rec), TIME_ONESHOT);
        if (id) {
            rec->timer_id = uint16_t(id);
            return;
        }
    }
    rec->state = 0;
    if (rec->busy) rec->stop_pending = 1;
}

void send_end(AnimationRecord* rec) {
    if (rec->end_sent) return;
    // Set before the message goes out, because its handler can call back into the library and
    // reach this function again. ROVPLAY clears the flag, so one playback gives at most one
    // notification.
    rec->end_sent = 1;
    if (rec->window && IsWindow(rec->window)) SendMessage(rec->window, WM_USER, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// The step engine.

static bool is_bouncing(const LoopEntry& e) { return e.loop.target != -1 && !(e.loop.flags & LOOP_JUMP); }
// The two kinds of loop differ in how they get back: a jump loop goes straight to its target with
// a delta of its own, while a bouncing loop turns the direction and plays the images in between
// backward.
static bool is_jump(const LoopEntry& e) { return e.loop.target != -1 && (e.loop.flags & LOOP_JUMP); }

int next_frame(HWND window, AnimationRecord* rec, uint16_t f) {
    // Images are numbered 1 to N + 1, and delta d joins image d to image d + 1; delta N + 1 joins
    // the last image to the first. The fourth argument of apply_delta is the resulting image
    // counted from 0. With N = 3, a step from image 4 uses delta 4, passes 0 and lands on image 1.
    const int32_t N = rec->header.frames;
    int32_t d = rec->cur_frame;
    if (d < 1 || d > N + 1) d = 1;
    apply_delta(window, rec, d, d == N + 1 ? 0 : d, f);
    rec->cur_frame = d + 1 > N + 1 ? 1 : d + 1;
    return 0;
}

int prev_frame(HWND window, AnimationRecord* rec, uint16_t f) {
    const int32_t N = rec->header.frames;
    // Going back from image d + 1 uses the same delta d as going forward from d. With N = 3, image
    // 3 steps back with delta 2 to image 2, passed as 1, and image 1 wraps to image 4 with delta
    // 4.
    rec->cur_frame = rec->cur_frame <= 1 ? N + 1 : rec->cur_frame - 1;
    if (rec->cur_frame > N + 1) rec->cur_frame = N + 1;
    apply_delta(window, rec, rec->cur_frame, rec->cur_frame - 1, f);
    return 0;
}

// Does one step from the current image. The numbered blocks first settle loops and direction, and
// their order matters, since a later block sees the stack and direction an earlier one left. After
// that at most one image change is made. Returns 0 when playback is paused or has ended by itself,
// otherwise 1.
int step_playback(HWND window, AnimationRecord* rec, uint16_t f) {
    const int32_t N = rec->header.frames;
    int running = (rec->state & STATE_PAUSED) ? 0 : 1;
    int stop = 0;
    auto depth = [&] { return int(rec->loop_depth); };
    auto top = [&]() -> LoopEntry& { return rec->loop_stack[rec->loop_depth - 1]; };
    // For the branches that change no image and must still keep the clock going. The sum is
    // clamped while signed: delay 5 with speed -8 gives -3 and so 1, the fastest. Cast to unsigned
    // first, -3 would turn into a huge number and be clamped to 4095, the slowest.
    auto rearm = [&] {
        if (!(rec->play_mode & PLAY_FULL_SPEED) && (f & STEP_TIMER))
            arm_timer(rec, uint32_t(std::clamp(int32_t(rec->cur_delay) + rec->speed, 1, 4095)));
    };
    bool ended = false;

    // 1. Arrival at an image with a loop descriptor.
    if (rec->cur_loop.target != -1) {
        // Being on the image that opened the top entry means a round of that loop is complete. Any
        // other image with a descriptor opens a nested loop, provided the stack has room.
        if (depth() > 0 && top().entry_image == rec->cur_frame) {
            ++top().iterations;
        } else if (depth() < ROV_STACK_DEPTH) {
            LoopEntry e{rec->cur_loop, 0, rec->step_direction, rec->cur_frame};
            rec->loop_stack[rec->loop_depth++] = e;
        }
        if (depth() > 0) {
            // A new entry starts at 0 iterations, so a count of 3 lets the loop go back at 0, 1
            // and 2 and leaves it on the third return. A count of 0 leaves at once.
            if ((top().loop.flags & LOOP_COUNT) && top().loop.count <= top().iterations) rec->leave_loop = 1;
            if (!rec->leave_loop) {
                if (is_bouncing(top())) rec->step_direction = rec->direction = -1;
            } else {
                // Copied before the pop, because top() follows loop_depth. A bouncing loop gives
                // back the direction playback had on entry, so it carries on past the loop image.
                // leave_loop is used up here, or it would end the next loop as well.
                LoopEntry e = top();
                --rec->loop_depth;
                if (is_bouncing(e)) rec->step_direction = rec->direction = e.entry_direction;
                rec->leave_loop = 0;
            }
        }
    }
    // 2. Leaving a jump loop backward.
    if (depth() > 0 && rec->step_direction < 0 && is_jump(top()) && top().loop.target == rec->cur_frame &&
        rec->leave_loop) {
        --rec->loop_depth;
        rec->leave_loop = 0;
    }
    // 3. Bounce at the target.
    if (depth() > 0 && is_bouncing(top()) && top().loop.target == rec->cur_frame)
        rec->step_direction = rec->direction = 1;
    // 4. Forward jump.
    if (depth() > 0 && rec->step_direction > 0 && top().loop.target != -1 && top().entry_image == rec->cur_frame &&
        (rec->cur_loop.flags & LOOP_JUMP)) {
        const LoopDescriptor l = rec->cur_loop;
        rec->cur_frame = l.target;
        // Jump deltas are numbered after the N + 1 ordinary ones. With N = 10, jump 2 and target
        // 4, this applies delta 13 and passes image 3, counted from 0.
        apply_delta(window, rec, N + l.jump + 1, l.target - 1, f);
        ended = true;
    }
    // 5. Backward jump.
    if (!ended && depth() > 0 && rec->step_direction < 0 && is_jump(top()) && top().loop.target == rec->cur_frame) {
        // Playing backward, the loop is met at its target, and the same jump delta leads to the
        // entry image. The copy keeps entry_image unchanged across the apply_delta call. If
        // leave_loop was set, block 2 has removed the entry and playback goes on to the images
        // before the target.
        const LoopEntry e = top();
        apply_delta(window, rec, N + e.loop.jump + 1, e.entry_image - 1, f);
        rec->cur_frame = e.entry_image;
        ended = true;
    }
    // 6. Hold.
    if (!ended && depth() > 0 && is_bouncing(top()) && top().loop.target == rec->cur_frame &&
        rec->cur_loop.target != -1) {
        // Reached when a loop's target is its own image: block 1 turns the direction back, block 3
        // turns it forward, and the image stays for another delay. With a count of 3 it is held on
        // three steps, then block 1 drops the entry and playback moves on.
        rearm();
        ended = true;
    }
    if (!ended && rec->step_direction > 0) {
        if (rec->cur_frame != N + 1) {
            next_frame(window, rec, f);
        } else if (rec->play_mode & PLAY_PINGPONG) {
            // Only the direction turns here; the last image stays for one more delay and the next
            // step goes back. The repeat count is untouched, since a round trip is counted at
            // image 1.
            rec->direction = -1;
            rearm();
        } else if (rec->play_mode & PLAY_LOOP) {
            // Each new pass enters its loops afresh, with their iterations at 0.
            rec->loop_depth = 0;
            // Decremented before the test, so a count of 1 ends at the first arrival here, while a
            // count of 0 passes zero by and does not end.
            if (--rec->repeat_count == 0) {
                running = 0;
                stop = 1;
            } else {
                next_frame(window, rec, f);
                rec->cur_frame = 1;
            }
        } else {
            running = 0;
            stop = 1;
        }
    } else if (!ended && rec->step_direction < 0) {
        if (rec->cur_frame != 1) {
            prev_frame(window, rec, f);
        } else if (rec->play_mode & PLAY_PINGPONG) {
            if (--rec->repeat_count == 0) {
                running = 0;
                stop = 1;
            } else {
                rearm();
            }
            rec->direction = 1;
        } else if (rec->play_mode & PLAY_LOOP) {
            // One past the last image, so that prev_frame lands on N + 1 through the wrap-around
            // delta.
            rec->cur_frame = N + 2;
            prev_frame(window, rec, f);
        } else {
            running = 0;
            stop = 1;
        }
    }
    // 9. End of the step.
    rec->step_direction = rec->direction;
    if (running) rec->state &= uint16_t(~STATE_PAUSED);
    else rec->state |= STATE_PAUSED;
    if (stop) rec->state = 0;
    else rec->state |= STATE_PLAYING;
    // Must come last: the lines above set STATE_PLAYING again, which would undo a ROVSTOP made
    // from a callback during the step.
    if (rec->stop_pending) {
        rec->state = 0;
        rec->stop_pending = 0;
    }
    return running;
}

// ---------------------------------------------------------------------------------------------
// Control protocol.

static void apply_control(AnimationRecord* rec, WORD bits, int& running, int& stop, int& single) {
    // Both directions change, so the step about to run already goes the new way.
    auto reverse = [&] {
        rec->direction = int16_t(-rec->direction);
        rec->step_direction = rec->direction;
    };
    if (bits & CTL_STOP) stop = 1;
    if (bits & CTL_TOGGLE_PAUSE) running = !running;
    if (bits & CTL_LEAVE_LOOP) rec->leave_loop = 1;
    if (bits & CTL_REVERSE) reverse();
    // speed is added to the delay, so a negative value plays faster.
    if (bits & CTL_FASTER) --rec->speed;
    if (bits & CTL_SLOWER) ++rec->speed;
    if (bits & CTL_NORMAL_SPEED) rec->speed = 0;
    // While playing, either step bit reverses the direction. While paused, it asks for a single
    // step that way, and leave_loop keeps a loop from turning that step round or holding it.
    if (bits & CTL_STEP_BACK) {
        if (running) reverse();
        else rec->step_direction = -1, single = 1, rec->leave_loop = 1;
    }
    if (bits & CTL_STEP_FORWARD) {
        if (running) reverse();
        else rec->step_direction = 1, single = 1, rec->leave_loop = 1;
    }
    // Replaces the whole mode, so flags such as PLAY_FULL_SPEED are dropped with it.
    if (bits & CTL_ONCE) rec->play_mode = PLAY_ONCE, running = 1;
    if (bits & CTL_LOOP) rec->play_mode = PLAY_LOOP, running = 1;
    if (bits & CTL_PINGPONG) rec->play_mode = PLAY_PINGPONG, running = 1;
    // Tested last, so it wins over the mode bits, which start playback: a mode can be chosen and
    // paused in one call.
    if (bits & CTL_PAUSE) running = 0;
}

static void finish_busy(AnimationRecord* rec) {
    rec->busy = 0;
    rec->stop_pending = 0;  // a stop met by the call has been taken
    // busy has to be 0 by now, or the close would be deferred once more. Callers must not touch
    // the record after this function.
    if (rec->close_pending) ROVCLOSE(rec);
}

void timer_tick(AnimationRecord* rec) {
    // tick_count is both the guard against re-entry and the number of passes owed. A tick arriving
    // inside the step raises it from 1 to 2 and returns; the outer loop then makes a second pass,
    // so steps never nest.
    if (rec->tick_count++ != 0) return;
    while (rec->tick_count > 0) {
        int stop = (rec->state & STATE_PLAYING) ? 0 : 1;
        int running = (rec->state & STATE_PAUSED) ? 0 : 1;
        const bool hidden = (rec->state & STATE_HIDDEN) != 0;
        int single = 0;
        if (rec->control_callback) apply_control(rec, rec->control_callback(rec), running, stop, single);
        if (running) rec->state &= uint16_t(~STATE_PAUSED);
        else rec->state |= STATE_PAUSED;
        if (stop) {
            rec->state = 0;
            // Leaves tick_count above 0; ROVPLAY resets it. Until then send_end's flag makes the
            // window procedure drop further ticks.
            break;
        }
        if ((rec->state & STATE_PLAYING) && (!(rec->state & STATE_PAUSED) || single) && !hidden) {
            rec->busy = 1;
            step_playback(rec->window, rec, STEP_SOUND | STEP_TIMER);
            rec->busy = 0;
            if (rec->close_pending) break;
        }
        // No running step will arm the timer in these cases, yet it must go on, since these ticks
        // are what polls the control callback and notices that the window is visible again. After
        // a single step this replaces any timer already pending.
        if (rec->state != 0 && ((rec->state & STATE_PAUSED) || hidden)) arm_timer(rec, rec->cur_delay);
        --rec->tick_count;
    }
    // The close waits until the loop is done with the record, and nothing may read the record
    // after it.
    if (rec->close_pending) {
        ROVCLOSE(rec);
        return;
    }
    if (rec->state == 0) {
        rec->load_flags &= uint16_t(~LOAD_KEEP_VOLUME);
        send_end(rec);
    }
}

// The full-speed counterpart of timer_tick. The caller holds busy and handles a pending close.
// STEP_TIMER is passed even so: it has no effect on step_playback's own timer requests while
// PLAY_FULL_SPEED is set, but lets them work once a control bit has changed the mode.
int poll_and_step(AnimationRecord* rec) {
    int stop = (rec->state & STATE_PLAYING) ? 0 : 1;
    int running = (rec->state & STATE_PAUSED) ? 0 : 1;
    int single = 0;
    if (rec->control_callback) apply_control(rec, rec->control_callback(rec), running, stop, single);
    if (running) rec->state &= uint16_t(~STATE_PAUSED);
    else rec->state |= STATE_PAUSED;
    if (stop) rec->state = 0;
    if ((rec->state & STATE_PLAYING) && (!(rec->state & STATE_PAUSED) || single))
        step_playback(rec->window, rec, STEP_SOUND | STEP_TIMER);
    if (rec->state == 0) send_end(rec);
    return stop;
}

static bool idle_unshown(const AnimationRecord* rec) {
    return !(rec->state & (STATE_PLAYING | STATE_PAUSED)) && !(rec->load_flags & LOAD_SHOW);
}

int repaint_window(AnimationRecord* rec, HWND hwnd) {
    if (idle_unshown(rec)) return 0;
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint mark the window as painted; otherwise WM_PAINT would keep coming.
    // The image is then drawn through a DC of its own, which is not limited to the update region.
    HDC pdc = BeginPaint(hwnd, &ps);
    if (pdc && !(rec->load_flags & LOAD_CUSTOM_DRAW) && rec->hpalette) {
        SelectPalette(pdc, rec->hpalette, FALSE);
        RealizePalette(pdc);
    }
    EndPaint(hwnd, &ps);
    if (!rec->image_ptr) return 0;
    HDC dc = GetDC(hwnd);
    if (!dc) return 0;
    blit_to_window(rec, dc, hwnd, 0, 0, rec->header.width, rec->header.height, 0);
    ReleaseDC(hwnd, dc);
    return 0;
}

static int same_task(HWND a, HWND b) { return a && b && GetWindowTask(a) == GetWindowTask(b); }

}  // namespace rovlib

extern "C" void TIMERCALLBACK(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* rec = reinterpret_cast<AnimationRecord*>(user);
    // An id that does not match belongs to a timer that was killed or replaced meanwhile.
    if (!rec || rec->timer_id != id) return;
    rec->timer_id = 0;
    // Multimedia timer callbacks run on a thread of their own, so the step is not done here; the
    // posted message moves it to the window's thread.
    if (rec->window) PostMessage(rec->window, WM_USER + 1, 0, reinterpret_cast<LPARAM>(rec));
}

extern "C" LRESULT ROVWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER + 1) {
        // Waiting input and paint messages go first, so that a fast animation cannot starve them.
        // They may close the record, which is why the pointer is checked after this and not
        // before.
        if (!pump_messages(0)) return 0;
        auto* rec = reinterpret_cast<AnimationRecord*>(lParam);
        // A tick is dropped when its record was closed, belongs to another window, its playback
        // has already ended, or another call is using the record. A tick that comes in while the
        // tick handler runs (even inside its step) only counts one more pass for it.
        if (record_linked(rec) && rec->is_open == 1 && rec->window == hwnd && !rec->end_sent &&
            (!rec->busy || rec->tick_count > 0))
            timer_tick(rec);
        return 0;
    }
    AnimationRecord* rec = find_record(hwnd);
    if (!rec) return DefWindowProc(hwnd, msg, wParam, lParam);
    // Taken before any handling, so pass_on works from locals and does not read the record after a
    // handler has run.
    const LONG_PTR saved = rec->saved_proc;
    auto pass_on = [&] { return saved ? CallWindowProc(saved, hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam); };
    switch (msg) {
        case WM_SIZE:
            if (!(rec->load_flags & LOAD_CUSTOM_DRAW)) {
                // A hidden record keeps its timer and its place, but timer_tick makes no steps
                // until the window is shown again.
                if (wParam == SIZE_MINIMIZED || wParam == SIZE_MAXHIDE) rec->state |= STATE_HIDDEN;
                else rec->state &= uint16_t(~STATE_HIDDEN);
            }
            return pass_on();
        case WM_PAINT:
            repaint_window(rec, hwnd);
            return pass_on();
        case WM_ACTIVATEAPP:
            if (wParam == 0 && !(rec->load_flags & LOAD_CUSTOM_DRAW) && !idle_unshown(rec)) {
                HDC dc = GetDC(hwnd);
                if (dc) {
                    // When the application loses activation, the static system colors are given
                    // back for the other programs.
                    SetSystemPaletteUse(dc, SYSPAL_STATIC);
                    ReleaseDC(hwnd, dc);
                }
            }
            return pass_on();
        case WM_PALETTECHANGED:
            // Realizing the palette sends this message round again, so answering one's own change
            // would go on without end.
            if (idle_unshown(rec) || HWND(wParam) == hwnd) return pass_on();
            [[fallthrough]];
        case WM_QUERYNEWPALETTE: {
            if ((rec->load_flags & LOAD_CUSTOM_DRAW) || idle_unshown(rec) || !rec->hpalette) return pass_on();
            HDC dc = GetDC(hwnd);
            if (!dc) return 0;
            if (same_task(hwnd, GetActiveWindow())) SetSystemPaletteUse(dc, SYSPAL_NOSTATIC);
            HPALETTE old = SelectPalette(dc, rec->hpalette, FALSE);
            // Forces the palette to be mapped anew by the next RealizePalette instead of keeping
            // its earlier mapping. The old palette then returns as a background one, and the
            // window is invalidated so the image is redrawn with the new mapping.
            UnrealizeObject(rec->hpalette);
            UINT n = RealizePalette(dc);
            SelectPalette(dc, old, TRUE);
            RealizePalette(dc);
            ReleaseDC(hwnd, dc);
            InvalidateRect(hwnd, nullptr, FALSE);
            return LRESULT(n == GDI_ERROR ? 0 : n);
        }
        default: return pass_on();
    }
}

// ---------------------------------------------------------------------------------------------
// Exports of the engine.

// The engine's exports do nothing on a record that is not open and loaded (their result is then
// 0, as for any call they take); a record that a running call is using refuses them.
static bool playable(const AnimationRecord* rec) { return rec && rec->is_open == 1 && rec->loaded && rec->image_ptr; }

extern "C" int ROVPLAY(HWND window, AnimationRecord* rec, RovControlCallback control, WORD flags, WORD, DWORD count,
                       int x, int y, int zoom) {
    if (rec && rec->busy) return ROV_BUSY;
    if (!playable(rec)) return 0;
    (void)window;
    // A timer from an earlier playback must not drive this one; the counters and flags below are
    // cleared for the same reason.
    kill_timer(rec);
    rec->tick_count = 0;
    rec->end_sent = 0;
    rec->stop_pending = 0;
    rec->origin_x = int16_t(x);
    rec->origin_y = int16_t(y);
    rec->zoom = int16_t(zoom);
    rec->play_mode = uint16_t(flags & 0x7FFF);
    rec->repeat_count = count;
    if (flags & PLAY_KEEP_VOLUME) rec->load_flags |= LOAD_KEEP_VOLUME;
    rec->control_callback = control;
    rec->loop_depth = 0;
    rec->step_direction = rec->direction;
    if (rec->cur_loop.target != -1) rec->loop_stack[rec->loop_depth++] = LoopEntry{rec->cur_loop, 0, rec->step_direction, rec->cur_frame};
    rec->leave_loop = 0;
    rec->state = STATE_PLAYING;
    const Library& L = lib();
    HWND w = rec->window;
    if ((L.raster_caps & RC_PALETTE) && rec->color_count <= 256 && !(rec->load_flags & LOAD_CUSTOM_DRAW)) {
        animate_palette(rec->hpalette, rec->palette, (rec->load_flags & LOAD_STATIC_COLORS) != 0);
        HDC dc = GetDC(w);
        if (dc) {
            SetSystemPaletteUse(dc, SYSPAL_NOSTATIC);
            select_palette_fg(dc, rec->hpalette);
            ReleaseDC(w, dc);
        }
    }
    if (!(rec->load_flags & LOAD_SHOW) && !(flags & PLAY_NO_PAINT)) {
        HDC dc = GetDC(w);
        if (dc) {
            if (rec->load_flags & LOAD_CUSTOM_DRAW) blit_to_window(rec, dc, w, 0, 0, 0, 0, 0);
            else {
                if (rec->stretch || rec->zoom > 1) rec->bitmap_stale = 1;
                blit_to_window(rec, dc, w, 0, 0, rec->header.width, rec->header.height, 0);
            }
            ReleaseDC(w, dc);
        }
    }
    // The sound starts first, so the image's volume and pan reach the open device.
    if (rec->cur_sound != -1) play_slot(rec, rec->cur_sound, rec->cur_repeat);
    set_record_pan(rec, rec->cur_pan);
    set_record_volume(rec, rec->cur_volume);
    if (rec->cur_event != -1 && rec->event_callback) rec->event_callback(rec, WORD(rec->cur_event));

    if (flags & PLAY_FULL_SPEED) {
        // Held over the whole pass, so a callback or message handler cannot start another step on
        // this record.
        rec->busy = 1;
        while (rec->state & STATE_PLAYING) {
            // Only the animation window's messages are dispatched here, so a quit waiting for the
            // task's own loop, or an animation window destroyed meanwhile, ends playback before
            // the next step; the quit stays queued for the caller.
            if (quit_waiting() || !IsWindow(w)) break;
            poll_and_step(rec);
            if (rec->close_pending) break;
            if (!(rec->play_mode & PLAY_FULL_SPEED) && (rec->state & STATE_PLAYING)) {
                // CTL_ONCE and its kin turned full speed off: the timer drives the rest.
                rec->busy = 0;
                // The step may already have armed the timer. If the new mode came together with a
                // pause, no step ran, and this timer is what keeps the control callback polled.
                if (rec->timer_id == 0) arm_timer(rec, rec->cur_delay);
                return 0;
            }
            if (!pump_messages(w)) break;
        }
        rec->state = 0;
        rec->load_flags &= uint16_t(~LOAD_KEEP_VOLUME);
        // Sent while busy is still set: a handler that calls ROVPLAY on this record gets ROV_BUSY,
        // and a ROVCLOSE waits for finish_busy. A notification already sent by poll_and_step is
        // not repeated.
        send_end(rec);
        finish_busy(rec);
        return 0;
    }
    arm_timer(rec, rec->cur_delay);
    // A zero id means every request was refused. No tick will come to report the end, so it is
    // reported here.
    if (rec->timer_id == 0) {
        rec->state = 0;
        send_end(rec);
    }
    return 0;
}

extern "C" int ROVSTOP(HWND, AnimationRecord* rec) {
    if (!rec) return 0;
    // Clearing state is not enough during a step, whose end sets STATE_PLAYING again. Outside one,
    // a pending timer is left alone: its tick finds playback stopped and sends the end
    // notification.
    if (rec->busy) rec->stop_pending = 1;
    rec->state = 0;
    ROVSTOPSOUND();
    return 0;
}

// Only step_playback obeys loops and play modes; the other two move one image and return 0. The
// result is kept in a local because finish_busy may close the record.
static int run_step(AnimationRecord* rec, WORD f, int which) {
    if (rec && rec->busy) return ROV_BUSY;
    if (!playable(rec)) return 0;
    rec->busy = 1;
    int r = 0;
    if (which == 0) r = step_playback(rec->window, rec, f);
    else if (which == 1) next_frame(rec->window, rec, f);
    else prev_frame(rec->window, rec, f);
    finish_busy(rec);
    return r;
}

extern "C" int ROVSTEP(AnimationRecord* rec, WORD f) { return run_step(rec, f, 0); }
extern "C" int ROVNEXTFRAME(AnimationRecord* rec, WORD f) { return run_step(rec, f, 1); }
extern "C" int ROVPREVFRAME(AnimationRecord* rec, WORD f) { return run_step(rec, f, 2); }
