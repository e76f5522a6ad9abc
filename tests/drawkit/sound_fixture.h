// Shared fixture of the Sound Blaster driver and VOC tests: a sandbox machine with a card, the
// driver started on it, playback run to its end on the manual clock, and the DSP command bytes and
// port writes the driver made, read back from the sound devices' port log.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "drawkit/sblaster.h"
#include "drawkit/voc.h"
#include "platform/pc/machine.h"
#include "platform/sound/sblaster.h"
#include "tests/support/dos_sandbox.h"
#include "tests/support/voc_writer.h"

namespace soundtest {

using vocfix::Bytes;

// Runs the machine until the playing sound ends (or `limit_ms` of machine time pass).
inline bool play_to_end(uint64_t limit_ms = 600000) {
    uint64_t stop = pc::now_ms() + limit_ms;
    while (VocPlaying() && pc::now_ms() < stop) {
        uint64_t next = pc::next_event_ms();
        if (next == UINT64_MAX) break;
        pc::advance_ms(next > pc::now_ms() ? next - pc::now_ms() : 1);
    }
    return !VocPlaying();
}

// Bytes written to the DSP's command port since the log was last cleared.
inline Bytes dsp_bytes(uint16_t base = 0x220) {
    Bytes out;
    for (const sound::PortWrite& w : sound::sb_port_log())
        if (w.port == base + 0x0C) out.push_back(w.value);
    return out;
}

// The port writes as "port=value" in hex, for golden logs.
inline std::vector<std::string> port_writes() {
    std::vector<std::string> out;
    for (const sound::PortWrite& w : sound::sb_port_log()) {
        char b[16];
        std::snprintf(b, sizeof b, "%X=%02X", unsigned(w.port), unsigned(w.value));
        out.emplace_back(b);
    }
    return out;
}

// Output commands and byte counts of the blocks the card started.
struct Block {
    int command;
    uint32_t bytes;
    bool operator==(const Block&) const = default;
};
inline std::vector<Block> blocks() {
    std::vector<Block> out;
    for (const sound::SbBlock& b : sound::sb_blocks()) out.push_back(Block{b.command, b.bytes});
    return out;
}
inline void PrintTo(const Block& b, std::ostream* os) { *os << "{" << std::hex << b.command << ", " << std::dec << b.bytes << "}"; }

// A machine with a card at 220h, line 5, channel 1 unless `machine` says otherwise, and the
// driver started with the player's 8192-byte buffers (given resources).
class SoundSandbox : public dostest::DosSandbox {
public:
    explicit SoundSandbox(const std::string& machine = {}) : dostest::DosSandbox(machine) {}
    int start(int port = 0x220, int irq = 5, int dma = 1, int bufsize = 8192) {
        pc::enable();
        return SbInit(port, irq, dma, bufsize);
    }
    VocSound* load(const std::string& leaf, const Bytes& file) {
        write_file(leaf, std::string(file.begin(), file.end()));
        return LoadVoc(("C:\\" + leaf).c_str());
    }
};

}  // namespace soundtest
