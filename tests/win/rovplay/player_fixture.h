// Shared set-up of the player's in-process tests: a fresh machine on the manual clock with a
// sandbox as drive C: (also the Windows directory, so "vcn.ini" lands there), the player's instance
// with its resources, and helpers that start the player, pump its messages on the machine clock and
// write fixture animations.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/win/winapi.h"
#include "tests/support/rov_writer.h"
#include "win/rovplay/rovplay.h"

namespace playtest {

using rovtest::Bytes;
using rovtest::Pix;

class PlayerTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    HINSTANCE inst = 0;
    bool quit = false;
    int quit_code = -1;  // the quit message's code, the program's exit code

    virtual std::string machine() const { return ""; }
    void SetUp() override;
    void TearDown() override;

    rovplay::Player& P() { return rovplay::player(); }
    // A fresh machine and sandbox for the next case of a table, holding A.ROV (3 images) and B.ROV
    // (2 images).
    void next_case();
    // Starts the player with this command line (up to the message loop).
    bool start(const std::string& cmd);
    // Binds the library and makes the bar without a command line, for tests of single calls.
    void start_bare() { ASSERT_TRUE(start("")); }
    // Dispatches messages as the player's loop does for `ms` milliseconds of machine time, or until
    // the quit message or `until` holds.
    void pump(int ms, const std::function<bool()>& until = {});
    std::string put(const std::string& name, const Bytes& b);
    std::string put_text(const std::string& name, const std::string& text);
    std::string read_text(const std::string& name);
    std::vector<std::string> box_texts();
    std::string bar_title();
    // The first pixel of the playback window's client area (RGB).
    uint32_t shown_rgb(int x = 0, int y = 0);
};

// A 256-colour animation of `n` 4 x 2 images; image k is filled with palette index 10 + k, whose
// colour is (k * 20, 255 - k * 20, 100). `settings[k]` goes into delta k (0: the prologue).
Bytes indexed_animation(int n, uint16_t hints = 0, std::vector<Bytes> settings = {});

// Where the button bar's Play button lies on the screen when the bar stands at (0, 0): its client
// area starts below the frame and caption, as a window of the bar's style shows (probed on a fresh
// machine).
POINT play_button_on_screen();
uint32_t indexed_rgb(int k);
// Settings vector with one chunk for delta `at` of an `n`-image animation.
std::vector<Bytes> setting_at(int at, const Bytes& chunk, int n);

}  // namespace playtest
