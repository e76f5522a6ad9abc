// The Sound Blaster of the machine description: DSP reset (base + 6), read data (+ 0Ah), write
// command and status (+ 0Ch), read status (+ 0Eh, bit 7 data available; reading acknowledges the
// interrupt), and from DSP 3.00 on the mixer (+ 4 index latch, + 5 data; registers 00h reset, 04h
// voice, 0Eh output with bit 1 stereo, 22h master).
//
// A DMA output command takes its block from the card's DMA channel when it starts, lasts its
// samples at the programmed rate and raises the card's interrupt at its end; its samples reach the
// WAV file as they are played (a block cut short by a reset gives what was played of it). With the
// channel masked, programmed for the wrong direction or short of bytes, the transfer stalls and
// raises nothing. ADPCM blocks are decoded, high bits first: 4-bit codes (two a byte), 2.6-bit
// (3, 3 and 2 bits) and 2-bit (four a byte, each worth four times as much), each a sign bit and a
// magnitude scaled by a step (x1 to x8) that grows after large codes and shrinks after zero codes;
// the commands with a reference byte start from that byte and the first step, the others go on from
// where the last block left off.
#include "platform/sound/sblaster.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>

#include "platform/host/backend.h"
#include "platform/host/capture.h"
#include "platform/pc/internal.h"
#include "platform/sound/dma.h"

namespace sound {

namespace {

constexpr size_t kSampleLogLimit = 32u << 20;   // samples kept for tests, in all
constexpr size_t kLogLimit = 1u << 20;          // blocks and port writes kept for tests

struct Adpcm {
    int value = 0x80;   // last sample, 0..255
    int step = 0;       // 0..3
};

struct Card {
    bool present = false;
    uint16_t base = 0x220;
    int irq = 5, dma = 1;
    uint8_t major = 3, minor = 2;
    std::deque<uint8_t> out;           // bytes for base + 0Ah
    uint8_t last_out = 0xFF;           // what + 0Ah gives with the queue empty
    bool in_reset = false;
    uint64_t aa_at = 0;                // time the AAh of a reset becomes readable
    bool aa_pending = false;
    int reset_delay_ms = 0;            // -1: the DSP never answers a reset
    int busy_polls = 0;                // -1: busy for ever
    uint8_t cmd = 0;                   // command waiting for its data bytes
    std::vector<uint8_t> args;
    unsigned time_constant = 0x83;     // about 8 kHz
    uint16_t block_size = 0x07FF;      // 48h, for 91h
    bool high_speed = false;           // a 91h block runs: writes are ignored until it ends
    int event = 0;                     // the running transfer's end
    uint64_t start_ms = 0, end_ms = 0;
    uint64_t paused_left_ms = 0;       // a halted transfer's rest
    bool paused = false;
    uint64_t played_ms = 0;            // time the running block has played (pauses excluded)
    std::vector<uint8_t> pending;      // samples of the running block not yet played out
    size_t pending_done = 0;
    Adpcm adpcm;
    uint8_t mixer_index = 0;
    uint8_t mixer[256] = {};
    SbStats stats;
    std::vector<SbBlock> blocks;
    size_t logged_samples = 0;
    std::vector<PortWrite> port_log;
    std::shared_ptr<host::WavSink> wav;
    std::string wav_path;
    unsigned wav_rate = 0, wav_channels = 0;
    std::shared_ptr<host::SoundOut> live;  // the host device of an interactive backend
    unsigned live_rate = 0, live_channels = 1;
};
Card& st() {
    static Card c;
    return c;
}

unsigned rate() { return 1000000u / (256u - st().time_constant); }
bool stereo_on() { return st().major >= 3 && (st().mixer[0x0E] & 0x02); }

void mixer_defaults() {
    Card& c = st();
    std::fill(std::begin(c.mixer), std::end(c.mixer), uint8_t(0));
    c.mixer[0x04] = 0x99;
    c.mixer[0x22] = 0x99;
    c.mixer[0x26] = 0x99;
}

// ------------------------------------------------------------------------------------------------
// ADPCM decoding.

int adpcm_code(Adpcm& a, unsigned code, int bits, int shift) {
    unsigned sign = 1u << (bits - 1);
    int magnitude = int(code & (sign - 1));
    int diff = magnitude << (a.step + shift);
    a.value = std::clamp(a.value + ((code & sign) ? -diff : diff), 0, 255);
    if (magnitude >= 2 * bits - 3 && a.step < 3) ++a.step;
    else if (magnitude == 0 && a.step > 0) --a.step;
    return a.value;
}

// Decodes the bytes of an ADPCM block with `bits` per first code (4, 3 or 2).
std::vector<uint8_t> decode_adpcm(const std::vector<uint8_t>& data, int bits, bool reference) {
    Card& c = st();
    std::vector<uint8_t> s;
    size_t i = 0;
    if (reference && !data.empty()) {
        c.adpcm = Adpcm{data[0], 0};
        s.push_back(data[0]);
        i = 1;
    }
    for (; i < data.size(); ++i) {
        unsigned b = data[i];
        switch (bits) {
        case 4:
            s.push_back(uint8_t(adpcm_code(c.adpcm, b >> 4, 4, 0)));
            s.push_back(uint8_t(adpcm_code(c.adpcm, b & 0x0F, 4, 0)));
            break;
        case 3:
            s.push_back(uint8_t(adpcm_code(c.adpcm, b >> 5, 3, 0)));
            s.push_back(uint8_t(adpcm_code(c.adpcm, (b >> 2) & 7, 3, 0)));
            s.push_back(uint8_t(adpcm_code(c.adpcm, b & 3, 2, 0)));
            break;
        default:
            for (int k = 6; k >= 0; k -= 2) s.push_back(uint8_t(adpcm_code(c.adpcm, (b >> k) & 3, 2, 2)));
            break;
        }
    }
    return s;
}

// ------------------------------------------------------------------------------------------------
// Playing out: the samples of the running block reach the WAV file as time passes.

void open_wav(unsigned samples_rate, unsigned channels) {
    Card& c = st();
    if (!c.wav || (c.wav_rate == samples_rate && c.wav_channels == channels)) return;
    if (c.wav->data_bytes() != 0) {   // the file keeps the format of its first block
        pc::tracef("sb: block of %u Hz, %u channel(s) written into a WAV file of %u Hz, %u channel(s)",
                   samples_rate, channels, c.wav_rate, c.wav_channels);
        return;
    }
    auto w = std::make_shared<host::WavSink>();
    c.wav.reset();
    if (w->open(c.wav_path, samples_rate, 8, channels)) {
        c.wav = w;
        c.wav_rate = samples_rate;
        c.wav_channels = channels;
    }
}

// Hands the samples played up to `upto` (a count) to the WAV file.
void play_out(size_t upto) {
    Card& c = st();
    upto = std::min(upto, c.pending.size());
    if (upto <= c.pending_done) return;
    if (c.wav) c.wav->append(c.pending.data() + c.pending_done, upto - c.pending_done);
    if (c.live) c.live->play(c.live_rate, 8, c.live_channels, c.pending.data() + c.pending_done, upto - c.pending_done);
    c.pending_done = upto;
}

// A transfer cut short (reset, or a new block over a halted one): what was played of it stays.
void stop_transfer() {
    Card& c = st();
    if (c.event) {
        uint64_t total = c.end_ms - c.start_ms;
        uint64_t played = c.played_ms + (pc::now_ms() - c.start_ms);
        play_out(total ? size_t(c.pending.size() * std::min(played, total) / total) : c.pending.size());
        pc::cancel(c.event);
    } else if (c.paused) {
        uint64_t total = c.played_ms + c.paused_left_ms;
        play_out(total ? size_t(c.pending.size() * c.played_ms / total) : c.pending.size());
    }
    c.event = 0;
    c.paused = false;
    c.high_speed = false;
    c.pending.clear();
    c.pending_done = 0;
}

void block_end() {
    Card& c = st();
    c.event = 0;
    play_out(c.pending.size());
    c.pending.clear();
    c.pending_done = 0;
    c.high_speed = false;
    ++c.stats.blocks;
    pc::raise_irq(c.irq);
}

// A DMA output of `bytes` bytes started by `cmd`.
void start_output(uint8_t cmd, uint32_t bytes) {
    Card& c = st();
    stop_transfer();
    c.stats.rate = rate();
    SbBlock block;
    block.command = cmd;
    block.time_constant = uint8_t(c.time_constant);
    block.stereo = stereo_on();
    if (!dma::ready(c.dma) || dma::remaining(c.dma) < bytes) {
        ++c.stats.stalls;
        pc::tracef("sb: transfer of %u bytes stalls: DMA channel %d not ready", unsigned(bytes), c.dma);
        if (c.blocks.size() < kLogLimit) c.blocks.push_back(std::move(block));
        return;
    }
    std::vector<uint8_t> data(bytes);
    size_t got = dma::take(c.dma, data.data(), bytes);
    c.stats.bytes += got;
    block.bytes = uint32_t(got);
    std::vector<uint8_t> samples;
    switch (cmd) {
    case 0x74: case 0x75: samples = decode_adpcm(data, 4, cmd & 1); break;
    case 0x76: case 0x77: samples = decode_adpcm(data, 3, cmd & 1); break;
    case 0x16: case 0x17: samples = decode_adpcm(data, 2, cmd & 1); break;
    default: samples = std::move(data); break;
    }
    unsigned channels = block.stereo ? 2 : 1;
    open_wav(c.stats.rate / channels, channels);
    c.live_rate = c.stats.rate / channels;
    c.live_channels = channels;
    if (c.logged_samples + samples.size() <= kSampleLogLimit) {
        block.samples = samples;
        c.logged_samples += samples.size();
    }
    if (c.blocks.size() < kLogLimit) c.blocks.push_back(std::move(block));
    uint64_t ms = (uint64_t(samples.size()) * 1000 + c.stats.rate - 1) / c.stats.rate;
    c.pending = std::move(samples);
    c.pending_done = 0;
    c.played_ms = 0;
    c.start_ms = pc::now_ms();
    c.end_ms = c.start_ms + std::max<uint64_t>(ms, 1);
    c.event = pc::schedule(c.end_ms, block_end);
}

// ------------------------------------------------------------------------------------------------
// The command parser.

// Data bytes each command takes; -1 for a command the DSP does not know.
int arg_count(uint8_t cmd) {
    switch (cmd) {
    case 0x40: return 1;
    case 0x14: case 0x16: case 0x17: case 0x74: case 0x75: case 0x76: case 0x77: case 0x48: return 2;
    case 0xE1: case 0xF2: case 0xD0: case 0xD1: case 0xD3: case 0xD4: case 0x91: return 0;
    default: return -1;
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
            c.played_ms += now - c.start_ms;
            c.paused = true;
            pc::cancel(c.event);
            c.event = 0;
        }
        return;
    case 0xD4:
        if (c.paused) {
            c.paused = false;
            c.start_ms = pc::now_ms();
            c.end_ms = c.start_ms + std::max<uint64_t>(c.paused_left_ms, 1);
            c.event = pc::schedule(c.end_ms, block_end);
        }
        return;
    case 0xD1: c.stats.speaker = true; return;
    case 0xD3: c.stats.speaker = false; return;
    case 0x40: c.time_constant = c.args[0]; return;
    case 0x48: c.block_size = uint16_t(len - 1); return;
    case 0x91:
        start_output(0x91, uint32_t(c.block_size) + 1);
        c.high_speed = c.event != 0;
        return;
    case 0x14: case 0x74: case 0x75: case 0x76: case 0x77: case 0x16: case 0x17:
        start_output(c.cmd, len);
        return;
    default: return;
    }
}

void write_data(uint8_t v) {
    Card& c = st();
    if (c.high_speed || c.busy_polls != 0) {
        ++c.stats.ignored;
        return;
    }
    if (c.cmd == 0) {
        if (arg_count(v) < 0) {
            ++c.stats.ignored;
            pc::tracef("sb: unknown DSP command %02Xh ignored", v);
            return;
        }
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

void queue_reset_answer() {
    Card& c = st();
    if (c.aa_pending && pc::now_ms() >= c.aa_at) {
        c.aa_pending = false;
        c.out.push_back(0xAA);
    }
}

uint8_t read_port(uint16_t port) {
    Card& c = st();
    queue_reset_answer();
    switch (port - c.base) {
    case 0x0A: {
        if (c.out.empty()) return c.last_out;
        c.last_out = c.out.front();
        c.out.pop_front();
        return c.last_out;
    }
    case 0x0C: {
        bool busy = c.busy_polls != 0 || c.high_speed;
        if (c.busy_polls > 0) --c.busy_polls;
        return busy ? 0xFF : 0x7F;
    }
    case 0x0E:  // also acknowledges the card's interrupt: its request line drops
        pc::lower_irq(c.irq);
        return c.out.empty() ? 0x7F : 0xFF;
    case 0x04: return c.major >= 3 ? c.mixer_index : 0xFF;
    case 0x05: return c.major >= 3 ? c.mixer[c.mixer_index] : 0xFF;
    default: return 0xFF;
    }
}

void write_port(uint16_t port, uint8_t v) {
    Card& c = st();
    sb_log_port_write(port, v);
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
            c.stats.speaker = false;
            c.aa_pending = c.reset_delay_ms >= 0;
            c.aa_at = pc::now_ms() + uint64_t(std::max(c.reset_delay_ms, 0));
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
    if (host::live_backend()) c.live = std::make_shared<host::SoundOut>();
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
const std::vector<SbBlock>& sb_blocks() { return st().blocks; }

std::vector<uint8_t> sb_samples() {
    std::vector<uint8_t> all;
    for (const SbBlock& b : st().blocks) all.insert(all.end(), b.samples.begin(), b.samples.end());
    return all;
}

const std::vector<PortWrite>& sb_port_log() { return st().port_log; }
void sb_clear_port_log() { st().port_log.clear(); }
void sb_log_port_write(uint16_t port, uint8_t value) {
    if (st().port_log.size() < kLogLimit) st().port_log.push_back(PortWrite{port, value});
}

void sb_set_reset_delay(int ms) { st().reset_delay_ms = ms; }
void sb_set_busy(int polls) { st().busy_polls = polls; }

bool sb_record_wav(const std::string& path) {
    Card& c = st();
    c.wav.reset();
    c.wav_path = path;
    c.wav_rate = c.wav_channels = 0;
    if (path.empty()) return true;
    auto w = std::make_shared<host::WavSink>();
    if (!w->open(path, rate(), 8, stereo_on() ? 2 : 1)) return false;
    c.wav = w;
    c.wav_rate = rate() / (stereo_on() ? 2 : 1);
    c.wav_channels = stereo_on() ? 2 : 1;
    return true;
}

}  // namespace sound
