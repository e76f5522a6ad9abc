// The display drivers "vga", "vesa", "vesa16" and "tseng32": each one C++ entry `intptr_t (int code,
// ...)` implementing the driver contract (platform/video/grlib.h) for its modes over the adapter, and the
// simulated mouse they share.
//
// A ".dvr" file is an MZ image whose load image begins with the driver tag and the driver's name
// (driver_load_image). Once DOS has loaded it into a buffer, driver_entry_at resolves the entry at
// offset 0 of that buffer to the driver of that name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace video {

using DriverEntry = intptr_t (*)(int code, ...);

constexpr char kDriverTag[8] = {'R', 'V', 'K', 'D', 'V', 'R', '1', 0};
constexpr size_t kDriverNameMax = 15;
constexpr size_t kDriverImageSize = 2048;

// The load image carrying driver `name` (tag, NUL-terminated name, zero fill to kDriverImageSize).
inline std::string driver_load_image(const std::string& name) {
    std::string img(kDriverImageSize, '\0');
    for (size_t i = 0; i < sizeof kDriverTag; ++i) img[i] = kDriverTag[i];
    for (size_t i = 0; i < name.size() && i < kDriverNameMax; ++i) img[sizeof kDriverTag + i] = name[i];
    return img;
}
// The entry of the driver named by the load image at `buffer`; nullptr when it names none.
DriverEntry driver_entry_at(const void* buffer);
// The entry of a driver by name (tests); nullptr for an unknown name.
DriverEntry driver_entry(const std::string& name);

// The simulated mouse. Input (scripted or real) reports the pointer in screen pixels; a position
// change first reaches the installed routine as a pure move, then the button changes follow. The
// routine is called from the mouse interrupt (IRQ 12, vector 74h; GR_MOUSE_RESET unmasks it), so
// only while interrupts are enabled.
void mouse_input(int x, int y, unsigned buttons);
int mouse_hide_count();          // 0 = pointer visible, below 0 hidden
bool mouse_handler_installed();

}  // namespace video
