// Fixture for the dialogs: a fresh machine on the manual clock with the built drivers, a display
// mode set through set_graphics, the event system running, input scripts with times relative to
// now, a watchdog that ends a session the script does not end, and framebuffer helpers. Every
// expectation about text is derived from the font the driver hands out (fonts).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "drawkit/dialog.h"
#include "drawkit/drawkit.h"
#include "drawkit/event.h"
#include "drawkit/globals.h"
#include "drawkit/redraw.h"
#include "drawkit/slider.h"
#include "platform/dos/dos.h"
#include "platform/host/capture.h"
#include "platform/host/input.h"
#include "platform/pc/machine.h"
#include "platform/video/adapter.h"
#include "platform/video/driver.h"

namespace dlgtest {

namespace fs = std::filesystem;

// Thrown by the watchdog when a session outlives its script.
struct Stuck {};

struct Dialogs : testing::Test {
    fs::path root;
    int16_t hide_at_start = 0;

    void SetUp() override {
        root = fs::temp_directory_path() /
               ("rovkit-dialog-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "c");
    }
    void TearDown() override {
        ::unsetenv("BRAMWICK");
        host::set_capture_dir("");
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A fresh machine in library mode `mode` with the event system (and so the mouse) running.
    void start(int mode = 14, const std::string& extra = "", bool events = true) {
        std::string desc = "clock=manual,drive.C=" + (root / "c").string() + ",drive.D=" + ROVKIT_BIN_DIR + "/drivers";
        if (!extra.empty()) desc += "," + extra;
        pc::Machine::reset(desc);
        ::setenv("BRAMWICK", "D:\\", 1);
        ASSERT_NE(driver_dir("C:\\PROG.EXE"), nullptr);
        ASSERT_EQ(set_graphics(mode), 1);
        if (events) InitEvent(10);
        pc::enable();
        hide_at_start = int16_t(video::mouse_hide_count());
        // Sessions end within a minute of machine time, or the watchdog ends them.
        pc::schedule(pc::now_ms() + 600000, [] { throw Stuck{}; });
    }

    // Loads script lines whose "at" times count from now.
    static void script(const std::string& text) {
        std::istringstream in(text);
        std::string line, out;
        const uint64_t now = pc::now_ms();
        while (std::getline(in, line)) {
            size_t a = line.find_first_not_of(" \t");
            if (a == std::string::npos) continue;
            line = line.substr(a);
            if (line.rfind("at ", 0) == 0) {
                size_t sp = line.find(' ', 3);
                uint64_t t = std::stoull(line.substr(3, sp - 3)) + now;
                line = "at " + std::to_string(t) + line.substr(sp);
            }
            out += line + "\n";
        }
        host::load_input_script(out);
    }

    // Runs the machine until the script is used up (and a little after), for sessions that end
    // without a dialog loop.
    static void run_script() {
        while (host::input_events_left() > 0) pc::advance_ms(1);
    }

    // Opens the table at (20, 20), runs the editing loop with `cb` on the script, closes it (or
    // hands it back in *keep) and uses up the rest of the script: the returned type word.
    uint16_t session(DIALOG_ITEM* items, const std::string& lines, SLIDER_CALLBACK cb = update_dialog_slider,
                     DIALOG_BOX** keep = nullptr) {
        script(lines);
        DIALOG_BOX* d = OpenDialog(items, 20, 20, 0);
        EXPECT_NE(d, nullptr);
        if (!d) return 0;
        const uint16_t r = EditDialogUpdate(d, cb);
        if (keep) {
            *keep = d;
        } else {
            CloseDialog(d);
            expect_balanced("session");
        }
        run_script();
        return r;
    }

    // The pointer counter and the interrupt flag are back at their start values.
    void expect_balanced(const char* after) const {
        EXPECT_EQ(video::mouse_hide_count(), hide_at_start) << after;
        EXPECT_TRUE(pc::interrupts_enabled()) << after;
    }

    static uint16_t px(int x, int y) { return video::pixel(x, y); }
    // The colour value a system colour has on this screen.
    static uint16_t sys(int n) {
        const GR_SYSTEM_COLOR& e = scolors->entry[-n];
        return uint16_t(e.color);
    }
    static std::vector<uint16_t> screen() {
        const video::Geometry& g = video::geometry();
        return std::vector<uint16_t>(video::pixels(), video::pixels() + size_t(g.width) * size_t(g.height));
    }
    // Fills the screen with pseudo-random colours (indices below 16 avoided, so drawing shows).
    static void noise(unsigned seed = 1) {
        const video::Geometry& g = video::geometry();
        uint32_t s = seed * 2654435761u + 1;
        std::vector<uint16_t> row(size_t(g.width));
        for (int y = 0; y < g.height; ++y) {
            for (auto& v : row) {
                s = s * 1103515245u + 12345u;
                v = uint16_t(g.colors > 256 ? (s >> 9) & 0x7FFF : 16 + (s >> 16) % (g.colors > 16 ? g.colors - 16 : 1));
                if (g.colors == 16) v = uint16_t((s >> 16) % 16);
            }
            gr_library(GR_MOVE_TO, 0, y);
            gr_library(GR_WRITE_ROW, row.data(), g.width);
        }
    }
    // Whether the text cell row at (x, baseline y) shows string s in colour `fg` (set glyph pixels
    // only; clear pixels are not looked at).
    static bool shows_text(int x, int y, const std::string& s, uint16_t fg) {
        const int h = fonts->height, asc = fonts->ascent;
        for (size_t i = 0; i < s.size(); ++i) {
            const uint8_t* g = fonts->glyphs + size_t(uint8_t(s[i])) * h;
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < 8; ++c)
                    if ((g[r] & (0x80 >> c)) && px(x + int(i) * 8 + c, y - asc + r) != fg) return false;
        }
        return true;
    }
    // The text of a cell row, matched glyph by glyph against the font (set pixels == fg), '?' for
    // a cell that matches no glyph; `n` cells.
    static std::string read_text(int x, int y, int n, uint16_t fg) {
        const int h = fonts->height, asc = fonts->ascent;
        std::string out;
        for (int i = 0; i < n; ++i) {
            char found = '?';
            for (int ch = 32; ch < 127 && found == '?'; ++ch) {
                const uint8_t* g = fonts->glyphs + size_t(ch) * h;
                bool same = true;
                for (int r = 0; r < h && same; ++r)
                    for (int c = 0; c < 8 && same; ++c)
                        same = ((g[r] & (0x80 >> c)) != 0) == (px(x + i * 8 + c, y - asc + r) == fg);
                if (same) found = char(ch);
            }
            out += found;
        }
        return out;
    }
};

// A table builder: items in order, the end marker added.
struct Table {
    std::vector<DIALOG_ITEM> items;
    Table() { items.reserve(64); }   // items may point at each other: never moved
    Table& add(int x, int y, int w, uint16_t type, int a, int b, void* p = nullptr) {
        items.push_back({int16_t(x), int16_t(y), int16_t(w), type, int16_t(a), int16_t(b), p});
        return *this;
    }
    DIALOG_ITEM* done() {
        items.push_back({-1, 0, 0, 0, 0, 0, nullptr});
        return items.data();
    }
};

}  // namespace dlgtest
