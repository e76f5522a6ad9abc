// Test fixture for the virtual-memory tests: a fresh machine with a sandbox directory as drive C:,
// host-side readers of the swap file, and the ownership check of its blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <algorithm>
#include <string>
#include <vector>

#include "drawkit/vmem.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

namespace vmemtest {

// A host directory that is drive C: for the length of a test.
class Sandbox {
public:
    explicit Sandbox(const std::string& overrides = {}) {
        char tmpl[] = "/tmp/vmemXXXXXX";
        dir_ = ::mkdtemp(tmpl);
        reset(overrides);
    }
    ~Sandbox() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // A fresh machine: manual clock, drive C: = the sandbox, then the test's own items.
    void reset(const std::string& overrides) {
        std::string desc = "clock=manual,drive.C=" + dir_.string();
        if (!overrides.empty()) desc += "," + overrides;
        pc::Machine::reset(desc);
        dos::fault::clear();
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// The swap file's bytes as the module sees them: the file with the block buffer's pending changes.
inline std::vector<uint8_t> swap_image() {
    std::vector<uint8_t> bytes;
    if (vmem_state::swap_fd() == -1) return bytes;
    std::ifstream in(dos::host_path(vmem_state::swap_name()), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    int32_t held = vmem_state::held_block();
    if (vmem_state::held_changed() && held >= 0 && size_t(held) + vmem_state::kBlockSize <= bytes.size())
        std::copy(vmem_state::block_buffer(), vmem_state::block_buffer() + vmem_state::kBlockSize,
                  bytes.begin() + held);
    return bytes;
}

inline bool bit(const uint8_t* bitmap, unsigned k) { return (bitmap[k / 8] >> (k % 8)) & 1; }

// Every swap-file block below the file's end is owned by exactly one live swap block or is free, no
// bitmap reaches past the end, and the file is exactly as long as the module believes.
inline void expect_swap_layout() {
    if (vmem_state::swap_fd() == -1) return;
    const unsigned end = unsigned(vmem_state::swap_next_pos() / int32_t(vmem_state::kBlockSize));
    ASSERT_EQ(vmem_state::swap_next_pos() % int32_t(vmem_state::kBlockSize), 0);
    EXPECT_EQ(std::filesystem::file_size(dos::host_path(vmem_state::swap_name())),
              uintmax_t(vmem_state::swap_next_pos()));
    std::vector<int> owners(vmem_state::kMaxBlocks, 0);
    auto count = [&](const uint8_t* bitmap) {
        for (unsigned k = 0; k < vmem_state::kMaxBlocks; ++k)
            if (bit(bitmap, k)) ++owners[k];
    };
    count(vmem_state::free_blocks());
    for (int i = 0; i < vmem_state::list_size(); ++i) {
        VMEM* v = vmem_state::list_entry(i);
        if (v->handle != -1 && (v->type & VMEM_KIND) == VMEM_DISK) count(v->blocks);
    }
    for (unsigned k = 0; k < vmem_state::kMaxBlocks; ++k) {
        if (k < end)
            EXPECT_EQ(owners[k], 1) << "swap-file block " << k;
        else
            EXPECT_EQ(owners[k], 0) << "swap-file block " << k << " past the end";
    }
}

// The file offset of byte p of a swap block: its (p / 4096)-th owned block, at p mod 4096.
inline int64_t swap_offset(const VMEM* v, uint32_t p) {
    uint32_t n = p / vmem_state::kBlockSize;
    for (unsigned k = 0; k < vmem_state::kMaxBlocks; ++k)
        if (bit(v->blocks, k) && n-- == 0) return int64_t(k) * vmem_state::kBlockSize + p % vmem_state::kBlockSize;
    return -1;
}

// Runs `body` as a DOS program (exit handlers included) and returns its exit code.
inline std::function<int()>& program_body() {
    static std::function<int()> body;
    return body;
}
inline int run_as_program(std::function<int()> body) {
    program_body() = std::move(body);
    static char name[] = "VMTEST.EXE";
    char* argv[] = {name, nullptr};
    return dos::run_program([](int, char**) { return program_body()(); }, 1, argv, false);
}

}  // namespace vmemtest
