// Display detection, the library display modes, loading and binding of display drivers.
//
// driver_dir notes where the ".dvr" drivers live, probes the adapter once and returns a table with
// one availability byte per display mode; set_graphics loads the driver that serves a mode, binds
// its entry to gr_library, initialises it and sets the mode; end_graphics restores the video mode
// found at start.
#pragma once

#include <array>
#include <cstdint>

// Driver indices of mode_driver.
enum : uint8_t { DRV_NONE = 0, DRV_VGA, DRV_VESA, DRV_VESA16, DRV_TSENG32, DRV_TARGA16 };
constexpr int kDisplayModes = 30;

// One library display mode: colour count (0 for text and unsupported modes), size and driver.
struct DisplayMode {
    uint16_t colors;
    int16_t width, height;
};
extern const std::array<DisplayMode, kDisplayModes> display_modes;
extern const char* const driver_names[6];
extern const uint8_t mode_driver[kDisplayModes];

// The VESA mode list: pairs (VESA mode, library mode), ended by -1.
struct VesaModePair {
    int16_t vesa, mode;
};
extern const VesaModePair vesa_mode_list[9];

// 64 bytes, one per mode number (0-29 used); non-zero = the mode can be shown.
extern uint8_t avail_modes[64];

// Notes the driver directory (BRAMWICK, else the directory of argv0), allocates the driver buffer,
// probes the adapter and returns avail_modes; NULL when the driver buffer cannot be allocated.
uint8_t* driver_dir(const char* argv0);
// 1 when the requested mode is set; 0 when it is not available (nothing changes) or when the program
// fell back to the previous driver's mode. Ends the program when no driver can be loaded at all.
int set_graphics(int mode);
// Restores the video mode found by driver_dir.
void end_graphics();
