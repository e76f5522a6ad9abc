// The DOS C runtime the system's code uses, written over the simulated int 21h services, and the
// program-entry convention. The process's own C library stays untouched (tests and sanitizers use it).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace dos {

// open() access and mode bits (the DOS run-time's values).
constexpr int O_RDONLY_ = 0x0000;
constexpr int O_WRONLY_ = 0x0001;
constexpr int O_RDWR_ = 0x0002;
constexpr int O_APPEND_ = 0x0800;
constexpr int O_CREAT_ = 0x0100;
constexpr int O_TRUNC_ = 0x0200;
constexpr int O_EXCL_ = 0x0400;
constexpr int O_TEXT_ = 0x4000;
constexpr int O_BINARY_ = 0x8000;
constexpr int O_DENYALL_ = 0x0010;
constexpr int O_NOINHERIT_ = 0x0080;

constexpr int SEEK_SET_ = 0, SEEK_CUR_ = 1, SEEK_END_ = 2;

// Low-level files (int 21h 3Ch/3Dh/3Fh/40h/42h/3Eh/41h/56h). Results as the DOS run-time: -1 on error.
int open(const char* path, int access);
int creat(const char* path);                       // 3Ch, normal attribute, truncates
int read(int fd, void* buf, unsigned len);         // bytes read, -1 on error
int write(int fd, const void* buf, unsigned len);  // bytes written, -1 on error; 0 bytes truncates
long lseek(int fd, long offset, int whence);       // new position, -1 on error
int close(int fd);
int unlink(const char* path);
int rename(const char* from, const char* to);      // 56h: an existing `to` is refused (error 5)
int errno_();                                      // DOS error code of the last failed call

// Streams. Text mode ("r", "rt", "w", "wt") turns CR LF into LF on reading, stops at 1Ah, and writes
// CR LF for LF; "rb"/"wb" are binary.
struct FILE;
FILE* fopen(const char* path, const char* mode);
int fclose(FILE* f);
char* fgets(char* buf, int size, FILE* f);
int fgetc(FILE* f);
int fputc(int c, FILE* f);
int fputs(const char* s, FILE* f);
size_t fread(void* buf, size_t size, size_t n, FILE* f);
size_t fwrite(const void* buf, size_t size, size_t n, FILE* f);
int feof(FILE* f);
int ferror(FILE* f);
int fseek(FILE* f, long offset, int whence);
long ftell(FILE* f);
int fflush(FILE* f);
FILE* stdout_file();   // the console (handle 1)
FILE* stderr_file();   // the error stream (handle 2)

int printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int fprintf(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int vfprintf(FILE* f, const char* fmt, va_list ap);
int puts(const char* s);

// Console keyboard: waits for a key (int 16h). At the end of the input script it returns 0 instead
// of hanging (the headless backend ends a run that waits forever).
int getch();
int kbhit();

// Memory in the simulated 1 MB block (int 21h 48h/49h/4Ah). NULL when there is no room.
void* malloc(size_t size);
void* calloc(size_t n, size_t size);
void* farmalloc(unsigned long size);
void free(void* p);
void farfree(void* p);
unsigned long coreleft();

char* getenv(const char* name);
int atexit(void (*fn)());
[[noreturn]] void exit(int code);

// Interrupt vectors through 25h/35h.
uint32_t getvect(int n);
void setvect(int n, uint32_t seg_off);

// ---------------------------------------------------------------------------------------------
// Program entry: a program is `int <name>_main(int argc, char** argv)`. run_program sets up the
// machine (from ROVKIT_MACHINE when `from_env`), gives argv[0] as the program's full DOS path, runs
// the entry, then the exit handlers, and returns the exit code (also when the program calls exit).
using ProgramMain = int (*)(int argc, char** argv);
int run_program(ProgramMain entry, int argc, char** argv, bool from_env = true);

// The exception dos::exit throws to unwind to run_program (never caught by the system's code).
struct ExitUnwind {
    int code;
};

// ---------------------------------------------------------------------------------------------
// Paths: a DOS path ("C:\DIR\NAME.EXT", either separator, drive optional) to the host path it means,
// looked up exactly and then without regard to case. Empty string when the drive does not exist.
std::string host_path(const char* dos_path);
// A host path to the DOS path naming it (for argv[0] and the current directory); "" if no drive maps it.
std::string dos_path_of(const std::string& host);

// ---------------------------------------------------------------------------------------------
// Fault injection for tests. Counts start at 1 from the call that arms them (1 = the next call).
namespace fault {
void clear();
void fail_read(int nth);                        // the nth read fails (carry, error 5)
void fail_write(int nth);
void fail_seek(int nth);
void short_read(int nth, unsigned count);       // the nth read returns at most `count` bytes
void short_write(int nth, unsigned count);
void disk_full_after(uint64_t bytes);           // writes beyond this many more bytes come up short
void fail_alloc(int nth);                       // the nth 48h allocation fails
void fail_open(int nth);
void critical_error_next(uint8_t error_code);   // the next file call raises int 24h first
// A critical error with chosen registers: DI the code, AL the drive (-1: the current drive), AH the
// flags (-1: a disk error with Fail, Retry and Ignore allowed, bit 0 set for a write), and BP:SI a
// character device of `device`'s name (8 characters, space padded) or, when NULL, a block device.
struct CriticalError {
    uint8_t code = 0;
    int drive = -1;
    int flags = -1;
    const char* device = nullptr;
};
void critical_error_next(const CriticalError& error);
int host_reads();                               // reads served since the last clear
int host_writes();
}  // namespace fault

// Console capture for in-process tests: what the program printed to handles 1 and 2.
void capture_console(bool on);
std::string captured_stdout();
std::string captured_stderr();

// ---------------------------------------------------------------------------------------------
// Additions used by the layer's own modules and by tests.

// Runs at the end of every run_program, after the program's exit handlers (the memory managers
// trace the handles left). Registered once, at start-up; reset does not remove them.
void on_program_exit(std::function<void()> hook);
// The configuration's LASTDRIVE= (letter A to Z; 0 for none): function 0Eh answers with the
// number of drive letters, at least this one's, and letters without a drive report invalid.
void set_lastdrive(char letter);
// The volume label of a drive's root directory (up to 11 characters; "" removes it), listed by
// find first when its attribute mask asks for labels (08h). Both last until the next reset.
void set_volume_label(char drive, const char* label);

// The DOS error code of the last failed int 21h call made through this run-time is errno_();
// the exit code a run ended with, for tests that catch ExitUnwind themselves.
int last_exit_code();

}  // namespace dos
