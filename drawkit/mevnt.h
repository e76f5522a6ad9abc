// The mouse routine the display driver calls (installed by set_graphics and the event module).
// Until the event system is started, mouse reports are dropped.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

// Non-zero once InitEvent has started the event system; mouse reports reach it only then.
extern int event_started;

// The far mouse routine: AX condition mask, BX buttons, CX x, DX y.
void mevnt(pc::Regs& r);
// Its far address (segment:offset), as handed to GR_MOUSE_HANDLER.
uint32_t mevnt_address();
