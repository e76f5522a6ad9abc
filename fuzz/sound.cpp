// Any bytes as a WAV or VOC sound through the playback library's sound calls: loaded into a slot,
// played (with a repeat count from the input) to its end on the manual clock, then freed.
//
// Input: the machine byte, a kind byte ('V' a VOC file, anything else a WAV file; its high bits
// the repeat count), then the file.
#include <cstring>

#include "fuzz/harness.h"
#include "platform/pc/machine.h"
#include "platform/win/winapi.h"
#include "win/rov/rov.h"

extern "C" const win::ModuleTable rovkit_module_table;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Bytes in = fuzz::start(data, size);
    if (in.empty()) return 0;
    const bool voc = in[0] == 'V';
    const WORD repeat = WORD(1 + (in[0] >> 6));
    std::string name = fuzz::put(voc ? "F.VOC" : "F.WAV", in.subspan(1));
    win::make_instance("SNDFUZZ");
    win::attach_module(&rovkit_module_table);
    fuzz::require(ROVOPENLIBRARY() == 1, "the library does not open");
    static SoundSlot slot;
    std::memset(static_cast<void*>(&slot), 0, sizeof slot);
    if (ROVLOADSOUND(&slot, name.data()) == 0) {
        ROVSETVOLUME(WORD(in[0] * 3));
        ROVSETPAN(WORD(in[0] * 5));
        if (ROVPLAYSOUND(&slot, repeat) == 0) {
            for (int i = 0; i < 100; ++i) {
                pc::advance_ms(20);
                MSG m;
                while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
                if (i == 3) ROVTOGGLEPAUSESOUND();
                if (i == 5) ROVTOGGLEPAUSESOUND();
            }
            ROVSTOPSOUND();
        }
        ROVFREESOUND(&slot);
    }
    ROVCLOSELIBRARY();
    return 0;
}
