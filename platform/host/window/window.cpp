// The window backend (`backend=window`): one SDL window showing the simulated screen (the DOS
// screen, or the Windows desktop once a program has a window), scaled to a comfortable size with
// its aspect kept; the host keyboard and mouse delivered as the input script's lines are (key
// names the BIOS keyboard and the Windows layer both know, mouse positions in screen pixels); the
// sound streams on the host audio device. The machine's clock follows the host clock, so the
// program runs at the rate it asks for.
//
// The backend keeps one foreground event on the clock every few milliseconds: it takes the host's
// events and shows the screen as it is now, and a program that waits for input waits for the
// person at the window instead of ending as a headless run does.
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/host/backend.h"
#include "platform/host/input.h"
#include "platform/pc/machine.h"

namespace host {
namespace {

// SDL is loaded when a window is first opened, so that headless runs (every test and batch job)
// do not pay for loading it and the many libraries it brings with it.
#define ROVKIT_SDL_CALLS(X) \
    X(SDL_ClearQueuedAudio) \
    X(SDL_CloseAudioDevice) \
    X(SDL_CreateRenderer) \
    X(SDL_CreateTexture) \
    X(SDL_CreateWindow) \
    X(SDL_DestroyTexture) \
    X(SDL_DestroyWindow) \
    X(SDL_GetCurrentVideoDriver) \
    X(SDL_GetError) \
    X(SDL_GetModState) \
    X(SDL_GetQueuedAudioSize) \
    X(SDL_InitSubSystem) \
    X(SDL_OpenAudioDevice) \
    X(SDL_PauseAudioDevice) \
    X(SDL_PollEvent) \
    X(SDL_QueueAudio) \
    X(SDL_QuitSubSystem) \
    X(SDL_RenderClear) \
    X(SDL_RenderCopy) \
    X(SDL_RenderPresent) \
    X(SDL_RenderSetLogicalSize) \
    X(SDL_SetHint) \
    X(SDL_SetRenderDrawColor) \
    X(SDL_SetWindowSize) \
    X(SDL_StartTextInput) \
    X(SDL_UpdateTexture)

struct SdlCalls {
#define ROVKIT_SDL_POINTER(name) decltype(&::name) name = nullptr;
    ROVKIT_SDL_CALLS(ROVKIT_SDL_POINTER)
#undef ROVKIT_SDL_POINTER
};

const SdlCalls* sdl = nullptr;

// The SDL library's calls, loaded once; nullptr with the reason in `why` when it cannot be.
const SdlCalls* load_sdl(std::string& why) {
    static SdlCalls calls;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* e = dlerror();
            failure = e ? e : "libSDL2-2.0.so.0 not found";
        }
#define ROVKIT_SDL_RESOLVE(name)                                                    \
        if (failure.empty()) {                                                      \
            calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(lib, #name)); \
            if (!calls.name) failure = "libSDL2 has no " #name;                     \
        }
        ROVKIT_SDL_CALLS(ROVKIT_SDL_RESOLVE)
#undef ROVKIT_SDL_RESOLVE
    }
    if (!failure.empty()) {
        why = failure;
        return nullptr;
    }
    return &calls;
}

constexpr uint64_t kPumpMs = 5;       // host events taken this often
constexpr uint64_t kRefreshMs = 16;   // the screen shown at least this often
constexpr int kComfortWidth = 640;    // smaller screens are scaled up to at least this width

struct Sound {
    SDL_AudioDeviceID dev = 0;
    unsigned bytes_per_second = 0;
    bool started = false;
    bool paused = false;
};

class WindowBackend final : public Backend {
public:
    void start() override {
        if (!window_) open_window();
        desktop_frames_ = false;
        last_present_ = 0;
        pc::schedule(pc::now_ms() + kPumpMs, [this] { pump(); });
    }

    void frame_ready() override {
        desktop_frames_ = true;
        present();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened_).count();
        pc::tracef("window: frame %d shown at %.3f ms", ++frames_, ms);
    }

    int open_sound(unsigned rate, unsigned bits, unsigned channels) override {
        if (!audio_ok()) return -1;
        SDL_AudioSpec want{}, have{};
        want.freq = int(rate);
        want.format = bits == 16 ? AUDIO_S16LSB : AUDIO_U8;
        want.channels = uint8_t(channels);
        want.samples = 1024;
        SDL_AudioDeviceID dev = sdl->SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (dev == 0) {
            no_audio(sdl->SDL_GetError());
            return -1;
        }
        int id = next_sound_++;
        sounds_[id] = Sound{dev, rate * channels * (bits / 8), false};
        return id;
    }

    void play_sound(int id, const void* data, size_t bytes) override {
        auto it = sounds_.find(id);
        if (it == sounds_.end()) return;
        Sound& s = it->second;
        sdl->SDL_QueueAudio(s.dev, data, uint32_t(bytes));
        // A tenth of a second queued before the device starts, so that samples handed over as
        // the clock runs keep ahead of it.
        if (!s.started && !s.paused && sdl->SDL_GetQueuedAudioSize(s.dev) >= s.bytes_per_second / 10) {
            sdl->SDL_PauseAudioDevice(s.dev, 0);
            s.started = true;
        }
    }

    void finish_sound(int id) override {
        auto it = sounds_.find(id);
        if (it == sounds_.end()) return;
        Sound s = it->second;
        sounds_.erase(it);
        sdl->SDL_PauseAudioDevice(s.dev, 0);
        // Waits while the queue plays out (no longer than it should take, and a second more), then
        // for the device's last buffer.
        uint32_t left = sdl->SDL_GetQueuedAudioSize(s.dev);
        auto limit = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(1000 + uint64_t(left) * 1000 / std::max(s.bytes_per_second, 1u));
        while (sdl->SDL_GetQueuedAudioSize(s.dev) > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        sdl->SDL_CloseAudioDevice(s.dev);
    }

    void stop_sound(int id) override {
        auto it = sounds_.find(id);
        if (it != sounds_.end()) sdl->SDL_ClearQueuedAudio(it->second.dev);
    }

    void pause_sound(int id, bool on) override {
        auto it = sounds_.find(id);
        if (it == sounds_.end()) return;
        it->second.paused = on;
        if (on || it->second.started) sdl->SDL_PauseAudioDevice(it->second.dev, on ? 1 : 0);
    }

    void finish_all() {
        while (!sounds_.empty()) finish_sound(sounds_.begin()->first);
    }

private:
    void open_window() {
        std::string why;
        sdl = load_sdl(why);
        if (!sdl) throw std::invalid_argument("backend=window: cannot load the SDL library (" + why + ")");
        if (sdl->SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            throw std::invalid_argument(std::string("backend=window: no display to open a window on (") +
                                        sdl->SDL_GetError() + ")");
        // Finding no display, SDL falls back on a driver that shows nothing; a program waiting for
        // the person at that window would wait for ever. Such a driver is taken only when asked
        // for by name (SDL_VIDEODRIVER).
        const char* driver = sdl->SDL_GetCurrentVideoDriver();
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
            !(asked && asked[0] != '\0')) {
            sdl->SDL_QuitSubSystem(SDL_INIT_VIDEO);
            throw std::invalid_argument(
                std::string("backend=window: no display to open a window on (SDL found only its ") + driver +
                " driver)");
        }
        sdl->SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
        const pc::MachineDesc& d = pc::Machine::desc();
        window_ = sdl->SDL_CreateWindow("rovkit", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                        int(d.desktop_w), int(d.desktop_h), SDL_WINDOW_RESIZABLE);
        if (window_) renderer_ = sdl->SDL_CreateRenderer(window_, -1, 0);
        if (window_ && !renderer_) renderer_ = sdl->SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer_) {
            std::string why = sdl->SDL_GetError();
            if (window_) sdl->SDL_DestroyWindow(window_);
            window_ = nullptr;
            throw std::invalid_argument("backend=window: cannot open a window (" + why + ")");
        }
        sdl->SDL_StartTextInput();
        opened_ = std::chrono::steady_clock::now();
        dos::on_program_exit([this] { finish_all(); });
    }

    bool audio_ok() {
        if (!sdl) return false;
        if (audio_state_ == 0) {
            audio_state_ = sdl->SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? 1 : -1;
            if (audio_state_ < 0) no_audio(sdl->SDL_GetError());
        }
        return audio_state_ > 0;
    }

    void no_audio(const char* why) {
        if (audio_told_) return;
        audio_told_ = true;
        std::fprintf(stderr, "rovkit: no audio device for the window (%s); sound is not played\n", why);
        pc::tracef("window: no audio device: %s", why);
    }

    void pump() {
        SDL_Event e;
        while (sdl->SDL_PollEvent(&e)) handle(e);
        // DOS screens change without telling: shown at the refresh rate. The Windows desktop is
        // shown at each frame it reports.
        if (!desktop_frames_ && pc::now_ms() >= last_present_ + kRefreshMs) present(false);
        pc::schedule(pc::now_ms() + kPumpMs, [this] { pump(); });
    }

    // Shows the screen as it is now; without `force` only when it differs from what the window
    // shows, so that a program waiting at an unchanged screen does not redraw it at the refresh rate.
    void present(bool force = true) {
        last_present_ = pc::now_ms();
        Screen& s = next_;
        if (!compose_screen(s) || s.w <= 0 || s.h <= 0) {
            if (!force && blank_shown_) return;
            blank_shown_ = true;
            shown_ = Screen{};
            sdl->SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
            sdl->SDL_RenderClear(renderer_);
            sdl->SDL_RenderPresent(renderer_);
            return;
        }
        if (!texture_ || s.w != tex_w_ || s.h != tex_h_) {
            if (texture_) sdl->SDL_DestroyTexture(texture_);
            texture_ = sdl->SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                              s.w, s.h);
            tex_w_ = s.w;
            tex_h_ = s.h;
            int scale = std::max(1, (kComfortWidth + s.w - 1) / s.w);
            sdl->SDL_SetWindowSize(window_, s.w * scale, s.h * scale);
            // The logical size keeps the aspect when the window is resized and gives mouse
            // positions in screen pixels.
            sdl->SDL_RenderSetLogicalSize(renderer_, s.w, s.h);
        }
        if (!texture_) return;
        if (!force && s.w == shown_.w && s.h == shown_.h && s.rgb == shown_.rgb) return;
        sdl->SDL_UpdateTexture(texture_, nullptr, s.rgb.data(), s.w * 3);
        sdl->SDL_RenderClear(renderer_);
        sdl->SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        sdl->SDL_RenderPresent(renderer_);
        std::swap(shown_, next_);
        blank_shown_ = false;
    }

    void handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_QUIT: live_quit(); break;
        case SDL_KEYDOWN: key_down(e.key.keysym); break;
        case SDL_TEXTINPUT: text(e.text.text); break;
        case SDL_MOUSEMOTION: mouse(e.motion.x, e.motion.y, buttons_); break;
        case SDL_MOUSEBUTTONDOWN: mouse(e.button.x, e.button.y, buttons_ | button_bit(e.button.button)); break;
        case SDL_MOUSEBUTTONUP: mouse(e.button.x, e.button.y, buttons_ & ~button_bit(e.button.button)); break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED) present();
            break;
        default: break;
        }
    }

    static int button_bit(uint8_t b) {
        return b == SDL_BUTTON_LEFT ? 1 : b == SDL_BUTTON_RIGHT ? 2 : b == SDL_BUTTON_MIDDLE ? 4 : 0;
    }

    void mouse(int x, int y, int buttons) {
        buttons_ = buttons;
        live_mouse(std::clamp(x, 0, std::max(tex_w_ - 1, 0)), std::clamp(y, 0, std::max(tex_h_ - 1, 0)), buttons);
    }

    // Keys without a character, and keys with Ctrl or Alt, by name; characters come as text.
    void key_down(const SDL_Keysym& k) {
        static const std::map<SDL_Keycode, const char*> named = {
            {SDLK_ESCAPE, "Esc"},   {SDLK_RETURN, "Enter"},  {SDLK_KP_ENTER, "Enter"}, {SDLK_BACKSPACE, "Backspace"},
            {SDLK_TAB, "Tab"},      {SDLK_SPACE, "Space"},   {SDLK_UP, "Up"},          {SDLK_DOWN, "Down"},
            {SDLK_LEFT, "Left"},    {SDLK_RIGHT, "Right"},   {SDLK_HOME, "Home"},      {SDLK_END, "End"},
            {SDLK_PAGEUP, "PgUp"},  {SDLK_PAGEDOWN, "PgDn"}, {SDLK_INSERT, "Ins"},     {SDLK_DELETE, "Del"}};
        std::string mods;
        if (k.mod & KMOD_CTRL) mods += "Ctrl+";
        if (k.mod & KMOD_ALT) mods += "Alt+";
        std::string name;
        if (auto it = named.find(k.sym); it != named.end()) {
            name = it->second;
            if (k.mod & KMOD_SHIFT) mods += "Shift+";
        } else if (k.sym >= SDLK_F1 && k.sym <= SDLK_F12) {
            name = "F" + std::to_string(k.sym - SDLK_F1 + 1);
            if (k.mod & KMOD_SHIFT) mods += "Shift+";
        } else if (!mods.empty() && k.sym > 0x20 && k.sym < 0x7F) {
            name = std::string(1, char(k.sym));
        } else {
            return;
        }
        live_key(mods + name);
    }

    void text(const char* t) {
        if (sdl->SDL_GetModState() & (KMOD_CTRL | KMOD_ALT)) return;  // taken as a named key
        for (; *t; ++t)
            if (*t > 0x20 && *t < 0x7F) live_key(std::string(1, *t));
    }

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int tex_w_ = 0, tex_h_ = 0;
    int buttons_ = 0;
    int frames_ = 0;
    bool desktop_frames_ = false;
    uint64_t last_present_ = 0;
    Screen shown_, next_;  // what the window shows; the screen composed for the next look
    bool blank_shown_ = false;
    std::chrono::steady_clock::time_point opened_;
    std::map<int, Sound> sounds_;
    int next_sound_ = 1;
    int audio_state_ = 0;   // 0 not tried, 1 up, -1 none
    bool audio_told_ = false;
};

[[maybe_unused]] const bool registered = [] {
    static WindowBackend backend;
    register_backend("window", &backend);
    return true;
}();

}  // namespace
}  // namespace host
