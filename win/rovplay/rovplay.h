// The player: a button bar (a modeless dialog of the class "rovbar"), one playback window of the
// class "aPlayback" for the animation being shown, options from the command line and from
// animation scripts, and the settings file "vcn.ini". The playback library is bound by ordinal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/winapi.h"
#include "win/rov/rov.h"

namespace rovplay {

// Button ids of the bar and the commands of its system menu.
enum : int {
    ID_REWIND = 100,
    ID_STOP = 101,
    ID_PLAY = 102,
    ID_PAUSE = 103,
    ID_FAST_FORWARD = 104,
    ID_LOAD = 105,
    CMD_ABOUT = 400,
    CMD_HELP = 500,
};

// Latches of `button_state`.
enum : uint16_t {
    LATCH_REWIND = 0x01,
    LATCH_STOP = 0x02,
    LATCH_PLAY = 0x04,
    LATCH_PAUSE = 0x08,
    LATCH_FAST_FORWARD = 0x10,
};

// Values of `play_command`.
enum : int {
    CMD_NONE = 0,
    CMD_PLAY = 1,
    CMD_REWIND = 3,
    CMD_FORWARD = 4,
    CMD_TOGGLE = 5,
};

// Bits of `pending_input`.
enum : uint16_t {
    INPUT_CLICK = 0x01,
    INPUT_ENTER = 0x02,
};

constexpr uint16_t NOT_GIVEN = 0x8000;  // position and size options not given
constexpr uint16_t MODE_BITS = 0x0E00;  // once, loop, ping-pong bits of the play flags

// Buffers: the option word, the file name of the command line and of a script line, a script line.
constexpr size_t WORD_BUFFER = 80;
constexpr size_t CMDLINE_NAME_BUFFER = 256;
constexpr size_t SCRIPT_NAME_BUFFER = 128;
constexpr size_t LINE_BUFFER = 1024;
// Buffers for the parts of a split path (drive 2 characters, directory 64, name 8, extension 4).
constexpr size_t SPLIT_DRIVE = 3;
constexpr size_t SPLIT_PART = 256;

// How one animation is loaded and played.
struct PlayerOptions {
    uint16_t opt_load_flags = LOAD_SHOW | LOAD_STATIC_COLORS;
    uint16_t opt_play_flags = PLAY_LOOP;
    uint16_t opt_leave_last = 0;
    uint32_t opt_count = 0xFFFFFFFFu;
    int16_t opt_speed = 0;
    uint16_t opt_pos_x = NOT_GIVEN, opt_pos_y = NOT_GIVEN;
    uint16_t opt_size_x = NOT_GIVEN, opt_size_y = NOT_GIVEN;
    uint16_t opt_stretch = 0;
};

// The library's exports as the player binds them.
struct Library {
    HMODULE module = 0;
    ROVOPEN_fn open = nullptr;
    ROVLOAD_fn load = nullptr;
    ROVPLAY_fn play = nullptr;
    ROVSTOP_fn stop = nullptr;
    ROVCLOSE_fn close = nullptr;
    ROVLIBRARY_fn open_library = nullptr;
    ROVLIBRARY_fn close_library = nullptr;
};

// Every global of the player; reset with the machine.
struct Player {
    HINSTANCE instance = 0;
    HACCEL accel = 0;
    HWND bar = 0;
    uint16_t button_state = LATCH_STOP;
    HWND buttons[5] = {};  // ids 100 to 104
    COLORREF colors[6] = {};  // face, text, shadow, highlight, outline, corners
    HBITMAP glyphs[6] = {};   // REWIND, STOP, PLAY, PAUSE, FF, SELPAT
    HBITMAP logo = 0;
    int raster_caps = 0;
    PALETTEENTRY saved_palette[256] = {};
    int cy_caption = 0, cx_border = 0, cy_border = 0;
    int started_with_file = 0;

    Library lib;
    AnimationRecord rec{};
    HWND playback_window = 0;
    int animation_loaded = 0;
    int play_command = CMD_NONE;
    int paused_command = CMD_PLAY;  // the command a pending pause toggle gives back
    uint16_t pending_controls = 0;
    uint16_t pending_input = 0;
    RovControlCallback callback_instance = nullptr;
    char loaded_path[CMDLINE_NAME_BUFFER] = {};

    PlayerOptions default_options;
    PlayerOptions current_options;
    int mode_given[3] = {};  // once, loop, ping
    int script_mode = 0;
    HFILE script_file = HFILE_ERROR;
    char line[LINE_BUFFER] = {};

    int busy = 0;            // a load or a script step is running
    int replacing = 0;       // open_and_load's own end notification is being handled
    int user_stop = 0;       // Stop or Esc ended the playback running now
    int reached_end = 0;     // the last end was rewind or fast forward arriving by itself
};
Player& player();

// ---- Shell and button bar.
int PASCAL rovplay_win_main(HINSTANCE inst, HINSTANCE prev, LPSTR cmd_line, int show);
// Start-up up to the message loop (steps a test can run alone); false when the program cannot run.
bool start_player(HINSTANCE inst, HINSTANCE prev, LPSTR cmd_line, int show);
int run_message_loop();
bool bind_library();
void register_classes(HINSTANCE inst);
const win::ResourceTable& resources();

LRESULT CALLBACK WNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL CALLBACK about_proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
void draw_button(int id, HWND button, HDC dc, int style, HBRUSH brush, LPCSTR text);
void load_button_bitmaps();
void free_button_bitmaps();
void save_system_palette(HWND hwnd);
void restore_palette(HWND hwnd);
UINT realize_palette(HWND hwnd);
int same_task(HWND a, HWND b);
void show_error(LPCSTR text);
int choose_file(HWND owner, HINSTANCE inst, char* out);
void redraw_button(int id);
void end_of_animation();

// ---- Playback window, loading and the control callback.
int open_and_load(const char* path, WORD load_flags);
void start_play(HWND window, int command, WORD play_flags, DWORD count);
extern "C" WORD ROVCALLBACK(AnimationRecord* rec);
LRESULT CALLBACK PLAYBACKWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
int playback_keys(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The Pause button and Play while paused ask for a pause toggle; a second request before the
// callback delivers it takes the first back.
void request_toggle();

// ---- Options and scripts.
int parse_options(const char* text, char* file, size_t file_size, PlayerOptions& o);
int read_script_line(char* line, HFILE file);
int run_script(const char* path);
int script_next();
void close_script();
void split_path(const char* path, char* drive, char* dir, char* name, char* ext);
bool is_script_name(const char* path);

}  // namespace rovplay
