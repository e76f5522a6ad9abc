// The event system (see event.h): the queue of preallocated nodes, the keyboard, timer-tick and
// user-interrupt handlers, mouse traps, tick timers, double clicks and the F1 screen save.
#include "drawkit/event.h"

#include <climits>
#include <cstdio>

#include "drawkit/gif.h"
#include "drawkit/globals.h"
#include "drawkit/mevnt.h"
#include "platform/dos/dos.h"
#include "platform/host/input.h"
#include "platform/pc/machine.h"

int MouseActive = 0;
int MouseDBLspeed = 5;

namespace {

constexpr uint8_t kKeyVector = 0x09;
constexpr uint8_t kTickVector = 0x1C;
constexpr int kFirstUserVector = 0x61, kLastUserVector = 0x66;
constexpr uint16_t kPressBits = MOUSE_LEFT_DOWN | MOUSE_RIGHT_DOWN | MOUSE_MIDDLE_DOWN;
constexpr uint16_t kReleaseBits = MOUSE_LEFT_UP | MOUSE_RIGHT_UP | MOUSE_MIDDLE_UP;
constexpr uint8_t kF1Scan = 0x3B;
constexpr int kLastSaveNumber = 999;  // "DEBUG%03d.GIF" keeps three digits

struct Node {
    Node* next;
    EVENT_REC ev;
};

struct MouseTrap {
    uint16_t x1, y1, x2, y2;  // inclusive, compared unsigned
    int16_t id;               // the caller's id's low byte; -1 = free slot
    uint16_t seq;             // creation number: the highest is on top
};

struct EventTimer {
    int count;   // ticks left; 0 = free
    int reload;
    int repeat;  // non-zero: restart with reload
    uint16_t value;
};

struct EventState {
    Node* pool = nullptr;
    Node* events = nullptr;     // oldest
    Node* event_end = nullptr;  // newest
    Node* free_events = nullptr;

    MouseTrap traps[MAX_MOUSE_TRAPS];
    int trap_count = 0;
    int current_trap = -1;  // slot the pointer is in
    uint16_t trap_seq = 0;  // seq of the newest trap

    EventTimer timers[MAX_EVENT_TIMERS] = {};

    uint16_t press_ticks = 0xFFFF;  // ticks since the last press, saturating
    uint16_t last_press = 0;        // press condition of the last press
    int kbd_base = KBD_STANDARD;

    bool installed = false;
    bool in_key_handler = false;
    uint32_t old_key = 0, old_timer = 0, old_extern = 0;
    int extern_vector = -1;

    int saves_pending = 0;  // F1 presses not yet saved
    int save_number = 0;    // the last DEBUGnnn number used

    uint32_t key_addr = 0, timer_addr = 0, extern_addr = 0;

    EventState() {
        for (MouseTrap& t : traps) t = MouseTrap{0, 0, 0, 0, -1, 0};
    }
};

EventState S;

void reset_events() {
    S = EventState{};
    MouseActive = 0;
    MouseDBLspeed = 5;
}

const bool registered = (pc::Machine::on_reset(reset_events), true);

// Appends a copy of `e`: 0, or 1 when no node is free (the event is dropped). Interrupts are off.
int post(uint16_t type, uint16_t a, uint16_t b, uint16_t c) {
    Node* n = S.free_events;
    if (!n) return 1;
    S.free_events = n->next;
    n->next = nullptr;
    n->ev = EVENT_REC{type, a, b, c};
    if (S.event_end)
        S.event_end->next = n;
    else
        S.events = n;
    S.event_end = n;
    return 0;
}

uint16_t shift_flags() { return uint16_t(kbdcharin(0x0200) & 0xFF); }

// The word `a` of mouse events: buttons and the low four shift flags in bits 12-15.
uint16_t mouse_word(int buttons) { return uint16_t(buttons | (shift_flags() & 0x0F) << 12); }

bool inside(const MouseTrap& t, uint16_t x, uint16_t y) {
    return t.id != -1 && x >= t.x1 && x <= t.x2 && y >= t.y1 && y <= t.y2;
}

// The slot of the newest trap holding (x, y), -1 none.
int trap_under(uint16_t x, uint16_t y) {
    int top = -1;
    for (int i = 0; i < MAX_MOUSE_TRAPS; ++i)
        if (inside(S.traps[i], x, y) && (top < 0 || S.traps[i].seq > S.traps[top].seq)) top = i;
    return top;
}

// The pointer as the driver reports it, in screen pixels; the buttons as the result.
int pointer(uint16_t& x, uint16_t& y) {
    int16_t px = 0, py = 0;
    int buttons = int(gr_library(GR_MOUSE_STATUS, &px, &py));
    x = info.maxx == 319 ? uint16_t(uint16_t(px) >> 1) : uint16_t(px);
    y = uint16_t(py);
    return buttons;
}

void set_mouse_mask(uint16_t mask) { gr_library(GR_MOUSE_HANDLER, int(mask), mevnt_address()); }

// The pointer moved to (x, y): leave and enter traps.
void track(uint16_t x, uint16_t y, uint16_t a) {
    if (S.trap_count == 0) return;
    int top = trap_under(x, y);
    if (top == S.current_trap) return;
    if (S.current_trap >= 0) post(uint16_t(EV_LEAVE | uint8_t(S.traps[S.current_trap].id)), a, x, y);
    S.current_trap = top;
    if (top >= 0) post(uint16_t(EV_ENTER | uint8_t(S.traps[top].id)), a, x, y);
}

// Keyboard interrupt: the BIOS handler first, then every key it buffered becomes an event.
void key_handler(pc::Regs& r) {
    const pc::Regs saved = r;
    const uint16_t entry_flags = pc::save_flags();
    pc::enable();
    pc::Regs chain = r;
    pc::call_far(S.old_key, chain);
    // A key arriving while this loop runs is buffered by the BIOS and taken by the loop below; a
    // second loop would find the buffer emptied between its look and its read.
    if (S.in_key_handler) {
        r = saved;
        return;
    }
    S.in_key_handler = true;
    for (;;) {
        while (kbdpeek(S.kbd_base | 0x0100)) {
            const uint16_t key = uint16_t(kbdcharin(S.kbd_base));
            const uint16_t shift = shift_flags();
            pc::disable();
            if ((key >> 8) == kF1Scan) {
                if (S.saves_pending < INT_MAX) ++S.saves_pending;  // saved by the next GetEvent
            } else {
                post(EV_KEY, key, shift, 0);
            }
            pc::enable();
        }
        // A key that came in during the last look was left to this loop by the nested handler:
        // look once more with interrupts off, so the loop ends only with the buffer really empty.
        pc::disable();
        if (!kbdpeek(S.kbd_base | 0x0100)) break;
        pc::enable();
    }
    S.in_key_handler = false;
    r = saved;
    pc::restore_flags(entry_flags);  // as the return from the interrupt does
}

// Timer tick (1Ch): counts the ticks since the last press and runs the timers.
void timer_handler(pc::Regs& r) {
    pc::enable();
    if (S.press_ticks < 0xFFFF) ++S.press_ticks;
    for (EventTimer& t : S.timers) {
        if (!t.count) continue;
        pc::disable();
        if (t.count && --t.count == 0) {
            post(EV_TIMER, t.value, 0, 0);
            if (t.repeat) t.count = t.reload;
        }
        pc::enable();
    }
    pc::call_far(S.old_timer, r);
}

// User interrupt: another program posts AL, BX, DI, ES; AX tells it whether the event was queued.
void extern_handler(pc::Regs& r) {
    const uint16_t flags = pc::save_flags();
    pc::disable();
    const int result = post(uint16_t(EV_EXTERNAL | r.al()), r.bx, r.di, r.es);
    pc::restore_flags(flags);
    r.ax = uint16_t(result);
}

void register_handlers() {
    if (!S.key_addr) S.key_addr = pc::far_code(key_handler, "event.key");
    if (!S.timer_addr) S.timer_addr = pc::far_code(timer_handler, "event.timer");
    if (!S.extern_addr) S.extern_addr = pc::far_code(extern_handler, "event.extern");
}

// Finds whether the BIOS has the enhanced keyboard functions 10h and 11h.
int keyboard_base() {
    if (kbdpeek(0x0100)) {
        const int standard = kbdcharin(0x0100);
        const int enhanced = kbdcharin(0x1100);
        return standard == enhanced && kbdpeek(0x1100) ? KBD_ENHANCED : KBD_STANDARD;
    }
    pc::Regs r;
    r.ax = 0x0500;
    r.cx = 0x1234;
    pc::int86(0x16, r);
    if (kbdpeek(0x0100) && kbdpeek(0x1100) && kbdpeek(0x0100) && kbdcharin(0x1000) == 0x1234)
        return KBD_ENHANCED;
    // A BIOS that stores the word but reads only with the standard functions keeps it: take it out,
    // or it would reach the program as a key.
    if (kbdpeek(0x0100) && kbdcharin(0x0100) == 0x1234) kbdcharin(0x0000);
    return KBD_STANDARD;
}

bool file_exists(const char* name) {
    const int fd = dos::open(name, dos::O_RDONLY_ | dos::O_BINARY_);
    if (fd < 0) return false;
    dos::close(fd);
    return true;
}

// The F1 saves asked for since the last call: each under the next DEBUGnnn.GIF that does not exist.
void run_pending_saves() {
    if (!S.saves_pending) return;
    if (gif_operation_open()) return;  // a GIF file owns the codec: kept for a later call
    pc::disable();
    int n = S.saves_pending;
    S.saves_pending = 0;
    pc::enable();
    if (!gr_library) return;
    while (n-- > 0) {
        char name[24];
        do {
            if (S.save_number >= kLastSaveNumber) return;
            ++S.save_number;
            std::snprintf(name, sizeof name, "DEBUG%03d.GIF", S.save_number);
        } while (file_exists(name));
        SaveGIF(name);
    }
}

}  // namespace

int InitEvent(int count) {
    (void)registered;
    if (S.installed || count < 1) return -1;
    auto* pool = static_cast<Node*>(dos::calloc(size_t(count), sizeof(Node)));
    if (!pool) return -1;
    if (S.pool) dos::free(S.pool);  // left by an earlier InitEvent and DeInitEvent
    S.pool = pool;
    for (int i = 0; i < count; ++i) pool[i].next = i + 1 < count ? &pool[i + 1] : nullptr;
    S.free_events = pool;
    S.events = S.event_end = nullptr;

    register_handlers();
    S.old_key = dos::getvect(kKeyVector);
    S.old_timer = dos::getvect(kTickVector);
    for (EventTimer& t : S.timers) t = EventTimer{};
    S.press_ticks = 0xFFFF;
    S.last_press = 0;
    S.kbd_base = KBD_STANDARD;
    dos::setvect(kKeyVector, S.key_addr);
    dos::setvect(kTickVector, S.timer_addr);
    S.installed = true;

    MouseActive = gr_library ? int(gr_library(GR_MOUSE_RESET)) : 0;
    if (MouseActive) {
        for (MouseTrap& t : S.traps) t = MouseTrap{0, 0, 0, 0, -1, 0};
        S.trap_count = 0;
        S.current_trap = -1;
        S.trap_seq = 0;
        set_mouse_mask(MOUSE_MASK_BUTTONS);
    }

    S.kbd_base = keyboard_base();
    pc::enable();
    return MouseActive;
}

void DeInitEvent() {
    if (S.extern_vector >= 0) {
        dos::setvect(S.extern_vector, S.old_extern);
        S.extern_vector = -1;
    }
    if (!S.installed) return;
    dos::setvect(kKeyVector, S.old_key);
    dos::setvect(kTickVector, S.old_timer);
    if (MouseActive && gr_library) gr_library(GR_MOUSE_OFF);
    S.installed = false;
    pc::enable();
}

int EnableExternalEvent(int vector) {
    if (vector < kFirstUserVector || vector > kLastUserVector) return 1;
    if (vector == S.extern_vector) return 0;
    register_handlers();
    if (S.extern_vector >= 0) dos::setvect(S.extern_vector, S.old_extern);
    S.old_extern = dos::getvect(vector);
    dos::setvect(vector, S.extern_addr);
    S.extern_vector = vector;
    return 0;
}

int GetEvent(EVENT_REC* ev) {
    run_pending_saves();
    pc::disable();
    Node* n = S.events;
    if (!n) {
        pc::enable();
        host::poll_for_input("GetEvent");
        pc::poll_advance();
        return 0;
    }
    *ev = n->ev;
    S.events = n->next;
    if (!S.events) S.event_end = nullptr;
    n->next = S.free_events;
    S.free_events = n;
    pc::enable();
    return 1;
}

int SetMouseTrap(int x1, int y1, int x2, int y2, int id) {
    if (!MouseActive) return -1;
    pc::disable();
    int slot = 0;
    while (slot < MAX_MOUSE_TRAPS && S.traps[slot].id != -1) ++slot;
    if (slot == MAX_MOUSE_TRAPS) {
        pc::enable();
        return -1;
    }
    MouseTrap& t = S.traps[slot];
    t = MouseTrap{uint16_t(x1), uint16_t(y1), uint16_t(x2), uint16_t(y2), int16_t(uint8_t(id)),
                  uint16_t(S.trap_seq + 1)};
    S.trap_seq = t.seq;
    uint16_t x, y;
    const int buttons = pointer(x, y);
    if (inside(t, x, y)) {
        S.current_trap = slot;
        post(uint16_t(EV_ENTER | uint8_t(t.id)), mouse_word(buttons), x, y);
    }
    if (S.trap_count == 0) set_mouse_mask(MOUSE_MASK_ALL);
    ++S.trap_count;
    pc::enable();
    return slot;
}

int CheckTrap() { return S.current_trap >= 0 ? S.traps[S.current_trap].id : -1; }

void RemoveMouseTrap(int slot) {
    if (!MouseActive || S.trap_count == 0) return;
    if (slot < 0 || slot >= MAX_MOUSE_TRAPS || S.traps[slot].id == -1) return;
    pc::disable();
    MouseTrap& t = S.traps[slot];
    t.id = -1;
    if (t.seq == S.trap_seq) --S.trap_seq;
    if (--S.trap_count == 0) set_mouse_mask(MOUSE_MASK_BUTTONS);
    if (S.current_trap == slot) {
        // The trap under it becomes current without an event, so that a click in a parent
        // dialog right after a nested one closes is taken without moving the mouse first.
        S.current_trap = -1;
        if (S.trap_count) {
            uint16_t x, y;
            pointer(x, y);
            S.current_trap = trap_under(x, y);
        }
    }
    pc::enable();
}

int StartTimer(int ticks, int repeat, int value) {
    if (ticks < 1) ticks = 1;
    pc::disable();
    for (int slot = 0; slot < MAX_EVENT_TIMERS; ++slot) {
        EventTimer& t = S.timers[slot];
        if (t.count) continue;
        t = EventTimer{ticks, ticks, repeat, uint16_t(value)};
        pc::enable();
        return slot;
    }
    pc::enable();
    return -1;
}

void StopTimer(int slot) {
    if (slot < 0 || slot >= MAX_EVENT_TIMERS) return;
    pc::disable();
    S.timers[slot].count = 0;
    pc::enable();
}

void mouse_evnt(int mask, int buttons, int x, int y) {
    const uint16_t m = uint16_t(mask);
    const uint16_t ux = uint16_t(x), uy = uint16_t(y);
    const uint16_t flags = pc::save_flags();
    pc::disable();
    const uint16_t a = mouse_word(buttons);
    if (m & MOUSE_MOVED) track(ux, uy, a);
    if (m & kPressBits) {
        const uint16_t press = uint16_t(m & kPressBits);
        uint16_t type = EV_PRESS;
        if (press == S.last_press && S.press_ticks < MouseDBLspeed) {
            type = EV_DOUBLE;
            S.last_press = 0;  // a third press starts anew
        } else {
            S.press_ticks = 0;
            S.last_press = press;
        }
        post(type, a, ux, uy);
    }
    if (m & kReleaseBits) post(EV_RELEASE, a, ux, uy);
    pc::restore_flags(flags);
}
