// Virtual memory over XMS, EMS, conventional memory and a swap file.
//
// Every block has at most one window in conventional memory. XMS and EMS windows are written back
// and freed when the mapping ends; swap windows are kept after VmemMapOut so that mapping the same
// lines again costs no disk access, and are given up first when conventional memory runs short. All
// swap-file traffic goes through one 4096-byte block buffer with deferred write-back.
//
// Transfers move exactly lines x row_size bytes: store sizes and window buffers are rounded up to an
// even size, but the padding byte is never moved, so no transfer reaches past the end of a store and
// no copy touches destination bytes after the copied lines.
#include "drawkit/vmem.h"

#include <algorithm>
#include <cstring>

#include "drawkit/ems.h"
#include "drawkit/xms.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

namespace {

constexpr unsigned kBlock = vmem_state::kBlockSize;
constexpr unsigned kMaxBlocks = vmem_state::kMaxBlocks;
constexpr unsigned kBitmapBytes = kMaxBlocks / 8;
constexpr unsigned kNameSize = 128;
constexpr uint16_t kNoLine = 0xFFFF;
constexpr uint16_t kBufferChanged = 0x8000;
constexpr int kInitialRecords = 10;
constexpr char kTemplate[] = "VMXXXXXX.VMM";   // the six X are made unique when the file is created
constexpr int kUniqueFirst = 2, kUniqueCount = 6;
constexpr int kDosFileExists = 0x50;

struct State {
    int vmem_initialized = 0;
    int has_ems = 0, has_xms = 0;
    VMEM** vmem_list = nullptr;
    int n_list = 0;
    char vmem_name[kNameSize] = {};
    bool swap_possible = false;   // the path fits in vmem_name
    int vmem_fd = -1;
    int32_t vmem_next_pos = 0;
    uint8_t free_blocks[kBitmapBytes] = {};
    uint8_t buffer[kBlock] = {};
    int32_t cur_block = -1;
    uint16_t block_flags = 0;
    uint32_t name_seed = 0;
};

State st;
bool reset_hook_registered = false;

uint16_t kind(const VMEM* v) { return uint16_t(v->type & VMEM_KIND); }

bool owns(const uint8_t* bitmap, unsigned k) { return (bitmap[k >> 3] >> (k & 7)) & 1; }
void set_bit(uint8_t* bitmap, unsigned k) { bitmap[k >> 3] = uint8_t(bitmap[k >> 3] | (1u << (k & 7))); }
void clear_bit(uint8_t* bitmap, unsigned k) { bitmap[k >> 3] = uint8_t(bitmap[k >> 3] & ~(1u << (k & 7))); }

// The first owned block after block `after` (-1: from the start); kMaxBlocks when there is none.
unsigned next_owned(const uint8_t* bitmap, int after) {
    unsigned k = unsigned(after + 1);
    while (k < kMaxBlocks) {
        uint8_t bits = uint8_t(bitmap[k >> 3] >> (k & 7));
        if (bits) return k + unsigned(__builtin_ctz(bits));
        k = (k | 7) + 1;
    }
    return kMaxBlocks;
}

// The n-th owned block (counting from 0 at the lowest); kMaxBlocks when the bitmap owns fewer.
unsigned nth_owned(const uint8_t* bitmap, uint32_t n) {
    for (unsigned byte = 0; byte < kBitmapBytes; ++byte) {
        unsigned c = unsigned(__builtin_popcount(bitmap[byte]));
        if (n < c) {
            unsigned bits = bitmap[byte];
            while (n--) bits &= bits - 1;
            return byte * 8 + unsigned(__builtin_ctz(bits));
        }
        n -= c;
    }
    return kMaxBlocks;
}

void close_vmem();

void reset_state() {
    // The machine's memory and files are rebuilt by the reset: forget everything that lived there.
    st = State{};
}

// First-use set-up: drivers, the swap file's name, the exit handler and the first records.
void open_vmem() {
    if (!reset_hook_registered) {
        reset_hook_registered = true;
        pc::Machine::on_reset(reset_state);
    }
    st.has_ems = EMSExists();
    st.has_xms = XMSExists();

    const char* dir = dos::getenv("TMP");
    if (dir == nullptr) dir = "";
    size_t len = std::strlen(dir);
    bool sep = len > 0 && dir[len - 1] != '\\' && dir[len - 1] != '/';
    // A path that does not fit leaves the swap store unavailable rather than shortened.
    if (len + (sep ? 1 : 0) + std::strlen(kTemplate) + 1 <= kNameSize) {
        std::memcpy(st.vmem_name, dir, len);
        if (sep) st.vmem_name[len++] = '\\';
        std::memcpy(st.vmem_name + len, kTemplate, sizeof kTemplate);
        st.swap_possible = true;
    } else {
        st.vmem_name[0] = 0;
        st.swap_possible = false;
    }
    st.name_seed = uint32_t(pc::now_ms()) * 2654435761u + 12345u;

    std::memset(st.free_blocks, 0, sizeof st.free_blocks);
    dos::atexit(close_vmem);

    auto* records = static_cast<VMEM*>(dos::calloc(kInitialRecords, sizeof(VMEM)));
    auto* list = static_cast<VMEM**>(dos::calloc(kInitialRecords, sizeof(VMEM*)));
    if (records != nullptr && list != nullptr) {
        for (int i = 0; i < kInitialRecords; ++i) {
            records[i].handle = -1;
            list[i] = &records[i];
        }
        st.vmem_list = list;
        st.n_list = kInitialRecords;
    } else {
        if (records) dos::free(records);
        if (list) dos::free(list);
    }
    st.vmem_initialized = 1;
}

// A free or new record entered in vmem_list, or NULL.
VMEM* BuildVmem(uint16_t type) {
    VMEM* rec = nullptr;
    for (int i = 0; i < st.n_list; ++i) {
        if (st.vmem_list[i]->handle == -1) {
            rec = st.vmem_list[i];
            break;
        }
    }
    if (rec == nullptr) {
        auto* list = static_cast<VMEM**>(dos::malloc(size_t(st.n_list + 1) * sizeof(VMEM*)));
        if (list == nullptr) return nullptr;
        rec = static_cast<VMEM*>(dos::calloc(1, sizeof(VMEM)));
        if (rec == nullptr) {
            dos::free(list);
            return nullptr;
        }
        rec->handle = -1;
        for (int i = 0; i < st.n_list; ++i) list[i] = st.vmem_list[i];
        list[st.n_list] = rec;
        if (st.vmem_list) dos::free(st.vmem_list);
        st.vmem_list = list;
        ++st.n_list;
    }
    rec->local_ptr = nullptr;
    rec->blocks = nullptr;
    if (type == VMEM_DISK) {
        rec->blocks = static_cast<uint8_t*>(dos::malloc(kBitmapBytes));
        if (rec->blocks == nullptr) {
            rec->handle = -1;
            return nullptr;
        }
    }
    return rec;
}

bool vmem_valid(const VMEM* v) {
    if (v == nullptr) return false;
    for (int i = 0; i < st.n_list; ++i)
        if (st.vmem_list[i] == v) return v->handle != -1;
    return false;
}

// ---------------------------------------------------------------------------------------------
// The swap file and its block buffer.

void seek_to(int32_t pos) {
    if (dos::lseek(st.vmem_fd, pos, dos::SEEK_SET_) != pos) vmem_fatal("lseek");
}

void write_back_buffer() {
    seek_to(st.cur_block);
    if (dos::write(st.vmem_fd, st.buffer, kBlock) != int(kBlock)) vmem_fatal("write");
    st.block_flags = uint16_t(st.block_flags & ~kBufferChanged);
}

void load_buffer(int32_t pos) {
    seek_to(pos);
    if (dos::read(st.vmem_fd, st.buffer, kBlock) != int(kBlock)) vmem_fatal("read");
}

void block_read(int32_t block, uint16_t idx, uint8_t* data, uint16_t length) {
    int32_t pos = block * int32_t(kBlock);
    if (st.cur_block != pos) {
        if (st.block_flags & kBufferChanged) write_back_buffer();
        st.cur_block = -1;
        load_buffer(pos);
        st.cur_block = pos;
    }
    std::memcpy(data, st.buffer + idx, length);
}

void block_write(int32_t block, uint16_t idx, const uint8_t* data, uint16_t length) {
    int32_t pos = block * int32_t(kBlock);
    if (st.cur_block != pos) {
        if (st.block_flags & kBufferChanged) write_back_buffer();
        st.cur_block = -1;
        if (idx != 0 || length < kBlock) load_buffer(pos);
        st.cur_block = pos;
    }
    std::memcpy(st.buffer + idx, data, length);
    st.block_flags = uint16_t(st.block_flags | kBufferChanged);
}

void block_flush() {
    if (st.cur_block != -1 && (st.block_flags & kBufferChanged)) write_back_buffer();
    st.block_flags = uint16_t(st.block_flags & ~kBufferChanged);
    st.cur_block = -1;
}

// Moves len bytes at byte pos of a swap block, walking the blocks it owns in increasing order.
void swap_transfer(VMEM* v, uint32_t pos, uint8_t* data, uint32_t len, bool write) {
    const char* fatal = write ? "copy out" : "copy in";
    if (len == 0) return;
    unsigned k = nth_owned(v->blocks, pos / kBlock);
    uint32_t off = pos % kBlock;
    while (len > 0) {
        if (k >= kMaxBlocks) vmem_fatal(fatal);
        uint32_t n = std::min<uint32_t>(kBlock - off, len);
        if (write)
            block_write(int32_t(k), uint16_t(off), data, uint16_t(n));
        else
            block_read(int32_t(k), uint16_t(off), data, uint16_t(n));
        data += n;
        len -= n;
        off = 0;
        if (len > 0) k = next_owned(v->blocks, int(k));
    }
}

// Creates the swap file under a fresh unique name, never replacing an existing file.
bool create_swap_file() {
    if (!st.swap_possible) return false;
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    size_t base = std::strlen(st.vmem_name) - std::strlen(kTemplate);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        for (int i = 0; i < kUniqueCount; ++i) {
            st.name_seed = st.name_seed * 1103515245u + 12345u;
            st.vmem_name[base + kUniqueFirst + size_t(i)] = kChars[(st.name_seed >> 16) % 36];
        }
        pc::Regs r;
        r.ax = 0x5B00;   // create a new file with normal attributes; fails when the name exists
        r.cx = 0;
        r.ds_ptr = st.vmem_name;
        pc::int86(0x21, r);
        if (r.carry()) {
            if (r.ax == kDosFileExists) continue;
            return false;
        }
        dos::close(r.ax);
        int fd = dos::open(st.vmem_name, dos::O_RDWR_ | dos::O_BINARY_ | dos::O_NOINHERIT_ | dos::O_DENYALL_);
        if (fd < 0) {
            dos::unlink(st.vmem_name);
            return false;
        }
        st.vmem_fd = fd;
        st.vmem_next_pos = 0;
        st.cur_block = -1;
        st.block_flags = 0;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Moving bytes between a store and conventional memory.

void store_read(VMEM* v, uint32_t pos, uint8_t* data, uint32_t len) {
    switch (kind(v)) {
    case VMEM_XMS:
        if (XMSCopy(len, 0, xms_far(data), v->handle, pos) != 0) vmem_fatal("XMS Copy");
        break;
    case VMEM_EMS: {
        int failed = 0;
        if (len > 0) EMSCopy(len, 0, ems_far(data), v->handle, pos, &failed);
        if (failed) vmem_fatal("EMS Copy");
        break;
    }
    case VMEM_MAIN:
        std::memmove(data, v->local_ptr + pos, len);
        break;
    case VMEM_DISK:
        swap_transfer(v, pos, data, len, false);
        break;
    }
}

void store_write(VMEM* v, uint32_t pos, const uint8_t* data, uint32_t len) {
    switch (kind(v)) {
    case VMEM_XMS:
        if (XMSCopy(len, v->handle, pos, 0, xms_far(data)) != 0) vmem_fatal("XMS Copy");
        break;
    case VMEM_EMS: {
        int failed = 0;
        if (len > 0) EMSCopy(len, v->handle, pos, 0, ems_far(data), &failed);
        if (failed) vmem_fatal("EMS Copy");
        break;
    }
    case VMEM_MAIN:
        std::memmove(v->local_ptr + pos, data, len);
        break;
    case VMEM_DISK:
        swap_transfer(v, pos, const_cast<uint8_t*>(data), len, true);
        break;
    }
}

// Fills the window from the store.
void copy_in(VMEM* v) {
    uint32_t pos = uint32_t(v->cur_line) * v->row_size;
    if (kind(v) == VMEM_MAIN) {
        v->file_pos = int32_t(pos);
        return;
    }
    store_read(v, pos, v->local_ptr, uint32_t(v->valid_size));
}

// Writes a changed window back.
void copy_out(VMEM* v) {
    if (!(v->type & VMEM_DIRTY)) return;
    v->type = uint16_t(v->type & ~VMEM_DIRTY);
    if (v->cur_line >= v->lines || v->local_ptr == nullptr || kind(v) == VMEM_MAIN) return;
    store_write(v, uint32_t(v->cur_line) * v->row_size, v->local_ptr, uint32_t(v->valid_size));
}

// Writes back and frees a window buffer, forgetting its lines (not for conventional blocks).
void drop_window(VMEM* v) {
    copy_out(v);
    if (v->local_ptr) dos::farfree(v->local_ptr);
    v->local_ptr = nullptr;
    v->alloc_size = 0;
    v->valid_size = 0;
    v->cur_line = kNoLine;
    v->type = uint16_t(v->type & ~VMEM_CACHED);
}

// Gives up the first kept window (list order) of a record other than `except`; false if none.
bool evict_one(const VMEM* except) {
    for (int i = 0; i < st.n_list; ++i) {
        VMEM* v = st.vmem_list[i];
        if (v != except && v->handle != -1 && (v->type & VMEM_CACHED)) {
            drop_window(v);
            return true;
        }
    }
    return false;
}

// Conventional memory for a window or block, evicting kept windows while it is short.
uint8_t* alloc_evicting(uint32_t size, const VMEM* except) {
    if (size > pc::kMemSize) return nullptr;   // can never fit, whatever is evicted
    for (;;) {
        auto* p = static_cast<uint8_t*>(dos::farmalloc(size));
        if (p != nullptr) return p;
        if (!evict_one(except)) return nullptr;
    }
}

// Ends a block's mapping as VmemCopy needs it: written back, buffer freed, lines forgotten.
void end_mapping(VMEM* v) {
    if (kind(v) == VMEM_MAIN) {
        copy_out(v);
        return;
    }
    drop_window(v);
}

// Copies lines first..last-1 of src into dest's store, one mapped line of src at a time.
int copy_lines(VMEM* dest, VMEM* src, uint32_t first, uint32_t last) {
    int result = VMEM_COPY_OK;
    for (uint32_t i = first; i < last; ++i) {
        auto* p = static_cast<uint8_t*>(VmemMapIn(src, uint16_t(i), 1));
        if (p == nullptr) {
            result = VMEM_COPY_NO_WINDOW;
            break;
        }
        store_write(dest, i * dest->row_size, p, dest->row_size);
    }
    dest->type = uint16_t(dest->type & ~VMEM_DIRTY);
    end_mapping(src);
    end_mapping(dest);
    return result;
}

// Swap to swap: whole blocks through the block buffer, then the bytes of a last partial block.
void copy_swap(VMEM* dest, VMEM* src, uint32_t bytes) {
    block_flush();
    unsigned ks = next_owned(src->blocks, -1);
    unsigned kd = next_owned(dest->blocks, -1);
    uint32_t whole = bytes / kBlock;
    for (uint32_t b = 0; b < whole; ++b) {
        if (ks >= kMaxBlocks || kd >= kMaxBlocks) vmem_fatal("copy");
        uint8_t one;
        block_read(int32_t(ks), 0, &one, 1);
        st.cur_block = int32_t(kd * kBlock);
        st.block_flags = uint16_t(st.block_flags | kBufferChanged);
        block_flush();
        ks = next_owned(src->blocks, int(ks));
        kd = next_owned(dest->blocks, int(kd));
    }
    uint32_t rest = bytes % kBlock;
    if (rest > 0) {
        if (ks >= kMaxBlocks || kd >= kMaxBlocks) vmem_fatal("copy");
        uint8_t tmp[kBlock];
        block_read(int32_t(ks), 0, tmp, uint16_t(rest));
        block_write(int32_t(kd), 0, tmp, uint16_t(rest));
    }
}

void close_vmem() {
    for (int i = 0; i < st.n_list; ++i) {
        VMEM* v = st.vmem_list[i];
        if (v->handle == -1) continue;
        if (kind(v) == VMEM_EMS) EMSFree(v->handle);
        if (kind(v) == VMEM_XMS) XMSFree(v->handle);
        v->handle = -1;
        v->type = 0;
    }
    if (st.vmem_fd != -1) {
        dos::close(st.vmem_fd);
        dos::unlink(st.vmem_name);
        st.vmem_fd = -1;
        st.cur_block = -1;
        st.block_flags = 0;
    }
}

// The swap-file store of VmemAlloc.
VMEM* alloc_swap(uint16_t lines, uint16_t row_size, uint32_t size) {
    if (st.vmem_fd == -1 && !create_swap_file()) {
        st.vmem_fd = -1;
        return nullptr;
    }
    VMEM* rec = BuildVmem(VMEM_DISK);
    if (rec == nullptr) return nullptr;

    uint8_t saved_free[kBitmapBytes];
    std::memcpy(saved_free, st.free_blocks, kBitmapBytes);
    rec->type = VMEM_DISK;
    rec->handle = int16_t(st.vmem_fd);
    std::memset(rec->blocks, 0, kBitmapBytes);
    uint32_t needed = size / kBlock + (size % kBlock != 0 ? 1 : 0);

    // Reuse freed blocks, lowest number first, only below the file's end.
    unsigned limit = std::min<unsigned>(unsigned(st.vmem_next_pos / int32_t(kBlock)), kMaxBlocks);
    for (unsigned k = 0; k < limit && needed > 0; ++k) {
        if (owns(st.free_blocks, k)) {
            clear_bit(st.free_blocks, k);
            set_bit(rec->blocks, k);
            --needed;
        }
    }

    if (needed > 0) {
        block_flush();
        std::memset(st.buffer, 0, kBlock);
        seek_to(st.vmem_next_pos);
        uint32_t first = uint32_t(st.vmem_next_pos) / kBlock;
        bool ok = first + needed <= kMaxBlocks;
        uint32_t written = 0;
        while (ok && written < needed) {
            if (dos::write(st.vmem_fd, st.buffer, kBlock) != int(kBlock)) {
                ok = false;
                break;
            }
            set_bit(rec->blocks, first + written);
            ++written;
        }
        if (!ok) {
            // Give back what a partial growth added, so that the file ends at vmem_next_pos again.
            if (first + needed <= kMaxBlocks &&
                dos::lseek(st.vmem_fd, st.vmem_next_pos, dos::SEEK_SET_) == st.vmem_next_pos)
                dos::write(st.vmem_fd, st.buffer, 0);
            std::memset(rec->blocks, 0, kBitmapBytes);
            std::memcpy(st.free_blocks, saved_free, kBitmapBytes);
            VmemFree(rec);
            return nullptr;
        }
        st.vmem_next_pos += int32_t(written * kBlock);
    }

    rec->row_size = row_size;
    rec->lines = lines;
    rec->local_ptr = nullptr;
    rec->file_pos = 0;
    rec->alloc_size = 0;
    rec->cur_line = 0;
    rec->valid_size = 0;
    return rec;
}

// Fills a record for an XMS or EMS handle.
VMEM* handle_record(uint16_t type, int16_t handle, uint16_t lines, uint16_t row_size) {
    VMEM* rec = BuildVmem(type);
    if (rec == nullptr) {
        if (type == VMEM_XMS)
            XMSFree(handle);
        else
            EMSFree(handle);
        return nullptr;
    }
    rec->type = type;
    rec->handle = handle;
    rec->row_size = row_size;
    rec->lines = lines;
    rec->local_ptr = nullptr;
    rec->file_pos = 0;
    rec->alloc_size = 0;
    rec->cur_line = 0;
    rec->valid_size = 0;
    return rec;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public calls.

VMEM* VmemAlloc(uint16_t lines, uint16_t row_size, uint16_t allowed) {
    if (!st.vmem_initialized) open_vmem();
    uint32_t exact = uint32_t(lines) * row_size;
    uint32_t size = exact + (exact & 1);

    if (st.has_xms && (allowed & VMEM_XMS)) {
        int16_t h = XMSAllocate(size);
        if (h != -1) return handle_record(VMEM_XMS, h, lines, row_size);
    }
    if (st.has_ems && (allowed & VMEM_EMS)) {
        int16_t h = EMSAllocate(size);
        if (h != -1) return handle_record(VMEM_EMS, h, lines, row_size);
    }
    if (allowed & VMEM_MAIN) {
        uint8_t* mem = alloc_evicting(size, nullptr);
        if (mem != nullptr) {
            VMEM* rec = BuildVmem(VMEM_MAIN);
            if (rec == nullptr) {
                dos::farfree(mem);
            } else {
                rec->type = VMEM_MAIN;
                rec->handle = 0;
                rec->row_size = row_size;
                rec->lines = lines;
                rec->local_ptr = mem;
                rec->file_pos = 0;
                rec->alloc_size = int32_t(size);
                rec->cur_line = 0;
                rec->valid_size = int32_t(exact);
                return rec;
            }
        }
    }
    if (allowed & VMEM_DISK) return alloc_swap(lines, row_size, size);
    return nullptr;
}

void VmemFree(VMEM* vmem) {
    if (!vmem_valid(vmem)) return;
    if (vmem->local_ptr) dos::farfree(vmem->local_ptr);
    vmem->local_ptr = nullptr;
    switch (kind(vmem)) {
    case VMEM_XMS:
        XMSFree(vmem->handle);
        break;
    case VMEM_EMS:
        EMSFree(vmem->handle);
        break;
    case VMEM_DISK:
        for (unsigned i = 0; i < kBitmapBytes; ++i) st.free_blocks[i] |= vmem->blocks[i];
        dos::free(vmem->blocks);
        vmem->blocks = nullptr;
        break;
    default:
        break;
    }
    vmem->alloc_size = 0;
    vmem->valid_size = 0;
    vmem->cur_line = kNoLine;
    vmem->handle = -1;
    vmem->type = 0;
}

void* VmemMapIn(VMEM* vmem, uint16_t line, uint16_t count) {
    if (!vmem_valid(vmem) || line >= vmem->lines) return nullptr;
    count = std::min<uint16_t>(count, uint16_t(vmem->lines - line));
    if (count == 0) return nullptr;
    uint32_t exact = uint32_t(count) * vmem->row_size;
    uint32_t size = exact + (exact & 1);

    if (vmem->local_ptr && (vmem->cur_line != line || uint32_t(vmem->alloc_size) != size)) copy_out(vmem);

    if (kind(vmem) != VMEM_MAIN && uint32_t(vmem->alloc_size) < size) {
        if (vmem->local_ptr) dos::farfree(vmem->local_ptr);
        vmem->local_ptr = nullptr;
        vmem->alloc_size = 0;
        vmem->cur_line = kNoLine;
        vmem->valid_size = 0;
        vmem->type = uint16_t(vmem->type & ~(VMEM_CACHED | VMEM_DIRTY));
        vmem->local_ptr = alloc_evicting(size, vmem);
        if (vmem->local_ptr == nullptr) return nullptr;
        vmem->alloc_size = int32_t(size);
    }

    if (uint32_t(vmem->valid_size) != exact || vmem->cur_line != line) {
        vmem->valid_size = int32_t(exact);
        vmem->cur_line = line;
        copy_in(vmem);
    }
    vmem->type = uint16_t(vmem->type & ~VMEM_CACHED);
    if (kind(vmem) == VMEM_MAIN) return vmem->local_ptr + vmem->file_pos;
    return vmem->local_ptr;
}

void VmemMakeDirty(VMEM* vmem) {
    if (!vmem_valid(vmem)) return;
    vmem->type = uint16_t(vmem->type | VMEM_DIRTY);
}

void VmemMapOut(VMEM* vmem) {
    if (!vmem_valid(vmem)) return;
    if (kind(vmem) == VMEM_DISK && vmem->local_ptr) {
        vmem->type = uint16_t(vmem->type | VMEM_CACHED);
        return;
    }
    if (kind(vmem) == VMEM_MAIN) return;
    drop_window(vmem);
}

void VmemRelease() {
    for (int i = 0; i < st.n_list; ++i) {
        VMEM* v = st.vmem_list[i];
        if (v->handle != -1 && (v->type & VMEM_CACHED)) drop_window(v);
    }
}

int VmemCopy(VMEM* dest, VMEM* src) {
    if (!vmem_valid(dest)) return VMEM_COPY_BAD_DEST;
    if (!vmem_valid(src)) return VMEM_COPY_BAD_SRC;
    if (dest->row_size != src->row_size) return VMEM_COPY_ROW_SIZE;
    end_mapping(src);
    end_mapping(dest);

    const uint32_t nlines = std::min(dest->lines, src->lines);
    const uint32_t bytes = nlines * dest->row_size;
    const uint16_t dk = kind(dest), sk = kind(src);

    if (dk == VMEM_MAIN && sk == VMEM_MAIN) {
        for (uint32_t done = 0; done < bytes;) {
            uint32_t n = std::min<uint32_t>(bytes - done, 0xFF00);
            std::memmove(dest->local_ptr + done, src->local_ptr + done, n);
            done += n;
        }
    } else if (sk == VMEM_MAIN) {
        store_write(dest, 0, src->local_ptr, bytes);
        end_mapping(dest);
    } else if (dk == VMEM_MAIN) {
        store_read(src, 0, dest->local_ptr, bytes);
        end_mapping(src);
    } else if (dk == sk) {
        switch (dk) {
        case VMEM_EMS: {
            uint32_t pages = bytes / EMS_PAGE_SIZE;
            if (pages > 0) EMSCopyEMS(dest->handle, src->handle, uint16_t(pages));
            // The lines of a last partial page go one at a time, so that no byte after them moves.
            return copy_lines(dest, src, pages * EMS_PAGE_SIZE / dest->row_size, nlines);
        }
        case VMEM_XMS:
            if (bytes > 0 && XMSCopyXMS(dest->handle, src->handle, bytes) != 0) vmem_fatal("XMS Copy");
            break;
        case VMEM_DISK:
            copy_swap(dest, src, bytes);
            break;
        }
    } else {
        return copy_lines(dest, src, 0, nlines);
    }
    return VMEM_COPY_OK;
}

void VmemAvailable(VMEM_AVAILABLE* avail) {
    if (!st.vmem_initialized) open_vmem();
    VmemRelease();
    if (avail == nullptr) return;

    pc::Regs r;
    r.ax = 0x4800;   // allocate: asking for FFFFh paragraphs returns the largest block in BX
    r.bx = 0xFFFF;
    pc::int86(0x21, r);
    avail->main = uint32_t(r.bx) * 16;
    avail->ems = st.has_ems ? EMSAvail() : 0;
    avail->xms = st.has_xms ? XMSAvail() : 0;

    pc::Regs d;
    d.ax = 0x3600;   // free disk space of drive DL (0 = current)
    char c = st.vmem_name[0];
    if (st.vmem_name[1] == ':') {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        d.dx = uint16_t(c - 'A' + 1);
    }
    pc::int86(0x21, d);
    if (d.ax == 0xFFFF) {
        avail->disk = 0;
    } else {
        uint64_t bytes = uint64_t(d.bx) * d.ax * d.cx;
        avail->disk = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes);
    }
}

void vmem_fatal(const char* reason) {
    static const char kPrefix[] = "VMEM fatal error: ";
    dos::write(2, kPrefix, sizeof kPrefix - 1);
    dos::write(2, reason, unsigned(std::strlen(reason)));
    dos::exit(VMEM_FATAL_EXIT);
}

namespace vmem_state {
const char* swap_name() { return st.vmem_name; }
int swap_fd() { return st.vmem_fd; }
int32_t swap_next_pos() { return st.vmem_next_pos; }
const uint8_t* free_blocks() { return st.free_blocks; }
int32_t held_block() { return st.cur_block; }
bool held_changed() { return st.cur_block != -1 && (st.block_flags & kBufferChanged) != 0; }
const uint8_t* block_buffer() { return st.buffer; }
int list_size() { return st.n_list; }
VMEM* list_entry(int i) { return i >= 0 && i < st.n_list ? st.vmem_list[i] : nullptr; }
}  // namespace vmem_state
