// The Sound Blaster card of the machine description (sb=base:irq:dma, sbver=): its DSP and mixer
// ports; for tests, what it has played, a log of the port writes of the sound devices, the card's
// faults (a DSP that never answers its reset, a write status that stays busy) and an optional WAV
// file of the samples played.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sound {

struct SbStats {
    int blocks = 0;              // transfers finished (each raised the card's interrupt)
    uint64_t bytes = 0;          // DMA bytes taken
    int stalls = 0;              // transfers that found their DMA channel masked, wrong or short
    unsigned rate = 0;           // samples per second of the last transfer
    bool speaker = false;
    int ignored = 0;             // unknown commands, and writes refused while busy or in high speed
};
SbStats sb_stats();
uint8_t sb_mixer(uint8_t reg);   // a mixer register as the card holds it

// One output block the DSP started, with the samples it played (8-bit unsigned; ADPCM decoded;
// stereo interleaved left, right).
struct SbBlock {
    uint8_t command = 0;         // 14h, 91h, 74h-77h, 16h, 17h
    uint32_t bytes = 0;          // DMA bytes it took
    uint8_t time_constant = 0;
    bool stereo = false;
    std::vector<uint8_t> samples;
};
// Blocks started since the last reset (a stalled one has no bytes and no samples); the first
// million are kept, with their samples up to 32 MB in all.
const std::vector<SbBlock>& sb_blocks();
// The samples of those blocks, in order (a block cut short by a reset counts whole here; the WAV
// file receives only what was played of it).
std::vector<uint8_t> sb_samples();

// Writes to the card's ports and to the DMA controller's ports since the last reset or clear (the
// first million).
struct PortWrite {
    uint16_t port;
    uint8_t value;
};
const std::vector<PortWrite>& sb_port_log();
void sb_clear_port_log();
void sb_log_port_write(uint16_t port, uint8_t value);   // the DMA controller reports its writes here

// Card faults for tests (a reset restores the defaults): the AAh byte of a DSP reset comes
// `ms` milliseconds after the reset (-1: never, a dead DSP); the write status at + 0Ch stays busy for
// the next `polls` reads (-1: for ever).
void sb_set_reset_delay(int ms);
void sb_set_busy(int polls);

// Played samples go to this WAV file from now on ("" stops). The file takes the rate and channels
// of the first block played into it.
bool sb_record_wav(const std::string& host_path);

}  // namespace sound
