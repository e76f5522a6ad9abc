// The mouse routine the display driver calls (installed by set_graphics and by the event system),
// and the BIOS keyboard wrappers the event system reads keys with.
//
// Before InitEvent the event queue has no nodes, so every report the routine passes on is dropped.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

// The far mouse routine: AX condition mask, BX buttons, CX x, DX y. Halves x in 320-wide modes
// (the mouse reports 0-639 there) and hands the report to mouse_evnt. DS is kept.
void mevnt(pc::Regs& r);
// Its far address (segment:offset), as handed to GR_MOUSE_HANDLER.
uint32_t mevnt_address();

// Keyboard function bases: AX values whose high byte is the read function (00h or 10h); the peek
// and shift-flag functions are base | 0100h and 0200h.
constexpr int KBD_STANDARD = 0x0000;
constexpr int KBD_ENHANCED = 0x1000;

// 1 when a key waits (`function` in AH: 01h or 11h), 0 when none. A waiting Ctrl-Break word
// (0000h) is read out and DOS's keyboard buffer flushed before looking again.
int kbdpeek(int function);
// The BIOS keyboard call's AX for `function` in AH (00h/10h read a key, 01h/11h look at the next
// key word, 02h the shift flags).
int kbdcharin(int function);
