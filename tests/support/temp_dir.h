// A scratch directory for one test: named after the test and the process, so that test programs
// running side by side (parallel CTest runs, two build folders) never share one.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace testdir {

inline std::filesystem::path scratch(const std::string& name) {
    return std::filesystem::path(::testing::TempDir()) / (name + "_" + std::to_string(::getpid()));
}

}  // namespace testdir
