// The DOS player's sound slots.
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

int LoadSlotSound(const char*, int) { return 0; }
int PlaySlotSound(int, int) { return 0; }
int SetSoundVolume(int volume) { return SbSetVolume(volume); }
int SetSoundPan(int pan) { return SbSetPan(pan); }
