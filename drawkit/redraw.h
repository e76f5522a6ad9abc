// The screen-redraw hook: a program that can repaint any part of its screen from its own state
// installs a routine with set_redraw, and dialogs then call it on closing instead of saving and
// restoring the screen under themselves.
#pragma once

#include <cstdint>

// Repaints the screen rectangle of width x height pixels at (x, y).
using REDRAW_CALLBACK = void (*)(int16_t x, int16_t y, int16_t width, int16_t height);

// The installed routine; NULL (the start) = dialogs save and restore the screen themselves.
extern REDRAW_CALLBACK _redraw;

// Installs fn (NULL to remove) and returns the routine installed before.
REDRAW_CALLBACK set_redraw(REDRAW_CALLBACK fn);
