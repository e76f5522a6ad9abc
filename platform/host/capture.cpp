// PNG captures (libpng) and WAV files of the headless backend.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host/capture.h"
#include "platform/pc/internal.h"

namespace host {

namespace {
// Writes numbered PNG pictures and WAV sound files on the host. next_capture_path builds a file
// name from the directory and counter, and write_capture_png writes the picture and reports the
// first failure on stderr. WavSink writes a header with provisional sizes, appends samples and
// fills in the real sizes on close, so a WAV file is complete only after close.
struct CaptureState {
    std::string dir;
    int count = 0;
    bool failure_told = false;
};
CaptureState& st() {
    static CaptureState s;
    return s;
}
[[maybe_unused]] const bool registered = [] {
    pc::detail::on_reset_early([] {
        // Numbering starts at 0001.png again after a reset, while the directory stays set.
        st().count = 0;
        st().failure_told = false;
    });
    return true;
}();

void put16(std::FILE* f, uint16_t v) {
    // Low byte first, as WAV files need: 1234h is written as 34h, 12h.
    std::fputc(v & 0xFF, f);
    std::fputc(v >> 8, f);
}
void put32(std::FILE* f, uint32_t v) {
    put16(f, uint16_t(v));
    put16(f, uint16_t(v >> 16));
}
}  // namespace

void set_capture_dir(const std::string& dir) { st().dir = dir; }
const std::string& capture_dir() { return st().dir; }

std::string next_capture_path() {
    CaptureState& s = st();
    // An empty path tells the caller that no directory is set; the counter does not move then.
    if (s.dir.empty()) return {};
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "%04d.png", ++s.count);
    return s.dir + (s.dir.back() == '/' ? "" : "/") + leaf;
}

bool write_png(const std::string& path, int w, int h, const uint8_t* rgb) {
    if (w <= 0 || h <= 0 || !rgb || path.empty()) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    // libpng reports errors by jumping back here, so this must stand before the first call that
    // can fail. f, png and info are not changed afterwards and still hold their values after the
    // jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding: at width 640, row 2 starts at byte 3840. The casts keep the
    // product from overflowing int.
    for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(rgb + size_t(y) * size_t(w) * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing writes out what stdio still holds, so a full disk may show only here.
    bool good = std::fclose(f) == 0;
    if (good) pc::tracef("capture: %s", path.c_str());
    return good;
}

bool write_capture_png(const std::string& path, int w, int h, const uint8_t* rgb) {
    // Cleared so the message does not show an older error. If the arguments are refused before any
    // file call, it stays 0 and the text is "write failed".
    errno = 0;
    if (write_png(path, w, h, rgb)) return true;
    // A capture asked for and not written is said once a run, so a missing or unwritable
    // directory does not pass for a run without captures.
    CaptureState& s = st();
    if (!s.failure_told) {
        s.failure_told = true;
        std::fprintf(stderr, "rovkit: cannot write the capture %s (%s): ROVKIT_CAPTURE names no writable directory\n",
                     path.c_str(), errno ? std::strerror(errno) : "write failed");
    }
    return false;
}

WavSink::~WavSink() { close(); }

bool WavSink::open(const std::string& path, unsigned rate, unsigned bits, unsigned channels) {
    close();
    // The format is checked before the file is created, so a refused one leaves no file behind.
    if (!rate || (bits != 8 && bits != 16) || (channels != 1 && channels != 2)) return false;
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) return false;
    bytes_ = 0;
    // Bytes per sample frame: 16-bit stereo gives 2 * 16 / 8 = 4, so 22050 Hz makes 88200 bytes a
    // second.
    unsigned align = channels * bits / 8;
    std::fwrite("RIFF", 1, 4, f_);
    // The size with no samples yet: 36 bytes of header follow this field. close overwrites it and
    // the data length.
    put32(f_, 36);
    std::fwrite("WAVEfmt ", 1, 8, f_);
    put32(f_, 16);
    put16(f_, 1);
    put16(f_, uint16_t(channels));
    put32(f_, rate);
    put32(f_, rate * align);
    put16(f_, uint16_t(align));
    put16(f_, uint16_t(bits));
    std::fwrite("data", 1, 4, f_);
    put32(f_, 0);
    return !std::ferror(f_);
}

bool WavSink::append(const void* data, size_t n) {
    if (!f_) return false;
    // Keeps 36 + bytes_ within the 32-bit size field. The limit is found by subtraction because
    // adding n first could wrap.
    if (n > UINT32_MAX - 36 - bytes_) return false;
    if (std::fwrite(data, 1, n, f_) != n) return false;
    bytes_ += uint32_t(n);
    return true;
}

bool WavSink::close() {
    if (!f_) return true;
    bool good = true;
    if (bytes_ & 1) good = std::fputc(0, f_) != EOF;  // chunks are word-aligned
    good = good && std::fseek(f_, 4, SEEK_SET) == 0;
    // Five data bytes get one pad byte: this field becomes 36 + 5 + 1 = 42, while the data length
    // at offset 40 stays 5.
    if (good) put32(f_, 36 + bytes_ + (bytes_ & 1));
    good = good && std::fseek(f_, 40, SEEK_SET) == 0;
    if (good) put32(f_, bytes_);
    // fclose stands first in the condition, so the file is closed even after an earlier step
    // failed.
    good = (std::fclose(f_) == 0) && good;
    f_ = nullptr;
    return good;
}

}  // namespace host
