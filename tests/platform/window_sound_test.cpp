// The window backend's sound: a VOC played through the simulated card and a wave-out stream reach
// the host audio device (SDL's disk driver, which writes what the device plays to a file) with the
// same samples as the WAV files the card and wave output write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/win/winapi.h"
#include "tests/drawkit/sound_fixture.h"

namespace {

namespace fs = std::filesystem;
using vocfix::Bytes;

Bytes read_bytes(const fs::path& p, size_t skip = 0) {
    std::ifstream f(p, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < skip) return {};
    return Bytes(b.begin() + long(skip), b.end());
}

// Samples that never equal the device's silence (80h), so the silence around and between what
// was queued can be told apart from them.
Bytes tones(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = uint8_t((i * 7 + i / 50) & 0xFF);
        if (b[i] == 0x80) b[i] = 0x81;
    }
    return b;
}

Bytes without_silence(Bytes b) {
    b.erase(std::remove(b.begin(), b.end(), uint8_t(0x80)), b.end());
    return b;
}

// The host audio device of every case: the disk driver writing to `raw` in the case's directory.
class WindowSound : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("window_sound_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        raw_ = dir_ / "device.raw";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", raw_.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "1", 1);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_, raw_;
};

}  // namespace

TEST_F(WindowSound, VocThroughTheCardPlaysTheWavFilesSamples) {
    const Bytes samples = tones(6000);
    const std::string wav = (dir_ / "card.wav").string();
    {
        soundtest::SoundSandbox box("backend=window");
        ASSERT_EQ(box.start(), 0);
        VocSound* v = box.load("T.VOC", vocfix::VocWriter().data(0xA6, 0, samples).end().bytes());
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(sound::sb_record_wav(wav));
        ASSERT_EQ(PlayVoc(v, 1), 0);
        ASSERT_TRUE(soundtest::play_to_end());
        sound::sb_record_wav("");
        box.reset("");  // the card's stream plays out on the device and closes
    }
    const Bytes file = read_bytes(wav, 44);
    EXPECT_EQ(file, samples);
    const Bytes device = without_silence(read_bytes(raw_));
    EXPECT_EQ(device.size(), file.size());
    EXPECT_TRUE(device == file) << "the device's samples differ from the WAV file's";
}

TEST_F(WindowSound, WaveOutStreamPlaysTheWavFilesSamples) {
    const Bytes samples = tones(8000);
    setenv("ROVKIT_WAV", dir_.c_str(), 1);
    pc::Machine::reset("clock=manual,backend=window");
    PCMWAVEFORMAT f{};
    f.wf.wFormatTag = WAVE_FORMAT_PCM;
    f.wf.nChannels = 1;
    f.wf.nSamplesPerSec = 11025;
    f.wf.nAvgBytesPerSec = 11025;
    f.wf.nBlockAlign = 1;
    f.wBitsPerSample = 8;
    HWAVEOUT h = 0;
    ASSERT_EQ(waveOutOpen(&h, 0, &f.wf, 0, 0, 0), MMSYSERR_NOERROR);
    // Two buffers, so the second reaches the device as the first ends.
    std::vector<char> a(samples.begin(), samples.begin() + 3000), b(samples.begin() + 3000, samples.end());
    WAVEHDR ha{}, hb{};
    ha.lpData = a.data();
    ha.dwBufferLength = DWORD(a.size());
    hb.lpData = b.data();
    hb.dwBufferLength = DWORD(b.size());
    for (WAVEHDR* hdr : {&ha, &hb}) {
        ASSERT_EQ(waveOutPrepareHeader(h, hdr, sizeof *hdr), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, hdr, sizeof *hdr), MMSYSERR_NOERROR);
    }
    for (int i = 0; i < 2000 && !(hb.dwFlags & WHDR_DONE); ++i) {
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_REMOVE);
        pc::advance_ms(5);
    }
    ASSERT_TRUE(hb.dwFlags & WHDR_DONE);
    for (WAVEHDR* hdr : {&ha, &hb}) waveOutUnprepareHeader(h, hdr, sizeof *hdr);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    unsetenv("ROVKIT_WAV");
    pc::Machine::reset("clock=manual");
    const Bytes file = read_bytes(dir_ / "0001.wav", 44);
    EXPECT_EQ(file, samples);
    const Bytes device = without_silence(read_bytes(raw_));
    EXPECT_EQ(device.size(), file.size());
    EXPECT_TRUE(device == file) << "the device's samples differ from the WAV file's";
}
