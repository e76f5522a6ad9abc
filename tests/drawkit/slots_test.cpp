// The player's sound slots: loading into a given or the first empty slot, the second look in the
// animation's directory, playing a slot, and the calls without a slot table.
#include "drawkit/slots.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/dos/dos.h"
#include "tests/drawkit/sound_fixture.h"

namespace {

using soundtest::SoundSandbox;
using vocfix::ramp;
using vocfix::VocWriter;

// Starts the sound side, then gives each test a table whose entries calloc has zeroed, so every
// slot begins null, which counts as empty.
struct SlotSandbox : SoundSandbox {
    SlotSandbox() {
        EXPECT_EQ(start(), 0);
        sound_slots = static_cast<VocSound**>(dos::calloc(SOUND_SLOTS, sizeof(VocSound*)));
        ::mkdir(host("ANIM").c_str(), 0755);
        // The two sounds differ in length, 400 samples against 100, so a loaded size tells which
        // was found.
        write_file("ANIM/BANG.VOC", VocWriter().data(0xA5, 0, ramp(400)).end().str());
        write_file("HERE.VOC", VocWriter().data(0xA5, 0, ramp(100)).end().str());
        // As the player's OpenAnimation leaves them for C:\ANIM\FILM.ROV.
        std::snprintf(anim_drive, sizeof anim_drive, "C:");
        std::snprintf(anim_dir, sizeof anim_dir, "\\ANIM\\");
    }
};

TEST(Slots, NoTableMeansNothingLoadsOrPlays) {
    SoundSandbox box;
    ASSERT_EQ(box.start(), 0);
    // The file exists, so the 0 from the load below comes from the null table and not from a
    // missing sound.
    box.write_file("HERE.VOC", VocWriter().data(0xA5, 0, ramp(100)).end().str());
    EXPECT_EQ(sound_slots, nullptr);
    EXPECT_EQ(LoadSlotSound("C:\\HERE.VOC", 3), 0);
    EXPECT_EQ(PlaySlotSound(3, 1), 0);
    EXPECT_EQ(VocPlaying(), 0);
}

TEST(Slots, ASoundNamedForASlotIsLookedForInTheAnimationsDirectory) {
    SlotSandbox box;
    EXPECT_EQ(LoadSlotSound("BANG.VOC", 3), 1);
    ASSERT_NE(sound_slots[3], nullptr);
    // A VOC data block has a 4-byte header and 2 bytes of rate and packing before its samples, and
    // a 1-byte terminator ends the file: 407 in all.
    EXPECT_EQ(sound_slots[3]->size, 400u + 6 + 1);
    // The first empty slot is not looked for there.
    EXPECT_EQ(LoadSlotSound("BANG.VOC", -1), 0);
    for (int i = 0; i < SOUND_SLOTS; ++i)
        if (i != 3) {
            EXPECT_EQ(sound_slots[i], nullptr) << i;
        }
    EXPECT_EQ(LoadSlotSound("HERE.VOC", -1), 1);
    EXPECT_NE(sound_slots[0], nullptr);
    EXPECT_EQ(LoadSlotSound("C:\\HERE.VOC", -1), 1);
    EXPECT_NE(sound_slots[1], nullptr);
}

TEST(Slots, AFailedLoadEmptiesTheSlotAndKeepsTheOldSound) {
    SlotSandbox box;
    ASSERT_EQ(LoadSlotSound("HERE.VOC", 7), 1);
    // The failed load clears the slot without freeing its sound, so this copy is the pointer left
    // to free it with.
    VocSound* old = sound_slots[7];
    EXPECT_EQ(LoadSlotSound("NONE.VOC", 7), 0);
    EXPECT_EQ(sound_slots[7], nullptr);
    EXPECT_EQ(FreeVoc(old), 0) << "still loaded";
    box.write_file("BAD.VOC", VocWriter().data(0xA5, 0, ramp(10)).end().str(3));
    EXPECT_EQ(LoadSlotSound("BAD.VOC", 8), 0);
    EXPECT_EQ(voc_error(), VOC_BAD_CHECK) << "found here: not looked for again";
    // HERE.VOC loads elsewhere in this test, so these zeros come from the slot numbers; of the
    // negative ones, -1 asks for the first empty slot and -2 is refused.
    EXPECT_EQ(LoadSlotSound("HERE.VOC", 256), 0);
    EXPECT_EQ(LoadSlotSound("HERE.VOC", -2), 0);
}

TEST(Slots, FullTableLoadsNothingForTheFirstEmptySlot) {
    SlotSandbox box;
    ASSERT_EQ(LoadSlotSound("HERE.VOC", 0), 1);
    // One loaded sound shared by all entries is enough, as a slot counts as taken when its pointer
    // is not null.
    for (int i = 1; i < SOUND_SLOTS; ++i) sound_slots[i] = sound_slots[0];
    EXPECT_EQ(LoadSlotSound("HERE.VOC", -1), 0);
}

TEST(Slots, PlaySlotSoundPlaysTheSlotsSound) {
    SlotSandbox box;
    ASSERT_EQ(LoadSlotSound("BANG.VOC", 12), 1);
    // An empty slot and a started sound both return 0, so VocPlaying tells them apart.
    EXPECT_EQ(PlaySlotSound(11, 1), 0);
    EXPECT_EQ(VocPlaying(), 0);
    EXPECT_EQ(PlaySlotSound(-1, 1), 0);
    EXPECT_EQ(PlaySlotSound(256, 1), 0);
    // The 2 is the number of times to play: 800 samples are expected, the ramp twice without a
    // gap.
    EXPECT_EQ(PlaySlotSound(12, 2), 0);
    EXPECT_EQ(VocPlaying(), 1);
    EXPECT_TRUE(soundtest::play_to_end());
    EXPECT_EQ(sound::sb_samples(), [] {
        vocfix::Bytes r = ramp(400);
        vocfix::Bytes two = r;
        two.insert(two.end(), r.begin(), r.end());
        return two;
    }());
    EXPECT_EQ(SetSoundVolume(200), 0);
    // 200 is 0xC8; its high four bits, 0xC, go to both the left and right halves of the register.
    EXPECT_EQ(sound::sb_mixer(0x22), 0xCC);
    EXPECT_EQ(SetSoundPan(255), 0);
    EXPECT_EQ(sound::sb_mixer(0x04), 0x0F);
}

}  // namespace
