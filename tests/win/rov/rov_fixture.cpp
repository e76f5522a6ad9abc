/*
 * Each test gets a machine reset onto its own temporary directory as drive C:. The order matters:
 * reset, the derived test's hook, attaching and opening the library, then the window. Tear-down
 * closes an open record before the library and deletes the directory last.
 */
#include "tests/win/rov/rov_fixture.h"

#include <cstring>
#include <unistd.h>

namespace rovtest {

WindowLog& window_log() {
    static WindowLog log;
    return log;
}

static LRESULT test_window_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowLog& log = window_log();
    log.messages.push_back(msg);
    if (msg == WM_USER) ++log.end_notifications;
    if (msg == WM_PAINT) {
        ++log.paints;
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint validate the update region; without them WM_PAINT would keep
        // coming back.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

void RovTest::SetUp() {
    char tmpl[] = "/tmp/rovtXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::string m = "clock=manual,drive.C=" + dir.string();
    if (!machine().empty()) m += "," + machine();
    pc::Machine::reset(m);
    // The log is a function-local static that outlives a test, so counts from an earlier one would
    // otherwise leak in.
    window_log() = WindowLog{};
    app = win::make_instance("ROVTEST");
    before_attach();
    module = win::attach_module(&rovkit_module_table);
    ASSERT_EQ(ROVOPENLIBRARY(), 1);
    WNDCLASS wc;
    wc.lpfnWndProc = &test_window_proc;
    wc.hInstance = app;
    wc.lpszClassName = "rovtest";
    RegisterClass(&wc);
    hwnd = CreateWindow("rovtest", "anim", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, 0, 0, app, nullptr);
    ASSERT_NE(hwnd, 0);
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
}

void RovTest::TearDown() {
    if (rec.is_open) ROVCLOSE(&rec);
    ROVCLOSELIBRARY();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string RovTest::put(const std::string& name, const Bytes& b) {
    write_file((dir / name).string(), b);
    return "C:\\" + name;
}

int RovTest::open_load(const Bytes& file, uint16_t flags, bool from_memory, int* open_result) {
    int r;
    if (from_memory) {
        // Kept in a member so that the pointer given to ROVOPEN is still valid after this function
        // returns.
        memory_copy = file;
        rec.load_flags = LOAD_FROM_MEMORY;
        rec.memory_size = uint32_t(memory_copy.size());
        r = ROVOPEN(hwnd, reinterpret_cast<char*>(memory_copy.data()), &rec);
    } else {
        std::string name = put("anim.rov", file);
        r = ROVOPEN(hwnd, name.data(), &rec);
    }
    if (open_result) *open_result = r;
    if (r != 0) return r;
    return ROVLOAD(&rec, flags, HFILE_ERROR);
}

Bytes RovTest::image() const {
    if (!rec.image_ptr) return {};
    return Bytes(rec.image_ptr, rec.image_ptr + rec.image_size);
}

}  // namespace rovtest
