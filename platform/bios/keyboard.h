// The BIOS keyboard: the key words of the standard and enhanced keyboards, and a key arriving at
// the keyboard controller (IRQ 1, then the 09h handler puts its word into the BIOS buffer).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bios {

// Shift-flag bits at 0040:0017h.
constexpr uint8_t kRightShift = 0x01, kLeftShift = 0x02, kCtrl = 0x04, kAlt = 0x08;

struct KeyWord {
    uint16_t word;   // scan code in the high byte, character (or 00h/E0h) in the low byte
    uint8_t shift;   // shift flags held while the key goes down
};

// The word of a key name ("Esc", "Enter", "F1", "Up", "Ctrl+H", "Shift+Tab", "a", "A", "?",
// "Ctrl+Break"), in the enhanced form when the keyboard is enhanced (grey keys with E0h). nullopt
// for a name this keyboard has no word for.
std::optional<KeyWord> key_word(std::string_view name, bool enhanced);

// A key goes down at the controller: latched, IRQ 1 raised; the 09h chain takes it at the next
// delivery point.
void press_key(uint16_t word, uint8_t shift = 0);

// The modifiers of the last key are held (the shift-flag byte shows them) until the next key, or
// until this releases them (the input script does before a mouse line).
void release_modifiers();

// Words waiting in the BIOS buffer.
int buffered_keys();

}  // namespace bios
