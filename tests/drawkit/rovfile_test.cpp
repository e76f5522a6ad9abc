// The ROV format module: header bytes of every version, chunk placement, loop bodies and the
// key-frame and row-delta count rules.
#include <gtest/gtest.h>

#include <vector>

#include "drawkit/rovfile.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The multi-byte fields are little-endian and the whole header is compared as one run of bytes, so
// a moved or swapped field shows up. Frames 0x1234 must appear as 34h 12h at offset 8, and width
// 640 (0280h) as 80h 02h at offset 12.
TEST(RovHeader, WritesVersion6FieldByField) {
    AnimationHeader h;
    h.mode = 26;
    h.hints = HINT_AUTOPLAY | HINT_MODE_ONCE;
    h.delay = 3;
    h.frames = 0x1234;
    h.extra = 1;
    h.width = 640;
    h.height = 480;
    h.colors = 32768;
    h.data_size = 0x01020304;
    h.table_offset = 0xA0B0C0D0;
    uint8_t out[ROV_HEADER_SIZE];
    rov_write_header(h, out);
    const Bytes want = {0x52, 0x4F, 26, 6, 0x02, 0x80, 3, 0, 0x34, 0x12, 1, 0, 0x80, 0x02, 0xE0, 0x01,
                        0x00, 0x80, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0};
    EXPECT_EQ(Bytes(out, out + ROV_HEADER_SIZE), want);

    // On success the parser returns the length of the header it took; a refusal comes back as one
    // of the ROV_HDR_ codes.
    AnimationHeader back;
    ASSERT_EQ(rov_parse_header(out, sizeof out, back), int(ROV_HEADER_SIZE));
    EXPECT_EQ(back.mode, 26);
    EXPECT_EQ(back.hints, h.hints);
    EXPECT_EQ(back.frames, 0x1234);
    EXPECT_EQ(back.colors, 32768);
    EXPECT_EQ(back.data_size, 0x01020304u);
    EXPECT_EQ(back.table_offset, 0xA0B0C0D0u);
}

TEST(RovHeader, OlderVersionsTakeSizeFromTheModeTable) {
    struct Case {
        uint8_t mode, version;
        uint16_t width, height, colors, extra;
    } cases[] = {
        {5, 5, 640, 350, 16, 1},
        {7, 4, 320, 200, 256, 0},
        {11, 3, 640, 480, 16, 0},
    };
    for (const Case& c : cases) {
        // The older layout is 12 bytes: delay at offset 4, frames at 6 and a four-byte data size
        // at 8, so 10h 20h 00h 00h reads as 0x2010. It has no room for width, height or colours,
        // which must follow from the mode byte, nor for hints and table offset, which must come
        // out as 0.
        const Bytes file = {0x52, 0x4F, c.mode, c.version, 7, 0, 9, 0, 0x10, 0x20, 0, 0};
        AnimationHeader h;
        ASSERT_EQ(rov_parse_header(file.data(), file.size(), h), int(ROV_OLD_HEADER_SIZE)) << int(c.version);
        EXPECT_EQ(h.delay, 7);
        EXPECT_EQ(h.frames, 9);
        EXPECT_EQ(h.data_size, 0x2010u);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_EQ(h.colors, c.colors);
        EXPECT_EQ(h.extra, c.extra) << "version " << int(c.version);
        EXPECT_EQ(h.hints, 0);
        EXPECT_EQ(h.table_offset, 0u);
    }
}

TEST(RovHeader, RefusesBadHeaders) {
    Bytes good(ROV_HEADER_SIZE, 0);
    good[0] = 0x52;
    good[1] = 0x4F;
    good[3] = 6;
    AnimationHeader h;
    // The version 7 row has only 12 bytes and still expects the version code, so an unknown
    // version is reported as such and not as a short header. With three bytes the version itself
    // is absent, and the result is ROV_HDR_SHORT.
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
    } cases[] = {
        {"magic", {0x4F, 0x52, 26, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         ROV_HDR_BAD_MAGIC},
        {"version 2", {0x52, 0x4F, 26, 2, 0, 0, 0, 0, 0, 0, 0, 0}, ROV_HDR_BAD_VERSION},
        {"version 7", {0x52, 0x4F, 26, 7, 0, 0, 0, 0, 0, 0, 0, 0}, ROV_HDR_BAD_VERSION},
        {"version 6 cut at 25 bytes", Bytes(good.begin(), good.end() - 1), ROV_HDR_SHORT},
        {"version 5 cut at 11 bytes", {0x52, 0x4F, 5, 5, 0, 0, 0, 0, 0, 0, 0}, ROV_HDR_SHORT},
        {"three bytes", {0x52, 0x4F, 5}, ROV_HDR_SHORT},
    };
    for (const Case& c : cases) EXPECT_EQ(rov_parse_header(c.bytes.data(), c.bytes.size(), h), c.result) << c.what;
    // The same bytes with the last one kept are accepted, so the 25-byte row above fails for its
    // length alone.
    EXPECT_EQ(rov_parse_header(good.data(), good.size(), h), int(ROV_HEADER_SIZE));
}

TEST(RovChunks, PlacementRules) {
    // The two tables are independent: types 0, 4 and 9 belong to deltas only, 3, 5 and 14 to the
    // prologue only, and 8 and 12 to neither.
    const bool prologue[ROV_CHUNK_TYPES] = {0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1};
    const bool delta[ROV_CHUNK_TYPES] = {1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0};
    for (unsigned t = 0; t < ROV_CHUNK_TYPES; ++t) {
        EXPECT_EQ(rov_chunk_in_prologue(t), prologue[t]) << "type " << t;
        EXPECT_EQ(rov_chunk_in_delta(t), delta[t]) << "type " << t;
    }
    // Type numbers beyond the table must answer false rather than index past its end.
    EXPECT_FALSE(rov_chunk_in_prologue(15));
    EXPECT_FALSE(rov_chunk_in_delta(255));
}

TEST(RovChunks, LoopBodyAndItsShortEnds) {
    // A body is a flags word and a signed target, then a jump word if flag bit 0 is set and a
    // count word if bit 1 is set. Flags 2 with 01 00 04 00 therefore gives target 1 and count 4,
    // with jump left at 0.
    struct Case {
        Bytes body;
        int result;
        uint16_t jump, count;
        int16_t target;
    } cases[] = {
        {{0x03, 0, 0xFE, 0xFF, 5, 0, 9, 0}, 0, 5, 9, -2},
        {{0x00, 0, 2, 0}, 0, 0, 0, 2},
        {{0x02, 0, 1, 0, 4, 0}, 0, 0, 4, 1},
        {{}, ROV_PRO_EOF_LOOP_FLAGS, 0, 0, -1},
        {{0x01}, ROV_PRO_EOF_LOOP_FLAGS, 0, 0, -1},
        {{0x01, 0, 3}, ROV_PRO_EOF_LOOP_TARGET, 0, 0, -1},
        {{0x01, 0, 3, 0, 1}, ROV_PRO_EOF_LOOP_JUMP, 0, 0, 3},
        {{0x03, 0, 3, 0, 1, 0}, ROV_PRO_EOF_LOOP_COUNT, 1, 0, 3},
    };
    for (const Case& c : cases) {
        RovCursor in(c.body.data(), c.body.size());
        LoopDescriptor l;
        EXPECT_EQ(rov_parse_loop(in, l), c.result);
        if (c.result == 0) {
            EXPECT_EQ(l.jump, c.jump);
            EXPECT_EQ(l.count, c.count);
            EXPECT_EQ(l.target, c.target);
            // Nothing may be left over: a flag that is misread would leave an optional word
            // unread.
            EXPECT_EQ(in.left, 0u);
        }
    }
    LoopDescriptor hold = rov_hold_loop(4);
    EXPECT_EQ(hold.target, 4);
    EXPECT_EQ(hold.flags, LOOP_WAIT_CLICK | LOOP_WAIT_ENTER);
    EXPECT_EQ(rov_header_delay(0), 2);
    EXPECT_EQ(rov_header_delay(5), 5);
}

TEST(RovCoding, CountsAndPixelUnits) {
    // Key frame: FFh repeats twice, 00h is one literal, both 16-bit run forms decode alike.
    struct Key {
        // The low byte alone decides: 80h and above is a run of 257 minus the byte, below that a
        // literal of the byte plus one. D5h (213) gives 44 and 7Fh gives 128.
        uint16_t element;
        bool run;
        unsigned length;
    } keys[] = {{0x00FF, true, 2}, {0x0000, false, 1}, {0x007F, false, 128},
                {0xFF81, true, 128}, {0x0081, true, 128}, {0xFFD5, true, 44}};
    for (const Key& k : keys) {
        EXPECT_EQ(kf_is_run(k.element), k.run) << std::hex << k.element;
        EXPECT_EQ(kf_length(k.element), k.length) << std::hex << k.element;
    }
    EXPECT_EQ(kf_run_count_word(128), 0xFF81);
    EXPECT_EQ(kf_run_count_word(2), 0xFFFF);
    EXPECT_EQ(kf_run_count_byte(2), 0xFF);
    // Row delta: FFh is a run of one, 81h of 127.
    EXPECT_EQ(rd_run_length(0xFF), 1u);
    EXPECT_EQ(rd_run_length(0x81), 127u);
    // Row-delta runs count from 256, not 257 as in key frames: 256 - 3 = FDh. Mixing up the two
    // rules makes each run one pixel unit too long or too short.
    EXPECT_EQ(rd_run_count(3), 0xFD);

    // With 16 colours two pixels share a byte and an odd count rounds up, so three pixels take 2
    // bytes. Two colours use the same packing, not eight pixels to a byte.
    struct Unit {
        uint16_t colors;
        size_t element, literal3;
    } units[] = {{32768, 2, 6}, {256, 1, 3}, {16, 1, 2}, {2, 1, 2}};
    for (const Unit& u : units) {
        EXPECT_EQ(rov_element_bytes(u.colors), u.element) << u.colors;
        EXPECT_EQ(rov_literal_bytes(u.colors, 3), u.literal3) << u.colors;
    }
    EXPECT_EQ(rov_frame_table_bytes(1), 5u);
    EXPECT_EQ(rov_mode_geometry(26).width, 640);
    EXPECT_EQ(rov_mode_geometry(26).colors, 32768);
    // Modes outside the table, negative ones included, are reported by a colour count of 0.
    EXPECT_EQ(rov_mode_geometry(30).colors, 0);
    EXPECT_EQ(rov_mode_geometry(-1).colors, 0);
}

TEST(RovCursor, NeverReadsPastItsBytes) {
    const uint8_t data[] = {1, 2, 3};
    RovCursor c(data, 3);
    EXPECT_EQ(c.word(), 0x0201);
    // Only one byte is left, so the four-byte read yields 0 and clears ok. The failure sticks: the
    // next byte() gives 0, not the remaining 3.
    EXPECT_EQ(c.dword(), 0u);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.byte(), 0);
}

}  // namespace
