// The Sound Blaster driver: finds the card's base port, interrupt line and 8-bit DMA channel (or
// takes them from the caller), resets and talks to the DSP, sets volume and balance through the
// mixer on DSP 3.00 and later, programs the DMA and interrupt controllers, and owns the two DMA
// buffers the sound module plays from. One card per program.
#pragma once

#include <cstdint>

// Results of SbInit beyond 0: detection failed, or no memory for a DMA buffer.
constexpr int SB_FAILED = -1;

// The driver's module state. The sound module (voc) reads it and sets `playing`; nothing else
// writes it.
struct SbDriver {
    uint16_t base;            // base port; the DSP sits at base + 6, 0Ah, 0Ch, 0Eh, the mixer at + 4, 5
    uint16_t irq;             // interrupt line (255: none during detection)
    uint16_t dma_addr_port;   // the DMA channel's address port
    uint16_t dma_count_port;  // its count port
    uint16_t dma_channel;     // its number, for the mode and mask registers
    uint16_t dma_page_port;   // its page register
    uint16_t version;         // DSP version, major x 256 + minor (0: unknown)
    uint8_t started;          // driver started
    volatile uint8_t playing; // a sound is playing (set by the sound module)
    uint8_t xms_ok;           // XMS can hold samples
    uint8_t ems_ok;           // EMS can hold samples
    uint8_t* ems_save;        // EMS page-map save area (size from 4E03h)
    uint16_t bufsize;         // DMA buffer size
    uint8_t* block[2];        // the two allocated blocks
    uint8_t* buffer[2];       // the DMA buffers inside them, each inside one 64 KB physical page
    uint32_t old_vector;      // the card's interrupt vector before SbInit
    volatile uint16_t test_count;  // interrupts counted by test_interrupt during detection
};
extern SbDriver sb;

int SbInit(int port, int irq, int dma, int bufsize);
int SbShutdown();
int SbSetVolume(int volume);
int SbSetPan(int pan);
int VocPlaying();
int StopVoc();
int ContinueVoc();

// Internal services, also used by the sound module.
int sb_detect();
int detect_port();
int detect_irq();
int detect_dma();
int dsp_reset();
uint8_t dsp_read();
void dsp_write(int command, int data);
void dsp_version();
void program_dma(uint16_t address, uint8_t page, uint16_t count);
uint8_t* alloc_dma_buffer(unsigned size);
void mixer_write(int reg, int value);
uint8_t mixer_read(int reg);
void mixer_reset();

// Line masking at the interrupt controllers, as every change of shared state needs it.
void sb_mask_line();
void sb_unmask_line();
// End of interrupt for the card's line (20h to port 20h, and to A0h for line 2 and lines above 7).
void sb_eoi();
