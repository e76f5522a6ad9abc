// VOC sounds on the simulated card: LoadVoc's errors and storage choice, the block walk (data,
// continuation, silence, markers, text, repeats, extended blocks, lying lengths), double-buffered
// playback across interrupts from every storage, stop and resume, freeing the sound playing, and
// the EMS page mapping at interrupt time.
#include "drawkit/voc.h"

#include <gtest/gtest.h>

#include "drawkit/ems.h"
#include "platform/dos/dos.h"
#include "platform/mem/mem.h"
#include "tests/drawkit/sound_fixture.h"

namespace {

using soundtest::Block;
using soundtest::Bytes;
using soundtest::SoundSandbox;
using vocfix::ramp;
using vocfix::VocWriter;

// Machine items that leave the samples in XMS, EMS or conventional memory.
struct Storage {
    const char* machine;
    // The storage value LoadVoc must record in the sound when the sandbox is built with this
    // machine string.
    uint16_t storage;
};
// Each row takes away the memory kind that the row before it used, so together they pin LoadVoc's
// order of preference: XMS first, then EMS, then conventional memory. Changing that order in the
// loader breaks these rows.
const Storage kStorages[] = {
    {"", VOC_XMS},
    {"xms=0", VOC_EMS},
    {"xms=0,ems=0", VOC_CONVENTIONAL},
};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(LoadVoc, ErrorsByCode) {
    SoundSandbox box;
    ASSERT_EQ(box.start(), 0);
    // A complete small file: the 26-byte header, a data block of 4 header bytes, time constant,
    // packing and 64 samples, and a terminator byte. The bad files below are variations of it,
    // each wrong in one way.
    const Bytes good = VocWriter().data(0xA5, 0, ramp(64)).end().bytes();
    struct Case {
        const char* what;
        Bytes file;
        int error;
    };
    Bytes bad_sig = good;
    // Index 9 is the capital V of the signature text "Creative Voice File", so this also pins that
    // the comparison heeds case.
    bad_sig[9] = 'v';
    // The sizes sit around the 26-byte header: 25 bytes is one too few, and a first block offset
    // of 20 points back into the header. Offset 4000 lies far beyond the end of a file of under
    // 100 bytes.
    const Case cases[] = {
        {"25 bytes", Bytes(good.begin(), good.begin() + 25), VOC_SHORT},
        {"empty", {}, VOC_SHORT},
        {"signature", bad_sig, VOC_NOT_VOC},
        {"check word", VocWriter().data(0xA5, 0, ramp(64)).end().bytes(1), VOC_BAD_CHECK},
        {"first block inside the header", VocWriter().data(0xA5, 0, ramp(64)).end().bytes(0, 20), VOC_BAD_OFFSET},
        {"first block past the end", VocWriter().data(0xA5, 0, ramp(64)).end().bytes(0, 4000), VOC_BAD_OFFSET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(box.load("T.VOC", c.file), nullptr);
        EXPECT_EQ(voc_error(), c.error);
    }
    // A null name and a file that does not exist give the same code, so callers need no separate
    // check.
    EXPECT_EQ(LoadVoc("C:\\MISSING.VOC"), nullptr);
    EXPECT_EQ(voc_error(), VOC_NO_FILE);
    EXPECT_EQ(LoadVoc(nullptr), nullptr);
    EXPECT_EQ(voc_error(), VOC_NO_FILE);
    box.write_file("S.VOC", std::string(good.begin(), good.end()));
    dos::fault::fail_seek(2);   // the seek to the first block (the first one measures the file)
    EXPECT_EQ(LoadVoc("C:\\S.VOC"), nullptr);
    EXPECT_EQ(voc_error(), VOC_BAD_OFFSET);
    dos::fault::clear();
    // A first block at the file's end loads, and has nothing to play.
    VocSound* empty = box.load("E.VOC", VocWriter().bytes());
    // Loading and playing are separate judgements here: zero bytes after the header is a valid
    // sound with size 0, and PlayVoc is the one to report that there is nothing in it.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(voc_error(), VOC_OK);
    EXPECT_EQ(empty->size, 0u);
    EXPECT_EQ(PlayVoc(empty, 1), VOC_NOTHING);
    box.write_file("G.VOC", std::string(good.begin(), good.end()));
    for (int nth : {1, 2, 3}) {   // the record, the transfer buffer, the samples' block
        SCOPED_TRACE(nth);
        // Without XMS and EMS the samples also come from DOS memory, which makes the third
        // allocation one that fail_alloc can reach.
        box.reset("xms=0,ems=0");
        ASSERT_EQ(box.start(), 0);
        // One load succeeds before memory is measured, so anything the module allocates once and
        // keeps is already in place. The comparison of free memory can then be exact for the load
        // that fails.
        ASSERT_NE(LoadVoc("C:\\G.VOC"), nullptr);
        const unsigned long conv = dos::coreleft();
        dos::fault::fail_alloc(nth);
        EXPECT_EQ(LoadVoc("C:\\G.VOC"), nullptr);
        EXPECT_EQ(voc_error(), VOC_NO_MEMORY);
        dos::fault::clear();
        // When the second or third allocation fails, the earlier ones must be given back, or free
        // memory would be lower than before the call.
        EXPECT_EQ(dos::coreleft(), conv);
    }
    // Every failure closed its file: nothing is left open.
    for (const std::string& line : pc::trace_log())
        if (line.find("dos: open") != std::string::npos) {
            // The file name is the text between "open " and " handle" in the trace line, and the
            // search below looks for a close line with that name.
            std::string name = line.substr(line.find("open ") + 5);
            name = name.substr(0, name.find(" handle"));
            bool closed = false;
            for (const std::string& l : pc::trace_log())
                if (l.find("dos: close " + name) != std::string::npos) closed = true;
            EXPECT_TRUE(closed) << name;
        }
}

TEST(LoadVoc, StorageByWhatTheMachineHas) {
    // With 3001 samples the file has 26 + 6 + 3001 + 1 = 3034 bytes, so the size expected below is
    // 3008. It counts the block headers and the terminator as well as the samples, because the
    // block walk reads them from storage.
    const Bytes file = VocWriter().data(0xA5, 0, ramp(3001)).end().bytes();
    for (const Storage& s : kStorages) {
        SCOPED_TRACE(s.machine);
        SoundSandbox box(s.machine);
        ASSERT_EQ(box.start(), 0);
        VocSound* v = box.load("A.VOC", file);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->storage, s.storage);
        EXPECT_EQ(v->size, file.size() - 26);
        EXPECT_EQ(v->tag[0], VOC_TAG1);
        EXPECT_EQ(v->tag[1], VOC_TAG2);
        // Handles are counted while the sound is still loaded. The comparisons below subtract a
        // bool, which takes off one handle for the kind of memory this sound used and none for the
        // other.
        const int ems = mem::ems_live_handles(), xms = mem::xms_live_handles();
        EXPECT_EQ(FreeVoc(v), 0);
        EXPECT_EQ(mem::ems_live_handles(), ems - (s.storage == VOC_EMS));
        EXPECT_EQ(mem::xms_live_handles(), xms - (s.storage == VOC_XMS));
        EXPECT_EQ(FreeVoc(v), -1);   // no longer in the list
    }
    // With the card off, loading still succeeds and returns a record, but no samples are stored,
    // so a program without sound can run the same load and free calls.
    SoundSandbox off("sb=off");
    ASSERT_EQ(off.start(), 0);
    VocSound* v = off.load("A.VOC", file);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->storage, VOC_NOWHERE);
    EXPECT_EQ(FreeVoc(nullptr), -1);
    // A zeroed record that LoadVoc did not return is refused, as a null pointer is.
    VocSound fake{};
    EXPECT_EQ(FreeVoc(&fake), -1);
}

TEST(LoadVoc, ReadErrorWhileCopyingFreesEverything) {
    for (const Storage& s : kStorages) {
        SCOPED_TRACE(s.machine);
        SoundSandbox box(s.machine);
        ASSERT_EQ(box.start(), 0);
        box.write_file("A.VOC", VocWriter().data(0xA5, 0, ramp(9000)).end().str());
        // Handles and free memory are noted before the load, since the failure comes after the
        // sample storage has been obtained and must return it.
        const int ems = mem::ems_live_handles(), xms = mem::xms_live_handles();
        const unsigned long conv = dos::coreleft();
        // Read 1 takes the file header, so failing read 2 stops the load with its storage
        // allocated but not filled.
        dos::fault::fail_read(2);   // the first read of samples
        EXPECT_EQ(LoadVoc("C:\\A.VOC"), nullptr);
        EXPECT_EQ(voc_error(), VOC_NO_FILE);
        dos::fault::clear();
        EXPECT_EQ(mem::ems_live_handles(), ems);
        EXPECT_EQ(mem::xms_live_handles(), xms);
        // The bound leaves 64 bytes of slack because DOS hands out memory in 16-byte paragraphs
        // plus a control block, so a 14-byte area costs more than 14 bytes.
        EXPECT_GE(dos::coreleft(), conv - 64) << "only the 14-byte header area stays";
    }
}

// Plays a file to its end and gives the blocks the card took.
struct Played {
    // PlayVoc's own result, or -99 when the file did not load, a value that makes a caller's check
    // of rc fail.
    int rc;
    std::vector<Block> blocks;
    Bytes samples;
};
// Files that PlayVoc refuses pass through here too, so play_to_end must also return true when
// nothing was started. The blocks and samples are read from the card's record, and callers that
// play several files in one sandbox reset it between them.
Played play(SoundSandbox& box, const Bytes& file, int plays = 1) {
    VocSound* v = box.load("P.VOC", file);
    EXPECT_NE(v, nullptr);
    if (!v) return {-99, {}, {}};
    sound::sb_clear_port_log();
    Played p{PlayVoc(v, plays), {}, {}};
    EXPECT_TRUE(soundtest::play_to_end());
    p.blocks = soundtest::blocks();
    p.samples = sound::sb_samples();
    return p;
}

TEST(PlayVoc, OneLongBlockIsDoubleBufferedFromEveryStorage) {
    // The 20000 samples fill two buffers of 8192 and leave 3616 for the third, so both buffers are
    // used and the first one is used again.
    const Bytes samples = ramp(20000, 7, 3);
    const Bytes file = VocWriter().data(0x9C, 0, samples).end().bytes();
    for (const Storage& s : kStorages) {
        SCOPED_TRACE(s.machine);
        SoundSandbox box(s.machine);
        ASSERT_EQ(box.start(), 0);
        Played p = play(box, file);
        ASSERT_EQ(p.rc, 0);
        EXPECT_EQ(p.blocks, (std::vector<Block>{{0x14, 8192}, {0x14, 8192}, {0x14, 3616}}));
        EXPECT_EQ(p.samples, samples);
        // 40h only before the first buffer: the others continue the block.
        const Bytes dsp = soundtest::dsp_bytes();
        // Time constant 9Ch is 156, and 1000000 / (256 - 156) gives 10000 Hz. D1h turns the
        // speaker on. Each 14h carries its length minus one, low byte first: 8192 becomes 1FFFh,
        // sent as FF 1F, and 3616 becomes 0E1Fh, sent as 1F 0E.
        const Bytes expected = {0x40, 0x9C, 0xD1, 0x14, 0xFF, 0x1F, 0x14, 0xFF, 0x1F, 0x14, 0x1F, 0x0E};
        // Only the tail is compared, because the start also sends bytes such as the D0h halt ahead
        // of this sequence.
        EXPECT_EQ(Bytes(dsp.end() - long(expected.size()), dsp.end()), expected);
        EXPECT_EQ(sound::sb_stats().stalls, 0);
        EXPECT_EQ(sound::sb_stats().rate, 10000u);
        // Bit 5 (20h) of port 21h is the interrupt controller's mask for IRQ 5, the card's line
        // here. A set bit means masked.
        EXPECT_NE(pc::inp(0x21) & 0x20, 0) << "the line is masked at the end";
    }
}

TEST(PlayVoc, BlockWalk) {
    struct Case {
        const char* what;
        Bytes file;
        int plays;
        int rc;
        std::vector<Block> blocks;
        Bytes samples;
    };
    // The three ramps differ in start, step or length, so swapped, dropped or repeated parts show
    // up in the samples. Only c is longer than a buffer: 9000 splits into 8192 and 808.
    const Bytes a = ramp(300, 1), b = ramp(200, 100, 2), c = ramp(9000, 5, 7);
    // 80h is the middle of the unsigned 8-bit range, so silence reaches the card as ordinary
    // samples of that value.
    const Bytes silence(500, 0x80);
    // Each expected pair is the DSP command and the number of bytes it plays. Blocks are not
    // merged: 300 and 200 samples stay two transfers though one buffer could hold both. A repeat
    // count is the number of extra passes, so 2 gives three. In the clamped case the block claims
    // 5000 bytes but 302 remain; less time constant and packing, 300 samples play. Damage after
    // some sound ends it with result 0, while damage before any sound gives VOC_NOTHING.
    const Case cases[] = {
        {"two blocks", VocWriter().data(0xA5, 0, a).data(0xA5, 0, b).end().bytes(), 1, 0,
         {{0x14, 300}, {0x14, 200}}, cat({a, b})},
        {"continuation block", VocWriter().data(0xA5, 0, a).more(b).end().bytes(), 1, 0,
         {{0x14, 300}, {0x14, 200}}, cat({a, b})},
        {"silence", VocWriter().data(0xA5, 0, a).silence(500, 0xA5).data(0xA5, 0, b).end().bytes(), 1, 0,
         {{0x14, 300}, {0x14, 500}, {0x14, 200}}, cat({a, silence, b})},
        {"long silence goes on into the next buffer", VocWriter().silence(9000, 0x9C).end().bytes(), 1, 0,
         {{0x14, 8192}, {0x14, 808}}, Bytes(9000, 0x80)},
        {"markers and text are passed over",
         VocWriter().marker(7).text("a text longer than fourteen bytes").data(0xA5, 0, a).marker(9).end().bytes(), 1,
         0, {{0x14, 300}}, a},
        {"repeat count 2 plays the part three times",
         VocWriter().repeat(2).data(0xA5, 0, a).data(0xA5, 0, b).repeat_end().end().bytes(), 1, 0,
         {{0x14, 300}, {0x14, 200}, {0x14, 300}, {0x14, 200}, {0x14, 300}, {0x14, 200}}, cat({a, b, a, b, a, b})},
        {"repeat count 0 plays once", VocWriter().repeat(0).data(0xA5, 0, a).repeat_end().data(0xA5, 0, b).end().bytes(),
         1, 0, {{0x14, 300}, {0x14, 200}}, cat({a, b})},
        {"plays 2", VocWriter().data(0xA5, 0, a).data(0xA5, 0, b).end().bytes(), 2, 0,
         {{0x14, 300}, {0x14, 200}, {0x14, 300}, {0x14, 200}}, cat({a, b, a, b})},
        {"plays 0 plays once", VocWriter().data(0xA5, 0, a).end().bytes(), 0, 0, {{0x14, 300}}, a},
        {"plays 3 of a long block", VocWriter().data(0x9C, 0, c).end().bytes(), 3, 0,
         {{0x14, 8192}, {0x14, 808}, {0x14, 8192}, {0x14, 808}, {0x14, 8192}, {0x14, 808}}, cat({c, c, c})},
        {"no terminator", VocWriter().data(0xA5, 0, a).bytes(), 1, 0, {{0x14, 300}}, a},
        {"unknown block type ends quietly", VocWriter().data(0xA5, 0, a).block(9, 12, ramp(12)).data(0xA5, 0, b).end().bytes(),
         1, 0, {{0x14, 300}}, a},
        {"unknown first block: nothing to play", VocWriter().block(0x42, 2, {1, 2}).data(0xA5, 0, a).end().bytes(), 1,
         VOC_NOTHING, {}, {}},
        {"only a terminator", VocWriter().end().bytes(), 1, VOC_NOTHING, {}, {}},
        {"length beyond the file is clamped", VocWriter().block(1, 5000, cat({{0xA5, 0}, a})).bytes(), 1, 0,
         {{0x14, 300}}, a},
        {"type-1 length below 2 ends the sound", VocWriter().block(1, 1, {0xA5}).data(0xA5, 0, a).end().bytes(), 1,
         VOC_NOTHING, {}, {}},
        {"empty data block is passed over", VocWriter().data(0xA5, 0, {}).data(0xA5, 0, a).end().bytes(), 1, 0,
         {{0x14, 300}}, a},
        {"text skipped by its length, not its zero byte",
         VocWriter().block(5, 6, {'a', 0, 'b', 'c', 'd', 0}).data(0xA5, 0, a).end().bytes(), 1, 0, {{0x14, 300}}, a},
        {"extended block not followed by data ends the sound",
         VocWriter().extended(0xD200, 0, 1).silence(10, 0xA5).end().bytes(), 1, VOC_NOTHING, {}, {}},
        {"truncated header ends the sound", VocWriter().data(0xA5, 0, a).raw({1, 10}).bytes(), 1, 0, {{0x14, 300}}, a},
        {"unknown packing ends the sound", VocWriter().data(0xA5, 0, a).data(0xA5, 9, b).end().bytes(), 1, 0,
         {{0x14, 300}}, a},
    };
    for (const Storage& s : kStorages) {
        SoundSandbox box(s.machine);
        ASSERT_EQ(box.start(), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " / storage " << s.storage);
            // Resetting for each case empties the card's record, so blocks and samples hold this
            // case alone.
            box.reset(s.machine);
            ASSERT_EQ(box.start(), 0);
            Played p = play(box, c.file, c.plays);
            EXPECT_EQ(p.rc, c.rc);
            EXPECT_EQ(p.blocks, c.blocks);
            EXPECT_EQ(p.samples, c.samples);
            // A sound that ends early, on a bad block for instance, must finish as cleanly as a
            // normal one and not leave the card waiting for data.
            EXPECT_EQ(sound::sb_stats().stalls, 0);
        }
    }
}

TEST(PlayVoc, MarkersReachTheGlobalMarker) {
    SoundSandbox box;
    ASSERT_EQ(box.start(), 0);
    VocSound* v = box.load("M.VOC", VocWriter().marker(3).data(0xA5, 0, ramp(100)).marker(8).data(0xA5, 0, ramp(100)).end().bytes());
    ASSERT_EQ(PlayVoc(v, 1), 0);
    // The first marker precedes any data, so the walk has passed it by the time PlayVoc returns.
    // The second must not show yet, although it stands just ahead of the next block to play.
    EXPECT_EQ(voc_marker(), 3);
    ASSERT_TRUE(soundtest::play_to_end());
    EXPECT_EQ(voc_marker(), 8);
}

TEST(PlayVoc, AdpcmUsesReferenceCommandsOnlyForNewBlocks) {
    struct Case {
        uint8_t packing;
        uint8_t with_ref, without_ref;
    };
    // Odd commands tell the DSP that the first byte is the ADPCM reference, and even ones go on
    // from the decoder's present state. Sending the odd form in mid-block would take a data byte
    // as a reference and spoil what follows.
    for (Case c : {Case{1, 0x75, 0x74}, Case{2, 0x77, 0x76}, Case{3, 0x17, 0x16}}) {
        SCOPED_TRACE(int(c.packing));
        SoundSandbox box;
        ASSERT_EQ(box.start(), 0);
        // A long block (two buffers), then a continuation block, then a new block of its own.
        Played p = play(box, VocWriter().data(0x9C, c.packing, ramp(9000, 0x80, 0)).more(ramp(100, 0x11, 0))
                                 .data(0x9C, c.packing, ramp(50, 0x80, 0)).end().bytes());
        ASSERT_EQ(p.rc, 0);
        // The 9000 bytes, reference included, split into 8192 and 808. Only the first part starts
        // a block, so the second part and the 100-byte continuation use the even command, and the
        // new 50-byte block returns to the odd one.
        EXPECT_EQ(p.blocks, (std::vector<Block>{{c.with_ref, 8192}, {c.without_ref, 808}, {c.without_ref, 100},
                                                {c.with_ref, 50}}));
    }
}

TEST(PlayVoc, TimeConstantAndPackingCarryIntoAContinuationBlock) {
    SoundSandbox box;
    ASSERT_EQ(box.start(), 0);
    // A continuation block has no time constant or packing of its own, so both must be remembered
    // from the data block before it.
    Played p = play(box, VocWriter().data(0x9C, 1, ramp(100, 0x80, 0)).more(ramp(100, 0x23, 0)).end().bytes());
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(sound::sb_blocks().size(), 2u);
    EXPECT_EQ(sound::sb_blocks()[1].command, 0x74);
    EXPECT_EQ(sound::sb_blocks()[1].time_constant, 0x9C);
    // A silence between resets the packing: its continuation plays 8-bit again.
    box.reset();
    ASSERT_EQ(box.start(), 0);
    p = play(box, VocWriter().data(0xA5, 1, ramp(10, 0x80, 0)).silence(10, 0xB0).more(ramp(10)).end().bytes());
    EXPECT_EQ(p.blocks, (std::vector<Block>{{0x75, 10}, {0x14, 10}, {0x14, 10}}));
    // The silence block's time constant replaces the earlier A5h and is the one carried into the
    // continuation.
    EXPECT_EQ(sound::sb_blocks()[2].time_constant, 0xB0);
}

TEST(PlayVoc, StereoExtendedBlockUsesHighSpeedAndTheMixer) {
    SoundSandbox box;
    ASSERT_EQ(box.start(), 0);
    const Bytes lr = ramp(10000, 3, 5);
    // The extended block overrides the data block after it: the card gets D2h, the high byte of
    // D2A6h, and not A5h. The 16-bit value is 65536 - 256000000 / (2 x 11025), rounded, as stereo
    // doubles the sample rate.
    VocSound* v = box.load("S.VOC", VocWriter().extended(0xD2A6, 0, 1).data(0xA5, 0, lr).end().bytes());
    ASSERT_NE(v, nullptr);
    sound::sb_clear_port_log();
    ASSERT_EQ(PlayVoc(v, 1), 0);
    // Bit 1 of mixer register 0Eh switches stereo output on. It has to be set while the sound
    // plays and cleared afterwards, or later mono sounds would be played as stereo.
    EXPECT_NE(sound::sb_mixer(0x0E) & 0x02, 0);
    ASSERT_TRUE(soundtest::play_to_end());
    EXPECT_EQ(sound::sb_mixer(0x0E) & 0x02, 0) << "cleared at the end";
    EXPECT_EQ(soundtest::blocks(), (std::vector<Block>{{0x91, 8192}, {0x91, 1808}}));
    EXPECT_EQ(sound::sb_samples(), lr);
    EXPECT_TRUE(sound::sb_blocks()[0].stereo);
    EXPECT_EQ(sound::sb_blocks()[0].time_constant, 0xD2);
    const Bytes dsp = soundtest::dsp_bytes();
    const Bytes start = {0x40, 0xD2, 0xD1, 0x48, 0xFF, 0x1F, 0x91};
    // High-speed mode sends the length by 48h and then a bare 91h. The last four bytes belong to
    // the second buffer (1808 - 1 = 070Fh), so the start sequence is looked for just before them.
    EXPECT_EQ(Bytes(dsp.begin() + long(dsp.size() - start.size() - 4), dsp.end() - 4), start);
    EXPECT_EQ(Bytes(dsp.end() - 4, dsp.end()), (Bytes{0x48, 0x0F, 0x07, 0x91}));

    // A card with DSP 2.01 has no stereo, so PlayVoc refuses the sound at its first block and
    // leaves nothing playing, instead of sending interleaved channels as mono.
    SoundSandbox old("sbver=2.01");
    ASSERT_EQ(old.start(), 0);
    VocSound* w = old.load("S.VOC", VocWriter().extended(0xD2A6, 0, 1).data(0xA5, 0, lr).end().bytes());
    EXPECT_EQ(PlayVoc(w, 1), VOC_FIRST_BLOCK);
    EXPECT_EQ(VocPlaying(), 0);
}

TEST(PlayVoc, MonoAfterAStoppedStereoSoundIsMono) {
    SoundSandbox box;
    ASSERT_EQ(box.start(), 0);
    VocSound* st = box.load("S.VOC", VocWriter().extended(0xD2A6, 0, 1).data(0xA5, 0, ramp(9000)).end().bytes());
    VocSound* mono = box.load("M.VOC", VocWriter().data(0xA5, 0, ramp(100)).end().bytes());
    ASSERT_EQ(PlayVoc(st, 1), 0);
    // After 5 ms the first stereo buffer is still playing, so the sound is cut off and does not
    // reach its normal end, where the stereo bit would be cleared.
    pc::advance_ms(5);
    StopVoc();
    ASSERT_EQ(PlayVoc(mono, 1), 0);
    EXPECT_EQ(sound::sb_mixer(0x0E) & 0x02, 0);
}

TEST(PlayVoc, InvalidRecordsAndDriverOff) {
    SoundSandbox box;
    ASSERT_EQ(box.start(), 0);
    EXPECT_EQ(PlayVoc(nullptr, 1), VOC_INVALID);
    VocSound fake{};
    // The tags are right but the record never came from LoadVoc. PlayVoc must therefore look for
    // the pointer among the loaded sounds and not rely on the tags.
    fake.tag[0] = VOC_TAG1;
    fake.tag[1] = VOC_TAG2;
    EXPECT_EQ(PlayVoc(&fake, 1), VOC_INVALID) << "not a loaded sound";
}

TEST(StopVoc, StopsAndClearsThePlayingFlag) {
    SoundSandbox box;
    ASSERT_EQ(box.start(), 0);
    VocSound* v = box.load("A.VOC", VocWriter().data(0x9C, 0, ramp(20000)).end().bytes());
    const std::string wav = box.host("out.wav");
    ASSERT_TRUE(sound::sb_record_wav(wav));
    ASSERT_EQ(PlayVoc(v, 1), 0);
    // At 10000 Hz a buffer of 8192 lasts about 819 ms, so the stop falls inside the first
    // transfer, before any interrupt has refilled a buffer.
    pc::advance_ms(300);
    EXPECT_EQ(VocPlaying(), 1);
    sound::sb_clear_port_log();
    EXPECT_EQ(StopVoc(), 0);
    // Writing 1 and then 0 to port 226h resets the DSP, which also ends a high-speed transfer that
    // would ignore commands. D0h then halts DMA.
    EXPECT_EQ(soundtest::port_writes(), (std::vector<std::string>{"226=01", "226=00", "22C=D0"}));
    EXPECT_EQ(VocPlaying(), 0);
    EXPECT_NE(pc::inp(0x21) & 0x20, 0);
    const int blocks = sound::sb_stats().blocks;
    sound::sb_clear_port_log();
    EXPECT_EQ(ContinueVoc(), 0);   // nothing playing: no D4h
    EXPECT_TRUE(sound::sb_port_log().empty());
    // Three seconds is longer than the whole two-second sound, so a transfer that was still alive
    // would have raised the block count by now.
    pc::advance_ms(3000);
    EXPECT_EQ(sound::sb_stats().blocks, blocks);
    // Only what was played before the stop reached the output: about 300 ms at 10000 Hz.
    sound::sb_record_wav("");
    // The WAV header takes 44 bytes and each 8-bit mono sample one byte, so the rest of the file
    // is the number of samples played.
    const size_t played = box.read_file("out.wav").size() - 44;
    EXPECT_NEAR(double(played), 3000.0, 10.0);
}

TEST(StopVoc, ContinueWhilePlayingSendsContinue) {
    SoundSandbox box;
    ASSERT_EQ(box.start(), 0);
    VocSound* v = box.load("A.VOC", VocWriter().data(0x9C, 0, ramp(2000)).end().bytes());
    ASSERT_EQ(PlayVoc(v, 1), 0);
    // Clearing the log here leaves out the start sequence, so the one write expected below is
    // ContinueVoc's own.
    sound::sb_clear_port_log();
    EXPECT_EQ(ContinueVoc(), 0);
    EXPECT_EQ(soundtest::port_writes(), (std::vector<std::string>{"22C=D4"}));
    EXPECT_TRUE(soundtest::play_to_end());
}

TEST(PlayVoc, GoldenStartSequence) {
    SoundSandbox box;
    ASSERT_EQ(box.start(), 0);
    VocSound* v = box.load("A.VOC", VocWriter().data(0x9C, 0, ramp(100)).data(0xA5, 0, ramp(50)).end().bytes());
    sound::sb_clear_port_log();
    // The first buffer filled is sb.buffer[0], and the DMA controller needs its physical address.
    // That depends on where the buffer was allocated, so the expected strings are built at run
    // time.
    const uint32_t b1 = pc::phys_addr(sb.buffer[0]);
    ASSERT_EQ(PlayVoc(v, 1), 0);
    char a[3][16];
    // DMA channel 1 takes the address through port 2, low byte and then high byte, and bits 16 to
    // 23 through its page register at port 83h.
    std::snprintf(a[0], 16, "2=%02X", b1 & 0xFF);
    std::snprintf(a[1], 16, "2=%02X", (b1 >> 8) & 0xFF);
    std::snprintf(a[2], 16, "83=%02X", (b1 >> 16) & 0xFF);
    // The order matters. The old sound is stopped first, and channel 1 is masked (05h) while its
    // mode, address and count change, then unmasked (01h). Clearing the flip-flop through port 0Ch
    // makes the next byte count as a low byte. The DSP's play command comes last, since the
    // transfer begins with it. Both counts are length minus one: 100 samples give 63h.
    EXPECT_EQ(soundtest::port_writes(),
              (std::vector<std::string>{"226=01", "226=00", "22C=D0",                      // StopVoc
                                        "A=05", "C=00", "B=49", a[0], a[1], a[2], "3=63", "3=00", "A=01",
                                        "22C=40", "22C=9C", "22C=D1",                     // rate, speaker on
                                        "224=0E",                                         // stereo bit check
                                        "22C=14", "22C=63", "22C=00"}));
    EXPECT_EQ(pc::inp(0x21) & 0x20, 0) << "line enabled while playing";
    EXPECT_EQ(VocPlaying(), 1);
    EXPECT_TRUE(soundtest::play_to_end());
}

TEST(PlayVoc, ALatchedInterruptDuringStartChangesNothing) {
    const Bytes a = ramp(3000, 9), b = ramp(700, 200);
    const Bytes file = VocWriter().data(0xA5, 0, a).data(0xA5, 0, b).end().bytes();
    // Each pass delivers the interrupt at a different point of the start, so that it lands before,
    // between and after the steps that stop the old sound and set up the new one.
    for (int at = 1; at <= 12; ++at) {
        SCOPED_TRACE(at);
        SoundSandbox box;
        ASSERT_EQ(box.start(), 0);
        VocSound* v = box.load("A.VOC", file);
        ASSERT_EQ(PlayVoc(v, 1), 0);   // one sound already playing when the next starts
        pc::advance_ms(10);
        // IRQ 5 raised here stands for an interrupt of the old sound that arrives late. If the
        // handler took it for the end of a new buffer, it would move the walk on and cut or skip
        // a.
        pc::raise_irq_at_call(5, at);
        sound::sb_clear_port_log();
        ASSERT_EQ(PlayVoc(v, 1), 0);
        EXPECT_TRUE(soundtest::play_to_end());
        const auto& blocks = sound::sb_blocks();
        ASSERT_GE(blocks.size(), 2u);
        // Only the last two blocks are compared, because the interrupted first sound may have left
        // a block of its own in the record.
        EXPECT_EQ(blocks[blocks.size() - 2].samples, a);
        EXPECT_EQ(blocks.back().samples, b);
    }
}

TEST(FreeVoc, FreeingTheSoundPlayingStopsItFirst) {
    for (const Storage& s : kStorages) {
        SCOPED_TRACE(s.machine);
        SoundSandbox box(s.machine);
        ASSERT_EQ(box.start(), 0);
        VocSound* v = box.load("A.VOC", VocWriter().data(0x9C, 0, ramp(30000)).end().bytes());
        ASSERT_EQ(PlayVoc(v, 1), 0);
        // By 900 ms the first buffer, about 819 ms long, has ended, so the second is playing and
        // the interrupt handler has already read from the sound's storage.
        pc::advance_ms(900);
        const int blocks = sound::sb_stats().blocks;
        EXPECT_EQ(FreeVoc(v), 0);
        EXPECT_EQ(VocPlaying(), 0);
        // Five seconds outlasts what remained of the three-second sound. Any refill from the freed
        // storage would show as another block or a stall.
        pc::advance_ms(5000);
        EXPECT_EQ(sound::sb_stats().blocks, blocks);
        EXPECT_EQ(sound::sb_stats().stalls, 0);
    }
}

TEST(SbShutdown, FreesEverySound) {
    for (const Storage& s : kStorages) {
        SCOPED_TRACE(s.machine);
        SoundSandbox box(s.machine);
        ASSERT_EQ(box.start(), 0);   // a first run leaves the header area in place
        ASSERT_NE(box.load("A.VOC", VocWriter().data(0xA5, 0, ramp(5000)).end().bytes()), nullptr);
        SbShutdown();
        // These baselines are taken with the driver shut down, after one full run, so the second
        // shutdown is compared with the same state.
        const int ems = mem::ems_live_handles(), xms = mem::xms_live_handles();
        const unsigned long conv = dos::coreleft();
        ASSERT_EQ(box.start(), 0);
        for (const char* n : {"A.VOC", "B.VOC", "C.VOC"}) ASSERT_NE(box.load(n, VocWriter().data(0xA5, 0, ramp(5000)).end().bytes()), nullptr);
        // The fourth sound is still playing when SbShutdown is called, so shutdown has to stop it
        // before freeing its storage. The test frees none of the four itself.
        ASSERT_EQ(PlayVoc(box.load("D.VOC", VocWriter().data(0xA5, 0, ramp(20000)).end().bytes()), 1), 0);
        pc::advance_ms(100);
        EXPECT_EQ(SbShutdown(), 0);
        EXPECT_EQ(VocPlaying(), 0);
        EXPECT_EQ(mem::ems_live_handles(), ems);
        EXPECT_EQ(mem::xms_live_handles(), xms);
        EXPECT_EQ(dos::coreleft(), conv);
    }
}

TEST(PlayVoc, EmsMappingIsKeptAcrossInterrupts) {
    SoundSandbox box("xms=0");
    ASSERT_EQ(box.start(), 0);
    // The main program's own handle, page 1 mapped at physical page 0 with a known byte.
    int16_t mine = EMSAllocate(2 * EMS_PAGE_SIZE);
    ASSERT_NE(mine, -1);
    auto* frame = static_cast<uint8_t*>(pc::MK_FP(EMSFrame(), 0));
    // EMS function 44h maps logical page BX of handle DX into the physical page in AL, here 0. The
    // returned AH is the status, 0 for success.
    auto map_mine = [&] {
        pc::Regs r;
        r.ax = 0x4400;
        r.bx = 1;
        r.dx = uint16_t(mine);
        pc::int86(0x67, r);
        return r.ah();
    };
    ASSERT_EQ(map_mine(), 0);
    // These two bytes lie in the program's own page. If another page is left in the frame, reading
    // them back gives something else.
    frame[0] = 0x5A;
    frame[1] = 0xA5;
    // The 60000 samples take four 16 KB EMS pages and eight buffers, so the interrupt handler has
    // to map different pages through the frame many times during the sound.
    const Bytes samples = ramp(60000, 1, 13);
    VocSound* v = box.load("A.VOC", VocWriter().data(0x9C, 0, samples).end().bytes());
    ASSERT_EQ(v->storage, VOC_EMS);
    // LoadVoc moved the frame; the program maps its page again before playing, and PlayVoc
    // leaves its mapping as it found it.
    ASSERT_EQ(map_mine(), 0);
    ASSERT_EQ(PlayVoc(v, 1), 0);
    ASSERT_EQ(frame[0], 0x5A);
    int checks = 0;
    while (VocPlaying()) {
        // Steps of 97 ms do not divide the 819 ms buffer time evenly, so the checks fall at
        // varying distances from the interrupts.
        pc::advance_ms(97);
        ASSERT_EQ(frame[0], 0x5A);
        ASSERT_EQ(frame[1], 0xA5);
        ++checks;
    }
    // Six seconds in steps of 97 ms gives about 60 checks. The lower bound makes sure that the
    // loop really watched the sound play.
    EXPECT_GT(checks, 20);
    // The handler must restore the program's page and still read the right data, so the samples
    // are compared as well as the frame.
    EXPECT_EQ(sound::sb_samples(), samples);
    // This handle belongs to the test and not to the sound module, so freeing sounds does not
    // release it.
    EMSFree(mine);
}

}  // namespace
