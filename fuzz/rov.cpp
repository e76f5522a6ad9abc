// Any bytes as a ROV animation through the playback library: opened from memory or from a file,
// loaded with the flags the input chooses, stepped forward over every image and back again, then
// played in the chosen mode on the manual clock, the control callback answering with the input's
// control words until it stops playback.
//
// Input: the machine byte, two load-flag bytes, a play byte, eight control bytes, then the file.
#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "platform/pc/machine.h"
#include "platform/win/winapi.h"
#include "win/rov/rov.h"

extern "C" const win::ModuleTable rovkit_module_table;

namespace {

constexpr size_t kControlBytes = 8;
constexpr int kMaxSteps = 40;        // steps each way (an animation may announce 65535 images)
constexpr int kControlCalls = 60;    // control callback calls before it stops playback
constexpr int kPumpMs = 400;         // machine time given to timed playback

// Load flags an input may set (progress dialogs stay off: they need an answer of their own).
constexpr WORD kLoadFlags[] = {LOAD_FROM_DISK, LOAD_USE_TABLE, LOAD_GREY,  LOAD_SHOW, LOAD_CONVERT,
                               LOAD_NO_SUBCLASS, LOAD_NO_SOUND, LOAD_STATIC_COLORS, LOAD_CUSTOM_DRAW,
                               LOAD_KEEP_VOLUME};
constexpr WORD kModes[] = {PLAY_ONCE, PLAY_LOOP, PLAY_PINGPONG, PLAY_PINGPONG | PLAY_LOOP};
constexpr WORD kControls[] = {0, 0, 0, CTL_TOGGLE_PAUSE, CTL_LEAVE_LOOP, CTL_REVERSE, CTL_FASTER, CTL_SLOWER,
                              CTL_NORMAL_SPEED, CTL_STEP_BACK, CTL_STEP_FORWARD, CTL_ONCE, CTL_LOOP,
                              CTL_PINGPONG, CTL_PAUSE, CTL_REVERSE | CTL_STEP_FORWARD};

struct Control {
    uint8_t bytes[kControlBytes];
    int calls;
};
Control control;

WORD control_callback(AnimationRecord*) {
    const int n = control.calls++;
    if (n >= kControlCalls) return CTL_STOP;
    const uint8_t b = control.bytes[size_t(n) % kControlBytes];
    return kControls[(b >> (n / int(kControlBytes) % 2 * 4)) & 15];
}

void draw_callback(AnimationRecord* rec, RECT* rect, WORD) {
    fuzz::require(rect != nullptr, "custom draw without a rectangle");
    fuzz::require(rec->image_ptr != nullptr || rec->image_size == 0, "custom draw without an image");
}

LRESULT window_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

void pump(int ms) {
    const uint64_t end = pc::now_ms() + uint64_t(ms);
    while (pc::now_ms() < end) {
        MSG m;
        if (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) return;
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Bytes in = fuzz::start(data, size);
    if (in.size() < 4 + kControlBytes) return 0;
    const unsigned flag_bits = in[0] | unsigned(in[1]) << 8;
    const uint8_t play = in[2];
    const bool from_memory = in[3] & 1;
    std::memcpy(control.bytes, in.data() + 4, kControlBytes);
    control.calls = 0;
    const fuzz::Bytes file = in.subspan(4 + kControlBytes);

    HINSTANCE app = win::make_instance("ROVFUZZ");
    win::attach_module(&rovkit_module_table);
    fuzz::require(ROVOPENLIBRARY() == 1, "the library does not open");
    WNDCLASS wc{};
    wc.lpfnWndProc = &window_proc;
    wc.hInstance = app;
    wc.lpszClassName = "rovfuzz";
    RegisterClass(&wc);
    HWND hwnd = CreateWindow("rovfuzz", "anim", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240, 0, 0, app, nullptr);
    fuzz::require(hwnd != 0, "no window");

    static AnimationRecord rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    std::vector<uint8_t> memory(file.begin(), file.end());
    int r;
    if (from_memory) {
        rec.load_flags = LOAD_FROM_MEMORY;
        rec.memory_size = uint32_t(memory.size());
        r = ROVOPEN(hwnd, reinterpret_cast<char*>(memory.data()), &rec);
    } else {
        std::string name = fuzz::put("ANIM.ROV", file);
        r = ROVOPEN(hwnd, name.data(), &rec);
    }
    if (r == 0) {
        WORD flags = LOAD_NO_PROGRESS;
        for (size_t i = 0; i < std::size(kLoadFlags); ++i)
            if (flag_bits >> i & 1) flags |= kLoadFlags[i];
        if (flags & LOAD_CUSTOM_DRAW) rec.draw_callback = draw_callback;
        rec.stretch = (flag_bits >> 12) & 1;
        if (ROVLOAD(&rec, flags, HFILE_ERROR) == 0) {
            const WORD step = WORD(flag_bits >> 13 & 7);
            for (int i = 0; i < kMaxSteps && ROVNEXTFRAME(&rec, step) == 0; ++i) {}
            for (int i = 0; i < kMaxSteps && ROVPREVFRAME(&rec, step) == 0; ++i) {}
            WORD mode = kModes[play & 3];
            if (play & 4) mode |= PLAY_FULL_SPEED;
            if (play & 8) mode |= PLAY_NO_PAINT;
            rec.direction = play & 16 ? -1 : 1;
            const DWORD count = (play >> 5) & 3;
            const int zoom = 1 + (play >> 7);
            ROVPLAY(hwnd, &rec, control_callback, mode, 0, count, 0, 0, zoom);
            pump(kPumpMs);
            ROVSTOP(hwnd, &rec);
        }
        ROVCLOSE(&rec);
    }
    DestroyWindow(hwnd);
    ROVCLOSELIBRARY();
    return 0;
}
