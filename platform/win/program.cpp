// The Windows harness: resetting every part with the machine, running a Windows program, the
// manual clock's polling rule, fault switches, and the 16-bit string helpers (wsprintf, lstr*).
#include <cctype>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "platform/win/internal.h"

namespace win::detail {
namespace {
// Connects the Windows layer to the machine and to the program's start. A static object hooks the
// reset of the layer's parts into the machine's reset, so they begin each run empty. run_program
// stores the WinMain function and resources, and windows_entry, called through the DOS start-up,
// builds the module name and command line and enters WinMain. The string functions stand apart and
// keep no state.
void reset_all() {
    kernel_reset();
    gdi_reset();
    user_reset();
    mm_reset();
    commdlg_reset();
    capture_reset();
    backend_reset();
}

// The constructor runs during static initialisation, which puts the reset hook in place without a
// call from elsewhere.
struct Registration {
    Registration() { pc::Machine::on_reset(reset_all); }
};
Registration registration;
}  // namespace

void poll_advance() {
    if (!pc::Machine::desc().manual_clock) return;
    uint64_t now = pc::now_ms(), next = pc::next_event_ms();
    // Each empty poll moves a manual clock by 1 ms, so a program that loops on PeekMessage sees
    // time pass. With an event due at 101 the clock goes from 100 to 101 and then stays until the
    // event is dealt with.
    if (next > now) pc::advance_ms(1);  // never past the next event
}

}  // namespace win::detail

using namespace win;
using namespace win::detail;

void win::fault::clear() {
    fault_clear_kernel();
    fault_clear_gdi();
    fault_clear_user();
    fault_clear_mm();
}

void win::run_pending() { run_due_callbacks(); }

namespace {
// Both are set by run_program before it starts windows_entry, whose argc and argv signature has no
// room for them.
win::WinMainFn g_entry = nullptr;
const win::ResourceTable* g_resources = nullptr;

int windows_entry(int argc, char** argv) {
    std::string name = argc > 0 && argv[0] ? argv[0] : "PROGRAM";
    auto cut = name.find_last_of("\\/:");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    auto dot = name.find('.');
    // The name is cut at its first dot, after the path has gone: C:\GAMES\foo.exe becomes FOO.
    if (dot != std::string::npos) name = name.substr(0, dot);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    HINSTANCE inst = win::make_instance(name.c_str(), g_resources);
    std::string cmd;
    // The command line leaves out the program name and joins the arguments with single spaces, so
    // spaces inside an argument can no longer be told from separators.
    for (int i = 1; i < argc; ++i) {
        if (i > 1) cmd += ' ';
        cmd += argv[i];
    }
    // WinMain takes a writable string, hence a buffer with its own terminating zero.
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back(0);
    return g_entry(inst, 0, line.data(), SW_SHOWNORMAL);
}
}  // namespace

int win::run_program(WinMainFn entry, int argc, char** argv, const ResourceTable* resources, bool from_env) {
    g_entry = entry;
    g_resources = resources;
    return dos::run_program(windows_entry, argc, argv, from_env);
}

// ---------------------------------------------------------------------------------------------
// wsprintf: the 16-bit formatter. 'l' marks a 32-bit argument; there is no floating point.
int wvsprintf(LPSTR buf, LPCSTR fmt, va_list ap) {
    if (!buf) return 0;
    constexpr int kMax = 1024;
    int n = 0;
    auto out = [&](char c) {
        // Text past 1023 characters is dropped and not counted, which leaves room for the final
        // zero. The caller's buffer must hold the result up to that limit.
        if (n < kMax - 1) buf[n++] = c;
    };
    if (!fmt) fmt = "";
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            out(*p);
            continue;
        }
        ++p;
        if (*p == '%') {
            out('%');
            continue;
        }
        bool left = false, zero = false, alt = false;
        // Flags may come in any order. A leading 0 is taken here, so %08lx gives zero padding and
        // a width of 8.
        for (;; ++p) {
            if (*p == '-') left = true;
            else if (*p == '0') zero = true;
            else if (*p == '#') alt = true;
            else break;
        }
        int width = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) width = width * 10 + (*p++ - '0');
        // -1 means no precision. It is applied to strings only, where it limits the length.
        int prec = -1;
        if (*p == '.') {
            ++p;
            prec = 0;
            while (std::isdigit(static_cast<unsigned char>(*p))) prec = prec * 10 + (*p++ - '0');
        }
        bool is_long = false;
        if (*p == 'l' || *p == 'L') is_long = true, ++p;
        else if (*p == 'h') ++p;
        std::string body;
        bool numeric = true;
        switch (*p) {
        case 'd':
        case 'i': {
            long long v = is_long ? (long long)va_arg(ap, int32_t) : (long long)va_arg(ap, int);
            body = std::to_string(v);
            break;
        }
        case 'u': {
            unsigned long long v = is_long ? (unsigned long long)va_arg(ap, uint32_t) : (unsigned long long)va_arg(ap, unsigned);
            body = std::to_string(v);
            break;
        }
        case 'x':
        case 'X': {
            unsigned long long v = is_long ? (unsigned long long)va_arg(ap, uint32_t) : (unsigned long long)va_arg(ap, unsigned);
            char tmp[32];
            std::snprintf(tmp, sizeof tmp, *p == 'x' ? "%llx" : "%llX", v);
            body = tmp;
            if (alt && v) body = (*p == 'x' ? "0x" : "0X") + body;
            break;
        }
        case 'c':
            body = std::string(1, char(va_arg(ap, int)));
            numeric = false;
            break;
        case 's': {
            const char* s = va_arg(ap, const char*);
            body = s ? s : "(null)";
            if (prec >= 0 && body.size() > size_t(prec)) body.resize(size_t(prec));
            numeric = false;
            break;
        }
        // The format ended inside a specification. Stepping back lets the loop's own step land on
        // the terminator again.
        case 0: --p; continue;
        // An unknown letter is copied as text and takes no argument.
        default: out(*p); continue;
        }
        int pad = width - int(body.size());
        if (!left && pad > 0) {
            if (zero && numeric) {
                // Zeros go between sign and digits: %05d with -42 gives -0042.
                size_t sign = (!body.empty() && body[0] == '-') ? 1 : 0;
                if (sign) out('-');
                for (int i = 0; i < pad; ++i) out('0');
                for (size_t i = sign; i < body.size(); ++i) out(body[i]);
                continue;
            }
            for (int i = 0; i < pad; ++i) out(' ');
        }
        for (char c : body) out(c);
        if (left)
            for (int i = 0; i < pad; ++i) out(' ');
    }
    buf[n] = 0;
    return n;
}

int wsprintf(LPSTR buf, LPCSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = wvsprintf(buf, fmt, ap);
    va_end(ap);
    return n;
}

LPSTR AnsiUpper(LPSTR s) {
    // A small pointer value is a single character passed by value, and the result goes back the
    // same way. Otherwise the string is changed in place.
    if (IS_INTRESOURCE(s)) return LPSTR(uintptr_t(std::toupper(int(reinterpret_cast<uintptr_t>(s)))));
    for (char* p = s; *p; ++p) *p = char(std::toupper(static_cast<unsigned char>(*p)));
    return s;
}

LPSTR AnsiLower(LPSTR s) {
    if (IS_INTRESOURCE(s)) return LPSTR(uintptr_t(std::tolower(int(reinterpret_cast<uintptr_t>(s)))));
    for (char* p = s; *p; ++p) *p = char(std::tolower(static_cast<unsigned char>(*p)));
    return s;
}

int lstrlen(LPCSTR s) { return s ? int(std::strlen(s)) : 0; }
// A null source counts as an empty string; the destination must have room for the whole copy.
LPSTR lstrcpy(LPSTR dst, LPCSTR src) { return std::strcpy(dst, src ? src : ""); }
LPSTR lstrcat(LPSTR dst, LPCSTR src) { return std::strcat(dst, src ? src : ""); }
int lstrcmpi(LPCSTR a, LPCSTR b) {
    a = a ? a : "";
    b = b ? b : "";
    for (;; ++a, ++b) {
        int ca = std::tolower(static_cast<unsigned char>(*a)), cb = std::tolower(static_cast<unsigned char>(*b));
        // The first difference or the common end stops the loop. "abc" against "ABD" gives 'c' -
        // 'd' = -1, and equal strings give 0.
        if (ca != cb || !ca) return ca - cb;
    }
}
