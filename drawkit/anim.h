// ROV recorder: turns what a DOS program draws on the screen into a ROV animation. The program draws
// its first image and calls BeginAnimation, draws each later image and calls SnapShot, and ends
// with EndAnimation. The screen is read back through the display driver one row at a time; the
// first and the previous image and the frame table live in virtual memory.
#pragma once

#include <cstdint>

#include "drawkit/rovfile.h"

struct mem_block;

// BeginAnimation results.
constexpr int ANIM_NO_STORE = 1;       // a store cannot be allocated
constexpr int ANIM_NO_FILE = 2;        // the file cannot be created (or fatal_error after creating it)
constexpr int ANIM_WRITE_FAILED = 3;   // header, palette chunk or key frame (its memory included)
// SnapShot results.
constexpr int SNAP_FAILED = 1;         // memory, a store line (the table entry included), a write
constexpr int SNAP_PALETTE_FAILED = 3; // writing the palette chunk
constexpr int SNAP_DELAY_FAILED = 4;   // writing the delay chunk
// EndAnimation result bits.
constexpr int END_WRITE_FAILED = 1;    // bit 0: the wrap delta, the table chunk, the table or the header
constexpr int END_NO_TABLE = 2;        // alone: the frame table cannot be mapped (header not rewritten)

// Room of the frame table: 6500 deltas, the wrap delta's entry included.
constexpr unsigned ANIM_TABLE_LINES = 6500;
// Store mask of the recorder's blocks: expanded memory, extended memory, swap file.
constexpr uint16_t ANIM_STORE_MASK = 0x0B;
constexpr unsigned OUT_BUFFER_SIZE = 4096;

// Delay that the next delta carries (initially 2); a program may set it before a SnapShot.
extern int animation_frame_time;

// The recording is made under a temporary name in the directory of `name` and takes that name
// only when EndAnimation has written all of it; an earlier file of that name is kept until then,
// and kept for good when the recording fails.
int BeginAnimation(const char* name);
// A failure after the delta's first byte was written leaves the recording broken: EndAnimation
// then keeps nothing of it (result bit 0). A refusal of a full frame table or of the buffers
// leaves it whole.
int SnapShot();
int EndAnimation();
// Ends a recording under way without making the file: its temporary file is removed, the stores
// freed, an earlier file of the name kept. Nothing to do when no recording is under way. Also run
// at program exit for a recording that was never ended.
void CancelAnimation();

// The flicport build of the recorder only (compiled with DRAWKIT_FLICPORT_BUILD): header delay and
// hints, and the delay of the following images.
void SetAnimationTime(int delay, int hints);
int SetFrameTime(int delay);

// Output buffer of 4096 bytes for the key frame and the deltas. put_byte writes all 4096 bytes when
// the 4096th is stored; results 0, or -1 when a write came up short.
void reset_output();
int put_byte(int handle, uint8_t value);
int put_word(int handle, uint16_t value);
int flush_output(int handle);
// Puts n bytes as put_byte would, one buffer fill at a time.
int put_bytes(int handle, const uint8_t* data, unsigned n);

// Codes one key-frame row of `width` pixels into packet words (count words and elements);
// returns the number of words, or -1 when `capacity` words would not hold them.
int code_key_row(const uint16_t* row, int width, uint16_t* packets, int capacity);

// Recorder state shared with the row-delta encoder's wrap delta.
extern int anim_fd;
extern AnimationHeader anim_header;
extern mem_block* key_image;
extern mem_block* prev_image;
extern mem_block* table_store;
// Stores the current file offset (the next delta's first byte) in line `line` of the frame table;
// 0, or 1 when the line cannot be mapped or lies beyond the table.
int anim_store_offset(unsigned line);
