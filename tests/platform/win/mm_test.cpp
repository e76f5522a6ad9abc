// MMSYSTEM: wave output on the clock with WOM_DONE at retrieval and the played samples, and the
// mmio RIFF reader over a WAV file.
#include <cstring>

#include "tests/platform/win/win_fixture.h"

namespace wintest {
namespace {

class WinMm : public WinTest {};

// Pairs each wave message with the machine time at which the callback ran, so a test can check
// when a buffer was reported done as well as in what order.
struct WaveLog {
    std::vector<std::pair<UINT, uint64_t>> events;
};
// One log shared by the tests in this process, since the callback has no fixture to write to. A
// test that opens with on_wave clears it first, otherwise events.at(0) could be left over from an
// earlier test.
WaveLog& wlog() {
    static WaveLog w;
    return w;
}
void CALLBACK on_wave(HWAVEOUT, UINT msg, DWORD_PTR, DWORD_PTR, DWORD_PTR) { wlog().events.emplace_back(msg, pc::now_ms()); }

// At 8000 one-byte samples a second, 8 bytes last 1 ms. The tests below derive their times from
// this: 800 bytes are 100 ms, 80 bytes are 10 ms.
PCMWAVEFORMAT mono8k() {
    PCMWAVEFORMAT f;
    f.wf.wFormatTag = WAVE_FORMAT_PCM;
    f.wf.nChannels = 1;
    f.wf.nSamplesPerSec = 8000;
    f.wf.nAvgBytesPerSec = 8000;
    f.wf.nBlockAlign = 1;
    f.wBitsPerSample = 8;
    return f;
}

TEST_F(WinMm, BuffersPlayOnTheClockAndCallBackAtRetrieval) {
    wlog().events.clear();
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    WAVEOUTCAPS caps;
    ASSERT_EQ(waveOutGetDevCaps(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.dwFormats & WAVE_FORMAT_1M08, WAVE_FORMAT_1M08);
    PCMWAVEFORMAT f = mono8k();
    HWAVEOUT h = 0;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f.wf, reinterpret_cast<DWORD_PTR>(&on_wave), 0, CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    EXPECT_EQ(wlog().events.at(0).first, UINT(WOM_OPEN));
    HWAVEOUT second;
    // The device is held by one stream at a time: a second open fails while h is open, even
    // without a callback.
    EXPECT_EQ(waveOutOpen(&second, WAVE_MAPPER, &f.wf, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    std::vector<char> a(800, 'a'), b(400, 'b');  // 100 ms and 50 ms
    WAVEHDR ha, hb;
    ha.lpData = a.data();
    ha.dwBufferLength = DWORD(a.size());
    hb.lpData = b.data();
    hb.dwBufferLength = DWORD(b.size());
    EXPECT_EQ(waveOutWrite(h, &ha, sizeof ha), WAVERR_UNPREPARED);
    waveOutPrepareHeader(h, &ha, sizeof ha);
    waveOutPrepareHeader(h, &hb, sizeof hb);
    uint64_t t0 = pc::now_ms();
    ASSERT_EQ(waveOutWrite(h, &ha, sizeof ha), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &hb, sizeof hb), MMSYSERR_NOERROR);
    // With both buffers queued, neither the header nor the device can be released yet. Both calls
    // must fail and leave the queue intact, or the playback checked below would be cut off.
    EXPECT_EQ(waveOutUnprepareHeader(h, &ha, sizeof ha), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);
    // 200 ms is more than the 150 ms both buffers need, so they are finished by the clock. The log
    // still holds just WOM_OPEN, because the callbacks wait for run_pending.
    pc::advance_ms(200);
    EXPECT_EQ(wlog().events.size(), 1u) << "WOM_DONE before a retrieval";
    win::run_pending();
    ASSERT_EQ(wlog().events.size(), 3u);
    EXPECT_EQ(wlog().events[1].first, UINT(WOM_DONE));
    EXPECT_EQ(wlog().events[2].first, UINT(WOM_DONE));
    EXPECT_TRUE(ha.dwFlags & WHDR_DONE);
    EXPECT_FALSE(hb.dwFlags & WHDR_INQUEUE);
    // Played samples in order; the volume set reaches the device.
    EXPECT_EQ(waveOutSetVolume(0, 0x8000FFFF), MMSYSERR_NOERROR);
    // Two writes to one open stream make one sound: 800 bytes of 'a', then 400 of 'b', with the
    // seam between index 799 and 800.
    ASSERT_EQ(win::played_sounds().size(), 1u);
    const auto& s = win::played_sounds()[0];
    EXPECT_EQ(s.data.size(), 1200u);
    EXPECT_EQ(s.data[799], 'a');
    EXPECT_EQ(s.data[800], 'b');
    EXPECT_EQ(s.volume, 0x8000FFFFu);
    EXPECT_EQ(win::wave_volume(), 0x8000FFFFu);
    // Reset mid-buffer: done at once, the played part only; no callback comes after close.
    hb.dwFlags &= ~WHDR_DONE;
    // The header is still prepared from the first write, so it can be queued again. 25 ms at 8
    // bytes per ms gives the 200 bytes expected on top of the earlier 1200.
    waveOutWrite(h, &ha, sizeof ha);
    pc::advance_ms(25);
    EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(ha.dwFlags & WHDR_DONE);
    EXPECT_EQ(win::played_sounds()[0].data.size(), 1200u + 200u);
    EXPECT_EQ(waveOutUnprepareHeader(h, &ha, sizeof ha), MMSYSERR_NOERROR);
    waveOutUnprepareHeader(h, &hb, sizeof hb);
    // Counted after the reset, so whatever the reset reported is already included and the close
    // may add just WOM_CLOSE.
    size_t before = wlog().events.size();
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(wlog().events.size(), before + 1);
    EXPECT_EQ(wlog().events.back().first, UINT(WOM_CLOSE));
    pc::advance_ms(500);
    win::run_pending();
    EXPECT_EQ(wlog().events.size(), before + 1);
    // The clock was moved by 200, 25 and 500 ms, 725 in all, so the bound of 700 leaves some
    // slack.
    EXPECT_GE(pc::now_ms(), t0 + 700);
}

TEST_F(WinMm, PauseHoldsTheBufferAndRestartFinishesIt) {
    wlog().events.clear();
    PCMWAVEFORMAT f = mono8k();
    HWAVEOUT h;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f.wf, reinterpret_cast<DWORD_PTR>(&on_wave), 0, CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<char> a(800, 'p');  // 100 ms
    WAVEHDR hd;
    hd.lpData = a.data();
    hd.dwBufferLength = DWORD(a.size());
    waveOutPrepareHeader(h, &hd, sizeof hd);
    waveOutWrite(h, &hd, sizeof hd);
    // 40 of the 100 ms are played before the pause. The 500 ms that pass while paused must not
    // count, which leaves 60 ms for after the restart.
    pc::advance_ms(40);
    EXPECT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
    pc::advance_ms(500);
    win::run_pending();
    EXPECT_FALSE(hd.dwFlags & WHDR_DONE);
    uint64_t resumed = pc::now_ms();
    EXPECT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
    pc::advance_ms(59);
    win::run_pending();
    EXPECT_FALSE(hd.dwFlags & WHDR_DONE);  // 60 ms were left
    pc::advance_ms(1);
    win::run_pending();
    EXPECT_TRUE(hd.dwFlags & WHDR_DONE);
    EXPECT_EQ(wlog().events.back().first, UINT(WOM_DONE));
    // The log stores the time of the callback, not of the buffer's end. They agree here because
    // run_pending is called in the very millisecond the buffer ends.
    EXPECT_EQ(wlog().events.back().second, resumed + 60);
    // The pause neither drops samples nor adds silence: the sound is exactly the 800 bytes
    // written.
    EXPECT_EQ(win::played_sounds().back().data.size(), 800u);
    waveOutUnprepareHeader(h, &hd, sizeof hd);
    waveOutClose(h);
}

TEST_F(WinMm, StreamsGoToWavFilesOnRequest) {
    std::filesystem::create_directories(dir / "wav");
    setenv("ROVKIT_WAV", (dir / "wav").c_str(), 1);
    PCMWAVEFORMAT f = mono8k();
    HWAVEOUT h;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f.wf, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // Unset straight after the open, yet the file is still written below, so the variable matters
    // when the stream opens. It also keeps later tests from writing files.
    unsetenv("ROVKIT_WAV");
    std::vector<char> a(80, 'x');
    WAVEHDR hd;
    hd.lpData = a.data();
    hd.dwBufferLength = 80;
    waveOutPrepareHeader(h, &hd, sizeof hd);
    waveOutWrite(h, &hd, sizeof hd);
    pc::advance_ms(20);
    win::run_pending();
    waveOutUnprepareHeader(h, &hd, sizeof hd);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    // Read after the close, when the file is expected to be complete: a 44-byte header, then the
    // 80 samples unchanged.
    std::string wav = read_file("wav/0001.wav");
    ASSERT_EQ(wav.size(), 44u + 80u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    EXPECT_EQ(wav.substr(44), std::string(80, 'x'));
}

// ROVKIT_WAV naming a directory that does not exist: the streams still play, and the failure is
// said once on the error stream (it was only a trace line: a run that wrote nothing looked fine).
TEST_F(WinMm, AMissingWavDirectoryIsToldOnce) {
    const std::string missing = (dir / "no-such-wav-dir").string();
    setenv("ROVKIT_WAV", missing.c_str(), 1);
    PCMWAVEFORMAT f = mono8k();
    testing::internal::CaptureStderr();
    // Two opens under one capture: the exact comparison below would fail if the second open
    // repeated the message.
    for (int i = 0; i < 2; ++i) {
        HWAVEOUT h;
        ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f.wf, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    }
    unsetenv("ROVKIT_WAV");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "rovkit: cannot write the sound file " + missing + "/0001.wav: ROVKIT_WAV names no writable directory\n");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(WinMm, RefusesBadFormatsAndMissingDevices) {
    PCMWAVEFORMAT f = mono8k();
    f.wBitsPerSample = 12;
    HWAVEOUT h;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f.wf, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    f = mono8k();
    // A query asks whether the format would be accepted and opens nothing, so it needs no handle
    // to fill in.
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f.wf, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    // Removing the device comes last, so the refusal above can be put down to the format alone.
    win::fault::wave_devices(0);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    EXPECT_NE(waveOutOpen(&h, WAVE_MAPPER, &f.wf, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
}

// Low byte first, as RIFF stores its sizes: 11025 is 0x2B11 and gives the bytes 11 2B 00 00.
std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

TEST_F(WinMm, MmioDescendsIntoRiffChunks) {
    // The explicit length 4 keeps the zero bytes, which would otherwise end the string early. The
    // parts add up to 4 + 4 + 4 + 4 = 16, the size given for this chunk in the body.
    std::string fmt = std::string("\x01\x00\x01\x00", 4) + le32(11025) + le32(11025) + std::string("\x01\x00\x08\x00", 4);
    std::string junk = "xyz";  // odd length: padded
    std::string data = "ABCDEF";
    // The size field of the first chunk says 3, but four bytes follow it with the padding. A
    // reader that skips just 3 would look for the next chunk header one byte too early. The whole
    // body is 4 + 12 + 24 + 14 = 54 bytes.
    std::string body = "WAVE" + std::string("junk") + le32(3) + junk + '\0' + "fmt " + le32(16) + fmt + "data" + le32(6) + data;
    write_file("S.WAV", "RIFF" + le32(uint32_t(body.size())) + body);
    MMIOINFO info;
    HMMIO h = mmioOpen(const_cast<LPSTR>("c:\\s.wav"), &info, MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_NE(h, 0);
    MMCKINFO riff;
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
    MMCKINFO ck;
    ck.ckid = mmioFOURCC('f', 'm', 't', ' ');
    // The wanted chunk is not the first one, so the search has to step over the padded chunk
    // before it.
    ASSERT_EQ(mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    EXPECT_EQ(ck.cksize, 16u);
    PCMWAVEFORMAT pf;
    ASSERT_EQ(mmioRead(h, reinterpret_cast<HPSTR>(&pf), sizeof pf), LONG(sizeof pf));
    EXPECT_EQ(pf.wf.nSamplesPerSec, 11025u);
    EXPECT_EQ(pf.wBitsPerSample, 8);
    // Leaves the chunk, so that the next search starts at the header that follows it.
    mmioAscend(h, &ck, 0);
    ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ASSERT_EQ(mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    char buf[16] = {};
    EXPECT_EQ(mmioRead(h, buf, LONG(ck.cksize)), 6);
    EXPECT_STREQ(buf, "ABCDEF");
    mmioAscend(h, &ck, 0);
    ck.ckid = mmioFOURCC('n', 'o', 'n', 'e');
    EXPECT_EQ(mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
    EXPECT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(mmioOpen(const_cast<LPSTR>("C:\\MISSING.WAV"), &info, MMIO_READ), 0);
    // A failed open returns 0 and gives its reason through the info structure.
    EXPECT_EQ(info.wErrorRet, MMIOERR_CANNOTOPEN);
}

}  // namespace
}  // namespace wintest
