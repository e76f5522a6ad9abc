// The buffered reader and writer of the record. The reader serves the animation file (refills of at
// most 32000 bytes) or a whole ROV file in memory, whose end counts as the end of the file; the
// writer collects output for `out_file` and never stores beyond its buffer.
#include "win/rov/rov_internal.h"

#include <algorithm>
#include <cstring>

namespace rovlib {

constexpr int32_t REFILL_MAX = 32000;

// HFILE_ERROR in `file` selects the memory image. The meaning of rd_ptr changes with it: for a
// file it is the fixed start of the buffer, for memory it is the read position itself.
static bool file_source(const AnimationRecord* rec) { return rec->file != HFILE_ERROR; }

// Returns the refill size in force, or 0 when no buffer could be had. For a memory source nothing
// is reset and the position stays where it is.
int start_reader(AnimationRecord* rec, int32_t size) {
    if (size <= 0 || size > REFILL_MAX) size = REFILL_MAX;
    if (!file_source(rec)) return size;
    if (rec->rd_buffer == 0) {
        // The buffer is allocated once at the maximum size, so later calls may pick any refill
        // size without a new allocation.
        rec->rd_buffer = GlobalAlloc(GMEM_MOVEABLE, REFILL_MAX);
        if (rec->rd_buffer) rec->rd_ptr = static_cast<uint8_t*>(GlobalLock(rec->rd_buffer));
        if (!rec->rd_buffer || !rec->rd_ptr) {
            free_handle(rec->rd_buffer);
            rec->rd_ptr = nullptr;
            error_box(12001);
            return 0;
        }
    }
    rec->rd_size = size;
    // Buffered bytes are dropped without moving the file pointer, so a caller in the middle of a
    // file must seek afterwards, as apply_delta does.
    rec->rd_count = 0;
    rec->rd_pos = 0;
    return size;
}

int refill_byte(AnimationRecord* rec) {
    if (!file_source(rec)) {
        if (!rec->mem_base || !rec->rd_ptr || rec->rd_ptr >= rec->mem_base + rec->memory_size) return -1;
        return *rec->rd_ptr++;
    }
    if (rec->rd_pos >= rec->rd_count) {
        if (!rec->rd_ptr) return -1;
        UINT n = _lread(rec->file, rec->rd_ptr, UINT(rec->rd_size));
        // An empty read, an error and an impossible count all leave the buffer empty and return
        // -1, so a later call tries the file again.
        if (n == 0 || n == UINT(HFILE_ERROR) || n > UINT(rec->rd_size)) {
            rec->rd_count = rec->rd_pos = 0;
            return -1;
        }
        rec->rd_count = int32_t(n);
        rec->rd_pos = 0;
    }
    return rec->rd_ptr[rec->rd_pos++];
}

size_t read_bytes(AnimationRecord* rec, uint8_t* dst, size_t n) {
    size_t got = 0;
    while (got < n) {
        size_t avail;
        const uint8_t* from;
        if (!file_source(rec)) {
            if (!rec->mem_base || !rec->rd_ptr || rec->rd_ptr >= rec->mem_base + rec->memory_size) break;
            avail = size_t(rec->mem_base + rec->memory_size - rec->rd_ptr);
            from = rec->rd_ptr;
        } else {
            if (rec->rd_pos >= rec->rd_count) {
                // One byte through the refill, so an empty or failed read is met exactly as there.
                int b = refill_byte(rec);
                if (b < 0) break;
                dst[got++] = uint8_t(b);
                continue;
            }
            avail = size_t(rec->rd_count - rec->rd_pos);
            from = rec->rd_ptr + rec->rd_pos;
        }
        // Each round copies what the source holds, up to what is still wanted. With 100 bytes
        // buffered and 250 wanted, 100 are copied, the refill supplies one, and the rest comes
        // from the new buffer.
        const size_t take = std::min(avail, n - got);
        std::memcpy(dst + got, from, take);
        got += take;
        if (file_source(rec)) rec->rd_pos += int32_t(take);
        else rec->rd_ptr += take;
    }
    return got;
}

const uint8_t* reader_window(AnimationRecord* rec, size_t* n) {
    *n = 0;
    if (!file_source(rec)) {
        if (!rec->mem_base || !rec->rd_ptr || rec->rd_ptr >= rec->mem_base + rec->memory_size) return nullptr;
        *n = size_t(rec->mem_base + rec->memory_size - rec->rd_ptr);
        return rec->rd_ptr;
    }
    if (!rec->rd_ptr || rec->rd_pos >= rec->rd_count) return nullptr;
    *n = size_t(rec->rd_count - rec->rd_pos);
    return rec->rd_ptr + rec->rd_pos;
}

// There is no check here: n must not exceed the count that reader_window just gave, or the
// position would pass the end of the data.
void reader_take(AnimationRecord* rec, size_t n) {
    if (file_source(rec)) rec->rd_pos += int32_t(n);
    else rec->rd_ptr += n;
}

// Low byte first; 0x34 then 0x12 gives 0x1234. Valid words are 0 to 65535, so -1 is free to mean
// the end. A single byte left at the end is consumed and lost.
int32_t read_word(AnimationRecord* rec) {
    int lo = read_byte(rec);
    if (lo < 0) return -1;
    int hi = read_byte(rec);
    if (hi < 0) return -1;
    return int32_t(lo | (hi << 8));
}

int64_t reader_tell(AnimationRecord* rec) {
    if (!file_source(rec)) return rec->rd_ptr && rec->mem_base ? int64_t(rec->rd_ptr - rec->mem_base) : 0;
    LONG pos = _llseek(rec->file, 0, 1);
    if (pos < 0) return -1;
    // The file pointer is ahead of the reader by the unread bytes. After a refill of 32000 from
    // the start with 100 taken, it is 32000 - 31900 = 100.
    return int64_t(pos) - (rec->rd_count - rec->rd_pos);
}

bool reader_seek(AnimationRecord* rec, int64_t offset) {
    if (offset < 0) return false;
    if (!file_source(rec)) {
        // An offset equal to the size is accepted: it is the end position, where the next read
        // returns -1.
        if (!rec->mem_base || uint64_t(offset) > rec->memory_size) return false;
        rec->rd_ptr = const_cast<uint8_t*>(rec->mem_base) + offset;
        return true;
    }
    // The buffer is emptied before the seek is tried, so even after a failure no bytes from the
    // old position are delivered.
    rec->rd_count = rec->rd_pos = 0;
    if (offset > 0x7FFFFFFF) return false;
    return _llseek(rec->file, LONG(offset), 0) == LONG(offset);
}

int start_writer(AnimationRecord* rec, int32_t size) {
    if (size <= 0 || size > REFILL_MAX) size = REFILL_MAX;
    // A buffer too small for the requested size is replaced; a larger one is kept. Output not yet
    // flushed is dropped, since wr_count starts again at 0.
    if (rec->wr_buffer && GlobalSize(rec->wr_buffer) < DWORD(size) + 100) unlock_free(rec->wr_buffer, rec->wr_ptr);
    if (rec->wr_buffer == 0) {
        rec->wr_buffer = GlobalAlloc(GMEM_MOVEABLE, DWORD(size) + 100);
        if (rec->wr_buffer) rec->wr_ptr = static_cast<uint8_t*>(GlobalLock(rec->wr_buffer));
        if (!rec->wr_buffer || !rec->wr_ptr) {
            free_handle(rec->wr_buffer);
            rec->wr_ptr = nullptr;
            error_box(12001);
            return -1;
        }
    }
    rec->wr_size = size;
    rec->wr_count = 0;
    return 0;
}

static int write_out(AnimationRecord* rec) {
    if (rec->wr_count <= 0) return 0;
    UINT n = _lwrite(rec->out_file, rec->wr_ptr, UINT(rec->wr_count));
    bool ok = n == UINT(rec->wr_count);
    // The count is reset even when the write failed. This keeps write_byte inside the buffer, but
    // the bytes are gone, so the caller must treat -1 as final.
    rec->wr_count = 0;
    return ok ? 0 : -1;
}

int write_byte(AnimationRecord* rec, uint8_t b) {
    if (!rec->wr_ptr) return -1;
    int r = 0;
    // A full buffer is written out before the byte is stored. The byte is stored even if that
    // failed, and the failure is returned.
    if (rec->wr_count >= rec->wr_size) r = write_out(rec);
    rec->wr_ptr[rec->wr_count++] = b;
    return r;
}

int write_word(AnimationRecord* rec, uint16_t w) {
    if (write_byte(rec, uint8_t(w)) < 0) return -1;
    return write_byte(rec, uint8_t(w >> 8));
}

int write_bytes(AnimationRecord* rec, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (write_byte(rec, p[i]) < 0) return -1;
    return 0;
}

int64_t writer_tell(AnimationRecord* rec) {
    LONG pos = _llseek(rec->out_file, 0, 1);
    if (pos < 0) return -1;
    // The position includes bytes still in the buffer, so read_entry can take offsets in the
    // output without flushing.
    return int64_t(pos) + rec->wr_count;
}

int flush_writer(AnimationRecord* rec) {
    if (!rec->wr_ptr) return -1;
    return write_out(rec);
}

void grey_palette(uint8_t* rgb) {
    for (int i = 0; i < 256; ++i) {
        uint8_t* t = rgb + i * 3;
        int hi = t[0], lo = t[0];
        for (int k = 1; k < 3; ++k) {
            if (t[k] > hi) hi = t[k];
            if (t[k] < lo) lo = t[k];
        }
        // The grey is the middle between the largest and smallest component: 200, 100, 50 gives
        // (200 + 50) / 2 = 125.
        t[0] = t[1] = t[2] = uint8_t((hi + lo) / 2);
    }
}

}  // namespace rovlib
