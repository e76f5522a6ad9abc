// Stepping and timed playback of the animation LoadAnimation indexed: each step applies the
// settings of the image it lands on (loop, sound, palette, delay) and hands the delta to the
// display driver, from the cache (code 59) or, for a streamed delta, from a temporary copy (59)
// or through the reader (60). Timed playback waits each image's delay on the fast clock.
#include <cstring>

#include "drawkit/globals.h"
#include "drawkit/player.h"
#include "drawkit/slots.h"
#include "drawkit/ticker.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

namespace {

bool valid(const PlayRecord* rec) { return rec && rec->header.magic == ROV_MAGIC; }

uint32_t delta_count(const PlayRecord* rec) { return uint32_t(rec->header.frames) + rec->header.extra; }

// Files without deltas, and versions 5 and 6 without the wrap delta, have nothing to step through.
bool steppable(const PlayRecord* rec) {
    if (delta_count(rec) == 0) return false;
    return rec->header.version < 5 || rec->header.extra != 0;
}

// Entry i was filled by LoadAnimation (the rest of the index stays zero and is never used).
bool present(const PlayRecord* rec, uint32_t i) { return rec->index && i < rec->filled; }

// The settings of image k: the prologue's for image 0, else entry k-1's.
const FrameIndexEntry& settings_of(const PlayRecord* rec, uint32_t image) {
    return image == 0 ? rec->first : rec->index[image - 1];
}

void apply_settings(PlayRecord* rec, const FrameIndexEntry& s, bool sound) {
    player.cur_loop = s.loop;
    if (sound) {
        SetSoundPan(s.pan);
        SetSoundVolume(s.volume);
        if (s.sound != -1) PlaySlotSound(s.sound, s.repeat);
    }
    if (info.colors <= 256 && s.palette) {
        const size_t n = 3u * info.colors;
        if (std::memcmp(s.palette, rec->palette, n) != 0) {
            gr_library(GR_SET_PALETTE, s.palette);
            std::memcpy(rec->palette, s.palette, PLAY_PALETTE_BYTES);
        }
    }
    player.cur_delay = s.delay;
}

// Applies delta i to the screen; -1 when a streamed delta cannot be reached in the file.
int apply_delta(PlayRecord* rec, uint32_t i) {
    FrameIndexEntry& e = rec->index[i];
    uint8_t* copy = nullptr;
    if (e.streamed) {
        // The following entry holds the next delta's offset, or the end offset behind the last.
        const long len = long(rec->index[i + 1].offset) - long(e.offset);
        if (len > 0 && uint32_t(len) <= player.file_size) {
            copy = static_cast<uint8_t*>(dos::farmalloc((unsigned long)len));
            if (copy && (read_seek(rec->fd, long(e.offset)) != long(e.offset) || read_huge(rec->fd, copy, len) != 0)) {
                dos::farfree(copy);
                copy = nullptr;
            }
        }
        e.location = copy;
    }
    int result = 0;
    if (e.location) {
        gr_library(GR_DELTA_FROM_MEMORY, int(rec->header.mode), int(player.ems_handle), int(e.storage), e.location);
    } else if (read_seek(rec->fd, long(e.offset)) != long(e.offset)) {
        result = -1;
    } else {
        gr_library(GR_DELTA_FROM_STREAM, int(rec->header.mode), get_byte, get_word);
    }
    if (copy) {
        dos::farfree(copy);
        e.location = nullptr;
    }
    return result;
}

}  // namespace

int NextFrame(PlayRecord* rec, int sound) {
    if (!valid(rec) || !steppable(rec)) return -1;
    const uint32_t n = rec->header.frames;
    const uint32_t cur = rec->cur;
    if (!present(rec, cur)) return -1;
    const bool wrap = rec->header.version >= 5 && cur == n;
    apply_settings(rec, settings_of(rec, wrap ? 0 : cur + 1), sound != 0);
    if (apply_delta(rec, cur) != 0) return -1;
    uint32_t next = cur + 1;
    if (rec->header.version >= 5 ? next > n : next >= n) next = 0;
    rec->cur = uint16_t(next);
    return 0;
}

int PrevFrame(PlayRecord* rec, int sound) {
    if (!valid(rec) || !steppable(rec)) return -1;
    const uint32_t n = rec->header.frames;
    uint32_t cur = rec->cur;
    // Back from image 0: by the wrap delta to image N, or (no wrap delta) by delta N-1.
    if (cur == 0) cur = rec->header.version >= 5 ? n : n - 1;
    else cur -= 1;
    if (!present(rec, cur)) return -1;
    apply_settings(rec, settings_of(rec, cur), sound != 0);
    if (apply_delta(rec, cur) != 0) return -1;
    rec->cur = uint16_t(cur);
    return 0;
}

void ShowFrame(PlayRecord* rec, int delta, int image) {
    if (!rec || delta < 0 || image < 0 || image > int(rec->header.frames)) return;
    if (!present(rec, uint32_t(delta)) || (image > 0 && !present(rec, uint32_t(image - 1)))) return;
    apply_settings(rec, settings_of(rec, uint32_t(image)), true);
    apply_delta(rec, uint32_t(delta));
}

int PlayAnimation(PlayRecord* rec, PlayCallback callback) {
    start_ticker();
    while (rec && callback && callback(rec->cur, player.cur_delay) != 0) {
        const uint32_t t0 = read_ticker();
        const uint32_t target = t0 + wait_ticks(info.cur_mode, player.cur_delay);
        for (uint32_t t = read_ticker(); t >= t0 && t < target; t = read_ticker()) pc::poll_advance();
        if (NextFrame(rec, 1) != 0) break;
    }
    stop_ticker();
    return 0;
}
