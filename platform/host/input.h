// The headless backend's input: the ROVKIT_INPUT script, one event a line, times in milliseconds
// of machine time since the reset:
//   at MS key NAME|0xWORD      a key (BIOS word, or a key name: Esc, Enter, F1, Up, Ctrl+H, a, ?)
//   at MS move X Y             the mouse moves
//   at MS press X Y BUTTONS    buttons go down (a move to X Y comes first by itself)
//   at MS release X Y BUTTONS  buttons go up (likewise)
//   at MS click X Y            move, press and release of the left button
//   at MS capture              a screen capture
//   at MS quit                 the user quits
//   answer open PATH|cancel    the answer to the next file-open dialog
//   answer box BUTTON          the answer to the next message box
// Blank lines and lines starting with '#' are skipped.
//
// Modules register sinks from their reset hook (Machine::reset clears them first): keys are offered
// to the key sink (the Windows layer) and otherwise go into the BIOS keyboard through the 09h path;
// mouse lines go to the mouse sink.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace host {

// Mouse state after each change: position and button bits (1 left, 2 right, 4 middle).
void set_mouse_sink(std::function<void(int x, int y, int buttons)> sink);
// A key line: the name as written (or "0x...." text) and its BIOS word (0xFFFF when the name has
// none). Returns true when it took the key; otherwise the key goes to the BIOS keyboard.
void set_key_sink(std::function<bool(const std::string& name, uint16_t word)> sink);
// Called at each `capture` line.
void add_capture_hook(std::function<void()> hook);
// Called at a `quit` line; returns true when it handled it. Without one, the run ends (exit 0).
void set_quit_sink(std::function<bool()> sink);

// The next scripted answer of a kind ("open" or "box"), or nullopt.
std::optional<std::string> take_answer(const std::string& kind);

// Loads a script (the file's text) and schedules its events on the clock. Throws
// std::invalid_argument naming the line on a malformed one. Machine::reset(from_env) loads the
// file named by ROVKIT_INPUT.
void load_input_script(const std::string& text);
void load_input_file(const std::string& host_path);
// Script events not yet delivered.
int input_events_left();

// A blocking wait for input: returns after the next event, or ends the run (a message on the error
// stream, a trace line, exit code 124) when nothing is scheduled that could ever bring input.
void wait_for_input(const char* who);
// A poll for input that found nothing (a program's event loop that does not block). Once a loaded
// script has been used up and nothing foreground is scheduled, ten seconds of such polls end the
// run as wait_for_input does: nothing can bring input any more. Without a script it does nothing.
void poll_for_input(const char* who);
// Ends the run as a headless backend does when a program waits for ever.
[[noreturn]] void end_waiting_run(const char* who);

// Live input from an interactive backend, delivered as the script's key, mouse and quit lines
// are: a key name as a `key` line takes it, the mouse position in screen pixels and its buttons.
void live_key(const std::string& name);
void live_mouse(int x, int y, int buttons);
void live_quit();

// The last mouse state the script gave.
int mouse_x();
int mouse_y();
int mouse_buttons();

}  // namespace host
