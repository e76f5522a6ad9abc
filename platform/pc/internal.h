// Shared state of the machine core, for the layer's own modules (not for the system's code).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/pc/machine.h"

namespace pc::detail {

// Reset hooks of the layer's own modules, run before the hooks of Machine::on_reset (so that the
// DOS memory chain and the sinks are fresh when the other modules set themselves up).
void on_reset_early(std::function<void()> hook);
// True while Machine::reset runs with from_env set (modules read their environment variables then).
bool resetting_from_env();

// Core pieces reset by Machine::reset in this order.
void reset_memory();
void reset_clock(bool manual);
void reset_vectors();
void reset_pic();
void reset_ports();
void reset_trace(bool from_env);

// Sets the interrupt flag without a delivery point (IRET paths, unwinding).
void set_interrupt_flag_raw(bool on);
// Runs pending hardware interrupts if the flag and the controllers allow it.
void deliver_irqs();
// The vector number the controllers give an IRQ line.
uint8_t irq_vector(int line);

// Segments of the layer's fixed areas in low memory.
constexpr uint16_t kBdaSeg = 0x0040;     // BIOS data area
constexpr uint16_t kSdaSeg = 0x0060;     // DOS swappable data area
constexpr uint16_t kSdaSize = 0x0100;
constexpr uint16_t kEmsSeg = 0x0080;     // expanded-memory device header and entry
constexpr uint16_t kXmsSeg = 0x0090;     // extended-memory driver entry
constexpr uint16_t kPspSeg = 0x00A0;     // the running program's PSP (DTA at PSP:0080h)
constexpr uint16_t kArenaSeg = 0x0100;   // first memory-control block of the DOS chain
constexpr uint16_t kEmsFrameSeg = 0xD000;
constexpr uint16_t kRomSeg = 0xF000;     // far addresses given by far_code

// ASan poisoning of the 1 MB block (no-ops in other builds).
void poison(uint32_t phys, uint32_t len);
void unpoison(uint32_t phys, uint32_t len);

// Little-endian access to the 1 MB block by physical address.
uint8_t peek8(uint32_t phys);
uint16_t peek16(uint32_t phys);
uint32_t peek32(uint32_t phys);
void poke8(uint32_t phys, uint8_t v);
void poke16(uint32_t phys, uint16_t v);
void poke32(uint32_t phys, uint32_t v);
inline uint32_t phys_of(uint16_t seg, uint16_t off) { return ((uint32_t(seg) << 4) + off) & 0xFFFFF; }

}  // namespace pc::detail
