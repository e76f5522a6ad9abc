// The simulated display adapter: the machine's display class (none, EGA, VGA), VESA, an ET4000 with
// a HiColor DAC, the current video mode, one framebuffer for the mode set (one 16-bit word per pixel:
// a palette index, or a 15-bit colour in the HiColor modes) and a 256-entry DAC holding exact 8-bit
// components. The mouse pointer is an overlay that the framebuffer never holds; captures show it.
//
// The BIOS (int 10h) and the display drivers change the adapter through these calls; tests read the
// framebuffer and the DAC directly to check what was drawn.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace video {

enum class DisplayClass { none, ega, vga };

// What the machine description gives the adapter.
DisplayClass display_class();
bool has_vesa();
unsigned et4000_kb();          // 0 when there is no ET4000 with a HiColor DAC
constexpr unsigned kVesaMemoryKb = 2048;

struct Geometry {
    int width = 640, height = 400;
    unsigned colors = 16;      // 16, 256, 32768; text modes report 16
    bool graphics = false;
};

// Mode numbers as the BIOS and VESA know them; HiColor modes are numbered by the adapter itself.
constexpr unsigned kHiColor320x200 = 0x2D0, kHiColor640x400 = 0x2D1, kHiColor640x480 = 0x2D2,
                   kHiColor800x600 = 0x2D3, kHiColor1024x768 = 0x2D4, kHiColor1280x1024 = 0x2D5;

// The geometry of a BIOS (below 100h), VESA (100h-107h) or HiColor mode; false for an unknown one.
bool mode_geometry(unsigned mode, Geometry& out);
// Sets a mode: clears the framebuffer to 0, loads the default palette (unless `keep` is set: the BIOS
// "don't clear" bit), and takes a capture. False when the adapter cannot show that mode.
bool set_mode(unsigned mode, bool keep = false);
unsigned current_mode();
const Geometry& geometry();

// The framebuffer of the current mode: width x height words, row by row.
uint16_t* pixels();
uint16_t pixel(int x, int y);   // 0 outside the screen

// The DAC.
void set_dac(int index, uint8_t r, uint8_t g, uint8_t b);
std::array<uint8_t, 3> dac(int index);

// The pointer overlay (set by the drivers' mouse code).
struct Overlay {
    bool visible = false;
    int x = 0, y = 0;               // screen position of the hot spot
    int hot_x = 0, hot_y = 0;
    uint16_t masks[32] = {};        // 16 screen-mask words, then 16 cursor-mask words (bit 15 leftmost)
};
Overlay& overlay();

// Composes the screen (framebuffer through the DAC or as 15-bit colour, overlay on top) as RGB.
std::string compose_rgb(int& width, int& height);
// Writes a PNG capture of a graphics screen when captures are on (ROVKIT_CAPTURE); the path
// written, or "". A mode set captures the new screen, and a switch from graphics back to text
// captures the last graphics screen first (end_graphics).
std::string capture();

}  // namespace video
