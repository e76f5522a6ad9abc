// OpenAnimation: versions, short and missing files, the header fields kept, the default extension.
#include "tests/drawkit/player_fixture.h"

namespace {

using namespace playtest;

// A small 256-colour animation of `version` with header delay `delay`.
Bytes small_file(uint8_t version, uint16_t delay, uint16_t extra_jumps = 0) {
    Pix a(8, 4, 256, 1), b(8, 4, 256, 2);
    std::vector<std::pair<int, int>> jumps;
    for (uint16_t j = 0; j < extra_jumps; ++j) jumps.push_back({1, 2});
    rovtest::RovFile f = rovtest::make_animation({a, b}, {}, jumps);
    f.version = version;
    f.delay = delay;
    f.mode = 7;
    if (version < 5) f.deltas.pop_back();   // no wrap delta before version 5
    return f.build();
}

Bytes cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

TEST_F(Player, OpenTable) {
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
        uint16_t extra, delay;
    } cases[] = {
        {"version 2", small_file(2, 3), OPEN_BAD_VERSION, 0, 0},
        {"version 3", small_file(3, 3), 0, 0, 3},
        {"version 4", small_file(4, 3), 0, 0, 3},
        {"version 5", small_file(5, 3), 0, 1, 3},
        {"version 6", small_file(6, 3, 2), 0, 3, 3},
        {"version 7", small_file(7, 3), OPEN_BAD_VERSION, 0, 0},
        {"delay 0 becomes 2", small_file(6, 0), 0, 1, 2},
        {"old header, delay 0", small_file(4, 0), 0, 0, 2},
        {"25 bytes", cut(small_file(6, 3), 25), OPEN_SHORT, 0, 0},
    };
    for (const Case& c : cases) {
        start(-1);
        put("A.ROV", c.bytes);
        EXPECT_EQ(OpenAnimation("C:\\A.ROV", &rec), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_GE(rec.fd, 0) << c.what;
            EXPECT_EQ(rec.header.extra, c.extra) << c.what;
            EXPECT_EQ(rec.header.delay, c.delay) << c.what;
            EXPECT_EQ(rec.header.frames, 1) << c.what;
            EXPECT_EQ(rec.header.mode, 7) << c.what;
            // The prologue begins behind the header: 12 bytes for the older versions.
            EXPECT_EQ(dos::lseek(rec.fd, 0, dos::SEEK_CUR_), rec.header.version == 6 ? 26 : 12) << c.what;
            if (rec.header.version < 6) {
                EXPECT_EQ(rec.header.hints, 0);
                EXPECT_EQ(rec.header.table_offset, 0u);
            }
        } else {
            EXPECT_EQ(rec.fd, -1) << c.what << ": the file is closed again";
        }
        EXPECT_EQ(CloseAnimation(&rec), 0);
    }
}

TEST_F(Player, OpenNamesAndFailures) {
    start(-1);
    put("NAME.rov", small_file(6, 2));
    put("NAME.X", small_file(5, 7));
    ASSERT_EQ(OpenAnimation("C:\\NAME", &rec), 0) << "no extension: NAME.rov";
    EXPECT_EQ(rec.header.version, 6);
    CloseAnimation(&rec);
    ASSERT_EQ(OpenAnimation("C:\\NAME.X", &rec), 0) << "an extension is kept";
    EXPECT_EQ(rec.header.version, 5);
    CloseAnimation(&rec);
    // A long name is used whole, never cut to another file's name.
    put("animation_long.rov", small_file(6, 4));
    put("animatio.rov", small_file(3, 9));
    ASSERT_EQ(OpenAnimation("C:\\animation_long", &rec), 0);
    EXPECT_EQ(rec.header.delay, 4);
    CloseAnimation(&rec);

    EXPECT_EQ(OpenAnimation("C:\\MISSING.ROV", &rec), OPEN_NO_FILE);
    EXPECT_EQ(rec.fd, -1);
    // The wrong magic word is refused by stepping, not by opening.
    Bytes bad = small_file(6, 2);
    bad[0] = 'X';
    put("MAGIC.ROV", bad);
    EXPECT_EQ(OpenAnimation("C:\\MAGIC.ROV", &rec), 0);
    CloseAnimation(&rec);

    // No display mode set: the key frame has no driver to go to.
    ASSERT_EQ(OpenAnimation("C:\\NAME", &rec), 0);
    EXPECT_EQ(LoadAnimation(&rec, 0), LOAD_PROLOGUE);
    CloseAnimation(&rec);

    start(-1, "", false);
    EXPECT_EQ(OpenAnimation("C:\\NAME", &rec), OPEN_NO_PLAYER) << "InitPlayer was not called";
    EXPECT_EQ(rec.fd, -1);
    EXPECT_EQ(CloseAnimation(&rec), 0);
}

}  // namespace
