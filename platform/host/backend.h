// What a backend shows and plays: the screen (the DOS screen, or the Windows desktop once a
// program has a window) and the streams of sound samples played. The headless backend keeps them
// to itself (captures and WAV files are written by the modules that make them); an interactive
// backend (`backend=window`) shows each frame in a host window and plays each stream on the host
// audio device. The system's modules hand frames and samples through these calls only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host {

// A screen image: w x h pixels of 8-bit red, green, blue, top row first.
struct Screen {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

// A source of the screen; false when it has nothing to show now. Sources are cleared at every
// reset; the one added last that has something is shown (the Windows desktop before the DOS
// screen).
using ScreenSource = std::function<bool(Screen&)>;
void add_screen_source(ScreenSource source);
bool compose_screen(Screen& out);

// A complete frame reached the screen (the Windows queue went idle after drawing): an interactive
// backend shows it at once. DOS screens are shown as they change, at the backend's own rate.
void frame_ready();

// One stream of PCM samples (8-bit unsigned or 16-bit signed little-endian, channels interleaved),
// as the device plays them. A change of format starts a new stream; finish() lets what was handed
// over play out.
class Backend;
class SoundOut {
public:
    SoundOut() = default;
    ~SoundOut();
    SoundOut(const SoundOut&) = delete;
    SoundOut& operator=(const SoundOut&) = delete;
    void play(unsigned rate, unsigned bits, unsigned channels, const void* data, size_t bytes);
    void finish();
    void stop();   // what was handed over and not yet played is dropped
    void pause(bool on);

private:
    Backend* backend_ = nullptr;   // the backend the stream was opened on (a reset may change it)
    int id_ = -1;
    unsigned rate_ = 0, bits_ = 0, channels_ = 0;
};

// An interactive backend. It is started by a reset whose machine names it (`backend=NAME`) and
// stays up for the rest of the process; a start that fails throws std::invalid_argument with a
// message for the user (no display, for instance).
class Backend {
public:
    virtual ~Backend() = default;
    virtual void start() = 0;                 // at a reset that names this backend
    virtual void frame_ready() = 0;
    virtual int open_sound(unsigned rate, unsigned bits, unsigned channels) = 0;  // -1: none
    virtual void play_sound(int id, const void* data, size_t bytes) = 0;
    virtual void finish_sound(int id) = 0;    // plays out what was queued, then closes
    virtual void stop_sound(int id) = 0;      // drops what was queued
    virtual void pause_sound(int id, bool on) = 0;
};
// Registered once, from a static initialiser of the backend's module.
void register_backend(const std::string& name, Backend* backend);
// The interactive backend the machine runs on, or nullptr (headless).
Backend* live_backend();

}  // namespace host
