// USER: window classes, windows and their non-client frames, window procedures and subclassing,
// the task's message queue with the retrieval order of the 16-bit system (posted, quit, input,
// paint), painting, activation and focus, keyboard and mouse input, dialogs from templates with the
// built-in controls, menus, accelerators, cursors, icons, help, message boxes and system values.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "platform/host/input.h"
#include "platform/pc/machine.h"
#include "platform/win/internal.h"

namespace win::detail {
// Keeps classes, windows and queues in one static state and drives programs through window
// procedures. Harness input waits as raw events; retrieve picks the next message from the queues,
// and DispatchMessage hands it to the procedure through send. Children draw into their top-level
// window's surface, and invalid areas wait as rectangles until BeginPaint takes them. A procedure
// may destroy windows during a message, so handles are the lasting reference and pointers are
// looked up again after sending. User_reset must run first, as it registers the built-in classes.
bool release_dc(HDC hdc, bool paint);
bool getdc_fails();
void clear_drawn();

namespace {

std::string lower_name(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

constexpr int kCaption = 20;        // SM_CYCAPTION, the line under the caption included
constexpr int kBorder = 1;          // SM_CXBORDER, SM_CYBORDER
constexpr int kFrame = 2;           // a sizing frame, and a dialog frame: two borders
constexpr int kDlgExtra = 30;       // extra window bytes of the dialog manager

// A registered class. The name pointers in wc are cleared at registration, because the caller's
// strings need not outlive the call; the copies are held beside it.
struct Class {
    std::string name;
    WNDCLASS wc;
    std::string menu_name;
    bool builtin = false;
};

struct MenuItem {
    UINT flags = 0;
    UINT id = 0;
    std::string text;
};
struct Menu {
    std::vector<MenuItem> items;
};

struct Window {
    HWND h = 0;
    std::string cls;
    // The procedure in force. Subclassing replaces it for this window alone, and the class keeps
    // its own.
    WNDPROC proc = nullptr;
    // WS_VISIBLE is kept out of it: the visible flag holds that state and GetWindowLong adds the
    // bit.
    DWORD style = 0;
    DWORD exstyle = 0;
    HWND parent = 0;  // child windows
    HWND owner = 0;   // top-level windows
    int id = 0;
    RECT rect;        // screen coordinates (top-level) or the parent's client coordinates (child)
    std::string text;
    bool visible = false;
    bool enabled = true;
    bool minimized = false;
    HINSTANCE inst = 0;
    // The class's extra bytes, read and written by offset through the window word and long calls.
    std::vector<uint8_t> extra;
    bool has_update = false;
    // One rectangle in client coordinates that encloses the invalid parts; it has meaning only
    // while has_update is set.
    RECT update;
    bool erase = false;
    Surface surface;  // top-level windows: the whole window
    bool dialog = false;
    DLGPROC dlgproc = nullptr;
    bool modal = false;
    // EndDialog sets this and result, and the loop in DialogBoxParam then takes the result and
    // destroys the window.
    bool ended = false;
    int result = 0;
    // 1 is the running program, 2 the window of foreign_window. Input and paint messages are made
    // for task 1 only.
    HTASK task = 1;
    HMENU sysmenu = 0;
    // Set once destruction has begun, so a nested DestroyWindow on the same window does nothing.
    bool destroying = false;
    bool pressed = false;  // buttons
    uint64_t serial = 0;   // creation order
};

// An event as queued, without a window. The target is chosen at retrieval, so focus and capture
// changes made by earlier messages count.
struct RawInput {
    enum Type { KeyDown, KeyUp, Move, Down, Up } type;
    int vk = 0;
    bool alt = false;
    int x = 0, y = 0;
};

struct UserState {
    std::map<std::string, Class> classes;  // lower-case names
    std::unordered_map<HWND, Window> windows;
    std::vector<HWND> z;  // top-level windows, bottom to top
    uint64_t serial = 0;
    std::deque<MSG> posted;
    std::deque<RawInput> input;
    // A flag and not a queued message, so WM_QUIT waits until no matching posted message is left.
    bool quit = false;
    int quit_code = 0;
    HWND active = 0, focus = 0, capture = 0;
    int next_default = 0;
    // The keys as of the last messages removed from the input queue, not of events still waiting,
    // so GetKeyState agrees with the message being handled.
    bool keys[256] = {};
    POINT mouse;
    DWORD msg_time = 0;
    std::unordered_map<HMENU, Menu> menus;
    std::unordered_map<HACCEL, const AcceleratorTable*> accels;
    std::unordered_map<uintptr_t, HCURSOR> stock_cursors;
    std::unordered_map<std::string, HICON> icons;
    HCURSOR cursor = 0;
    int in_send = 0;
    int palette_depth = 0;
    HWND foreign = 0;
    // A caption drag in progress: where the button went down and where the window was then. No
    // window handle means no drag.
    struct Drag {
        HWND hwnd = 0;
        POINT start;
        RECT rect;
    } drag;
    Surface desktop;
    std::vector<BoxRecord> boxes;
    std::vector<HelpRecord> help;
};
UserState& us() {
    static UserState s;
    return s;
}

// The pointer holds until this window's entry is erased, which a window procedure can cause. Look
// it up again after a send.
Window* win_of(HWND h) {
    auto it = us().windows.find(h);
    if (it == us().windows.end() || it->second.h == 0) return nullptr;
    return &it->second;
}

bool is_child(const Window& w) { return (w.style & WS_CHILD) != 0; }

int frame_of(DWORD style) {
    if (style & WS_THICKFRAME) return kFrame;
    if (style & DS_MODALFRAME) return kFrame;
    // WS_CAPTION is the border bit and the dialog frame bit together. This matches the frame bit
    // alone, so a captioned window without a sizing or modal frame falls through to the one-pixel
    // border.
    if ((style & WS_CAPTION) == WS_DLGFRAME) return kFrame;
    if (style & WS_BORDER) return kBorder;
    return 0;
}
int caption_of(DWORD style) { return (style & WS_CAPTION) == WS_CAPTION ? kCaption : 0; }

// The client area relative to the window's own corner. A 200 by 100 window with frame 2 and
// caption 20 gives 2, 22, 198, 98. In a window smaller than its frame the sides meet and do not
// cross.
RECT client_in_window(const Window& w) {
    int f = frame_of(w.style), c = caption_of(w.style);
    int ww = w.rect.right - w.rect.left, wh = w.rect.bottom - w.rect.top;
    return {f, f + c, std::max(f, ww - f), std::max(f + c, wh - f)};
}

int client_w(const Window& w) {
    RECT c = client_in_window(w);
    return c.right - c.left;
}
int client_h(const Window& w) {
    RECT c = client_in_window(w);
    return c.bottom - c.top;
}

HWND top_level_of(HWND h) {
    Window* w = win_of(h);
    while (w && is_child(*w)) w = win_of(w->parent);
    return w ? w->h : 0;
}

// Visible: the window and all its parents are visible and the top-level window is not minimised.
bool shown(const Window& w) {
    const Window* p = &w;
    while (p) {
        if (!p->visible) return false;
        if (!is_child(*p)) return !p->minimized;
        p = win_of(p->parent);
    }
    return false;
}

void draw_nonclient(Window& w) {
    // A child window has no surface of its own.
    if (is_child(w) || w.surface.px.empty()) return;
    Target t;
    t.surface = &w.surface;
    t.clip = {0, 0, w.surface.w, w.surface.h};
    int f = frame_of(w.style), c = caption_of(w.style);
    int ww = w.surface.w, wh = w.surface.h;
    bool active = us().active == w.h;
    if (f > 0) {
        uint32_t border = sys_color_value(COLOR_WINDOWFRAME);
        uint32_t inner = sys_color_value(active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER);
        // Only the frame band: the client area keeps what the program drew.
        for (int k = 1; k < f; ++k) draw_frame_value(t, k, k, ww - k, wh - k, inner);
        draw_frame_value(t, 0, 0, ww, wh, border);
    }
    if (c > 0) {
        uint32_t cap = sys_color_value(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
        fill_rect_value(t, f, f, ww - f, f + c - 1, cap);
        // The caption's last row is a dark line: 19 rows of colour and this one make up the 20 of
        // kCaption.
        fill_rect_value(t, f, f + c - 1, ww - f, f + c, sys_color_value(COLOR_WINDOWFRAME));
        Target cap_area = t;
        cap_area.clip = {f, f, std::max(f, ww - f), f + c - 1};
        // The title is centred; one too long for the caption starts at its left edge and is cut by
        // the clip set above.
        int tx = f + std::max(0, (ww - 2 * f - text_width(w.text)) / 2);
        draw_text_value(cap_area, tx, f + (c - 1 - kCharH) / 2, w.text,
                        sys_color_value(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT), nullptr);
    }
}

// Windows larger than this are cut to it (no display could show more).
constexpr int kMaxWindow = 8192;

// Cuts the rectangle itself, so surface and rectangle keep the same size. Only the frame is drawn
// here; the client area is left to WM_PAINT.
void alloc_surface(Window& w) {
    if (is_child(w)) return;
    w.rect.right = w.rect.left + std::clamp(w.rect.right - w.rect.left, 0, kMaxWindow);
    w.rect.bottom = w.rect.top + std::clamp(w.rect.bottom - w.rect.top, 0, kMaxWindow);
    int ww = w.rect.right - w.rect.left, wh = w.rect.bottom - w.rect.top;
    w.surface.resize(std::max(ww, 0), std::max(wh, 0), sys_color_value(COLOR_WINDOW));
    draw_nonclient(w);
}

// Descendants are marked too, as they draw on the same surface. An erase asked for earlier is kept
// even if this call does not ask for one.
void invalidate_all(Window& w, bool erase) {
    w.has_update = true;
    w.update = {0, 0, client_w(w), client_h(w)};
    w.erase = w.erase || erase;
    for (auto& [h, c] : us().windows)
        if (c.h && is_child(c) && c.parent == w.h) invalidate_all(c, erase);
}

// Sorted by creation, since the hash map has no useful order and hit tests and control lookup
// depend on one. Returns handles, so a caller may destroy windows while walking the list.
std::vector<HWND> children_of(HWND h) {
    std::vector<std::pair<uint64_t, HWND>> v;
    for (auto& [k, c] : us().windows)
        if (c.h && is_child(c) && c.parent == h) v.emplace_back(c.serial, k);
    std::sort(v.begin(), v.end());
    std::vector<HWND> out;
    for (auto& p : v) out.push_back(p.second);
    return out;
}

LRESULT send(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = win_of(h);
    if (!w || !w->proc) return 0;
    // Copied first: the procedure may replace itself or destroy the window during the call, and w
    // is not used afterwards.
    WNDPROC p = w->proc;
    ++us().in_send;
    LRESULT r = p(h, msg, wp, lp);
    --us().in_send;
    return r;
}

// The end of the list is the top. A handle that is not in it gets added, so this is for top-level
// windows only.
void raise_top(HWND h) {
    auto& z = us().z;
    auto it = std::find(z.begin(), z.end(), h);
    if (it != z.end()) z.erase(it);
    z.push_back(h);
    note_drawn();
}

void set_focus_internal(HWND h) {
    HWND old = us().focus;
    if (old == h) return;
    // Changed before the messages go out, so GetFocus already names the new window in the
    // handlers. The new window is looked up after WM_KILLFOCUS, whose handler may have destroyed
    // it.
    us().focus = h;
    if (old && win_of(old)) send(old, WM_KILLFOCUS, h, 0);
    if (h && win_of(h)) send(h, WM_SETFOCUS, old, 0);
}

// The old window hears first, then the tasks if they differ, and the new window is raised and told
// last. Focus is not moved here; DefWindowProc does that in answer to WM_ACTIVATE.
void activate(HWND h) {
    HWND old = us().active;
    if (h == old) return;
    Window* nw = win_of(h);
    // The tasks are read before any message is sent, while both windows still exist.
    HTASK old_task = old && win_of(old) ? win_of(old)->task : 0;
    HTASK new_task = nw ? nw->task : 0;
    // Set before the old frame is redrawn, so that it comes out in the inactive colours.
    us().active = h;
    if (old && win_of(old)) {
        send(old, WM_ACTIVATE, 0, MAKELPARAM(h, 0));
        draw_nonclient(*win_of(old));
    }
    if (old_task != new_task) {
        // Every top-level window of the task losing and of the task gaining activation hears of it.
        std::vector<HWND> tops = us().z;
        for (HWND t : tops) {
            Window* tw = win_of(t);
            if (!tw) continue;
            if (old_task && tw->task == old_task) send(t, WM_ACTIVATEAPP, FALSE, new_task);
            if (new_task && tw->task == new_task) send(t, WM_ACTIVATEAPP, TRUE, old_task);
        }
    }
    if ((nw = win_of(h)) != nullptr) {  // the handlers above may have destroyed it
        raise_top(h);
        draw_nonclient(*nw);
        send(h, WM_ACTIVATE, 1, MAKELPARAM(old, 0));
        if (win_of(h)) send(h, WM_QUERYNEWPALETTE, 0, 0);
    }
    note_drawn();
}

// Activates the next visible top-level window after `gone` stops being active.
void activate_other(HWND gone) {
    // Focus inside the departing window is dropped without a WM_KILLFOCUS.
    if (us().focus == gone || top_level_of(us().focus) == gone) us().focus = 0;
    if (us().active != gone) return;
    Window* g = win_of(gone);
    HWND next = 0;
    // A visible owner comes first, then the topmost visible window of the program. The loop below
    // does not run once an owner is chosen.
    if (g && g->owner && win_of(g->owner) && win_of(g->owner)->visible) next = g->owner;
    for (auto it = us().z.rbegin(); !next && it != us().z.rend(); ++it) {
        Window* w = win_of(*it);
        if (*it != gone && w && w->visible && w->task == 1) next = *it;
    }
    // Cleared so that activate sees no old window and sends none of its deactivation messages to
    // the one going away.
    us().active = 0;
    if (next) {
        activate(next);
        set_focus_internal(next);
    }
}

POINT default_position() {
    auto& s = us();
    const auto& d = pc::Machine::desc();
    // New windows step down the diagonal by 24 pixels and start over when fewer than 48 would be
    // left on the shorter desktop side. On a side of 480 the last position is 432, and the next
    // window is at 24 again.
    int p = 24 * (s.next_default + 1);
    if (p + 48 > int(std::min(d.desktop_w, d.desktop_h))) {
        s.next_default = 0;
        p = 24;
    }
    ++s.next_default;
    return {p, p};
}


Class* find_class(const std::string& name) {
    auto it = us().classes.find(lower_name(name));
    return it == us().classes.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------------
// Key translation for the US layout.
int vk_to_char(int vk, bool shift, bool ctrl) {
    if (vk >= 'A' && vk <= 'Z') {
        // Control with a letter gives 1 to 26, so Ctrl+C is 3. Control with another key gives 0,
        // which stands for no character.
        if (ctrl) return vk - 'A' + 1;
        return shift ? vk : vk - 'A' + 'a';
    }
    if (ctrl) return 0;
    // The string is indexed by the digit: Shift+2 picks the third character, '@'.
    if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : vk;
    switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_ESCAPE: return 0x1B;
    case VK_BACK: return 8;
    case VK_TAB: return 9;
    case 0xBA: return shift ? ':' : ';';
    case 0xBB: return shift ? '+' : '=';
    case 0xBC: return shift ? '<' : ',';
    case 0xBD: return shift ? '_' : '-';
    case 0xBE: return shift ? '>' : '.';
    case 0xBF: return shift ? '?' : '/';
    case 0xC0: return shift ? '~' : '`';
    case 0xDB: return shift ? '{' : '[';
    case 0xDC: return shift ? '|' : '\\';
    case 0xDD: return shift ? '}' : ']';
    case 0xDE: return shift ? '"' : '\'';
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Built-in window procedures: the dialog class, buttons and static controls.
LRESULT CALLBACK dialog_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = win_of(h);
    // The dialog procedure is asked first, and a zero answer passes the message to DefDlgProc.
    // create_dialog sets dlgproc after the window exists, so the messages of its creation go
    // straight to the default.
    if (w && w->dlgproc) {
        BOOL r = w->dlgproc(h, msg, wp, lp);
        if (r) return r;
    }
    return DefDlgProc(h, msg, wp, lp);
}

void draw_owner_button(HWND h, HDC hdc, UINT action) {
    Window* w = win_of(h);
    if (!w) return;
    // The structure lives on this stack frame, so WM_DRAWITEM has to be sent and handled at once,
    // not posted.
    DRAWITEMSTRUCT dis;
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = UINT(w->id);
    dis.itemAction = action;
    dis.itemState = (w->pressed ? ODS_SELECTED : 0) | (us().focus == h ? ODS_FOCUS : 0) |
                    (w->enabled ? 0 : ODS_DISABLED);
    dis.hwndItem = h;
    dis.hDC = hdc;
    dis.rcItem = {0, 0, client_w(*w), client_h(*w)};
    send(w->parent, WM_DRAWITEM, WPARAM(w->id), reinterpret_cast<LPARAM>(&dis));
}

// An owner-drawn button is drawn at once through a DC, so the parent learns which action it is;
// other buttons go through an immediate WM_PAINT.
void redraw_button(HWND h, UINT action) {
    Window* w = win_of(h);
    if (!w) return;
    if ((w->style & 0x0F) == BS_OWNERDRAW) {
        HDC dc = GetDC(h);
        if (dc) {
            draw_owner_button(h, dc, action);
            ReleaseDC(h, dc);
        }
    } else {
        InvalidateRect(h, nullptr, TRUE);
        UpdateWindow(h);
    }
}

LRESULT CALLBACK button_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = win_of(h);
    if (!w) return 0;
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        if ((w->style & 0x0F) == BS_OWNERDRAW) {
            draw_owner_button(h, dc, ODA_DRAWENTIRE);
        } else if (Target t; window_target(h, &t)) {
            int cw = client_w(*w), ch = client_h(*w);
            fill_rect_value(t, 0, 0, cw, ch, sys_color_value(COLOR_BTNFACE));
            draw_frame_value(t, 0, 0, cw, ch, sys_color_value(COLOR_WINDOWFRAME));
            if (w->pressed) draw_frame_value(t, 1, 1, cw - 1, ch - 1, sys_color_value(COLOR_BTNSHADOW));
            // A pressed button shows its label one pixel lower and further right, inside a second,
            // darker frame.
            int off = w->pressed ? 1 : 0;
            draw_text_value(t, (cw - text_width(w->text, true)) / 2 + off, (ch - kCharH) / 2 + off, w->text,
                            sys_color_value(COLOR_BTNTEXT), nullptr, true);
        }
        EndPaint(h, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN:
        w->pressed = true;
        // Capture brings the release to this button even if the pointer has left it by then.
        us().capture = h;
        SetFocus(h);
        redraw_button(h, ODA_SELECT);
        return 0;
    case WM_LBUTTONUP: {
        // Capture ends in any case, but without a press on this button the release does nothing
        // more.
        bool was = w->pressed;
        us().capture = 0;
        if (!was) return 0;
        w->pressed = false;
        redraw_button(h, ODA_SELECT);
        // Positions are signed: with capture the release can lie left of or above the button, and
        // -5 must not be read as 65531.
        int x = int16_t(LOWORD(DWORD_PTR(lp))), y = int16_t(HIWORD(DWORD_PTR(lp)));
        // The redraw may have run the parent's code, which can destroy the button. A click counts
        // only if the release is inside it.
        Window* again = win_of(h);
        if (again && x >= 0 && y >= 0 && x < client_w(*again) && y < client_h(*again))
            send(again->parent, WM_COMMAND, WPARAM(again->id), MAKELPARAM(h, BN_CLICKED));
        return 0;
    }
    case WM_KEYDOWN:
        if (wp == VK_SPACE) {
            send(w->parent, WM_COMMAND, WPARAM(w->id), MAKELPARAM(h, BN_CLICKED));
            return 0;
        }
        break;
    case WM_SETTEXT:
        DefWindowProc(h, msg, wp, lp);
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    // Painting covers the button's whole area, so there is no background to erase.
    case WM_ERASEBKGND: return 1;
    default: break;
    }
    return DefWindowProc(h, msg, wp, lp);
}

LRESULT CALLBACK static_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = win_of(h);
    if (!w) return 0;
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        Target t;
        if (window_target(h, &t)) {
            int cw = client_w(*w), ch = client_h(*w);
            switch (w->style & 0x1F) {
            case SS_BLACKFRAME: draw_frame_value(t, 0, 0, cw, ch, sys_color_value(COLOR_WINDOWFRAME)); break;
            case SS_BLACKRECT: fill_rect_value(t, 0, 0, cw, ch, sys_color_value(COLOR_WINDOWFRAME)); break;
            case SS_GRAYFRAME: draw_frame_value(t, 0, 0, cw, ch, sys_color_value(COLOR_BTNSHADOW)); break;
            case SS_GRAYRECT: fill_rect_value(t, 0, 0, cw, ch, sys_color_value(COLOR_BTNSHADOW)); break;
            case SS_WHITEFRAME: draw_frame_value(t, 0, 0, cw, ch, sys_color_value(COLOR_WINDOW)); break;
            case SS_WHITERECT: fill_rect_value(t, 0, 0, cw, ch, sys_color_value(COLOR_WINDOW)); break;
            case SS_ICON: break;
            default: {  // text, on the dialog's colour
                uint32_t bg = sys_color_value(COLOR_WINDOW);
                fill_rect_value(t, 0, 0, cw, ch, bg);
                // Unless the style forbids it, an ampersand marks the underlined letter and is not
                // counted in the width.
                bool prefix = !(w->style & SS_NOPREFIX);
                int tw = text_width(w->text, prefix), kind = int(w->style & 0x1F);
                int x = kind == SS_CENTER ? (cw - tw) / 2 : kind == SS_RIGHT ? cw - tw : 0;
                draw_text_value(t, x, 0, w->text, sys_color_value(COLOR_WINDOWTEXT), nullptr, prefix);
                break;
            }
            }
        }
        EndPaint(h, &ps);
        return 0;
    }
    case WM_SETTEXT:
        DefWindowProc(h, msg, wp, lp);
        // Frames, rectangles and icons show no text. Only the text styles, at both ends of this
        // range, need a repaint.
        if ((w->style & 0x1F) <= SS_RIGHT || (w->style & 0x1F) >= SS_SIMPLE) InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    case WM_ERASEBKGND: return 1;
    default: break;
    }
    return DefWindowProc(h, msg, wp, lp);
}

LRESULT CALLBACK foreign_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProc(h, msg, wp, lp); }

void register_builtin(const char* name, WNDPROC proc, int extra) {
    Class c;
    c.name = name;
    c.builtin = true;
    c.wc.lpfnWndProc = proc;
    c.wc.cbWndExtra = extra;
    // A system colour is passed as a brush by its index plus one, so that 0 can mean no brush.
    c.wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
    us().classes[lower_name(name)] = c;
}

// ---------------------------------------------------------------------------------------------
// Message retrieval.
bool matches(const MSG& m, HWND hwnd, UINT first, UINT last) {
    // The window filter wants the exact handle: messages for children of hwnd do not pass. A range
    // of 0 to 0 lets every message number through.
    if (hwnd && m.hwnd != hwnd) return false;
    if (first == 0 && last == 0) return true;
    return m.message >= first && m.message <= last;
}

// Returns 0 and leaves client unset when no window is hit. On a frame or caption the client
// position lies outside the client area and can be negative.
HWND window_at(POINT p, POINT* client) {
    // The topmost visible top-level window holding the point, then its deepest child.
    HWND found = 0;
    for (auto it = us().z.rbegin(); it != us().z.rend() && !found; ++it) {
        Window* w = win_of(*it);
        if (!w || !shown(*w)) continue;
        if (p.x >= w->rect.left && p.x < w->rect.right && p.y >= w->rect.top && p.y < w->rect.bottom) found = *it;
    }
    if (!found) return 0;
    for (;;) {
        HWND deeper = 0;
        RECT cr;
        client_rect_screen(found, &cr);
        std::vector<HWND> kids = children_of(found);
        // Children made later lie over earlier ones, so the search goes backwards.
        for (auto it = kids.rbegin(); it != kids.rend() && !deeper; ++it) {
            Window* c = win_of(*it);
            if (!c || !c->visible) continue;
            int l = cr.left + c->rect.left, t = cr.top + c->rect.top;
            int r = cr.left + c->rect.right, b = cr.top + c->rect.bottom;
            if (p.x >= l && p.x < r && p.y >= t && p.y < b) deeper = *it;
        }
        if (!deeper) break;
        found = deeper;
    }
    RECT cr;
    client_rect_screen(found, &cr);
    *client = {p.x - cr.left, p.y - cr.top};
    return found;
}

bool enabled_chain(HWND h);

// Mouse input outside every client area: a press on a caption starts moving the window, which
// lands where the button is released; everything else outside client areas is dropped.
bool nonclient_input(const RawInput& ev) {
    auto& s = us();
    POINT p{ev.x, ev.y};
    // During a drag the mouse events are swallowed, and only the release moves the window.
    if (s.drag.hwnd) {
        if (ev.type == RawInput::Up) {
            // The drag is cleared before SetWindowPos, which sends messages whose handlers may
            // retrieve input again. A window at left 20 pressed at x 100 and released at x 130
            // ends at left 50.
            UserState::Drag d = s.drag;
            s.drag = {};
            if (win_of(d.hwnd))
                SetWindowPos(d.hwnd, 0, d.rect.left + p.x - d.start.x, d.rect.top + p.y - d.start.y, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER);
        }
        s.mouse = p;
        return true;
    }
    // A window with capture gets the mouse wherever it is, so frames and captions do not count
    // then.
    if (s.capture || ev.type == RawInput::KeyDown || ev.type == RawInput::KeyUp) return false;
    HWND top = 0;
    for (auto it = s.z.rbegin(); it != s.z.rend() && !top; ++it) {
        Window* w = win_of(*it);
        if (w && shown(*w) && p.x >= w->rect.left && p.x < w->rect.right && p.y >= w->rect.top && p.y < w->rect.bottom)
            top = *it;
    }
    if (!top) return false;
    RECT cr;
    client_rect_screen(top, &cr);
    // Inside the client area the event becomes an ordinary mouse message.
    if (p.x >= cr.left && p.x < cr.right && p.y >= cr.top && p.y < cr.bottom) return false;
    Window* w = win_of(top);
    int f = frame_of(w->style), c = caption_of(w->style);
    bool on_caption = c > 0 && p.y >= w->rect.top + f && p.y < w->rect.top + f + c;
    if (ev.type == RawInput::Down && on_caption && w->task == 1 && enabled_chain(top)) {
        if (top != s.active) activate(top);
        s.drag = {top, p, w->rect};
    }
    s.mouse = p;
    return true;
}

bool enabled_chain(HWND h) {
    // One disabled parent blocks its children. Owners are not looked at; DialogBoxParam disables
    // the owner itself for that reason.
    for (Window* w = win_of(h); w; w = is_child(*w) ? win_of(w->parent) : nullptr)
        if (!w->enabled) return false;
    return true;
}

// Turns the next raw input event into a message; false when there is none for this filter.
// Input events leave in order; under a window or range filter, the first event that passes it is
// taken and the others wait.
bool next_input(MSG* out, HWND hwnd, UINT first, UINT last, bool remove) {
    auto& s = us();
    // Index of the event under examination. Those before it did not pass the filter and stay
    // queued in order.
    size_t k = 0;
    auto drop = [&] { s.input.erase(s.input.begin() + ptrdiff_t(k)); };
    while (k < s.input.size()) {
        RawInput ev = s.input[k];
        MSG m;
        m.time = DWORD(pc::now_ms());
        m.pt = s.mouse;
        if (ev.type == RawInput::KeyDown || ev.type == RawInput::KeyUp) {
            bool down = ev.type == RawInput::KeyDown;
            // Keys go to the focus window, or to the active one if nothing has the focus.
            HWND target = s.focus && win_of(s.focus) ? s.focus : s.active;
            if (!target || !win_of(target) || win_of(target)->task != 1) {
                drop();  // nobody of this task to take it
                continue;
            }
            m.hwnd = target;
            bool sys = ev.alt || (ev.vk == VK_MENU);
            m.message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
            m.wParam = WPARAM(ev.vk);
            // Repeat count 1, bit 29 for Alt, and bits 30 and 31 for a release: letting a key go
            // without Alt gives C0000001h.
            m.lParam = LPARAM(1 | (ev.alt ? (1 << 29) : 0) | (down ? 0 : (3u << 30)));
            if (!matches(m, hwnd, first, last)) {
                ++k;
                continue;
            }
            // A peek without removal leaves the key state alone, or the same event would count
            // before the program has taken it.
            if (remove) {
                drop();
                s.keys[ev.vk & 0xFF] = down;
            }
            *out = m;
            return true;
        }
        // Only the oldest event may touch a frame, since one behind a waiting event would act out
        // of turn. Such an event is used up even when the caller only peeks.
        if (k == 0 && nonclient_input(ev)) {
            drop();
            continue;
        }
        POINT client;
        POINT p{ev.x, ev.y};
        // Capture goes before position; in that case the client position is worked out separately
        // below, as window_at was not asked.
        HWND target = s.capture && win_of(s.capture) ? s.capture : window_at(p, &client);
        if (s.capture && target == s.capture) {
            RECT cr;
            client_rect_screen(target, &cr);
            client = {p.x - cr.left, p.y - cr.top};
        }
        // A disabled window or one of another task gets nothing, and the event is lost, not kept
        // for later.
        if (!target || !enabled_chain(target) || win_of(target)->task != 1) {
            if (remove && k == 0) s.mouse = p;
            drop();
            continue;
        }
        m.hwnd = target;
        m.pt = p;
        m.message = ev.type == RawInput::Move ? WM_MOUSEMOVE : ev.type == RawInput::Down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        // The button flag is set for a press and for moves while it is held, but not for the
        // release.
        m.wParam = (ev.type == RawInput::Down || (ev.type == RawInput::Move && s.keys[VK_LBUTTON])) ? MK_LBUTTON : 0;
        m.lParam = MAKELPARAM(WORD(client.x), WORD(client.y));
        if (!matches(m, hwnd, first, last)) {
            ++k;
            continue;
        }
        if (remove) {
            drop();
            s.mouse = p;
            if (ev.type == RawInput::Down) s.keys[VK_LBUTTON] = true;
            if (ev.type == RawInput::Up) s.keys[VK_LBUTTON] = false;
            // A press activates the window before the press itself is returned, so the program
            // handles activation first. Focus that is already inside the window stays where it is.
            if (ev.type == RawInput::Down) {
                HWND top = top_level_of(target);
                if (top && top != s.active) {
                    activate(top);
                    if (!s.focus || top_level_of(s.focus) != top) set_focus_internal(top);
                }
            }
        }
        *out = m;
        return true;
    }
    return false;
}

// The oldest window paints first. The update flag is not cleared here, so WM_PAINT comes back
// until BeginPaint or ValidateRect has dealt with it.
bool next_paint(MSG* out, HWND hwnd, UINT first, UINT last) {
    std::vector<std::pair<uint64_t, HWND>> cands;
    for (auto& [h, w] : us().windows)
        if (w.h && w.has_update && w.task == 1 && shown(w)) cands.emplace_back(w.serial, h);
    std::sort(cands.begin(), cands.end());
    for (auto& [serial, h] : cands) {
        MSG m;
        m.hwnd = h;
        m.message = WM_PAINT;
        m.time = DWORD(pc::now_ms());
        m.pt = us().mouse;
        if (matches(m, hwnd, first, last)) {
            *out = m;
            return true;
        }
    }
    return false;
}

bool retrieve(MSG* out, HWND hwnd, UINT first, UINT last, bool remove) {
    auto& s = us();
    pc::delivery_point();
    // Due callbacks run before the queue is searched, so a message they post can be returned by
    // this same call.
    run_due_callbacks();
    for (auto it = s.posted.begin(); it != s.posted.end(); ++it) {
        if (!matches(*it, hwnd, first, last)) continue;
        *out = *it;
        if (remove) s.posted.erase(it);
        s.msg_time = out->time;
        return true;
    }
    // Quit passes only without a window filter and with a range that includes it. A peek that does
    // not remove leaves it pending.
    if (s.quit && hwnd == 0 && (first == 0 && last == 0 ? true : (WM_QUIT >= first && WM_QUIT <= last))) {
        MSG m;
        m.message = WM_QUIT;
        m.wParam = WPARAM(s.quit_code);
        m.time = DWORD(pc::now_ms());
        if (remove) s.quit = false;
        *out = m;
        return true;
    }
    if (next_input(out, hwnd, first, last, remove)) {
        s.msg_time = out->time;
        return true;
    }
    if (next_paint(out, hwnd, first, last)) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared with GDI and the capture.
bool window_target(HWND hwnd, Target* t) {
    if (hwnd == 0) {
        // Handle 0 draws on the desktop, which has a surface of its own and no offset.
        t->surface = &desktop_surface();
        t->ox = t->oy = 0;
        t->clip = {0, 0, t->surface->w, t->surface->h};
        t->screen = true;
        return true;
    }
    Window* w = win_of(hwnd);
    if (!w) return false;
    // Walk up to the top-level window, intersecting client areas on the way.
    int ox = 0, oy = 0;
    // Each step below moves this rectangle into the parent's coordinates and cuts it there. A
    // frameless child at 10, 10 in a window whose client area starts at 2, 22 ends with its origin
    // at 12, 32 on the surface.
    RECT clip{0, 0, client_w(*w), client_h(*w)};  // in hwnd's client coordinates
    Window* cur = w;
    while (is_child(*cur)) {
        Window* p = win_of(cur->parent);
        if (!p) return false;
        RECT cc = client_in_window(*cur);
        int dx = cur->rect.left + cc.left, dy = cur->rect.top + cc.top;  // in the parent's client
        ox += dx;
        oy += dy;
        clip.left = std::max(clip.left + dx, 0);
        clip.top = std::max(clip.top + dy, 0);
        clip.right = std::min(clip.right + dx, client_w(*p));
        clip.bottom = std::min(clip.bottom + dy, client_h(*p));
        cur = p;
    }
    RECT cc = client_in_window(*cur);
    ox += cc.left;
    oy += cc.top;
    t->surface = &cur->surface;
    t->ox = ox;
    t->oy = oy;
    t->clip = {clip.left + cc.left, clip.top + cc.top, clip.right + cc.left, clip.bottom + cc.top};
    // The surface is the last limit, so that no drawing goes beyond its pixels.
    t->clip.right = std::min(t->clip.right, cur->surface.w);
    t->clip.bottom = std::min(t->clip.bottom, cur->surface.h);
    t->screen = shown(*cur);
    return true;
}

Surface& desktop_surface() { return us().desktop; }

// Listed from bottom to top, so drawing them in this order lets the upper windows cover the lower.
// The surface pointers hold only while the windows exist.
std::vector<TopLevel> visible_top_levels() {
    std::vector<TopLevel> out;
    for (HWND h : us().z) {
        Window* w = win_of(h);
        if (w && w->visible && !w->minimized) out.push_back({h, w->rect, &w->surface, w->text});
    }
    return out;
}

void client_rect_screen(HWND hwnd, RECT* r) {
    Window* w = win_of(hwnd);
    if (!w) {
        *r = {};
        return;
    }
    RECT cc = client_in_window(*w);
    if (!is_child(*w)) {
        *r = {w->rect.left + cc.left, w->rect.top + cc.top, w->rect.left + cc.right, w->rect.top + cc.bottom};
        return;
    }
    RECT pr;
    // Goes up through the parents and adds each offset, as a child's rectangle counts from its
    // parent's client area. An unknown window gives an empty rectangle at 0, 0.
    client_rect_screen(w->parent, &pr);
    *r = {pr.left + w->rect.left + cc.left, pr.top + w->rect.top + cc.top, pr.left + w->rect.left + cc.right,
          pr.top + w->rect.top + cc.bottom};
}

HWND active_window() { return us().active; }

bool any_window_of_task() {
    for (auto& [h, w] : us().windows)
        if (w.h && w.task == 1) return true;
    return false;
}

// The oldest top-level window of the program that has no owner, or 0.
HWND main_window() {
    HWND best = 0;
    uint64_t serial = UINT64_MAX;
    for (auto& [h, w] : us().windows)
        if (w.h && w.task == 1 && !is_child(w) && !w.owner && w.serial < serial) best = h, serial = w.serial;
    return best;
}

void broadcast_palette_changed(HWND from) {
    auto& s = us();
    if (s.palette_depth >= 3) return;  // realisations answering realisations settle quickly
    // A window that answers by realising its own palette can start another broadcast from inside
    // this one; the depth ends that chain.
    ++s.palette_depth;
    // A copy, since handlers may reorder, create or destroy windows.
    std::vector<HWND> tops = s.z;
    for (HWND h : tops)
        if (win_of(h)) send(h, WM_PALETTECHANGED, from, 0);
    --s.palette_depth;
}

void fault_clear_user() {}

void user_reset() {
    auto& s = us();
    // Handles are freed while the old state still lists them. Windows vanish without WM_DESTROY,
    // as the program they belong to is no longer running.
    for (auto& [h, w] : s.windows) free_handle(h);
    for (auto& [h, m] : s.menus) free_handle(h);
    for (auto& [h, a] : s.accels) free_handle(h);
    for (auto& [k, h] : s.stock_cursors) free_handle(h);
    for (auto& [k, h] : s.icons) free_handle(h);
    Surface desktop = std::move(s.desktop);   // its storage is kept: resets come often in tests
    s = UserState{};
    s.desktop = std::move(desktop);
    // The class map is new at this point, so the built-in classes have to be entered again before
    // a window can be made.
    register_builtin("#32770", dialog_proc, kDlgExtra);
    register_builtin("BUTTON", button_proc, 0);
    register_builtin("STATIC", static_proc, 0);
    register_builtin("ROVKIT.FOREIGN", foreign_proc, 0);
    const auto& d = pc::Machine::desc();
    s.desktop.w = std::max(int(d.desktop_w), 0);
    s.desktop.h = std::max(int(d.desktop_h), 0);
    s.desktop.mono = false;
    s.desktop.px.resize(size_t(s.desktop.w) * size_t(s.desktop.h));
    fill_pixels(s.desktop.px.data(), s.desktop.px.size(), sys_color_value(COLOR_BACKGROUND));
    // Comes after the state is replaced, because the cursor handle is kept in the new table.
    s.cursor = LoadCursor(0, IDC_ARROW);
}

}  // namespace win::detail

using namespace win;
using namespace win::detail;

// ---------------------------------------------------------------------------------------------
// Classes and windows.
ATOM RegisterClass(const WNDCLASS* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
    std::string key = lower_name(wc->lpszClassName);
    // Names are compared without regard to case, and the built-in names are taken as well.
    if (us().classes.count(key)) return 0;
    Class c;
    c.name = wc->lpszClassName;
    c.wc = *wc;
    // A menu given by number is not stored; menu_name stays empty.
    c.menu_name = wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName) ? wc->lpszMenuName : "";
    c.wc.lpszClassName = nullptr;
    c.wc.lpszMenuName = nullptr;
    us().classes[key] = c;
    return ATOM(0xC000 + us().classes.size());
}

BOOL UnregisterClass(LPCSTR name, HINSTANCE) {
    if (!name) return FALSE;
    auto it = us().classes.find(lower_name(name));
    if (it == us().classes.end() || it->second.builtin) return FALSE;
    // A class in use cannot go: its windows still find their brush, cursor and class words by
    // name.
    for (auto& [h, w] : us().windows)
        if (w.h && same_name(w.cls, name)) return FALSE;
    us().classes.erase(it);
    return TRUE;
}

BOOL GetClassInfo(HINSTANCE, LPCSTR name, WNDCLASS* out) {
    Class* c = name ? find_class(name) : nullptr;
    if (!c || !out) return FALSE;
    *out = c->wc;
    return TRUE;
}

// Returns 0 for an unknown class, for a child without a valid parent and when the window refuses
// or destroys itself during creation. The messages come in the order WM_NCCREATE, WM_CREATE,
// WM_SIZE, WM_MOVE, and the window is shown last.
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y, int w, int h,
                    HWND parent, HMENU menu, HINSTANCE inst, void* param) {
    Class* c = className ? find_class(className) : nullptr;
    if (!c) {
        pc::tracef("CreateWindow: no class '%s'", className ? className : "");
        return 0;
    }
    bool child = (style & WS_CHILD) != 0;
    if (child && !win_of(parent)) return 0;
    const auto& d = pc::Machine::desc();
    if (!child) {
        // The default in x decides for y too, and the default in width for the height.
        if (x == CW_USEDEFAULT) {
            POINT p = default_position();
            x = p.x;
            y = p.y;
        }
        if (w == CW_USEDEFAULT) {
            // Three quarters of the desktop: 640 by 480 gives 480 by 360.
            w = int(d.desktop_w) * 3 / 4;
            h = int(d.desktop_h) * 3 / 4;
        }
    } else {
        if (x == CW_USEDEFAULT) x = y = 0;
        if (w == CW_USEDEFAULT) w = h = 0;
    }
    HWND hw = new_handle(Kind::Window);
    if (!hw) return 0;
    Window win;
    win.h = hw;
    win.cls = c->name;
    win.proc = c->wc.lpfnWndProc;
    // ShowWindow at the end sets the visible state, so that the first show sends its messages and
    // invalidates the window.
    win.style = style & ~WS_VISIBLE;
    win.exstyle = exStyle;
    if (child) {
        win.parent = parent;
        // For a child the menu parameter carries the control id.
        win.id = int(menu);
    } else {
        // For a top-level window the parent parameter names the owner, raised to its own top-level
        // window if it is a child.
        win.owner = top_level_of(parent);
    }
    win.rect = {x, y, x + std::clamp(w, 0, kMaxWindow), y + std::clamp(h, 0, kMaxWindow)};
    win.text = title ? title : "";
    win.inst = inst;
    win.extra.assign(size_t(std::max(c->wc.cbWndExtra, 0)), 0);
    win.serial = ++us().serial;
    win.minimized = (style & WS_MINIMIZE) != 0;
    // Stored before the first message, because the procedure will call back with this handle. The
    // reference taken below must not be used once messages have been sent.
    us().windows[hw] = std::move(win);
    Window& wr = us().windows[hw];
    take_mouse();
    alloc_surface(wr);
    if (!child) us().z.push_back(hw);
    CREATESTRUCT cs;
    cs.lpCreateParams = param;
    cs.hInstance = inst;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.cx = w;
    cs.cy = h;
    cs.x = x;
    cs.y = y;
    cs.style = LONG(style);
    cs.lpszName = title;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    // A zero answer here, or -1 from WM_CREATE, calls the creation off. The handler may have
    // destroyed the window already, so the handle is checked before it is destroyed here.
    if (send(hw, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0 && win_of(hw)) {
        DestroyWindow(hw);
        return 0;
    }
    if (!win_of(hw) || send(hw, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        if (win_of(hw)) DestroyWindow(hw);
        return 0;
    }
    if (!win_of(hw)) return 0;
    send(hw, WM_SIZE, SIZE_RESTORED, MAKELPARAM(WORD(client_w(*win_of(hw))), WORD(client_h(*win_of(hw)))));
    if (win_of(hw)) send(hw, WM_MOVE, 0, MAKELPARAM(WORD(x), WORD(y)));
    if (win_of(hw) && (style & WS_VISIBLE)) ShowWindow(hw, child ? SW_SHOWNA : SW_SHOWNORMAL);
    return win_of(hw) ? hw : 0;
}

HWND CreateWindow(LPCSTR className, LPCSTR title, DWORD style, int x, int y, int w, int h, HWND parent,
                  HMENU menu, HINSTANCE inst, void* param) {
    return CreateWindowEx(0, className, title, style, x, y, w, h, parent, menu, inst, param);
}

BOOL DestroyWindow(HWND hwnd) {
    Window* w = win_of(hwnd);
    if (!w) {
        pc::tracef("DestroyWindow: %04Xh is not a window", hwnd);
        return FALSE;
    }
    // Calls from the handlers below end here, so the entry stays in the map until this call erases
    // it.
    if (w->destroying) return TRUE;
    w->destroying = true;
    // Lets the loop of DialogBoxParam end if its dialog is destroyed directly.
    if (w->modal) w->ended = true;
    // Owned pop-ups first.
    std::vector<HWND> owned;
    // Collected first, because destroying a window changes the map.
    for (auto& [h, o] : us().windows)
        if (o.h && !is_child(o) && o.owner == hwnd) owned.push_back(h);
    for (HWND o : owned) DestroyWindow(o);
    if (win_of(hwnd) && win_of(hwnd)->visible) {
        win_of(hwnd)->visible = false;
        note_drawn();
    }
    // Activation moves on before WM_DESTROY, so another window is already active when the program
    // cleans up.
    if (!is_child(*win_of(hwnd))) activate_other(hwnd);
    else if (us().focus == hwnd) us().focus = 0;
    if (us().capture == hwnd) us().capture = 0;
    // The window hears WM_DESTROY before its children and WM_NCDESTROY after they are gone, so a
    // parent can still reach its controls in the first.
    send(hwnd, WM_DESTROY, 0, 0);
    for (HWND c : children_of(hwnd)) DestroyWindow(c);
    send(hwnd, WM_NCDESTROY, 0, 0);
    // Its DCs are released while the window and its surface still exist.
    release_window_dcs(hwnd);
    auto& z = us().z;
    z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
    if (Window* gone = win_of(hwnd); gone && gone->sysmenu) {
        us().menus.erase(gone->sysmenu);
        free_handle(gone->sysmenu);
    }
    us().windows.erase(hwnd);
    free_handle(hwnd);
    // A handler may have given the focus or activation back to the dying window.
    if (us().focus == hwnd) us().focus = 0;
    if (us().active == hwnd) us().active = 0;
    return TRUE;
}

BOOL IsWindow(HWND hwnd) { return win_of(hwnd) != nullptr; }
BOOL IsWindowVisible(HWND hwnd) {
    Window* w = win_of(hwnd);
    return w && shown(*w);
}
BOOL IsIconic(HWND hwnd) {
    Window* w = win_of(hwnd);
    return w && w->minimized;
}

// Returns whether the window was visible before. The handlers of the messages sent here may
// destroy it, hence the lookup after each one.
BOOL ShowWindow(HWND hwnd, int cmd) {
    Window* w = win_of(hwnd);
    if (!w) return FALSE;
    bool was = w->visible;
    switch (cmd) {
    case SW_HIDE:
        if (w->visible) {
            send(hwnd, WM_SHOWWINDOW, FALSE, 0);
            // The visible flag is changed only after WM_SHOWWINDOW, so the handler still sees the
            // old state.
            if ((w = win_of(hwnd)) == nullptr) return was;
            w->visible = false;
            note_drawn();
            if (!is_child(*w)) activate_other(hwnd);
        }
        return was;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
        if (!w->visible) {
            send(hwnd, WM_SHOWWINDOW, TRUE, 0);
            if ((w = win_of(hwnd)) == nullptr) return was;
            w->visible = true;
        }
        if (!w->minimized) {
            w->minimized = true;
            note_drawn();
            send(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
            // Only SW_MINIMIZE hands activation to another window; the other two variants leave
            // it.
            if (cmd == SW_MINIMIZE) activate_other(hwnd);
        }
        return was;
    default: break;
    }
    if (!w->visible) {
        send(hwnd, WM_SHOWWINDOW, TRUE, 0);
        if ((w = win_of(hwnd)) == nullptr) return was;
        w->visible = true;
        // Nothing was painted while the window was hidden, so the whole window needs painting.
        invalidate_all(*w, true);
        note_drawn();
    }
    if (w->minimized && (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL)) {
        w->minimized = false;
        invalidate_all(*w, true);
        send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(WORD(client_w(*w)), WORD(client_h(*w))));
        if ((w = win_of(hwnd)) == nullptr) return was;
    }
    if (cmd == SW_SHOWMAXIMIZED && !is_child(*w)) {
        const auto& d = pc::Machine::desc();
        SetWindowPos(hwnd, 0, 0, 0, int(d.desktop_w), int(d.desktop_h), SWP_NOZORDER | SWP_NOACTIVATE);
        if ((w = win_of(hwnd)) == nullptr) return was;
        send(hwnd, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(WORD(client_w(*w)), WORD(client_h(*w))));
        if ((w = win_of(hwnd)) == nullptr) return was;
    }
    // Commands outside this list, such as SW_SHOWNA, show the window without activating it.
    bool activates = cmd == SW_SHOWNORMAL || cmd == SW_SHOW || cmd == SW_RESTORE || cmd == SW_SHOWMAXIMIZED;
    if (!is_child(*w) && activates && w->enabled) {
        activate(hwnd);
        if (win_of(hwnd) && (!us().focus || top_level_of(us().focus) != hwnd)) set_focus_internal(hwnd);
    }
    return was;
}

// The insert-after handle is not used: without SWP_NOZORDER a top-level window goes to the top.
BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    Window* w = win_of(hwnd);
    if (!w) return FALSE;
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
        int wdt = r.right - r.left, hgt = r.bottom - r.top;
        // A move keeps the size. The size step below counts from the new corner, so both can apply
        // in one call.
        r = {x, y, x + wdt, y + hgt};
    }
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + std::clamp(cx, 0, kMaxWindow);
        r.bottom = r.top + std::clamp(cy, 0, kMaxWindow);
    }
    bool sized = (r.right - r.left) != (w->rect.right - w->rect.left) || (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
    bool moved = r.left != w->rect.left || r.top != w->rect.top;
    w->rect = r;
    // A new size gets a new surface, so the whole client area has to be drawn again; a plain move
    // keeps the pixels.
    if (sized) {
        alloc_surface(*w);
        invalidate_all(*w, true);
    }
    if (moved || sized) note_drawn();
    if (!is_child(*w) && !(flags & SWP_NOZORDER)) raise_top(hwnd);
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    if (!win_of(hwnd)) return TRUE;
    if (!is_child(*win_of(hwnd)) && !(flags & SWP_NOACTIVATE) && win_of(hwnd)->visible) activate(hwnd);
    WINDOWPOS wp;
    wp.hwnd = hwnd;
    wp.x = r.left;
    wp.y = r.top;
    wp.cx = r.right - r.left;
    wp.cy = r.bottom - r.top;
    // The flags report what really changed. Setting the same position again adds SWP_NOMOVE, and
    // DefWindowProc then sends no WM_MOVE.
    wp.flags = flags | (moved ? 0 : SWP_NOMOVE) | (sized ? 0 : SWP_NOSIZE);
    send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL) {
    return SetWindowPos(hwnd, 0, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Goes through the window procedure, so controls can repaint and a subclass sees the change.
void SetWindowText(HWND hwnd, LPCSTR text) { SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); }

int GetWindowText(HWND hwnd, LPSTR buf, int size) {
    return int(SendMessage(hwnd, WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(buf)));
}

void GetClientRect(HWND hwnd, RECT* r) {
    if (!r) return;
    Window* w = win_of(hwnd);
    if (hwnd == 0) {
        *r = {0, 0, desktop_surface().w, desktop_surface().h};
        return;
    }
    *r = w ? RECT{0, 0, client_w(*w), client_h(*w)} : RECT{};
}

void GetWindowRect(HWND hwnd, RECT* r) {
    if (!r) return;
    Window* w = win_of(hwnd);
    if (!w) {
        *r = hwnd == 0 ? RECT{0, 0, desktop_surface().w, desktop_surface().h} : RECT{};
        return;
    }
    if (!is_child(*w)) {
        *r = w->rect;
        return;
    }
    RECT pr;
    client_rect_screen(w->parent, &pr);
    *r = {pr.left + w->rect.left, pr.top + w->rect.top, pr.left + w->rect.right, pr.top + w->rect.bottom};
}

void ClientToScreen(HWND hwnd, POINT* p) {
    RECT r;
    // Handle 0 and unknown windows give an origin of 0, 0, which leaves the point as it is.
    client_rect_screen(hwnd, &r);
    if (p) p->x += r.left, p->y += r.top;
}

void ScreenToClient(HWND hwnd, POINT* p) {
    RECT r;
    client_rect_screen(hwnd, &r);
    if (p) p->x -= r.left, p->y -= r.top;
}

namespace {
bool extra_range(Window& w, int index, int bytes, const char* call) {
    // The whole value must fit: with 30 extra bytes a 4-byte access can start at 26 at the latest.
    // A miss is reported, and the caller returns 0 and changes nothing.
    if (index >= 0 && size_t(index) + size_t(bytes) <= w.extra.size()) return true;
    char buf[120];
    std::snprintf(buf, sizeof buf, "%s: index %d outside the %zu extra bytes of window %04Xh", call, index,
                  w.extra.size(), w.h);
    report(buf);
    return false;
}
}  // namespace

LONG_PTR GetWindowLong(HWND hwnd, int index) {
    Window* w = win_of(hwnd);
    if (!w) return 0;
    switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    // The show state is held in flags, so it is merged into the style for the program.
    case GWL_STYLE: return LONG_PTR(LONG(w->style | (w->visible ? WS_VISIBLE : 0) | (w->minimized ? WS_MINIMIZE : 0)));
    case GWL_EXSTYLE: return LONG_PTR(w->exstyle);
    default: break;
    }
    if (!extra_range(*w, index, 4, "GetWindowLong")) return 0;
    LONG v;
    // Copied bytewise, since the program's offset need not be aligned.
    std::memcpy(&v, &w->extra[size_t(index)], 4);
    return v;
}

LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value) {
    Window* w = win_of(hwnd);
    if (!w) return 0;
    LONG_PTR old;
    switch (index) {
    case GWL_WNDPROC:
        // The old procedure goes back to the caller, who passes it to CallWindowProc to reach the
        // earlier behaviour.
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
    case GWL_STYLE:
        old = LONG_PTR(LONG(w->style));
        // The visible and minimised bits are ignored here; those states change through ShowWindow.
        w->style = DWORD(value) & ~(WS_VISIBLE | WS_MINIMIZE);
        return old;
    case GWL_EXSTYLE:
        old = LONG_PTR(w->exstyle);
        w->exstyle = DWORD(value);
        return old;
    default: break;
    }
    if (!extra_range(*w, index, 4, "SetWindowLong")) return 0;
    LONG o, v = LONG(value);
    std::memcpy(&o, &w->extra[size_t(index)], 4);
    std::memcpy(&w->extra[size_t(index)], &v, 4);
    return o;
}

WORD GetWindowWord(HWND hwnd, int index) {
    Window* w = win_of(hwnd);
    if (!w) return 0;
    switch (index) {
    case GWW_ID: return WORD(w->id);
    case GWW_HINSTANCE: return w->inst;
    case GWW_HWNDPARENT: return is_child(*w) ? w->parent : w->owner;
    default: break;
    }
    if (!extra_range(*w, index, 2, "GetWindowWord")) return 0;
    WORD v;
    std::memcpy(&v, &w->extra[size_t(index)], 2);
    return v;
}

WORD SetWindowWord(HWND hwnd, int index, WORD value) {
    Window* w = win_of(hwnd);
    if (!w) return 0;
    WORD old;
    if (index == GWW_ID) {
        old = WORD(w->id);
        w->id = value;
        return old;
    }
    if (!extra_range(*w, index, 2, "SetWindowWord")) return 0;
    std::memcpy(&old, &w->extra[size_t(index)], 2);
    std::memcpy(&w->extra[size_t(index)], &value, 2);
    return old;
}

WORD GetClassWord(HWND hwnd, int index) {
    Window* w = win_of(hwnd);
    // Class values are read from the class and not from the window, so a subclassed window still
    // reports the class's own procedure through GetClassLong.
    Class* c = w ? find_class(w->cls) : nullptr;
    if (!c) return 0;
    switch (index) {
    case GCW_HMODULE: return c->wc.hInstance;
    case GCW_HBRBACKGROUND: return c->wc.hbrBackground;
    case GCW_HCURSOR: return c->wc.hCursor;
    case GCW_HICON: return c->wc.hIcon;
    case GCW_CBWNDEXTRA: return WORD(c->wc.cbWndExtra);
    case GCW_CBCLSEXTRA: return WORD(c->wc.cbClsExtra);
    case GCW_STYLE: return WORD(c->wc.style);
    default: return 0;
    }
}

LONG_PTR GetClassLong(HWND hwnd, int index) {
    Window* w = win_of(hwnd);
    Class* c = w ? find_class(w->cls) : nullptr;
    if (!c) return 0;
    if (index == GCL_WNDPROC) return reinterpret_cast<LONG_PTR>(c->wc.lpfnWndProc);
    return GetClassWord(hwnd, index);
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!proc) return 0;
    return proc(hwnd, msg, wParam, lParam);
}

// Takes the procedure in the form in which SetWindowLong returns it.
LRESULT CallWindowProc(LONG_PTR proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return CallWindowProc(reinterpret_cast<WNDPROC>(proc), hwnd, msg, wParam, lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = win_of(hwnd);
    if (!w) return 0;
    switch (msg) {
    case WM_NCCREATE: return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // The empty pair clears the update area. Without it a window that does not handle WM_PAINT
        // would be offered it again without end.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        Class* c = find_class(w->cls);
        HBRUSH br = c ? c->wc.hbrBackground : 0;
        // No brush means nothing was erased; BeginPaint passes that on in fErase.
        if (!br) return 0;
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(HDC(wParam), &r, br);
        return 1;
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SETTEXT:
        w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
        // The title is drawn on the surface straight away, as frames are not part of WM_PAINT.
        draw_nonclient(*w);
        return TRUE;
    case WM_GETTEXT: {
        auto* buf = reinterpret_cast<LPSTR>(lParam);
        int size = int(wParam);
        if (!buf || size <= 0) return 0;
        // Room is kept for the zero: "Score" in a buffer of 5 becomes "Scor" and returns 4.
        int n = int(std::min<size_t>(w->text.size(), size_t(size - 1)));
        std::memcpy(buf, w->text.data(), size_t(n));
        buf[n] = 0;
        return n;
    }
    case WM_GETTEXTLENGTH: return LRESULT(w->text.size());
    // WM_MOVE and WM_SIZE come from here after SetWindowPos, so a program that handles this
    // message itself does not get them.
    case WM_WINDOWPOSCHANGED: {
        const auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (!wp) return 0;
        if (!(wp->flags & SWP_NOMOVE)) {
            RECT cr;
            client_rect_screen(hwnd, &cr);
            send(hwnd, WM_MOVE, 0, MAKELPARAM(WORD(cr.left), WORD(cr.top)));
        }
        if (!(wp->flags & SWP_NOSIZE) && win_of(hwnd)) {
            Window* ww = win_of(hwnd);
            send(hwnd, WM_SIZE, ww->minimized ? SIZE_MINIMIZED : SIZE_RESTORED,
                 MAKELPARAM(WORD(client_w(*ww)), WORD(client_h(*ww))));
        }
        return 0;
    }
    case WM_SYSCOMMAND:
        // The low four bits are reserved for the system and are masked off before the command is
        // compared.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: send(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_SHOWMAXIMIZED); break;
        default: break;
        }
        return 0;
    case WM_SYSKEYDOWN:
        if (wParam == VK_F1 + 3) send(top_level_of(hwnd), WM_SYSCOMMAND, SC_CLOSE, 0);  // Alt+F4
        return 0;
    case WM_ACTIVATE:
        // An activated window takes the focus unless a control inside it has it already.
        if (LOWORD(wParam) && !is_child(*w) && (!us().focus || top_level_of(us().focus) != hwnd)) set_focus_internal(hwnd);
        return 0;
    case WM_SETCURSOR: {
        Class* c = find_class(w->cls);
        if (c && c->wc.hCursor) us().cursor = c->wc.hCursor;
        return 0;
    }
    default: return 0;
    }
}

HWND GetParent(HWND hwnd) {
    Window* w = win_of(hwnd);
    if (!w) return 0;
    return is_child(*w) ? w->parent : w->owner;
}

HWND SetActiveWindow(HWND hwnd) {
    HWND old = us().active;
    Window* w = win_of(hwnd);
    if (!w || is_child(*w)) return old;
    activate(hwnd);
    // Covers windows whose own procedure did not set the focus on WM_ACTIVATE.
    if (win_of(hwnd) && (!us().focus || top_level_of(us().focus) != hwnd)) set_focus_internal(hwnd);
    return old;
}

HWND GetActiveWindow() { return us().active; }

HWND SetFocus(HWND hwnd) {
    HWND old = us().focus;
    if (hwnd && !win_of(hwnd)) return old;
    if (hwnd) {
        HWND top = top_level_of(hwnd);
        // The top-level window is activated first, so the focus never goes to an inactive window
        // by this path. Activation may put the focus on the window itself, and the call below then
        // moves it on to hwnd.
        if (top != us().active) activate(top);
    }
    set_focus_internal(hwnd);
    return old;
}

HWND GetFocus() { return us().focus; }

HTASK GetWindowTask(HWND hwnd) {
    Window* w = win_of(hwnd);
    return w ? w->task : 0;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Window* w = win_of(hwnd);
    if (!w) return FALSE;
    bool was_disabled = !w->enabled;
    w->enabled = enable != 0;
    // WM_ENABLE is sent only on a real change. The result tells whether the window was disabled
    // before the call.
    if (was_disabled == !w->enabled) return was_disabled;
    send(hwnd, WM_ENABLE, enable, 0);
    return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Window* w = win_of(hwnd);
    return w && w->enabled;
}

HWND WindowFromPoint(POINT p) {
    POINT c;
    return window_at(p, &c);
}

HWND GetDesktopWindow() { return 0; }

// ---------------------------------------------------------------------------------------------
// The message queue.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last) {
    // Blocks until a message passes the filter. FALSE means WM_QUIT or a null pointer.
    if (!msg) return FALSE;
    for (;;) {
        if (retrieve(msg, hwnd, first, last, true)) {
            if (msg->message == WM_QUIT) maybe_capture_idle();  // the last frame before the end
            return msg->message != WM_QUIT;
        }
        // Nothing is left to do at this point, so the screen shows a finished state that can be
        // captured.
        maybe_capture_idle();
        host::wait_for_input("GetMessage");
    }
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    if (!msg) return FALSE;
    if (retrieve(msg, hwnd, first, last, (remove & PM_REMOVE) != 0)) return TRUE;
    maybe_capture_idle();
    // An empty poll lets a manual clock move on; otherwise a program that loops on PeekMessage
    // would wait for a time that never comes.
    poll_advance();
    return FALSE;
}

BOOL WaitMessage() {
    MSG m;
    for (;;) {
        // Looks without removing, so the message is still there for the program.
        if (retrieve(&m, 0, 0, 0, false)) return TRUE;
        maybe_capture_idle();
        host::wait_for_input("WaitMessage");
    }
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    auto& s = us();
    // Uses the key state as of the messages taken so far, which matches the key-down in hand.
    int ch = vk_to_char(int(msg->wParam), s.keys[VK_SHIFT], s.keys[VK_CONTROL]);
    if (!ch) return FALSE;
    MSG c = *msg;
    c.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    c.wParam = WPARAM(ch);
    // Put at the front, so the character follows its key-down directly and comes before messages
    // posted earlier.
    s.posted.push_front(c);
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    Window* w = win_of(msg->hwnd);
    if (!w) return 0;
    // Nested message loops may have changed the time, so it is set again for the message about to
    // be handled.
    us().msg_time = msg->time;
    if (msg->message == WM_PAINT) {
        LRESULT r = send(msg->hwnd, WM_PAINT, 0, 0);
        return r;
    }
    return send(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A message without a window is allowed. It reaches the program's loop, but DispatchMessage
    // passes it to nobody.
    if (hwnd && !win_of(hwnd)) return FALSE;
    MSG m;
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = DWORD(pc::now_ms());
    m.pt = us().mouse;
    us().posted.push_back(m);
    return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == HWND_BROADCAST) {
        // A copy of the list, as a handler may create, destroy or raise windows.
        std::vector<HWND> tops = us().z;
        for (HWND h : tops) send(h, msg, wParam, lParam);
        return 0;
    }
    return send(hwnd, msg, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    // Takes effect when the posted queue has run dry for the caller's filter; a second call only
    // changes the code.
    us().quit = true;
    us().quit_code = exitCode;
}

BOOL InSendMessage() { return FALSE; }
DWORD GetMessageTime() { return us().msg_time; }

int GetKeyState(int vk) {
    if (vk < 0 || vk > 255) return 0;
    // The high bit is sign-extended, so a program can test for a negative value.
    return us().keys[vk] ? int(int16_t(0x8000)) : 0;
}

// ---------------------------------------------------------------------------------------------
// Painting.
BOOL InvalidateRect(HWND hwnd, const RECT* r, BOOL erase) {
    if (hwnd == 0) {
        // Handle 0 marks every window for painting.
        for (auto& [h, w] : us().windows)
            if (w.h) invalidate_all(w, erase != 0);
        return TRUE;
    }
    Window* w = win_of(hwnd);
    if (!w) return FALSE;
    RECT c{0, 0, client_w(*w), client_h(*w)};
    RECT n = r ? RECT{std::max(r->left, 0), std::max(r->top, 0), std::min(r->right, c.right), std::min(r->bottom, c.bottom)} : c;
    // An area wholly outside the client area changes nothing and still counts as success.
    if (n.left >= n.right || n.top >= n.bottom) return TRUE;
    if (w->has_update) {
        // The areas merge into one enclosing rectangle: 0, 0, 10, 10 and 50, 50, 60, 60 give 0, 0,
        // 60, 60.
        w->update = {std::min(w->update.left, n.left), std::min(w->update.top, n.top), std::max(w->update.right, n.right),
                     std::max(w->update.bottom, n.bottom)};
    } else {
        w->update = n;
        w->has_update = true;
    }
    if (erase) w->erase = true;
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* r) {
    Window* w = win_of(hwnd);
    if (!w) return FALSE;
    // One rectangle cannot hold a hole, so the update goes away only when it is covered
    // completely; a smaller area leaves it as it was.
    if (!r || (r->left <= w->update.left && r->top <= w->update.top && r->right >= w->update.right &&
               r->bottom >= w->update.bottom)) {
        w->has_update = false;
        w->erase = false;
    }
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    Window* w = win_of(hwnd);
    if (!w) return FALSE;
    // Sent directly, past the queue, and the parent goes before its children so that they draw
    // over it.
    if (w->has_update && shown(*w)) send(hwnd, WM_PAINT, 0, 0);
    for (HWND c : children_of(hwnd)) UpdateWindow(c);
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* r, BOOL) {
    Window* w = win_of(hwnd);
    if (!w) return FALSE;
    if (r) *r = w->has_update ? w->update : RECT{};
    return w->has_update;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    Window* w = win_of(hwnd);
    if (!w || !ps) return 0;
    RECT upd = w->has_update ? w->update : RECT{};
    bool erase = w->erase;
    // Cleared before any drawing, so an InvalidateRect made while painting asks for a new WM_PAINT
    // and is not lost.
    w->has_update = false;
    w->erase = false;
    HDC dc = make_window_dc(hwnd, true, &upd);
    *ps = PAINTSTRUCT{};
    ps->hdc = dc;
    ps->rcPaint = upd;
    ps->fErase = erase;
    // fErase stays set only if the handler answers 0, which tells the program to erase the
    // background itself.
    if (erase) ps->fErase = send(hwnd, WM_ERASEBKGND, dc, 0) == 0;
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* ps) {
    if (!ps) return FALSE;
    // The DC must be one that BeginPaint made; one from GetDC is reported and refused.
    if (!release_dc(ps->hdc, true)) {
        report("EndPaint: the PAINTSTRUCT holds no DC of BeginPaint");
        return FALSE;
    }
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    // The fault switch comes first, so a refusal can be tested with a valid window as well.
    if (getdc_fails()) return 0;
    if (hwnd && !win_of(hwnd)) return 0;
    return make_window_dc(hwnd, false, nullptr);
}

int ReleaseDC(HWND, HDC hdc) {
    if (hdc == 0) return 0;
    if (!release_dc(hdc, false)) {
        char buf[120];
        std::snprintf(buf, sizeof buf, "ReleaseDC: %04Xh is not a DC of GetDC (%s)", hdc, kind_name(kind_of(hdc)));
        report(buf);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Dialogs.
namespace {
// Dialog units: a quarter of the system font's cell width, an eighth of its height.
constexpr int du_x(int v) { return v * kCharW / 4; }
constexpr int du_y(int v) { return v * kCharH / 8; }

HWND create_dialog(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param, bool modal) {
    const DialogTemplate* t = find_dialog(inst, name);
    if (!t) {
        pc::tracef("dialog '%s' not found", resource_name(name).c_str());
        return 0;
    }
    DWORD style = t->style;
    std::string cls = t->class_name.empty() ? "#32770" : t->class_name;
    int cw = du_x(t->cx), ch = du_y(t->cy);
    int f = frame_of(style), c = caption_of(style);
    // The template gives the client size and the frame is added: 100 by 50 with frame 2 and
    // caption 20 makes a window of 104 by 74.
    int ww = cw + 2 * f, wh = ch + 2 * f + c;
    int x, y;
    if (t->x == CW_USEDEFAULT) {
        x = CW_USEDEFAULT;
        y = 0;
    } else {
        x = du_x(t->x);
        y = du_y(t->y);
        // Template positions count from the owner's client area unless the style asks for screen
        // coordinates.
        if (owner && win_of(owner) && !(style & DS_ABSALIGN)) {
            RECT cr;
            client_rect_screen(owner, &cr);
            x += cr.left;
            y += cr.top;
        }
    }
    HWND parent = (style & WS_CHILD) ? owner : owner;
    // Created hidden, so it appears only when its controls exist and WM_INITDIALOG has filled
    // them.
    HWND d = CreateWindowEx(0, cls.c_str(), t->caption.c_str(), style & ~WS_VISIBLE, x, y, ww, wh, parent, 0, inst,
                            nullptr);
    if (!d) return 0;
    Window* w = win_of(d);
    w->dialog = true;
    w->dlgproc = proc;
    w->modal = modal;
    HWND first_tab = 0;
    for (const DialogItem& it : t->items) {
        DWORD cs = it.style | WS_CHILD | WS_VISIBLE;
        int ix = du_x(it.x), iy = du_y(it.y), iw = du_x(it.cx), ih = du_y(it.cy);
        std::string icls = it.class_name.empty() ? "STATIC" : it.class_name;
        // An icon control is 32 by 32 whatever size the template gives.
        if (same_name(icls, "STATIC") && (cs & 0x1F) == SS_ICON) iw = ih = 32;
        HWND ctl = CreateWindowEx(0, icls.c_str(), it.text.c_str(), cs, ix, iy, iw, ih, d, HMENU(it.id), inst, nullptr);
        if (!win_of(d)) return 0;
        if (ctl && !first_tab && (cs & WS_TABSTOP)) first_tab = ctl;
    }
    LRESULT r = send(d, WM_INITDIALOG, first_tab, param);
    if (!win_of(d)) return 0;
    if (style & WS_VISIBLE) ShowWindow(d, SW_SHOWNORMAL);
    if (r && first_tab && win_of(first_tab)) SetFocus(first_tab);
    pc::tracef("dialog %s shown", resource_name(name).c_str());
    return win_of(d) ? d : 0;
}
}  // namespace

HWND CreateDialog(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc) {
    return create_dialog(inst, name, owner, proc, 0, false);
}

HWND CreateDialogParam(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    return create_dialog(inst, name, owner, proc, param, false);
}

int DialogBoxParam(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    HWND d = create_dialog(inst, name, owner, proc, param, true);
    if (!d) return -1;
    // Only an owner that was enabled is disabled and later enabled again, so one dialog opened
    // over another does not free the owner too early.
    bool owner_was_enabled = owner && win_of(owner) && win_of(owner)->enabled;
    if (owner_was_enabled) EnableWindow(owner, FALSE);
    if (win_of(d) && !win_of(d)->visible) ShowWindow(d, SW_SHOWNORMAL);
    int result = -1;
    // Looked up on each turn, as any message may destroy the dialog. In that case, and on a quit,
    // there is no given result and the value stays as it was.
    while (Window* w = win_of(d)) {
        if (w->ended) break;
        MSG m;
        if (!GetMessage(&m, 0, 0, 0)) {
            PostQuitMessage(int(m.wParam));  // the quit belongs to the program's own loop
            break;
        }
        if (!IsDialogMessage(d, &m)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
    // The dialog is destroyed here and not in EndDialog, so its procedure can finish the message
    // in which it ended.
    if (Window* w = win_of(d)) {
        result = w->result;
        w->modal = false;
        DestroyWindow(d);
    }
    if (owner_was_enabled && win_of(owner)) {
        EnableWindow(owner, TRUE);
        SetActiveWindow(owner);
    }
    return result;
}

int DialogBox(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc) { return DialogBoxParam(inst, name, owner, proc, 0); }

BOOL EndDialog(HWND dlg, int result) {
    Window* w = win_of(dlg);
    if (!w || !w->dialog) return FALSE;
    w->result = result;
    w->ended = true;
    // A modeless dialog is only hidden; destroying it is left to the program. A modal one is taken
    // down by its loop.
    if (!w->modal) ShowWindow(dlg, SW_HIDE);
    return TRUE;
}

HWND GetDlgItem(HWND dlg, int id) {
    // Direct children only; with equal ids the control created first is found.
    for (HWND c : children_of(dlg))
        if (Window* w = win_of(c); w && w->id == id) return c;
    return 0;
}

int GetDlgCtrlID(HWND hwnd) {
    Window* w = win_of(hwnd);
    return w && is_child(*w) ? w->id : 0;
}

void SetDlgItemText(HWND dlg, int id, LPCSTR text) {
    HWND c = GetDlgItem(dlg, id);
    if (c) SetWindowText(c, text);
}

int GetDlgItemText(HWND dlg, int id, LPSTR buf, int size) {
    HWND c = GetDlgItem(dlg, id);
    if (!c) {
        // A missing control still leaves the caller a valid empty string.
        if (buf && size > 0) buf[0] = 0;
        return 0;
    }
    return GetWindowText(c, buf, size);
}

LRESULT SendDlgItemMessage(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dlg, id);
    return c ? SendMessage(c, msg, wParam, lParam) : 0;
}

// TRUE means the message has been dealt with, so the caller must not dispatch it again.
BOOL IsDialogMessage(HWND dlg, MSG* msg) {
    if (!msg || !win_of(dlg)) return FALSE;
    if (msg->hwnd != dlg && top_level_of(msg->hwnd) != dlg) return FALSE;
    if (msg->message == WM_KEYDOWN) {
        if (msg->wParam == VK_RETURN) {
            // Return and Escape act as a click on the control with that id; if the dialog has no
            // such button, the command is still sent with a zero handle.
            SendMessage(dlg, WM_COMMAND, IDOK, MAKELPARAM(GetDlgItem(dlg, IDOK), BN_CLICKED));
            return TRUE;
        }
        if (msg->wParam == VK_ESCAPE) {
            SendMessage(dlg, WM_COMMAND, IDCANCEL, MAKELPARAM(GetDlgItem(dlg, IDCANCEL), BN_CLICKED));
            return TRUE;
        }
    }
    if (msg->message == WM_CHAR && (msg->wParam == '\r' || msg->wParam == 0x1B)) return TRUE;
    TranslateMessage(msg);
    DispatchMessage(msg);
    return TRUE;
}

LRESULT DefDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_CLOSE:
        // Closing takes the same path as the Cancel button. It is posted, so the dialog ends from
        // the message loop.
        PostMessage(dlg, WM_COMMAND, IDCANCEL, MAKELPARAM(GetDlgItem(dlg, IDCANCEL), BN_CLICKED));
        return 0;
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(dlg, &r);
        FillRect(HDC(wParam), &r, HBRUSH(COLOR_WINDOW + 1));
        return 1;
    }
    default: return DefWindowProc(dlg, msg, wParam, lParam);
    }
}

void MapDialogRect(HWND, RECT* r) {
    if (!r) return;
    *r = {du_x(r->left), du_y(r->top), du_x(r->right), du_y(r->bottom)};
}

namespace {
std::vector<int> box_buttons(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
    }
}
}  // namespace

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    std::vector<int> buttons = box_buttons(type);
    // Bits 8 and 9 choose the default button counted from 0: a Yes/No box with 100h in its type
    // answers No. A number past the last button falls back to the first.
    size_t def = (type >> 8) & 3;
    int answer = buttons[def < buttons.size() ? def : 0];
    int given;
    // No window opens. A prepared answer is used only if the box has that button, and the call is
    // recorded with the answer it returned.
    bool scripted = next_box_answer(&given);
    const char* how = "default";
    if (scripted) {
        if (std::find(buttons.begin(), buttons.end(), given) != buttons.end()) {
            answer = given;
            how = "answered";
        } else {
            how = "default (the scripted answer is not a button of this box)";
        }
    }
    std::string cap = caption ? caption : "Error";
    std::string txt = text ? text : "";
    us().boxes.push_back({owner, txt, cap, type, answer});
    pc::tracef("message box \"%s\": \"%s\" -> %d (%s)", cap.c_str(), txt.c_str(), answer, how);
    return answer;
}

void MessageBeep(UINT) {}

// ---------------------------------------------------------------------------------------------
// Menus, accelerators, resources, cursors, help, system values.
HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
    Window* w = win_of(hwnd);
    if (!w) return 0;
    // Reverting drops the window's own copy, and the next plain call builds a fresh one.
    if (revert) {
        if (w->sysmenu) {
            us().menus.erase(w->sysmenu);
            free_handle(w->sysmenu);
            w->sysmenu = 0;
        }
        return 0;
    }
    // Built on first use. TranslateAccelerator looks in this copy, so a program that never asks
    // for it gets its commands as WM_COMMAND.
    if (!w->sysmenu) {
        w->sysmenu = new_handle(Kind::Menu);
        Menu m;
        m.items = {{MF_STRING, SC_RESTORE, "&Restore"}, {MF_STRING, SC_MOVE, "&Move"},
                   {MF_STRING, SC_SIZE, "&Size"},       {MF_STRING, SC_MINIMIZE, "Mi&nimize"},
                   {MF_STRING, SC_MAXIMIZE, "Ma&ximize"}, {MF_SEPARATOR, 0, ""},
                   {MF_STRING, SC_CLOSE, "&Close"}};
        us().menus[w->sysmenu] = m;
    }
    return w->sysmenu;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT id, LPCSTR text) {
    auto it = us().menus.find(menu);
    if (it == us().menus.end()) return FALSE;
    // A separator has no text, and with MF_BITMAP the parameter is not a string and must not be
    // read as one.
    it->second.items.push_back({flags, id, (text && !(flags & (MF_SEPARATOR | MF_BITMAP))) ? text : ""});
    return TRUE;
}

HACCEL LoadAccelerators(HINSTANCE inst, LPCSTR name) {
    const AcceleratorTable* t = find_accelerators(inst, name);
    if (!t) return 0;
    HACCEL h = new_handle(Kind::Accel);
    us().accels[h] = t;
    return h;
}

int TranslateAccelerator(HWND hwnd, HACCEL accel, MSG* msg) {
    auto it = us().accels.find(accel);
    if (it == us().accels.end() || !msg || !win_of(hwnd)) return 0;
    auto& s = us();
    bool key = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    bool chr = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
    if (!key && !chr) return 0;
    for (const Accelerator& a : it->second->entries) {
        bool hit;
        if (a.flags & FVIRTKEY) {
            // Modifiers must match exactly in both directions: an entry for Ctrl+S does not answer
            // to Ctrl+Shift+S.
            hit = key && a.key == msg->wParam && bool(a.flags & FCONTROL) == s.keys[VK_CONTROL] &&
                  bool(a.flags & FSHIFT) == s.keys[VK_SHIFT] && bool(a.flags & FALT) == s.keys[VK_MENU];
        } else {
            // An entry without FVIRTKEY compares the character itself, which already includes the
            // effect of Shift and Control.
            hit = chr && a.key == msg->wParam;
        }
        if (!hit) continue;
        Window* w = win_of(hwnd);
        bool sys = false;
        // A command that is also in the system menu goes out as WM_SYSCOMMAND. The 1 in the high
        // word of the other message marks an accelerator, not a menu choice.
        if (w->sysmenu)
            for (const MenuItem& mi : s.menus[w->sysmenu].items)
                if (mi.id == a.command && !(mi.flags & MF_SEPARATOR)) sys = true;
        if (sys) SendMessage(hwnd, WM_SYSCOMMAND, a.command, 0);
        else SendMessage(hwnd, WM_COMMAND, a.command, MAKELPARAM(0, 1));
        return 1;
    }
    return 0;
}

HICON LoadIcon(HINSTANCE inst, LPCSTR name) {
    std::string key;
    if (inst == 0) {
        if (!name || !IS_INTRESOURCE(name)) return 0;
        key = "system" + resource_name(name);
    } else {
        if (!has_icon(inst, name)) return 0;
        // The key joins module and name, so loading the same icon again returns the same handle.
        key = std::to_string(inst) + ":" + lower_name(resource_name(name));
    }
    auto& icons = us().icons;
    auto it = icons.find(key);
    if (it != icons.end()) return it->second;
    HICON h = new_handle(Kind::Icon);
    icons[key] = h;
    return h;
}

HCURSOR LoadCursor(HINSTANCE inst, LPCSTR name) {
    if (inst != 0 || !name || !IS_INTRESOURCE(name)) return 0;  // the programs use the system's cursors only
    uintptr_t id = reinterpret_cast<uintptr_t>(name);
    if (id < 32512 || id > 32516) return 0;
    auto& m = us().stock_cursors;
    auto it = m.find(id);
    // Each stock cursor gets one handle per reset, so programs can compare the handles they load.
    if (it != m.end()) return it->second;
    HCURSOR h = new_handle(Kind::Cursor);
    m[id] = h;
    return h;
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old = us().cursor;
    us().cursor = cursor;
    return old;
}

HCURSOR GetCursor() { return us().cursor; }

BOOL DrawIcon(HDC hdc, int, int, HICON icon) { return hdc != 0 && icon != 0; }

BOOL WinHelp(HWND, LPCSTR file, UINT command, DWORD_PTR) {
    us().help.push_back({file ? file : "", command});
    pc::tracef("help %s command %u", file ? file : "", command);
    return TRUE;
}

DWORD GetSysColor(int index) {
    static const COLORREF colors[21] = {
        RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(255, 255, 255), RGB(255, 255, 255),
        RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
        RGB(192, 192, 192), RGB(192, 192, 192), RGB(255, 255, 255), RGB(0, 0, 128),     RGB(255, 255, 255),
        RGB(192, 192, 192), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(255, 255, 255)};
    // An index outside the table gives 0, which is black.
    return index >= 0 && index < 21 ? colors[index] : 0;
}

int GetSystemMetrics(int index) {
    const auto& d = pc::Machine::desc();
    switch (index) {
    case SM_CXSCREEN: return int(d.desktop_w);
    case SM_CYSCREEN: return int(d.desktop_h);
    case SM_CXVSCROLL: return 17;
    case SM_CYHSCROLL: return 17;
    // These are the constants the frames are laid out with, so a window size a program works out
    // from them yields the client area it expects.
    case SM_CYCAPTION: return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER: return kBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
    case SM_CXFRAME:
    case SM_CYFRAME: return kFrame;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 18;
    case SM_CXFULLSCREEN: return int(d.desktop_w);
    case SM_CYFULLSCREEN: return int(d.desktop_h) - kCaption;
    case SM_MOUSEPRESENT: return d.mouse ? 1 : 0;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Harness: input, records, the foreign task.
void win::key_press(int vk, bool ctrl, bool shift, bool alt) {
    auto& in = us().input;
    using R = RawInput;
    // Modifiers go down before the key and come up after it in reverse order. Alt sends no key
    // event of its own; it only marks the others as system keys.
    if (ctrl) in.push_back({R::KeyDown, VK_CONTROL, alt, 0, 0});
    if (shift) in.push_back({R::KeyDown, VK_SHIFT, alt, 0, 0});
    in.push_back({R::KeyDown, vk, alt, 0, 0});
    in.push_back({R::KeyUp, vk, alt, 0, 0});
    if (shift) in.push_back({R::KeyUp, VK_SHIFT, alt, 0, 0});
    if (ctrl) in.push_back({R::KeyUp, VK_CONTROL, alt, 0, 0});
}

namespace win::detail {
void mouse_event(int kind, int x, int y) {
    auto& in = us().input;
    using R = RawInput;
    // Kind 0 is a move, 1 a press and 2 a release. The event is only queued, and its effects come
    // when the program retrieves messages.
    if (kind == 0) in.push_back({R::Move, 0, false, x, y});
    if (kind == 1) in.push_back({R::Down, 0, false, x, y});
    if (kind == 2) in.push_back({R::Up, 0, false, x, y});
}
POINT mouse_position() { return us().mouse; }
}  // namespace win::detail

void win::mouse_move(int x, int y) { mouse_event(0, x, y); }
void win::mouse_press(int x, int y) {
    POINT m = mouse_position();
    // A move comes first if the position differs from the last one the program has taken; events
    // still waiting in the queue are not considered.
    if (m.x != x || m.y != y) mouse_event(0, x, y);
    mouse_event(1, x, y);
}
void win::mouse_release(int x, int y) {
    POINT m = mouse_position();
    if (m.x != x || m.y != y) mouse_event(0, x, y);
    mouse_event(2, x, y);
}

void win::mouse_click(int x, int y) {
    POINT m = mouse_position();
    if (m.x != x || m.y != y) mouse_event(0, x, y);
    mouse_event(1, x, y);
    mouse_event(2, x, y);
}

UINT win::foreign_realize(const PALETTEENTRY* entries, UINT count) {
    HWND f = foreign_window();
    // The other application has to be active before it realises its palette in the foreground, so
    // its window is shown or activated first.
    if (!IsWindowVisible(f)) ShowWindow(f, SW_SHOWNORMAL);
    else SetActiveWindow(f);
    // Four header bytes, then four for each entry, with room for one entry even when count is 0.
    std::vector<uint8_t> buf(4 + 4 * size_t(std::max<UINT>(count, 1)));
    auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = WORD(count);
    std::memcpy(lp->palPalEntry, entries, 4 * size_t(count));
    HPALETTE pal = CreatePalette(lp);
    if (!pal) return 0;
    HDC dc = GetDC(f);
    SelectPalette(dc, pal, FALSE);
    UINT n = RealizePalette(dc);  // broadcasts WM_PALETTECHANGED when it changed something
    // The stock palette goes back in before the DC is released, so the DC no longer holds the new
    // one.
    SelectPalette(dc, HPALETTE(GetStockObject(DEFAULT_PALETTE)), TRUE);
    ReleaseDC(f, dc);
    // The palette stays realised as the other application's: its entries keep their colours.
    return n;
}

const std::vector<win::BoxRecord>& win::message_boxes() { return us().boxes; }
const std::vector<win::HelpRecord>& win::help_calls() { return us().help; }
HCURSOR win::current_cursor() { return us().cursor; }

HWND win::foreign_window() {
    auto& s = us();
    // The window is made once and reused while it exists.
    if (s.foreign && win_of(s.foreign)) return s.foreign;
    HWND h = CreateWindow("ROVKIT.FOREIGN", "Another application", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, 0, 0, 0, nullptr);
    // The task is set after creation, so the window belongs to the other application before it is
    // first shown. From then on activating it sends WM_ACTIVATEAPP to the program's windows.
    if (Window* w = win_of(h)) w->task = 2;
    s.foreign = h;
    return h;
}
