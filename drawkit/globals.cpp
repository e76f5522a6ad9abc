// The library globals (see globals.h). Machine::reset does not touch them: a program run starts
// with set_graphics, which sets them again.
#include "drawkit/globals.h"

GrEntry gr_library = nullptr;
GR_INFO info = {};
FONT_INFO* fonts = nullptr;
GR_SYSTEM_COLORS* scolors = nullptr;
int fatal_error = 0;
int* fatal_error_ptr = nullptr;
