// The Sound Blaster driver against the simulated card: detection of port, line and channel (and
// every way it can fail without hanging), given resources, the DMA buffers' page rule, volume and
// balance through the mixer, and the port writes of reset, DMA programming, stop, resume and
// shutdown.
#include "drawkit/sblaster.h"

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "tests/drawkit/sound_fixture.h"

namespace {

using soundtest::Bytes;
using soundtest::SoundSandbox;

// A snapshot of interrupt vectors 00h to 77h. That range takes in the hardware lines of both
// controllers (08h to 0Fh and 70h to 77h), so a probe handler left behind on a line shows up as a
// difference.
struct Vectors {
    uint32_t v[0x78];
    Vectors() {
        for (int i = 0; i < 0x78; ++i) v[i] = pc::get_vector(uint8_t(i));
    }
    bool operator==(const Vectors& o) const { return std::equal(std::begin(v), std::end(v), std::begin(o.v)); }
};

struct DetectCase {
    const char* what;
    std::string machine;
    int pre_enabled;     // a line some other device has enabled, or -1
    int noisy;           // a line raising stray interrupts during the quiet check, or -1
    int fault;           // 0 none, 1 dead DSP, 2 busy for ever
    int base, irq, dma;  // expected; base -1: detection fails
};

TEST(SbDetect, FindsPortLineAndChannelOrFailsInBoundedTime) {
    const DetectCase cases[] = {
        {"default card", "sb=220:5:1", -1, -1, 0, 0x220, 5, 1},
        {"240h, line 5, line 7 in use", "sb=240:5:1", 7, -1, 0, 0x240, 5, 1},
        {"210h, line 7, channel 3", "sb=210:7:3", -1, -1, 0, 0x210, 7, 3},
        {"230h, line 10, channel 0", "sb=230:10:0", -1, -1, 0, 0x230, 10, 0},
        {"250h, line 3", "sb=250:3:1", -1, -1, 0, 0x250, 3, 1},
        {"260h, line 5, channel 3", "sb=260:5:3", -1, -1, 0, 0x260, 5, 3},
        {"a noisy line 7 is passed over", "sb=220:5:1", -1, 7, 0, 0x220, 5, 1},
        {"line 2 is the cascade: never tried", "sb=220:2:1", -1, -1, 0, -1, 0, 0},
        {"a channel the driver does not use", "sb=220:5:2", -1, -1, 0, -1, 0, 0},
        {"no card", "sb=off", -1, -1, 0, -1, 0, 0},
        {"dead DSP", "sb=220:5:1", -1, -1, 1, -1, 0, 0},
        {"DSP that never leaves busy", "sb=220:5:1", -1, -1, 2, -1, 0, 0},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.what);
        SoundSandbox box(c.machine);
        if (c.fault == 1) sound::sb_set_reset_delay(-1);
        if (c.fault == 2) sound::sb_set_busy(-1);
        if (c.pre_enabled >= 0) pc::outp(0x21, uint8_t(pc::inp(0x21) & ~(1 << c.pre_enabled)));
        if (c.noisy >= 0) {
            // Twenty stray interrupts, 20 ms apart, from 1 to 381 ms after now. The line number is
            // captured by value because the callbacks run later, during detection.
            for (int t = 1; t < 400; t += 20) pc::schedule(pc::now_ms() + t, [l = c.noisy] { pc::raise_irq(l); });
        }
        // Taken after the setup above, so a line enabled beforehand counts as part of the state
        // that detection has to leave behind.
        const uint8_t imr1 = pc::inp(0x21), imr2 = pc::inp(0xA1);
        const Vectors before;
        const uint64_t t0 = pc::now_ms();
        // -1 for port, line and channel asks the driver to find all three.
        int rc = box.start(-1, -1, -1);
        const uint64_t took = pc::now_ms() - t0;
        EXPECT_LT(took, 3000u) << "6 ports x 3 ticks and the line and channel waits at most";
        if (c.base < 0) {
            EXPECT_EQ(rc, SB_FAILED);
            EXPECT_FALSE(sb.started);
            EXPECT_TRUE(Vectors() == before);
        } else {
            ASSERT_EQ(rc, 0);
            EXPECT_TRUE(sb.started);
            EXPECT_EQ(sb.base, c.base);
            EXPECT_EQ(sb.irq, c.irq);
            EXPECT_EQ(sb.dma_channel, c.dma);
            EXPECT_EQ(sb.version, 0x0302);
            SbShutdown();
            EXPECT_TRUE(Vectors() == before);
        }
        // Every line tried is masked again; only the cascade (already open) may be left enabled.
        EXPECT_EQ(pc::inp(0x21) | 0x04, imr1 | 0x04);
        EXPECT_EQ(pc::inp(0xA1), imr2);
    }
}

TEST(SbDetect, NoCardTakesSixResetTimeOuts) {
    SoundSandbox box("sb=off");
    uint64_t t0 = pc::now_ms();
    EXPECT_EQ(box.start(-1, -1, -1), SB_FAILED);
    uint64_t took = pc::now_ms() - t0;
    // A tick is about 55 ms. A wait of three ticks that starts partway through one lasts between
    // two and three whole ticks, so six ports take from 648 ms up to 990 ms, plus 60 ms of slack.
    EXPECT_GE(took, 6u * 2 * 54);   // at least two whole ticks each
    EXPECT_LE(took, 6u * 3 * 55 + 60);
}

// An absent card at a given port is no error: the call returns 0 with sound off, even when line or
// channel were left to detect. SB_FAILED is for arguments out of range and for a card that answers
// but whose line cannot be found. Only -1 means detect, hence the row for line -2.
TEST(SbInitGiven, ResourcesGivenOrDetectedOrRefused) {
    struct Case {
        const char* what;
        std::string machine;
        int port, irq, dma;
        int rc;
        bool started;
        int irq_found, dma_found;
    };
    const Case cases[] = {
        {"all given", "sb=220:5:1", 0x220, 5, 1, 0, true, 5, 1},
        {"line detected at a given port", "sb=240:7:3", 0x240, -1, 3, 0, true, 7, 3},
        {"channel detected at a given port", "sb=240:7:3", 0x240, 7, -1, 0, true, 7, 3},
        {"both detected", "sb=220:10:0", 0x220, -1, -1, 0, true, 10, 0},
        {"no card at the port: sound off", "sb=220:5:1", 0x240, 5, 1, 0, false, 0, 0},
        {"no card and line to detect: sound off", "sb=off", 0x220, -1, -1, 0, false, 0, 0},
        {"line 16 refused", "sb=220:5:1", 0x220, 16, 1, SB_FAILED, false, 0, 0},
        {"line -2 refused", "sb=220:5:1", 0x220, -2, 1, SB_FAILED, false, 0, 0},
        {"channel 2 refused", "sb=220:5:1", 0x220, 5, 2, SB_FAILED, false, 0, 0},
        {"channel 5 refused", "sb=220:5:1", 0x220, 5, 5, SB_FAILED, false, 0, 0},
        {"line not found at a given port", "sb=220:2:1", 0x220, -1, 1, SB_FAILED, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoundSandbox box(c.machine);
        const Vectors before;
        EXPECT_EQ(box.start(c.port, c.irq, c.dma), c.rc);
        EXPECT_EQ(bool(sb.started), c.started);
        if (c.started) {
            EXPECT_EQ(sb.irq, c.irq_found);
            EXPECT_EQ(sb.dma_channel, c.dma_found);
            EXPECT_FALSE(Vectors() == before);   // the card's vector is the driver's
        } else {
            EXPECT_TRUE(Vectors() == before);
        }
        // This also runs for the rows that did not start, where shutdown has to leave the vectors
        // alone.
        SbShutdown();
        EXPECT_TRUE(Vectors() == before);
    }
}

TEST(SbInitGiven, SoundOffMakesNoPortIoLater) {
    SoundSandbox box("sb=off");
    ASSERT_EQ(box.start(0x220, 5, 1), 0);
    // Starting does port I/O of its own while it looks for the card, so the log is emptied before
    // the calls under test.
    sound::sb_clear_port_log();
    const uint8_t imr = pc::inp(0x21);
    EXPECT_EQ(SbSetVolume(100), -1);
    EXPECT_EQ(SbSetPan(0), -1);
    EXPECT_EQ(StopVoc(), 0);
    EXPECT_EQ(ContinueVoc(), 0);
    EXPECT_EQ(VocPlaying(), 0);
    // Loading still succeeds with sound off, but the samples are stored nowhere. Play and free
    // accept such a sound and return 0, so a program need not check for a card first.
    VocSound* s = box.load("A.VOC", vocfix::VocWriter().data(0xA5, 0, vocfix::ramp(100)).end().bytes());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->storage, VOC_NOWHERE);
    EXPECT_EQ(PlayVoc(s, 1), 0);
    EXPECT_EQ(FreeVoc(s), 0);
    EXPECT_EQ(SbShutdown(), 0);
    EXPECT_TRUE(sound::sb_port_log().empty());
    // The mask is compared separately because the log does not cover port 21h: the read above
    // leaves it empty.
    EXPECT_EQ(pc::inp(0x21), imr);
}

TEST(SbFaults, DeadOrBusyCardsNeverHang) {
    {
        SCOPED_TRACE("dead DSP at the given port: started with sound off");
        SoundSandbox box;
        sound::sb_set_reset_delay(-1);
        pc::disable();   // even with interrupts off the reset wait ends
        EXPECT_EQ(SbInit(0x220, 5, 1, 8192), 0);
        pc::enable();
        EXPECT_FALSE(sb.started);
    }
    {
        SCOPED_TRACE("a slow reset within the time-out");
        SoundSandbox box;
        // 60 ms is under the two whole ticks (about 110 ms) that the reset wait lasts at least;
        // the 400 ms used below is beyond its three-tick limit.
        sound::sb_set_reset_delay(60);
        EXPECT_EQ(box.start(), 0);
        EXPECT_TRUE(sb.started);
    }
    {
        SCOPED_TRACE("a reset answer after the time-out");
        SoundSandbox box;
        sound::sb_set_reset_delay(400);
        EXPECT_EQ(dsp_reset(), -1);
    }
    {
        SCOPED_TRACE("busy for a while: commands wait, then go through");
        SoundSandbox box;
        sound::sb_set_busy(5000);
        EXPECT_EQ(box.start(), 0);
        EXPECT_EQ(sb.version, 0x0302);
    }
    {
        SCOPED_TRACE("busy for ever: the version never comes, the mixer is left alone");
        SoundSandbox box;
        sound::sb_set_busy(-1);
        EXPECT_EQ(box.start(), 0);
        // Detection fails on this same fault, but here the driver starts: the reset still gets its
        // answer, and only commands are blocked. Version 0 then makes the volume call refuse, as
        // it does for a card too old to have a mixer.
        EXPECT_TRUE(sb.started);
        EXPECT_EQ(sb.version, 0);
        EXPECT_EQ(SbSetVolume(255), -1);
        SbShutdown();
    }
}

// Puts the next DOS allocation's data at physical address `target`.
void* fill_to(uint32_t target) {
    // The probe shows where the next block's data would land; freeing it at once gives that place
    // to the filler.
    void* probe = dos::farmalloc(16);
    uint32_t at = pc::phys_addr(probe);
    dos::farfree(probe);
    EXPECT_GT(target, at + 16);
    // Each block is preceded by a 16-byte header, so the filler stops 16 bytes short of the
    // target. With the probe at 0x20000 and target 0x2E000 it gets 0xDFF0 bytes and ends at
    // 0x2DFF0; the next header fills the gap and the next data starts at 0x2E000.
    void* filler = dos::farmalloc(target - at - 16);
    return filler;
}

// The DMA controller counts only the low 16 address bits, while the page register stays fixed, so
// a transfer across a 64K boundary would wrap to the start of its page. A block that would cross
// is enlarged and the buffer moved up to the boundary: from 0x3F800, 0x800 bytes are skipped and
// 0x2000 used, 10240 in all.
TEST(SbBuffers, ABufferNeverCrossesA64KPage) {
    struct Case {
        uint32_t start;
        unsigned size;
        unsigned allocated;   // size of the block finally held
        uint32_t buffer;      // where SbInit's buffer starts
    };
    const Case cases[] = {
        {0x3F800, 8192, 10240, 0x40000},
        {0x10000, 8192, 8192, 0x10000},
        {0x2E000, 8192, 8192, 0x2E000},
        {0x1F000, 8192, 12288, 0x20000},
        {0x1E000, 8192, 8192, 0x1E000},   // ends exactly at the boundary
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        SoundSandbox box("ems=0");   // no EMS page-map area ahead of the buffers
        void* filler = fill_to(c.start);
        ASSERT_NE(filler, nullptr);
        // Measured with the filler already in place, so the comparison after shutdown concerns the
        // driver's own blocks.
        const unsigned long free_before = dos::coreleft();
        ASSERT_EQ(box.start(0x220, 5, 1, int(c.size)), 0);
        EXPECT_EQ(pc::phys_addr(sb.block[0]), c.start);
        EXPECT_EQ(pc::phys_addr(sb.buffer[0]), c.buffer);
        // The second block follows the first directly, so its address reveals the size of the
        // first: start, plus size, plus the 16-byte header.
        EXPECT_EQ(pc::phys_addr(sb.block[1]), c.start + c.allocated + 16) << "block 0 holds " << c.allocated;
        for (int i = 0; i < 2; ++i) {
            uint32_t b = pc::phys_addr(sb.buffer[i]);
            // The page of the first byte must equal that of the last, hence the -1: a buffer at
            // 0x1E000 ends at 0x1FFFF, still page 1, though the byte after it is in page 2.
            EXPECT_EQ(b >> 16, (b + c.size - 1) >> 16) << "buffer " << i;
            EXPECT_GE(b, pc::phys_addr(sb.block[i]));
        }
        SbShutdown();
        EXPECT_EQ(dos::coreleft(), free_before);
        dos::farfree(filler);
    }
    SoundSandbox box;
    void* filler = fill_to(0x3F800);
    uint8_t* p = alloc_dma_buffer(8192);
    ASSERT_NE(p, nullptr);
    // The function returns the start of the block, not the boundary at 0x40000 inside it. This is
    // the pointer to free; moving up to the boundary is left to the caller.
    EXPECT_EQ(pc::phys_addr(p), 0x3F800u);
    void* after = dos::farmalloc(16);
    EXPECT_EQ(pc::phys_addr(after), 0x3F800u + 10240 + 16);   // the block holds 10240 bytes
    dos::farfree(after);
    dos::farfree(p);
    dos::farfree(filler);
}

TEST(SbBuffers, NoMemoryForTheBuffersUndoesEverything) {
    for (int nth : {1, 2, 3}) {   // the EMS page-map area, the first and the second DMA buffer
        SCOPED_TRACE(nth);
        SoundSandbox box;
        pc::outp(0x21, uint8_t(pc::inp(0x21) & ~0x20));   // line 5 enabled by someone else
        const Vectors before;
        const uint8_t imr = pc::inp(0x21);
        const unsigned long conv = dos::coreleft();
        dos::fault::fail_alloc(nth);
        const int rc = box.start();
        dos::fault::clear();
        if (nth == 1) {   // without the area EMS is not used for samples, the driver starts
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(sb.ems_ok, 0);
            SbShutdown();
            continue;
        }
        EXPECT_EQ(rc, SB_FAILED);
        EXPECT_FALSE(sb.started);
        EXPECT_TRUE(Vectors() == before);
        EXPECT_EQ(pc::inp(0x21), imr);
        // When the third allocation fails the first buffer has already been obtained, so it must
        // be both freed and forgotten.
        EXPECT_EQ(sb.block[0], nullptr);
        EXPECT_EQ(dos::coreleft(), conv);
    }
}

// Each register holds two 4-bit levels. Volume puts its top four bits in both: 200 / 16 = 12 gives
// CCh, and 15 still gives 00h. Pan keeps one side full and lowers the other in steps of 8: 64
// gives 64 / 8 = 8, so F8h, and 192 gives (255 - 192) / 8 = 7, so 7Fh.
TEST(SbMixer, VolumeAndPanReachTheMixer) {
    struct Case {
        bool pan;
        int value;
        uint8_t reg, expected;
    };
    const Case cases[] = {
        {true, 0, 0x04, 0xF0},   {true, 127, 0x04, 0xFF},  {true, 128, 0x04, 0xFF}, {true, 129, 0x04, 0xFF},
        {true, 255, 0x04, 0x0F}, {true, 64, 0x04, 0xF8},   {true, 192, 0x04, 0x7F}, {false, 200, 0x22, 0xCC},
        {false, 0, 0x22, 0x00},  {false, 255, 0x22, 0xFF}, {false, 15, 0x22, 0x00}, {false, 16, 0x22, 0x11},
    };
    for (const char* ver : {"3.02", "4.05"}) {
        SoundSandbox box(std::string("sbver=") + ver);
        ASSERT_EQ(box.start(), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << ver << (c.pan ? " pan " : " volume ") << c.value);
            EXPECT_EQ(c.pan ? SbSetPan(c.value) : SbSetVolume(c.value), 0);
            EXPECT_EQ(sound::sb_mixer(c.reg), c.expected);
        }
    }
    SoundSandbox old("sbver=2.01");
    ASSERT_EQ(old.start(), 0);
    EXPECT_EQ(sb.version, 0x0201);
    sound::sb_clear_port_log();
    // Version 2.01 has no such mixer registers, so both calls must return -1 without touching a
    // port.
    EXPECT_EQ(SbSetVolume(200), -1);
    EXPECT_EQ(SbSetPan(0), -1);
    EXPECT_TRUE(sound::sb_port_log().empty());
}

// The mixer is written in two steps, the register's index and then its data. An interrupt handler
// that selects another register in between would send the volume to the wrong place.
TEST(SbMixer, TheSoundsEndDuringAVolumeChangeLeavesBothRegistersRight) {
    SoundSandbox box;
    ASSERT_EQ(box.start(), 0);
    VocSound* v = box.load("A.VOC", vocfix::VocWriter().data(0xA5, 0, vocfix::ramp(100)).end().bytes());
    // Each round moves the interrupt one call later, so that it falls at different points of the
    // volume change.
    for (int nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE(nth);
        ASSERT_EQ(PlayVoc(v, 1), 0);
        // Starting from 0 ensures that the CCh checked below comes from the second call and not
        // from the round before.
        ASSERT_EQ(SbSetVolume(0), 0);
        pc::raise_irq_at_call(5, nth);   // the block's end, between the index and the data
        ASSERT_EQ(SbSetVolume(200), 0);
        // Gives an interrupt that was held back during the change its chance to run before the
        // state is checked.
        pc::delivery_point();
        EXPECT_EQ(VocPlaying(), 0);
        EXPECT_EQ(sound::sb_mixer(0x22), 0xCC);
        EXPECT_EQ(sound::sb_mixer(0x0E), 0x00);
    }
}

TEST(SbGolden, PortWritesOfResetDmaAndShutdown) {
    SoundSandbox box;
    ASSERT_EQ(box.start(), 0);
    sound::sb_clear_port_log();
    ASSERT_EQ(dsp_reset(), 0);
    EXPECT_EQ(soundtest::port_writes(), (std::vector<std::string>{"226=01", "226=00"}));

    sound::sb_clear_port_log();
    // The order matters: channel 1 is masked (05h), the byte flip-flop cleared, and the mode set
    // before address and count go out low byte first; unmasking comes last, so the channel cannot
    // run half programmed. Page 05h with offset 1234h is physical address 0x51234, and the
    // controller takes the length minus one, so 1FFFh moves 8192 bytes.
    program_dma(0x1234, 0x05, 0x1FFF);
    EXPECT_EQ(soundtest::port_writes(), (std::vector<std::string>{"A=05", "C=00", "B=49", "2=34", "2=12", "83=05",
                                                                  "3=FF", "3=1F", "A=01"}));

    sound::sb_clear_port_log();
    const uint8_t old_vector_line = 5 + 8;
    SbShutdown();
    EXPECT_EQ(soundtest::port_writes(),
              (std::vector<std::string>{"226=01", "226=00", "22C=D0", "22C=D3"}));   // StopVoc, speaker off
    EXPECT_NE(pc::inp(0x21) & 0x20, 0);
    EXPECT_EQ(pc::get_vector(old_vector_line), sb.old_vector);
    sound::sb_clear_port_log();
    EXPECT_EQ(SbShutdown(), 0);   // not started: touches nothing
    EXPECT_TRUE(sound::sb_port_log().empty());
}

}  // namespace
