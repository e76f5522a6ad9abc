// Shared set-up of the playback-library tests: a fresh machine with a sandbox as drive C:, the
// library attached as a module, the shared palette, and an animation window whose own procedure
// records the end notifications it receives.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/win/winapi.h"
#include "tests/support/rov_writer.h"
#include "win/rov/rov.h"

extern "C" const win::ModuleTable rovkit_module_table;

namespace rovtest {

struct WindowLog {
    int end_notifications = 0;
    int paints = 0;
    std::vector<UINT> messages;
};
WindowLog& window_log();

class RovTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    HINSTANCE app = 0;
    HMODULE module = 0;
    HWND hwnd = 0;
    AnimationRecord rec{};

    // Machine overrides beyond the sandbox drive and the manual clock (e.g. "display=24").
    virtual std::string machine() const { return ""; }
    // Runs after the machine reset, before the library is attached (fault settings it reads at
    // start-up, such as the number of wave devices).
    virtual void before_attach() {}

    void SetUp() override;
    void TearDown() override;

    // Writes a file into the sandbox; returns its DOS name ("C:\\NAME").
    std::string put(const std::string& name, const Bytes& b);
    // Opens (from a file or from memory) and loads. Returns the load's result, or the open's.
    int open_load(const Bytes& file, uint16_t flags, bool from_memory = false, int* open_result = nullptr);
    // The record's image as bytes.
    Bytes image() const;
    Bytes memory_copy;  // the memory image handed to ROVOPEN with LOAD_FROM_MEMORY
};

}  // namespace rovtest
