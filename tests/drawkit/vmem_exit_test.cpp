// The swap file's place, the exit handler and the fatal errors, each run as a DOS program.
#include <gtest/gtest.h>

#include <cstring>

#include "drawkit/ems.h"
#include "drawkit/xms.h"
#include "platform/mem/mem.h"
#include "tests/drawkit/vmem_sandbox.h"

namespace {

using vmemtest::Sandbox;
namespace fs = std::filesystem;

// Sets an environment variable for the life of the object, or unsets it when value is nullptr,
// then puts the earlier state back. This keeps one test's TMP from leaking into the next.
struct EnvVar {
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change below, because setenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    std::string name_, old_;
    // Tells a variable that was unset from one that was set to an empty string; old_ is empty in
    // both cases.
    bool had_ = false;
};

// Searches subdirectories too, so a swap file in the wrong place is still found. A name matches
// with "VM", any six characters and ".VMM": 2 + 6 + 4 = 12, which puts the extension at offset 8.
std::vector<fs::path> swap_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n.size() == 12 && n.compare(0, 2, "VM") == 0 && n.compare(8, 4, ".VMM") == 0) out.push_back(e.path());
    }
    return out;
}

struct PlaceCase {
    const char* name;
    const char* tmp;         // nullptr: unset
    const char* subdir;      // where the file must appear ("" = the current directory)
};

class VmemSwapPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(VmemSwapPlace, FileLivesInTmpOrTheCurrentDirectoryAndIsGoneAtExit) {
    const PlaceCase& c = GetParam();
    Sandbox box;
    // Made for the unset case as well, where the file must still land in the current directory.
    fs::create_directories(box.dir() / "SWAP");
    EnvVar tmp("TMP", c.tmp);
    // Filled while the program is running, since the file should be gone once run_as_program
    // returns.
    std::vector<fs::path> seen;
    int rc = vmemtest::run_as_program([&] {
        VMEM* v = VmemAlloc(10, 1000, VMEM_DISK);
        if (v == nullptr) return 1;
        seen = swap_files(box.dir());
        return 0;
    });
    EXPECT_EQ(rc, 0);
    // Fatal on failure, because seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].parent_path(), fs::weakly_canonical(box.dir() / c.subdir));
    EXPECT_TRUE(swap_files(box.dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(Tmp, VmemSwapPlace, ::testing::Values(
    PlaceCase{"Unset", nullptr, ""},
    PlaceCase{"Dir", "C:\\SWAP", "SWAP"},
    PlaceCase{"DirWithSeparator", "C:\\SWAP\\", "SWAP"},
    PlaceCase{"ForwardSlash", "C:/SWAP/", "SWAP"}),
    [](const auto& info) { return std::string(info.param.name); });

// A TMP too long for the 128-byte path leaves the swap store unavailable; other stores still work.
TEST(VmemSwapPlace, OverlongTmpMeansNoSwapStore) {
    Sandbox box;
    std::string dir = "C:\\" + std::string(114, 'D');   // 117 + "\\" + 12 + NUL = 131 bytes
    EnvVar tmp("TMP", dir.c_str());
    int rc = vmemtest::run_as_program([&] {
        EXPECT_EQ(VmemAlloc(10, 1000, VMEM_DISK), nullptr);
        // The disk store was just refused, so this request can only be met from main memory.
        EXPECT_NE(VmemAlloc(10, 1000, VMEM_DISK | VMEM_MAIN), nullptr);
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(swap_files(box.dir()).empty());
}

// The swap file is created exclusively: a file that has meanwhile taken the name the module would
// pick (the same run again on the same machine picks the same one) is left alone.
TEST(VmemSwapPlace, ExistingFilesAreNeverReplaced) {
    Sandbox box;
    EnvVar tmp("TMP", nullptr);
    std::vector<fs::path> first, second;
    // Builds the same program body for both runs, differing only in the vector that receives the
    // files seen.
    auto body = [&](std::vector<fs::path>& seen) {
        return [&] {
            if (VmemAlloc(1, 10, VMEM_DISK) == nullptr) return 1;
            seen = swap_files(box.dir());
            return 0;
        };
    };
    ASSERT_EQ(vmemtest::run_as_program(body(first)), 0);
    ASSERT_EQ(first.size(), 1u);
    // Occupies the name the first run used, with contents that show whether the second run touched
    // it.
    std::ofstream(first[0]) << "keep";
    box.reset("");
    ASSERT_EQ(vmemtest::run_as_program(body(second)), 0);
    std::ifstream in(first[0]);
    std::string s;
    in >> s;
    EXPECT_EQ(s, "keep");
    // The planted file matches the name pattern too, so two entries mean the second run made its
    // own file under a different name.
    ASSERT_EQ(second.size(), 2u);
}

TEST(VmemExit, HandlesAndSwapFileAreGivenBack) {
    Sandbox box;
    EnvVar tmp("TMP", nullptr);
    uint32_t ems = 0, xms = 0;
    int rc = vmemtest::run_as_program([&] {
        // A missing memory type gives a baseline of 0. The unsigned check after the loop then
        // always holds, so the run cannot pass without both EMS and XMS.
        ems = EMSExists() ? EMSAvail() : 0;
        xms = XMSExists() ? XMSAvail() : 0;
        // Every store but main memory is asked twice, in mixed order, so the exit handler has
        // several blocks to give back.
        for (uint16_t store : {VMEM_XMS, VMEM_EMS, VMEM_MAIN, VMEM_DISK, VMEM_XMS, VMEM_EMS, VMEM_DISK})
            if (VmemAlloc(20, 1000, store) == nullptr) return 1;
        // Proves that the allocations really used both memories; otherwise the equal totals after
        // exit would show nothing.
        if (EMSAvail() >= ems || XMSAvail() >= xms) return 2;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(swap_files(box.dir()).empty());
    EXPECT_EQ(mem::ems_live_handles(), 0);
    EXPECT_EQ(mem::xms_live_handles(), 0);
    EXPECT_EQ(EMSAvail(), ems);
    EXPECT_EQ(XMSAvail(), xms);
}

// ---------------------------------------------------------------------------------------------
struct FatalCase {
    const char* name;
    const char* word;
    void (*provoke)();
};

class VmemFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(VmemFatal, ExitsWithCode10AndTheWord) {
    Sandbox box;
    EnvVar tmp("TMP", nullptr);
    // Stays false only if provoke never comes back, which shows the program ended inside the
    // module call.
    bool returned = false;
    dos::capture_console(true);
    int rc = vmemtest::run_as_program([&] {
        GetParam().provoke();
        returned = true;
        return 0;
    });
    std::string err = dos::captured_stderr();
    dos::capture_console(false);
    EXPECT_FALSE(returned);
    EXPECT_EQ(rc, VMEM_FATAL_EXIT);
    // Compares the whole captured text, so extra output or a trailing newline fails the test.
    EXPECT_EQ(err, std::string("VMEM fatal error: ") + GetParam().word);
    EXPECT_TRUE(swap_files(box.dir()).empty()) << "the exit handler still runs";
}

VMEM* swap_block(uint16_t lines = 2) { return VmemAlloc(lines, 4096, VMEM_DISK); }

INSTANTIATE_TEST_SUITE_P(Words, VmemFatal, ::testing::Values(
    FatalCase{"ShortRead", "read", [] {
        VMEM* v = swap_block();
        // Armed after the allocation, so that the fault hits the read made by VmemMapIn.
        dos::fault::short_read(1, 100);
        VmemMapIn(v, 0, 1);
    }},
    FatalCase{"FailedRead", "read", [] {
        VMEM* v = swap_block();
        dos::fault::fail_read(1);
        VmemMapIn(v, 1, 1);
    }},
    FatalCase{"ShortWrite", "write", [] {
        VMEM* a = swap_block(1);
        VMEM* b = swap_block(1);
        VmemMapIn(a, 0, 1);   // a whole block: written without reading
        VmemMakeDirty(a);
        VmemMapOut(a);
        VmemRelease();        // the block buffer now holds a's changed block
        dos::fault::short_write(1, 10);
        // Mapping b needs the buffer, which forces a's changed block out first; hence the word is
        // "write" and not "read".
        VmemMapIn(b, 0, 1);
    }},
    FatalCase{"BadSeek", "lseek", [] {
        VMEM* v = swap_block();
        dos::fault::fail_seek(1);
        VmemMapIn(v, 0, 1);
    }},
    FatalCase{"BadSeekInGrowth", "lseek", [] {
        swap_block();
        // The first allocation has already succeeded, so the failing seek belongs to the second
        // one, which has to extend the file.
        dos::fault::fail_seek(1);
        swap_block();
    }},
    FatalCase{"WindowPastBitmap", "copy in", [] {
        VMEM* v = swap_block();
        std::memset(v->blocks, 0, 256);
        VmemMapIn(v, 0, 1);
    }},
    FatalCase{"WriteBackPastBitmap", "copy out", [] {
        VMEM* v = swap_block();
        VmemMapIn(v, 1, 1);
        VmemMakeDirty(v);
        VmemMapOut(v);
        // Cleared only after mapping in and out have worked with intact data, so the failure comes
        // from the write-back in VmemRelease and reads "copy out", not "copy in".
        std::memset(v->blocks, 0, 256);
        VmemRelease();
    }},
    FatalCase{"SwapCopyPastBitmap", "copy", [] {
        VMEM* a = swap_block();
        VMEM* b = swap_block();
        std::memset(a->blocks, 0, 256);
        VmemCopy(b, a);
    }},
    FatalCase{"XmsMoveFails", "XMS Copy", [] {
        VMEM* v = VmemAlloc(2, 100, VMEM_XMS);
        // Replaced after a successful allocation, so that only the later transfer fails.
        v->handle = 0x7777;   // a handle the driver does not know
        VmemMapIn(v, 0, 1);
    }},
    FatalCase{"EmsMapFails", "EMS Copy", [] {
        VMEM* v = VmemAlloc(2, 100, VMEM_EMS);
        v->handle = 0x7777;
        VmemMapIn(v, 0, 1);
    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
