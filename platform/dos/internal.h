// Shared state of the DOS services (not for the system's code).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/dos/dos.h"
#include "platform/pc/internal.h"

namespace dos::detail {

// DOS error codes.
constexpr uint16_t kErrFunction = 0x01;
constexpr uint16_t kErrFileNotFound = 0x02;
constexpr uint16_t kErrPathNotFound = 0x03;
constexpr uint16_t kErrTooManyFiles = 0x04;
constexpr uint16_t kErrAccessDenied = 0x05;
constexpr uint16_t kErrBadHandle = 0x06;
constexpr uint16_t kErrBadMcb = 0x07;
constexpr uint16_t kErrNoMemory = 0x08;
constexpr uint16_t kErrBadBlock = 0x09;
constexpr uint16_t kErrBadFormat = 0x0B;
constexpr uint16_t kErrBadAccess = 0x0C;
constexpr uint16_t kErrBadDrive = 0x0F;
constexpr uint16_t kErrNotSameDevice = 0x11;
constexpr uint16_t kErrNoMoreFiles = 0x12;
constexpr uint16_t kErrSeek = 0x19;
constexpr uint16_t kErrWriteFault = 0x1D;
constexpr uint16_t kErrFileExists = 0x50;
constexpr uint16_t kErrFailOnInt24 = 0x53;

// ---- Paths (paths.cpp)
struct Resolved {
    std::string host;     // host path ("" when error is set to kErrBadDrive)
    std::string dos;      // the full DOS path, "C:\DIR\NAME"
    uint16_t error = 0;   // kErrBadDrive, kErrPathNotFound (a directory on the way is missing)
    int drive = 0;        // 0 = A
};
Resolved resolve(const std::string& dos_path);
int current_drive();                      // 0 = A
bool set_current_drive(int drive);
bool drive_exists(int drive);
std::string current_dir(int drive);       // "DIR\SUB" without drive or leading backslash
uint16_t change_dir(const std::string& dos_path);
void reset_paths();
int drive_count();                        // LASTDRIVE: the last drive letter in use + 1, at least 5
void set_last_drive(int drive);           // LASTDRIVE= of the configuration (0 = A; -1 the default)

// ---- Memory chain (memory.cpp)
uint16_t mem_alloc(uint16_t paras, uint16_t& seg, uint16_t& largest);
uint16_t mem_free(uint16_t seg);
uint16_t mem_resize(uint16_t seg, uint16_t paras, uint16_t& largest);
uint16_t mem_largest();
bool mem_block_size(uint16_t seg, uint32_t& bytes);   // the block starting at seg, in bytes
void reset_memory_chain();

// ---- Files (files.cpp)
void reset_files();
uint32_t open_handles();                 // bit n: handle n is open
void close_handles_except(uint32_t keep);  // closes the others (the end of a program)
void close_streams(uint32_t keep);         // flushes and closes the streams on other handles
void int21_files(pc::Regs& r);   // the file functions of int 21h
bool is_file_function(uint8_t ah, uint8_t al);
void find_first(pc::Regs& r);
void find_next(pc::Regs& r);
uint8_t* dta();
void set_dta(uint8_t* p);
void reset_find();
void set_label(int drive, const std::string& label);  // the root's volume label ("" none)
void overlay_load(pc::Regs& r);

// ---- Faults (fault.cpp): each returns whether the armed fault fires for this call.
bool fault_read(unsigned& limit);     // limit: the short count, UINT_MAX for none
bool fault_write(unsigned& limit);
void disk_used(uint64_t bytes);
bool fault_seek();
bool fault_alloc();
bool fault_open();
bool take_critical(fault::CriticalError& error);
void count_host_read();
void count_host_write();
void reset_faults();

// ---- Console (program.cpp)
void console_write(int handle, const void* buf, size_t n);

// Buffers given to a register call: the host pointer when set, else the segment:offset.
inline uint8_t* ds_dx(pc::Regs& r) { return r.ds_ptr ? static_cast<uint8_t*>(r.ds_ptr) : static_cast<uint8_t*>(pc::MK_FP(r.ds, r.dx)); }
inline uint8_t* ds_si(pc::Regs& r) { return r.ds_ptr ? static_cast<uint8_t*>(r.ds_ptr) : static_cast<uint8_t*>(pc::MK_FP(r.ds, r.si)); }
inline uint8_t* es_di(pc::Regs& r) { return r.es_ptr ? static_cast<uint8_t*>(r.es_ptr) : static_cast<uint8_t*>(pc::MK_FP(r.es, r.di)); }
inline uint8_t* es_bx(pc::Regs& r) { return r.es_ptr ? static_cast<uint8_t*>(r.es_ptr) : static_cast<uint8_t*>(pc::MK_FP(r.es, r.bx)); }

// A NUL-terminated name read from a buffer, bounded (DOS names end well before this).
std::string c_name(const uint8_t* p, size_t max = 512);

// The name at DS:DX, never read past the end of the 1 MB block.
inline std::string name_ds_dx(pc::Regs& r) {
    if (r.ds_ptr) return c_name(static_cast<uint8_t*>(r.ds_ptr));
    uint32_t at = pc::detail::phys_of(r.ds, r.dx);
    return c_name(pc::memory() + at, std::min<size_t>(512, pc::kMemSize - at));
}
// The name at ES:DI, bounded the same way.
inline std::string name_es_di(pc::Regs& r) {
    if (r.es_ptr) return c_name(static_cast<uint8_t*>(r.es_ptr));
    uint32_t at = pc::detail::phys_of(r.es, r.di);
    return c_name(pc::memory() + at, std::min<size_t>(512, pc::kMemSize - at));
}
// Whether a segment:offset buffer of `len` bytes at DS:DX lies inside the 1 MB block.
inline bool ds_dx_fits(pc::Regs& r, uint32_t len) {
    return r.ds_ptr || pc::detail::phys_of(r.ds, r.dx) + uint64_t(len) <= pc::kMemSize;
}

inline void fail(pc::Regs& r, uint16_t code) {
    r.ax = code;
    r.set_carry(true);
}
inline void ok(pc::Regs& r) { r.set_carry(false); }

}  // namespace dos::detail
