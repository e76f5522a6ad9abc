// Any bytes as a VOC file through the DOS sound modules: LoadVoc into extended, expanded or
// conventional memory (the machine byte decides what there is), a whole playback on the Sound
// Blaster (the block walk, double buffering from the card's interrupt), FreeVoc and SbShutdown.
// Every input ends with a result the calls have, the card never left playing and no memory handle
// left behind.
//
// Input: the machine byte, a byte of play count and volume, then the file.
#include "drawkit/sblaster.h"
#include "drawkit/voc.h"
#include "fuzz/harness.h"
#include "platform/mem/mem.h"
#include "platform/pc/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Bytes in = fuzz::start(data, size);
    if (in.empty()) return 0;
    const std::string name = fuzz::put("F.VOC", in.subspan(1));
    pc::enable();
    fuzz::require(SbInit(0x220, 5, 1, 2048) == 0, "the card does not start");
    SbSetVolume(in[0] >> 2 & 15);
    if (VocSound* v = LoadVoc(name.c_str())) {
        const int rc = PlayVoc(v, 1 + (in[0] & 3));
        fuzz::require(rc == 0 || rc == VOC_NOTHING || rc == VOC_FIRST_BLOCK || rc == VOC_NO_CONTINUE ||
                          rc == VOC_SECOND_BUFFER,
                      "PlayVoc gave a result it does not have");
        // The sound to its end, or stopped after a few hundred buffers.
        for (int i = 0; i < 400 && VocPlaying(); ++i) {
            const uint64_t next = pc::next_event_ms();
            fuzz::require(next != UINT64_MAX, "playing, yet nothing will ever end it");
            pc::advance_ms(next > pc::now_ms() ? next - pc::now_ms() : 1);
        }
        fuzz::require(FreeVoc(v) == 0, "FreeVoc refused a loaded sound");
        fuzz::require(!VocPlaying(), "the card plays a freed sound");
    } else {
        fuzz::require(voc_error() >= VOC_NO_FILE && voc_error() <= VOC_NO_MEMORY, "LoadVoc failed without a reason");
    }
    SbShutdown();
    fuzz::require(mem::ems_live_handles() == 0 && mem::xms_live_handles() == 0, "a memory handle left behind");
    return 0;
}
