// The machine description (ROVKIT_MACHINE), Machine::reset with its hooks, and the trace.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/pc/internal.h"

namespace pc {

namespace {

// Holds the current machine description, parses its key=value text and rebuilds the machine from
// it on reset. Machine::reset parses into a local description, publishes it through current(),
// resets the core pieces and then runs the registered hooks, early ones first; hooks read the
// result through Machine::desc(). Modules have to register their hooks before the reset that
// should set them up. The trace keeps lines in a memory log and, when a path is set, also in a
// file.
struct Hooks {
    std::vector<std::function<void()>> early, normal;
};
// Created on first use, because other source files register hooks during static initialization,
// when a global here might not be constructed yet.
Hooks& hooks() {
    static Hooks h;
    return h;
}

MachineDesc& current() {
    static MachineDesc d = [] {
        MachineDesc m;
        m.drives[2].assign(1, '/');
        return m;
    }();
    return d;
}

bool g_from_env = false;

[[noreturn]] void bad(std::string_view key, std::string_view value, std::string_view want) {
    throw std::invalid_argument("ROVKIT_MACHINE: bad value '" + std::string(value) + "' for key '" +
                                std::string(key) + "' (" + std::string(want) + ")");
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Rejects empty text, more than 10 characters, signs and spaces, and leaves out unchanged on
// failure. Base 16 takes no 0x prefix: 220 reads as 544.
bool parse_uint(std::string_view s, unsigned long max, unsigned& out, int base = 10) {
    if (s.empty() || s.size() > 10) return false;
    unsigned long v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * unsigned(base) + unsigned(d);
        // Testing after each digit keeps v at or below max before the next multiplication, so it
        // cannot overflow; with max 640, 641 fails at its last digit.
        if (v > max) return false;
    }
    out = unsigned(v);
    return true;
}

bool parse_onoff(std::string_view key, std::string_view v) {
    if (v == "on" || v == "1" || v == "yes") return true;
    if (v == "off" || v == "0" || v == "no") return false;
    bad(key, v, "on or off");
}

void apply(MachineDesc& d, std::string_view key, std::string_view v) {
    if (key == "adapter") {
        if (v != "none" && v != "ega" && v != "vga") bad(key, v, "none, ega or vga");
        d.adapter = std::string(v);
    } else if (key == "vesa") {
        d.vesa = parse_onoff(key, v);
    } else if (key == "et4000") {
        if (!parse_uint(v, 65536, d.et4000_kb)) bad(key, v, "KB, 0 for none");
    } else if (key == "conv") {
        if (!parse_uint(v, 640, d.conv_kb)) bad(key, v, "KB, at most 640");
    } else if (key == "ems") {
        if (!parse_uint(v, 32768, d.ems_kb)) bad(key, v, "KB, at most 32768, 0 for none");
    } else if (key == "xms") {
        if (!parse_uint(v, 65535, d.xms_kb)) bad(key, v, "KB, at most 65535, 0 for none");
    } else if (key == "mouse") {
        d.mouse = parse_onoff(key, v);
    } else if (key == "sb") {
        if (v == "off") {
            d.sb = false;
            return;
        }
        // For 220:5:1 c1 is 3 and c2 is 5, giving 220, 5 and 1. Without a first colon c2 is npos
        // too, so the one test below covers either missing.
        size_t c1 = v.find(':'), c2 = c1 == std::string_view::npos ? c1 : v.find(':', c1 + 1);
        unsigned base = 0, irq = 0, dma = 0;
        if (c2 == std::string_view::npos || !parse_uint(v.substr(0, c1), 0xFFF0, base, 16) ||
            !parse_uint(v.substr(c1 + 1, c2 - c1 - 1), 15, irq) || !parse_uint(v.substr(c2 + 1), 7, dma))
            bad(key, v, "base:irq:dma such as 220:5:1, or off");
        d.sb = true;
        d.sb_base = base;
        d.sb_irq = irq;
        d.sb_dma = dma;
    } else if (key == "sbver") {
        size_t dot = v.find('.');
        unsigned a, b;
        if (dot == std::string_view::npos || !parse_uint(v.substr(0, dot), 99, a) || !parse_uint(v.substr(dot + 1), 99, b))
            bad(key, v, "major.minor such as 3.02");
        // Kept as text, since 3.02 would lose its zero as two numbers; a and b serve only to check
        // it.
        d.sbver = std::string(v);
    } else if (key == "display") {
        unsigned bits;
        if (!parse_uint(v, 24, bits) || (bits != 4 && bits != 8 && bits != 24)) bad(key, v, "4, 8 or 24");
        d.display_bits = bits;
    } else if (key.size() == 7 && key.substr(0, 6) == "drive.") {
        char letter = key[6];
        if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z') bad(key, v, "drive.A to drive.Z");
        d.drives[letter - 'A'] = std::string(v);
    } else if (key == "clock") {
        if (v != "real" && v != "manual") bad(key, v, "real or manual");
        d.manual_clock = v == "manual";
    } else if (key == "backend") {
        if (v != "headless" && v != "window") bad(key, v, "headless or window");
        d.backend = std::string(v);
    } else if (key == "desktop") {
        size_t x = v.find('x');
        unsigned w, h;
        if (x == std::string_view::npos || !parse_uint(v.substr(0, x), 4096, w) || !parse_uint(v.substr(x + 1), 4096, h) ||
            w < 64 || h < 64)
            bad(key, v, "WxH such as 640x480");
        d.desktop_w = w;
        d.desktop_h = h;
    } else if (key == "windir") {
        if (v.empty()) bad(key, v, "a directory");
        d.windir = std::string(v);
    } else if (key == "keyboard") {
        if (v != "enhanced" && v != "standard") bad(key, v, "enhanced or standard");
        d.enhanced_keyboard = v == "enhanced";
    } else if (key == "enhanced_keyboard") {
        d.enhanced_keyboard = parse_onoff(key, v);
    } else {
        throw std::invalid_argument("ROVKIT_MACHINE: unknown key '" + std::string(key) + "'");
    }
}

// Items are applied from left to right, so a repeated key takes its last value. Empty items are
// skipped, which allows a trailing comma, and a value cannot contain a comma.
void parse_into(MachineDesc& d, std::string_view text) {
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        // Splits at the first equals sign, so a value may hold further ones.
        size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            throw std::invalid_argument("ROVKIT_MACHINE: item '" + std::string(item) + "' is not key=value");
        apply(d, trim(item.substr(0, eq)), trim(item.substr(eq + 1)));
    }
}

// ---- trace
struct TraceState {
    std::FILE* file = nullptr;
    std::vector<std::string> log;
};
TraceState& tr() {
    static TraceState t;
    return t;
}

}  // namespace

MachineDesc parse_machine(std::string_view text) {
    MachineDesc d;
    d.drives[2].assign(1, '/');
    parse_into(d, text);
    return d;
}

// Parsing ends before anything global changes, so an exception from a bad item leaves the running
// machine as it was.
void Machine::reset(std::string_view overrides, bool from_env) {
    MachineDesc d;
    d.drives[2].assign(1, '/');
    if (from_env) {
        if (const char* env = std::getenv("ROVKIT_MACHINE")) parse_into(d, env);
    }
    // Applied after the environment, so overrides win for keys named in both.
    parse_into(d, overrides);
    // Set before the hooks run, because they size themselves from Machine::desc().
    current() = d;
    g_from_env = from_env;
    // The destructor clears the flag even when a hook throws, so resetting_from_env() does not
    // stay true after the reset.
    struct Clear {
        ~Clear() { g_from_env = false; }
    } clear;
    detail::reset_trace(from_env);
    detail::reset_clock(d.manual_clock);
    detail::reset_memory();
    detail::reset_ports();
    detail::reset_pic();
    detail::reset_vectors();
    for (auto& h : hooks().early) h();
    for (auto& h : hooks().normal) h();
}

const MachineDesc& Machine::desc() { return current(); }

void Machine::on_reset(std::function<void()> hook) { hooks().normal.push_back(std::move(hook)); }

namespace detail {
void on_reset_early(std::function<void()> hook) { hooks().early.push_back(std::move(hook)); }
bool resetting_from_env() { return g_from_env; }

void reset_trace(bool from_env) {
    TraceState& t = tr();
    t.log.clear();
    // Without from_env the trace file stays as it is; with it, an unset variable closes the file.
    if (from_env) {
        const char* path = std::getenv("ROVKIT_TRACE");
        set_trace_file(path ? path : "");
    }
}
}  // namespace detail

void set_trace_file(const std::string& path) {
    TraceState& t = tr();
    if (t.file) std::fclose(t.file);
    // Appends to an existing file. If it cannot be opened, file stays null and lines go to the log
    // alone.
    t.file = path.empty() ? nullptr : std::fopen(path.c_str(), "a");
}

const std::vector<std::string>& trace_log() { return tr().log; }

void trace(std::string_view line) {
    TraceState& t = tr();
    // The cap bounds memory; further lines still go to the file.
    if (t.log.size() < 100000) t.log.emplace_back(line);
    if (t.file) {
        std::fwrite(line.data(), 1, line.size(), t.file);
        std::fputc('\n', t.file);
        std::fflush(t.file);
    }
}

void tracef(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // n excludes the terminator, so 1023 characters still fit and 1024 take the second pass.
    if (size_t(n) < sizeof buf) {
        trace(std::string_view(buf, size_t(n)));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    // The first call used up ap, so the list is started again.
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.resize(size_t(n));
    trace(big);
}

uint32_t bios_tick_count() {
    // Lets time move and due events run before the read at 400h + 6Ch = 46Ch; a loop that only
    // read the count would otherwise keep the manual clock still and never see it change.
    poll_advance();
    return detail::peek32((uint32_t(detail::kBdaSeg) << 4) + 0x6C);
}

}  // namespace pc
