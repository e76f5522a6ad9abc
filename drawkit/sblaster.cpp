// The Sound Blaster driver: detection, DSP access, the DMA controller, the interrupt controllers,
// the mixer and the two DMA buffers. Every wait on the card is bounded by a number of polls as
// well as by the BIOS tick count, so a card that does not answer never hangs the program, even with
// interrupts disabled.
#include "drawkit/sblaster.h"

#include <cstring>

#include "drawkit/ems.h"
#include "drawkit/voc.h"
#include "drawkit/xms.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

SbDriver sb;

namespace {

constexpr uint16_t kBasePorts[] = {0x220, 0x240, 0x210, 0x230, 0x250, 0x260};
constexpr int kLines[] = {7, 5, 2, 10, 3};

struct DmaChannel {
    uint16_t channel, addr_port, count_port, page_port;
};
constexpr DmaChannel kChannels[] = {{1, 0x02, 0x03, 0x83}, {3, 0x06, 0x07, 0x82}, {0, 0x00, 0x01, 0x87}};

constexpr long kMaxPolls = 100000;      // bound of every wait on the card
constexpr int kResetDelay = 300;         // rounds of the empty loop between the two reset writes
constexpr uint8_t kEoi = 0x20;

// DSP commands.
constexpr int DSP_VERSION = 0xE1;
constexpr int DSP_RAISE_IRQ = 0xF2;
constexpr int DSP_HALT_DMA = 0xD0;
constexpr int DSP_SPEAKER_OFF = 0xD3;
constexpr int DSP_CONTINUE_DMA = 0xD4;
constexpr int DSP_TIME_CONSTANT = 0x40;
constexpr int DSP_OUTPUT_8BIT = 0x14;

// Mixer registers.
constexpr int MIXER_RESET = 0x00;
constexpr int MIXER_VOICE = 0x04;
constexpr int MIXER_MASTER = 0x22;

struct DriverState {
    uint32_t sb_handler = 0;     // far address of sb_interrupt
    uint32_t test_handler = 0;   // far address of test_interrupt
    bool read_timed_out = false; // a dsp_read ran out of polls since the last dsp_version
    volatile int delay_sink = 0; // the reset delay's empty loop writes here
};
DriverState& ds() {
    static DriverState s;
    return s;
}

uint8_t vector_of(int line) { return uint8_t(line < 8 ? line + 8 : line + 0x68); }
uint16_t mask_port(int line) { return line < 8 ? 0x21 : 0xA1; }
uint8_t line_bit(int line) { return uint8_t(1 << (line & 7)); }

bool line_masked(int line) { return (pc::inp(mask_port(line)) & line_bit(line)) != 0; }

void mask_line(int line) {
    uint16_t p = mask_port(line);
    pc::outp(p, uint8_t(pc::inp(p) | line_bit(line)));
}

// Enables the line; a line on the second controller also needs the cascade (line 2) of the first.
void unmask_line(int line) {
    uint16_t p = mask_port(line);
    pc::outp(p, uint8_t(pc::inp(p) & ~line_bit(line)));
    if (line >= 8) pc::outp(0x21, uint8_t(pc::inp(0x21) & ~line_bit(2)));
}

void test_interrupt(pc::Regs&) {
    sb.test_count = uint16_t(sb.test_count + 1);
    pc::inp(uint16_t(sb.base + 0x0E));
    pc::outp(0x20, kEoi);
    if (sb.irq == 2 || (sb.irq > 7 && sb.irq != 255)) pc::outp(0xA0, kEoi);
}

// Waits until the test counter differs from `count` or `ticks` BIOS ticks pass; true when it moved.
bool wait_count(uint16_t count, uint32_t ticks) {
    uint32_t start = pc::bios_tick_count();
    for (long polls = 0; polls < kMaxPolls; ++polls) {
        if (sb.test_count != count) return true;
        if (pc::bios_tick_count() - start >= ticks) break;
    }
    return sb.test_count != count;
}

// Installs test_interrupt on `line` and enables it; returns the vector it replaced.
uint32_t hook_test(int line) {
    uint8_t v = vector_of(line);
    uint32_t old = dos::getvect(v);
    dos::setvect(v, ds().test_handler);
    unmask_line(line);
    return old;
}

void unhook_test(int line, uint32_t old) {
    mask_line(line);
    dos::setvect(vector_of(line), old);
}

void set_channel(const DmaChannel& c) {
    sb.dma_channel = c.channel;
    sb.dma_addr_port = c.addr_port;
    sb.dma_count_port = c.count_port;
    sb.dma_page_port = c.page_port;
}

const DmaChannel* channel_entry(int dma) {
    for (const DmaChannel& c : kChannels)
        if (c.channel == dma) return &c;
    return nullptr;
}

void free_buffers() {
    for (int i = 0; i < 2; ++i) {
        if (sb.block[i]) dos::farfree(sb.block[i]);
        sb.block[i] = nullptr;
        sb.buffer[i] = nullptr;
    }
}

void free_ems_save() {
    if (sb.ems_save) dos::free(sb.ems_save);
    sb.ems_save = nullptr;
    sb.ems_ok = 0;
}

void sb_handler_entry(pc::Regs& r) { sb_interrupt(r); }

void reset_driver() {
    sb = SbDriver{};
    sb.irq = 255;
    ds() = DriverState{};
    ds().sb_handler = pc::far_code(sb_handler_entry, "sb.interrupt");
    ds().test_handler = pc::far_code(test_interrupt, "sb.test");
}

[[maybe_unused]] const bool registered = (pc::Machine::on_reset(reset_driver), true);

}  // namespace

// ------------------------------------------------------------------------------------------------
// DSP access.

int dsp_reset() {
    pc::outp(uint16_t(sb.base + 6), 1);
    for (int i = 0; i < kResetDelay; ++i) ds().delay_sink = i;
    pc::outp(uint16_t(sb.base + 6), 0);
    uint32_t start = pc::bios_tick_count();
    for (long polls = 0; polls < kMaxPolls; ++polls) {
        if ((pc::inp(uint16_t(sb.base + 0x0E)) & 0x80) && pc::inp(uint16_t(sb.base + 0x0A)) == 0xAA) return 0;
        if (pc::bios_tick_count() - start >= 3) break;
    }
    return -1;
}

static void write_when_ready(uint8_t v) {
    for (long polls = 0; polls < kMaxPolls; ++polls)
        if (!(pc::inp(uint16_t(sb.base + 0x0C)) & 0x80)) break;
    pc::outp(uint16_t(sb.base + 0x0C), v);
}

void dsp_write(int command, int data) {
    write_when_ready(uint8_t(command));
    if (data != -1) write_when_ready(uint8_t(data));
}

uint8_t dsp_read() {
    for (long polls = 0; polls < kMaxPolls; ++polls)
        if (pc::inp(uint16_t(sb.base + 0x0E)) & 0x80) return pc::inp(uint16_t(sb.base + 0x0A));
    ds().read_timed_out = true;
    return 0;
}

// A version byte that never came marks the version unknown (0), so the mixer is not used.
void dsp_version() {
    ds().read_timed_out = false;
    dsp_write(DSP_VERSION, -1);
    uint8_t major = dsp_read();
    uint8_t minor = dsp_read();
    sb.version = ds().read_timed_out ? 0 : uint16_t(major << 8 | minor);
}

// The index latch is shared with the card's interrupt, which sets the stereo bit: the index and
// its data go out with interrupts disabled, so no other register is written in between.
void mixer_write(int reg, int value) {
    uint16_t flags = pc::save_flags();
    pc::disable();
    pc::outp(uint16_t(sb.base + 4), uint8_t(reg));
    if (value != -1) pc::outp(uint16_t(sb.base + 5), uint8_t(value));
    pc::restore_flags(flags);
}

uint8_t mixer_read(int reg) {
    uint16_t flags = pc::save_flags();
    pc::disable();
    pc::outp(uint16_t(sb.base + 4), uint8_t(reg));
    uint8_t v = pc::inp(uint16_t(sb.base + 5));
    pc::restore_flags(flags);
    return v;
}

void mixer_reset() { mixer_write(MIXER_RESET, 0); }

// ------------------------------------------------------------------------------------------------
// DMA controller and interrupt line.

void program_dma(uint16_t address, uint8_t page, uint16_t count) {
    pc::outp(0x0A, uint8_t(sb.dma_channel | 4));
    pc::outp(0x0C, 0);
    pc::outp(0x0B, uint8_t(0x48 | sb.dma_channel));
    pc::outp(sb.dma_addr_port, uint8_t(address));
    pc::outp(sb.dma_addr_port, uint8_t(address >> 8));
    pc::outp(sb.dma_page_port, page);
    pc::outp(sb.dma_count_port, uint8_t(count));
    pc::outp(sb.dma_count_port, uint8_t(count >> 8));
    pc::outp(0x0A, uint8_t(sb.dma_channel));
}

void sb_mask_line() { mask_line(sb.irq); }
void sb_unmask_line() { unmask_line(sb.irq); }

void sb_eoi() {
    pc::outp(0x20, kEoi);
    if (sb.irq == 2 || sb.irq > 7) pc::outp(0xA0, kEoi);
}

// A block of `size` bytes of which at least `size` bytes lie inside one 64 KB physical page. A
// block that crosses a boundary with too little beyond it is given back and taken again larger by
// the bytes before the boundary, so its part behind the boundary holds the buffer.
uint8_t* alloc_dma_buffer(unsigned size) {
    uint32_t have = size;
    auto* p = static_cast<uint8_t*>(dos::farmalloc(have));
    for (int rounds = 0; p && rounds < 8; ++rounds) {
        uint32_t before = 0x10000 - (pc::phys_addr(p) & 0xFFFF);   // bytes up to the next boundary
        if (have <= before || have - before >= size) return p;
        dos::farfree(p);
        have = size + before;
        p = static_cast<uint8_t*>(dos::farmalloc(have));
    }
    if (p) dos::farfree(p);
    return nullptr;
}

// ------------------------------------------------------------------------------------------------
// Detection.

int detect_port() {
    for (uint16_t port : kBasePorts) {
        sb.base = port;
        if (dsp_reset() == 0) return 0;
    }
    sb.base = 0xFFFF;
    return -1;
}

int detect_irq() {
    for (int line : kLines) {
        if (!line_masked(line)) continue;   // enabled by someone else
        sb.irq = uint16_t(line);
        uint16_t count = sb.test_count;
        uint32_t old = hook_test(line);
        if (wait_count(count, 3)) {          // another device uses the line
            unhook_test(line, old);
            continue;
        }
        dsp_write(DSP_RAISE_IRQ, -1);
        bool found = wait_count(count, 2);
        unhook_test(line, old);
        if (found) return 0;
        dsp_reset();
    }
    sb.irq = 255;
    return -1;
}

int detect_dma() {
    const int line = sb.irq;
    for (const DmaChannel& c : kChannels) {
        set_channel(c);
        uint16_t count = sb.test_count;
        uint32_t old = hook_test(line);
        if (wait_count(count, 3)) {          // a stray interrupt: try the next channel
            unhook_test(line, old);
            continue;
        }
        program_dma(0, 7, 0);
        dsp_write(DSP_TIME_CONSTANT, 0x9C);
        dsp_write(DSP_OUTPUT_8BIT, 0);
        dsp_write(0, -1);
        bool found = wait_count(count, 2);
        unhook_test(line, old);
        if (found) return 0;
        dsp_reset();
        pc::outp(0x0A, uint8_t(c.channel | 4));
    }
    return -1;
}

int sb_detect() {
    if (detect_port() != 0) return -1;
    if (detect_irq() != 0) return -1;
    return detect_dma();
}

// ------------------------------------------------------------------------------------------------
// Start and end.

int SbInit(int port, int irq, int dma, int bufsize) {
    if (sb.started) SbShutdown();
    sb.playing = 0;
    sb.bufsize = uint16_t(bufsize);
    // Every resource given as -1 is detected; other values must be usable as they are.
    if (bufsize < 1 || bufsize > 0xFFFF) return SB_FAILED;
    if (port >= 0 && (port > 0xFFF0 || irq < -1 || irq > 15 || (dma != -1 && !channel_entry(dma))))
        return SB_FAILED;
    if (port < 0) {
        if (sb_detect() != 0) return SB_FAILED;
    } else {
        sb.base = uint16_t(port);
        sb.irq = irq < 0 ? 255 : uint16_t(irq);
        if (dma >= 0) set_channel(*channel_entry(dma));
    }

    sb.xms_ok = XMSExists() ? 1 : 0;
    if (EMSExists()) {
        pc::Regs r;
        r.ax = 0x4E03;
        pc::int86(0x67, r);
        if (r.ah() == 0 && r.al() > 0) {
            sb.ems_save = static_cast<uint8_t*>(dos::malloc(r.al()));
            sb.ems_ok = sb.ems_save ? 1 : 0;
        }
    }

    if (dsp_reset() != 0) {   // no card at the port given: started with sound off
        free_ems_save();
        sb.xms_ok = 0;
        return 0;
    }
    if (port >= 0) {
        if ((irq < 0 && detect_irq() != 0) || (dma < 0 && detect_dma() != 0)) {
            free_ems_save();
            return SB_FAILED;
        }
    }
    dsp_version();

    uint8_t vector = vector_of(sb.irq);
    uint16_t flags = pc::save_flags();
    pc::disable();
    const bool was_masked = line_masked(sb.irq);
    mask_line(sb.irq);
    sb.old_vector = dos::getvect(vector);
    dos::setvect(vector, ds().sb_handler);
    pc::restore_flags(flags);

    for (int i = 0; i < 2; ++i) {
        sb.block[i] = alloc_dma_buffer(sb.bufsize);
        if (!sb.block[i]) {   // nothing stays installed: vector and line as they were
            free_buffers();
            flags = pc::save_flags();
            pc::disable();
            dos::setvect(vector, sb.old_vector);
            if (!was_masked) unmask_line(sb.irq);
            pc::restore_flags(flags);
            free_ems_save();
            return SB_FAILED;
        }
        uint32_t phys = pc::phys_addr(sb.block[i]);
        uint32_t before = 0x10000 - (phys & 0xFFFF);
        sb.buffer[i] = before >= sb.bufsize ? sb.block[i] : sb.block[i] + before;
    }
    sb.started = 1;
    return 0;
}

int SbShutdown() {
    if (!sb.started) return 0;
    StopVoc();
    dsp_write(DSP_SPEAKER_OFF, -1);
    free_all_voc();
    free_buffers();
    uint16_t flags = pc::save_flags();
    pc::disable();
    mask_line(sb.irq);
    dos::setvect(vector_of(sb.irq), sb.old_vector);
    pc::restore_flags(flags);
    free_ems_save();
    sb.started = 0;
    return 0;
}

// ------------------------------------------------------------------------------------------------
// Volume, balance and the playing sound.

int SbSetVolume(int volume) {
    if (!sb.started || sb.version < 0x300) return -1;
    mixer_write(MIXER_MASTER, (volume >> 4) * 17);
    return 0;
}

int SbSetPan(int pan) {
    if (!sb.started || sb.version < 0x300) return -1;
    int left = 15, right = 15;
    if (pan < 128) right = (15 * pan + 64) >> 7;
    else if (pan > 128) left = (3889 - 15 * pan) >> 7;
    mixer_write(MIXER_VOICE, left * 16 + right);
    return 0;
}

int VocPlaying() { return sb.playing; }

// The playing flag is cleared and the line masked before the reset, so no interrupt of the old
// sound can run on the state the main code is about to change.
int StopVoc() {
    if (!sb.started) return 0;
    uint16_t flags = pc::save_flags();
    pc::disable();
    sb.playing = 0;
    mask_line(sb.irq);
    dsp_reset();
    dsp_write(DSP_HALT_DMA, -1);
    pc::restore_flags(flags);
    return 0;
}

int ContinueVoc() {
    if (sb.started && sb.playing) dsp_write(DSP_CONTINUE_DMA, -1);
    return 0;
}
