// The library globals every DOS module shares: the bound display-driver entry, the display record
// the driver fills, the driver's font and system-colour table, and the critical-error flag.
#pragma once

#include <cstdint>

#include "platform/video/grlib.h"

// The entry of the loaded ".dvr" driver (set by set_graphics); NULL before the first load.
extern GrEntry gr_library;
// The driver's display record (GR_INIT / GR_SET_MODE fill it).
extern GR_INFO info;
// The driver's font (GR_GET_FONT) and system-colour table (GR_GET_SYSTEM_COLORS), set by set_graphics.
extern FONT_INFO* fonts;
extern GR_SYSTEM_COLORS* scolors;

// Set by the critical-error box when the user answers Abort or presses Esc, or when the box cannot
// be opened; never cleared by the box. Stays 0 in a program that never installs the box.
extern int16_t fatal_error;
// Where the critical-error box reports into: fatal_error.
extern int16_t* fatal_error_ptr;
