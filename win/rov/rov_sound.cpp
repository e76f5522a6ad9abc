// Sound: WAV (RIFF WAVE through the multimedia file functions) and Creative Voice files loaded into
// the record's slots, played one at a time for all records through the wave-out device, with
// volume and pan. Sound file names are resolved by base name and extension in the animation's
// directory only, and every block length is checked against the file before it is copied.
#include <cstdio>
#include <cstring>

#include "win/rov/rov_internal.h"

namespace rovlib {

// Relies on the device count taken at start-up. Without a device the loaders still check a file's
// header, but they store the marker 1 in slot->data instead of a memory handle.
static bool has_device() { return lib().wave_devices > 0; }

// Brings a block's lock count down to zero, because each play locks the block again. Zero and the
// marker 1 are not handles and are skipped.
void unlock_fully(HGLOBAL h) {
    if (!h || h == 1) return;
    // The lock count fills one byte, so 256 rounds cover its maximum of 255. The flags are read
    // again each round, and an invalid handle ends the loop.
    for (int i = 0; i < 256; ++i) {
        UINT f = GlobalFlags(h);
        if ((f & GMEM_INVALID_HANDLE) || (f & GMEM_LOCKCOUNT) == 0) break;
        GlobalUnlock(h);
    }
}

// Shows only the file name, cut to 127 characters. With a format of at most 255 characters, the
// result fits the 600-byte buffer.
static void sound_error_box(UINT id, const char* path) {
    char fmt[257], text[600];
    if (LoadString(lib().instance, id, fmt, 256) == 0) return;
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    char shown[128];
    std::strncpy(shown, name, sizeof shown - 1);
    shown[sizeof shown - 1] = 0;
    wsprintf(text, fmt, shown);
    MessageBox(GetFocus(), text, "Rov Error", MB_OK | MB_ICONEXCLAMATION);
}

// The slot's `name` and `base` from a file name.
static void set_names(SoundSlot* slot, const char* file, const char* ext) {
    const char* name = file;
    for (const char* p = file; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    size_t n = 0;
    while (name[n] && name[n] != '.' && n < 8) ++n;
    std::memcpy(slot->base, name, n);
    slot->base[n] = 0;
    wsprintf(slot->name, "%s.%s", slot->base, ext);
}

// Joins the base name and extension of `name` with the directory of the last animation opened.
static void resolve_in_animation_dir(const char* name, char* out, size_t size) {
    const char* base = name;
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    make_path(out, size, lib().path_drive, lib().path_dir, base, "");
}

// Returns 0 with the slot filled, or -1 after showing a message. slot->data is written only on
// success, but the format and names may already have changed by the time a later check fails.
static int load_wav(SoundSlot* slot, const char* path) {
    char name[256];
    std::strncpy(name, path, sizeof name - 1);
    name[sizeof name - 1] = 0;
    HMMIO h = mmioOpen(name, nullptr, MMIO_READ | MMIO_ALLOCBUF);
    if (!h) {
        sound_error_box(12002, path);
        return -1;
    }
    // The shared way out for a damaged file: frees the block if there is one, closes the file,
    // shows the message and returns -1. The block must be unlocked first.
    auto corrupt = [&](HGLOBAL block) {
        if (block) GlobalFree(block);
        mmioClose(h, 0);
        sound_error_box(12003, path);
        return -1;
    };
    MMCKINFO riff{}, fmt{}, data{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) != 0) return corrupt(0);
    fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
    // 16 bytes are the 14 of the general wave format plus 2 for the bits per sample. A longer
    // chunk is accepted and its extra bytes are skipped by mmioAscend.
    if (mmioDescend(h, &fmt, &riff, MMIO_FINDCHUNK) != 0 || fmt.cksize < 16) return corrupt(0);
    uint8_t f[16];
    if (mmioRead(h, reinterpret_cast<HPSTR>(f), 16) != 16) return corrupt(0);
    PCMWAVEFORMAT pf;
    pf.wf.wFormatTag = rov_get16(f);
    pf.wf.nChannels = rov_get16(f + 2);
    pf.wf.nSamplesPerSec = rov_get32(f + 4);
    pf.wf.nAvgBytesPerSec = rov_get32(f + 8);
    pf.wf.nBlockAlign = rov_get16(f + 12);
    pf.wBitsPerSample = rov_get16(f + 14);
    if (pf.wf.wFormatTag != WAVE_FORMAT_PCM) return corrupt(0);
    slot->format = pf;
    set_names(slot, path, "wav");
    // With nothing to play on, the samples are not read and the data chunk is not checked. The
    // marker 1 records that the file was accepted.
    if (!has_device()) {
        slot->data = 1;
        mmioClose(h, 0);
        return 0;
    }
    // Leaves the format chunk, so that the search for the data chunk goes on among its siblings
    // inside the RIFF chunk.
    mmioAscend(h, &fmt, 0);
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    if (mmioDescend(h, &data, &riff, MMIO_FINDCHUNK) != 0 || data.cksize == 0) return corrupt(0);
    // The chunk must lie within the file before anything is allocated for it.
    const LONG file_end = mmioSeek(h, 0, SEEK_END);
    // The sum is made in 64 bits so that a huge chunk size cannot wrap round and pass. A chunk at
    // offset 44 with 1000 bytes needs a file of at least 1044. The seek goes back to the samples
    // after the size check moved to the end.
    if (file_end < 0 || int64_t(data.dwDataOffset) + data.cksize > file_end ||
        mmioSeek(h, LONG(data.dwDataOffset), SEEK_SET) != LONG(data.dwDataOffset))
        return corrupt(0);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, data.cksize);
    char* p = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
    if (!p) {
        if (block) GlobalFree(block);
        mmioClose(h, 0);
        error_box(12001);
        return -1;
    }
    if (mmioRead(h, p, LONG(data.cksize)) != LONG(data.cksize)) {
        GlobalUnlock(block);
        return corrupt(block);
    }
    GlobalUnlock(block);
    mmioClose(h, 0);
    // The header gets only its length here. The block is movable, so its address is filled in by
    // play_sound_slot once the block is locked.
    slot->header = WAVEHDR{};
    slot->header.dwBufferLength = data.cksize;
    slot->data = block;
    slot->reserved = 0;
    return 0;
}

// Reads the 26-byte header, then walks a list of blocks, each with one type byte and a three-byte
// length. Sound and silence are appended to one growing memory block, and the format in force at
// the end of the list applies to all of it.
static int load_voc(SoundSlot* slot, const char* path) {
    OFSTRUCT of;
    HFILE f = OpenFile(path, &of, OF_READ);
    if (f == HFILE_ERROR) {
        sound_error_box(12004, path);
        return -1;
    }
    HGLOBAL block = 0;
    DWORD total = 0;
    // Closes the file and frees whatever has been collected so far. The out-of-memory text has no
    // place for a file name, so it goes through error_box.
    auto fail = [&](UINT id) {
        if (block) GlobalFree(block);
        _lclose(f);
        if (id == 12001) error_box(id);
        else sound_error_box(id, path);
        return -1;
    };
    uint8_t head[26];
    static const char sig[] = "Creative Voice File\x1A";
    if (_lread(f, head, 26) != 26 || std::memcmp(head, sig, 20) != 0) return fail(12005);
    set_names(slot, path, "voc");
    if (!has_device()) {
        slot->data = 1;
        _lclose(f);
        return 0;
    }
    const LONG file_size = _llseek(f, 0, 2);
    _llseek(f, 26, 0);
    // 11025 Hz, 8-bit mono holds until a block sets a format. A silence block that comes first
    // needs these values to work out its length.
    PCMWAVEFORMAT fm;
    fm.wf.wFormatTag = WAVE_FORMAT_PCM;
    fm.wf.nChannels = 1;
    fm.wf.nSamplesPerSec = 11025;
    fm.wf.nAvgBytesPerSec = 11025;
    fm.wf.nBlockAlign = 1;
    fm.wBitsPerSample = 8;
    // Appends n bytes: read from the file, or filled with `fill` when from_file is false.
    auto append = [&](DWORD n, bool from_file, uint8_t fill) -> int {
        if (n == 0) return 0;
        // The sum is made in 64 bits, so it cannot wrap, and the total stays within a signed
        // 32-bit size.
        if (uint64_t(total) + n > 0x7FFFFFFF) return 12005;
        HGLOBAL nb = block ? GlobalReAlloc(block, total + n, GMEM_MOVEABLE)
                           : GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, total + n);
        // After a failed reallocation the old handle is still valid and still in block, so fail
        // can free it.
        if (!nb) return 12001;
        block = nb;
        // Locked anew for each append, since growing the block may have moved it.
        auto* p = static_cast<uint8_t*>(GlobalLock(block));
        if (!p) return 12001;
        int r = 0;
        if (from_file) {
            if (_hread(f, p + total, long(n)) != long(n)) r = 12005;
        } else {
            std::memset(p + total, fill, n);
        }
        GlobalUnlock(block);
        total += n;
        return r;
    };
    // Set by a type 8 block and cleared by the type 1 block that must come directly after it.
    // Another type, or the end of the list, in between makes the file corrupt.
    bool pending_extended = false;
    for (;;) {
        uint8_t bh[4] = {};
        UINT got = _lread(f, bh, 4);
        if (got == UINT(HFILE_ERROR)) return fail(12005);
        if (got == 0) {
            if (pending_extended) return fail(12005);
            break;  // the end of the file ends the block list
        }
        // The end marker is a single zero byte without a length, so a short read is accepted only
        // when the type byte is 0.
        if (got != 4 && bh[0] != 0) return fail(12005);
        const int type = bh[0];
        if (type == 0) {
            if (pending_extended) return fail(12005);
            break;
        }
        // The length is 24 bits with the low byte first: the bytes 02 01 00 give 258. It does not
        // include the four header bytes.
        const DWORD len = DWORD(bh[1]) | (DWORD(bh[2]) << 8) | (DWORD(bh[3]) << 16);
        const LONG here = _llseek(f, 0, 1);
        if (here < 0 || int64_t(here) + len > file_size) return fail(12005);
        if (pending_extended && type != 1) return fail(12005);
        uint8_t b[4];
        switch (type) {
            case 1: {
                if (len < 2 || _lread(f, b, 2) != 2) return fail(12005);
                // After an extended block its own time constant and pack byte do not count.
                if (!pending_extended && b[1] != 0) return fail(12006);
                if (!pending_extended) {
                    fm.wf.wFormatTag = WAVE_FORMAT_PCM;
                    fm.wf.nChannels = 1;
                    // The rate byte is at most 255, so the divisor is at least 1. A value of 165
                    // gives 1000000 / 91 = 10989 Hz.
                    fm.wf.nSamplesPerSec = 1000000 / (256 - b[0]);
                    fm.wf.nAvgBytesPerSec = fm.wf.nSamplesPerSec;
                    fm.wf.nBlockAlign = 1;
                    fm.wBitsPerSample = 8;
                }
                pending_extended = false;
                // Two bytes of the block were the rate and the packing, so the samples are the
                // remaining len - 2.
                if (int r = append(len - 2, true, 0)) return fail(UINT(r));
                break;
            }
            case 2:
                // A continuation block has no rate of its own: all its bytes are samples in the
                // format already in force.
                if (int r = append(len, true, 0)) return fail(UINT(r));
                break;
            case 3: {
                if (len < 3 || _lread(f, b, 3) != 3) return fail(12005);
                const uint32_t period = rov_get16(b);
                const uint32_t rate = 1000000 / (256 - b[2]);
                // The silence lasts period + 1 samples at its own rate, converted to bytes of the
                // current format. Period 999 with rate byte 156 is 1000 samples at 10000 Hz, which
                // makes 1000 * 11025 / 10000 = 1102 bytes in the starting format.
                const uint64_t bytes = uint64_t(period + 1) * fm.wf.nAvgBytesPerSec / rate;
                // Silence is limited to 60 seconds, so a few bytes in a file cannot ask for a very
                // large block.
                if (bytes > uint64_t(fm.wf.nAvgBytesPerSec) * 60) return fail(12005);
                // 0x80 is the midpoint of unsigned 8-bit samples, which is silence; zeros would be
                // the lowest level.
                if (int r = append(DWORD(bytes), false, 0x80)) return fail(UINT(r));
                // The block may be longer than the three bytes read, so the next header is found
                // from the stated length.
                _llseek(f, LONG(here + len), 0);
                break;
            }
            // These blocks add nothing to the sample data, and their contents are jumped over
            // unread.
            case 4: case 5: case 6: case 7:
                _llseek(f, LONG(here + len), 0);
                break;
            case 8: {
                if (len != 4 || _lread(f, b, 4) != 4) return fail(12005);
                if (b[2] != 0) return fail(12006);
                const uint32_t tc = rov_get16(b);
                if (b[3] == 0) {
                    fm.wf.nSamplesPerSec = 256000000 / (65536 - tc);
                    fm.wf.nChannels = 1;
                    fm.wf.nBlockAlign = 1;
                } else {
                    // In stereo the time constant covers both channels, hence half the mono
                    // dividend. With 54000 the result is 128000000 / 11536 = 11095, which
                    // snap_sample_rate turns into 11025 if the device offers that rate.
                    fm.wf.nSamplesPerSec = snap_sample_rate(128000000 / (65536 - tc));
                    fm.wf.nChannels = 2;
                    fm.wf.nBlockAlign = 2;
                }
                fm.wf.wFormatTag = WAVE_FORMAT_PCM;
                fm.wBitsPerSample = 8;
                fm.wf.nAvgBytesPerSec = fm.wf.nSamplesPerSec * fm.wf.nChannels;
                pending_extended = true;
                break;
            }
            default: return fail(12006);
        }
    }
    _lclose(f);
    slot->format = fm;
    slot->header = WAVEHDR{};
    slot->header.dwBufferLength = total;
    slot->data = block;
    slot->reserved = 0;
    return 0;
}

// Chooses the loader by the extension; `path` is already resolved.
static int load_by_extension(SoundSlot* slot, const char* path, bool* known) {
    const char* dot = find_last_char(path, '.');
    *known = true;
    if (dot && lstrcmpi(dot, ".wav") == 0) return load_wav(slot, path);
    if (dot && lstrcmpi(dot, ".voc") == 0) return load_voc(slot, path);
    *known = false;
    error_box(12000);
    return -1;
}

// Empties a slot first: a slot that is loaded again must not leak its block.
static void free_slot(SoundSlot* slot) {
    if (slot->data == 0) return;
    // The playing slot is a copy, so it is recognised by its memory handle. Playback has to stop
    // before the block is freed, because the device may still be reading from it.
    if (slot->data != 1 && lib().current_slot.data == slot->data) ROVSTOPSOUND();
    if (slot->data != 1) {
        unlock_fully(slot->data);
        GlobalFree(slot->data);
    }
    slot->data = 0;
}

// Returns 1 when the sound was loaded and 0 otherwise. The old sound is released before the new
// file is tried, so a failed load leaves the slot empty. Without a device nothing is touched.
int load_sound_slot(AnimationRecord* rec, const char* name, int slot) {
    if (!has_device() || !rec->sound_slots || slot < 0 || slot >= ROV_SOUND_SLOTS) return 0;
    SoundSlot* s = &rec->sound_slots[slot];
    free_slot(s);
    char path[256];
    resolve_in_animation_dir(name, path, sizeof path);
    bool known;
    int r = load_by_extension(s, path, &known);
    if (r != 0) s->data = 0;
    return r == 0 ? 1 : 0;
}

// Moves a rate to a nearby standard one if wave device 0 lists a format for it: 11000 to 16499
// becomes 11025, 16500 to 32999 becomes 22050, and 33000 to 54999 becomes 44100. Other rates, and
// all rates when there is no device, are returned unchanged.
uint32_t snap_sample_rate(uint32_t rate) {
    const DWORD caps = lib().wave_devices ? lib().wave_caps[0].dwFormats : 0;
    const uint32_t q = rate / 11000;
    if (q == 1 && rate < 16500) return (caps & 0x00F) ? 11025 : rate;
    if (q == 1 || q == 2) {
        if (rate < 33000) return (caps & 0x0F0) ? 22050 : rate;
    }
    if (q >= 1 && q <= 4) return (caps & 0xF00) ? 44100 : rate;
    return rate;
}

// Ends the current sound completely before opening the device for the new one, since one handle
// and one header serve all records. Returns -1 for a slot that is empty or holds only the marker
// 1.
static int play_sound_slot(SoundSlot* slot, uint16_t repeat, bool show_errors) {
    Library& L = lib();
    if (slot->data == 0 || slot->data == 1) return -1;
    L.sound_paused = 0;
    // The reset makes the driver give its buffer back. The header can be unprepared only after
    // that, and the block unlocked only after the header is unprepared.
    if (L.current_wave_out) waveOutReset(L.current_wave_out);
    if (L.current_slot.header.dwFlags & WHDR_PREPARED) {
        waveOutUnprepareHeader(L.current_wave_out, &L.current_slot.header, sizeof(WAVEHDR));
        unlock_fully(L.current_slot.data);
    }
    if (L.current_wave_out) {
        waveOutClose(L.current_wave_out);
        L.current_wave_out = 0;
    }
    HWAVEOUT h = 0;
    if (waveOutOpen(&h, WAVE_MAPPER, &slot->format.wf, reinterpret_cast<DWORD_PTR>(&WAVEOUTCALLBACK), 0,
                    CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        if (show_errors) error_box(12007);
        L.current_wave_out = 0;
        return -1;
    }
    L.current_wave_out = h;
    // The lock is held for as long as the sound plays, because the device reads from this address.
    // The next play or ROVSTOPSOUND releases it through unlock_fully.
    slot->header.lpData = static_cast<LPSTR>(GlobalLock(slot->data));
    slot->header.dwFlags &= ~(WHDR_DONE | WHDR_PREPARED | WHDR_INQUEUE);
    if (repeat > 1) {
        // The loop consists of a single buffer, so the same header marks both its beginning and
        // its end.
        slot->header.dwFlags |= WHDR_BEGINLOOP | WHDR_ENDLOOP;
        slot->header.dwLoops = repeat;
    }
    // The driver gets the header inside Library, not the caller's, so its address stays valid
    // until it is unprepared. The copy is made before preparing, so the prepared flag appears only
    // in current_slot, which is where the clean-up code tests it.
    L.current_slot = *slot;
    waveOutPrepareHeader(h, &L.current_slot.header, sizeof(WAVEHDR));
    waveOutWrite(h, &L.current_slot.header, sizeof(WAVEHDR));
    return 0;
}

// Failures stay silent here, whereas ROVPLAYSOUND shows a message when the device cannot be
// opened.
void play_slot(AnimationRecord* rec, int slot, uint16_t repeat) {
    if (!has_device() || !rec->sound_slots || slot < 0 || slot >= ROV_SOUND_SLOTS) return;
    play_sound_slot(&rec->sound_slots[slot], repeat, false);
}

// The level pair from the pan: the file's pan 0 is left, 255 right.
static void pan_levels(uint16_t pan) {
    Library& L = lib();
    if (pan < 128) {
        L.left_level = 255;
        L.right_level = uint16_t((pan * 257 + 64) / 128);
    } else if (pan == 128) {
        L.left_level = L.right_level = 255;
    } else {
        L.right_level = 255;
        L.left_level = uint16_t(((255 - pan) * 259 + 64) / 128);
    }
    if (L.left_level > 255) L.left_level = 255;
    if (L.right_level > 255) L.right_level = 255;
}

// Packs the left level in the low 16 bits and the right in the high 16. The volume must not exceed
// 257, since 255 * 257 = 65535 just fills one half. The call also replaces the shared levels with
// those for this pan.
DWORD volume_value(uint16_t volume, uint16_t pan) {
    pan_levels(pan);
    const Library& L = lib();
    DWORD left = DWORD(L.left_level) * volume, right = DWORD(L.right_level) * volume;
    return (right << 16) | left;
}

// Hands the levels to the device, only when the value changed.
static void apply_levels(UINT id) {
    Library& L = lib();
    DWORD left = DWORD(L.left_level) * L.sound_volume, right = DWORD(L.right_level) * L.sound_volume;
    DWORD v = (right << 16) | left;
    // The comparison is with the last value sent from here, so a volume changed elsewhere is not
    // noticed.
    if (v == L.volume_cache) return;
    L.volume_cache = v;
    waveOutSetVolume(id, v);
}

static void set_pan_level(UINT id, uint16_t pan) {
    pan_levels(pan > 255 ? 255 : pan);
    apply_levels(id);
}

static void set_volume_level(UINT id, uint16_t volume) {
    lib().sound_volume = volume > 255 ? 255 : volume;
    apply_levels(id);
}

// The id of the open device; false when no device is open.
static bool open_device_id(UINT* id) {
    Library& L = lib();
    // The device was opened through the wave mapper, so the real id has to be asked from the open
    // handle.
    return L.current_wave_out && waveOutGetID(L.current_wave_out, id) == MMSYSERR_NOERROR;
}

// The record is not used, because volume belongs to the one shared device. When no device is open
// the value is neither stored nor applied; the same goes for pan in set_record_pan.
void set_record_volume(AnimationRecord*, uint16_t volume) {
    UINT id;
    if (open_device_id(&id)) set_volume_level(id, volume);
}

void set_record_pan(AnimationRecord*, uint16_t pan) {
    UINT id;
    if (open_device_id(&id)) set_pan_level(id, pan);
}

// Releases the sounds but not the slot array itself.
void free_sound_slots(AnimationRecord* rec) {
    if (!rec->sound_slots) return;
    for (int i = 0; i < ROV_SOUND_SLOTS; ++i) free_slot(&rec->sound_slots[i]);
}

}  // namespace rovlib

using namespace rovlib;

extern "C" int ROVLOADSOUND(SoundSlot* slot, char* name) {
    if (!slot || !name) return -1;
    // The caller's slot may never have been cleared: only a block that exists is freed, so a
    // loaded slot does not leak and a fresh one is simply emptied.
    if (slot->data == 1 || (slot->data != 0 && !(GlobalFlags(slot->data) & GMEM_INVALID_HANDLE))) free_slot(slot);
    slot->reserved = 0;
    slot->data = 0;
    char path[256];
    std::strncpy(path, name, sizeof path - 1);
    path[sizeof path - 1] = 0;
    // A name that cannot be found is looked for in the directory of the last animation opened.
    // The caller's buffer has no known size, so the joined name is not copied back into it.
    OFSTRUCT of;
    // The name is tried as given first. The fallback needs a stored drive or directory, so it is
    // skipped until an animation has set one.
    if (OpenFile(path, &of, OF_EXIST) == HFILE_ERROR && (lib().path_drive[0] || lib().path_dir[0])) {
        char joined[256];
        resolve_in_animation_dir(path, joined, sizeof joined);
        // The joined path is taken over only if that file exists; otherwise an error message names
        // the file the caller asked for.
        if (OpenFile(joined, &of, OF_EXIST) != HFILE_ERROR) std::memcpy(path, joined, sizeof path);
    }
    bool known;
    return load_by_extension(slot, path, &known);
}

extern "C" int ROVPLAYSOUND(SoundSlot* slot, WORD repeat) {
    if (!has_device() || !slot) return -1;
    return play_sound_slot(slot, repeat, true);
}

// With no open device this returns 0 and changes nothing. play_sound_slot clears the paused flag,
// so the first toggle after a start always pauses.
extern "C" int ROVTOGGLEPAUSESOUND() {
    Library& L = lib();
    if (!has_device()) return -1;
    if (!L.current_wave_out) return 0;
    if (L.sound_paused) waveOutRestart(L.current_wave_out);
    else waveOutPause(L.current_wave_out);
    L.sound_paused = !L.sound_paused;
    return 0;
}

// Follows the same order as play_sound_slot: reset, unprepare, unlock, close. The sample block is
// not freed, since it still belongs to its slot and can be played again.
extern "C" int ROVSTOPSOUND() {
    Library& L = lib();
    if (!has_device()) return -1;
    if (L.current_wave_out) waveOutReset(L.current_wave_out);
    if (L.current_slot.header.dwFlags & WHDR_PREPARED) {
        waveOutUnprepareHeader(L.current_wave_out, &L.current_slot.header, sizeof(WAVEHDR));
        unlock_fully(L.current_slot.data);
    }
    if (L.current_wave_out) waveOutClose(L.current_wave_out);
    L.current_wave_out = 0;
    // Clearing the copy also drops its handle, so free_slot no longer takes that block for the one
    // being played.
    L.current_slot = SoundSlot{};
    return 0;
}

// Stops whatever is playing, even if it came from another slot, and then frees the given one. A
// null slot just stops the sound.
extern "C" int ROVFREESOUND(SoundSlot* slot) {
    ROVSTOPSOUND();
    if (slot) free_slot(slot);
    return 0;
}

extern "C" int ROVSETVOLUME(WORD volume) {
    set_record_volume(nullptr, volume);
    return 0;
}

extern "C" int ROVSETPAN(WORD pan) {
    set_record_pan(nullptr, pan);
    return 0;
}

extern "C" void WAVEOUTCALLBACK(HWAVEOUT hwo, UINT msg, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    Library& L = lib();
    // The handle is cleared only if it is the one being closed, so a close message from an earlier
    // device cannot wipe a newer handle.
    if (msg == WOM_CLOSE) {
        if (L.current_wave_out == hwo) L.current_wave_out = 0;
    } else {
        // Messages other than close just record the handle. The end of a sound does no clean-up
        // here: the header stays prepared and the block locked until the next play or stop.
        L.current_wave_out = hwo;
    }
}
