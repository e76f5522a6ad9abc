// Any bytes as a ROV animation through the DOS player: opened, loaded with its deltas cached in
// conventional memory, in expanded memory or streamed (for the asking, or for want of memory),
// stepped forward and back, shown delta by delta with ShowFrame, then played on the interval-timer
// clock, with the display driver applying the deltas (codes 59 and 60) as in a program. After
// CloseAnimation conventional memory and the EMS handles must be as before the open.
//
// Input: the machine byte, a memory byte, a play byte, then the file. The file's mode byte picks
// the screen (mode 7 when it names none that is cheap to show).
#include "drawkit/drawkit.h"
#include "drawkit/player.h"
#include "fuzz/harness.h"
#include "platform/dos/dos.h"
#include "platform/mem/mem.h"
#include "platform/pc/machine.h"
#include "tests/support/dos_memory.h"

namespace {

constexpr int kMaxSteps = 24;
int plays_left = 0;

bool cheap_mode(int m) { return m == 5 || m == 7 || m == 11 || m == 13 || m == 14 || m == 24 || m == 25 || m == 26; }

uint64_t play_until = 0;   // machine time at which the timed playback is ended

// Each shown image counts down; long delays end the playback after a few seconds of machine time
// (an input of long delays is not worth minutes of simulated ticks).
int play_callback(int, int) { return --plays_left > 0 && pc::now_ms() < play_until; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Bytes in = fuzz::start(data, size);
    if (in.size() < 2) return 0;
    const uint8_t pick = in[0], play = in[1];
    const fuzz::Bytes file = in.subspan(2);
    const int memory = pick & 3;   // 0 conventional, 1 EMS, 2 the stream flag, 3 too little memory
    const std::string name = fuzz::put("F.ROV", file);
    fuzz::require(driver_dir("C:\\PLAYER.EXE") != nullptr, "no display drivers");
    const int mode = file.size() > 2 && cheap_mode(file[2]) ? file[2] : 7;
    fuzz::require(set_graphics(mode) == 1, "the display mode does not set");
    InitPlayer(0x220, 5, 1);

    static PlayRecord rec;
    rec = PlayRecord{};
    const uint32_t free_before = dostest::largest_free_block();
    const int ems_before = mem::ems_live_handles();
    void* held = nullptr;
    if (OpenAnimation(name.c_str(), &rec) == 0) {
        if (memory == 1 || memory == 3) {
            // Leave a small block: the EMS staging window, or nothing to cache in.
            const uint32_t largest = dostest::largest_free_block();
            if (largest > 6000) held = dos::farmalloc(largest - 4096 - (pick >> 2) * 16u);
        }
        if (LoadAnimation(&rec, (play & 1 ? PLAY_SHOW_PALETTE : 0) | (memory == 2 ? PLAY_STREAM : 0)) == 0) {
            const uint32_t deltas = uint32_t(rec.header.frames) + rec.header.extra;
            const uint32_t steps = deltas + 2 < kMaxSteps ? deltas + 2 : kMaxSteps;
            for (uint32_t k = 0; k < steps; ++k) NextFrame(&rec, int(k & 1));
            for (uint32_t k = 0; k < steps + 1; ++k) PrevFrame(&rec, 0);
            for (size_t k = 0; k + 1 < file.size() && k < 8; k += 2) ShowFrame(&rec, file[k] - 8, file[k + 1] - 8);
            plays_left = 1 + (play >> 1 & 15);
            play_until = pc::now_ms() + 3000;
            PlayAnimation(&rec, play_callback);
        }
    }
    CloseAnimation(&rec);
    if (held) dos::farfree(held);
    fuzz::require(mem::ems_live_handles() == ems_before, "the animation left an EMS handle");
    fuzz::require(dostest::largest_free_block() == free_before, "the animation left conventional memory allocated");
    DeInitPlayer();
    return 0;
}
