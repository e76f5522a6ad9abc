// libFuzzer target: any bytes as a ROV file through OpenAnimation, LoadAnimation in each memory
// mode and stepping (NextFrame, PrevFrame, ShowFrame), on the simulated machine with its display
// driver, so the deltas reach codes 59 and 60 as in a program. The first byte picks the memory
// mode; the file's mode byte picks the screen (mode 7 when it names none that is cheap to show).
// After CloseAnimation conventional memory and EMS must be as before the open.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "drawkit/drawkit.h"
#include "drawkit/player.h"
#include "platform/dos/dos.h"
#include "platform/mem/mem.h"
#include "platform/pc/machine.h"
#include "tests/support/dos_memory.h"

namespace {

std::string& scratch() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/rovkit-fuzz-playerXXXXXX";
        const char* d = mkdtemp(tmpl);
        if (!d) __builtin_trap();
        return std::string(d);
    }();
    return dir;
}

bool cheap_mode(int m) { return m == 5 || m == 7 || m == 11 || m == 13 || m == 14 || m == 24 || m == 25 || m == 26; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    ++data;
    --size;
    const int memory = pick & 3;   // 0 conventional, 1 EMS, 2 stream flag, 3 streamed for want of memory
    std::string desc = "clock=manual,drive.C=" + scratch() + ",drive.D=" ROVKIT_DRIVER_DIR;
    if (memory == 3) desc += ",ems=0";
    pc::Machine::reset(desc);
    ::setenv("BRAMWICK", "D:\\", 1);
    if (!driver_dir("C:\\FUZZ.EXE")) __builtin_trap();
    const int mode = size > 2 && cheap_mode(data[2]) ? data[2] : 7;
    if (set_graphics(mode) != 1) __builtin_trap();
    InitPlayer(0x220, 5, 1);

    std::FILE* f = std::fopen((scratch() + "/F.ROV").c_str(), "wb");
    if (!f) __builtin_trap();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    static PlayRecord rec;
    const uint32_t free_before = dostest::largest_free_block();
    const int ems_before = mem::ems_live_handles();
    void* held = nullptr;
    if (OpenAnimation("C:\\F.ROV", &rec) == 0) {
        if (memory == 1 || memory == 3) {
            // Leave a small block: the EMS staging window, or nothing to cache in.
            uint32_t largest = dostest::largest_free_block();
            if (largest > 6000) held = dos::farmalloc(largest - 4096 - (pick >> 2) * 16);
        }
        if (LoadAnimation(&rec, PLAY_SHOW_PALETTE | (memory == 2 ? PLAY_STREAM : 0)) == 0) {
            const uint32_t deltas = uint32_t(rec.header.frames) + rec.header.extra;
            const uint32_t steps = deltas + 2 < 24 ? deltas + 2 : 24;
            for (uint32_t k = 0; k < steps; ++k) NextFrame(&rec, int(k & 1));
            for (uint32_t k = 0; k < steps + 1; ++k) PrevFrame(&rec, 0);
            for (size_t k = 0; k + 1 < size && k < 8; k += 2) ShowFrame(&rec, data[k] - 8, data[k + 1] - 8);
        }
    }
    CloseAnimation(&rec);
    if (held) dos::farfree(held);
    if (mem::ems_live_handles() != ems_before) __builtin_trap();
    if (dostest::largest_free_block() != free_before) __builtin_trap();
    DeInitPlayer();
    return 0;
}
