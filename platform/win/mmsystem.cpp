// MMSYSTEM: multimedia timers and wave output on the machine clock, and the mmio RIFF reader over
// host files. Timer and wave callbacks run when the program retrieves messages (run_due_callbacks),
// never between its statements; after timeKillEvent or waveOutClose returns no callback comes for
// that timer or device.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <deque>

#include "platform/dos/dos.h"
#include "platform/host/backend.h"
#include "platform/host/capture.h"
#include "platform/pc/machine.h"
#include "platform/win/internal.h"

namespace win::detail {
namespace {

// Timers, wave streams and open files live in one static state object. Setting a timer or queueing
// a buffer only notes a due time and schedules an empty machine event to mark it;
// run_due_callbacks later compares the noted times with the clock, updates the state and then
// calls the program. Sample data stays in the program's buffers until a buffer ends or is reset,
// when append_played copies what was heard into the stream's record and its WAV file. The mmio
// calls share only the state object and walk chunks by the host file's position.
struct Timer {
    LPTIMECALLBACK proc = nullptr;
    DWORD_PTR user = 0;
    UINT delay = 0;
    bool periodic = false;
    // Machine time in milliseconds. A periodic timer adds its delay to this value and not to the
    // current time, so late delivery does not shift the beat.
    uint64_t due = 0;
    // The empty event in the machine's schedule, kept so that it can be cancelled; -1 stands for
    // none.
    int sched = -1;
};

// One open stream. The front of the queue is the buffer now playing, and only that one has times;
// the others get theirs when they reach the front.
struct WaveDev {
    PCMWAVEFORMAT fmt;
    LPWAVECALLBACK cb = nullptr;
    DWORD_PTR inst = 0;
    DWORD flags = 0;
    // The program's own headers, not copies: header and samples must stay in place until finish
    // marks the header done.
    std::deque<WAVEHDR*> queue;
    bool paused = false;
    // The first two are the absolute times of the head buffer. A pause saves its remaining and
    // elapsed milliseconds in the other two, and waveOutRestart rebuilds the times from them.
    uint64_t head_start = 0, head_end = 0, pause_left = 0, pause_done = 0;
    int sched = -1;
    size_t record = 0;  // index into played
    std::shared_ptr<host::WavSink> sink;  // the stream's WAV file, when asked for
    std::shared_ptr<host::SoundOut> live;  // the host device of an interactive backend
};

struct MmState {
    std::map<UINT, Timer> timers;
    // The id handed out last. timeSetEvent steps past it first, so the first timer after a reset
    // gets 2.
    UINT next_timer = 1;
    std::map<HWAVEOUT, WaveDev> waves;
    DWORD volume = 0xFFFFFFFF;
    UINT devices = 1;
    // A countdown for one refusal; 0 means off.
    int fail_timer_n = 0;
    int refuse_timers_n = 0;  // every request from the nth on is refused
    int wav_files = 0;
    bool wav_failure_told = false;
    std::vector<PlayedSound> played;
    struct File {
        std::FILE* f = nullptr;
        long size = 0;
    };
    std::map<HMMIO, File> files;
};
MmState& ms() {
    static MmState s;
    return s;
}

// Playing time rounded up to whole milliseconds and at least 1, so a buffer ends later than it
// starts. At 22050 bytes a second, 11025 bytes take 500 ms and 11026 bytes take 501.
uint64_t duration_ms(const WaveDev& d, const WAVEHDR* h) {
    uint64_t rate = d.fmt.wf.nAvgBytesPerSec;
    // A format without a byte rate gets one from its other fields: 22050 Hz, 2 channels and 16
    // bits give 88200. The line after this keeps the divisor above zero.
    if (rate == 0) rate = uint64_t(d.fmt.wf.nSamplesPerSec) * d.fmt.wf.nChannels * std::max<WORD>(d.fmt.wBitsPerSample, 8) / 8;
    if (rate == 0) rate = 1;
    // The loop count holds only for a header that carries both loop flags itself, and a count of 0
    // plays once.
    uint64_t loops = (h->dwFlags & WHDR_BEGINLOOP) && (h->dwFlags & WHDR_ENDLOOP) ? std::max<DWORD>(h->dwLoops, 1) : 1;
    uint64_t bytes = uint64_t(h->dwBufferLength) * loops;
    return std::max<uint64_t>((bytes * 1000 + rate - 1) / rate, 1);
}

// Adds at most bytes_limit bytes, counted over all loops. A 1000-byte buffer looped 3 times with a
// limit of 2500 adds 1000, 1000 and 500.
void append_played(WaveDev& d, const WAVEHDR* h, uint64_t bytes_limit) {
    auto& rec = ms().played[d.record];
    uint64_t loops = (h->dwFlags & WHDR_BEGINLOOP) && (h->dwFlags & WHDR_ENDLOOP) ? std::max<DWORD>(h->dwLoops, 1) : 1;
    uint64_t left = bytes_limit;
    for (uint64_t l = 0; l < loops && left > 0; ++l) {
        uint64_t n = std::min<uint64_t>(h->dwBufferLength, left);
        if (h->lpData) {
            rec.data.insert(rec.data.end(), h->lpData, h->lpData + n);
            if (d.sink) d.sink->append(h->lpData, size_t(n));
        }
        left -= n;
    }
    rec.volume = ms().volume;
}

// The head buffer starts to play: an interactive backend's device takes its samples now.
void head_to_host(WaveDev& d) {
    // The samples go over in one piece, loops included; the machine clock still decides when the
    // buffer counts as done.
    if (!d.live || d.queue.empty()) return;
    const WAVEHDR* h = d.queue.front();
    if (!h->lpData) return;
    uint64_t loops = (h->dwFlags & WHDR_BEGINLOOP) && (h->dwFlags & WHDR_ENDLOOP) ? std::max<DWORD>(h->dwLoops, 1) : 1;
    for (uint64_t l = 0; l < loops; ++l)
        d.live->play(d.fmt.wf.nSamplesPerSec, d.fmt.wBitsPerSample, d.fmt.wf.nChannels, h->lpData, h->dwBufferLength);
}

// To be called after a change to the queue, the pause state or head_end. The event does no work
// itself, and an empty or paused stream has none.
void reschedule(HWAVEOUT, WaveDev& d) {
    if (d.sched >= 0) pc::cancel(d.sched);
    d.sched = -1;
    if (!d.queue.empty() && !d.paused) d.sched = pc::schedule(d.head_end, [] {});
}

// The flags change before the callback, so the program can write the same header again from inside
// it. The device is looked up by handle because an earlier callback of the same batch may have
// closed it; the header is then marked but no call is made.
void finish(HWAVEOUT h, WAVEHDR* hdr) {
    hdr->dwFlags = (hdr->dwFlags | WHDR_DONE) & ~WHDR_INQUEUE;
    auto it = ms().waves.find(h);
    if (it != ms().waves.end() && it->second.cb)
        it->second.cb(h, WOM_DONE, it->second.inst, reinterpret_cast<DWORD_PTR>(hdr), 0);
}

}  // namespace

void run_due_callbacks() {
    auto& s = ms();
    // Read once, so the set of due work is bounded. A timer that is behind is called once for each
    // missed period: with delay 10, due 100 and now 125 it runs for 100, 110 and 120 and is left
    // due at 130.
    uint64_t now = pc::now_ms();
    // Timers, in the order they fall due.
    for (;;) {
        // Ids start at 1, so 0 can mean that nothing is due. With equal due times the lowest id
        // goes first, as the map is ordered and the comparison strict.
        UINT pick = 0;
        uint64_t best = UINT64_MAX;
        for (auto& [id, t] : s.timers)
            if (t.due <= now && t.due < best) best = t.due, pick = id;
        if (!pick) break;
        // A copy, and the map is brought up to date before the call, because the callback may kill
        // this timer or set new ones.
        Timer t = s.timers[pick];
        if (t.periodic) {
            Timer& live = s.timers[pick];
            live.due += std::max<UINT>(live.delay, 1);
            live.sched = pc::schedule(live.due, [] {});
        } else {
            s.timers.erase(pick);
        }
        t.proc(pick, 0, t.user, 0, 0);
    }
    // Wave buffers whose playing time has passed.
    std::vector<HWAVEOUT> devs;
    // Callbacks may open or close devices, so the handles are collected first and each one is
    // looked up again on every pass.
    for (auto& [h, d] : s.waves) devs.push_back(h);
    for (HWAVEOUT h : devs) {
        for (;;) {
            auto it = s.waves.find(h);
            if (it == s.waves.end()) break;
            WaveDev& d = it->second;
            if (d.queue.empty() || d.paused || d.head_end > now) break;
            WAVEHDR* hdr = d.queue.front();
            d.queue.pop_front();
            append_played(d, hdr, UINT64_MAX);
            uint64_t end = d.head_end;
            if (!d.queue.empty()) {
                // The next buffer starts where the last one ended, not at now, so late delivery
                // adds no gap: after an end at 500, a 200 ms buffer ends at 700 even if now is
                // 550.
                d.head_start = end;
                d.head_end = end + duration_ms(d, d.queue.front());
                head_to_host(d);
            }
            // Queue and schedule are settled before the callback, which may write to, reset or
            // close this device. The reference d must not be used after finish.
            reschedule(h, d);
            finish(h, hdr);
        }
    }
}

// Host files are closed and handles freed while the old state still knows them. Timers and streams
// dropped here get no last callback.
void mm_reset() {
    auto& s = ms();
    for (auto& [h, d] : s.waves) free_handle(h);
    for (auto& [h, f] : s.files) {
        if (f.f) std::fclose(f.f);
        free_handle(h);
    }
    s = MmState{};
}

void fault_clear_mm() {
    ms().fail_timer_n = 0;
    ms().refuse_timers_n = 0;
    ms().devices = 1;
}

}  // namespace win::detail

using namespace win;
using namespace win::detail;

// ---------------------------------------------------------------------------------------------
// Timers.
UINT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK proc, DWORD_PTR user, UINT flags) {
    auto& s = ms();
    // Refused before the fault counters are touched, so an invalid request does not count as one
    // of the n.
    if (!proc || delay == 0 || delay > 0xFFFF) return 0;
    // With the counter at 3, two requests pass, the third is refused and later ones pass again.
    if (s.fail_timer_n > 0 && --s.fail_timer_n == 0) {
        pc::trace("timeSetEvent refused");
        return 0;
    }
    // This counter stops at 1 and stays there: from 3, two requests pass and those after them are
    // refused until the switch is set again or cleared.
    if (s.refuse_timers_n > 1) {
        --s.refuse_timers_n;
    } else if (s.refuse_timers_n == 1) {
        pc::trace("timeSetEvent refused");
        return 0;
    }
    if (s.timers.size() >= 32) return 0;  // the timer driver's table is small
    UINT id = s.next_timer;
    // Ids wrap from 65535 to 1 and skip those in use. The table limit above means a free one
    // exists, so the loop ends.
    do {
        id = id >= 0xFFFF ? 1 : id + 1;
    } while (s.timers.count(id));
    s.next_timer = id;
    Timer t;
    t.proc = proc;
    t.user = user;
    t.delay = delay;
    t.periodic = (flags & TIME_PERIODIC) != 0;
    t.due = pc::now_ms() + delay;
    t.sched = pc::schedule(t.due, [] {});
    s.timers[id] = t;
    return id;
}

// May be called from the timer's own callback. A one-shot timer is already gone by then and gives
// TIMERR_NOCANDO, while a periodic one is removed with its next event.
MMRESULT timeKillEvent(UINT id) {
    auto& s = ms();
    auto it = s.timers.find(id);
    if (it == s.timers.end()) return TIMERR_NOCANDO;
    if (it->second.sched >= 0) pc::cancel(it->second.sched);
    s.timers.erase(it);
    return TIMERR_NOERROR;
}

// Cut to 32 bits, so the value wraps to 0 after about 49.7 days of machine time.
DWORD timeGetTime() { return DWORD(pc::now_ms()); }

// ---------------------------------------------------------------------------------------------
// Wave output: one device (the machine's sound card) that plays one stream at a time.
UINT waveOutGetNumDevs() { return ms().devices; }

MMRESULT waveOutGetDevCaps(UINT device, WAVEOUTCAPS* caps, UINT size) {
    if (device != 0 && device != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
    // With no devices, device 0 fails here as a bad id, and only WAVE_MAPPER gets as far as the
    // missing driver.
    if (device >= ms().devices && device != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
    if (ms().devices == 0) return MMSYSERR_NODRIVER;
    if (!caps) return MMSYSERR_INVALPARAM;
    WAVEOUTCAPS c;
    c.wMid = 1;
    c.wPid = 1;
    c.vDriverVersion = 0x0301;
    std::snprintf(c.szPname, sizeof c.szPname, "Wave output");
    c.dwFormats = 0xFFF;
    c.wChannels = 2;
    c.dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
    // A caller that passes a smaller size gets just the leading fields.
    std::memcpy(caps, &c, std::min<size_t>(size, sizeof c));
    return MMSYSERR_NOERROR;
}

// The order of the checks matters: a format query needs no out pointer and succeeds while another
// stream is open. A real open then adds a play record, the optional WAV file and host device, and
// calls the program last.
MMRESULT waveOutOpen(HWAVEOUT* out, UINT device, const WAVEFORMAT* format, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags) {
    auto& s = ms();
    if (s.devices == 0) return MMSYSERR_NODRIVER;
    if (device != 0 && device != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
    if (!format) return MMSYSERR_INVALPARAM;
    PCMWAVEFORMAT f;
    // Only the common part is read until the tag shows PCM, because the sample size lies behind
    // WAVEFORMAT and other formats need not supply it there.
    std::memcpy(static_cast<void*>(&f.wf), format, sizeof(WAVEFORMAT));
    if (f.wf.wFormatTag == WAVE_FORMAT_PCM) std::memcpy(static_cast<void*>(&f), format, sizeof(PCMWAVEFORMAT));
    bool ok = f.wf.wFormatTag == WAVE_FORMAT_PCM && (f.wf.nChannels == 1 || f.wf.nChannels == 2) &&
              (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.wf.nSamplesPerSec >= 4000 &&
              f.wf.nSamplesPerSec <= 48000 && f.wf.nBlockAlign == f.wf.nChannels * f.wBitsPerSample / 8;
    if (!ok) return WAVERR_BADFORMAT;
    if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
    if (!out) return MMSYSERR_INVALPARAM;
    if (!s.waves.empty()) return MMSYSERR_ALLOCATED;
    HWAVEOUT h = new_handle(Kind::Wave);
    WaveDev d;
    d.fmt = f;
    // With another kind of callback cb stays null and the stream sends no notices.
    if ((flags & 0x00070000) == CALLBACK_FUNCTION) d.cb = reinterpret_cast<LPWAVECALLBACK>(callback);
    d.inst = instance;
    d.flags = flags;
    // Taken before the record is added below, so it is the new record's index.
    d.record = s.played.size();
    PlayedSound rec;
    rec.format = f.wf;
    rec.bits = f.wBitsPerSample;
    rec.volume = s.volume;
    s.played.push_back(rec);
    // ROVKIT_WAV=DIR: every stream played goes to DIR/0001.wav, 0002.wav, ... as well.
    if (const char* dir = std::getenv("ROVKIT_WAV"); dir && *dir) {
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.wav", ++s.wav_files);
        auto sink = std::make_shared<host::WavSink>();
        if (sink->open(std::string(dir) + name, f.wf.nSamplesPerSec, f.wBitsPerSample, f.wf.nChannels)) d.sink = sink;
        else {
            pc::tracef("wave output: cannot write %s%s", dir, name);
            // Said once a run, so a missing directory does not pass for a run that played nothing.
            if (!s.wav_failure_told)
                std::fprintf(stderr, "rovkit: cannot write the sound file %s%s: ROVKIT_WAV names no writable directory\n",
                             dir, name);
            s.wav_failure_told = true;
        }
    }
    if (host::live_backend()) d.live = std::make_shared<host::SoundOut>();
    // Stored, and the handle handed out, before WOM_OPEN is sent, so the program can already write
    // to the device in that callback. The map holds a copy: later changes to d would not reach it.
    s.waves[h] = d;
    *out = h;
    pc::tracef("waveOutOpen %u Hz, %u channels, %u bits", unsigned(f.wf.nSamplesPerSec), unsigned(f.wf.nChannels),
               unsigned(f.wBitsPerSample));
    if (d.cb) d.cb(h, WOM_OPEN, d.inst, 0, 0);
    return MMSYSERR_NOERROR;
}

namespace {
WaveDev* wave(HWAVEOUT h) {
    auto it = ms().waves.find(h);
    return it == ms().waves.end() ? nullptr : &it->second;
}
}  // namespace

MMRESULT waveOutClose(HWAVEOUT h) {
    WaveDev* d = wave(h);
    if (!d) return MMSYSERR_INVALHANDLE;
    // The program has to let the buffers finish or call waveOutReset first.
    if (!d->queue.empty()) return WAVERR_STILLPLAYING;
    // Copied because the entry is erased before WOM_CLOSE goes out. A call with this handle from
    // inside the callback finds no device.
    LPWAVECALLBACK cb = d->cb;
    DWORD_PTR inst = d->inst;
    if (d->sched >= 0) pc::cancel(d->sched);
    if (d->sink) d->sink->close();
    if (d->live) d->live->finish();
    ms().waves.erase(h);
    if (cb) cb(h, WOM_CLOSE, inst, 0, 0);
    free_handle(h);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT h, WAVEHDR* hdr, UINT) {
    if (!wave(h)) return MMSYSERR_INVALHANDLE;
    if (!hdr || !hdr->lpData) return MMSYSERR_INVALPARAM;
    hdr->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT h, WAVEHDR* hdr, UINT) {
    if (!wave(h)) return MMSYSERR_INVALHANDLE;
    if (!hdr) return MMSYSERR_INVALPARAM;
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    hdr->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT h, WAVEHDR* hdr, UINT) {
    WaveDev* d = wave(h);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!hdr) return MMSYSERR_INVALPARAM;
    if (!(hdr->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // Clearing WHDR_DONE lets a program that polls the header wait for the new pass.
    hdr->dwFlags = (hdr->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
    if (d->queue.empty()) {
        d->head_start = pc::now_ms();
        d->head_end = d->head_start + duration_ms(*d, hdr);
        // Nothing of this buffer has played yet, so a restart must give it its full time.
        if (d->paused) d->pause_left = d->head_end - d->head_start, d->pause_done = 0;
    }
    d->queue.push_back(hdr);
    if (d->queue.size() == 1) head_to_host(*d);
    reschedule(h, *d);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT h) {
    WaveDev* d = wave(h);
    if (!d) return MMSYSERR_INVALHANDLE;
    std::deque<WAVEHDR*> q;
    // The device is empty before the callbacks run, so a buffer written from WOM_DONE starts a new
    // queue and is not returned with the old one.
    q.swap(d->queue);
    if (d->live) d->live->stop();
    if (!q.empty()) {
        // The head buffer has played as far as the clock went.
        uint64_t now = pc::now_ms();
        uint64_t played_ms = d->paused ? d->pause_done : (now > d->head_start ? now - d->head_start : 0);
        uint64_t bytes = played_ms * d->fmt.wf.nAvgBytesPerSec / 1000;
        // Cut to whole sample frames: 5 ms at 88200 bytes a second are 441 bytes, and a block of 4
        // leaves 440.
        if (d->fmt.wf.nBlockAlign) bytes -= bytes % d->fmt.wf.nBlockAlign;
        // Only the head was heard; the buffers behind it come back as done without adding samples.
        append_played(*d, q.front(), bytes);
    }
    d->paused = false;
    reschedule(h, *d);
    for (WAVEHDR* hdr : q) finish(h, hdr);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT h) {
    WaveDev* d = wave(h);
    if (!d) return MMSYSERR_INVALHANDLE;
    // A second pause must not overwrite the saved times.
    if (d->paused) return MMSYSERR_NOERROR;
    uint64_t now = pc::now_ms();
    d->paused = true;
    if (d->live) d->live->pause(true);
    if (!d->queue.empty()) {
        // A head from 1000 to 1500 paused at 1200 has 300 ms left and 200 done. Restarted at 5000
        // it runs from 4800 to 5300, so a later reset still counts the played part correctly.
        d->pause_left = d->head_end > now ? d->head_end - now : 0;
        d->pause_done = now > d->head_start ? now - d->head_start : 0;
    }
    reschedule(h, *d);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT h) {
    WaveDev* d = wave(h);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!d->paused) return MMSYSERR_NOERROR;
    uint64_t now = pc::now_ms();
    d->paused = false;
    if (d->live) d->live->pause(false);
    if (!d->queue.empty()) {
        d->head_end = now + d->pause_left;
        d->head_start = now - d->pause_done;
    }
    reschedule(h, *d);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetID(HWAVEOUT h, UINT* id) {
    if (!wave(h)) return MMSYSERR_INVALHANDLE;
    if (id) *id = 0;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(UINT deviceOrHandle, DWORD volume) {
    if (deviceOrHandle != 0 && deviceOrHandle != WAVE_MAPPER && !wave(HWAVEOUT(deviceOrHandle)))
        return MMSYSERR_BADDEVICEID;
    // One volume serves the device and its streams and outlives them; an open stream's record
    // takes the new value too.
    ms().volume = volume;
    for (auto& [h, d] : ms().waves) ms().played[d.record].volume = volume;
    pc::tracef("waveOutSetVolume left %u right %u", unsigned(volume & 0xFFFF), unsigned(volume >> 16));
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(UINT deviceOrHandle, DWORD* volume) {
    if (deviceOrHandle != 0 && deviceOrHandle != WAVE_MAPPER && !wave(HWAVEOUT(deviceOrHandle)))
        return MMSYSERR_BADDEVICEID;
    if (volume) *volume = ms().volume;
    return MMSYSERR_NOERROR;
}

const std::vector<win::PlayedSound>& win::played_sounds() { return ms().played; }
DWORD win::wave_volume() { return ms().volume; }

namespace win::fault {
void fail_timer(int nth) { ms().fail_timer_n = nth; }
void refuse_timers_from(int nth) { ms().refuse_timers_n = nth < 0 ? 0 : nth; }
void wave_devices(UINT n) { ms().devices = n; }
}  // namespace win::fault

// ---------------------------------------------------------------------------------------------
// mmio: reading RIFF files.
namespace {
MmState::File* mfile(HMMIO h) {
    auto it = ms().files.find(h);
    return it == ms().files.end() ? nullptr : &it->second;
}
// Built byte by byte, so alignment and the host's byte order do not matter: 01 02 00 00 is 513.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
}  // namespace

HMMIO mmioOpen(LPSTR name, MMIOINFO* info, DWORD flags) {
    if (info) info->wErrorRet = 0;
    auto fail = [&](MMRESULT e) -> HMMIO {
        if (info) info->wErrorRet = e;
        pc::tracef("mmioOpen %s failed", name ? name : "");
        return 0;
    };
    if (!name) return fail(MMIOERR_CANNOTOPEN);
    if ((flags & 3) != MMIO_READ) return fail(MMIOERR_CANNOTOPEN);  // the programs only read
    std::string path = dos::host_path(name);
    if (path.empty()) return fail(MMIOERR_CANNOTOPEN);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(MMIOERR_CANNOTOPEN);
    // The size is found by seeking to the end; mmioDescend uses it as the outer limit of a search.
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    HMMIO h = new_handle(Kind::Mmio);
    ms().files[h] = {f, size};
    pc::tracef("mmioOpen %s", name);
    return h;
}

MMRESULT mmioClose(HMMIO h, UINT) {
    MmState::File* f = mfile(h);
    if (!f) return MMSYSERR_INVALHANDLE;
    std::fclose(f->f);
    ms().files.erase(h);
    free_handle(h);
    return MMSYSERR_NOERROR;
}

// Reaching the end of the file gives a short count, not an error; -1 is for bad arguments or a
// failed host read.
LONG mmioRead(HMMIO h, HPSTR buf, LONG count) {
    MmState::File* f = mfile(h);
    if (!f || !buf || count < 0) return -1;
    size_t n = std::fread(buf, 1, size_t(count), f->f);
    if (n < size_t(count) && std::ferror(f->f)) return -1;
    return LONG(n);
}

LONG mmioSeek(HMMIO h, LONG offset, int origin) {
    MmState::File* f = mfile(h);
    if (!f) return -1;
    if (std::fseek(f->f, offset, origin) != 0) return -1;
    return LONG(std::ftell(f->f));
}

// Searches forward from the current position. A hit leaves the file at the chunk's data, or behind
// the four type bytes of a RIFF or LIST; to look for a later sibling the program must ascend
// first.
MMRESULT mmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent, UINT flags) {
    MmState::File* f = mfile(h);
    if (!f || !ck) return MMSYSERR_INVALPARAM;
    int64_t end = parent ? int64_t(parent->dwDataOffset) + parent->cksize : f->size;
    // A parent that claims more than the file holds is cut to the file's end.
    end = std::min<int64_t>(end, f->size);
    for (;;) {
        int64_t pos = std::ftell(f->f);
        if (pos < 0 || pos + 8 > end) return MMIOERR_CHUNKNOTFOUND;
        uint8_t hdr[12];
        if (std::fread(hdr, 1, 8, f->f) != 8) return MMIOERR_CHUNKNOTFOUND;
        FOURCC id = le32(hdr);
        DWORD size = le32(hdr + 4);
        FOURCC type = 0;
        bool list = id == FOURCC_RIFF || id == FOURCC_LIST;
        if (list) {
            if (pos + 12 > end || std::fread(hdr + 8, 1, 4, f->f) != 4) return MMIOERR_CHUNKNOTFOUND;
            type = le32(hdr + 8);
        }
        bool hit;
        if (flags & MMIO_FINDCHUNK) hit = id == ck->ckid;
        else if (flags & MMIO_FINDRIFF) hit = id == FOURCC_RIFF && type == ck->fccType;
        else if (flags & MMIO_FINDLIST) hit = id == FOURCC_LIST && type == ck->fccType;
        else hit = true;
        if (hit) {
            ck->ckid = id;
            ck->cksize = size;
            ck->fccType = type;
            // For a RIFF or LIST this points at the type field, which the chunk size includes.
            ck->dwDataOffset = DWORD(pos + 8);
            ck->dwFlags = 0;
            return MMSYSERR_NOERROR;
        }
        // Chunks are padded to an even length: one at 12 with size 5 is followed by the next at 12
        // + 8 + 5 + 1 = 26.
        int64_t next = pos + 8 + int64_t(size) + (size & 1);
        if (next > end || std::fseek(f->f, long(next), SEEK_SET) != 0) return MMIOERR_CHUNKNOTFOUND;
    }
}

// Goes behind the chunk and its pad byte, however much of it was read.
MMRESULT mmioAscend(HMMIO h, MMCKINFO* ck, UINT) {
    MmState::File* f = mfile(h);
    if (!f || !ck) return MMSYSERR_INVALPARAM;
    int64_t next = int64_t(ck->dwDataOffset) + ck->cksize + (ck->cksize & 1);
    if (std::fseek(f->f, long(next), SEEK_SET) != 0) return MMIOERR_CANNOTSEEK;
    return MMSYSERR_NOERROR;
}
