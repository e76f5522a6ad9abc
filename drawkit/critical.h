// The critical-error box: a handler for the DOS critical-error interrupt (24h) that describes the
// error (drive not ready, write protect, printer out of paper ...) in an alert dialog on the
// graphics screen and answers DOS by the button the user chooses: Retry, Ignore or Fail. Abort is
// never passed to DOS: the handler answers ignore and sets fatal_error (globals.h), which the
// program's file code tests after its DOS calls.
//
// The handler runs inside the failing DOS call. It keeps a copy of the DOS swappable data area
// while its dialog makes DOS calls of its own, and saves and restores the mouse driver's state.
#pragma once

#include <cstdint>

#include "drawkit/dialog.h"
#include "platform/pc/machine.h"

// Set once InitCritical has run.
extern int16_t critical_installed;
// Size of the mouse driver's saved state, -1 when the state is not saved; the buffer for it.
extern int16_t pointer_state_size;
extern void* pointer_state;
// The DOS swappable data area, the number of its bytes kept while the box runs, and their copy.
extern uint8_t* swap_area;
extern uint16_t swap_area_size;
extern uint8_t* swap_area_copy;
// The box's text lines (the second only in the narrow box of 320-pixel screens).
extern char error_text[80];
extern char error_text2[40];
// Names of the critical-error codes (low four bits of DI).
extern const char* const error_names[16];

// Installs the handler; later calls do nothing. Call it after InitEvent, so that the mouse is known.
void InitCritical();
// The interrupt routine: AH the error flags (bit 7 set: not a disk error; bit 3: Fail allowed),
// AL the drive, DI's low byte the error code, BP:SI the device header. Answers in AL (0 ignore,
// 1 retry, 3 fail); every other register goes back as DOS passed it.
void critical_handler(pc::Regs& r);
