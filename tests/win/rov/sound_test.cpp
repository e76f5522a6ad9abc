// Sound: WAV files made by sox and VOC files made by a small writer here, loaded into slots and
// played through the wave-out device; the samples that reach the sink are compared with sox's own
// decoding. Also the sample-rate snapping and the volume and pan values.
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tests/support/rov_reader.h"
#include "tests/win/rov/rov_fixture.h"
#include "win/rov/rov_internal.h"

using namespace rovtest;

namespace {

// Runs sox through the shell and takes exit status 0 as proof that it is installed. Tests that
// need it skip themselves otherwise, so a machine without sox reports skips and not failures.
bool have_sox() { return std::system("sox --version > /dev/null 2>&1") == 0; }

// A Creative Voice file: the 26-byte header, then the given blocks (type, 24-bit length, body).
struct Voc {
    Bytes b;
    Voc() {
        // The text is 19 characters and the 0x1A byte makes 20, so copying 20 bytes leaves out the
        // string's closing NUL. Three 16-bit fields bring the header to 26 bytes: the offset of
        // the first block, the version 0x010A, and its check value, ~0x010A + 0x1234 = 0x1129 in
        // 16 bits.
        const char sig[] = "Creative Voice File\x1A";
        b.assign(sig, sig + 20);
        put16(b, 26);
        put16(b, 0x010A);
        put16(b, 0x1129);
    }
    // Appends one block with its length stored low byte first. The length is taken from the body,
    // so malformed lengths are made by passing a short body or by cutting the finished file.
    // Returning the object lets calls be chained into a whole file.
    Voc& block(uint8_t type, const Bytes& body) {
        b.push_back(type);
        b.push_back(uint8_t(body.size()));
        b.push_back(uint8_t(body.size() >> 8));
        b.push_back(uint8_t(body.size() >> 16));
        append(b, body);
        return *this;
    }
    // Builds a type 1 block, whose body starts with a time constant and a packing byte ahead of
    // the samples. The rate is 1000000 / (256 - tc), so tc 166 gives 1000000 / 90 = 11111 Hz.
    Voc& sound(uint8_t tc, const Bytes& samples, uint8_t pack = 0) {
        Bytes body{tc, pack};
        append(body, samples);
        return block(1, body);
    }
};

// Counts up from the start value and wraps at 256, so ramp(100, 10) runs from 10 to 109.
// Neighbouring samples differ, which makes a lost, repeated or shifted byte show up in a
// comparison.
Bytes ramp(size_t n, uint8_t from = 0) {
    Bytes s(n);
    for (size_t i = 0; i < n; ++i) s[i] = uint8_t(from + i);
    return s;
}

}  // namespace

// Adds one zeroed sound slot to the animation fixture, and helpers to name sandbox files for host
// tools and to play the slot. The slot is cleared after the base set-up, so each test starts with
// no sound block in it.
class SoundTest : public RovTest {
protected:
    SoundSlot slot{};

    void SetUp() override {
        RovTest::SetUp();
        std::memset(static_cast<void*>(&slot), 0, sizeof slot);
    }
    std::string host(const std::string& name) const { return (dir / name).string(); }
    // Plays the slot to its end and returns what reached the sink.
    const win::PlayedSound& play_out(WORD repeat = 1) {
        EXPECT_EQ(ROVPLAYSOUND(&slot, repeat), 0);
        // The clock is manual, so playback moves on only through these steps: 200 times 50 ms is
        // 10 seconds, far longer than the sounds used here. Messages are dispatched after each
        // step so that notifications posted by the device get handled.
        for (int i = 0; i < 200; ++i) {
            pc::advance_ms(50);
            MSG m;
            while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        }
        return win::played_sounds().back();
    }
};

TEST_F(SoundTest, WavFilesFromSox) {
    if (!have_sox()) GTEST_SKIP() << "sox is not installed";
    struct Case {
        const char* name;
        const char* args;
        int result;
        UINT box;
        uint32_t rate;
        uint16_t channels, bits;
    };
    // The first two formats must load and play; u-law, IMA ADPCM, floating-point and 24-bit data
    // must be refused. The rate, channels and bits of a refused case are never compared, hence
    // their zeros.
    const Case cases[] = {
        {"a.wav", "-r 11025 -b 8 -c 1", 0, 0, 11025, 1, 8},
        {"b.wav", "-r 44100 -b 16 -c 2", 0, 0, 44100, 2, 16},
        {"u.wav", "-r 8000 -e u-law -c 1", -1, 12003, 0, 0, 0},
        {"i.wav", "-r 8000 -e ima-adpcm -c 1", -1, 12003, 0, 0, 0},
        {"f.wav", "-r 8000 -e floating-point -b 32 -c 1", -1, 12003, 0, 0, 0},
        {"x.wav", "-r 8000 -b 24 -c 1", -1, 12003, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string cmd = "sox -n " + std::string(c.args) + " " + host(c.name) + " synth 0.1 sine 440 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        // Clearing the slot for each case means that the zero checked after a refusal cannot be
        // hiding a handle left by an earlier file.
        std::memset(static_cast<void*>(&slot), 0, sizeof slot);
        // Counting the boxes before the load shows that a refusal raises exactly one, and that the
        // text checked below is not left over from the previous case.
        const size_t boxes = win::message_boxes().size();
        std::string n = std::string("C:\\") + c.name;
        EXPECT_EQ(ROVLOADSOUND(&slot, n.data()), c.result) << c.name;
        if (c.result != 0) {
            ASSERT_EQ(win::message_boxes().size(), boxes + 1) << c.name;
            EXPECT_NE(win::message_boxes().back().text.find(c.name), std::string::npos);
            EXPECT_EQ(win::message_boxes().back().caption, "Rov Error");
            EXPECT_EQ(slot.data, 0);
            continue;
        }
        EXPECT_EQ(uint32_t(slot.format.wf.nSamplesPerSec), c.rate);
        EXPECT_EQ(uint16_t(slot.format.wf.nChannels), c.channels);
        EXPECT_EQ(uint16_t(slot.format.wBitsPerSample), c.bits);
        EXPECT_STREQ(slot.name, (std::string(c.name, 1) + ".wav").c_str());
        // Without format options sox writes raw samples in the encoding of its input, so its
        // output can be compared with the played bytes directly, for 8-bit and 16-bit files alike.
        std::string raw = host(std::string(c.name) + ".raw");
        ASSERT_EQ(std::system(("sox " + host(c.name) + " -t raw " + raw).c_str()), 0);
        const win::PlayedSound& played = play_out();
        EXPECT_EQ(played.data, rovcheck::load_file(raw)) << c.name;
        EXPECT_EQ(uint32_t(played.format.nSamplesPerSec), c.rate);
        ROVFREESOUND(&slot);
    }
    // The path has a directory in it to show that the message quotes only the base name. The
    // second name fails on its extension, with a message of its own.
    std::string missing = "C:\\sub\\nothere.wav";
    EXPECT_EQ(ROVLOADSOUND(&slot, missing.data()), -1);
    EXPECT_EQ(win::message_boxes().back().text, "Unable to open WAV file 'nothere.wav'.");
    std::string bad = "C:\\a.mp3";
    EXPECT_EQ(ROVLOADSOUND(&slot, bad.data()), -1);
    EXPECT_EQ(win::message_boxes().back().text, "Bad sound file name: no .WAV or .VOC");
}

TEST_F(SoundTest, TruncatedWavData) {
    if (!have_sox()) GTEST_SKIP() << "sox is not installed";
    ASSERT_EQ(std::system(("sox -n -r 11025 -b 8 -c 1 " + host("t.wav") + " synth 0.1 sine 440").c_str()), 0);
    Bytes f = rovcheck::load_file(host("t.wav"));
    // The header still states the full data length, so the file is now 100 bytes shorter than it
    // claims.
    f.resize(f.size() - 100);
    put("t.wav", f);
    std::string n = "C:\\t.wav";
    // An unchanged block count after the failed load shows that any memory taken for the samples
    // was given back.
    const size_t blocks = win::global_blocks();
    EXPECT_EQ(ROVLOADSOUND(&slot, n.data()), -1);
    EXPECT_EQ(win::message_boxes().back().text, "WAV file 't.wav' is corrupted.");
    EXPECT_EQ(win::global_blocks(), blocks);
    // A data chunk that claims far more than the file holds is corrupt, not a memory shortage.
    const size_t at = std::string(f.begin(), f.end()).find("data");
    ASSERT_NE(at, std::string::npos);
    // The chunk's 32-bit length follows its four-letter tag, low byte first. These bytes make it
    // 0x7FFFFFF0, just under 2 GiB and still positive as a signed number.
    f[at + 4] = 0xF0, f[at + 5] = 0xFF, f[at + 6] = 0xFF, f[at + 7] = 0x7F;
    put("t.wav", f);
    // The previous failure left a box with the same text, so only the count can prove that this
    // load raised one too.
    const size_t boxes = win::message_boxes().size();
    EXPECT_EQ(ROVLOADSOUND(&slot, n.data()), -1);
    ASSERT_EQ(win::message_boxes().size(), boxes + 1);
    EXPECT_EQ(win::message_boxes().back().text, "WAV file 't.wav' is corrupted.");
    EXPECT_EQ(win::global_blocks(), blocks);
}

TEST_F(SoundTest, VocBlocks) {
    const Bytes a = ramp(100, 10), b = ramp(50, 200);
    struct Case {
        const char* what;
        Bytes file;
        int result;
        // Selects the message expected from a refused file: 12006 stands for unsupported features,
        // and the other refused cases expect the corruption text.
        UINT box;
        Bytes samples;
        uint32_t rate;
        uint16_t channels;
    };
    // Unsigned 8-bit samples rest at 0x80, so silence is a run of that value and not of zeros.
    auto silence = [](size_t n) { return Bytes(n, 0x80); };
    Bytes a_then_b = a;
    append(a_then_b, b);
    Bytes a_silence = a;
    // A silence block stores its length minus one, so 99 means 100 samples. Its time constant
    // matches that of the sound before it, so the count needs no rescaling.
    append(a_silence, silence(size_t(99 + 1) * 11111 / 11111));
    // Block 8 holds a 16-bit time constant, a packing byte and a mode byte. For mono, 0xC000 gives
    // 256000000 / (65536 - 49152) = 15625 Hz. For stereo, 0xE948 gives 256000000 / 5816 = 44016,
    // halved for two channels to 22008, which is expected as 22050. A block 1 behind it supplies
    // samples only, so its time constant 7 and packing 3 must be ignored. Block 1 needs at least
    // two body bytes and block 8 needs four; shorter ones count as corruption.
    const Case cases[] = {
        {"block 1, tc 166", Voc().sound(166, a).b, 0, 0, a, 11111, 1},
        {"blocks 1 and 2", Voc().sound(166, a).block(2, b).b, 0, 0, a_then_b, 11111, 1},
        {"silence of period 99", Voc().sound(166, a).block(3, {99, 0, 166}).b, 0, 0, a_silence, 11111, 1},
        {"marker, text, repeat: data once",
         Voc().block(6, {3, 0}).sound(166, a).block(4, {1, 0}).block(5, {'h', 'i', 0}).block(7, {}).b, 0, 0, a, 11111,
         1},
        {"extended mono", Voc().block(8, {0x00, 0xC0, 0, 0}).sound(0, a).b, 0, 0, a, 256000000 / 16384, 1},
        {"extended stereo snapped to 22050", Voc().block(8, {0x48, 0xE9, 0, 1}).sound(0, a).b, 0, 0, a, 22050, 2},
        {"the block 1 after block 8 keeps only its samples", Voc().block(8, {0x00, 0xC0, 0, 0}).sound(7, a, 3).b, 0, 0,
         a, 256000000 / 16384, 1},
        {"a terminator ends the list", Voc().sound(166, a).block(0, {}).sound(166, b).b, 0, 0, a, 11111, 1},
        {"block 9", Voc().block(9, Bytes(12, 0)).b, -1, 12006, {}, 0, 0},
        {"packed data", Voc().sound(166, a, 1).b, -1, 12006, {}, 0, 0},
        {"bad signature", [&] { Bytes f = Voc().sound(166, a).b; f[3] = 'x'; return f; }(), -1, 12005, {}, 0, 0},
        {"truncated block", [&] { Bytes f = Voc().sound(166, a).b; f.resize(f.size() - 10); return f; }(), -1, 12005,
         {}, 0, 0},
        {"block 1 of length 0", Voc().block(1, {}).b, -1, 12005, {}, 0, 0},
        {"block 1 of length 1", Voc().block(1, {166}).b, -1, 12005, {}, 0, 0},
        {"block 8 of length 3", Voc().block(8, {0, 0xC0, 0}).sound(0, a).b, -1, 12005, {}, 0, 0},
        {"block 8 not followed by block 1", Voc().block(8, {0, 0xC0, 0, 0}).block(2, a).b, -1, 12005, {}, 0, 0},
    };
    for (const Case& c : cases) {
        std::memset(static_cast<void*>(&slot), 0, sizeof slot);
        put("s.voc", c.file);
        std::string n = "C:\\s.voc";
        // Taken for each file, because a refused one must leave the number of global blocks as it
        // was, even when an earlier block of it had been accepted.
        const size_t blocks = win::global_blocks();
        EXPECT_EQ(ROVLOADSOUND(&slot, n.data()), c.result) << c.what;
        if (c.result != 0) {
            std::string want = c.box == 12006 ? "VOC file 's.voc' uses unsupported features." : "VOC file 's.voc' is corrupted.";
            EXPECT_EQ(win::message_boxes().back().text, want) << c.what;
            EXPECT_EQ(win::global_blocks(), blocks) << c.what;
            continue;
        }
        EXPECT_EQ(uint32_t(slot.format.wf.nSamplesPerSec), c.rate) << c.what;
        EXPECT_EQ(uint16_t(slot.format.wf.nChannels), c.channels) << c.what;
        if (!c.samples.empty()) {
            // The samples are read straight from the slot's global block, with the length from its
            // wave header. The lock is released before the slot is freed.
            auto* p = static_cast<uint8_t*>(GlobalLock(slot.data));
            EXPECT_EQ(Bytes(p, p + slot.header.dwBufferLength), c.samples) << c.what;
            GlobalUnlock(slot.data);
        }
        ROVFREESOUND(&slot);
    }
}

TEST_F(SoundTest, VocAgainstSox) {
    if (!have_sox()) GTEST_SKIP() << "sox is not installed";
    const Bytes a = ramp(200, 3);
    // Block 2 has no rate or packing of its own and continues the sound before it, so both
    // decoders should give 240 samples: 3 to 202, then 0 to 39.
    put("o.voc", Voc().sound(166, a).block(2, ramp(40)).b);
    ASSERT_EQ(std::system(("sox " + host("o.voc") + " -t raw -e unsigned -b 8 " + host("o.raw")).c_str()), 0);
    std::string n = "C:\\o.voc";
    ASSERT_EQ(ROVLOADSOUND(&slot, n.data()), 0);
    const win::PlayedSound& played = play_out();
    EXPECT_EQ(played.data, rovcheck::load_file(host("o.raw")));
}

TEST_F(SoundTest, SampleRateSnapping) {
    struct Case {
        uint32_t rate;
        DWORD caps;
        uint32_t result;
    };
    // Rates from 11000 to 16499 go to 11025, from 16500 to 32999 to 22050, and from 33000 to 54999
    // to 44100; others stay as they are. The pairs on either side of each limit pin it down.
    // Snapping also needs the device to support the target: the low four bits of the mask cover
    // 11025, the next four 22050 and the top four 44100, so 16500 with 0x00F is left alone.
    const Case cases[] = {
        {10999, 0xFFF, 10999}, {11000, 0xFFF, 11025}, {16499, 0xFFF, 11025}, {16500, 0xFFF, 22050},
        {21999, 0xFFF, 22050}, {22000, 0xFFF, 22050}, {32999, 0xFFF, 22050}, {33000, 0xFFF, 44100},
        {54999, 0xFFF, 44100}, {55000, 0xFFF, 55000}, {11000, 0x000, 11000}, {16500, 0x00F, 16500},
        {11000, 0x0F0, 11000}, {22000, 0x0F0, 22050}, {33000, 0x0F0, 33000}, {33000, 0xF00, 44100},
        {16499, 0x00F, 11025},
    };
    for (Case c : cases) {
        rovlib::lib().wave_caps[0].dwFormats = c.caps;
        EXPECT_EQ(rovlib::snap_sample_rate(c.rate), c.result) << c.rate << " caps " << c.caps;
    }
}

TEST_F(SoundTest, PanAndVolume) {
    struct Case {
        uint16_t pan, volume;
        DWORD value;  // right << 16 | left
    };
    // Each channel is its pan weight times the volume. The largest product, 255 * 255 = 0xFE01,
    // fits in 16 bits, so the left channel cannot carry into the right. Pan 64 at full volume
    // gives 129 * 255 = 0x807F on the right, and 0x807FFE01 in all.
    auto v = [](DWORD left, DWORD right, DWORD vol) { return ((right * vol) << 16) | (left * vol); };
    // The nearer side keeps the full weight of 255 while the farther one drops to 0 at the end of
    // the range. Pans 127, 128 and 129 all count as centre, with both sides full.
    const Case cases[] = {
        {0, 255, v(255, 0, 255)},     {1, 255, v(255, 2, 255)},       {64, 255, v(255, 129, 255)},
        {127, 255, v(255, 255, 255)}, {128, 255, v(255, 255, 255)},   {129, 255, v(255, 255, 255)},
        {254, 255, v(2, 255, 255)},   {255, 255, v(0, 255, 255)},     {0, 0, 0},
        {128, 1, v(255, 255, 1)},     {255, 1, v(0, 255, 1)},
    };
    for (Case c : cases) EXPECT_EQ(rovlib::volume_value(c.volume, c.pan), c.value) << c.pan << " " << c.volume;
}

TEST_F(SoundTest, OneSoundAtATime) {
    put("a.voc", Voc().sound(166, ramp(3000)).b);
    put("b.voc", Voc().sound(166, ramp(3000, 7)).b);
    SoundSlot a{}, b{};
    std::string na = "C:\\a.voc", nb = "C:\\b.voc";
    ASSERT_EQ(ROVLOADSOUND(&a, na.data()), 0);
    ASSERT_EQ(ROVLOADSOUND(&b, nb.data()), 0);
    EXPECT_EQ(ROVSTOPSOUND(), 0);  // nothing open
    ASSERT_EQ(ROVPLAYSOUND(&a, 1), 0);
    ASSERT_EQ(ROVPLAYSOUND(&b, 3), 0);
    // The clock has not moved, so the first sound was still playing when the second began. A lock
    // count of zero shows that starting the second one let go of the first one's memory.
    EXPECT_EQ(GlobalFlags(a.data) & GMEM_LOCKCOUNT, 0u);
    // A single buffer both begins and ends the loop, so it needs both flags for the repeat count
    // of 3 to apply to it.
    EXPECT_EQ(rovlib::lib().current_slot.header.dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP), WHDR_BEGINLOOP | WHDR_ENDLOOP);
    EXPECT_EQ(rovlib::lib().current_slot.header.dwLoops, 3u);
    // Volume and pan reach the open device; pan 0 is the left channel (the low word).
    EXPECT_EQ(ROVSETVOLUME(255), 0);
    EXPECT_EQ(ROVSETPAN(0), 0);
    EXPECT_EQ(win::played_sounds().back().volume, 0x0000FE01u);
    EXPECT_EQ(ROVSETPAN(255), 0);
    EXPECT_EQ(win::played_sounds().back().volume, 0xFE010000u);
    // The call toggles, so a second one is needed to resume before the sound is stopped.
    EXPECT_EQ(ROVTOGGLEPAUSESOUND(), 0);
    EXPECT_EQ(rovlib::lib().sound_paused, 1);
    EXPECT_EQ(ROVTOGGLEPAUSESOUND(), 0);
    EXPECT_EQ(ROVSTOPSOUND(), 0);
    EXPECT_EQ(GlobalFlags(b.data) & GMEM_LOCKCOUNT, 0u);
    ASSERT_GE(win::played_sounds().size(), 2u);
    ROVFREESOUND(&a);
    ROVFREESOUND(&b);
    EXPECT_EQ(a.data, 0);
    EXPECT_TRUE(win::errors().empty());
}

// Sounds named by an animation are taken from the animation's own directory, by base name.
TEST_F(SoundTest, AnimationSoundsFromItsDirectory) {
    // The two files are placed so that only a lookup by base name in the animation's directory
    // gives the expected result: the recorded path of the first does not exist, while that of the
    // second leads to a real file one level up.
    std::filesystem::create_directories(dir / "anim");
    write_file((dir / "anim" / "boom.voc").string(), Voc().sound(166, ramp(500)).b);
    write_file((dir / "boom2.voc").string(), Voc().sound(166, ramp(500)).b);
    Pix img(4, 2, 256, 1);
    std::vector<Bytes> settings(2);
    settings[0] = ch_sound_file(3, "D:\\elsewhere\\boom.voc");
    append(settings[0], ch_sound_file(4, "..\\boom2.voc"));
    append(settings[0], ch_sound(0, 3));
    settings[1] = ch_sound(2, 4);
    write_file((dir / "anim" / "s.rov").string(), make_animation({img, img}, settings).build());
    std::string n = "C:\\anim\\s.rov";
    ASSERT_EQ(ROVOPEN(hwnd, n.data(), &rec), 0);
    ASSERT_EQ(ROVLOAD(&rec, LOAD_NO_PROGRESS, HFILE_ERROR), 0);
    EXPECT_NE(rec.sound_slots[3].data, 0);
    // The load above still returned 0, so a sound that cannot be found leaves its slot empty
    // without failing the animation.
    EXPECT_EQ(rec.sound_slots[4].data, 0);  // not in the animation's directory
    EXPECT_EQ(rec.cur_sound, 3);
    // ROVLOADSOUND finds a bare name in the directory of the animation last opened.
    SoundSlot extra{};
    std::string bare = "boom.voc";
    EXPECT_EQ(ROVLOADSOUND(&extra, bare.data()), 0);
    // The name goes in as a writable buffer, so this checks that finding the directory did not
    // alter the caller's string.
    EXPECT_STREQ(bare.c_str(), "boom.voc");
    // Loading into a loaded slot frees its block first; a slot the caller never cleared holds
    // no block, so nothing is freed for it.
    const size_t held = win::global_blocks();
    EXPECT_EQ(ROVLOADSOUND(&extra, bare.data()), 0);
    EXPECT_EQ(win::global_blocks(), held);
    ROVFREESOUND(&extra);
    SoundSlot fresh;
    // The fill makes the data field nonzero, so testing it against zero is not enough to tell
    // whether a slot owns a block.
    std::memset(static_cast<void*>(&fresh), 0xAB, sizeof fresh);
    EXPECT_EQ(ROVLOADSOUND(&fresh, bare.data()), 0);
    EXPECT_NE(fresh.data, 0);
    ROVFREESOUND(&fresh);
    // Playback starts image 1's sound; closing stops it and frees the slots.
    const size_t played = win::played_sounds().size();
    ASSERT_EQ(ROVPLAY(hwnd, &rec, nullptr, PLAY_ONCE, 0, 1, 0, 0, 1), 0);
    EXPECT_EQ(win::played_sounds().size(), played + 1);
    EXPECT_EQ(ROVCLOSE(&rec), 0);
    EXPECT_EQ(rovlib::lib().current_wave_out, 0);
    EXPECT_TRUE(win::errors().empty());
}

// Repeats the sound set-up with no wave device present, using the hook because the count has to be
// in place before the library is attached.
class NoDeviceTest : public SoundTest {
protected:
    void before_attach() override { win::fault::wave_devices(0); }
};

TEST_F(NoDeviceTest, LoadsWithoutPlaying) {
    put("a.voc", Voc().sound(166, ramp(30)).b);
    std::string n = "C:\\a.voc";
    EXPECT_EQ(ROVLOADSOUND(&slot, n.data()), 0);
    // Loading succeeds without a device and leaves exactly 1 here, so a nonzero field does not
    // mean that the slot can be played. Playing, stopping and pausing report -1, while setting the
    // volume still returns 0. Freeing the slot must bring the field back to 0.
    EXPECT_EQ(slot.data, 1);
    EXPECT_EQ(ROVPLAYSOUND(&slot, 1), -1);
    EXPECT_EQ(ROVSTOPSOUND(), -1);
    EXPECT_EQ(ROVTOGGLEPAUSESOUND(), -1);
    EXPECT_EQ(ROVSETVOLUME(10), 0);
    EXPECT_EQ(ROVFREESOUND(&slot), 0);
    EXPECT_EQ(slot.data, 0);
}
