// Directory listing and drives: real directories on host fixture drives (sorted, directories
// first, attributes, volume labels, long host names, large directories), the Abort protocol on
// find first and find next, and the drive count and map.
#include "drawkit/dirlist.h"
#include "drawkit/globals.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tests/support/dos_sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Listing {
    int count = -99;
    std::vector<std::string> names;
    std::vector<uint8_t> attributes;
};

Listing list(const char* directory, const char* pattern, DIR_FILTER filter = filter_entry,
             DIR_COMPARE compare = compare_entries) {
    std::strcpy(list_pattern, pattern);
    Listing l;
    DIR_ENTRY* entries = nullptr;
    l.count = scan_directory(directory, &entries, filter, compare);
    if (l.count >= 0) {
        EXPECT_NE(entries, nullptr);
        for (int i = 0; i < l.count; ++i) {
            l.names.emplace_back(entries[i].name);
            l.attributes.push_back(entries[i].attrib);
        }
        dos::free(entries);
    } else {
        EXPECT_EQ(entries, nullptr);
    }
    return l;
}

void set_attributes(const char* path, uint16_t attrib) {
    pc::Regs r;
    r.ax = 0x4301;
    r.cx = attrib;
    r.ds_ptr = const_cast<char*>(path);
    pc::int86(0x21, r);
    ASSERT_FALSE(r.carry()) << path;
}

class Listings : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(sb.host("WORK/SUB"));
        for (const char* f : {"WORK/B.SRF", "WORK/A.SRF", "WORK/C.TXT", "WORK/README", "WORK/a long name.srf"})
            sb.write_file(f, "x");
    }
    dostest::DosSandbox sb;
};

TEST_F(Listings, DirectoriesFirstThenMatchingFilesInByteOrder) {
    const Listing srf = list("C:\\WORK", "*.SRF");
    EXPECT_EQ(srf.names, (std::vector<std::string>{"..", "SUB", "A.SRF", "B.SRF"}));
    ASSERT_EQ(srf.count, 4);
    EXPECT_TRUE(srf.attributes[0] & DIR_DIRECTORY);
    EXPECT_TRUE(srf.attributes[1] & DIR_DIRECTORY);
    EXPECT_FALSE(srf.attributes[2] & DIR_DIRECTORY);
    // "*.*" lists every file, those without an extension too; the host's long name never shows.
    EXPECT_EQ(list("C:\\WORK\\", "*.*").names,
              (std::vector<std::string>{"..", "SUB", "A.SRF", "B.SRF", "C.TXT", "README"}));
    EXPECT_EQ(list("c:/work/", "*.txt").names, (std::vector<std::string>{"..", "SUB", "C.TXT"}));
    // No filter, no order: what DOS gives, "." included.
    const Listing raw = list("C:\\WORK", "*.*", nullptr, nullptr);
    EXPECT_EQ(raw.count, 7);
    EXPECT_NE(std::find(raw.names.begin(), raw.names.end(), "."), raw.names.end());
}

TEST_F(Listings, HiddenAndSystemFilesShowTheLabelDoesNot) {
    set_attributes("C:\\WORK\\A.SRF", DIR_HIDDEN);
    set_attributes("C:\\WORK\\B.SRF", DIR_SYSTEM | DIR_READONLY);
    const Listing l = list("C:\\WORK", "*.SRF");
    ASSERT_EQ(l.names, (std::vector<std::string>{"..", "SUB", "A.SRF", "B.SRF"}));
    EXPECT_EQ(l.attributes[2], DIR_HIDDEN);  // set whole, as DOS sets them: archive cleared
    EXPECT_EQ(l.attributes[3], DIR_SYSTEM | DIR_READONLY);
    fs::permissions(sb.host("WORK/B.SRF"), fs::perms::owner_write, fs::perm_options::add);

    dos::set_volume_label('C', "ROVKIT DISK");
    EXPECT_EQ(list("C:", "*.*").names, (std::vector<std::string>{"WORK"}));
    EXPECT_EQ(list("C:\\", "*.*").names, (std::vector<std::string>{"WORK"}));
    // The label is there for a search that asks for it.
    const Listing labels = list("C:", "*.*", nullptr, nullptr);
    EXPECT_EQ(labels.names, (std::vector<std::string>{"WORK"}));
    DIR_ENTRY dta{};
    pc::Regs r;
    r.set_ah(0x1A);
    r.ds_ptr = &dta;
    pc::int86(0x21, r);
    r = pc::Regs{};
    r.set_ah(0x4E);
    r.cx = DIR_LABEL;
    r.ds_ptr = const_cast<char*>("C:\\*.*");
    pc::int86(0x21, r);
    ASSERT_FALSE(r.carry());
    EXPECT_STREQ(dta.name, "ROVKIT D.ISK");
    EXPECT_EQ(dta.attrib, DIR_LABEL);
}

TEST_F(Listings, EmptyMissingAndLargeDirectories) {
    fs::create_directories(sb.host("EMPTY"));
    const Listing empty = list("C:\\EMPTY", "*.*");
    EXPECT_EQ(empty.count, 1);  // ".." only
    dostest::DosSandbox root;
    EXPECT_EQ(list("C:\\", "*.*").count, 0);  // an empty root: nothing, not even ".."
    EXPECT_EQ(list("C:\\NOWHERE", "*.*").count, -1);
    EXPECT_EQ(list("Q:\\", "*.*").count, -1);

    // More entries than the 16-bit array size of the original design could hold.
    fs::create_directories(root.host("BIG"));
    std::vector<std::string> want = {".."};
    for (int i = 0; i < 2000; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "F%05d.SRF", 1999 - i);
        root.write_file(std::string("BIG/") + n, "");
        want.emplace_back(n);
    }
    std::sort(want.begin() + 1, want.end());
    const Listing big = list("C:\\BIG", "*.SRF");
    EXPECT_EQ(big.count, 2001);
    EXPECT_EQ(big.names, want);
}

TEST(Listing, ARealDirectoryOfTheHost) {
    const std::string src = std::string(ROVKIT_SOURCE_DIR) + "/drawkit";
    dostest::DosSandbox sb("drive.D=" + src);
    std::vector<std::string> want;
    for (const auto& e : fs::directory_iterator(src)) {
        std::string n = e.path().filename().string();
        const size_t dot = n.find('.');
        if (dot == std::string::npos || dot > 8 || n.size() - dot - 1 != 3 || n.substr(dot) != ".cpp") continue;
        std::transform(n.begin(), n.end(), n.begin(), [](char c) { return char(std::toupper(uint8_t(c))); });
        want.push_back(n);
    }
    std::sort(want.begin(), want.end());
    ASSERT_GT(want.size(), 20u);
    EXPECT_EQ(list("D:", "*.CPP").names, want);
}

// The critical-error box's answer to Abort: fatal_error set, DOS told to ignore.
void install_abort_box() {
    pc::set_vector(0x24, pc::far_code(
                             [](pc::Regs& r) {
                                 fatal_error = 1;
                                 r.set_al(0);
                             },
                             "test.abort"));
}

int g_seen = 0;
// Keeps every entry and arms a drive error for the find-next after the third.
int abort_after_three(const DIR_ENTRY*) {
    if (++g_seen == 3) dos::fault::critical_error_next(2);
    return 1;
}

TEST_F(Listings, AbortStopsTheListingAtOnce) {
    install_abort_box();
    g_seen = 0;
    const Listing partial = list("C:\\WORK", "*.*", abort_after_three, nullptr);
    EXPECT_EQ(partial.count, 3);
    EXPECT_EQ(fatal_error, 1);
    // On find first: an empty listing, handed back as one zeroed entry.
    fatal_error = 0;
    dos::fault::critical_error_next(2);
    EXPECT_EQ(list("C:\\WORK", "*.*").count, 0);
    EXPECT_EQ(fatal_error, 1);
    // A failing find first without Abort is an unreadable directory.
    fatal_error = 0;
    pc::set_vector(0x24, pc::far_code([](pc::Regs& r) { r.set_al(3); }, "test.fail"));
    dos::fault::critical_error_next(2);
    EXPECT_EQ(list("C:\\WORK", "*.*").count, -1);
    EXPECT_EQ(fatal_error, 0);
}

TEST(Drives, CountAndMapFromTheMachine) {
    struct Case {
        const char* machine;
        char lastdrive;
        int count;
        const char* present;  // letters present among A to P
    } cases[] = {
        {"", 0, 5, "C"},
        {"drive.E=/tmp", 0, 5, "CE"},
        {"drive.A=/tmp,drive.G=/tmp", 0, 7, "ACG"},
        {"drive.A=/tmp,drive.E=/tmp", 'Z', 16, "ACE"},
        {"drive.P=/tmp", 'H', 16, "CP"},
        {"drive.D=/tmp", 'J', 10, "CD"},
    };
    for (const auto& c : cases) {
        dostest::DosSandbox sb(c.machine);
        if (c.lastdrive) dos::set_lastdrive(c.lastdrive);
        EXPECT_EQ(count_drives(), c.count) << c.machine << " " << c.lastdrive;
        std::string present;
        for (int i = 0; i < MAX_DRIVES; ++i)
            if (drive_present[i]) present += char('A' + i);
        EXPECT_EQ(present, c.present) << c.machine << " " << c.lastdrive;
        // The current drive stays the current drive.
        pc::Regs r;
        r.set_ah(0x19);
        pc::int86(0x21, r);
        EXPECT_EQ(r.al(), 2);
    }
}

}  // namespace
