// The DOS animation player: opens a ROV animation, draws its key frame through the display driver,
// indexes every delta and keeps the deltas' image data ready (in one conventional block, in
// expanded memory, or streamed from the file), then steps through the images and plays them
// against the interval-timer clock (drawkit/ticker.h). The player decodes only the key frame; every
// delta goes to the display driver (codes 59 and 60). One animation is loaded at a time: the read
// buffer, the cache and the EMS handle are module state.
//
// The caller sets the animation's display mode (set_graphics) before LoadAnimation.
#pragma once

#include <cstdint>

#include "drawkit/path.h"
#include "drawkit/rovfile.h"

// One delta of the index. Entry i describes delta i+1 of the file (image i to image i+1) and carries
// the settings of image i+1; entry N is the wrap delta, entries above N are jump deltas.
struct FrameIndexEntry {
    uint32_t offset;      // file offset of the delta's first chunk-type byte
    uint8_t* location;    // cached bytes (conventional memory, or EMS frame : offset in the page);
                          // for a streamed delta the temporary copy of the step, or NULL
    int16_t storage;      // PLAY_IN_MEMORY, an EMS logical page (0 and up), or PLAY_COPY
    uint8_t* palette;     // 768 bytes: the palette in force for the image; NULL when the file has none
    uint16_t delay;       // delay of the produced image, sticky
    int16_t sound;        // sound slot to play with the image, -1 none
    uint16_t repeat;      // repeat count of that sound
    int16_t event;        // event value of chunk 11, -1 none (kept, not acted on)
    uint8_t volume;       // sound volume, sticky
    uint8_t pan;          // sound pan (128 centre), sticky
    LoopDescriptor loop;  // chunk 10; target -1 and flags 0 when absent
    uint8_t streamed;     // 1: the delta is read from the file at each step
};

// Storage values of an entry (as driver code 59 takes them).
constexpr int16_t PLAY_IN_MEMORY = -1;   // cached in the conventional block
constexpr int16_t PLAY_COPY = -2;        // a streamed delta's temporary copy

constexpr unsigned PLAY_PALETTE_BYTES = 768;
constexpr unsigned PLAY_TITLE_BYTES = 43;

// The caller's record, kept from OpenAnimation to CloseAnimation.
struct PlayRecord {
    AnimationHeader header;        // as read; for versions 3 to 5 rebuilt from the 12-byte header
    uint16_t cur;                  // image on the screen, 0 (the key frame) to N
    int16_t fd;                    // file handle; -1 when closed
    FrameIndexEntry* index;        // N+E+1 entries, allocated zeroed
    FrameIndexEntry first;         // settings of image 0, from the prologue
    uint8_t palette[PLAY_PALETTE_BYTES];  // the palette last put on the screen (or waiting to be)
    char title[PLAY_TITLE_BYTES];  // chunk 14: at most 42 characters and a NUL
    uint32_t filled;               // index entries filled by LoadAnimation; the rest are absent
};

// Load flags.
constexpr int PLAY_STREAM = 1;          // do not cache deltas
constexpr int PLAY_SHOW_PALETTE = 8;    // put the prologue's palette on the screen at once

// OpenAnimation results.
constexpr int OPEN_NO_FILE = -1;
constexpr int OPEN_SHORT = -2;
constexpr int OPEN_BAD_VERSION = -4;
constexpr int OPEN_NO_PLAYER = -5;      // InitPlayer was not called
// LoadAnimation results.
constexpr int LOAD_NO_MEMORY = -5;      // index array or cache block (or counts the file cannot hold)
constexpr int LOAD_PROLOGUE = -6;       // the prologue or the key frame failed
constexpr int LOAD_INDEX = -7;          // indexing failed

int InitPlayer(int port, int irq, int dma);
int DeInitPlayer();
int OpenAnimation(const char* name, PlayRecord* rec);
int LoadAnimation(PlayRecord* rec, int flags);
int CloseAnimation(PlayRecord* rec);

// Stepping and timed playback. The stepping calls return 0, or -1 for a NULL record, a wrong magic
// word, a delta that is not there, or a failed seek to a streamed delta.
int NextFrame(PlayRecord* rec, int sound);
int PrevFrame(PlayRecord* rec, int sound);
void ShowFrame(PlayRecord* rec, int delta, int image);
using PlayCallback = int (*)(int image, int delay);
int PlayAnimation(PlayRecord* rec, PlayCallback callback);

// ---------------------------------------------------------------------------------------------
// Internals shared by the reader and the stepping code.

// The buffered reader: all reading of the animation goes through one 8192-byte buffer.
constexpr unsigned PLAY_READ_BUFFER = 8192;
void set_read_file(int fd);
int get_byte();                 // 0-255, or -1 at the end of the file or on an error
long get_word();                // low byte first; -1 when either byte is missing
long read_tell(int fd);
long read_seek(int fd, long offset);
int read_huge(int fd, uint8_t* buffer, long count);   // 0 done, 1 short read

int read_first_frame(PlayRecord* rec, int flags);
int draw_key_frame();
int index_frames(PlayRecord* rec, int stream);

// Results of index_frames (LoadAnimation reports each as -7).
constexpr int IDX_NO_ROOM_LINEAR = 100;
constexpr int IDX_NO_ROOM_END = 101;
constexpr int IDX_NO_ROOM_PALETTE = 50;
constexpr int IDX_EOF_PALETTE = 102;
constexpr int IDX_NO_ROOM_DATA = 1;
constexpr int IDX_EOF_LINEAR_COUNT = -4;
constexpr int IDX_EOF_DATA = -5;
constexpr int IDX_EOF_DELAY = -1;
constexpr int IDX_EOF_CHANNEL = -13;
constexpr int IDX_BAD_CHANNEL = -14;
constexpr int IDX_EOF_SOUND_SLOT = -15;
constexpr int IDX_ROW_NO_ROOM_TYPE = 10;     // row delta: no room for the type byte
constexpr int IDX_ROW_NO_ROOM_WORD = 11;     // no room for a row word
constexpr int IDX_ROW_EOF_PACKET = 12;       // the file ends inside a packet
constexpr int IDX_ROW_NO_ROOM_PACKET = 13;   // no room for a packet's skip and count
constexpr int IDX_ROW_NO_ROOM_VALUES = 14;   // no room for a packet's values
constexpr int IDX_BAD_TYPE = 1000;
// "No room" covers the EMS cache too: a flush that would pass the EMS allocation, or a staging
// window that palettes have used up.

// The player's module state (one animation at a time).
struct PlayerState {
    // The cache block: a DOS memory block (segment), its size, the window start and the bytes left.
    uint16_t block_seg;
    uint32_t block_size;
    uint8_t* window;
    uint32_t window_left;
    // The EMS cache.
    int16_t ems_handle;
    uint16_t ems_frame;
    uint32_t ems_free;
    // Refreshed by every step for the image it shows.
    uint16_t cur_delay;
    LoopDescriptor cur_loop;
    // Size of the animation file, bounding the lengths taken from it.
    uint32_t file_size;
    // Name and extension of the last animation opened (its drive and directory are anim_drive and
    // anim_dir of the sound slots), and its joined path.
    char name[MAXFILE];
    char ext[MAXEXT];
    char path[MAXPATH];
    // The sound-file name of a chunk 5: at most 127 bytes and a NUL.
    char sound_name[ROV_SOUND_NAME_MAX + 1];
};
extern PlayerState player;
