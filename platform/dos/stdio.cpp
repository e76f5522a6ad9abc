// Streams over the low-level files. Text mode turns CR LF into LF on reading and stops at 1Ah, and
// writes CR LF for LF; binary mode moves bytes as they are. The console streams (handles 1 and 2)
// hand their text to the console as it is.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/internal.h"

namespace dos {

// Buffers bytes between C-style stream calls and the low-level read, write and lseek. Reading goes
// through fgetc, which takes raw bytes from buf and translates them in text mode; writing to files
// goes through fputc, which collects bytes in out until flush_out sends them. The two directions
// are not buffered together: fgetc flushes out first, and fputc drops the read-ahead and seeks
// back over it. Opened files live in g_open until fclose, while the two console streams are static
// and are only flushed. Once set, eof lasts until fseek.
struct FILE {
    int fd = -1;
    bool readable = false, writable = false, text = false, append = false;
    bool eof = false, error = false;
    bool console = false;
    uint8_t buf[512];
    size_t len = 0, pos = 0;   // read buffer: raw bytes [pos, len)
    std::string out;           // write buffer (raw bytes)
    int unread = -1;
};

namespace {

constexpr size_t kMaxStreams = 20;
FILE g_stdout, g_stderr;
// A null entry is a free slot. Reset and close_streams find the streams a program left open
// through this table.
FILE* g_open[kMaxStreams] = {};

[[maybe_unused]] const bool registered = [] {
    pc::detail::on_reset_early([] {
        // The streams are deleted without a flush, so text still in their buffers is not written.
        for (FILE*& f : g_open) {
            delete f;  // their handles are closed by the DOS reset
            f = nullptr;
        }
        g_stdout = FILE{};
        g_stdout.fd = 1;
        g_stdout.writable = g_stdout.console = true;
        g_stderr = FILE{};
        g_stderr.fd = 2;
        g_stderr.writable = g_stderr.console = true;
    });
    return true;
}();

bool flush_out(FILE* f) {
    if (f->out.empty()) return true;
    // Append mode moves to the end before a write, so text lands there even after an fseek
    // elsewhere.
    if (f->append) lseek(f->fd, 0, SEEK_END_);
    int n = write(f->fd, f->out.data(), unsigned(f->out.size()));
    bool good = n == int(f->out.size());
    // The buffer is emptied after a failed or short write too: the bytes are not tried again, and
    // the error flag and result report the loss.
    f->out.clear();
    if (!good) f->error = true;
    return good;
}

// The next raw byte, or -1 at the end of the file.
int raw_get(FILE* f) {
    if (f->pos >= f->len) {
        int n = read(f->fd, f->buf, sizeof f->buf);
        // Errors and the end of the file both give -1; only the error flag tells them apart.
        if (n < 0) {
            f->error = true;
            return -1;
        }
        f->len = size_t(n);
        f->pos = 0;
        if (n == 0) return -1;
    }
    return f->buf[f->pos++];
}

}  // namespace

FILE* fopen(const char* path, const char* mode) {
    if (!path || !mode || !*mode) return nullptr;
    size_t slot = 0;
    while (slot < kMaxStreams && g_open[slot]) ++slot;
    // The slot is found before the file is opened, so a full table neither leaks a handle nor
    // truncates a file.
    if (slot == kMaxStreams) return nullptr;
    bool plus = std::strchr(mode, '+') != nullptr;
    bool binary = std::strchr(mode, 'b') != nullptr;
    int access;
    switch (mode[0]) {
    case 'r': access = plus ? O_RDWR_ : O_RDONLY_; break;
    case 'w': access = (plus ? O_RDWR_ : O_WRONLY_) | O_CREAT_ | O_TRUNC_; break;
    case 'a': access = (plus ? O_RDWR_ : O_WRONLY_) | O_CREAT_; break;
    default: return nullptr;
    }
    int fd = open(path, access);
    if (fd < 0) return nullptr;
    FILE* f = new FILE;
    // Mode "r+b" gives a stream that reads and writes without translation; without the b it would
    // be a text stream.
    f->fd = fd;
    f->readable = mode[0] == 'r' || plus;
    f->writable = mode[0] != 'r' || plus;
    f->append = mode[0] == 'a';
    f->text = !binary;
    g_open[slot] = f;
    return f;
}

int fclose(FILE* f) {
    if (!f) return -1;
    if (f == &g_stdout || f == &g_stderr) return fflush(f);
    // The flush needs the handle still open. The stream is freed whatever the flush and close
    // return, so f is invalid afterwards even when the result is -1.
    bool good = flush_out(f);
    int rc = close(f->fd);
    for (FILE*& s : g_open)
        if (s == f) s = nullptr;
    delete f;
    return good && rc == 0 ? 0 : -1;
}

int fflush(FILE* f) {
    if (!f) return 0;
    return flush_out(f) ? 0 : -1;
}

int fgetc(FILE* f) {
    if (!f || !f->readable || f->eof) {
        if (f) f->eof = true;
        return -1;
    }
    // Pending output goes out first, so the read starts behind it in the file.
    if (!f->out.empty() && !flush_out(f)) return -1;
    int c;
    if (f->unread >= 0) {
        c = f->unread;
        f->unread = -1;
    } else {
        c = raw_get(f);
    }
    if (c < 0) {
        f->eof = true;
        return -1;
    }
    if (!f->text) return c;
    if (c == 0x1A) {  // end of a text file
        f->eof = true;
        return -1;
    }
    // CR LF is returned as one LF. For CR CR LF the second CR is kept in unread, so the caller
    // gets CR and then LF; the next call pairs the kept CR with the LF.
    if (c == '\r') {
        int d = raw_get(f);
        if (d == '\n') return '\n';
        if (d >= 0) f->unread = d;  // a lone CR stays a CR
    }
    return c;
}

char* fgets(char* buf, int size, FILE* f) {
    if (!buf || size <= 0 || !f) return nullptr;
    int n = 0;
    // One byte is kept for the terminator: size 4 on "abcdef" gives "abc". A size of 1 reads
    // nothing and returns nullptr with an empty string.
    while (n < size - 1) {
        int c = fgetc(f);
        if (c < 0) break;
        buf[n++] = char(c);
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return n == 0 ? nullptr : buf;
}

int fputc(int c, FILE* f) {
    if (!f || !f->writable) return -1;
    if (f->len > f->pos || f->unread >= 0) {  // switching from reading: drop the read-ahead
        // DOS stands at the end of the read-ahead, not where the caller has read to. With len 512
        // and pos 100 it moves back 412 bytes, and one more if a byte is held in unread.
        lseek(f->fd, -long(f->len - f->pos) - (f->unread >= 0 ? 1 : 0), SEEK_CUR_);
        f->len = f->pos = 0;
        f->unread = -1;
    }
    if (f->text && c == '\n' && !f->console) f->out += '\r';
    f->out += char(c);
    if (f->console || f->out.size() >= 512) {
        if (!flush_out(f)) return -1;
    }
    // The mask keeps byte FFh, returned as 255, apart from the failure value -1.
    return c & 0xFF;
}

int fputs(const char* s, FILE* f) {
    if (!s || !f) return -1;
    // An empty string succeeds, because fwrite returns 0 and the length is 0 too.
    if (f->console) return fwrite(s, 1, std::strlen(s), f) == std::strlen(s) ? 0 : -1;
    for (; *s; ++s)
        if (fputc(uint8_t(*s), f) < 0) return -1;
    return 0;
}

size_t fread(void* buf, size_t size, size_t n, FILE* f) {
    if (!size || !n || !f) return 0;
    auto* p = static_cast<uint8_t*>(buf);
    size_t total = size * n, got = 0;
    while (got < total) {
        int c = fgetc(f);
        if (c < 0) break;
        p[got++] = uint8_t(c);
    }
    // Only whole items count: 10 bytes read with size 4 give 2, though the last 2 bytes are in the
    // buffer and consumed.
    return got / size;
}

size_t fwrite(const void* buf, size_t size, size_t n, FILE* f) {
    if (!size || !n || !f) return 0;
    auto* p = static_cast<const uint8_t*>(buf);
    size_t total = size * n, done = 0;
    if (f->console) {  // the console takes the text in one write
        if (!f->writable || !flush_out(f)) return 0;
        int w = write(f->fd, p, unsigned(total));
        if (w < 0) {
            f->error = true;
            return 0;
        }
        return size_t(w) / size;
    }
    while (done < total && fputc(p[done], f) >= 0) ++done;
    return done / size;
}

int feof(FILE* f) { return f && f->eof ? 1 : 0; }
int ferror(FILE* f) { return f && f->error ? 1 : 0; }

long ftell(FILE* f) {
    if (!f) return -1;
    long raw = lseek(f->fd, 0, SEEK_CUR_);
    if (raw < 0) return -1;
    // Unread input is subtracted and unwritten output added. After a first read of 512 bytes with
    // 100 consumed, the result is 512 - 412 = 100.
    return raw - long(f->len - f->pos) - (f->unread >= 0 ? 1 : 0) + long(f->out.size());
}

int fseek(FILE* f, long offset, int whence) {
    if (!f) return -1;
    if (!flush_out(f)) return -1;
    // A relative move starts from the caller's position, which differs from the DOS position while
    // read-ahead is held. ftell must therefore run before the buffer is dropped below.
    if (whence == SEEK_CUR_) offset = ftell(f) + offset, whence = SEEK_SET_;
    f->len = f->pos = 0;
    f->unread = -1;
    f->eof = false;
    return lseek(f->fd, offset, whence) < 0 ? -1 : 0;
}

namespace detail {
void close_streams(uint32_t keep) {
    // Bit n of keep stands for handle n, so keep=20h spares a stream on handle 5.
    // run_exit_handlers calls this before closing the bare handles, so buffered text still has an
    // open file.
    for (FILE*& f : g_open)
        if (f && !(f->fd >= 0 && f->fd < 32 && (keep & (1u << f->fd)))) fclose(f);
}
}  // namespace detail

FILE* stdout_file() { return &g_stdout; }
FILE* stderr_file() { return &g_stderr; }

int vfprintf(FILE* f, const char* fmt, va_list ap) {
    va_list copy;
    // A va_list can be walked only once, so the measuring pass uses a copy and ap stays fresh for
    // the second pass.
    va_copy(copy, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return -1;
    std::string text;
    // Up to 511 characters fit beside the terminator; from 512 on the text is formatted again into
    // a string of the measured size.
    if (size_t(n) < sizeof small) {
        text.assign(small, size_t(n));
    } else {
        text.resize(size_t(n) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, ap);
        text.resize(size_t(n));
    }
    return fwrite(text.data(), 1, text.size(), f) == text.size() ? n : -1;
}

int fprintf(FILE* f, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(f, fmt, ap);
    va_end(ap);
    return n;
}

int printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(&g_stdout, fmt, ap);
    va_end(ap);
    return n;
}

int puts(const char* s) {
    if (fputs(s, &g_stdout) < 0) return -1;
    return fputc('\n', &g_stdout) < 0 ? -1 : 0;
}

}  // namespace dos
