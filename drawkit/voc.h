// VOC sounds: loading Creative Voice files into extended memory, expanded memory or one
// conventional block, and playing them on the Sound Blaster through two alternating DMA buffers
// refilled from the card's interrupt, walking the file's block structure (sound data,
// continuation, silence, marker, text, repeat, extended blocks). One sound plays at a time.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

// LoadVoc error codes (voc_error).
constexpr int VOC_OK = 0;
constexpr int VOC_NO_FILE = 2;       // the file does not exist or does not open
constexpr int VOC_SHORT = 3;         // fewer than 26 header bytes
constexpr int VOC_NOT_VOC = 4;       // signature wrong
constexpr int VOC_BAD_CHECK = 5;     // check word wrong
constexpr int VOC_BAD_OFFSET = 6;    // the seek to the first block fails (or lies outside the file)
constexpr int VOC_NO_MEMORY = 7;

// PlayVoc results beyond 0.
constexpr int VOC_INVALID = -1;       // not a valid record
constexpr int VOC_FIRST_BLOCK = -3;   // the first block could not be read
constexpr int VOC_NOTHING = 4;        // nothing to play
constexpr int VOC_NO_CONTINUE = -5;   // a block type that cannot be continued
constexpr int VOC_SECOND_BUFFER = -6; // the second buffer could not be filled

// Where a sound's samples are.
constexpr uint16_t VOC_NOWHERE = 0;
constexpr uint16_t VOC_CONVENTIONAL = 1;
constexpr uint16_t VOC_EMS = 2;
constexpr uint16_t VOC_XMS = 4;

constexpr uint16_t VOC_TAG1 = 0x6C42;
constexpr uint16_t VOC_TAG2 = 0x7453;

// One DMA buffer's state.
struct VocBuffer {
    uint8_t* buffer;          // one of the two DMA buffers
    int16_t type;             // block type, 0 = nothing to play
    uint16_t continuation;    // 1 when the buffer continues the block of the buffer before it
    uint32_t to_come;         // block bytes still to come
    uint8_t time_constant;
    uint8_t packing;          // 0 8-bit, 1 4-bit ADPCM, 2 2.6-bit ADPCM, 3 2-bit ADPCM
    uint16_t bytes;           // bytes in the buffer
    uint16_t marker;
    uint8_t stereo;
};

// A loaded sound, allocated zeroed by LoadVoc.
struct VocSound {
    uint16_t tag[2];          // VOC_TAG1, VOC_TAG2 while valid
    uint16_t storage;         // VOC_NOWHERE, VOC_CONVENTIONAL, VOC_EMS, VOC_XMS
    VocBuffer current;        // the DMA buffer being played
    VocBuffer next;           // the DMA buffer prepared to follow
    uint8_t* data;            // start of the samples in conventional memory
    uint8_t* position;        // read position in conventional memory
    uint32_t left;            // bytes of the sound not yet walked
    uint32_t size;            // bytes from the first block to the end of the file
    uint8_t* repeat_position; // conventional position after the repeat-start block
    uint16_t repeat_count;    // repetitions still to make of the repeated part
    uint16_t plays;           // times the whole sound is still to be played
    uint32_t offset;          // read offset in the XMS or EMS handle
    uint32_t repeat_offset;   // XMS or EMS offset after the repeat-start block
    uint16_t handle;          // XMS or EMS handle
    VocSound* next_sound;     // next record in the list of loaded sounds
};

VocSound* LoadVoc(const char* path);
int FreeVoc(VocSound* sound);
int PlayVoc(VocSound* sound, int plays);
int voc_fill(VocSound* sound, VocBuffer* state);
// The card's interrupt handler (installed by SbInit through the far-address table).
void sb_interrupt(pc::Regs& r);

// Module state readable by callers.
int voc_error();              // error code of the last LoadVoc
uint16_t voc_marker();        // the current marker value
// Frees every loaded sound (SbShutdown).
void free_all_voc();
