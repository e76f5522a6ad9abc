// The DOS player's sound slots: 256 far pointers to loaded VOC sounds, and the slot calls the
// animation reader and the stepping code use.
#pragma once

#include "drawkit/path.h"
#include "drawkit/voc.h"

constexpr int SOUND_SLOTS = 256;

// The slot table of the player's state: NULL until InitPlayer allocates it (256 zeroed pointers);
// an entry NULL is an empty slot.
extern VocSound** sound_slots;
// Drive and directory of the animation opened last (the player's OpenAnimation sets them), where
// LoadSlotSound looks again for a sound file it did not find.
extern char anim_drive[MAXDRIVE];
extern char anim_dir[MAXDIR];

int LoadSlotSound(const char* name, int slot);
int PlaySlotSound(int slot, int plays);
int SetSoundVolume(int volume);
int SetSoundPan(int pan);
