// Shared set-up of the Windows-layer tests: a fresh machine on the manual clock with a sandbox as
// drive C: (also the Windows directory), a program instance, and an error hook that records the
// layer's caller errors so a test can expect them (any other error fails the test).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/win/winapi.h"

namespace wintest {

class WinTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    HINSTANCE inst = 0;
    std::vector<std::string> errors;  // caller errors the layer reported

    virtual std::string machine() const { return ""; }
    void SetUp() override;
    void TearDown() override;

    // A top-level window of a class whose procedure records every message into `log`.
    HWND make_window(const char* title = "test", DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, int x = 10,
                     int y = 10, int w = 200, int h = 150);
    // Retrieves and dispatches what is waiting; returns how many messages were handled.
    int pump();
    std::string read_file(const std::string& name) const;
    void write_file(const std::string& name, const std::string& text) const;
};

// Messages seen by windows of the recording class, in order.
struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};
std::vector<Seen>& log();
LRESULT CALLBACK recording_proc(HWND h, UINT m, WPARAM wp, LPARAM lp);
std::vector<UINT> messages_of(HWND h);

}  // namespace wintest
