// The built editor as a user runs it: scripted sessions on the manual clock with PNG captures.
// One session changes colours and coefficients with sliders (arrow and page clicks, a drag) and
// typed values, switches surfaces, gives surface 1 a wood texture and surface 2 an image texture
// and saves both; a second run loads them again: the SRF files are byte-exact, the dialog shows
// the same values and the previews are the same pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "tests/support/image_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Script lines for typing a text (letters, digits and the dot).
std::string type(int at, const std::string& text) {
    std::string out;
    for (char c : text) {
        out += "at " + std::to_string(at) + " key " + std::string(1, c) + "\n";
        at += 10;
    }
    return out;
}

struct Session {
    fs::path dir = testdir::scratch("surfedit_session");

    Session() {
        fs::remove_all(dir);
        fs::create_directories(dir / "c");
        fs::create_symlink(fs::path(ROVKIT_BIN_DIR) / "surfedit", dir / "c" / "SURFEDIT");
    }
    ~Session() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Runs the editor in drive C: with the script; its captures go to `captures` (the first at the
    // mode set, then one a capture line, the last at the end).
    int run(const std::string& script, const std::string& captures) const {
        std::ofstream(dir / (captures + ".txt")) << script;
        fs::create_directories(dir / captures);
        const std::string cmd = "cd " + imgfix::quote((dir / "c").string()) +
                                " && ROVKIT_MACHINE=clock=manual,drive.C=" + (dir / "c").string() +
                                ",drive.D=" + std::string(ROVKIT_BIN_DIR) + "/drivers BRAMWICK='D:\\' ROVKIT_INPUT=" +
                                imgfix::quote((dir / (captures + ".txt")).string()) + " ROVKIT_CAPTURE=" +
                                imgfix::quote((dir / captures).string()) + " timeout 120 ./SURFEDIT >" +
                                imgfix::quote((dir / (captures + ".out")).string()) + " 2>&1";
        const int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string capture(const std::string& run, int n) const {
        char leaf[16];
        std::snprintf(leaf, sizeof leaf, "%04d.png", n);
        return (dir / run / leaf).string();
    }
};

// Whether two captures have the same pixels in the box (x1, y1, x2, y2), leaving out the box
// `skip` (x1, y1, x2, y2; empty when x2 < x1).
bool same_pixels(const std::string& a, const std::string& b, const int box[4], const int skip[4]) {
    char program[1024];
    std::snprintf(program, sizeof program,
                  "from PIL import Image\n"
                  "a = Image.open('%s').convert('RGB'); b = Image.open('%s').convert('RGB')\n"
                  "bad = 0\n"
                  "for y in range(%d, %d + 1):\n"
                  "    for x in range(%d, %d + 1):\n"
                  "        if %d <= x <= %d and %d <= y <= %d: continue\n"
                  "        if a.getpixel((x, y)) != b.getpixel((x, y)): bad += 1\n"
                  "print(bad)\n",
                  a.c_str(), b.c_str(), box[1], box[3], box[0], box[2], skip[0], skip[2], skip[1], skip[3]);
    std::string out;
    if (imgfix::python(program, &out) != 0) return false;
    return std::atoi(out.c_str()) == 0 && !out.empty();
}

// The number of pixels inside the box that differ from the frame's black.
int lit_pixels(const std::string& png, const int box[4]) {
    char program[512];
    std::snprintf(program, sizeof program,
                  "from PIL import Image\n"
                  "a = Image.open('%s').convert('RGB')\n"
                  "print(sum(1 for y in range(%d, %d + 1) for x in range(%d, %d + 1) if a.getpixel((x, y)) != (0, 0, 0)))\n",
                  png.c_str(), box[1], box[3], box[0], box[2]);
    std::string out;
    if (imgfix::python(program, &out) != 0) return -1;
    return std::atoi(out.c_str());
}

// The SRF file of a surface as the format lays it out, built here from the values the session set.
imgfix::Bytes expected_srf(const std::string& name, int specular, int diffuse, int shininess, const uint8_t specular_rgb[3],
                           const uint8_t diff[3], int flags, const double texture[13], const std::string& image) {
    imgfix::Bytes b;
    auto u16 = [&](int v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    auto head = [&](int id, uint32_t length) {
        u16(id);
        u32(length);
    };
    head(1, 2), u16(0x0200);
    head(2, uint32_t(name.size() + 1));
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    head(3, 4), u32(uint32_t(specular));
    head(4, 4), u32(uint32_t(diffuse));
    head(5, 4), u32(uint32_t(shininess));
    head(6, 3), b.insert(b.end(), specular_rgb, specular_rgb + 3);
    head(7, 3), b.insert(b.end(), diff, diff + 3);
    head(11, 2), u16(0);
    head(8, 2), u16(flags);
    head(9, 104);
    for (int i = 0; i < 13; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &texture[i], 8);
        for (int k = 0; k < 8; ++k) b.push_back(uint8_t(bits >> (8 * k)));
    }
    if (!image.empty()) {
        head(10, uint32_t(image.size() + 1));
        b.insert(b.end(), image.begin(), image.end());
        b.push_back(0);
    }
    return b;
}

// Screen places of the main dialog at (46, 5) (item point + a few pixels into the item).
constexpr const char* kDiffuseRedField = "270 78";
constexpr const char* kDiffuseGreenField = "270 99";
constexpr const char* kDiffuseBlueField = "270 120";
constexpr const char* kDiffuseValueField = "298 180";
constexpr const char* kSpecularValueField = "298 200";
constexpr const char* kOpacityField = "292 240";
constexpr const char* kSurface1 = "360 185";
constexpr const char* kSurface2 = "360 210";
constexpr const char* kLoad = "520 185";
constexpr const char* kSave = "520 210";
constexpr const char* kSphere = "450 210";
constexpr const char* kTexture = "450 185";
constexpr const char* kExit = "520 235";
// The texture dialog at (60, 20).
constexpr const char* kWoodKind = "86 88";
constexpr const char* kImageKind = "86 190";
constexpr const char* kImageLoad = "280 190";
constexpr const char* kTextureSphere = "110 270";
constexpr const char* kTextureDone = "280 270";

std::string click(int at, const char* where) { return "at " + std::to_string(at) + " click " + where + "\n"; }
std::string key(int at, const char* name) { return "at " + std::to_string(at) + " key " + name + "\n"; }
std::string capture(int at) { return "at " + std::to_string(at) + " capture\n"; }
// A number typed into a field: click, clear, digits.
std::string typed(int at, const char* field, const std::string& digits) {
    return click(at, field) + key(at + 50, "Ctrl+U") + type(at + 100, digits);
}

TEST(EditorSession, SavedSurfacesLoadBackWithTheSameValuesPreviewsAndBytes) {
    if (!imgfix::have_tool("convert") || !imgfix::have_pillow()) GTEST_SKIP() << "needs ImageMagick and Pillow";
    Session s;
    ASSERT_EQ(imgfix::run("convert rose: -resize '64x32!' -colors 64 " + imgfix::quote((s.dir / "c" / "BRICK.GIF").string())), 0);

    // Session 1. Diffuse red: three page clicks on the track and two arrow clicks (32).
    std::string one = click(100, "200 78") + click(200, "200 78") + click(300, "200 78") + click(400, "252 78") +
                      click(500, "252 78");
    one += typed(600, kDiffuseGreenField, "140") + typed(800, kDiffuseBlueField, "60");
    // Specular red dragged to 218; green and blue typed.
    one += "at 1000 press 383 79 1\nat 1050 move 420 79\nat 1100 move 470 79\nat 1150 release 470 79 1\n";
    one += typed(1200, "524 100", "200") + typed(1400, "524 121", "180");
    // Coefficients typed, shininess paged to 20, then a preview.
    one += typed(1600, kDiffuseValueField, "70") + typed(1800, kSpecularValueField, "45");
    one += click(2000, "230 220") + click(2100, "230 220") + click(2200, kSphere) + capture(3000);
    // Wood on surface 1.
    one += click(3100, kTexture) + click(3500, kWoodKind) + click(3700, kTextureSphere) + capture(5000) +
           click(5100, kTextureDone);
    // Surface 2: colours and diffuse typed, the image texture chosen with Load in the file selector.
    one += click(5500, kSurface2) + typed(5600, kDiffuseRedField, "220") + typed(5800, kDiffuseGreenField, "200") +
           typed(6000, kDiffuseBlueField, "160") + typed(6200, kDiffuseValueField, "90");
    one += click(6400, kTexture) + click(6800, kImageKind) + click(7000, kImageLoad) + type(7600, "BRICK.GIF") +
           key(7700, "Enter") + click(8000, kTextureSphere) + capture(9500) + click(9600, kTextureDone);
    // Back to surface 1 (capture 4: its values with the focus on Opacity); saved as OAK.SRF.
    one += click(10000, kSurface1) + click(10200, kOpacityField) + capture(10400);
    one += click(10500, kSave) + key(10800, "Ctrl+U") + type(10900, "OAK") + key(11000, "Enter") +
           type(11300, "OAK.SRF") + key(11400, "Enter");
    // Surface 2 saved as BRICK.SRF (the file selector offers the last name: cleared first).
    one += click(11800, kSurface2) + click(12000, kSave) + key(12300, "Ctrl+U") + type(12400, "WALL") +
           key(12500, "Enter") + key(12700, "Ctrl+U") + type(12800, "BRICK.SRF") + key(12900, "Enter");
    one += capture(13500) + click(13600, kExit);
    ASSERT_EQ(s.run(one, "one"), 0);

    // The files hold exactly the values the session set.
    const uint8_t oak_spec[3] = {218, 200, 180}, oak_diff[3] = {32, 140, 60};
    const double wood[13] = {55, 30, 0, 195, 195, 195, 0, 0, 0, 0, 0.6, 0.4, 0};
    const imgfix::Bytes oak = imgfix::read_file((s.dir / "c" / "OAK.SRF").string());
    EXPECT_EQ(oak, expected_srf("OAK", 45, 70, 20, oak_spec, oak_diff, 0x01, wood, ""));
    const uint8_t wall_spec[3] = {0, 0, 0}, wall_diff[3] = {220, 200, 160};
    const double image[13] = {180, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 180, 360};
    const imgfix::Bytes wall = imgfix::read_file((s.dir / "c" / "BRICK.SRF").string());
    EXPECT_EQ(wall, expected_srf("WALL", 0, 90, 0, wall_spec, wall_diff, 0x04, image, "BRICK.GIF"));

    // Session 2: a fresh start; OAK.SRF into surface 1, BRICK.SRF into surface 2; surface 1 saved
    // again as OAK2.SRF.
    std::string two = click(100, kLoad) + type(400, "OAK.SRF") + key(500, "Enter");
    two += click(1000, kOpacityField) + capture(1200);
    two += click(1500, kSurface2) + click(1700, kLoad) + key(2000, "Ctrl+U") + type(2100, "BRICK.SRF") +
           key(2200, "Enter") + capture(3000);
    two += click(3100, kSurface1) + click(3300, kSave) + key(3600, "Enter") + key(3900, "Ctrl+U") +
           type(4000, "OAK2.SRF") + key(4100, "Enter") + click(4500, kExit);
    ASSERT_EQ(s.run(two, "two"), 0);
    EXPECT_EQ(imgfix::read_file((s.dir / "c" / "OAK2.SRF").string()), oak);

    // The main dialog shows surface 1's values as before (the focused field with its blinking
    // cursor left out), and both previews are the same pixels.
    const int dialog[4] = {46, 5, 577, 265}, opacity_field[4] = {280, 226, 340, 250};
    EXPECT_TRUE(same_pixels(s.capture("one", 5), s.capture("two", 2), dialog, opacity_field));
    const int frame1[4] = {76, 341, 214, 458}, frame2[4] = {246, 341, 384, 458}, none[4] = {0, 0, -1, -1};
    EXPECT_GT(lit_pixels(s.capture("one", 6), frame1), 5000);
    EXPECT_GT(lit_pixels(s.capture("one", 6), frame2), 5000);
    EXPECT_TRUE(same_pixels(s.capture("one", 6), s.capture("two", 3), frame1, none));
    EXPECT_TRUE(same_pixels(s.capture("one", 6), s.capture("two", 3), frame2, none));
    // The wood preview differs from the plain one before it.
    EXPECT_FALSE(same_pixels(s.capture("one", 2), s.capture("one", 3), frame1, none));
}

// Without the 640x480x256 mode the editor prints its four lines and ends with code 1 in text mode.
TEST(EditorSession, WithoutTheModeTheEditorEndsWithItsMessage) {
    Session s;
    const std::string cmd = "cd " + imgfix::quote((s.dir / "c").string()) +
                            " && ROVKIT_MACHINE=clock=manual,adapter=ega ./SURFEDIT >out.txt 2>&1";
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::ifstream in(s.dir / "c" / "out.txt");
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(out, "\n Unsupported video mode...\n This program needs VESA drivers\n to be installed to use "
                   "640x480x256\n color mode! \n");
}

}  // namespace
