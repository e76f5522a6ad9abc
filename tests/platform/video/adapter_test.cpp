// The adapter as the BIOS and the ports show it, answered from the machine description, and the
// PNG capture of the screen.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/host/capture.h"
#include "platform/host/input.h"
#include "tests/platform/video/fixture.h"

namespace {

// Asks the emulated display adapter, through int 10h and its ports, what it is under various
// machine descriptions, and checks that captured PNG files match the screen. Each BIOS query fills
// a pc::Regs, calls pc::int86 and reads the answer from the same registers or from the buffer in
// es_ptr. The capture tests start from an empty directory of their own, hand it to the host and
// draw through graphics codes; read_png then loads the file for comparison. Captures are numbered
// in the order they happen, so the directory has to be set before the first event whose number is
// checked.
struct Probe {
    const char* machine;
    bool has_1a00;       // 1A00h answers with AL = 1Ah
    uint8_t bl_1a00;
    bool ega_info;       // 12h BL=10h changes BL
    bool vesa;
    bool hicolor;        // 10F1h gives BL non-zero
    uint8_t crtc37;      // ET4000 memory bits (0 when absent)
};

class BiosVideo : public testing::TestWithParam<Probe> {};

TEST_P(BiosVideo, AnswersFollowTheMachineDescription) {
    const Probe& p = GetParam();
    pc::Machine::reset(p.machine);
    pc::Regs r;
    r.ax = 0x1A00;
    pc::int86(0x10, r);
    EXPECT_EQ(r.al() == 0x1A, p.has_1a00);
    if (p.has_1a00) {
        EXPECT_EQ(r.bl(), p.bl_1a00);
    }

    pc::Regs e;
    e.ax = 0x1200;
    // BL = 10h is both the request and the marker: an adapter without this function leaves it as
    // it was, which the check below tells apart from an answer.
    e.bx = 0x0010;
    pc::int86(0x10, e);
    EXPECT_EQ(e.bl() != 0x10, p.ega_info);
    if (p.ega_info) {
        // The shift drops bit 0, so CL may be 8 or 9.
        EXPECT_EQ(e.cl() >> 1, 4);
    }

    // Zeroed so that the signature can be there only if the BIOS wrote it.
    uint8_t info[262] = {};
    pc::Regs v;
    v.ax = 0x4F00;
    v.es_ptr = info;
    pc::int86(0x10, v);
    EXPECT_EQ(std::memcmp(info, "VESA", 4) == 0, p.vesa);
    if (p.vesa) {
        EXPECT_EQ(v.ax, 0x004F);
    }

    pc::Regs h;
    h.ax = 0x10F1;
    // BL starts at zero, so a non-zero value afterwards must come from the BIOS.
    h.bx = 0;
    pc::int86(0x10, h);
    EXPECT_EQ(h.bl() != 0, p.hicolor);

    // The ET4000 registers: 3CDh holds what is written; CRTC 33h is writable, 37h tells the memory.
    pc::outp(0x3CD, 0xAA);
    // A zero crtc37 doubles as the sign that there is no ET4000, in which case the written value
    // must not read back.
    EXPECT_EQ(pc::inp(0x3CD) == 0xAA, p.crtc37 != 0);
    if (p.crtc37) {
        pc::outp(0x3D4, 0x33);
        pc::outp(0x3D5, 0x05);
        EXPECT_EQ(pc::inp(0x3D5), 0x05);
        pc::outp(0x3D4, 0x37);
        // The mask keeps bits 0, 1 and 3. The default machine gives 0Bh and the one with
        // et4000=512 gives 0Ah, so the two differ in bit 0 alone.
        EXPECT_EQ(pc::inp(0x3D5) & 0x0B, p.crtc37);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, BiosVideo,
    testing::Values(Probe{"", true, 8, true, true, true, 0x0B},
                    Probe{"et4000=512", true, 8, true, true, true, 0x0A},
                    Probe{"et4000=0", true, 8, true, true, false, 0},
                    Probe{"vesa=off,et4000=0", true, 8, true, false, false, 0},
                    Probe{"adapter=ega", false, 0, true, false, false, 0},
                    Probe{"adapter=none", false, 0, false, false, false, 0}),
    [](const testing::TestParamInfo<Probe>& i) {
        // Test names may hold only letters, digits and underscores: "et4000=512" becomes
        // "et4000_512", and the empty description needs a name of its own.
        std::string n = *i.param.machine ? i.param.machine : "defaults";
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(BiosVideo, VesaModeInformationForEveryListedMode) {
    pc::Machine::reset();
    struct {
        uint16_t mode;
        int w, h, bits, planes;
    } modes[] = {{0x100, 640, 400, 8, 1},   {0x101, 640, 480, 8, 1},  {0x102, 800, 600, 4, 4},
                 {0x103, 800, 600, 8, 1},   {0x104, 1024, 768, 4, 4}, {0x105, 1024, 768, 8, 1},
                 {0x106, 1280, 1024, 4, 4}, {0x107, 1280, 1024, 8, 1}};
    for (auto& m : modes) {
        uint8_t b[256] = {};
        pc::Regs r;
        r.ax = 0x4F01;
        r.cx = m.mode;
        r.es_ptr = b;
        pc::int86(0x10, r);
        EXPECT_EQ(r.ax, 0x004F);
        // Bit 0 says the mode is supported, bit 4 that it is a graphics mode; both must be set.
        EXPECT_EQ(b[0] & 0x11, 0x11) << m.mode;
        // Width and height are little-endian words: 640 is stored as 80h, 02h, and 80h | (02h <<
        // 8) gives 280h again.
        EXPECT_EQ(b[0x12] | (b[0x13] << 8), m.w);
        EXPECT_EQ(b[0x14] | (b[0x15] << 8), m.h);
        EXPECT_EQ(b[0x19], m.bits);
        EXPECT_EQ(b[0x18], m.planes);
        EXPECT_EQ(b[3] & 1, 0);   // no window B
    }
    pc::Regs bad;
    bad.ax = 0x4F01;
    // A mode number outside the table above must not be answered with the success code 004Fh.
    bad.cx = 0x110;
    uint8_t b[256];
    bad.es_ptr = b;
    pc::int86(0x10, bad);
    EXPECT_NE(bad.ax, 0x004F);
}

TEST(BiosVideo, ModeSetAndQuery) {
    pc::Machine::reset();
    pc::Regs r;
    r.ax = 0x0012;
    pc::int86(0x10, r);
    // A fresh register block, since r still holds 12h in AL from the mode set and would pass the
    // check even if the query answered nothing.
    pc::Regs q;
    q.ax = 0x0F00;
    pc::int86(0x10, q);
    EXPECT_EQ(q.al(), 0x12);
    pc::Regs v;
    v.ax = 0x4F02;
    v.bx = 0x101;
    pc::int86(0x10, v);
    EXPECT_EQ(v.ax, 0x004F);
    pc::Regs c;
    c.ax = 0x4F03;
    pc::int86(0x10, c);
    EXPECT_EQ(c.bx, 0x101);
    EXPECT_EQ(video::geometry().width, 640);
    EXPECT_EQ(video::geometry().colors, 256u);
    // An EGA cannot show the VGA modes.
    pc::Machine::reset("adapter=ega");
    pc::Regs x;
    x.ax = 0x0013;
    pc::int86(0x10, x);
    EXPECT_NE(video::current_mode(), 0x13u);
}

// ---------------------------------------------------------------------------------------------
std::vector<uint8_t> read_png(const std::string& path, int& w, int& h) {
    // Gives an empty vector on failure. If the header cannot be read, w and h keep the caller's
    // values, so callers preset them to 0 and their size checks then fail.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
    // Has to be looked at before the next assignment, which replaces the file's own format with
    // the one wanted for the output.
    EXPECT_EQ(img.format, unsigned(PNG_FORMAT_RGB));   // 8-bit RGB, no alpha
    img.format = PNG_FORMAT_RGB;
    w = int(img.width);
    h = int(img.height);
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    // A row stride of 0 packs the rows without gaps, so the pixel at x, y starts at byte (y * w +
    // x) * 3.
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) return {};
    return rgb;
}

TEST(Capture, ATestSceneIsCapturedAndReadsBackPixelByPixel) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running side by side out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("rovkit-capture-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    videotest::Screen s;
    pc::Machine::reset("clock=manual");
    host::set_capture_dir(dir.string());
    ASSERT_TRUE(s.start("vga", 7));   // the mode set itself is captured
    s.gr(GR_SET_PALETTE_ENTRY, 40, 0x12, 0x34, 0x56);
    s.gr(GR_SET_COLOR, 15);
    s.gr(GR_MOVE_TO, 0, 0);
    s.gr(GR_LINE_TO, 319, 0);
    s.gr(GR_SET_COLOR, 40);
    s.gr(GR_FILL_RECT, 10, 10, 59, 39);
    s.gr(GR_SET_COLOR, 4);
    s.gr(GR_MOVE_TO, 70, 10);
    s.gr(GR_RECT_TO, 99, 29);
    s.gr(GR_TEXT_COLOR, 14);
    s.gr(GR_TEXT_BACKGROUND, 1);
    s.gr(GR_TEXT_POS, 120, 30);
    s.gr(GR_TEXT, "Hi");
    // Two rows of two pixels: 2, 40 above 15, 4. Drawn at 200,100, the second value lands on
    // 201,100, which is checked further down.
    const uint8_t bits[4] = {2, 40, 15, 4};
    s.gr(GR_MOVE_TO, 200, 100);
    s.gr(GR_PUT_BITMAP, bits, 2, 2, 2);
    std::string path = video::capture();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(fs::exists(dir / "0001.png"));   // the mode set
    EXPECT_EQ(fs::path(path).filename(), "0002.png");

    int w = 0, h = 0;
    std::vector<uint8_t> rgb = read_png(path, w, h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 200);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The screen holds palette indexes and the PNG holds colours, so each index goes
            // through the DAC first. ASSERT stops at the first wrong pixel instead of reporting up
            // to 64000.
            auto c = video::dac(s.px(x, y));
            const uint8_t* p = &rgb[size_t(y * w + x) * 3];
            ASSERT_TRUE(p[0] == c[0] && p[1] == c[1] && p[2] == c[2]) << x << "," << y;
        }
    // The point 20,20 lies inside the rectangle filled with colour 40, so it must show the palette
    // entry set above.
    const uint8_t* box = &rgb[size_t(20 * w + 20) * 3];
    EXPECT_EQ(box[0], 0x12);
    EXPECT_EQ(box[1], 0x34);
    EXPECT_EQ(box[2], 0x56);
    EXPECT_EQ(s.px(201, 100), 40);
    EXPECT_EQ(s.px(70, 20), 4);
    EXPECT_GT(s.count_not(120, 30 - 14, 135, 30 + 1, 1), 0);   // text over its background
    fs::remove_all(dir);
}

TEST(Capture, HiColourScreensAreCapturedAsFifteenBitColour) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("rovkit-capture15-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    videotest::Screen s;
    ASSERT_TRUE(s.open("tseng32", 24));
    s.gr(GR_SET_COLOR, 0x7C00 | 0x0010);
    s.gr(GR_PUT_PIXEL, 5, 5);
    host::set_capture_dir(dir.string());
    std::string path = video::capture();
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = read_png(path, w, h);
    ASSERT_EQ(w, 320);
    const uint8_t* p = &rgb[size_t(5 * w + 5) * 3];
    // The colour has red 31, green 0 and blue 16 in five bits each. Widened to eight bits, 31
    // becomes FFh and 16 becomes 84h (16 * 255 / 31 is 131.6, rounded to 132).
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[1], 0x00);
    EXPECT_EQ(p[2], 0x84);
    fs::remove_all(dir);
}

TEST(Capture, CaptureLinesAndTheReturnToTextCaptureTheGraphicsScreen) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("rovkit-capture-line-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    videotest::Screen s;
    pc::Machine::reset("clock=manual");
    host::set_capture_dir(dir.string());
    ASSERT_TRUE(s.start("vga", 7));                           // 0001: the mode set
    host::load_input_script("at 10 capture\n");
    // The clock is manual, so the script line due at 10 is reached only by this advance.
    pc::advance_ms(20);                                        // 0002: the capture line
    // Drawn after the second capture, so finding this pixel in 0003.png proves that the file shows
    // the screen as it stood just before the text mode replaced it.
    s.gr(GR_SET_COLOR, 15);
    s.gr(GR_PUT_PIXEL, 1, 1);
    pc::Regs r;
    r.ax = 0x0003;
    pc::int86(0x10, r);                                        // 0003: the screen left behind
    EXPECT_TRUE(fs::exists(dir / "0002.png"));
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = read_png((dir / "0003.png").string(), w, h);
    ASSERT_EQ(w, 320);
    EXPECT_EQ(rgb[size_t(1 * w + 1) * 3], 0xFF);
    EXPECT_FALSE(fs::exists(dir / "0004.png"));               // text screens are not captured
    fs::remove_all(dir);
}

}  // namespace
