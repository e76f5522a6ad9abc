/*
 * Prepares the simulated machine and its drive C: for each fuzz input, and checks afterwards what
 * the input left behind. start empties the sandbox, rebuilds the machine or keeps the current one,
 * and records the trace length and the largest free block in a process-wide state. finish compares
 * against that record, so it belongs after a start and after the target has closed its files.
 * Broken expectations go through require, which aborts so that the fuzzer sees a crash.
 */
#include "fuzz/harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tests/support/dos_memory.h"

namespace fuzz {

namespace fs = std::filesystem;

// Two bits per setting, lowest first: display, expanded, extended, conventional memory. 0x46 gives
// display 4, no expanded memory, 2048 KB extended and 400 KB conventional.
MachineChoice choose_machine(uint8_t first) {
    static constexpr int displays[4] = {8, 24, 4, 8};
    static constexpr int convs[4] = {640, 400, 200, 96};
    static constexpr int ems[4] = {1024, 0, 64, 256};
    static constexpr int xms[4] = {2048, 0, 64, 512};
    return {displays[first & 3], convs[first >> 6 & 3], ems[first >> 2 & 3], xms[first >> 4 & 3]};
}

const std::string& sandbox() {
    // Kept for the whole process (never destroyed, so the exit handler can still read it).
    static const std::string* dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/rovkit-fuzz-XXXXXX";
        // mkdtemp replaces the X's inside tmpl, so afterwards it holds the real directory name.
        if (!mkdtemp(tmpl.data())) {
            std::perror("rovkit fuzz: sandbox");
            std::abort();
        }
        // Removed when the process ends normally (a crash leaves it for the report).
        std::atexit([] { std::error_code ec; fs::remove_all(sandbox(), ec); });
        return new std::string(tmpl);
    }();
    return *dir;
}

namespace {

struct InputState {
    std::string items;          // the machine's items
    unsigned since_reset = 0;   // inputs since the machine was made
    size_t trace_at = 0;        // trace lines before the input
    uint32_t largest = 0;       // largest free conventional block before the input (bytes)
};
InputState& state() {
    static InputState* s = new InputState;
    return *s;
}

}  // namespace

Bytes start(const uint8_t* data, size_t size, Fresh fresh, std::string_view extra) {
    const std::string& dir = sandbox();
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
    // An empty input or a when_needed target uses byte 0: 8-bit display, 640 KB conventional, 1024
    // KB expanded, 2048 KB extended.
    const MachineChoice m = choose_machine(size && fresh == Fresh::every_input ? data[0] : 0);
    std::string items = "clock=manual,drive.C=" + dir + ",drive.D=" ROVKIT_FUZZ_DRIVER_DIR + ",windir=C:\\" +
                        ",desktop=320x240,display=" + std::to_string(m.display) + ",conv=" +
                        std::to_string(m.conv_kb) + ",ems=" + std::to_string(m.ems_kb) +
                        ",xms=" + std::to_string(m.xms_kb);
    if (!extra.empty()) items += "," + std::string(extra);
    InputState& st = state();
    // The first call always resets, as the stored items are still empty. The counter is 0 after a
    // reset and is incremented only when both earlier tests fail, so one machine serves 256
    // inputs.
    if (fresh == Fresh::every_input || items != st.items || ++st.since_reset >= 256) {
        ::setenv("BRAMWICK", "D:\\", 1);
        pc::Machine::reset(items);
        dos::capture_console(true);
        st.items = items;
        st.since_reset = 0;
    }
    // Taken after any reset, so both values describe the machine this input will run on.
    st.trace_at = pc::trace_log().size();
    st.largest = dostest::largest_free_block();
    // The first byte is dropped even when it was not used, so inputs have the same layout for both
    // Fresh modes.
    return size ? Bytes(data + 1, size - 1) : Bytes();
}

void finish(bool memory) {
    InputState& st = state();
    const std::vector<std::string>& log = pc::trace_log();
    int open = 0;
    // Only trace lines added since start are counted, which keeps earlier inputs on a shared
    // machine out of the balance.
    for (size_t i = st.trace_at; i < log.size(); ++i) {
        if (log[i].starts_with("dos: open ")) ++open;
        else if (log[i].starts_with("dos: close ")) --open;
    }
    require(open <= 0, "the input left a DOS file open");
    require(!memory || dostest::largest_free_block() >= st.largest, "the input left conventional memory allocated");
    if (log.size() > 50000) st.since_reset = 256;   // the next input starts on a fresh machine
}

std::string put(const std::string& leaf, Bytes bytes) {
    std::ofstream out(sandbox() + "/" + leaf, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return "C:\\" + leaf;
}

std::string put(const std::string& leaf, std::string_view text) {
    return put(leaf, Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Both parts are views into the caller's bytes, not copies. "AB--C--" split at "--" gives "AB" and
// "C--"; a separator at the very end gives an empty tail.
std::pair<Bytes, Bytes> split(Bytes in, std::string_view sep) {
    if (sep.empty() || in.size() < sep.size()) return {in, {}};
    for (size_t i = 0; i + sep.size() <= in.size(); ++i) {
        if (std::memcmp(in.data() + i, sep.data(), sep.size()) == 0)
            return {in.subspan(0, i), in.subspan(i + sep.size())};
    }
    return {in, {}};
}

unsigned byte_at(Bytes in, size_t at) { return at < in.size() ? in[at] : 0; }

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "rovkit fuzz: %s\n", what);
    // abort skips the exit handlers, so the sandbox with the failing input's files stays on disk.
    std::abort();
}

}  // namespace fuzz
