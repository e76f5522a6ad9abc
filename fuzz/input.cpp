// Any bytes as the headless backend's input script (ROVKIT_INPUT): loaded from its file, then a
// small DOS program takes what it delivers (keys from the BIOS keyboard, the answers, the mouse
// through the driver's status call) until the script is used up. A malformed line is refused with
// std::invalid_argument naming it, and nothing else.
#include <stdexcept>

#include "fuzz/harness.h"
#include "platform/dos/dos.h"
#include "platform/host/input.h"
#include "platform/pc/machine.h"

namespace {

int consume(int, char**) {
    const uint64_t stop = pc::now_ms() + 120000;
    while (host::input_events_left() > 0 && pc::now_ms() < stop) {
        pc::Regs r;
        r.ax = 0x0100;   // key waiting?
        pc::int86(0x16, r);
        if (!r.zero()) {
            r.ax = 0x0000;
            pc::int86(0x16, r);
        }
        r.ax = 0x0003;   // mouse position and buttons
        pc::int86(0x33, r);
        host::take_answer("open");
        host::take_answer("box");
        const uint64_t next = pc::next_event_ms();
        if (next != UINT64_MAX && next > pc::now_ms()) pc::advance_ms(next - pc::now_ms());
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Bytes in = fuzz::start(data, size);
    fuzz::put("INPUT.TXT", in);
    try {
        host::load_input_file(fuzz::sandbox() + "/INPUT.TXT");
    } catch (const std::invalid_argument&) {
        return 0;
    }
    char prog[] = "C:\\INPUT.EXE";
    char* argv[] = {prog, nullptr};
    dos::run_program(consume, 1, argv, false);
    return 0;
}
