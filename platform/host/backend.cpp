// The screen sources, the frame and sound hand-over, and the choice of backend at reset.
#include "platform/host/backend.h"

#include <map>
#include <stdexcept>

#include "platform/pc/internal.h"
#include "platform/pc/machine.h"

namespace host {

namespace {

// Connects the modules that make pictures and sound to the interactive backend, if one is live.
// Backends register by name, and a machine reset picks the one the machine description names.
// compose_screen asks the screen sources for an image, while SoundOut opens a stream on the live
// backend at the first samples and keeps using that backend until the stream is finished.
struct BackendState {
    std::vector<ScreenSource> sources;
    Backend* live = nullptr;
};
BackendState& st() {
    static BackendState s;
    return s;
}
std::map<std::string, Backend*>& registry() {
    // Built on first use, so static initialisers in other modules can register in whatever order
    // they run.
    static std::map<std::string, Backend*> r;
    return r;
}

}  // namespace

void add_screen_source(ScreenSource source) { st().sources.push_back(std::move(source)); }

bool compose_screen(Screen& out) {
    auto& v = st().sources;
    // Newest source first; the first one to return true has filled out, and older ones are not
    // asked.
    for (auto it = v.rbegin(); it != v.rend(); ++it)
        if ((*it)(out)) return true;
    return false;
}

void frame_ready() {
    if (st().live) st().live->frame_ready();
}

SoundOut::~SoundOut() { finish(); }

void SoundOut::play(unsigned rate, unsigned bits, unsigned channels, const void* data, size_t bytes) {
    if (!st().live || bytes == 0) return;
    // Going from 22050 to 44100 Hz, or to another backend, finishes the old stream before a new
    // one is opened.
    if (id_ >= 0 && (backend_ != st().live || rate != rate_ || bits != bits_ || channels != channels_)) finish();
    if (id_ < 0) {
        backend_ = st().live;
        id_ = backend_->open_sound(rate, bits, channels);
        rate_ = rate;
        bits_ = bits;
        channels_ = channels;
        // Without a stream the samples are dropped, and the next play tries to open one again.
        if (id_ < 0) return;
    }
    backend_->play_sound(id_, data, bytes);
}

void SoundOut::finish() {
    if (id_ >= 0) backend_->finish_sound(id_);
    id_ = -1;
}

void SoundOut::stop() {
    // The id is kept, so a later play continues on the same stream.
    if (id_ >= 0) backend_->stop_sound(id_);
}

void SoundOut::pause(bool on) {
    if (id_ >= 0) backend_->pause_sound(id_, on);
}

void register_backend(const std::string& name, Backend* backend) { registry()[name] = backend; }

Backend* live_backend() { return st().live; }

namespace {
[[maybe_unused]] const bool registered = [] {
    pc::detail::on_reset_early([] {
        BackendState& s = st();
        s.sources.clear();
        const std::string& name = pc::Machine::desc().backend;
        if (name == "headless") {
            s.live = nullptr;
            return;
        }
        auto it = registry().find(name);
        // An unknown name leaves live as it was; run_program prints the message and returns 1 when
        // it did the reset.
        if (it == registry().end()) throw std::invalid_argument("backend=" + name + ": not built into this layer");
        s.live = it->second;
        s.live->start();
    });
    return true;
}();
}  // namespace

}  // namespace host
