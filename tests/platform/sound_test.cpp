// The DMA controller and the Sound Blaster, driven through their ports as a sound driver does:
// DSP reset and version, the test interrupt, single-cycle DMA output at the programmed rate with
// the interrupt at the block's end, stalls, halt and continue, the mixer, and the WAV recording.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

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
    dsp_write(0x40);
    dsp_write(0x9C);
    program_dma(1, 0x70000, 1000);
    dsp_write(0x14);
    dsp_write(uint8_t(999 & 0xFF));
    dsp_write(uint8_t(999 >> 8));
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
