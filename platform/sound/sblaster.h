// The Sound Blaster card of the machine description (sb=base:irq:dma, sbver=): its DSP and mixer
// ports; for tests, what it has played and an optional WAV file of its 8-bit samples.
#pragma once

#include <cstdint>
#include <string>

namespace sound {

struct SbStats {
    int blocks = 0;              // transfers finished (each raised the card's interrupt)
    uint64_t bytes = 0;          // DMA bytes taken
    int stalls = 0;              // transfers that found their DMA channel masked, wrong or short
    unsigned rate = 0;           // samples per second of the last transfer
    bool speaker = false;
};
SbStats sb_stats();
uint8_t sb_mixer(uint8_t reg);   // a mixer register as the card holds it

// Played 8-bit samples go to this WAV file from now on ("" stops). ADPCM blocks are traced only.
bool sb_record_wav(const std::string& host_path);

}  // namespace sound
