// Display detection, driver loading with its refusals and fallbacks, the driver search order and
// end_graphics, through the calls a program makes.
#include <set>

#include "tests/drawkit/display_fixture.h"

namespace {

using displaytest::Dvr;
using displaytest::Sandbox;

std::set<int> available(const uint8_t* t) {
    std::set<int> s;
    for (int m = 0; m < 64; ++m)
        if (t[m]) s.insert(m);
    return s;
}

// ---------------------------------------------------------------------------------------------
struct Detect {
    const char* machine;
    std::set<int> modes;
};

class Detection : public testing::TestWithParam<Detect> {};

TEST_P(Detection, AvailableModesFollowTheAdapter) {
    ::unsetenv("BRAMWICK");
    pc::Machine::reset(std::string("clock=manual,") + GetParam().machine);
    // driver_dir probes the adapter and returns the table of modes, indexed by mode and non-zero
    // where one is available. It also takes the program's path, which the driver search in later
    // tests depends on.
    const uint8_t* t = driver_dir("C:\\PROG.EXE");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(available(t), GetParam().modes);
}

const std::set<int> kVga = {5, 7, 11}, kVesa = {13, 14, 15, 16, 17, 18, 19, 20};
std::set<int> join(std::set<int> a, const std::set<int>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// The ET4000 modes depend on its memory: 24 and 25 appear at 512, 26 and 27 at 1024, and 256 adds
// none. They do not depend on VESA, as the case with vesa=off and 1024 shows. An EGA keeps mode 5
// alone.
INSTANTIATE_TEST_SUITE_P(
    Machines, Detection,
    testing::Values(Detect{"et4000=1024", join(join(kVga, kVesa), {24, 25, 26, 27})},
                    Detect{"et4000=512", join(join(kVga, kVesa), {24, 25})},
                    Detect{"et4000=256", join(kVga, kVesa)},
                    Detect{"et4000=0", join(kVga, kVesa)},
                    Detect{"vesa=off,et4000=0", kVga},
                    Detect{"vesa=off,et4000=1024", join(kVga, {24, 25, 26, 27})},
                    Detect{"adapter=ega", {5}},
                    Detect{"adapter=none", {}}),
    [](const testing::TestParamInfo<Detect>& i) {
        std::string n = i.param.machine;
        // Test names may hold letters, digits and underscores, so et4000=1024 becomes et4000_1024.
        // The cast matters because isalnum is undefined for negative char values.
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// The VESA mode test of detection, against a BIOS whose mode information is altered for one mode.
struct VesaAnswer {
    const char* name;
    uint16_t vesa_mode;
    int mode;
    void (*alter)(pc::Regs& r, uint8_t* info);
    bool available;
};

class VesaModeTest : public testing::TestWithParam<VesaAnswer> {};

// The handler installed in the test captures nothing, so it reaches the case in hand and the
// BIOS's own vector through these two. Both must be set before the handler goes in.
const VesaAnswer* altering = nullptr;
uint32_t bios_video = 0;

TEST_P(VesaModeTest, ModesNeedAttributesWindowsAndPlanesAsTheProbeAsks) {
    ::unsetenv("BRAMWICK");
    pc::Machine::reset("clock=manual");
    altering = &GetParam();
    bios_video = pc::get_vector(0x10);
    pc::set_vector(0x10, pc::far_code([](pc::Regs& r) {
        // The entry values are kept because the BIOS returns its status in ax, over the function
        // number that the condition below needs.
        pc::Regs in = r;
        pc::call_far(bios_video, r);
        if (in.ax == 0x4F01 && in.cx == altering->vesa_mode)
            altering->alter(r, static_cast<uint8_t*>(in.es_ptr));
    }));
    const uint8_t* t = driver_dir("C:\\PROG.EXE");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[GetParam().mode] != 0, GetParam().available);
    EXPECT_EQ(t[16], 1);   // the other modes are untouched
}

// The bytes follow the VESA mode information block. Byte 0 has bit 0 for supported and bit 4 for
// graphics. Byte 3 holds window B's attributes, with bit 0 for present, and 0x0A and 0x0B its
// segment, low byte first: 0x00, 0xB0 is 0xB000, which is refused, while 0xA000 is accepted. With
// 0x06 the window is absent and its segment does not count. Byte 0x18 is the number of planes; one
// is refused for the 4-bit mode. An ax of 0x014F reports failure in its high byte.
INSTANTIATE_TEST_SUITE_P(
    Answers, VesaModeTest,
    testing::Values(
        VesaAnswer{"unchanged", 0x101, 14, [](pc::Regs&, uint8_t*) {}, true},
        VesaAnswer{"call failed", 0x101, 14, [](pc::Regs& r, uint8_t*) { r.ax = 0x014F; }, false},
        VesaAnswer{"not supported", 0x101, 14, [](pc::Regs&, uint8_t* b) { b[0] &= uint8_t(~0x01); }, false},
        VesaAnswer{"not graphics", 0x101, 14, [](pc::Regs&, uint8_t* b) { b[0] &= uint8_t(~0x10); }, false},
        VesaAnswer{"window B elsewhere", 0x101, 14,
                   [](pc::Regs&, uint8_t* b) { b[3] = 0x07; b[0x0A] = 0x00; b[0x0B] = 0xB0; }, false},
        VesaAnswer{"window B at window A", 0x101, 14,
                   [](pc::Regs&, uint8_t* b) { b[3] = 0x07; b[0x0A] = 0x00; b[0x0B] = 0xA0; }, true},
        VesaAnswer{"window B absent at another segment", 0x101, 14,
                   [](pc::Regs&, uint8_t* b) { b[3] = 0x06; b[0x0B] = 0xB0; }, true},
        VesaAnswer{"4 bits in one plane", 0x102, 15, [](pc::Regs&, uint8_t* b) { b[0x18] = 1; }, false},
        VesaAnswer{"4 bits in 4 planes", 0x102, 15, [](pc::Regs&, uint8_t*) {}, true}),
    [](const testing::TestParamInfo<VesaAnswer>& i) {
        std::string n = i.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(DetectionBuffer, NoMemoryForTheDriverBufferGivesNull) {
    ::unsetenv("BRAMWICK");
    pc::Machine::reset("clock=manual");
    // Armed after the reset, so that the count starts with the allocations of driver_dir.
    dos::fault::fail_alloc(1);
    EXPECT_EQ(driver_dir("C:\\PROG.EXE"), nullptr);
    dos::fault::clear();
}

// ---------------------------------------------------------------------------------------------
// Where the drivers are looked for.
TEST_F(Sandbox, BramwickDirectoryFirstThenItsDriversSubdirectory) {
    struct Case {
        const char* bramwick;
        const char* good_in;     // sandbox folder holding a good vga.dvr ("" none)
        const char* bad_in;      // folder holding a refused one ("" none)
        int expect_exit;         // -1: loaded
    } cases[] = {
        {"C:\\DRV", "DRV", "", -1},
        {"C:\\DRV", "DRV/drivers", "", -1},
        {"C:\\DRV\\", "DRV", "", -1},                  // a value ending in a backslash
        {"C:\\DRV\\", "DRV/drivers", "", -1},
        {"C:\\DRV", "DRV/drivers", "DRV", 1},         // the first one found is the one used
        {"C:\\DRV", "TOOLS", "", 1},                  // BRAMWICK alone decides
    };
    for (const Case& c : cases) {
        // Starts from an empty folder, or a driver left by the case before could be found.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        if (*c.good_in) driver(c.good_in);
        if (*c.bad_in) driver(c.bad_in, Dvr{.mz = false});
        ::setenv("BRAMWICK", c.bramwick, 1);
        machine();
        // Called after the variable is set and the machine reset, since its result depends on
        // both. The program's own folder is TOOLS, so the last case has a good driver beside the
        // program and still must not use it.
        ASSERT_NE(driver_dir("C:\\TOOLS\\PROG.EXE"), nullptr);
        int r = -1;
        EXPECT_EQ(set(7, &r), c.expect_exit) << c.bramwick << " " << c.good_in;
        if (c.expect_exit < 0) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(video::geometry().width, 320);
        } else {
            EXPECT_EQ(out, "Unable to load graphics driver vga\n");
        }
    }
}

TEST_F(Sandbox, WithoutBramwickTheProgramsOwnDirectoryThenItsDriversSubdirectory) {
    for (const char* where : {"TOOLS", "TOOLS/drivers"}) {
        std::filesystem::remove_all(root / "TOOLS");
        driver(where);
        machine();
        // C: and D: are the same sandbox folder, so the driver written to TOOLS is found under D:
        // as well. SetUp has cleared BRAMWICK.
        ASSERT_NE(driver_dir("D:\\TOOLS\\PROG.EXE"), nullptr);
        int r = 0;
        EXPECT_EQ(set(11, &r), -1) << where;
        EXPECT_EQ(r, 1);
    }
}

TEST_F(Sandbox, ABramwickValueTooLongForTheDirectoryIsNamedAndTheProgramDirectoryUsed) {
    driver("TOOLS");
    ::setenv("BRAMWICK", ("C:\\" + std::string(130, 'X')).c_str(), 1);
    machine();
    ASSERT_NE(driver_dir("C:\\TOOLS\\PROG.EXE"), nullptr);
    // The value is 133 characters long. The complaint comes from driver_dir, before a mode is
    // asked for, and takes one line; the load further down then finds the driver in TOOLS.
    std::string message = dos::captured_stdout();
    EXPECT_NE(message.find("BRAMWICK"), std::string::npos);
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);
    int r = 0;
    EXPECT_EQ(set(7, &r), -1);
    EXPECT_EQ(r, 1);
}

TEST_F(Sandbox, AProgramDirectoryTooLongIsNamedNeverOverrun) {
    machine();
    // This makes 144 characters with the drive and the backslashes. driver_dir still has to return
    // its table, so a path of this length must not stop the detection.
    std::string dir = "C:\\" + std::string(140, 'P') + "\\";
    ASSERT_NE(driver_dir((dir + "PROG.EXE").c_str()), nullptr);
    std::string message = dos::captured_stdout();
    EXPECT_NE(message.find(std::string(140, 'P')), std::string::npos);
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);
}

// ---------------------------------------------------------------------------------------------
// Every refusal of a driver file ends a program that has no driver yet.
struct Refusal {
    const char* name;
    Dvr dvr;
    bool loads;
};

// Sandbox already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class Refusals : public Sandbox, public testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, BadDriverFilesAreRefusedAndTheLimitIsExact) {
    const Refusal& c = GetParam();
    driver("DRV", c.dvr);
    ::setenv("BRAMWICK", "C:\\DRV", 1);
    machine();
    ASSERT_NE(driver_dir("C:\\PROG.EXE"), nullptr);
    int r = 0;
    int code = set(7, &r);
    if (c.loads) {
        EXPECT_EQ(code, -1) << c.name;
        EXPECT_EQ(r, 1);
        EXPECT_NE(gr_library, nullptr);
    } else {
        EXPECT_EQ(code, 1) << c.name;
        EXPECT_EQ(out, "Unable to load graphics driver vga\n") << c.name;
    }
}

// The limit is 32768 bytes for the load image and its extra memory together. An extra paragraph is
// 16 bytes: 32752 + 16 = 32768 loads, 32752 + 32 = 32784 does not. A file cut at 1000 bytes is
// shorter than its header says, and a non-zero stack segment or pointer is refused too.
INSTANTIATE_TEST_SUITE_P(
    Files, Refusals,
    testing::Values(Refusal{"good", Dvr{}, true},
                    Refusal{"short", Dvr{.cut = 27}, false},
                    Refusal{"header only", Dvr{.cut = 28}, false},      // DOS refuses the load
                    Refusal{"load image cut short", Dvr{.cut = 1000}, false},
                    Refusal{"not MZ", Dvr{.mz = false}, false},
                    Refusal{"stack segment", Dvr{.ss = 0x10}, false},
                    Refusal{"stack pointer", Dvr{.sp = 0x100}, false},
                    Refusal{"32768 bytes", Dvr{.image = 32768}, true},
                    Refusal{"32769 bytes", Dvr{.image = 32769}, false},
                    Refusal{"32752 and one extra paragraph", Dvr{.min_extra = 1, .image = 32752}, true},
                    Refusal{"32752 and two extra paragraphs", Dvr{.min_extra = 2, .image = 32752}, false},
                    Refusal{"names no driver", Dvr{.name = "bogus"}, false},
                    Refusal{"no driver tag", Dvr{.tag = false}, false}),
    [](const testing::TestParamInfo<Refusal>& i) {
        std::string n = i.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// ---------------------------------------------------------------------------------------------
TEST_F(Sandbox, ASecondModeOfTheSameDriverOnlySetsTheMode) {
    driver("DRV", Dvr{.name = "vga"});
    driver("DRV", Dvr{.name = "vesa"});
    ::setenv("BRAMWICK", "C:\\DRV", 1);
    machine();
    ASSERT_NE(driver_dir("C:\\PROG.EXE"), nullptr);
    int r = 0;
    ASSERT_EQ(set(7, &r), -1);
    // This colour serves as a mark: initialising a driver sets it to 7, as the vesa load below
    // shows, so a 3 that survives the next call proves that only the mode changed.
    gr_library(GR_SET_SYSTEM_COLOR, -14, 3, nullptr);
    ASSERT_EQ(set(11, &r), -1);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(info.cur_mode, 11);
    EXPECT_EQ(scolors->entry[14].color, 3);   // not initialised again
    EXPECT_TRUE(video::mouse_handler_installed());
    ASSERT_EQ(set(14, &r), -1);               // another driver: loaded and initialised
    EXPECT_EQ(r, 1);
    EXPECT_EQ(scolors->entry[14].color, 7);
    EXPECT_EQ(info.maxx, 639);
    EXPECT_EQ(info.colors, 256);
    EXPECT_EQ(fonts->height, 16);
}

TEST_F(Sandbox, AFailingLoadFallsBackToThePreviousDriversFirstMode) {
    driver("DRV", Dvr{.name = "vga"});
    driver("DRV", Dvr{.name = "vesa", .sp = 2});
    ::setenv("BRAMWICK", "C:\\DRV", 1);
    machine();
    ASSERT_NE(driver_dir("C:\\PROG.EXE"), nullptr);
    int r = 0;
    ASSERT_EQ(set(11, &r), -1);
    // The failed load is reported through r alone, with no exit and no message. The mode is then 5
    // and not the 11 that was in use, because the fallback takes the first mode of the earlier
    // driver.
    ASSERT_EQ(set(14, &r), -1);   // the program goes on
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(info.mode, 5);      // the vga driver's first mode
    EXPECT_EQ(video::geometry().height, 350);
    EXPECT_TRUE(video::mouse_handler_installed());
    ASSERT_EQ(set(7, &r), -1);
    EXPECT_EQ(r, 1);
}

TEST_F(Sandbox, WhenThePreviousDriverCannotBeLoadedEitherTheProgramEnds) {
    driver("DRV", Dvr{.name = "vga"});
    driver("DRV", Dvr{.name = "vesa", .mz = false});
    ::setenv("BRAMWICK", "C:\\DRV", 1);
    machine();
    ASSERT_NE(driver_dir("C:\\PROG.EXE"), nullptr);
    ASSERT_EQ(set(7), -1);
    // Removed after vga was loaded from it. The fallback needs the file again and cannot rely on
    // what is in memory, so its absence is enough to end the program.
    std::filesystem::remove(root / "DRV" / "vga.dvr");
    EXPECT_EQ(set(14), 1);
    EXPECT_EQ(out, "fatal error\n");
    EXPECT_EQ(video::current_mode(), 3u);   // back in text mode
}

TEST_F(Sandbox, ModesThatAreNotAvailableChangeNothing) {
    driver("DRV");
    ::setenv("BRAMWICK", "C:\\DRV", 1);
    machine("et4000=512");
    ASSERT_NE(driver_dir("C:\\PROG.EXE"), nullptr);
    int r = 1;
    // 26 and 27 are missing here because the ET4000 has 512 and not 1024. 64 and -1 lie just
    // outside the mode numbers 0 to 63, so they test the range at both ends.
    for (int mode : {0, 3, 12, 21, 22, 23, 26, 27, 28, 29, 30, 63, 64, -1}) {
        // Set to 1 again so that the 0 is known to come from this call.
        r = 1;
        EXPECT_EQ(set(mode, &r), -1) << mode;
        EXPECT_EQ(r, 0) << mode;
    }
    EXPECT_EQ(gr_library, nullptr);
    EXPECT_EQ(video::current_mode(), 3u);
}

// ---------------------------------------------------------------------------------------------
TEST_F(Sandbox, EndGraphicsRestoresTheModeFoundAtStart) {
    struct Case {
        const char* machine;
        uint16_t start_mode;
        int mode;
    } cases[] = {{"", 0x03, 7}, {"", 0x12, 14}, {"vesa=off", 0x12, 7}, {"adapter=ega", 0x0E, 5}};
    driver("DRV", Dvr{.name = "vga"});
    driver("DRV", Dvr{.name = "vesa"});
    ::setenv("BRAMWICK", "C:\\DRV", 1);
    for (const Case& c : cases) {
        machine(c.machine);
        pc::Regs m;
        // With ah zero, interrupt 0x10 sets the mode in al. This comes before driver_dir, so the
        // library's first look at the machine finds this mode as the one to go back to.
        m.ax = c.start_mode;
        pc::int86(0x10, m);
        ASSERT_NE(driver_dir("C:\\PROG.EXE"), nullptr);
        int r = 0;
        ASSERT_EQ(set(c.mode, &r), -1);
        ASSERT_EQ(r, 1);
        end_graphics();
        EXPECT_EQ(video::current_mode(), c.start_mode) << c.machine;
        EXPECT_TRUE(video::mouse_handler_installed());   // this build leaves the mouse alone
    }
}

}  // namespace
