// The event system: keyboard, mouse, tick timers and external posters feed one queue of 8-byte
// event records that the program's main loop polls with GetEvent.
//
// InitEvent hooks the keyboard (09h) and timer-tick (1Ch) interrupts and installs the mouse routine
// (mevnt, see mevnt.h); EnableExternalEvent hooks one user interrupt (61h-66h) through which other
// programs post events; DeInitEvent puts every vector back. On top of the raw mouse reports the
// module keeps 20 mouse traps (rectangles that report the pointer entering and leaving), 10 tick
// timers and double-click detection. F1 is not queued: it saves the screen as the next free
// "DEBUGnnn.GIF" at the following GetEvent.
//
// The handlers and the main code share the queue, the trap and timer tables and the press state;
// every change is made with interrupts disabled, and every call here returns with them enabled.
#pragma once

#include <cstdint>

struct EVENT_REC {
    uint16_t type;
    uint16_t a;
    uint16_t b;
    uint16_t c;
};
static_assert(sizeof(EVENT_REC) == 8);

// Event types. Trap events carry the trap id in the low byte, external events the poster's AL.
constexpr uint16_t EV_KEY = 0x1000;       // a: BIOS key word, b: shift flags
constexpr uint16_t EV_TIMER = 0x2000;     // a: the timer's value
constexpr uint16_t EV_PRESS = 0x4100;     // mouse events: a: buttons | shift flags << 12, b: x, c: y
constexpr uint16_t EV_RELEASE = 0x4200;
constexpr uint16_t EV_ENTER = 0x4300;
constexpr uint16_t EV_LEAVE = 0x4400;
constexpr uint16_t EV_DOUBLE = 0x4500;
constexpr uint16_t EV_EXTERNAL = 0x8000;  // a: BX, b: DI, c: ES of the poster

constexpr int MAX_MOUSE_TRAPS = 20;
constexpr int MAX_EVENT_TIMERS = 10;

// Non-zero when the display driver found a mouse (set by InitEvent).
extern int MouseActive;
// Two presses of the same buttons fewer than this many ticks apart make a double click.
extern int MouseDBLspeed;

// Allocates `count` queue nodes and installs the handlers. MouseActive, or -1 when the nodes cannot
// be allocated or the handlers are already installed (then nothing is hooked).
int InitEvent(int count);
// Puts back the vectors this module hooked and turns the mouse routine off. Nothing happens when
// the handlers are not installed (a hooked user vector is still put back).
void DeInitEvent();
// Hooks user interrupt `vector` (61h-66h): 0; 1 for any other vector (nothing hooked). One user
// vector at a time: hooking another puts the previous one back first.
int EnableExternalEvent(int vector);
// 1 and the oldest event (removed from the queue), or 0 when the queue is empty.
int GetEvent(EVENT_REC* ev);

// A trap on the inclusive rectangle (x1, y1)-(x2, y2) reporting with the low byte of `id`: its
// slot 0-19, or -1 without a mouse or with every slot in use. Posts EV_ENTER at once when the
// pointer is inside.
int SetMouseTrap(int x1, int y1, int x2, int y2, int id);
// The id of the trap the pointer is in, -1 none.
int CheckTrap();
// Frees a slot given by SetMouseTrap; other numbers and free slots are ignored. When it was the
// current trap, the top remaining trap under the pointer becomes current (no event is posted).
void RemoveMouseTrap(int slot);

// A timer posting EV_TIMER with `value` after `ticks` timer ticks (at least 1), again every
// `ticks` when `repeat` is non-zero: its slot 0-9, or -1 when all are in use.
int StartTimer(int ticks, int repeat, int value);
// Stops a timer; numbers outside 0-9 are ignored.
void StopTimer(int slot);

// The mouse routine's work: mask bits 0 moved, 1/3/5 left/right/middle pressed, 2/4/6 released.
// Every condition of one call is handled, the movement first.
void mouse_evnt(int mask, int buttons, int x, int y);
