// The Sound Blaster of the machine description: DSP reset (base + 6), read data (+ 0Ah), write
// command and status (+ 0Ch), read status (+ 0Eh, bit 7 data available; reading acknowledges the
// interrupt), and from DSP 3.00 on the mixer (+ 4 address, + 5 data). A DMA output command takes
// its block from the card's DMA channel at the programmed rate and raises the card's interrupt at the
// block's end; with the channel masked, programmed for the wrong direction or short of bytes, the
// transfer stalls and raises nothing.
#include "platform/sound/sblaster.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "platform/host/capture.h"
#include "platform/pc/internal.h"
#include "platform/sound/dma.h"

namespace sound {

namespace {

struct Card {
    bool present = false;
    uint16_t base = 0x220;
    int irq = 5, dma = 1;
    uint8_t major = 3, minor = 2;
    std::deque<uint8_t> out;           // bytes for base + 0Ah
    bool in_reset = false;
    uint8_t cmd = 0;                   // command waiting for its data bytes
    std::vector<uint8_t> args;
    unsigned time_constant = 0x83;     // about 8 kHz
    uint16_t block_size = 0x07FF;      // 48h, for 91h
    int event = 0;                     // the running transfer's end
    uint64_t end_ms = 0;
    uint64_t paused_left_ms = 0;       // a halted transfer's rest
    bool paused = false;
    uint8_t mixer_index = 0;
    uint8_t mixer[256] = {};
    SbStats stats;
    std::shared_ptr<host::WavSink> wav;
    std::string wav_path;
};
Card& st() {
    static Card c;
    return c;
}

unsigned rate() { return 1000000u / (256u - st().time_constant); }

void mixer_defaults() {
    Card& c = st();
    std::fill(std::begin(c.mixer), std::end(c.mixer), uint8_t(0));
    c.mixer[0x04] = 0x99;
    c.mixer[0x22] = 0x99;
    c.mixer[0x26] = 0x99;
}

void stop_transfer() {
    Card& c = st();
    if (c.event) pc::cancel(c.event);
    c.event = 0;
    c.paused = false;
}

void block_end() {
    Card& c = st();
    c.event = 0;
    ++c.stats.blocks;
    pc::raise_irq(c.irq);
}

// A DMA output of `bytes` bytes carrying `samples` samples; `pcm` when they are 8-bit samples.
void start_output(uint32_t bytes, uint64_t samples, bool pcm) {
    Card& c = st();
    stop_transfer();
    c.stats.rate = rate();
    if (!dma::ready(c.dma) || dma::remaining(c.dma) < bytes) {
        ++c.stats.stalls;
        pc::tracef("sb: transfer of %u bytes stalls: DMA channel %d not ready", unsigned(bytes), c.dma);
        return;
    }
    std::vector<uint8_t> data(bytes);
    size_t got = dma::take(c.dma, data.data(), bytes);
    c.stats.bytes += got;
    if (c.wav) {
        if (pcm) c.wav->append(data.data(), got);
        else pc::trace("sb: ADPCM block not written to the WAV file");
    }
    uint64_t ms = (samples * 1000 + c.stats.rate - 1) / c.stats.rate;
    c.end_ms = pc::now_ms() + std::max<uint64_t>(ms, 1);
    c.event = pc::schedule(c.end_ms, block_end);
}

// Data bytes each command takes.
int arg_count(uint8_t cmd) {
    switch (cmd) {
    case 0x40: return 1;
    case 0x14: case 0x16: case 0x17: case 0x74: case 0x75: case 0x76: case 0x77: case 0x48: return 2;
    default: return 0;
    }
}

void run_command() {
    Card& c = st();
    uint32_t len = c.args.size() >= 2 ? uint32_t(c.args[0] | (c.args[1] << 8)) + 1 : 0;
    switch (c.cmd) {
    case 0xE1:
        c.out.push_back(c.major);
        c.out.push_back(c.minor);
        return;
    case 0xF2: pc::raise_irq(c.irq); return;
    case 0xD0:
        if (c.event) {  // keep what is left of the block
            uint64_t now = pc::now_ms();
            c.paused_left_ms = c.end_ms > now ? c.end_ms - now : 0;
            c.paused = true;
            pc::cancel(c.event);
            c.event = 0;
        }
        return;
    case 0xD4:
        if (c.paused) {
            c.paused = false;
            c.end_ms = pc::now_ms() + std::max<uint64_t>(c.paused_left_ms, 1);
            c.event = pc::schedule(c.end_ms, block_end);
        }
        return;
    case 0xD1: c.stats.speaker = true; return;
    case 0xD3: c.stats.speaker = false; return;
    case 0x40: c.time_constant = c.args[0]; return;
    case 0x48: c.block_size = uint16_t(len - 1); return;
    case 0x14: start_output(len, len, true); return;
    case 0x91: start_output(uint32_t(c.block_size) + 1, uint64_t(c.block_size) + 1, true); return;
    // ADPCM: 4-bit two samples a byte, 2.6-bit three, 2-bit four; a reference byte is one more.
    case 0x74: start_output(len, uint64_t(len) * 2, false); return;
    case 0x75: start_output(len, uint64_t(len - 1) * 2 + 1, false); return;
    case 0x76: start_output(len, uint64_t(len) * 3, false); return;
    case 0x77: start_output(len, uint64_t(len - 1) * 3 + 1, false); return;
    case 0x16: start_output(len, uint64_t(len) * 4, false); return;
    case 0x17: start_output(len, uint64_t(len - 1) * 4 + 1, false); return;
    default: return;
    }
}

void write_data(uint8_t v) {
    Card& c = st();
    if (c.cmd == 0) {
        c.cmd = v;
        c.args.clear();
    } else {
        c.args.push_back(v);
    }
    if (int(c.args.size()) >= arg_count(c.cmd)) {
        run_command();
        c.cmd = 0;
        c.args.clear();
    }
}

uint8_t read_port(uint16_t port) {
    Card& c = st();
    switch (port - c.base) {
    case 0x0A: {
        if (c.out.empty()) return 0xFF;
        uint8_t v = c.out.front();
        c.out.pop_front();
        return v;
    }
    case 0x0C: return 0x7F;  // ready for a command
    case 0x0E:  // also acknowledges the card's interrupt: its request line drops
        pc::lower_irq(c.irq);
        return c.out.empty() ? 0x7F : 0xFF;
    case 0x05: return c.major >= 3 ? c.mixer[c.mixer_index] : 0xFF;
    default: return 0xFF;
    }
}

void write_port(uint16_t port, uint8_t v) {
    Card& c = st();
    switch (port - c.base) {
    case 0x06:
        if (v & 1) {
            c.in_reset = true;
        } else if (c.in_reset) {
            c.in_reset = false;
            stop_transfer();
            pc::lower_irq(c.irq);  // a request not yet taken is gone
            c.out.clear();
            c.cmd = 0;
            c.args.clear();
            c.out.push_back(0xAA);
        }
        return;
    case 0x0C: write_data(v); return;
    case 0x04:
        if (c.major >= 3) c.mixer_index = v;
        return;
    case 0x05:
        if (c.major < 3) return;
        if (c.mixer_index == 0) mixer_defaults();
        else c.mixer[c.mixer_index] = v;
        return;
    default: return;
    }
}

void install() {
    Card& c = st();
    c = Card{};  // a reset also ends a recording
    const pc::MachineDesc& d = pc::Machine::desc();
    if (!d.sb) return;
    c.present = true;
    c.base = uint16_t(d.sb_base);
    c.irq = int(d.sb_irq);
    c.dma = int(d.sb_dma);
    unsigned major = 0, minor = 0;
    if (std::sscanf(d.sbver.c_str(), "%u.%u", &major, &minor) == 2) {
        c.major = uint8_t(major);
        c.minor = uint8_t(minor);
    }
    mixer_defaults();
    pc::register_ports(c.base, 0x10, read_port, write_port);
}

[[maybe_unused]] const bool registered = [] {
    pc::Machine::on_reset(install);
    return true;
}();

}  // namespace

SbStats sb_stats() { return st().stats; }
uint8_t sb_mixer(uint8_t reg) { return st().mixer[reg]; }

bool sb_record_wav(const std::string& path) {
    Card& c = st();
    c.wav.reset();
    if (path.empty()) return true;
    auto w = std::make_shared<host::WavSink>();
    if (!w->open(path, rate(), 8, 1)) return false;
    c.wav = w;
    return true;
}

}  // namespace sound
