// Program entry and exit: run_program sets up the machine, gives argv[0] as the program's DOS
// path, runs the entry and then the exit handlers; dos::exit unwinds to it. The console (handles
// 1 and 2) goes to the host's streams or, for tests, into capture strings.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <vector>

#include "platform/dos/internal.h"

namespace dos {

namespace {

struct ProgramState {
    std::vector<void (*)()> atexit_fns;
    bool capture = false;
    std::string out, err;
    int last_exit = 0;
    bool exiting = false;
    uint32_t handles_before = 0;
};
ProgramState& st() {
    static ProgramState s;
    return s;
}

std::vector<std::function<void()>>& exit_hooks() {
    static std::vector<std::function<void()>> h;
    return h;
}

[[maybe_unused]] const bool registered = [] {
    pc::detail::on_reset_early([] {
        ProgramState& s = st();
        s.atexit_fns.clear();
        s.capture = false;
        s.out.clear();
        s.err.clear();
        s.exiting = false;
    });
    return true;
}();

void run_exit_handlers() {
    ProgramState& s = st();
    // Handlers run in reverse order of registration, each once, also when one of them exits.
    while (!s.atexit_fns.empty()) {
        void (*fn)() = s.atexit_fns.back();
        s.atexit_fns.pop_back();
        try {
            fn();
        } catch (const ExitUnwind&) {
        }
    }
    // Then the run-time closes the streams and DOS the files the program left open.
    detail::close_streams(st().handles_before);
    detail::close_handles_except(st().handles_before);
    for (auto& h : exit_hooks()) h();
}

// The DOS path of the program file named by argv[0].
std::string program_path(const char* arg0) {
    std::string a = arg0 ? arg0 : "";
    if (a.size() >= 2 && a[1] == ':') return a;
    std::string host;
    if (a.find('/') != std::string::npos) {
        host = a;
    } else if (!a.empty() && ::access(a.c_str(), F_OK) == 0 && a.find('\\') == std::string::npos) {
        host = a;
    } else {
        char buf[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string self = n > 0 ? std::string(buf, size_t(n)) : "";
        std::string leaf = self.substr(self.find_last_of('/') + 1);
        if (!a.empty() && leaf == a) host = self;
    }
    if (!host.empty()) {
        std::string d = dos_path_of(host);
        if (!d.empty()) return d;
    }
    if (a.empty() || a.find('/') != std::string::npos) return a;
    // A bare DOS name: the program file in the current directory.
    int drive = detail::current_drive();
    std::string dir = detail::current_dir(drive);
    return std::string(1, char('A' + drive)) + ":\\" + (dir.empty() ? "" : dir + "\\") + a;
}

}  // namespace

namespace detail {
void console_write(int handle, const void* buf, size_t n) {
    ProgramState& s = st();
    const char* p = static_cast<const char*>(buf);
    if (s.capture) {
        (handle == 2 ? s.err : s.out).append(p, n);
        return;
    }
    std::FILE* f = handle == 2 ? stderr : stdout;
    std::fwrite(p, 1, n, f);
    std::fflush(f);
}
}  // namespace detail

void capture_console(bool on) {
    ProgramState& s = st();
    if (on && !s.capture) {
        s.out.clear();
        s.err.clear();
    }
    s.capture = on;
}
std::string captured_stdout() { return st().out; }
std::string captured_stderr() { return st().err; }

char* getenv(const char* name) { return name ? std::getenv(name) : nullptr; }

int atexit(void (*fn)()) {
    if (!fn || st().atexit_fns.size() >= 32) return -1;
    st().atexit_fns.push_back(fn);
    return 0;
}

void exit(int code) {
    ProgramState& s = st();
    s.last_exit = code;
    if (!s.exiting) {
        s.exiting = true;
        fflush(stdout_file());
        fflush(stderr_file());
        run_exit_handlers();
    }
    throw ExitUnwind{code};
}

int last_exit_code() { return st().last_exit; }

void on_program_exit(std::function<void()> hook) { exit_hooks().push_back(std::move(hook)); }

int run_program(ProgramMain entry, int argc, char** argv, bool from_env) {
    if (from_env) {
        try {
            pc::Machine::reset({}, true);
        } catch (const std::invalid_argument& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    ProgramState& s = st();
    s.exiting = false;
    s.handles_before = detail::open_handles();
    std::vector<std::string> args;
    std::vector<char*> av;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    if (argc > 0) args[0] = program_path(argv[0]);
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    int code;
    try {
        code = entry(argc, av.data());
        s.last_exit = code;
        fflush(stdout_file());
        fflush(stderr_file());
        if (!s.exiting) {
            s.exiting = true;
            run_exit_handlers();
        }
    } catch (const ExitUnwind& e) {
        code = e.code;
    }
    pc::tracef("dos: exit %d", code);
    s.exiting = false;
    return code;
}

}  // namespace dos
