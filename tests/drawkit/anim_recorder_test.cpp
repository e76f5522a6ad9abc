// The ROV recorder end to end on a test screen: files decoded by the independent reader, the
// documented byte sequences, the delay and palette chunks, and the failure results.
#include "tests/support/temp_dir.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "drawkit/anim.h"
#include "drawkit/globals.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tests/support/fake_screen.h"
#include "tests/support/rov_reader.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class Recorder : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testdir::scratch("rec_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        pc::Machine::reset("drive.C=" + dir_.string());
        dos::fault::clear();
        fatal_error = 0;
        animation_frame_time = 2;
    }
    void TearDown() override {
        fatal_error = 0;
        dos::fault::clear();
    }
    std::string host(const char* name) const { return (dir_ / name).string(); }
    Bytes file(const char* name) const { return rovcheck::load_file(host(name)); }
    rovcheck::Animation decode(const char* name) const {
        rovcheck::Animation a;
        std::string err = rovcheck::read_rov_file(host(name), a);
        EXPECT_EQ(err, "");
        return a;
    }
    fs::path dir_;
};

// Scribbles a deterministic change on the screen: rectangles of values in the mode's unit.
void scribble(fakescreen::Screen& s, std::mt19937& rng, uint16_t mask) {
    int shapes = 1 + int(rng() % 6);
    for (int k = 0; k < shapes; ++k) {
        int x0 = int(rng() % unsigned(s.width)), y0 = int(rng() % unsigned(s.height));
        int w = 1 + int(rng() % 90), h = 1 + int(rng() % 40);
        bool noisy = rng() % 2;
        uint16_t v = uint16_t(rng()) & mask;
        for (int y = y0; y < y0 + h && y < s.height; ++y)
            for (int x = x0; x < x0 + w && x < s.width; ++x) s.at(x, y) = noisy ? uint16_t(rng()) & mask : v;
    }
}

TEST_F(Recorder, EveryImageDecodesBackInEachColourDepth) {
    struct Case {
        int mode;
        uint16_t mask;
    } cases[] = {{26, 0x7FFF}, {7, 0xFF}, {11, 0x0F}};
    for (const Case& c : cases) {
        fakescreen::Screen& s = fakescreen::install(c.mode);
        std::mt19937 rng(unsigned(c.mode));
        scribble(s, rng, c.mask);
        std::vector<std::vector<uint16_t>> shown{s.pixels};
        ASSERT_EQ(BeginAnimation("C:\\DEPTH.ROV"), 0) << c.mode;
        EXPECT_EQ(s.pixels, shown[0]) << "the progress line is taken off again";
        for (int i = 0; i < 6; ++i) {
            if (i != 3) scribble(s, rng, c.mask);  // image 5 equals image 4
            shown.push_back(s.pixels);
            ASSERT_EQ(SnapShot(), 0) << c.mode;
            EXPECT_EQ(s.pixels, shown.back());
        }
        ASSERT_EQ(EndAnimation(), 0);
        rovcheck::Animation a = decode("DEPTH.ROV");
        EXPECT_EQ(a.mode, c.mode);
        EXPECT_EQ(a.frames, 6);
        EXPECT_EQ(a.extra, 1);
        EXPECT_EQ(a.colors, info.colors);
        ASSERT_EQ(a.images.size(), shown.size());
        for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(a.images[i], shown[i]) << c.mode << " image " << i + 1;
        EXPECT_EQ(a.wrapped, shown[0]) << "the wrap delta gives back image 1";
        EXPECT_EQ(a.deltas[3].length, 1u) << "an unchanged image is the end byte alone";
        // The prologue: a palette chunk below 32768 colours (count byte 0 at 256), none above.
        bool palette = !a.prologue.empty() && a.prologue[0].type == 2;
        EXPECT_EQ(palette, c.mode != 26);
        if (c.mode == 7) {
            EXPECT_EQ(a.prologue[0].body[0], 0);
        }
        if (c.mode == 11) {
            EXPECT_EQ(a.prologue[0].body[0], 16);
        }
        // One row read and one row write per row and image (no per-pixel driver calls).
        EXPECT_LE(s.row_calls, long(2 * s.height * 7));
    }
}

TEST_F(Recorder, OneImageAnimation) {
    fakescreen::Screen& s = fakescreen::install(26);
    for (int x = 0; x < s.width; ++x) s.at(x, 0) = 0x1234;  // a row of 640 equal pixels: five runs of 128
    ASSERT_EQ(BeginAnimation("C:\\ONE.ROV"), 0);
    ASSERT_EQ(EndAnimation(), 0);
    rovcheck::Animation a = decode("ONE.ROV");
    EXPECT_EQ(a.frames, 0);
    EXPECT_EQ(a.extra, 1);
    EXPECT_EQ(a.data_size, 1u);
    ASSERT_EQ(a.table.size(), 1u);
    EXPECT_EQ(a.deltas[0].length, 1u);
    EXPECT_EQ(a.delay, 2);
    EXPECT_EQ(a.hints, 0);
    EXPECT_EQ(a.width, 640);
    EXPECT_EQ(a.height, 480);
    // The recorder writes run counts in the sign-extended form.
    ASSERT_GE(a.key_counts.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.key_counts[size_t(i)], 0xFF81);
    Bytes f = file("ONE.ROV");
    // The file ends: end byte of the wrap delta, the table chunk with its one entry.
    ASSERT_GE(f.size(), 6u);
    uint32_t wrap_at = uint32_t(f.size() - 6);
    EXPECT_EQ(Bytes(f.end() - 6, f.end()),
              (Bytes{1, 12, uint8_t(wrap_at), uint8_t(wrap_at >> 8), uint8_t(wrap_at >> 16), uint8_t(wrap_at >> 24)}));
}

TEST_F(Recorder, DeltaBytesOfSmallChanges) {
    fakescreen::Screen& s = fakescreen::install(26);
    ASSERT_EQ(BeginAnimation("C:\\SMALL.ROV"), 0);
    s.at(0, 0) = 0x0ABC;
    ASSERT_EQ(SnapShot(), 0);
    s.at(300, 5) = 0x0001;
    ASSERT_EQ(SnapShot(), 0);
    ASSERT_EQ(EndAnimation(), 0);
    rovcheck::Animation a = decode("SMALL.ROV");
    Bytes f = file("SMALL.ROV");
    auto delta = [&](int k) {
        const rovcheck::Delta& d = a.deltas[size_t(k)];
        return Bytes(f.begin() + d.offset, f.begin() + d.offset + d.length);
    };
    // Only (0, 0): chunk 9, one packet (skip 0, literal 1, the value), the closing 0, the end byte.
    EXPECT_EQ(delta(0), (Bytes{9, 1, 0, 0, 1, 0xBC, 0x0A, 0, 0, 1}));
    // Only (300, 5): the word -5, then packets (255, 0) and (45, 1 value).
    EXPECT_EQ(delta(1), (Bytes{9, 0xFB, 0xFF, 2, 0, 255, 0, 45, 1, 1, 0, 0, 0, 1}));
    // The wrap delta takes both changes back: rows 0 and 5 (a gap of four rows between).
    EXPECT_EQ(a.wrapped, a.images[0]);
    EXPECT_EQ(a.images[2][size_t(5) * 640 + 300], 1);
}

TEST_F(Recorder, DelayChunksFollowAnimationFrameTime) {
    fakescreen::install(7);
    ASSERT_EQ(BeginAnimation("C:\\DELAY.ROV"), 0);
    const int delays[] = {5, 5, 2, 2};
    for (int d : delays) {
        animation_frame_time = d;
        ASSERT_EQ(SnapShot(), 0);
    }
    ASSERT_EQ(EndAnimation(), 0);
    rovcheck::Animation a = decode("DELAY.ROV");
    const int want[] = {5, -1, 2, -1};  // -1: no delay chunk
    for (int k = 0; k < 4; ++k) {
        int got = -1;
        for (const rovcheck::Chunk& c : a.deltas[size_t(k)].chunks)
            if (c.type == 4) got = c.body[0] | (c.body[1] << 8);
        EXPECT_EQ(got, want[k]) << "delta " << k + 1;
    }
    EXPECT_EQ(a.delay, 2);
}

TEST_F(Recorder, PaletteChunksOnlyForChanges) {
    fakescreen::Screen& s = fakescreen::install(7);
    s.palette[3] = 10;
    ASSERT_EQ(BeginAnimation("C:\\PAL.ROV"), 0);
    s.palette[3 * 200 + 1] = 77;  // changed: a palette chunk before the row data
    s.at(1, 1) = 3;
    ASSERT_EQ(SnapShot(), 0);
    s.palette[6] = 1;             // changed and undone before the next SnapShot: nothing
    s.palette[6] = 0;
    ASSERT_EQ(SnapShot(), 0);
    ASSERT_EQ(EndAnimation(), 0);
    rovcheck::Animation a = decode("PAL.ROV");
    ASSERT_EQ(a.palette.size(), 768u);
    EXPECT_EQ(a.palette[3], 10);
    ASSERT_EQ(a.deltas[0].chunks.size(), 2u);
    EXPECT_EQ(a.deltas[0].chunks[0].type, 2);
    EXPECT_EQ(a.deltas[0].chunks[0].body[0], 0);
    EXPECT_EQ(a.deltas[0].chunks[0].body[1 + 3 * 200 + 1], 77);
    EXPECT_EQ(a.deltas[0].chunks[1].type, 9);
    EXPECT_TRUE(a.deltas[1].chunks.empty());
}

TEST_F(Recorder, TableHoldsAtMost6499Deltas) {
    // A 32768-colour mode; the test screen is cut to 4 x 2 pixels to keep 6499 deltas quick.
    fakescreen::Screen& s = fakescreen::install(26);
    s.width = 4;
    s.height = 2;
    s.pixels.assign(8, 0);
    info.maxx = 3;
    info.maxy = 1;
    ASSERT_EQ(BeginAnimation("C:\\MANY.ROV"), 0);
    for (int i = 0; i < 6499; ++i) {
        s.at(i % 4, (i / 4) % 2) = uint16_t(i);
        ASSERT_EQ(SnapShot(), 0) << i;
    }
    EXPECT_EQ(SnapShot(), SNAP_FAILED) << "the last table line is the wrap delta's";
    ASSERT_EQ(EndAnimation(), 0);
    rovcheck::Animation a = decode("MANY.ROV");
    EXPECT_EQ(a.frames, 6499);
    EXPECT_EQ(a.table.size(), 6500u);
    EXPECT_EQ(a.wrapped, a.images[0]);
}

TEST_F(Recorder, FailureResults) {
    fakescreen::install(26);
    // The file cannot be created.
    EXPECT_EQ(BeginAnimation("C:\\NO\\SUCH\\DIR\\X.ROV"), ANIM_NO_FILE);
    EXPECT_EQ(BeginAnimation(("C:\\" + std::string(5000, 'N') + ".ROV").c_str()), ANIM_NO_FILE);
    // fatal_error set after creating it.
    fatal_error = 1;
    EXPECT_EQ(BeginAnimation("C:\\FATAL.ROV"), ANIM_NO_FILE);
    fatal_error = 0;
    // A short header write.
    dos::fault::short_write(1, 10);
    EXPECT_EQ(BeginAnimation("C:\\SHORT.ROV"), ANIM_WRITE_FAILED);
    dos::fault::clear();
    // After the failures nothing stays open: a fresh recording works.
    ASSERT_EQ(BeginAnimation("C:\\OK.ROV"), 0);
    // No memory for the delta's buffers: 1, and the next SnapShot works again.
    fakescreen::screen().at(1, 1) = 5;
    dos::fault::fail_alloc(1);
    EXPECT_EQ(SnapShot(), SNAP_FAILED);
    dos::fault::clear();
    EXPECT_EQ(anim_header.frames, 0);
    ASSERT_EQ(SnapShot(), 0);
    EXPECT_EQ(anim_header.frames, 1);
    std::mt19937 rng(3);
    for (uint16_t& p : fakescreen::screen().pixels) p = uint16_t(rng() & 0x7FFF);
    // The delta's bytes fill the output buffer and cannot be written (the handle has gone):
    // SnapShot fails and frames stays.
    int fd = anim_fd;
    dos::close(fd);
    EXPECT_EQ(SnapShot(), SNAP_FAILED);
    EXPECT_EQ(anim_header.frames, 1);
    // The recording can still be ended; every write failed, so bit 0 is set.
    EXPECT_EQ(EndAnimation(), END_WRITE_FAILED);
    EXPECT_EQ(anim_fd, -1);
    // fatal_error after the header rewrite sets bit 0; the file is closed all the same.
    ASSERT_EQ(BeginAnimation("C:\\LATE.ROV"), 0);
    fatal_error = 1;
    EXPECT_EQ(EndAnimation(), END_WRITE_FAILED);
    fatal_error = 0;
    EXPECT_EQ(anim_fd, -1);
    EXPECT_FALSE(fs::exists(dir_ / "LATE.ROV")) << "a recording that failed is not kept";
    // A directory of the animation's name stays; the recording fails at its end.
    fs::create_directories(dir_ / "DIR.ROV");
    ASSERT_EQ(BeginAnimation("C:\\DIR.ROV"), 0);
    EXPECT_EQ(EndAnimation(), END_WRITE_FAILED);
    EXPECT_TRUE(fs::is_directory(dir_ / "DIR.ROV"));
    // Nothing but that directory is left: no temporary file of any recording.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"DIR.ROV"}));
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Records three small images as the converters do: a failed SnapShot is followed by EndAnimation.
// Gives 0 when every call succeeded.
int record_three(fakescreen::Screen& s) {
    std::mt19937 rng(7);
    scribble(s, rng, 0x7FFF);
    if (BeginAnimation("C:\\ANIM.ROV") != 0) return 1;
    int failed = 0;
    for (int i = 0; i < 2 && failed == 0; ++i) {
        scribble(s, rng, 0x7FFF);
        failed = SnapShot();
    }
    return EndAnimation() | failed;
}

// A full disk or a write that fails or comes up short, at every byte and every write of a small
// animation: each run leaves either the complete new file or the earlier file untouched, and never
// a temporary file.
TEST_F(Recorder, FullDiskOrShortWriteKeepsTheEarlierFile) {
    fakescreen::Screen& s = fakescreen::install(26);
    s.width = 24;
    s.height = 6;
    s.pixels.assign(size_t(s.width * s.height), 0);
    info.maxx = 23;
    info.maxy = 5;
    const Bytes earlier = {'o', 'l', 'd'};
    auto put_earlier = [&] {
        std::FILE* f = std::fopen(host("ANIM.ROV").c_str(), "wb");
        std::fwrite(earlier.data(), 1, earlier.size(), f);
        std::fclose(f);
    };
    put_earlier();
    const int base_writes = dos::fault::host_writes();
    ASSERT_EQ(record_three(s), 0);
    const int writes = dos::fault::host_writes() - base_writes;
    const Bytes whole = file("ANIM.ROV");
    ASSERT_EQ(decode("ANIM.ROV").frames, 2);
    const uint64_t total = whole.size() + 26;  // the header is written twice
    auto attempt = [&](const std::string& what, const std::function<void()>& arm) {
        SCOPED_TRACE(what);
        put_earlier();
        s.pixels.assign(s.pixels.size(), 0);
        arm();
        int r = record_three(s);
        dos::fault::clear();
        EXPECT_EQ(anim_fd, -1);
        EXPECT_EQ(files_in(dir_), std::vector<std::string>{"ANIM.ROV"});
        EXPECT_EQ(file("ANIM.ROV"), r == 0 ? whole : earlier);
        return r;
    };
    for (uint64_t n = 0; n <= total; ++n) {
        int r = attempt("disk full after " + std::to_string(n) + " bytes", [n] { dos::fault::disk_full_after(n); });
        EXPECT_EQ(r == 0, n == total);
    }
    for (int nth = 1; nth <= writes; ++nth) {
        for (unsigned count : {0u, 1u}) {
            std::string what = "write " + std::to_string(nth) + " comes up with " + std::to_string(count);
            int r = attempt(what, [=] { dos::fault::short_write(nth, count); });
            if (count == 0) {
                EXPECT_NE(r, 0) << what;
            }
        }
        EXPECT_NE(attempt("write " + std::to_string(nth) + " fails", [=] { dos::fault::fail_write(nth); }), 0);
    }
    EXPECT_EQ(attempt("no fault", [] {}), 0);
}

// A recording that is cancelled, or never ended before the program exits, leaves the earlier file.
TEST_F(Recorder, CancelledOrUnendedRecordingLeavesTheEarlierFile) {
    fakescreen::install(26);
    std::FILE* f = std::fopen(host("KEEP.ROV").c_str(), "wb");
    std::fputs("keep", f);
    std::fclose(f);
    ASSERT_EQ(BeginAnimation("C:\\KEEP.ROV"), 0);
    ASSERT_EQ(SnapShot(), 0);
    CancelAnimation();
    EXPECT_EQ(anim_fd, -1);
    CancelAnimation();  // nothing under way: nothing to do
    EXPECT_EQ(files_in(dir_), std::vector<std::string>{"KEEP.ROV"});
    char prog[] = "C:\\REC.EXE";
    char* argv[] = {prog, nullptr};
    int code = dos::run_program(
        [](int, char**) {
            if (BeginAnimation("C:\\KEEP.ROV") != 0) return 2;
            SnapShot();
            dos::exit(3);
        },
        1, argv, false);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(files_in(dir_), std::vector<std::string>{"KEEP.ROV"});
    EXPECT_EQ(file("KEEP.ROV"), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST_F(Recorder, OutputBufferWritesWhenFull) {
    int fd = dos::open("C:\\OUT.BIN", dos::O_WRONLY_ | dos::O_CREAT_ | dos::O_TRUNC_ | dos::O_BINARY_);
    ASSERT_GE(fd, 0);
    reset_output();
    for (int i = 0; i < 4095; ++i) ASSERT_EQ(put_byte(fd, uint8_t(i)), 0);
    EXPECT_EQ(dos::lseek(fd, 0, dos::SEEK_CUR_), 0) << "nothing written before the 4096th byte";
    ASSERT_EQ(put_byte(fd, 0xFF), 0);
    EXPECT_EQ(dos::lseek(fd, 0, dos::SEEK_CUR_), 4096);
    // A run of bytes across the buffer's end; a word is low byte first.
    std::vector<uint8_t> run(5000, 0x5A);
    ASSERT_EQ(put_bytes(fd, run.data(), unsigned(run.size())), 0);
    EXPECT_EQ(dos::lseek(fd, 0, dos::SEEK_CUR_), 8192);
    ASSERT_EQ(put_word(fd, 0x1234), 0);
    ASSERT_EQ(flush_output(fd), 0);
    EXPECT_EQ(dos::lseek(fd, 0, dos::SEEK_CUR_), 4096 + 5000 + 2);
    // A short write of a full buffer: -1, and later bytes stay within the buffer.
    dos::fault::short_write(1, 100);
    std::vector<uint8_t> more(4096, 1);
    EXPECT_EQ(put_bytes(fd, more.data(), unsigned(more.size())), -1);
    dos::fault::clear();
    EXPECT_EQ(put_byte(fd, 2), 0);
    EXPECT_EQ(flush_output(fd), 0);
    dos::close(fd);
    Bytes f = file("OUT.BIN");
    ASSERT_EQ(f.size(), size_t(4096 + 5000 + 2 + 100 + 1));
    EXPECT_EQ(f[4095], 0xFF);
    EXPECT_EQ(f[4096 + 5000], 0x34);
    EXPECT_EQ(f[4096 + 5001], 0x12);
    EXPECT_EQ(f.back(), 2);
}

TEST_F(Recorder, NoStoreForTheImages) {
    // Neither extended nor expanded memory, and a swap-file directory that does not exist.
    pc::Machine::reset("drive.C=" + dir_.string() + ",xms=0,ems=0");
    setenv("TMP", "C:\\NO\\SUCH", 1);
    fakescreen::install(26);
    EXPECT_EQ(BeginAnimation("C:\\NOSTORE.ROV"), ANIM_NO_STORE);
    unsetenv("TMP");
    EXPECT_FALSE(fs::exists(dir_ / "NOSTORE.ROV")) << "the file is created only after the stores";
}

}  // namespace
