// VOC sounds: loading into XMS, EMS or one conventional block, the block walk that fills the DMA
// buffers (voc_fill), playback (PlayVoc) and the card's interrupt handler, which starts the buffer
// prepared before it and then refills the other one.
//
// The walk keeps one invariant: the read position is always `size - left` bytes from the first
// block, whatever the storage. Every block header and body is measured against `left`, so a
// truncated or lying file ends the sound instead of reading past the samples.
#include "drawkit/voc.h"

#include <algorithm>
#include <cstring>

#include "drawkit/ems.h"
#include "drawkit/sblaster.h"
#include "drawkit/xms.h"
#include "platform/dos/dos.h"

namespace {

constexpr char kSignature[20] = {'C', 'r', 'e', 'a', 't', 'i', 'v', 'e', ' ', 'V', 'o', 'i', 'c', 'e',
                                 ' ', 'F', 'i', 'l', 'e', 0x1A};
constexpr unsigned kHeaderSize = 26;
constexpr unsigned kTransfer = 4096;
constexpr unsigned kHeaderArea = 14;
constexpr uint8_t kSilence = 0x80;

// Block types.
constexpr int VOC_END = 0, VOC_DATA = 1, VOC_MORE = 2, VOC_SILENCE = 3, VOC_MARKER = 4, VOC_TEXT = 5,
              VOC_REPEAT = 6, VOC_REPEAT_END = 7, VOC_EXTENDED = 8;

// DSP commands and mixer bits of the output.
constexpr int DSP_TIME_CONSTANT = 0x40;
constexpr int DSP_SPEAKER_ON = 0xD1;
constexpr int DSP_BLOCK_SIZE = 0x48;
constexpr int DSP_HIGH_SPEED = 0x91;
constexpr int MIXER_OUTPUT = 0x0E;
constexpr uint8_t MIXER_STEREO = 0x02;
// Output commands by packing: a new block (with the ADPCM reference byte) and a continuation.
constexpr uint8_t kStartNew[4] = {0x14, 0x75, 0x77, 0x17};
constexpr uint8_t kStartMore[4] = {0x14, 0x74, 0x76, 0x16};

struct VocState {
    VocSound* sounds = nullptr;   // list of loaded sounds
    VocSound* playing = nullptr;  // the sound being played
    uint16_t marker = 0;
    int error = 0;
    uint8_t* header = nullptr;    // 14 bytes of conventional memory for block headers from XMS/EMS
};
VocState& vs() {
    static VocState s;
    return s;
}

[[maybe_unused]] const bool registered = (pc::Machine::on_reset([] { vs() = VocState{}; }), true);

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get24(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16); }

bool valid(const VocSound* s) {
    for (const VocSound* v = vs().sounds; v; v = v->next_sound)
        if (v == s) return s->tag[0] == VOC_TAG1 && s->tag[1] == VOC_TAG2;
    return false;
}

// Saves the EMS page mapping for the lifetime of the guard when the sound lives in EMS, so the
// interrupted or calling code finds its mapping unchanged.
class EmsMapGuard {
public:
    explicit EmsMapGuard(const VocSound* s) : on_(s->storage == VOC_EMS && sb.ems_save) {
        if (!on_) return;
        pc::Regs r;
        r.ax = 0x4E00;
        r.es_ptr = sb.ems_save;
        pc::int86(0x67, r);
    }
    ~EmsMapGuard() {
        if (!on_) return;
        pc::Regs r;
        r.ax = 0x4E01;
        r.ds_ptr = sb.ems_save;
        pc::int86(0x67, r);
    }
    EmsMapGuard(const EmsMapGuard&) = delete;
    EmsMapGuard& operator=(const EmsMapGuard&) = delete;

private:
    bool on_;
};

uint32_t walk_pos(const VocSound* s) { return s->size - s->left; }

// Keeps the storage's own position field in step with `left`.
void sync_position(VocSound* s) {
    if (s->storage == VOC_CONVENTIONAL) s->position = s->data + walk_pos(s);
    else s->offset = walk_pos(s);
}

void move_on(VocSound* s, uint32_t n) {
    s->left -= std::min(n, s->left);
    sync_position(s);
}

// Copies n bytes from the read position into dst and moves past them; false when the storage
// refuses the copy.
bool take(VocSound* s, uint8_t* dst, uint32_t n) {
    uint32_t pos = walk_pos(s);
    bool ok = true;
    switch (s->storage) {
    case VOC_CONVENTIONAL: std::memcpy(dst, s->data + pos, n); break;
    case VOC_XMS: ok = n == 0 || XMSCopy(n, 0, xms_far(dst), int16_t(s->handle), pos) == 0; break;
    case VOC_EMS: {
        int failed = 0;
        if (n) EMSCopy(n, 0, ems_far(dst), int16_t(s->handle), pos, &failed);
        ok = failed == 0;
        break;
    }
    default: ok = false; break;
    }
    move_on(s, n);
    return ok;
}

// Reads up to 14 header bytes at the read position without moving; the rest of the area is 0.
// Returns the bytes there.
uint32_t peek_header(VocSound* s, uint8_t* h) {
    uint32_t n = std::min<uint32_t>(kHeaderArea, s->left);
    std::memset(h, 0, kHeaderArea);
    if (n == 0) return 0;
    uint32_t pos = walk_pos(s);
    bool ok = true;
    switch (s->storage) {
    case VOC_CONVENTIONAL: std::memcpy(h, s->data + pos, n); break;
    case VOC_XMS: ok = XMSCopy(n, 0, xms_far(h), int16_t(s->handle), pos) == 0; break;
    case VOC_EMS: {
        int failed = 0;
        EMSCopy(n, 0, ems_far(h), int16_t(s->handle), pos, &failed);
        ok = failed == 0;
        break;
    }
    default: ok = false; break;
    }
    return ok ? n : 0;
}

// The sound ends with this buffer state.
int end_sound(VocSound* s, VocBuffer* st, int result) {
    st->type = 0;
    st->bytes = 0;
    st->to_come = 0;
    s->left = 0;
    sync_position(s);
    return result;
}

// Puts the first samples of a data block of `samples` bytes into the state's buffer.
bool fill_samples(VocSound* s, VocBuffer* st, uint32_t samples) {
    uint32_t n = std::min<uint32_t>(samples, sb.bufsize);
    st->to_come = samples - n;
    st->bytes = uint16_t(n);
    return take(s, st->buffer, n);
}

// The next part of a block that goes on into the following buffer: copied samples, or silence.
bool fill_more(VocSound* s, VocBuffer* st) {
    uint32_t n = std::min<uint32_t>(st->to_come, sb.bufsize);
    st->to_come -= n;
    st->bytes = uint16_t(n);
    st->continuation = 1;
    if (st->type == VOC_SILENCE) {
        std::memset(st->buffer, kSilence, n);
        return true;
    }
    return take(s, st->buffer, n);
}

void mixer_stereo(bool on) {
    uint8_t v = mixer_read(MIXER_OUTPUT);
    mixer_write(MIXER_OUTPUT, on ? (v | MIXER_STEREO) : (v & ~MIXER_STEREO));
}

// Starts the DSP on the state's buffer (the DMA controller is already programmed).
void start_output(const VocBuffer& b) {
    uint16_t count = uint16_t(b.bytes - 1);
    if (b.type == VOC_EXTENDED) {
        if (b.stereo) mixer_stereo(true);
        dsp_write(DSP_BLOCK_SIZE, count & 0xFF);
        dsp_write(count >> 8, -1);
        dsp_write(DSP_HIGH_SPEED, -1);
        return;
    }
    // A type-2 block continues the ADPCM data before it: no new reference byte.
    const uint8_t* cmds = (b.continuation || b.type == VOC_MORE) ? kStartMore : kStartNew;
    dsp_write(cmds[b.packing & 3], count & 0xFF);
    dsp_write(count >> 8, -1);
}

void program_buffer(const VocBuffer& b) {
    uint32_t phys = pc::phys_addr(b.buffer);
    program_dma(uint16_t(phys), uint8_t((phys >> 16) & 0x0F), uint16_t(b.bytes - 1));
}

void free_samples(VocSound* s) {
    switch (s->storage) {
    case VOC_CONVENTIONAL: dos::farfree(s->data); break;
    case VOC_EMS: EMSFree(int16_t(s->handle)); break;
    case VOC_XMS: XMSFree(int16_t(s->handle)); break;
    default: break;
    }
    s->storage = VOC_NOWHERE;
    s->data = s->position = nullptr;
}

// Copies the file from the current position into an XMS or EMS handle through the transfer
// buffer; every move is rounded up to an even count (the handle has room for it).
int copy_to_handle(int fd, VocSound* s, uint8_t* buf) {
    for (uint32_t done = 0; done < s->size;) {
        unsigned want = unsigned(std::min<uint32_t>(kTransfer, s->size - done));
        int got = dos::read(fd, buf, want);
        if (got != int(want)) return VOC_NO_FILE;
        uint32_t even = (uint32_t(got) + 1) & ~1u;
        if (s->storage == VOC_XMS) {
            if (XMSCopy(even, int16_t(s->handle), done, 0, xms_far(buf)) != 0) return VOC_NO_MEMORY;
        } else {
            int failed = 0;
            EMSCopy(even, int16_t(s->handle), done, 0, ems_far(buf), &failed);
            if (failed) return VOC_NO_MEMORY;
        }
        done += uint32_t(got);
    }
    return VOC_OK;
}

// Reads the samples (the file from `first` on) into XMS, else EMS, else one conventional block.
// Returns an error code; on failure nothing stays allocated. A handle that cannot take the copy
// gives way to the next storage, which reads the samples again from the first block.
int load_samples(int fd, uint32_t first, VocSound* s) {
    auto* buf = static_cast<uint8_t*>(dos::malloc(kTransfer));
    if (!buf) return VOC_NO_MEMORY;
    int err = VOC_NO_MEMORY;
    const uint32_t room = (s->size + 15) & ~1u;
    for (uint16_t kind : {VOC_XMS, VOC_EMS}) {
        if (err != VOC_NO_MEMORY || !vs().header || !(kind == VOC_XMS ? sb.xms_ok : sb.ems_ok)) continue;
        int16_t h = kind == VOC_XMS ? XMSAllocate(room) : EMSAllocate(room);
        if (h == -1) continue;
        s->handle = uint16_t(h);
        s->storage = kind;
        err = dos::lseek(fd, long(first), dos::SEEK_SET_) == long(first) ? copy_to_handle(fd, s, buf) : VOC_NO_FILE;
        if (err) free_samples(s);
    }
    if (err == VOC_NO_MEMORY) {
        auto* data = static_cast<uint8_t*>(dos::farmalloc(std::max<uint32_t>(s->size, 1)));
        if (data && dos::lseek(fd, long(first), dos::SEEK_SET_) != long(first)) {
            dos::farfree(data);
            data = nullptr;
            err = VOC_NO_FILE;
        }
        if (data) {
            s->data = s->position = data;
            s->storage = VOC_CONVENTIONAL;
            err = VOC_OK;
            for (uint32_t done = 0; done < s->size && err == VOC_OK;) {
                unsigned want = unsigned(std::min<uint32_t>(0x8000, s->size - done));
                if (dos::read(fd, data + done, want) != int(want)) err = VOC_NO_FILE;
                done += want;
            }
            if (err) free_samples(s);
        }
    }
    dos::free(buf);
    return err;
}

}  // namespace

int voc_error() { return vs().error; }
uint16_t voc_marker() { return vs().marker; }

// ------------------------------------------------------------------------------------------------
// Loading and freeing.

VocSound* LoadVoc(const char* path) {
    VocState& v = vs();
    v.error = VOC_OK;
    int fd = path ? dos::open(path, dos::O_RDONLY_ | dos::O_BINARY_) : -1;
    if (fd < 0) {
        v.error = VOC_NO_FILE;
        return nullptr;
    }
    auto fail = [&](int code) -> VocSound* {
        dos::close(fd);
        v.error = code;
        return nullptr;
    };
    uint8_t head[kHeaderSize];
    if (dos::read(fd, head, kHeaderSize) != int(kHeaderSize)) return fail(VOC_SHORT);
    if (std::memcmp(head, kSignature, sizeof kSignature) != 0) return fail(VOC_NOT_VOC);
    uint16_t first = get16(head + 20), version = get16(head + 22), check = get16(head + 24);
    if (uint16_t(~version - check) != 0xEDCC) return fail(VOC_BAD_CHECK);
    // The first block must lie inside the file: behind the header, at most at its end.
    long file_size = dos::lseek(fd, 0, dos::SEEK_END_);
    if (first < kHeaderSize || file_size < 0 || first > file_size ||
        dos::lseek(fd, first, dos::SEEK_SET_) != long(first))
        return fail(VOC_BAD_OFFSET);

    // The header area for walks in XMS and EMS is taken once, ahead of the record.
    if (sb.started && !v.header) v.header = static_cast<uint8_t*>(dos::malloc(kHeaderArea));
    auto* s = static_cast<VocSound*>(dos::calloc(1, sizeof(VocSound)));
    if (!s) return fail(VOC_NO_MEMORY);
    s->tag[0] = VOC_TAG1;
    s->tag[1] = VOC_TAG2;
    s->size = uint32_t(file_size - first);
    s->storage = VOC_NOWHERE;
    if (sb.started) {
        int err = load_samples(fd, first, s);
        if (err) {
            dos::free(s);
            return fail(err);
        }
    }
    dos::close(fd);
    s->next_sound = v.sounds;
    v.sounds = s;
    return s;
}

int FreeVoc(VocSound* sound) {
    VocState& v = vs();
    if (!sound || !valid(sound)) return -1;
    for (VocSound** p = &v.sounds; *p; p = &(*p)->next_sound)
        if (*p == sound) {
            *p = sound->next_sound;
            break;
        }
    if (v.playing == sound) {   // the output stops before its samples go
        StopVoc();
        v.playing = nullptr;
    }
    if (sb.started) free_samples(sound);
    sound->tag[0] = sound->tag[1] = 0;
    dos::free(sound);
    return 0;
}

void free_all_voc() {
    while (vs().sounds) FreeVoc(vs().sounds);
}

// ------------------------------------------------------------------------------------------------
// The block walk.

int voc_fill(VocSound* s, VocBuffer* st) {
    EmsMapGuard guard(s);
    uint8_t local[kHeaderArea];
    uint8_t* h = (s->storage == VOC_CONVENTIONAL || !vs().header) ? local : vs().header;
    st->stereo = 0;
    for (;;) {
        uint32_t have = peek_header(s, h);
        if (have == 0) return end_sound(s, st, 0);   // the data ends here
        int type = h[0];
        uint32_t len = get24(h + 1);
        st->type = int16_t(type);
        switch (type) {
        case VOC_END:
            if (s->plays > 0) --s->plays;
            if (s->plays == 0) return end_sound(s, st, 0);
            s->left = s->size;
            sync_position(s);
            continue;
        case VOC_DATA: {
            if (have < 6 || len < 2 || h[5] > 3) return end_sound(s, st, 0);
            st->time_constant = h[4];
            st->packing = h[5];
            move_on(s, 6);
            uint32_t samples = std::min(len - 2, s->left);
            if (samples == 0) continue;          // an empty block plays nothing
            return fill_samples(s, st, samples) ? 0 : end_sound(s, st, 0);
        }
        case VOC_MORE: {
            if (have < 4) return end_sound(s, st, 0);
            move_on(s, 4);
            uint32_t samples = std::min(len, s->left);
            if (samples == 0) continue;
            return fill_samples(s, st, samples) ? 0 : end_sound(s, st, 0);
        }
        case VOC_SILENCE: {
            if (have < 7) return end_sound(s, st, 0);
            uint32_t count = uint32_t(get16(h + 4)) + 1;
            st->time_constant = h[6];
            st->packing = 0;
            move_on(s, 7);
            uint32_t n = std::min<uint32_t>(count, sb.bufsize);
            st->to_come = count - n;
            st->bytes = uint16_t(n);
            std::memset(st->buffer, kSilence, n);
            return 0;
        }
        case VOC_MARKER:
            if (have < 6) return end_sound(s, st, 0);
            st->marker = get16(h + 4);
            move_on(s, 6);
            continue;
        case VOC_TEXT:
            if (have < 4) return end_sound(s, st, 0);
            move_on(s, 4 + len);
            continue;
        case VOC_REPEAT:
            if (have < 6) return end_sound(s, st, 0);
            s->repeat_count = get16(h + 4);
            move_on(s, 6);
            if (s->storage == VOC_CONVENTIONAL) s->repeat_position = s->position;
            s->repeat_offset = walk_pos(s);
            continue;
        case VOC_REPEAT_END:
            if (have < 4) return end_sound(s, st, 0);
            if (s->repeat_count == 0) {
                move_on(s, 4);
            } else {
                --s->repeat_count;
                s->left = s->size - std::min(s->repeat_offset, s->size);
                sync_position(s);
            }
            continue;
        case VOC_EXTENDED: {
            if (sb.version < 0x300) return end_sound(s, st, -1);
            if (have < 14 || h[8] != VOC_DATA) return end_sound(s, st, 0);
            uint32_t data_len = get24(h + 9);
            if (data_len < 2 || h[6] > 3) return end_sound(s, st, 0);
            st->time_constant = h[5];
            st->packing = h[6];
            st->stereo = h[7] == 1 ? 1 : 0;
            move_on(s, 8 + 6);
            uint32_t samples = std::min(data_len - 2, s->left);
            if (samples == 0) continue;
            return fill_samples(s, st, samples) ? 0 : end_sound(s, st, 0);
        }
        default: return end_sound(s, st, 0);
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Playback.

int PlayVoc(VocSound* sound, int plays) {
    VocState& v = vs();
    if (!sound || !valid(sound)) return VOC_INVALID;
    if (!sb.started) return 0;
    StopVoc();
    v.playing = nullptr;
    VocSound* s = sound;
    s->plays = uint16_t(std::clamp(plays, 1, 0xFFFF));   // 0 plays once
    s->left = s->size;
    sync_position(s);
    s->repeat_count = 0;
    s->current = VocBuffer{};
    s->next = VocBuffer{};
    s->current.buffer = sb.buffer[0];
    s->next.buffer = sb.buffer[1];

    if (voc_fill(s, &s->current) == -1) return VOC_FIRST_BLOCK;
    v.marker = s->current.marker;
    if (s->current.type == 0) return VOC_NOTHING;

    if (s->current.to_come > 0) {
        int type = s->current.type;
        if (type != VOC_DATA && type != VOC_MORE && type != VOC_SILENCE && type != VOC_EXTENDED)
            return VOC_NO_CONTINUE;
        s->next = s->current;
        s->next.buffer = sb.buffer[1];
        EmsMapGuard guard(s);
        if (!fill_more(s, &s->next)) s->next.type = 0;
    } else if (s->left > 0) {
        // The time constant and packing carry over into a continuation block.
        s->next.continuation = 0;
        s->next.time_constant = s->current.time_constant;
        s->next.packing = s->current.packing;
        s->next.marker = s->current.marker;
        if (voc_fill(s, &s->next) == -1) return VOC_SECOND_BUFFER;
        if (s->next.bytes == 0) s->next.type = 0;
    } else {
        s->next.type = 0;
    }

    v.playing = s;
    program_buffer(s->current);
    dsp_write(DSP_TIME_CONSTANT, s->current.time_constant);
    dsp_write(DSP_SPEAKER_ON, -1);
    sb_unmask_line();   // a request latched before now meets the playing flag clear
    sb.playing = 1;
    if (s->current.type != VOC_EXTENDED && sb.version >= 0x300 && (mixer_read(MIXER_OUTPUT) & MIXER_STEREO))
        mixer_stereo(false);   // left over from a stereo sound that was stopped
    start_output(s->current);
    return 0;
}

void sb_interrupt(pc::Regs& r) {
    VocState& v = vs();
    pc::inp(uint16_t(sb.base + 0x0E));
    VocSound* s = v.playing;
    if (!sb.playing || !s) {
        pc::call_far(sb.old_vector, r);
        return;
    }
    if (s->next.type == 0) {   // the sound has ended
        sb.playing = 0;
        v.playing = nullptr;
        if (sb.version >= 0x300) mixer_stereo(false);
        sb_mask_line();
        sb_eoi();
        return;
    }
    if (s->current.stereo && !s->next.stereo) mixer_stereo(false);
    uint8_t* played = s->current.buffer;
    s->current = s->next;
    s->next = s->current;
    s->next.buffer = played;
    v.marker = s->current.marker;

    program_buffer(s->current);
    if (!s->current.continuation) dsp_write(DSP_TIME_CONSTANT, s->current.time_constant);
    start_output(s->current);

    if (s->next.to_come > 0) {
        EmsMapGuard guard(s);
        if (!fill_more(s, &s->next)) s->next.type = 0;
    } else if (s->left > 0) {
        s->next.continuation = 0;
        if (voc_fill(s, &s->next) == -1 || s->next.bytes == 0) s->next.type = 0;
    } else {
        s->next.type = 0;
    }
    sb_eoi();
}
