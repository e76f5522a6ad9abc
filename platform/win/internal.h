// Shared state of the Windows layer's parts (kernel, user, gdi, mmsystem, commdlg, capture). Not a
// public header: the system's code includes only winapi.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/video/font.h"
#include "platform/win/winapi.h"

namespace win::detail {

// ---- Errors in the caller's use of the layer (bad handles and the like): traced, printed and
// handed to the error hook.
void report(const std::string& message);

// ---- Handles: one 16-bit space for every kind, so a handle of one kind is never taken for another.
enum class Kind : uint8_t { None, Memory, Window, DC, Bitmap, Brush, Pen, Palette, Font, Instance, Menu,
                            Accel, Icon, Cursor, Wave, Mmio };
HANDLE new_handle(Kind kind);
void free_handle(HANDLE h);
Kind kind_of(HANDLE h);
const char* kind_name(Kind k);

// ---- Instances and their resources (kernel.cpp).
struct Instance {
    std::string module_name;
    ResourceTable res;
    const ModuleTable* table = nullptr;  // libraries
    int uses = 0;
    std::string path;  // host file the module came from ("" for the program or a linked table)
};
Instance* instance(HINSTANCE h);
const DialogTemplate* find_dialog(HINSTANCE inst, LPCSTR name);
const BitmapResource* find_bitmap(HINSTANCE inst, LPCSTR name);
bool has_icon(HINSTANCE inst, LPCSTR name);
const AcceleratorTable* find_accelerators(HINSTANCE inst, LPCSTR name);
std::string resource_name(LPCSTR name);  // "#12" for a numbered name
bool same_name(const std::string& a, const std::string& b);  // without regard to case

// ---- Display (gdi.cpp). Pixel values: system palette indices on a palette display, 0x00BBGGRR
// (COLORREF order) on the others, 0/1 in monochrome bitmaps.
struct Surface {
    int w = 0, h = 0;
    bool mono = false;
    std::vector<uint32_t> px;
    void resize(int nw, int nh, uint32_t fill);
};
// Sets n pixels to v (a few by hand, the rest by copying what is already set, doubling each time).
void fill_pixels(uint32_t* px, size_t n, uint32_t v);
int display_bits();          // 4, 8 or 24
bool palette_display();
uint32_t device_value(COLORREF c, HPALETTE pal);  // a colour as a pixel value of the display
COLORREF rgb_of(uint32_t value);                  // a display pixel value as RGB (system palette now)
uint32_t sys_color_value(int index);              // GetSysColor as a pixel value
void note_drawn();                                // a drawing call reached the screen
void gdi_reset();

// Drawing into a window surface (user.cpp gives the target of a window DC).
struct Target {
    Surface* surface = nullptr;
    int ox = 0, oy = 0;          // surface position of logical (0, 0)
    RECT clip;                   // in surface coordinates, right/bottom exclusive
    bool screen = false;         // counts as drawing on the display
};
void fill_rect_value(const Target& t, int l, int tp, int r, int b, uint32_t value);
void draw_frame_value(const Target& t, int l, int tp, int r, int b, uint32_t value);
// Text in the system font's cells (their size gives the dialog base units); `bg` null for a transparent
// background. '&' marks the next character (dropped) unless `prefix` is false. Returns the width.
int draw_text_value(const Target& t, int x, int y, const std::string& s, uint32_t fg, const uint32_t* bg,
                    bool prefix = false);
int text_width(const std::string& s, bool prefix = false);
constexpr int kCharW = video::kSystemFontWidth, kCharH = video::kSystemFontHeight;
HDC make_window_dc(HWND hwnd, bool paint, const RECT* paint_clip);
void release_window_dcs(HWND hwnd);  // a destroyed window's DCs

// ---- Windows (user.cpp) as seen by gdi.cpp and the capture.
bool window_target(HWND hwnd, Target* out);  // the client area of a window (0: the desktop)
Surface& desktop_surface();
struct TopLevel {
    HWND hwnd;
    RECT rect;  // screen
    Surface* surface;
    std::string title;
};
std::vector<TopLevel> visible_top_levels();  // bottom to top
void client_rect_screen(HWND hwnd, RECT* r);
void user_reset();
HWND active_window();
void broadcast_palette_changed(HWND from);

// ---- Message retrieval helpers (mmsystem.cpp runs due callbacks; user.cpp asks).
void run_due_callbacks();  // timers and wave-out completions that are due
void mm_reset();
void kernel_reset();

// ---- Capture (capture.cpp).
void maybe_capture_idle();  // the queue became empty: capture when something was drawn
void capture_reset();
bool drawn_since_capture();

// ---- Backend answers (commdlg.cpp).
bool next_box_answer(int* answer);
void commdlg_reset();

// A DOS path made full with the current drive and directory.
std::string full_dos_path(const std::string& name);

// Fault switches of each part, cleared by win::fault::clear and by reset.
void fault_clear_kernel();
void fault_clear_gdi();
void fault_clear_user();
void fault_clear_mm();

// ---- Input from the backend's script (backend.cpp) and raw mouse events (user.cpp).
bool key_from_name(const std::string& text, uint16_t word, int* vk, bool* ctrl, bool* shift, bool* alt);
void backend_reset();
void take_mouse();          // mouse lines go to Windows from now on
bool any_window_of_task();  // the program has a window (it is a Windows program)
HWND main_window();         // its first top-level window still there
void mouse_event(int kind, int x, int y);  // 0 move, 1 press, 2 release (screen coordinates)
POINT mouse_position();
bool release_dc(HDC hdc, bool paint);
bool getdc_fails();
void clear_drawn();

// ---- Clock helper: a non-blocking poll that found nothing moves a manual clock on by 1 ms,
// never past the next event.
void poll_advance();

}  // namespace win::detail
