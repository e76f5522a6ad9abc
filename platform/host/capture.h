// Screen captures and sound output of the headless backend: PNG files in ROVKIT_CAPTURE
// (0001.png, 0002.png, ...) and WAV files of played samples.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

// The path of the next capture, "DIR/0001.png" and on; "" when captures are off. The count
// starts again at every reset. Machine::reset(from_env) reads ROVKIT_CAPTURE.
std::string next_capture_path();
void set_capture_dir(const std::string& dir);   // "" turns captures off
const std::string& capture_dir();
// Writes w x h pixels of 8-bit red, green, blue to a PNG file; false on failure.
bool write_png(const std::string& path, int w, int h, const uint8_t* rgb24);
// write_png for a capture: a failure is also told on the error stream, once a run.
bool write_capture_png(const std::string& path, int w, int h, const uint8_t* rgb24);

// A WAV file of PCM samples: open with a format, append sample bytes, close (or destroy) to fix
// the header's sizes.
class WavSink {
public:
    WavSink() = default;
    ~WavSink();
    WavSink(const WavSink&) = delete;
    WavSink& operator=(const WavSink&) = delete;
    bool open(const std::string& path, unsigned rate, unsigned bits, unsigned channels);
    bool append(const void* data, size_t bytes);
    bool close();
    bool is_open() const { return f_ != nullptr; }
    uint32_t data_bytes() const { return bytes_; }

private:
    std::FILE* f_ = nullptr;
    uint32_t bytes_ = 0;
};

}  // namespace host
