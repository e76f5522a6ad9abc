// KERNEL: global memory with checked handles, the budget and fault injection; files over the DOS
// paths; string resources; modules bound by ordinal; private profile files.
#include <cstring>

#include "platform/dos/dos.h"
#include "tests/platform/win/win_fixture.h"

namespace wintest {
namespace {

class WinKernel : public WinTest {};

TEST_F(WinKernel, LockCountsAndReallocKeepContents) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 10);
    ASSERT_NE(h, 0);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0);
    std::memcpy(p, "abcdefghij", 10);
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
    EXPECT_TRUE(GlobalUnlock(h));
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    // Growing step by step keeps every byte written so far, and zero-fills when asked.
    for (DWORD size = 20; size <= 200000; size += size / 2) {
        ASSERT_EQ(GlobalReAlloc(h, size, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
        EXPECT_EQ(GlobalSize(h), size);
    }
    auto* q = static_cast<uint8_t*>(GlobalLock(h));
    EXPECT_EQ(std::memcmp(q, "abcdefghij", 10), 0);
    EXPECT_EQ(q[GlobalSize(h) - 1], 0);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), 0);
    EXPECT_EQ(win::global_blocks(), 0u);
    EXPECT_EQ(win::memory_in_use(), 0u);
}

TEST_F(WinKernel, BadAndDoubleFreesFailLoudly) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 100);
    ASSERT_EQ(GlobalFree(h), 0);
    // A second free of the same handle, a handle never allocated, and a handle of another kind.
    HWND w = make_window();
    for (HGLOBAL bad : {h, HGLOBAL(0x7FF0), HGLOBAL(w)}) {
        errors.clear();
        EXPECT_EQ(GlobalFree(bad), bad) << bad;
        ASSERT_EQ(errors.size(), 1u) << bad;
        EXPECT_NE(errors[0].find("GlobalFree"), std::string::npos);
    }
    errors.clear();
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(errors.size(), 1u);
    errors.clear();
    // Flags of a freed handle report no lock count, quietly (callers loop on it to unlock).
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(GlobalFlags(h) & GMEM_INVALID_HANDLE, GMEM_INVALID_HANDLE);
    // A handle of 0 is nobody's block: freeing it does nothing.
    EXPECT_EQ(GlobalFree(0), 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(WinKernel, DefaultErrorHookEndsTheProcess) {
    win::set_error_hook(nullptr);
    EXPECT_DEATH(GlobalFree(0x7FF0), "GlobalFree");
    win::set_error_hook([this](const std::string& e) { errors.push_back(e); });
}

TEST_F(WinKernel, BudgetAndInjectedFailures) {
    win::set_memory_budget(1000);
    HGLOBAL a = GlobalAlloc(GMEM_FIXED, 600);
    ASSERT_NE(a, 0);
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 500), 0);
    EXPECT_EQ(GlobalReAlloc(a, 1200, GMEM_MOVEABLE), 0);
    EXPECT_EQ(GlobalSize(a), 600u);
    EXPECT_EQ(GlobalCompact(0), 400u);
    GlobalFree(a);
    win::set_memory_budget(1 << 20);
    win::fault::fail_alloc(2);
    HGLOBAL b = GlobalAlloc(GMEM_FIXED, 10);
    EXPECT_NE(b, 0);
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 10), 0);
    HGLOBAL c = GlobalAlloc(GMEM_FIXED, 10);
    EXPECT_NE(c, 0);
    win::fault::fail_alloc_size(1000);
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 1000), 0);
    EXPECT_NE(GlobalAlloc(GMEM_FIXED, 999), 0);
    win::fault::clear();
    EXPECT_NE(GlobalAlloc(GMEM_FIXED, 1000), 0);
    win::fault::fail_lock(1);
    EXPECT_EQ(GlobalLock(b), nullptr);
    EXPECT_NE(GlobalLock(b), nullptr);
}

TEST_F(WinKernel, FilesOverDosPaths) {
    write_file("Data.Bin", "0123456789");
    OFSTRUCT of;
    HFILE f = OpenFile("c:\\DATA.BIN", &of, OF_READ);
    ASSERT_NE(f, HFILE_ERROR);
    EXPECT_STREQ(of.szPathName, "c:\\DATA.BIN");
    char buf[16] = {};
    EXPECT_EQ(_lread(f, buf, 4), 4u);
    EXPECT_STREQ(buf, "0123");
    EXPECT_EQ(_llseek(f, 0, 1), 4);
    EXPECT_EQ(_llseek(f, 100, 0), 100);  // past the end, as DOS allows
    EXPECT_EQ(_lread(f, buf, 4), 0u);
    EXPECT_EQ(_llseek(f, -2, 2), 8);
    EXPECT_EQ(_lread(f, buf, 16), 2u);
    EXPECT_EQ(_lclose(f), 0);
    // A name without drive gets the current directory in the OFSTRUCT; a missing file fails.
    EXPECT_EQ(OpenFile("NOPE.ROV", &of, OF_READ), HFILE_ERROR);
    EXPECT_STREQ(of.szPathName, "C:\\NOPE.ROV");
    EXPECT_NE(of.nErrCode, 0);
    // Writing, with a short write injected by the DOS layer.
    HFILE w = _lcreat("C:\\OUT.BIN", 0);
    ASSERT_NE(w, HFILE_ERROR);
    EXPECT_EQ(_lwrite(w, "abcdef", 6), 6u);
    dos::fault::short_write(1, 2);
    EXPECT_EQ(_lwrite(w, "ghij", 4), 2u);
    // The layer's own short-write fault: K more bytes in all, over several calls, then short.
    win::fault::short_write_after(3);
    EXPECT_EQ(_lwrite(w, "kl", 2), 2u);
    EXPECT_EQ(_hwrite(w, "mnop", 4), 1);
    EXPECT_EQ(_lwrite(w, "q", 1), 0u);
    win::fault::short_write_after(-1);
    EXPECT_EQ(_lwrite(w, "rs", 2), 2u);
    _lclose(w);
    EXPECT_EQ(read_file("OUT.BIN"), "abcdefghklmrs");
    // Names are never cut to 8.3.
    write_file("animation.rov", "long");
    f = OpenFile("C:\\animation.rov", &of, OF_READ);
    ASSERT_NE(f, HFILE_ERROR);
    EXPECT_EQ(_lread(f, buf, 16), 4u);
    _lclose(f);
}

TEST_F(WinKernel, StringsAreBoundedAndTerminated) {
    win::ResourceTable res;
    res.strings = {{11000, "Loading Animation..."}, {5, ""}};
    win::register_resources(inst, res);
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(LoadString(inst, 11000, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "Loading");
    char big[80];
    EXPECT_EQ(LoadString(inst, 11000, big, sizeof big), 20);
    EXPECT_STREQ(big, "Loading Animation...");
    EXPECT_EQ(LoadString(inst, 12345, big, sizeof big), 0);
    EXPECT_STREQ(big, "");
    EXPECT_EQ(LoadString(0x7FF0, 11000, big, sizeof big), 0);
}

using IntFn = int (*)(int, int);
using UnaryFn = int (*)(int);
using CountFn = int (*)();

TEST_F(WinKernel, LoadLibraryBindsByOrdinal) {
    // A file of that name in the current directory is not what a bare name loads.
    write_file("WINTESTMOD.DLL", "not a library");
    HMODULE m = LoadLibrary("WINTESTMOD.DLL");
    ASSERT_GE(m, 32) << "libwintestmod.so not found beside the test";
    auto add = reinterpret_cast<IntFn>(GetProcAddress(m, MAKEINTRESOURCE(2)));
    auto twice = reinterpret_cast<UnaryFn>(GetProcAddress(m, MAKEINTRESOURCE(5)));
    auto counters = reinterpret_cast<CountFn>(GetProcAddress(m, MAKEINTRESOURCE(7)));
    ASSERT_TRUE(add && twice && counters);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(twice(21), 42);
    EXPECT_EQ(reinterpret_cast<IntFn>(GetProcAddress(m, "add")), add);  // by name, without regard to case
    int started = counters() / 100;
    // A second load shares the instance and its resources; the module starts once.
    HMODULE again = LoadLibrary("c:\\somewhere\\wintestmod.dll");
    EXPECT_EQ(again, m);
    EXPECT_EQ(counters() / 100, started);
    char buf[40];
    EXPECT_EQ(LoadString(m, 42, buf, sizeof buf), 15);
    FreeLibrary(again);
    EXPECT_EQ(counters() % 100, 0);
    FreeLibrary(m);
    // The exit routine ran at the last free, and the handle is gone.
    EXPECT_EQ(LoadString(m, 42, buf, sizeof buf), 0);
    EXPECT_LT(LoadLibrary("NOSUCH.DLL"), 32);
}

TEST_F(WinKernel, MissingOrdinalIsABoxAndTheProgramEnds) {
    HMODULE m = LoadLibrary("WINTESTMOD.DLL");
    ASSERT_GE(m, 32);
    try {
        GetProcAddress(m, MAKEINTRESOURCE(3));
        FAIL() << "GetProcAddress returned for a missing ordinal";
    } catch (const dos::ExitUnwind& e) {
        EXPECT_NE(e.code, 0);
    }
    ASSERT_EQ(win::message_boxes().size(), 1u);
    EXPECT_NE(win::message_boxes()[0].text.find("ordinal 3"), std::string::npos);
    FreeLibrary(m);
}

// Private profile files: one table of operations and what reading gives afterwards.
struct ProfileCase {
    const char* name;
    const char* file_before;  // nullptr: no file
    std::vector<std::tuple<const char*, const char*, const char*>> writes;  // section, key, value (nullptr deletes)
    const char* section;
    const char* key;
    const char* expect;
};

class WinProfile : public WinTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(WinProfile, ReadsBack) {
    const ProfileCase& c = GetParam();
    if (c.file_before) write_file("vcn.ini", c.file_before);
    for (auto& [s, k, v] : c.writes) EXPECT_TRUE(WritePrivateProfileString(s, k, v, "vcn.ini"));
    char buf[81];
    GetPrivateProfileString(c.section, c.key, "dflt", buf, sizeof buf, "vcn.ini");
    EXPECT_STREQ(buf, c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    WinKernel, WinProfile,
    ::testing::Values(
        ProfileCase{"NoFile", nullptr, {}, "WINDOWS", "player", "dflt"},
        ProfileCase{"WrittenThenRead", nullptr, {{"WINDOWS", "player", "10, 20"}}, "WINDOWS", "player", "10, 20"},
        ProfileCase{"CaseOfNames", "[Config]\r\nPalette = No \r\n", {}, "CONFIG", "palette", "No"},
        ProfileCase{"Overwrite", "[WINDOWS]\r\nplayer=1, 2\r\nother=x\r\n", {{"windows", "PLAYER", "3, 4"}}, "WINDOWS",
                    "other", "x"},
        ProfileCase{"DeletedKey", "[A]\r\nk=v\r\n", {{"A", "k", nullptr}}, "A", "k", "dflt"},
        ProfileCase{"DeletedSection", "[A]\r\nk=v\r\n[B]\r\nk=w\r\n", {{"A", nullptr, nullptr}}, "A", "k", "dflt"},
        ProfileCase{"OtherSectionKept", "[A]\r\nk=v\r\n[B]\r\nk=w\r\n", {{"A", nullptr, nullptr}}, "B", "k", "w"},
        ProfileCase{"Quoted", "[A]\r\nk=\"x y\"\r\n", {}, "A", "k", "x y"},
        ProfileCase{"CommentsSkipped", "; note\r\n[A]\r\n;k=old\r\nk=new\r\n", {}, "A", "k", "new"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(WinKernel, ProfileValuesAreCutToTheBuffer) {
    WritePrivateProfileString("S", "k", "0123456789", "vcn.ini");
    char buf[5];
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", buf, sizeof buf, "vcn.ini"), 4);
    EXPECT_STREQ(buf, "0123");
    // Section and key lists end with two zero bytes.
    WritePrivateProfileString("T", "a", "1", "vcn.ini");
    char list[32];
    int n = GetPrivateProfileString(nullptr, nullptr, "", list, sizeof list, "vcn.ini");
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(list, 4), std::string("S\0T\0", 4));
    EXPECT_EQ(GetPrivateProfileInt("T", "a", 7, "vcn.ini"), 1u);
    EXPECT_EQ(GetPrivateProfileInt("T", "b", 7, "vcn.ini"), 7u);
    // The file lives in the Windows directory, in CR LF lines.
    EXPECT_EQ(read_file("vcn.ini"), "[S]\r\nk=0123456789\r\n\r\n[T]\r\na=1\r\n");
}

TEST_F(WinKernel, FormatsAs16BitCode) {
    char buf[1100];
    int32_t pct = 7;
    wsprintf(buf, "%3ld%%", pct);
    EXPECT_STREQ(buf, "  7%");
    wsprintf(buf, "%ld K", int32_t(-123456));
    EXPECT_STREQ(buf, "-123456 K");
    wsprintf(buf, "%s%s|%u|%d, %d|%04x|%-3d|", "name", ".rov", 65535u, -1, 2, 0xab, 5);
    EXPECT_STREQ(buf, "name.rov|65535|-1, 2|00ab|5  |");
    std::string longs(2000, 'a');
    EXPECT_EQ(wsprintf(buf, "%s", longs.c_str()), 1023);  // the 1024-byte limit
}

}  // namespace
}  // namespace wintest
