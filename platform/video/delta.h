// Applying one ROV delta to the screen by XOR (driver codes 59 and 60): row-delta and linear-delta
// chunks change pixels, settings chunks are skipped by their layout, the end chunk ends the delta.
#pragma once

#include <cstdint>

namespace video {

// Each source gives byte() 0-255, or -1 when the data has ended; word() two bytes, low first, or
// -1; take(n) the next n bytes when they lie whole in memory one after another (and moves past
// them), else nullptr with nothing read.

// The delta of code 59 in memory: a plain block (its bytes follow each other), or the EMS cache,
// whose logical pages are mapped one after another into physical page 0 of the frame. Bytes are
// read straight from the window [cur, end): the rest of the mapped page, of the 1 MB memory, or,
// for a block outside that memory, the next kHostWindow bytes (such a block has no bound).
struct MemorySource {
    static constexpr long kHostWindow = 4096;
    const uint8_t* cur = nullptr;
    const uint8_t* end = nullptr;
    bool bounded = false;            // the window ends the data (unless an EMS page follows)
    int handle = -1, page = -1;      // page >= 0: EMS, the logical page mapped now

    int byte() { return cur != end ? *cur++ : more(); }
    long word() {
        if (end - cur >= 2) {
            long v = long(cur[0] | (cur[1] << 8));
            cur += 2;
            return v;
        }
        int lo = byte();
        if (lo < 0) return -1;
        int hi = byte();
        if (hi < 0) return -1;
        return long(lo | (hi << 8));
    }
    const uint8_t* take(long n) {
        if (end - cur < n) return nullptr;
        const uint8_t* p = cur;
        cur += n;
        return p;
    }
    // Maps logical page `page` of `handle` and sets the window to the whole page; false when the
    // EMS driver refuses.
    bool map();

private:
    int more();   // the window is empty: moves it on and gives the next byte, or -1
};

// The delta of code 60, read through the caller's readers a byte or a word at a time; a missing
// word reader reads two bytes.
struct StreamSource {
    int (*rb)() = nullptr;
    long (*rw)() = nullptr;

    int byte() {
        int v = rb ? rb() : -1;
        return v < 0 ? -1 : (v & 0xFF);
    }
    long word() {
        if (!rw) {
            int lo = byte();
            if (lo < 0) return -1;
            int hi = byte();
            if (hi < 0) return -1;
            return long(lo | (hi << 8));
        }
        long v = rw();
        return v < 0 ? -1 : (v & 0xFFFF);
    }
    const uint8_t* take(long) { return nullptr; }
};

// XORs the delta from `src` into `pixels` (width x height words; values masked to the colour count).
// 0 when the end chunk was reached; -1 for data that ends early, a chunk type a delta cannot hold, or
// a row or x outside the image.
int apply_delta(MemorySource& src, uint16_t* pixels, int width, int height, unsigned colors);
int apply_delta(StreamSource& src, uint16_t* pixels, int width, int height, unsigned colors);

}  // namespace video
