// The playback library "ROV": the animation record that a caller allocates (sizeof(AnimationRecord))
// and hands to every export, the records that go with it, the flag words, and the export signatures.
// The exports are bound by ordinal (see rov_ordinals.h); callers that link the library directly may
// also call them by name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drawkit/rovfile.h"
#include "platform/win/winapi.h"

// ---------------------------------------------------------------------------------------------
// Flag words.
enum : uint16_t {
    LOAD_FROM_DISK = 0x0001,
    LOAD_USE_TABLE = 0x0002,
    LOAD_GREY = 0x0004,
    LOAD_SHOW = 0x0008,
    LOAD_CONVERT = 0x0010,
    LOAD_NO_SUBCLASS = 0x0040,
    LOAD_NO_SOUND = 0x0080,
    LOAD_STATIC_COLORS = 0x0100,
    LOAD_NO_PROGRESS = 0x0200,
    LOAD_CUSTOM_DRAW = 0x0400,
    LOAD_KEEP_VOLUME = 0x4000,
    LOAD_FROM_MEMORY = 0x8000,

    PLAY_ONCE = 0x0200,
    PLAY_LOOP = 0x0400,
    PLAY_PINGPONG = 0x0800,
    PLAY_FULL_SPEED = 0x2000,
    PLAY_KEEP_VOLUME = 0x4000,
    PLAY_NO_PAINT = 0x8000,

    STATE_PLAYING = 1,
    STATE_PAUSED = 2,
    STATE_HIDDEN = 4,

    STEP_SOUND = 1,
    STEP_TIMER = 2,
    STEP_KEEP_PALETTE = 4,

    DIB_ROWS = 1,
    DIB_PAL_INDEX = 2,
};

// Control bits: the result of the control callback, processed in ascending order.
enum : uint16_t {
    CTL_STOP = 0x0001,
    CTL_TOGGLE_PAUSE = 0x0002,
    CTL_LEAVE_LOOP = 0x0004,
    CTL_REVERSE = 0x0008,
    CTL_FASTER = 0x0010,
    CTL_SLOWER = 0x0020,
    CTL_NORMAL_SPEED = 0x0040,
    CTL_STEP_BACK = 0x0080,
    CTL_STEP_FORWARD = 0x0100,
    CTL_ONCE = 0x0200,
    CTL_LOOP = 0x0400,
    CTL_PINGPONG = 0x0800,
    CTL_PAUSE = 0x1000,
};

// Results beyond the classic ones. ROVLOAD: the file holds fewer deltas than the header announces
// (-64), a loop descriptor points outside the animation (-65), the memory pass ran out of the
// header's data size (-66), a linear delta's rows do not ascend or its values pass the row's end
// during conversion (-67), the pump met the
// quit message or the record was closed meanwhile (-7). ROVOPEN: no memory for the sound-slot
// table or the reader's buffer (-68; "Out of Memory" has been shown). Any export on a record that a
// running call is using: ROV_BUSY.
enum : int {
    ROV_ERR_TRUNCATED = -64,
    ROV_ERR_BAD_LOOP = -65,
    ROV_ERR_DATA_SIZE = -66,
    ROV_ERR_CONVERT = -67,
    ROV_ERR_NO_MEMORY = -68,
    ROV_ERR_CANCELLED = -7,
    ROV_BUSY = -5,
};

constexpr int ROV_STACK_DEPTH = 32;
constexpr int ROV_SOUND_SLOTS = 256;
constexpr int ROV_NAME_BUFFER = 256;   // ROVOPEN's name buffer, when the Open dialog may fill it
constexpr uint64_t ROV_IMAGE_CAP = 256ull << 20;  // largest image the library accepts (bytes)

struct AnimationRecord;

using RovControlCallback = WORD (*)(AnimationRecord* rec);
using RovEventCallback = void (*)(AnimationRecord* rec, WORD value);
using RovDrawCallback = void (*)(AnimationRecord* rec, RECT* rect, WORD palette_changed);

// One delta's settings and position (entry k belongs to delta k; entry 0 holds image 1's settings).
struct FrameEntry {
    uint32_t offset;
    uint32_t length;
    const uint8_t* data;
    uint16_t delay;
    int16_t sound;
    uint16_t repeat;
    uint8_t volume;
    uint8_t pan;
    int16_t event;
    uint8_t colors[768];
    LoopDescriptor loop;
};

// One loop being played.
struct LoopEntry {
    LoopDescriptor loop;
    uint16_t iterations;
    int16_t entry_direction;
    int32_t entry_image;
};

// One loaded sound.
struct SoundSlot {
    char name[14];
    char base[9];
    uint16_t reserved;
    PCMWAVEFORMAT format;
    WAVEHDR header;
    HGLOBAL data;  // 0 empty; 1 loaded while the system has no wave-out device
};

// The animation record. The caller allocates it, may set the fields marked "caller", and keeps it in
// place from ROVOPEN (or ROVINIT) to ROVCLOSE.
struct AnimationRecord {
    AnimationHeader header;   // ROVOPEN; caller before ROVINIT (width, height, colors)
    uint16_t load_flags;      // caller: LOAD_FROM_MEMORY before ROVOPEN
    uint16_t play_mode;
    uint16_t state;
    int16_t speed;            // the player writes it after loading
    uint32_t repeat_count;
    uint32_t color_count;
    HFILE file;
    HFILE out_file;
    int16_t origin_x, origin_y;
    int16_t zoom;
    HGLOBAL frame_table;
    HGLOBAL image;
    LoopEntry loop_stack[ROV_STACK_DEPTH];
    uint16_t loop_depth;
    int16_t step_direction;
    int16_t direction;        // the player writes it before ROVPLAY
    uint16_t leave_loop;
    char title[43];
    LoopDescriptor cur_loop;
    int32_t cur_frame;        // image shown, 1 to N+1
    uint16_t cur_delay;
    int16_t cur_sound;
    uint16_t cur_repeat;
    int16_t cur_event;
    uint8_t cur_volume;
    uint8_t cur_pan;
    PALETTEENTRY palette[256];
    SoundSlot* sound_slots;
    uint16_t stretch;         // caller, before ROVLOAD
    uint16_t is_open;
    HWND window;
    HINSTANCE instance;
    LONG_PTR saved_proc;
    uint16_t timer_id;
    HGLOBAL rd_buffer;
    uint8_t* rd_ptr;
    int32_t rd_count, rd_pos, rd_size;
    HGLOBAL wr_buffer;
    uint8_t* wr_ptr;
    int32_t wr_size, wr_count;
    uint16_t dib_flags;
    HGLOBAL bmi;
    uint8_t* bmi_ptr;
    HBITMAP bitmap;
    uint32_t image_size;
    uint8_t* image_ptr;
    HPALETTE hpalette;
    HGLOBAL delta_block;
    uint8_t* delta_ptr;
    RovControlCallback control_callback;
    HWND progress_dlg;
    HCURSOR saved_cursor;
    HGLOBAL slots_block;
    RovEventCallback event_callback;   // caller
    AnimationRecord* next;
    RovDrawCallback draw_callback;     // caller, with LOAD_CUSTOM_DRAW

    // Fields of this port.
    uint32_t memory_size;     // caller, with LOAD_FROM_MEMORY: bytes of the ROV file in memory
    const uint8_t* mem_base;  // the memory image (LOAD_FROM_MEMORY)
    uint16_t owns_file;       // `file` was opened by the library and is closed by ROVCLOSE
    uint16_t busy;            // a load, a step or a full-speed pass is running on the record
    uint16_t close_pending;   // ROVCLOSE was asked for while busy
    uint16_t bitmap_stale;    // `bitmap` lags behind `image`
    uint16_t palette_pending; // a palette change not shown yet
    uint16_t end_sent;        // the end notification of the current playback was sent
    int16_t tick_count;       // pending ticks of the tick handler
    uint16_t loaded;          // ROVLOAD succeeded (or ROVINIT prepared the record)
    uint16_t linked;          // the record is in the list of subclassed records
    uint16_t stop_pending;    // ROVSTOP was called inside a running step
};

// ---------------------------------------------------------------------------------------------
// Exports (ordinals in rov_ordinals.h).
extern "C" {
int WEP(int param);
int ROVINIT(HWND window, AnimationRecord* rec, HFILE file);
// `name`: NULL, an empty string in a buffer of ROV_NAME_BUFFER bytes (the Open dialog's choice is
// copied into it), or a path; with LOAD_FROM_MEMORY the ROV file in memory (memory_size bytes).
int ROVOPEN(HWND window, char* name, AnimationRecord* rec);
int ROVLOAD(AnimationRecord* rec, WORD flags, HFILE out);
int ROVPLAY(HWND window, AnimationRecord* rec, RovControlCallback control, WORD flags, WORD reserved,
            DWORD count, int x, int y, int zoom);
int ROVSTOP(HWND window, AnimationRecord* rec);
int ROVNEXTFRAME(AnimationRecord* rec, WORD step_flags);
int ROVPREVFRAME(AnimationRecord* rec, WORD step_flags);
int ROVCLOSE(AnimationRecord* rec);
int ROVCREATEFRAME(AnimationRecord* rec, HFILE out, HGLOBAL image_a, HGLOBAL image_b, DWORD* result);
int ROVLOADSOUND(SoundSlot* slot, char* name);
int ROVPLAYSOUND(SoundSlot* slot, WORD repeat);
int ROVTOGGLEPAUSESOUND();
int ROVFREESOUND(SoundSlot* slot);
int ROVSETVOLUME(WORD volume);
int ROVSETPAN(WORD pan);
LRESULT ROVWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PROGRESS_DIALOG(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
LONG ROVWRITEFIRST(AnimationRecord* rec, HGLOBAL image, HFILE out);
int ROVOPENLIBRARY();
int ROVCLOSELIBRARY();
void WAVEOUTCALLBACK(HWAVEOUT hwo, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2);
int ROVSTOPSOUND();
int ROVSTEP(AnimationRecord* rec, WORD step_flags);
void TIMERCALLBACK(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2);
}

// Signatures for binding by ordinal.
using ROVOPEN_fn = int (*)(HWND, char*, AnimationRecord*);
using ROVLOAD_fn = int (*)(AnimationRecord*, WORD, HFILE);
using ROVPLAY_fn = int (*)(HWND, AnimationRecord*, RovControlCallback, WORD, WORD, DWORD, int, int, int);
using ROVSTOP_fn = int (*)(HWND, AnimationRecord*);
using ROVSTEPPER_fn = int (*)(AnimationRecord*, WORD);
using ROVCLOSE_fn = int (*)(AnimationRecord*);
using ROVINIT_fn = int (*)(HWND, AnimationRecord*, HFILE);
using ROVCREATEFRAME_fn = int (*)(AnimationRecord*, HFILE, HGLOBAL, HGLOBAL, DWORD*);
using ROVWRITEFIRST_fn = LONG (*)(AnimationRecord*, HGLOBAL, HFILE);
using ROVLIBRARY_fn = int (*)();
using ROVLOADSOUND_fn = int (*)(SoundSlot*, char*);
using ROVPLAYSOUND_fn = int (*)(SoundSlot*, WORD);
using ROVFREESOUND_fn = int (*)(SoundSlot*);
using ROVLEVEL_fn = int (*)(WORD);
