// The DOS player's sound slots: the table itself is the player's (InitPlayer allocates it), the
// slot calls load a sound into a slot, play it, and pass volume and balance to the driver.
#include "drawkit/slots.h"

#include "drawkit/sblaster.h"

VocSound** sound_slots = nullptr;
char anim_drive[MAXDRIVE];
char anim_dir[MAXDIR];

namespace {

[[maybe_unused]] const bool registered = (pc::Machine::on_reset([] {
                                              sound_slots = nullptr;
                                              anim_drive[0] = 0;
                                              anim_dir[0] = 0;
                                          }),
                                          true);

}  // namespace

// A sound file not found under its own name is looked for once more in the directory of the
// animation opened last, but only for a slot the caller named.
int LoadSlotSound(const char* name, int slot) {
    if (!sound_slots || !name) return 0;
    if (slot < -1 || slot >= SOUND_SLOTS) return 0;
    const bool named = slot >= 0;
    if (!named) {
        for (int i = 0; i < SOUND_SLOTS && slot < 0; ++i)
            if (!sound_slots[i]) slot = i;
        if (slot < 0) return 0;
    }
    VocSound* s = LoadVoc(name);
    if (!s && voc_error() == VOC_NO_FILE && named) {
        char path[MAXPATH];
        makepath(path, anim_drive, anim_dir, name, nullptr);
        s = LoadVoc(path);
    }
    sound_slots[slot] = s;
    return s ? 1 : 0;
}

int PlaySlotSound(int slot, int plays) {
    if (!sound_slots || slot < 0 || slot >= SOUND_SLOTS || !sound_slots[slot]) return 0;
    return PlayVoc(sound_slots[slot], plays);
}

int SetSoundVolume(int volume) { return SbSetVolume(volume); }
int SetSoundPan(int pan) { return SbSetPan(pan); }
