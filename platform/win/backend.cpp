// The headless backend's input script as Windows input: key lines become virtual keys for the
// focus window, mouse lines go to the window under the point, `quit` closes the program's main
// window, `capture` captures the desktop; scripted answers feed message boxes and the file dialog.
#include <cctype>
#include <cstdlib>

#include "platform/host/backend.h"
#include "platform/host/input.h"
#include "platform/pc/machine.h"
#include "platform/win/internal.h"

namespace win::detail {
namespace {

struct BackendState {
    int x = -1, y = -1, buttons = 0;
    bool mouse_taken = false;
};
BackendState& bs() {
    static BackendState s;
    return s;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A printable character as a key of the US layout.
bool char_key(char c, int* vk, bool* shift) {
    *shift = false;
    if (c >= 'a' && c <= 'z') return *vk = c - 'a' + 'A', true;
    if (c >= 'A' && c <= 'Z') return *vk = c, *shift = true, true;
    if (c >= '0' && c <= '9') return *vk = c, true;
    const char* plain = ";=,-./`[\\]'";
    const char* shifted = ":+<_>?~{|}\"";
    const int oem[] = {0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE};
    for (int i = 0; plain[i]; ++i) {
        if (c == plain[i]) return *vk = oem[i], true;
        if (c == shifted[i]) return *vk = oem[i], *shift = true, true;
    }
    const char* digits_shifted = ")!@#$%^&*(";
    for (int i = 0; i < 10; ++i)
        if (c == digits_shifted[i]) return *vk = '0' + i, *shift = true, true;
    if (c == ' ') return *vk = VK_SPACE, true;
    return false;
}

struct Named {
    const char* name;
    int vk;
};
constexpr Named kNamed[] = {{"esc", VK_ESCAPE},     {"escape", VK_ESCAPE}, {"enter", VK_RETURN}, {"return", VK_RETURN},
                            {"space", VK_SPACE},    {"tab", VK_TAB},       {"backspace", VK_BACK}, {"bksp", VK_BACK},
                            {"up", VK_UP},          {"down", VK_DOWN},     {"left", VK_LEFT},    {"right", VK_RIGHT},
                            {"home", VK_HOME},      {"end", VK_END},       {"pgup", VK_PRIOR},   {"pageup", VK_PRIOR},
                            {"pgdn", VK_NEXT},      {"pagedown", VK_NEXT}, {"ins", VK_INSERT},   {"insert", VK_INSERT},
                            {"del", VK_DELETE},     {"delete", VK_DELETE}};

// A BIOS key word as a virtual key: by its character, else by its scan code.
bool word_key(uint16_t word, int* vk, bool* shift, bool* ctrl) {
    uint8_t ascii = uint8_t(word), scan = uint8_t(word >> 8);
    *ctrl = false;
    if (ascii == 0x0D) return *vk = VK_RETURN, *shift = false, true;
    if (ascii == 0x1B) return *vk = VK_ESCAPE, *shift = false, true;
    if (ascii == 0x08) return *vk = VK_BACK, *shift = false, true;
    if (ascii == 0x09) return *vk = VK_TAB, *shift = false, true;
    if (ascii >= 1 && ascii <= 26) return *vk = 'A' + ascii - 1, *shift = false, *ctrl = true, true;
    if (ascii >= 0x20 && ascii < 0x7F && ascii != 0xE0) return char_key(char(ascii), vk, shift);
    *shift = false;
    switch (scan) {
    case 0x48: *vk = VK_UP; return true;
    case 0x50: *vk = VK_DOWN; return true;
    case 0x4B: *vk = VK_LEFT; return true;
    case 0x4D: *vk = VK_RIGHT; return true;
    case 0x47: *vk = VK_HOME; return true;
    case 0x4F: *vk = VK_END; return true;
    case 0x49: *vk = VK_PRIOR; return true;
    case 0x51: *vk = VK_NEXT; return true;
    case 0x52: *vk = VK_INSERT; return true;
    case 0x53: *vk = VK_DELETE; return true;
    default: break;
    }
    if (scan >= 0x3B && scan <= 0x44) return *vk = VK_F1 + scan - 0x3B, true;
    return false;
}

}  // namespace

bool key_from_name(const std::string& text, uint16_t word, int* vk, bool* ctrl, bool* shift, bool* alt) {
    *ctrl = *shift = *alt = false;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return word_key(word, vk, shift, ctrl);
    std::string rest = text;
    for (;;) {
        std::string l = lower(rest);
        if (l.rfind("ctrl+", 0) == 0 && rest.size() > 5) *ctrl = true, rest = rest.substr(5);
        else if (l.rfind("shift+", 0) == 0 && rest.size() > 6) *shift = true, rest = rest.substr(6);
        else if (l.rfind("alt+", 0) == 0 && rest.size() > 4) *alt = true, rest = rest.substr(4);
        else break;
    }
    if (rest.size() == 1) {
        bool s;
        if (!char_key(rest[0], vk, &s)) return false;
        // With Ctrl, a letter names its key whatever its case.
        if (!*ctrl) *shift = *shift || s;
        return true;
    }
    std::string l = lower(rest);
    for (const Named& n : kNamed)
        if (l == n.name) return *vk = n.vk, true;
    if (l.size() >= 2 && l[0] == 'f') {
        int f = std::atoi(l.c_str() + 1);
        if (f >= 1 && f <= 12) return *vk = VK_F1 + f - 1, true;
    }
    return false;
}

void backend_reset() {
    bs() = BackendState{};
    host::set_key_sink([](const std::string& name, uint16_t word) {
        if (!any_window_of_task()) return false;  // a DOS program: the BIOS keyboard takes it
        int vk;
        bool ctrl, shift, alt;
        if (!key_from_name(name, word, &vk, &ctrl, &shift, &alt)) {
            pc::tracef("input: key %s has no Windows key", name.c_str());
            return true;
        }
        win::key_press(vk, ctrl, shift, alt);
        return true;
    });
    host::set_quit_sink([] {
        HWND main = main_window();
        if (!main) return false;
        pc::trace("input: quit closes the main window");
        PostMessage(main, WM_CLOSE, 0, 0);
        return true;
    });
    host::add_capture_hook([] {
        if (any_window_of_task()) win::capture_now();
    });
    host::add_screen_source([](host::Screen& out) {
        if (!any_window_of_task()) return false;
        out.rgb = win::window_rgb(0, &out.w, &out.h);
        return true;
    });
}

// The mouse lines reach Windows once the program has a window (the DOS mouse driver keeps them
// until then, so DOS programs are not affected).
void take_mouse() {
    auto& s = bs();
    if (s.mouse_taken) return;
    s.mouse_taken = true;
    s.x = host::mouse_x();
    s.y = host::mouse_y();
    s.buttons = host::mouse_buttons();
    host::set_mouse_sink([](int x, int y, int buttons) {
        auto& st = bs();
        if (x != st.x || y != st.y) mouse_event(0, x, y);
        if ((buttons & 1) && !(st.buttons & 1)) mouse_event(1, x, y);
        if (!(buttons & 1) && (st.buttons & 1)) mouse_event(2, x, y);
        st.x = x;
        st.y = y;
        st.buttons = buttons;
    });
}

}  // namespace win::detail
