// Test fixture: a fresh machine with a temporary host directory as drive C: and as the current
// directory; the directory is removed afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dostest {

class DosSandbox {
public:
    // `machine`: more ROVKIT_MACHINE items after "drive.C=<sandbox>" (and clock=manual unless
    // `real_clock`).
    explicit DosSandbox(const std::string& machine = {}, bool real_clock = false);
    ~DosSandbox();
    DosSandbox(const DosSandbox&) = delete;
    DosSandbox& operator=(const DosSandbox&) = delete;

    // A fresh machine on the same directory.
    void reset(const std::string& machine = {});
    const std::string& dir() const { return dir_; }
    std::string host(const std::string& leaf) const { return dir_ + "/" + leaf; }

    // Host-side helpers that do not go through the layer.
    void write_file(const std::string& leaf, const std::string& bytes) const;
    std::string read_file(const std::string& leaf) const;
    bool exists(const std::string& leaf) const;

private:
    std::string dir_;
    bool real_clock_;
};

}  // namespace dostest
