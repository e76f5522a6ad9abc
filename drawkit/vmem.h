// Virtual memory: blocks of `lines` lines of `row_size` bytes kept in extended memory (XMS), expanded
// memory (EMS), conventional memory or a swap file on disk, reached only through a conventional-memory
// window that the program maps in, changes, marks dirty and maps out.
//
// Typical use:
//     VMEM* b = VmemAlloc(lines, row_size, VMEM_XMS | VMEM_EMS | VMEM_DISK);
//     uint8_t* w = static_cast<uint8_t*>(VmemMapIn(b, line, count));
//     ... change w ...; VmemMakeDirty(b); VmemMapOut(b);
//     VmemFree(b);
// Failures of the swap file and of XMS/EMS moves after allocation end the program with exit code 10
// after writing "VMEM fatal error: <word>" to the error stream.
#pragma once

#include <cstdint>

// Store kinds; the same bits form the `allowed` mask of VmemAlloc. Stores are tried in the order
// XMS, EMS, conventional memory, swap file.
constexpr uint16_t VMEM_EMS = 0x01;
constexpr uint16_t VMEM_XMS = 0x02;
constexpr uint16_t VMEM_MAIN = 0x04;
constexpr uint16_t VMEM_DISK = 0x08;
constexpr uint16_t VMEM_KIND = 0x000F;     // the store-kind bits of `type`
constexpr uint16_t VMEM_DIRTY = 0x8000;    // the window was changed since it was filled or written back
constexpr uint16_t VMEM_CACHED = 0x4000;   // mapping ended, window buffer kept (swap blocks only)

// One virtual-memory block. Records belong to the module: they are never freed, a free record
// (handle -1) is reused by a later allocation.
struct mem_block {
    uint16_t type;        // store kind in the low four bits (0 = free record) | VMEM_DIRTY | VMEM_CACHED
    int16_t handle;       // -1 free; XMS or EMS handle; swap-file handle; 0 for conventional blocks
    uint16_t row_size;    // bytes per line
    uint16_t lines;       // number of lines
    uint8_t* local_ptr;   // window buffer (NULL = none); for a conventional block the whole block
    int32_t file_pos;     // conventional blocks: byte offset of the mapped range inside the block
    int32_t alloc_size;   // bytes allocated for the window buffer (even); conventional: block size
    uint16_t cur_line;    // first line held in the window; 0xFFFF = none
    int32_t valid_size;   // bytes of lines held in the window (exactly lines x row_size); 0 = none
    uint8_t* blocks;      // swap blocks: 256-byte bitmap of the swap-file blocks the block owns
};
typedef mem_block VMEM;

// Free memory of each store in bytes, filled by VmemAvailable.
struct mem_free {
    uint32_t main;   // largest free conventional-memory block
    uint32_t ems;    // free expanded memory (0 without a driver)
    uint32_t xms;    // largest free extended-memory block (0 without a driver)
    uint32_t disk;   // free space on the swap file's drive
};
typedef mem_free VMEM_AVAILABLE;

// A new block of lines x row_size bytes in the first allowed store that has room, or NULL. Contents
// are undefined, except that newly added swap-file blocks read as zeros.
VMEM* VmemAlloc(uint16_t lines, uint16_t row_size, uint16_t allowed);
// Frees the block and its store; data and window are discarded. An invalid pointer is ignored.
void VmemFree(VMEM* vmem);
// A contiguous window on lines line .. line + count - 1 (count is cut at the end of the block), or
// NULL when the block is invalid, line >= lines, count is 0 or no window memory can be found. An
// earlier mapping of the block is ended first (written back when dirty).
void* VmemMapIn(VMEM* vmem, uint16_t line, uint16_t count);
// Marks the window changed so that it is written back. Invalid pointers are ignored.
void VmemMakeDirty(VMEM* vmem);
// Ends the mapping. Swap windows are kept (VMEM_CACHED) until reused, evicted or released.
void VmemMapOut(VMEM* vmem);
// Results of VmemCopy.
constexpr int VMEM_COPY_OK = 0;
constexpr int VMEM_COPY_BAD_DEST = 1;
constexpr int VMEM_COPY_BAD_SRC = 2;
constexpr int VMEM_COPY_ROW_SIZE = 3;
constexpr int VMEM_COPY_NO_WINDOW = 4;
// Copies the first min(dest lines, src lines) lines of src into dest; dest's later lines keep their
// content.
int VmemCopy(VMEM* dest, VMEM* src);
// Writes back and frees every window kept after VmemMapOut.
void VmemRelease();
// Fills the four free-memory counts (kept windows are released first).
void VmemAvailable(VMEM_AVAILABLE* avail);

// The exit code of a fatal virtual-memory error.
constexpr int VMEM_FATAL_EXIT = 10;
// Writes "VMEM fatal error: " and reason (no line end) to the error stream and exits with code 10.
[[noreturn]] void vmem_fatal(const char* reason);

// Read-only views of the module state, for diagnostics and tests.
namespace vmem_state {
constexpr unsigned kBlockSize = 4096;   // bytes of one swap-file block
constexpr unsigned kMaxBlocks = 2048;   // blocks a bitmap covers: the swap file's limit
const char* swap_name();                // the swap file's DOS path ("" before set-up)
int swap_fd();                          // its DOS handle, -1 while there is no swap file
int32_t swap_next_pos();                // its length in bytes (a multiple of 4096)
const uint8_t* free_blocks();           // 256-byte bitmap of freed swap-file blocks
int32_t held_block();                   // byte position of the block in the block buffer, -1 = none
bool held_changed();                    // the block buffer holds changes not yet in the file
const uint8_t* block_buffer();          // the 4096-byte block buffer
int list_size();                        // number of records
VMEM* list_entry(int i);                // record i of the list (free records included)
}  // namespace vmem_state
