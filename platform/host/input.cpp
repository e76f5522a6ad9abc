// The input script of the headless backend and its scheduler.
#include <fstream>
#include <map>
#include <deque>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/bios/keyboard.h"
#include "platform/dos/dos.h"
#include "platform/host/capture.h"
#include "platform/host/input.h"
#include "platform/pc/internal.h"

namespace host {

namespace {

// The one record behind both scripted and live input. A reset replaces it whole, so sinks, hooks,
// queued answers and mouse state all go at once, and a module has to register its sinks again
// after each reset.
struct InputState {
    std::function<void(int, int, int)> mouse;
    std::function<bool(const std::string&, uint16_t)> key;
    std::vector<std::function<void()>> capture_hooks;
    std::function<bool()> quit;
    std::map<std::string, std::deque<std::string>> answers;
    // Raised when a script event is scheduled and lowered as it is delivered; answers and live
    // input do not count.
    int left = 0;
    int x = 0, y = 0, buttons = 0;
    bool scripted = false;             // a script was loaded since the reset
    uint64_t quiet_since = UINT64_MAX; // machine time of the first empty poll after the script ended
};
// How long a program may poll for input after the script has ended before the run is ended.
constexpr uint64_t kQuietPollLimitMs = 10000;
// Built on the first call, so other files' static initialisers can use it whatever order they run
// in.
InputState& st() {
    static InputState s;
    return s;
}

[[noreturn]] void bad_line(int n, const std::string& line, const std::string& why) {
    throw std::invalid_argument("ROVKIT_INPUT line " + std::to_string(n) + ": " + why + ": '" + line + "'");
}

// Takes decimal digits with an optional leading '-'; a '+', a lone '-' or empty text fails and
// leaves `out` alone. The limit of nine characters, sign included, keeps the value within
// 999999999, so neither `v` nor the int can overflow.
bool parse_int(const std::string& s, int& out) {
    if (s.empty() || s.size() > 9) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = int(s[0] == '-' ? -v : v);
    return true;
}

// The new state is stored before the sink is called, so a sink that asks for mouse_x() or
// mouse_buttons() sees this event. It is stored even when no sink is set.
void mouse_to(int x, int y, int buttons) {
    InputState& s = st();
    bios::release_modifiers();
    s.x = x;
    s.y = y;
    s.buttons = buttons;
    if (s.mouse) s.mouse(x, y, buttons);
}

// A press or release at X Y: the move first, by itself, when the position changes.
void mouse_buttons_at(int x, int y, int buttons) {
    InputState& s = st();
    // From 10,10 with no button down, a press of 1 at 20,30 sends (20,30,0) and then (20,30,1).
    if (x != s.x || y != s.y) mouse_to(x, y, s.buttons);
    mouse_to(x, y, buttons);
}

// Works out the BIOS word first, then offers the key to the sink, and presses it on the BIOS
// keyboard only if the sink declines. A name without a word still reaches the sink, as 0xFFFF.
void deliver_key(const std::string& name) {
    InputState& s = st();
    uint16_t word = 0xFFFF;
    uint8_t shift = 0;
    bool has = false;
    if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
        // The script loader has already limited such text to one to four hex digits, so for script
        // lines stoul neither throws nor gives more than 16 bits.
        word = uint16_t(std::stoul(name.substr(2), nullptr, 16));
        has = true;
    } else if (auto k = bios::key_word(name, pc::Machine::desc().enhanced_keyboard)) {
        word = k->word;
        shift = k->shift;
        has = true;
    }
    if (s.key && s.key(name, word)) return;
    // Tests the flag and not the word, since a script may write 0xFFFF itself.
    if (!has) {
        pc::tracef("input: key %s has no BIOS word", name.c_str());
        return;
    }
    bios::press_key(word, shift);
}

void quit_now() {
    InputState& s = st();
    if (s.quit && s.quit()) return;
    pc::trace("input: quit");
    dos::exit(0);
}

template <class F>
void at(uint64_t ms, F fn) {
    // `ms` is an absolute machine time, not a delay. The count drops before `fn` runs, so it is
    // already right while the event is handled, even if `fn` ends the program.
    ++st().left;
    pc::schedule(ms, [fn] {
        --st().left;
        fn();
    });
}

}  // namespace

void set_mouse_sink(std::function<void(int, int, int)> sink) { st().mouse = std::move(sink); }
void set_key_sink(std::function<bool(const std::string&, uint16_t)> sink) { st().key = std::move(sink); }
// Hooks add up and run in the order they were added, whereas setting a sink replaces the one
// before.
void add_capture_hook(std::function<void()> hook) { st().capture_hooks.push_back(std::move(hook)); }
void set_quit_sink(std::function<bool()> sink) { st().quit = std::move(sink); }

// Answers of each kind are handed out first in, first out, and each is used once. Using find
// rather than [] keeps a question about an unknown kind from adding an empty queue.
std::optional<std::string> take_answer(const std::string& kind) {
    auto it = st().answers.find(kind);
    if (it == st().answers.end() || it->second.empty()) return std::nullopt;
    std::string a = it->second.front();
    it->second.pop_front();
    return a;
}

// Live input is delivered at once, without the clock, and shares the script's mouse state and
// sinks.
void live_key(const std::string& name) { deliver_key(name); }
void live_mouse(int x, int y, int buttons) { mouse_buttons_at(x, y, buttons); }
void live_quit() { quit_now(); }

int input_events_left() { return st().left; }
int mouse_x() { return st().x; }
int mouse_y() { return st().y; }
int mouse_buttons() { return st().buttons; }

void load_input_script(const std::string& text) {
    // Set even when the text holds no events, so poll_for_input can then end the run after its
    // quiet time.
    st().scripted = true;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    // Parse every line before scheduling any, so a bad script changes nothing.
    std::vector<std::function<void()>> todo;
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream ls(line);
        std::vector<std::string> w;
        for (std::string t; ls >> t;) w.push_back(t);
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "answer") {
            if (w.size() < 3 || (w[1] != "open" && w[1] != "box")) bad_line(n, line, "expected answer open|box VALUE");
            // A path may hold spaces: the rest of the line after the kind.
            size_t at_kind = line.find(w[1]);
            // The first match of the kind is the word itself, as "answer" contains neither "open"
            // nor "box", and the third word checked above means there is text to find. "answer
            // open MY FILE.TXT" gives "MY FILE.TXT".
            std::string value = line.substr(line.find_first_not_of(" \t", at_kind + w[1].size()));
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
            std::string kind = w[1];
            todo.push_back([kind, value] { st().answers[kind].push_back(value); });
            continue;
        }
        int ms;
        // The tests run left to right: the word count is known before w[1] is parsed, and `ms` is
        // read only after it was set.
        if (w[0] != "at" || w.size() < 3 || !parse_int(w[1], ms) || ms < 0) bad_line(n, line, "expected at MS VERB");
        const std::string& verb = w[2];
        auto nums = [&](size_t count, std::vector<int>& out) {
            if (w.size() != 3 + count) bad_line(n, line, verb + " takes " + std::to_string(count) + " numbers");
            for (size_t i = 0; i < count; ++i) {
                int v;
                if (!parse_int(w[3 + i], v)) bad_line(n, line, "not a number: " + w[3 + i]);
                out.push_back(v);
            }
        };
        std::vector<int> v;
        uint64_t t = uint64_t(ms);
        if (verb == "key") {
            if (w.size() != 4) bad_line(n, line, "key takes one name or 0xWORD");
            std::string name = w[3];
            if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
                if (name.size() > 6 || name.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
                    bad_line(n, line, "bad key word");
            }
            // Two steps: the outer function runs once the whole script has parsed and puts the
            // inner one on the clock. Both hold copies, because the line's variables are gone by
            // then. An unknown key name is not refused here; it shows up at delivery.
            todo.push_back([t, name] { at(t, [name] { deliver_key(name); }); });
        } else if (verb == "move") {
            nums(2, v);
            todo.push_back([t, v] { at(t, [v] { mouse_to(v[0], v[1], st().buttons); }); });
        } else if (verb == "press" || verb == "release") {
            nums(3, v);
            bool press = verb == "press";
            todo.push_back([t, v, press] {
                at(t, [v, press] {
                    // The buttons are read at delivery, so they include what earlier events left
                    // held. With 1 held, pressing 2 gives 3; releasing 1 then gives 2.
                    int b = press ? (st().buttons | v[2]) : (st().buttons & ~v[2]);
                    mouse_buttons_at(v[0], v[1], b);
                });
            });
        } else if (verb == "click") {
            nums(2, v);
            todo.push_back([t, v] {
                at(t, [v] {
                    mouse_buttons_at(v[0], v[1], st().buttons | 1);
                    // Reads the state the press has just stored and clears only the left bit, so a
                    // right button held throughout goes 2, 3, 2.
                    mouse_to(v[0], v[1], st().buttons & ~1);
                });
            });
        } else if (verb == "capture") {
            if (w.size() != 3) bad_line(n, line, "capture takes nothing");
            todo.push_back([t] {
                at(t, [] {
                    if (st().capture_hooks.empty()) pc::trace("input: capture with no screen");
                    for (auto& h : st().capture_hooks) h();
                });
            });
        } else if (verb == "quit") {
            if (w.size() != 3) bad_line(n, line, "quit takes nothing");
            todo.push_back([t] { at(t, quit_now); });
        } else {
            bad_line(n, line, "unknown verb " + verb);
        }
    }
    for (auto& f : todo) f();
}

void load_input_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::invalid_argument("ROVKIT_INPUT: cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    load_input_script(ss.str());
}

void end_waiting_run(const char* who) {
    std::string msg = std::string("rovkit: input ended while the program waits (") + who + ")\n";
    dos::fputs(msg.c_str(), dos::stderr_file());
    pc::tracef("headless: input ended, %s waits: exit 124", who);
    dos::exit(124);
}

void wait_for_input(const char* who) {
    // Checked before idling, because with nothing foreground scheduled no event could end the
    // wait.
    if (!pc::foreground_pending()) end_waiting_run(who);
    pc::idle();
}

void poll_for_input(const char* who) {
    InputState& s = st();
    // Any pending foreground event restarts the quiet time, so only an unbroken stretch of empty
    // polls counts.
    if (!s.scripted || pc::foreground_pending()) {
        s.quiet_since = UINT64_MAX;
        return;
    }
    uint64_t now = pc::now_ms();
    // The limit is tested only when the program polls: with a first empty poll at 5000 ms, the
    // first poll at 15000 ms or later ends the run.
    if (s.quiet_since == UINT64_MAX) s.quiet_since = now;
    else if (now - s.quiet_since >= kQuietPollLimitMs) end_waiting_run(who);
}

namespace {
[[maybe_unused]] const bool registered = [] {
    pc::detail::on_reset_early([] {
        InputState& s = st();
        // Must come before the script is loaded below, or it would wipe the script's answers and
        // event count. Sinks can be registered later, since events look them up when delivered.
        s = InputState{};
        pc::set_starved_handler([] { end_waiting_run("idle"); });
        if (pc::detail::resetting_from_env()) {
            const char* cap = std::getenv("ROVKIT_CAPTURE");
            set_capture_dir(cap ? cap : "");
            if (const char* file = std::getenv("ROVKIT_INPUT")) load_input_file(file);
        }
    });
    return true;
}();
}  // namespace

}  // namespace host
