// Test fixture for the display drivers: a fresh machine and one driver with a mode set, called
// through its entry exactly as the library calls gr_library.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include <string>

#include "platform/video/grlib.h"
#include "platform/pc/machine.h"
#include "platform/video/adapter.h"
#include "platform/video/driver.h"

namespace videotest {

struct Screen {
    video::DriverEntry gr = nullptr;
    GR_INFO info{};

    // Resets the machine and sets `mode` with `driver`; false when the driver refuses it.
    bool open(const std::string& driver, int mode, const std::string& machine = "clock=manual") {
        pc::Machine::reset(machine);
        return start(driver, mode);
    }
    // The same on the machine as it is.
    bool start(const std::string& driver, int mode) {
        gr = video::driver_entry(driver);
        if (!gr) return false;
        gr(GR_INIT, &info);
        return gr(GR_SET_MODE, mode, &info) == 1;
    }
    int w() const { return info.maxx + 1; }
    int h() const { return info.maxy + 1; }
    uint16_t px(int x, int y) const { return video::pixel(x, y); }
    // Pixels of the rectangle that differ from `v`.
    int count_not(int x1, int y1, int x2, int y2, uint16_t v) const {
        int n = 0;
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) n += px(x, y) != v;
        return n;
    }
    int count_all(uint16_t v) const {
        int n = 0;
        for (int y = 0; y < h(); ++y)
            for (int x = 0; x < w(); ++x) n += px(x, y) == v;
        return n;
    }
};

}  // namespace videotest
