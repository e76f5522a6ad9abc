// The player as a whole: any bytes as its command line, an animation script "S.AS", the settings
// file "vcn.ini" and an animation "A.ROV" (the four parts separated by "\n--\n"), the player
// started with that command line and its messages pumped on the manual clock for a while, with a
// click on each button of the bar on the way, and a quit from the input script at the end.
#include "fuzz/harness.h"
#include "platform/host/input.h"
#include "platform/pc/machine.h"
#include "platform/win/winapi.h"
#include "win/rovplay/rovplay.h"

namespace {

constexpr int kPumpMs = 600;

void pump(int ms) {
    rovplay::Player& P = rovplay::player();
    const uint64_t end = pc::now_ms() + uint64_t(ms);
    while (pc::now_ms() < end) {
        MSG m;
        if (!PeekMessage(&m, 0, 0, 0, PM_REMOVE)) continue;
        if (m.message == WM_QUIT) return;
        if (!P.bar || !IsWindow(P.bar) || !TranslateAccelerator(P.bar, P.accel, &m)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Bytes in = fuzz::start(data, size);
    const auto [line, rest1] = fuzz::split(in, "\n--\n");
    const auto [script, rest2] = fuzz::split(rest1, "\n--\n");
    const auto [ini, anim] = fuzz::split(rest2, "\n--\n");
    fuzz::put("S.AS", script);
    fuzz::put("vcn.ini", ini);
    fuzz::put("A.ROV", anim);
    std::string cmd(reinterpret_cast<const char*>(line.data()), line.size());
    cmd = cmd.substr(0, cmd.find('\0'));

    // A user who quits after a while: endless full-speed playback returns only at a quit.
    host::load_input_script("at " + std::to_string(kPumpMs * 2) + " quit\n");
    HINSTANCE inst = win::make_instance("ROVPLAY", &rovplay::resources());
    rovplay::Player& P = rovplay::player();
    if (rovplay::start_player(inst, 0, cmd.data(), SW_SHOWNORMAL)) {
        pump(kPumpMs / 2);
        // The bar's buttons, each once: rewind, stop, play, pause, fast forward.
        for (int id = rovplay::ID_REWIND; id <= rovplay::ID_FAST_FORWARD && P.bar && IsWindow(P.bar); ++id) {
            PostMessage(P.bar, WM_COMMAND, WPARAM(id), 0);
            pump(kPumpMs / 10);
        }
    }
    if (P.bar && IsWindow(P.bar)) DestroyWindow(P.bar);
    pump(10);
    if (P.lib.close_library) P.lib.close_library();
    return 0;
}
