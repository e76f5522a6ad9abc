// The ROV animation file format: header reading and writing, the mode geometry the format relies on,
// chunk placement rules and the loop chunk body.
#include "drawkit/rovfile.h"

// Turns header bytes into an AnimationHeader and back, and answers which chunk types may stand
// where. rov_parse_header gets the size from rov_header_size, then fills what an older layout
// lacks through rov_mode_geometry and rov_old_extra, so callers see one form for versions 3 to 6.
// Nothing here keeps state; rov_parse_loop advances the caller's cursor.
size_t rov_header_size(uint8_t version) {
    if (version == 6) return ROV_HEADER_SIZE;
    if (version >= ROV_OLDEST_VERSION && version < 6) return ROV_OLD_HEADER_SIZE;
    return 0;
}

void rov_write_header(const AnimationHeader& h, uint8_t out[ROV_HEADER_SIZE]) {
    rov_put16(out + 0, h.magic);
    out[2] = h.mode;
    out[3] = h.version;
    rov_put16(out + 4, h.hints);
    rov_put16(out + 6, h.delay);
    rov_put16(out + 8, h.frames);
    rov_put16(out + 10, h.extra);
    rov_put16(out + 12, h.width);
    rov_put16(out + 14, h.height);
    rov_put16(out + 16, h.colors);
    rov_put32(out + 18, h.data_size);
    rov_put32(out + 22, h.table_offset);
}

uint16_t rov_old_extra(uint8_t version) { return version == 5 ? 1 : 0; }

// On failure h is left untouched, because it is cleared only after the magic, version and length
// checks. Four bytes reach the version, which decides the full length: 20 bytes are too short for
// version 6 but enough for version 5.
int rov_parse_header(const uint8_t* buf, size_t len, AnimationHeader& h) {
    if (len < 4) return ROV_HDR_SHORT;
    if (rov_get16(buf) != ROV_MAGIC) return ROV_HDR_BAD_MAGIC;
    uint8_t version = buf[3];
    size_t size = rov_header_size(version);
    if (size == 0) return ROV_HDR_BAD_VERSION;
    if (len < size) return ROV_HDR_SHORT;
    h = AnimationHeader{};
    h.magic = ROV_MAGIC;
    h.mode = buf[2];
    h.version = version;
    if (version == 6) {
        h.hints = rov_get16(buf + 4);
        h.delay = rov_get16(buf + 6);
        h.frames = rov_get16(buf + 8);
        h.extra = rov_get16(buf + 10);
        h.width = rov_get16(buf + 12);
        h.height = rov_get16(buf + 14);
        h.colors = rov_get16(buf + 16);
        h.data_size = rov_get32(buf + 18);
        h.table_offset = rov_get32(buf + 22);
    } else {
        // A mode outside the table gives zero size and colours, and parsing still succeeds.
        RovModeGeometry g = rov_mode_geometry(h.mode);
        h.hints = 0;
        h.delay = rov_get16(buf + 4);
        h.frames = rov_get16(buf + 6);
        h.data_size = rov_get32(buf + 8);
        h.extra = rov_old_extra(version);
        h.width = g.width;
        h.height = g.height;
        h.colors = g.colors;
        h.table_offset = 0;
    }
    return int(size);
}

RovModeGeometry rov_mode_geometry(int mode) {
    if (mode < 0 || mode >= ROV_MODE_COUNT) return {0, 0, 0};
    return kRovModes[mode];
}

bool rov_chunk_in_prologue(unsigned type) {
    switch (type) {
    case CH_END: case CH_PALETTE: case CH_KEY_FRAME: case CH_SOUND_FILE: case CH_SOUND:
    case CH_VOLUME_PAN: case CH_LOOP: case CH_EVENT: case CH_SOUND_REPEAT: case CH_TITLE:
        return true;
    default:
        return false;
    }
}

// Unlike the prologue, a delta may carry CH_DELAY and the two delta codings, but no key frame,
// sound file or title.
bool rov_chunk_in_delta(unsigned type) {
    switch (type) {
    case CH_LINEAR_DELTA: case CH_END: case CH_PALETTE: case CH_DELAY: case CH_SOUND:
    case CH_VOLUME_PAN: case CH_ROW_DELTA: case CH_LOOP: case CH_EVENT: case CH_SOUND_REPEAT:
        return true;
    default:
        return false;
    }
}

// Fields the flags leave out keep their defaults; after a failure, those already read stay set.
int rov_parse_loop(RovCursor& in, LoopDescriptor& loop) {
    loop = LoopDescriptor{};
    if (!in.has(2)) return ROV_PRO_EOF_LOOP_FLAGS;
    loop.flags = in.word();
    if (!in.has(2)) return ROV_PRO_EOF_LOOP_TARGET;
    loop.target = int16_t(in.word());
    if (loop.flags & LOOP_JUMP) {
        if (!in.has(2)) return ROV_PRO_EOF_LOOP_JUMP;
        loop.jump = in.word();
    }
    // Count follows the target directly when there is no jump: flags 2 makes a 6-byte body, flags
    // 3 an 8-byte one.
    if (loop.flags & LOOP_COUNT) {
        if (!in.has(2)) return ROV_PRO_EOF_LOOP_COUNT;
        loop.count = in.word();
    }
    return 0;
}
