// The DMA controller and the Sound Blaster, driven through their ports as a sound driver does:
// DSP reset and version, the test interrupt, single-cycle DMA output at the programmed rate with
// the interrupt at the block's end, stalls, halt and continue, the mixer, and the WAV recording.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "platform/sound/dma.h"
#include "platform/sound/sblaster.h"

namespace {

constexpr uint16_t kBase = 0x220;

bool dsp_reset(uint16_t base) {
    pc::outp(uint16_t(base + 6), 1);
    pc::outp(uint16_t(base + 6), 0);
    for (int i = 0; i < 100; ++i)
        if ((pc::inp(uint16_t(base + 0x0E)) & 0x80) && pc::inp(uint16_t(base + 0x0A)) == 0xAA) return true;
    return false;
}

void dsp_write(uint8_t v) {
    while (pc::inp(kBase + 0x0C) & 0x80) {
    }
    pc::outp(kBase + 0x0C, v);
}

uint8_t dsp_read() {
    while (!(pc::inp(kBase + 0x0E) & 0x80)) {
    }
    return pc::inp(kBase + 0x0A);
}

// program_dma as the driver does it: mask, clear flip-flop, mode 48h, address, page, count, unmask.
void program_dma(int channel, uint32_t phys, uint16_t bytes, uint8_t mode = 0x48) {
    static const uint8_t addr_port[4] = {0x00, 0x02, 0x04, 0x06}, page_port[4] = {0x87, 0x83, 0x81, 0x82};
    pc::outp(0x0A, uint8_t(channel | 4));
    pc::outp(0x0C, 0);
    pc::outp(0x0B, uint8_t(mode | channel));
    pc::outp(addr_port[channel], uint8_t(phys));
    pc::outp(addr_port[channel], uint8_t(phys >> 8));
    pc::outp(page_port[channel], uint8_t(phys >> 16));
    pc::outp(uint8_t(addr_port[channel] + 1), uint8_t(bytes - 1));
    pc::outp(uint8_t(addr_port[channel] + 1), uint8_t((bytes - 1) >> 8));
    pc::outp(0x0A, uint8_t(channel));
}

// Programs channel 1 for `bytes` bytes at 70000h and starts an output command of that length at
// time constant 9Ch (10000 samples a second).
void start_block(uint8_t cmd, uint16_t bytes) {
    dsp_write(0x40);
    dsp_write(0x9C);
    program_dma(1, 0x70000, bytes);
    dsp_write(cmd);
    dsp_write(uint8_t((bytes - 1) & 0xFF));
    dsp_write(uint8_t((bytes - 1) >> 8));
}

// A counting handler on the card's line (5: vector 0Dh), acknowledging DSP and controller.
struct CardIrq {
    int count = 0;
    CardIrq() {
        pc::set_vector(0x0D, pc::far_code([this](pc::Regs&) {
            ++count;
            pc::inp(kBase + 0x0E);
            pc::outp(0x20, 0x20);
        }));
        pc::outp(0x21, uint8_t(pc::inp(0x21) & ~0x20));
    }
};

TEST(SoundBlaster, ResetVersionAndTestInterrupt) {
    pc::Machine::reset("clock=manual,sb=220:5:1,sbver=3.02");
    EXPECT_FALSE(dsp_reset(0x240));
    ASSERT_TRUE(dsp_reset(kBase));
    dsp_write(0xE1);
    EXPECT_EQ(dsp_read(), 3);
    EXPECT_EQ(dsp_read(), 2);
    CardIrq irq;
    dsp_write(0xF2);
    pc::delivery_point();
    EXPECT_EQ(irq.count, 1);
    // A request raised while the line is masked is dropped by a DSP reset (detection relies on it).
    pc::outp(0x21, uint8_t(pc::inp(0x21) | 0x20));
    dsp_write(0xF2);
    ASSERT_TRUE(dsp_reset(kBase));
    pc::outp(0x21, uint8_t(pc::inp(0x21) & ~0x20));
    EXPECT_EQ(irq.count, 1);
    pc::Machine::reset("clock=manual,sb=off");
    EXPECT_FALSE(dsp_reset(kBase));
}

TEST(SoundBlaster, DmaBlockPlaysAtItsRateAndInterruptsAtTheEnd) {
    pc::Machine::reset("clock=manual,sb=220:5:1");
    ASSERT_TRUE(dsp_reset(kBase));
    CardIrq irq;
    auto* buf = static_cast<uint8_t*>(dos::malloc(1000));
    for (int i = 0; i < 1000; ++i) buf[i] = uint8_t(i);
    std::string wav = testing::TempDir() + "sb_test.wav";
    dsp_write(0x40);
    dsp_write(0x9C);  // 1000000 / (256 - 156) = 10000 Hz
    ASSERT_TRUE(sound::sb_record_wav(wav));
    program_dma(1, pc::phys_addr(buf), 1000);
    dsp_write(0x14);
    dsp_write(uint8_t(999 & 0xFF));
    dsp_write(uint8_t(999 >> 8));
    pc::advance_ms(99);
    EXPECT_EQ(irq.count, 0);
    pc::advance_ms(1);
    EXPECT_EQ(irq.count, 1);
    EXPECT_EQ(sound::sb_stats().blocks, 1);
    EXPECT_EQ(sound::sb_stats().rate, 10000u);
    EXPECT_EQ(pc::inp(0x08) & 0x02, 0x02);  // terminal count of channel 1
    sound::sb_record_wav("");
    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 44u + 1000u);
    EXPECT_EQ(std::memcmp(bytes.data() + 44, buf, 1000), 0);
    // A second block without reprogramming the channel has nothing to take: it stalls.
    dsp_write(0x14);
    dsp_write(0);
    dsp_write(0);
    pc::advance_ms(100);
    EXPECT_EQ(irq.count, 1);
    EXPECT_EQ(sound::sb_stats().stalls, 1);
    dos::free(buf);
}

TEST(SoundBlaster, StallsOnAMaskedOrWrongChannel) {
    pc::Machine::reset("clock=manual,sb=220:5:1");
    ASSERT_TRUE(dsp_reset(kBase));
    CardIrq irq;
    struct Case {
        const char* what;
        int channel;
        uint8_t mode;
        bool mask;
    };
    for (Case c : {Case{"masked", 1, 0x48, true}, Case{"another channel", 3, 0x48, false},
                   Case{"device to memory", 1, 0x44, false}}) {
        program_dma(c.channel, 0x70000, 16, c.mode);
        if (c.mask) pc::outp(0x0A, uint8_t(c.channel | 4));
        dsp_write(0x14);
        dsp_write(15);
        dsp_write(0);
        pc::advance_ms(50);
        EXPECT_EQ(irq.count, 0) << c.what;
    }
    EXPECT_EQ(sound::sb_stats().stalls, 3);
}

TEST(SoundBlaster, HaltAndContinueKeepTheRestOfTheBlock) {
    pc::Machine::reset("clock=manual,sb=220:5:1");
    ASSERT_TRUE(dsp_reset(kBase));
    CardIrq irq;
    start_block(0x14, 1000);
    pc::advance_ms(40);
    dsp_write(0xD0);
    pc::advance_ms(500);
    EXPECT_EQ(irq.count, 0);
    dsp_write(0xD4);
    pc::advance_ms(59);
    EXPECT_EQ(irq.count, 0);
    pc::advance_ms(1);
    EXPECT_EQ(irq.count, 1);
}

TEST(SoundBlaster, MixerFromVersionThree) {
    pc::Machine::reset("clock=manual,sbver=3.02");
    pc::outp(kBase + 4, 0x22);
    pc::outp(kBase + 5, 0xCC);
    pc::outp(kBase + 4, 0x22);
    EXPECT_EQ(pc::inp(kBase + 5), 0xCC);
    EXPECT_EQ(sound::sb_mixer(0x22), 0xCC);
    pc::outp(kBase + 4, 0x00);
    pc::outp(kBase + 5, 0x00);  // reset
    EXPECT_NE(sound::sb_mixer(0x22), 0xCC);
    pc::Machine::reset("clock=manual,sbver=2.01");
    pc::outp(kBase + 4, 0x22);
    pc::outp(kBase + 5, 0xCC);
    EXPECT_EQ(pc::inp(kBase + 5), 0xFF);
}

TEST(SoundBlaster, EveryCommandTakesItsArgumentCount) {
    pc::Machine::reset("clock=manual,sb=220:5:1");
    ASSERT_TRUE(dsp_reset(kBase));
    struct Case {
        uint8_t cmd;
        int args;
    };
    // Output commands find no DMA transfer and stall; what matters is that the parser stays in step:
    // the version command right after each must be read as a command.
    const Case cases[] = {{0x40, 1}, {0x14, 2}, {0x16, 2}, {0x17, 2}, {0x74, 2}, {0x75, 2}, {0x76, 2},
                          {0x77, 2}, {0x48, 2}, {0xD0, 0}, {0xD1, 0}, {0xD3, 0}, {0xD4, 0}, {0x99, 0},
                          {0x10, 0}, {0xE1, 0}};
    for (Case c : cases) {
        SCOPED_TRACE(int(c.cmd));
        dsp_write(c.cmd);
        for (int i = 0; i < c.args; ++i) dsp_write(0xE1);   // data bytes that look like commands
        if (c.cmd == 0xE1) {
            EXPECT_EQ(dsp_read(), 3);
            EXPECT_EQ(dsp_read(), 2);
        }
        dsp_write(0xE1);
        EXPECT_EQ(dsp_read(), 3);
        EXPECT_EQ(dsp_read(), 2);
    }
    EXPECT_EQ(sound::sb_stats().ignored, 2);   // 99h and 10h are not the DSP's
}

TEST(SoundBlaster, HighSpeedBlockRefusesCommandsUntilItEnds) {
    pc::Machine::reset("clock=manual,sb=220:5:1,sbver=3.02");
    ASSERT_TRUE(dsp_reset(kBase));
    CardIrq irq;
    start_block(0x48, 1000);   // the block size for 91h
    dsp_write(0x91);
    EXPECT_EQ(pc::inp(kBase + 0x0C) & 0x80, 0x80) << "busy while the block runs";
    pc::outp(kBase + 0x0C, 0xD3);   // refused
    EXPECT_TRUE(sound::sb_stats().speaker == false);
    pc::advance_ms(100);
    EXPECT_EQ(irq.count, 1);
    EXPECT_EQ(sound::sb_blocks().back().command, 0x91);
    EXPECT_EQ(sound::sb_blocks().back().bytes, 1000u);
    EXPECT_EQ(pc::inp(kBase + 0x0C) & 0x80, 0);
    dsp_write(0xD1);
    EXPECT_TRUE(sound::sb_stats().speaker);
}

TEST(SoundBlaster, AdpcmBlocksLastTheirSamples) {
    struct Case {
        uint8_t cmd;
        unsigned ms;   // 100 bytes at 10000 samples a second
    };
    for (Case c : {Case{0x75, 20}, Case{0x74, 20}, Case{0x77, 30}, Case{0x76, 30}, Case{0x17, 40}, Case{0x16, 40}}) {
        SCOPED_TRACE(int(c.cmd));
        pc::Machine::reset("clock=manual,sb=220:5:1");
        ASSERT_TRUE(dsp_reset(kBase));
        CardIrq irq;
        start_block(c.cmd, 100);
        pc::advance_ms(c.ms - 2);
        EXPECT_EQ(irq.count, 0);
        pc::advance_ms(2);
        EXPECT_EQ(irq.count, 1);
    }
}

TEST(SoundBlaster, SlowDeadAndBusyCards) {
    pc::Machine::reset("clock=manual,sb=220:5:1");
    sound::sb_set_reset_delay(30);
    pc::outp(kBase + 6, 1);
    pc::outp(kBase + 6, 0);
    EXPECT_EQ(pc::inp(kBase + 0x0E) & 0x80, 0);
    pc::advance_ms(30);
    EXPECT_EQ(pc::inp(kBase + 0x0E) & 0x80, 0x80);
    EXPECT_EQ(pc::inp(kBase + 0x0A), 0xAA);
    sound::sb_set_reset_delay(-1);
    pc::outp(kBase + 6, 1);
    pc::outp(kBase + 6, 0);
    pc::advance_ms(10000);
    EXPECT_EQ(pc::inp(kBase + 0x0E) & 0x80, 0) << "a dead DSP never answers";

    sound::sb_set_busy(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pc::inp(kBase + 0x0C) & 0x80, 0x80);
    EXPECT_EQ(pc::inp(kBase + 0x0C) & 0x80, 0);
    sound::sb_set_busy(-1);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(pc::inp(kBase + 0x0C) & 0x80, 0x80);
    pc::outp(kBase + 0x0C, 0xD1);
    EXPECT_FALSE(sound::sb_stats().speaker) << "a write while busy is lost";
}

TEST(SoundBlaster, VersionsAndMissingCard) {
    struct Case {
        const char* machine;
        int major, minor;
        bool mixer;
    };
    for (Case c : {Case{"sbver=2.01", 2, 1, false}, Case{"sbver=3.02", 3, 2, true}, Case{"sbver=4.05", 4, 5, true}}) {
        SCOPED_TRACE(c.machine);
        pc::Machine::reset(std::string("clock=manual,") + c.machine);
        ASSERT_TRUE(dsp_reset(kBase));
        dsp_write(0xE1);
        EXPECT_EQ(dsp_read(), c.major);
        EXPECT_EQ(dsp_read(), c.minor);
        for (uint8_t reg : {0x04, 0x0E, 0x22}) {
            pc::outp(kBase + 4, reg);
            pc::outp(kBase + 5, 0x2A);
            pc::outp(kBase + 4, reg);
            EXPECT_EQ(pc::inp(kBase + 5), c.mixer ? 0x2A : 0xFF) << int(reg);
        }
    }
    pc::Machine::reset("clock=manual,sb=off");
    for (uint16_t off = 0; off < 0x10; ++off) EXPECT_EQ(pc::inp(uint16_t(kBase + off)), 0xFF);
    pc::outp(kBase + 0x0C, 0xF2);
    EXPECT_TRUE(sound::sb_port_log().empty());
}

TEST(SoundBlaster, GoldenLogOfPauseAndResume) {
    pc::Machine::reset("clock=manual,sb=220:5:1");
    ASSERT_TRUE(dsp_reset(kBase));
    CardIrq irq;
    start_block(0x14, 1000);
    sound::sb_clear_port_log();
    pc::advance_ms(10);
    dsp_write(0xD0);
    pc::advance_ms(1000);
    dsp_write(0xD4);
    std::vector<std::pair<int, int>> log;
    for (const sound::PortWrite& w : sound::sb_port_log()) log.emplace_back(w.port, w.value);
    EXPECT_EQ(log, (std::vector<std::pair<int, int>>{{0x22C, 0xD0}, {0x22C, 0xD4}}));
    pc::advance_ms(89);
    EXPECT_EQ(irq.count, 0);
    pc::advance_ms(1);
    EXPECT_EQ(irq.count, 1);
    // After a reset there is nothing to continue.
    start_block(0x14, 1000);
    dsp_write(0xD0);
    ASSERT_TRUE(dsp_reset(kBase));
    dsp_write(0xD4);
    pc::advance_ms(1000);
    EXPECT_EQ(irq.count, 1);
}

TEST(Dma, AddressStaysInItsPageAndAutoInitRestarts) {
    pc::Machine::reset("clock=manual,conv=256");  // 50000h and up lie outside the DOS chain
    pc::memory()[0x5FFFF] = 1;
    pc::memory()[0x50000] = 2;
    pc::memory()[0x60000] = 9;
    program_dma(3, 0x5FFFF, 2);
    uint8_t got[2];
    EXPECT_EQ(dma::take(3, got, 5), 2u);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], 2);  // wrapped inside page 5, not into 60000h
    EXPECT_FALSE(dma::ready(3));
    program_dma(0, 0x50000, 2, 0x58);  // auto-initialising
    uint8_t four[4];
    EXPECT_EQ(dma::take(0, four, 4), 4u);
    EXPECT_EQ(four[2], 2);  // started over at the base address
    EXPECT_TRUE(dma::ready(0));
}

}  // namespace
