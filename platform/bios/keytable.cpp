// Key names to BIOS key words, standard and enhanced forms.
#include <cctype>
#include <cstring>
#include <string>

#include "platform/bios/keyboard.h"

namespace bios {

namespace {

// Turns a key name into the word the BIOS buffer would hold, plus the shift flags held with it.
// key_word strips the modifier prefixes, then tries Ctrl+Break, the function keys, the named keys,
// letters and punctuation in turn. Apart from Ctrl+Break, each match goes through one selection
// step that picks the word for the modifiers and refuses words the keyboard lacks. The tables are
// constant, so calls share no state.
struct Named {
    const char* name;
    uint16_t plain, shift, ctrl, alt;  // 0xFFFF: no word; alt/ctrl of enhanced-only keys flagged below
    bool enhanced_only_mods;           // ctrl/alt words exist only on the enhanced keyboard
};

// Keys that are not characters. Cursor keys are given in their keypad form; the enhanced
// keyboard's grey keys add E0h in the low byte (see key_word).
constexpr Named kNamed[] = {
    {"esc", 0x011B, 0x011B, 0x011B, 0x0100, true},
    {"enter", 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00, true},
    {"backspace", 0x0E08, 0x0E08, 0x0E7F, 0x0E00, true},
    {"tab", 0x0F09, 0x0F00, 0x9400, 0xA500, true},
    {"space", 0x3920, 0x3920, 0x3920, 0x3920, false},
    {"home", 0x4700, 0x4737, 0x7700, 0x9700, false},
    {"up", 0x4800, 0x4838, 0x8D00, 0x9800, false},
    {"pgup", 0x4900, 0x4939, 0x8400, 0x9900, false},
    {"left", 0x4B00, 0x4B34, 0x7300, 0x9B00, false},
    {"right", 0x4D00, 0x4D36, 0x7400, 0x9D00, false},
    {"end", 0x4F00, 0x4F31, 0x7500, 0x9F00, false},
    {"down", 0x5000, 0x5032, 0x9100, 0xA000, false},
    {"pgdn", 0x5100, 0x5133, 0x7600, 0xA100, false},
    {"ins", 0x5200, 0x5230, 0x9200, 0xA200, false},
    {"del", 0x5300, 0x532E, 0x9300, 0xA300, false},
};

// The order of the letters is the data: a letter's scan code is its row's first code plus its
// index, so c, at index 2 of the last row, gives 2Eh.
constexpr const char* kRowQ = "qwertyuiop";   // scan 10h..19h
constexpr const char* kRowA = "asdfghjkl";    // 1Eh..26h
constexpr const char* kRowZ = "zxcvbnm";      // 2Ch..32h

// One key with both its characters. The plain and shifted words are built from scan and character;
// only the Ctrl and Alt words are stored, FFFFh meaning none.
struct Punct {
    char c, shifted;
    uint8_t scan;
    uint16_t ctrl, alt;
};
constexpr Punct kPunct[] = {
    {'1', '!', 0x02, 0xFFFF, 0x7800}, {'2', '@', 0x03, 0x0300, 0x7900}, {'3', '#', 0x04, 0xFFFF, 0x7A00},
    {'4', '$', 0x05, 0xFFFF, 0x7B00}, {'5', '%', 0x06, 0xFFFF, 0x7C00}, {'6', '^', 0x07, 0x071E, 0x7D00},
    {'7', '&', 0x08, 0xFFFF, 0x7E00}, {'8', '*', 0x09, 0xFFFF, 0x7F00}, {'9', '(', 0x0A, 0xFFFF, 0x8000},
    {'0', ')', 0x0B, 0xFFFF, 0x8100}, {'-', '_', 0x0C, 0x0C1F, 0x8200}, {'=', '+', 0x0D, 0xFFFF, 0x8300},
    {'[', '{', 0x1A, 0x1A1B, 0x1A00}, {']', '}', 0x1B, 0x1B1D, 0x1B00}, {';', ':', 0x27, 0xFFFF, 0x2700},
    {'\'', '"', 0x28, 0xFFFF, 0x2800}, {'`', '~', 0x29, 0xFFFF, 0x2900}, {'\\', '|', 0x2B, 0x2B1C, 0x2B00},
    {',', '<', 0x33, 0xFFFF, 0x3300}, {'.', '>', 0x34, 0xFFFF, 0x3400}, {'/', '?', 0x35, 0xFFFF, 0x3500},
};

// Expects a lowercase letter. strchr also matches the terminating zero, so '\0' would come back as
// 1Ah, not -1.
int letter_scan(char c) {
    if (const char* p = std::strchr(kRowQ, c)) return 0x10 + int(p - kRowQ);
    if (const char* p = std::strchr(kRowA, c)) return 0x1E + int(p - kRowA);
    if (const char* p = std::strchr(kRowZ, c)) return 0x2C + int(p - kRowZ);
    return -1;
}

// Only a is folded to lower case, so b must already be lowercase.
bool eq_blind(std::string_view a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(uint8_t(a[i])) != b[i]) return false;
    return true;
}

bool take_prefix(std::string_view& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    // A name that is nothing but the prefix is left alone, so something always remains to look up.
    if (s.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(uint8_t(s[i])) != prefix[i]) return false;
    s.remove_prefix(n);
    return true;
}

// Alt words of the enhanced keyboard only (Alt with Esc, Backspace, Enter, the punctuation keys,
// grey cursor keys) and Ctrl words of enhanced-only codes.
bool enhanced_word(uint16_t w) {
    // Codes above 84h cover F11, F12, Ctrl+Up (8Dh) and Alt with the cursor keys (97h and up),
    // while Alt+1 (78h) to Alt+= (83h) stay available on both keyboards.
    uint8_t scan = uint8_t(w >> 8);
    return scan > 0x84 || w == 0x0100 || w == 0x0E00 || w == 0x1C00 || w == 0x1A00 || w == 0x1B00 ||
           w == 0x2700 || w == 0x2800 || w == 0x2900 || w == 0x2B00 || w == 0x3300 || w == 0x3400 ||
           w == 0x3500;
}

}  // namespace

std::optional<KeyWord> key_word(std::string_view name, bool enhanced) {
    uint8_t mods = 0;
    // Prefixes may come in any order and may repeat.
    for (;;) {
        if (take_prefix(name, "shift+")) mods |= kLeftShift;
        else if (take_prefix(name, "ctrl+")) mods |= kCtrl;
        else if (take_prefix(name, "alt+")) mods |= kAlt;
        else break;
    }
    // Alt wins over Ctrl, and Ctrl over Shift, but the result carries all the flags. mods is
    // captured by reference because the letter and punctuation branches below may still add Shift.
    auto pick = [&](uint16_t plain, uint16_t shift, uint16_t ctrl, uint16_t alt) -> std::optional<KeyWord> {
        uint16_t w = (mods & kAlt) ? alt : (mods & kCtrl) ? ctrl : (mods & kLeftShift) ? shift : plain;
        if (w == 0xFFFF) return std::nullopt;
        if (!enhanced && enhanced_word(w)) return std::nullopt;
        return KeyWord{w, mods};
    };

    // The 09h handler recognises a break by the word 0000h. Without Ctrl, the name falls through
    // every table and gives nullopt.
    if (eq_blind(name, "break") && (mods & kCtrl)) return KeyWord{0x0000, kCtrl};
    for (int f = 1; f <= 12; ++f) {
        char fn[4] = {'f', char('0' + f % 10), 0, 0};
        if (f >= 10) {
            fn[1] = '1';
            fn[2] = char('0' + f % 10);
        }
        if (!eq_blind(name, fn)) continue;
        if (f <= 10) {
            // F1 gives 3B00h plain, 5400h with Shift, 5E00h with Ctrl and 6800h with Alt.
            auto s = uint16_t(0x3A + f);
            return pick(uint16_t(s << 8), uint16_t((0x53 + f) << 8), uint16_t((0x5D + f) << 8), uint16_t((0x67 + f) << 8));
        }
        // F11 and F12 interleave: 85h and 86h plain, 87h and 88h with Shift. All lie above 84h, so
        // a standard keyboard gets nullopt.
        int k = f - 11;
        return pick(uint16_t((0x85 + k) << 8), uint16_t((0x87 + k) << 8), uint16_t((0x89 + k) << 8),
                    uint16_t((0x8B + k) << 8));
    }
    for (const Named& n : kNamed) {
        if (!eq_blind(name, n.name)) continue;
        // Scan codes from 47h up are the Home to Del entries; the other named keys end at 39h.
        bool cursor = (n.plain >> 8) >= 0x47;
        auto r = pick(n.plain, n.shift, n.ctrl, n.alt);
        if (!r) return r;
        // The grey cursor keys of the enhanced keyboard: E0h in the low byte, except with Alt.
        if (cursor && enhanced && !(mods & kAlt)) {
            uint16_t w = r->word;
            // Shift+Up picks 4838h, the keypad digit, and goes back to 4800h here, which leaves as
            // 48E0h. Ctrl+Up keeps its own code and becomes 8DE0h.
            if ((mods & kLeftShift) && !(mods & kCtrl)) w = n.plain;  // grey keys ignore Num Lock
            r->word = uint16_t((w & 0xFF00) | 0xE0);
        }
        if (cursor && !enhanced && (mods & kAlt)) return std::nullopt;
        return r;
    }
    if (name.size() != 1) return std::nullopt;
    char c = name[0];
    if (std::isalpha(uint8_t(c))) {
        char lc = char(std::tolower(uint8_t(c)));
        int scan = letter_scan(lc);
        // A capital counts as Shift held, even after Ctrl: "Ctrl+H" gives 2308h with both flags
        // set.
        if (std::isupper(uint8_t(c))) mods |= kLeftShift;
        auto s = uint16_t(scan << 8);
        return pick(uint16_t(s | uint8_t(lc)), uint16_t(s | uint8_t(std::toupper(uint8_t(lc)))),
                    uint16_t(s | uint8_t(lc - 'a' + 1)), s);
    }
    if (c == ' ') return pick(0x3920, 0x3920, 0x3920, 0x3920);
    for (const Punct& p : kPunct) {
        if (c != p.c && c != p.shifted) continue;
        // '?' alone gives the same word and flags as Shift+/: 353Fh with Shift.
        if (c == p.shifted) mods |= kLeftShift;
        auto s = uint16_t(p.scan << 8);
        return pick(uint16_t(s | uint8_t(p.c)), uint16_t(s | uint8_t(p.shifted)), p.ctrl, p.alt);
    }
    return std::nullopt;
}

}  // namespace bios
