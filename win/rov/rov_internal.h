// Internal interfaces of the playback library: the library globals shared by all records and the
// operations the Parts of the library call on one another.
#pragma once

#include "win/rov/rov.h"
#include "win/rov/rov_codec.h"

namespace rovlib {

// One copy per loaded library; cleared by the machine's reset.
struct Library {
    HINSTANCE instance = 0;
    uint16_t raster_caps = 0;
    uint32_t display_colors = 256;
    uint16_t wave_devices = 0;
    WAVEOUTCAPS wave_caps[16] = {};
    PALETTEENTRY default_palette[256] = {};
    HPALETTE shared_palette = 0;
    uint16_t library_users = 0;
    AnimationRecord* record_list = nullptr;
    PALETTEENTRY system_colors[256] = {};

    // The split parts of the last animation file opened (used by the sound loader).
    char path_drive[3] = {};
    char path_dir[256] = {};

    // The progress dialog (one at a time).
    HWND bar = 0;
    RECT bar_rect{};
    int32_t last_percent = 0;

    // Sound: one sound at a time for all records.
    HWAVEOUT current_wave_out = 0;
    SoundSlot current_slot{};
    uint16_t sound_paused = 0;
    uint16_t sound_volume = 255;
    uint16_t left_level = 255, right_level = 255;
    DWORD volume_cache = 0x12345678;
};
Library& lib();
void reset_library();
void fill_default_palette(PALETTEENTRY out[256]);

// ---- Messages.
void error_box(UINT id);
void debug_output(const char* text);

// ---- Path functions on whole components.
void split_path(const char* path, char* drive, char* dir, char* base, char* ext, size_t size);
void make_path(char* out, size_t size, const char* drive, const char* dir, const char* base, const char* ext);
const char* find_char(const char* s, char c);
const char* find_last_char(const char* s, char c);
int compare_n(const char* a, const char* b, int n);

// ---- Freeing.
int free_record_resources(AnimationRecord* rec);
void free_handle(HGLOBAL& h);
void unlock_free(HGLOBAL& h, uint8_t*& p);

// ---- Buffered reader and writer. The reader serves a file (`file` not -1) or the memory
// image; the memory image's end is its end of file.
int start_reader(AnimationRecord* rec, int32_t size);
int refill_byte(AnimationRecord* rec);
// The next byte, or -1 at the end; a byte left in the file buffer is taken without a call.
inline int read_byte(AnimationRecord* rec) {
    if (rec->file != HFILE_ERROR && rec->rd_pos < rec->rd_count) return rec->rd_ptr[rec->rd_pos++];
    return refill_byte(rec);
}
// Up to n bytes into dst, as n calls of read_byte would give them; the count given.
size_t read_bytes(AnimationRecord* rec, uint8_t* dst, size_t n);
// The bytes the reader holds now (its file buffer, or the rest of the memory image), read without
// a refill; reader_take consumes n of them (n at most the count given).
const uint8_t* reader_window(AnimationRecord* rec, size_t* n);
void reader_take(AnimationRecord* rec, size_t n);
int32_t read_word(AnimationRecord* rec);
int64_t reader_tell(AnimationRecord* rec);
bool reader_seek(AnimationRecord* rec, int64_t offset);
int start_writer(AnimationRecord* rec, int32_t size);
int write_byte(AnimationRecord* rec, uint8_t b);
int write_word(AnimationRecord* rec, uint16_t w);
int write_bytes(AnimationRecord* rec, const uint8_t* p, size_t n);
int64_t writer_tell(AnimationRecord* rec);
int flush_writer(AnimationRecord* rec);
void grey_palette(uint8_t* rgb);

// A source over the record's reader, for the shared decoders.
struct ReaderSource {
    AnimationRecord* rec;
    int get() { return read_byte(rec); }
    const uint8_t* window(size_t* n) { return reader_window(rec, n); }
    void take(size_t n) { reader_take(rec, n); }
};

// ---- Loading.
int read_prologue(HWND window, AnimationRecord* rec, uint16_t flags);
int decode_key_frame(AnimationRecord* rec, HWND window);
void palette_fixes(AnimationRecord* rec, uint8_t* rgb);
FrameEntry* frame_entries(AnimationRecord* rec);
rovcodec::Image record_image(const AnimationRecord* rec);

// ---- Progress.
void start_progress(AnimationRecord* rec, int text_id);
int update_progress(AnimationRecord* rec, int what, int text_id, int32_t percent);
void end_progress(AnimationRecord* rec);
// Dispatches the waiting messages of the task (all windows when hwnd is 0). Returns false when it
// met WM_QUIT, which it posts again.
bool pump_messages(HWND hwnd);

// ---- Delta application and drawing.
void apply_delta(HWND window, AnimationRecord* rec, int32_t k, int32_t s, uint16_t step_flags);
void triplets_to_palette(PALETTEENTRY* out, const uint8_t* rgb);
void palette_to_triplets(uint8_t* rgb, const PALETTEENTRY* in);
int palettes_differ(const PALETTEENTRY* pal, const uint8_t* rgb);
void animate_palette(HPALETTE pal, const PALETTEENTRY* entries, bool statics);
void build_color_table(AnimationRecord* rec, BITMAPINFO* bmi);
void select_palette_fg(HDC hdc, HPALETTE pal);
void select_palette_bg(HDC hdc, HPALETTE pal);
void blit_to_window(AnimationRecord* rec, HDC hdc, HWND window, int x, int y, int w, int h, int palflag);
void refresh_bitmap(AnimationRecord* rec, HDC hdc, int32_t top, int32_t bottom);
BOOL stretch_banded(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop);
void show_palette_change(AnimationRecord* rec, HDC hdc);

// ---- Playback.
int step_playback(HWND window, AnimationRecord* rec, uint16_t step_flags);
int next_frame(HWND window, AnimationRecord* rec, uint16_t step_flags);
int prev_frame(HWND window, AnimationRecord* rec, uint16_t step_flags);
void arm_timer(AnimationRecord* rec, uint32_t units);
void kill_timer(AnimationRecord* rec);
void timer_tick(AnimationRecord* rec);
int poll_and_step(AnimationRecord* rec);
int repaint_window(AnimationRecord* rec, HWND hwnd);
AnimationRecord* find_record(HWND hwnd);
bool record_linked(const AnimationRecord* rec);
void link_record(AnimationRecord* rec);
void unlink_record(AnimationRecord* rec);
void send_end(AnimationRecord* rec);

// ---- Sound.
int load_sound_slot(AnimationRecord* rec, const char* name, int slot);
void play_slot(AnimationRecord* rec, int slot, uint16_t repeat);
void set_record_volume(AnimationRecord* rec, uint16_t volume);
void set_record_pan(AnimationRecord* rec, uint16_t pan);
void free_sound_slots(AnimationRecord* rec);
uint32_t snap_sample_rate(uint32_t rate);
DWORD volume_value(uint16_t volume, uint16_t pan);

// ---- Frame writer.
int encode_row_delta(AnimationRecord* rec, const uint32_t* xr, uint8_t* packets);

}  // namespace rovlib
