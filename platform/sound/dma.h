// The 8237 DMA controller (channels 0-3) as the devices see it: a device takes bytes of a
// memory-to-device transfer from its channel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dma {

// True when the channel is unmasked and programmed for memory-to-device transfers.
bool ready(int channel);
// Moves up to `n` bytes of the channel's transfer into `out` (nullptr: moved but not kept); returns
// the bytes moved. The transfer stops at its terminal count (the status register shows it; an
// auto-initialising channel starts over).
size_t take(int channel, uint8_t* out, size_t n);
// Bytes the channel's current transfer still holds.
uint32_t remaining(int channel);

}  // namespace dma
