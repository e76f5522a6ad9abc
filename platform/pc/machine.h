// The simulated PC: machine description, the one clock, the interrupt flag, interrupt vectors and the
// far-address table, IRQ lines, port I/O, the 1 MB real-mode memory and the trace.
//
// The system's code calls these exactly as it would call the real machine: register calls through
// int86, ports through inp/outp, far code addresses as segment:offset values. Interrupts raised by
// devices are delivered only at delivery points (every call into the layer, enable(), the tick-count
// accessor), only while the interrupt flag is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// ---------------------------------------------------------------------------------------------
// Register record for interrupt calls. Where a service takes a buffer (DS:DX, DS:SI, ES:DI, ES:BX)
// the caller may also hand it as a host pointer; the layer uses the host pointer when it is set and
// the segment:offset otherwise.
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    uint16_t si = 0, di = 0, bp = 0;
    uint16_t ds = 0, es = 0;
    uint16_t flags = 0;
    void* ds_ptr = nullptr;  // host form of DS:DX / DS:SI
    void* es_ptr = nullptr;  // host form of ES:DI / ES:BX

    static constexpr uint16_t CF = 0x0001;
    static constexpr uint16_t ZF = 0x0040;
    static constexpr uint16_t IF = 0x0200;

    uint8_t al() const { return uint8_t(ax); }
    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
    bool carry() const { return (flags & CF) != 0; }
    bool zero() const { return (flags & ZF) != 0; }
    void set_carry(bool c) { flags = uint16_t(c ? (flags | CF) : (flags & ~CF)); }
    void set_zero(bool z) { flags = uint16_t(z ? (flags | ZF) : (flags & ~ZF)); }
};

// An interrupt handler or far routine: reads and writes the registers.
using Handler = std::function<void(Regs&)>;

// ---------------------------------------------------------------------------------------------
// Machine description (ROVKIT_MACHINE) and reset.
struct MachineDesc {
    std::string adapter = "vga";   // none, ega, vga
    bool vesa = true;
    unsigned et4000_kb = 1024;     // 0 = no ET4000 with HiColor DAC
    unsigned conv_kb = 640;
    unsigned ems_kb = 4096;        // 0 = absent
    unsigned xms_kb = 16384;       // 0 = absent
    bool mouse = true;
    bool sb = true;
    unsigned sb_base = 0x220, sb_irq = 5, sb_dma = 1;
    std::string sbver = "3.02";
    unsigned display_bits = 8;     // Windows display: 4, 8, 24
    std::string drives[26];        // host directory of each drive letter; "" = no such drive
    bool manual_clock = false;     // clock=manual
    std::string backend = "headless";
    unsigned desktop_w = 640, desktop_h = 480;
    std::string windir = ".";
    bool enhanced_keyboard = true;
};

// Parses a ROVKIT_MACHINE value on top of the defaults. Throws std::invalid_argument with a message
// naming the key on a bad item.
MachineDesc parse_machine(std::string_view text);

class Machine {
public:
    // Rebuilds the whole machine from a description (defaults, then ROVKIT_MACHINE when `from_env`,
    // then `overrides`), and calls every registered reset hook. Tests call this before each case.
    static void reset(std::string_view overrides = {}, bool from_env = false);
    static const MachineDesc& desc();
    // Registers a hook run by every reset (module state tables register theirs once, at start-up).
    static void on_reset(std::function<void()> hook);
};

// ---------------------------------------------------------------------------------------------
// The clock, in milliseconds of machine time.
uint64_t now_ms();
void advance_ms(uint64_t ms);          // tests (manual clock): move time on, raising due events
// Schedules a callback at machine time `at_ms`; it runs at the first delivery point at or after it.
int schedule(uint64_t at_ms, std::function<void()> fn);
void cancel(int id);
uint64_t next_event_ms();              // UINT64_MAX when nothing is scheduled

// A delivery point: runs due scheduled events and delivers pending IRQs if the flag allows.
void delivery_point();

// The interrupt flag: one flag, no nesting count (CLI/STI, PUSHF/POPF).
void disable();
void enable();
uint16_t save_flags();
void restore_flags(uint16_t flags);
bool interrupts_enabled();
// Waits for something to happen: the next scheduled event, input, or a tick (sleeps in real runs).
void idle();

// The BIOS tick count at 0040:006Ch, read through the layer (a delivery point).
uint32_t bios_tick_count();

// ---------------------------------------------------------------------------------------------
// Interrupts: vectors hold far addresses; the far-address table resolves them to callables.
uint32_t far_code(Handler h, std::string_view name = {});  // registers a callable, gives seg:off
const Handler* far_resolve(uint32_t seg_off);                 // nullptr for an unknown address
void call_far(uint32_t seg_off, Regs& r);                     // calls it (chaining); no-op if unknown
uint32_t get_vector(uint8_t n);
void set_vector(uint8_t n, uint32_t seg_off);
// Issues software interrupt `n`: calls whatever vector n holds. Returns AX afterwards.
int int86(int n, Regs& r);
inline int int86(int n, const Regs* in, Regs* out) { *out = *in; return int86(n, *out); }

// IRQ lines 0-15 through the 8259 pair (ports 20h/21h, A0h/A1h).
void raise_irq(int line);
void lower_irq(int line);

// ---------------------------------------------------------------------------------------------
// Port I/O.
using PortRead = std::function<uint8_t(uint16_t port)>;
using PortWrite = std::function<void(uint16_t port, uint8_t value)>;
void register_ports(uint16_t first, uint16_t count, PortRead rd, PortWrite wr);
uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);
uint16_t inpw(uint16_t port);
void outpw(uint16_t port, uint16_t value);

// ---------------------------------------------------------------------------------------------
// The 1 MB real-mode memory.
constexpr uint32_t kMemSize = 0x100000;
uint8_t* memory();                          // base of the 1 MB block
void* MK_FP(uint16_t seg, uint16_t off);
uint16_t FP_SEG(const void* p);             // segment of a pointer into the block (normalised)
uint16_t FP_OFF(const void* p);
uint32_t phys_addr(const void* p);          // 0..FFFFFh; UINT32_MAX for a pointer outside the block
bool in_real_memory(const void* p, size_t len = 1);
inline uint32_t seg_off(uint16_t seg, uint16_t off) { return (uint32_t(seg) << 16) | off; }

// ---------------------------------------------------------------------------------------------
// Trace (ROVKIT_TRACE=FILE): one line per layer event.
void trace(std::string_view line);
void tracef(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------------------------
// Additions used by the layer's own modules and by tests.

// A scheduled event that does not count as "something to wait for" (the BIOS tick, device clocks):
// a run that waits for input with only such events left is ended by the headless backend.
int schedule_background(uint64_t at_ms, std::function<void()> fn);
bool foreground_pending();             // a non-background event is scheduled
// A non-blocking poll that found nothing: with the manual clock, time moves on 1 ms (never past
// the next event); with the real clock the host sleeps briefly. Then a delivery point.
void poll_advance();
// Registers a callable at a chosen far address (device headers whose name must sit in the same
// segment, code placed at offset 0 of a loaded image). Replaces what was there.
uint32_t far_code_at(uint32_t seg_off, Handler h, std::string_view name = {});
// Depth of hardware interrupt handlers now running (0 in the main code).
int irq_depth();
// Trace lines since the last reset (also when no trace file is set), and the trace file.
const std::vector<std::string>& trace_log();
void set_trace_file(const std::string& host_path);   // "" closes it
// Tests: raises IRQ `line` at the nth delivery point from now (1 = the next), to reproduce a race
// at a chosen call.
void raise_irq_at_call(int line, int nth);
// When set, called by a blocking wait that can never end (nothing scheduled at all).
void set_starved_handler(std::function<void()> fn);

}  // namespace pc
