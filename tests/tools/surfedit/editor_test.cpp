// The editor program and its dialogs in process: the start state, the slider callback's table,
// surface switches, the name dialog's refusals, Esc, the preview background, and the texture
// dialog's value words and record fields for a table of sessions.
#include <cstring>
#include <fstream>
#include <string>

#include "tests/drawkit/dialog_fixture.h"
#include "tools/surfedit/surfedit.h"

namespace {

using namespace surfedit;

struct Editor : dlgtest::Dialogs {
    // Runs the whole program with the script (times from the start of the machine).
    int run_editor(const std::string& script_text) {
        const std::string desc = "clock=manual,drive.C=" + (root / "c").string() + ",drive.D=" + ROVKIT_BIN_DIR + "/drivers";
        pc::Machine::reset(desc);
        ::setenv("BRAMWICK", "D:\\", 1);
        host::load_input_script(script_text);
        char arg0[] = "C:\\SURFEDIT.EXE";
        char* argv[] = {arg0, nullptr};
        return dos::run_program(surfedit_main, 1, argv, false);
    }
    // The dialog's main table and its item points on the screen (the dialog at (46, 5)).
    static DIALOG_ITEM* items() { return main_dialog_items(); }
    static std::string at(int item, int dx = 4, int dy = -4) {
        const DIALOG_ITEM& it = items()[item];
        return std::to_string(46 + it.x + 11 + dx) + " " + std::to_string(5 + it.y + 11 + dy);
    }
    static std::string keys(int t, const std::string& text) {
        std::string out;
        for (char c : text) out += "at " + std::to_string(t++ * 10) + " key " + std::string(1, c) + "\n";
        return out;
    }
};

constexpr const char* kExit = "at 9000 click 520 235\n";

TEST_F(Editor, StartsWithBlackSurfacesAndSurfaceOneCurrent) {
    ASSERT_EQ(run_editor("at 500 capture\n" + std::string(kExit)), 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SURFACE& s = surfaces[i];
        EXPECT_EQ(s.texture_flags, 0);
        EXPECT_EQ(s.transparency, 0);
        EXPECT_EQ(s.diffuse, 0);
        EXPECT_EQ(s.specular, 0);
        EXPECT_EQ(s.diffuse_color[0] | s.diffuse_color[1] | s.diffuse_color[2], 0);
        EXPECT_EQ(items()[21 + i].a, i == 0 ? -14 : -15);
        EXPECT_EQ(items()[21 + i].b, i == 0 ? -15 : -14);
    }
    EXPECT_EQ(opacity_value, 100);
    EXPECT_EQ(current_surface, 1);
    EXPECT_EQ(diffuse_swatch_index, 79);
    EXPECT_EQ(specular_swatch_index, 89);
    uint8_t r, g, b;
    for (int e : {79, 89}) {
        gr_library(GR_GET_PALETTE_ENTRY, e, &r, &g, &b);
        EXPECT_EQ(r | g | b, 0) << e;
    }
}

// Each of the ten sliders stores its value word, redraws its number field and, for the colour
// sliders, its swatch's palette entry; any other item is ignored.
TEST_F(Editor, SliderCallbackTable) {
    start();
    set_editor_palette();
    draw_main_screen();
    DIALOG_BOX* dlg = OpenDialog(items(), 46, 5, 0);
    ASSERT_NE(dlg, nullptr);
    const struct {
        int slider;
        int16_t* word;
        int field;
        int swatch_entry;   // 0: none
        int component;
    } cases[] = {
        {3, &diffuse_rgb[0], 9, 79, 0},   {4, &diffuse_rgb[1], 10, 79, 1},  {5, &diffuse_rgb[2], 11, 79, 2},
        {33, &specular_rgb[0], 39, 89, 0}, {34, &specular_rgb[1], 40, 89, 1}, {35, &specular_rgb[2], 41, 89, 2},
        {12, &diffuse_value, 18, 0, 0},   {13, &specular_value, 19, 0, 0},  {14, &shininess_value, 20, 0, 0},
        {44, &opacity_value, 45, 0, 0},
    };
    int value = 17;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slider);
        value += 6;
        slider_changed(dlg, &items()[c.slider], int16_t(value));
        EXPECT_EQ(*c.word, value);
        const DIALOG_ITEM& f = items()[c.field];
        const std::string shown = read_text(46 + f.x + 11, 5 + f.y + 11, 2, sys(-15));
        EXPECT_EQ(shown, std::to_string(value));
        if (c.swatch_entry) {
            uint8_t rgb[3];
            gr_library(GR_GET_PALETTE_ENTRY, c.swatch_entry, &rgb[0], &rgb[1], &rgb[2]);
            EXPECT_EQ(rgb[c.component], value);
        }
    }
    const std::vector<uint16_t> before = screen();
    const int16_t words[] = {diffuse_rgb[0], specular_value, opacity_value};
    for (int other : {2, 9, 21, 28, 46}) slider_changed(dlg, &items()[other], 99);
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(diffuse_rgb[0], words[0]);
    EXPECT_EQ(specular_value, words[1]);
    EXPECT_EQ(opacity_value, words[2]);
    CloseDialog(dlg);
}

// Values typed for surface 1 come back unchanged after a visit to surface 2 (the conversions
// round, so a Diffuse of 30 stays 30); surface 2 shows its own, black values meanwhile.
TEST_F(Editor, SurfaceSwitchKeepsEveryValue) {
    std::string s = "at 100 click " + at(9) + "\n" + "at 150 key Ctrl+U\n" + keys(20, "201") +
                    "at 300 click " + at(18) + "\nat 350 key Ctrl+U\n" + keys(40, "30") +
                    "at 500 click " + at(19) + "\nat 550 key Ctrl+U\n" + keys(60, "29") +
                    "at 700 click " + at(45) + "\nat 750 key Ctrl+U\n" + keys(80, "57") +
                    "at 900 click " + at(39) + "\nat 950 key Ctrl+U\n" + keys(100, "99") +
                    "at 1200 click 360 210\n";   // Surface 2
    s += "at 1500 capture\nat 2000 click 360 185\n";   // back to Surface 1
    ASSERT_EQ(run_editor(s + kExit), 0);
    EXPECT_EQ(current_surface, 1);
    EXPECT_EQ(diffuse_rgb[0], 201);
    EXPECT_EQ(specular_rgb[0], 99);
    EXPECT_EQ(diffuse_value, 30);
    EXPECT_EQ(specular_value, 29);
    EXPECT_EQ(opacity_value, 57);
    EXPECT_EQ(surfaces[0].diffuse, 0.30);
    EXPECT_EQ(surfaces[0].transparency, 43);
    EXPECT_EQ(surfaces[1].diffuse_color[0], 0);
}

// Esc in the main dialog does nothing: the editor goes on and takes the next command.
TEST_F(Editor, EscDoesNotEndTheEditor) {
    ASSERT_EQ(run_editor("at 100 key Esc\nat 200 key Esc\nat 300 click 360 210\n" + std::string(kExit)), 0);
    EXPECT_EQ(current_surface, 2);
}

// The name dialog comes back for an empty name and for one of 16 characters; the name kept is the
// one of 1 to 15 characters. Cancelling the file selector then writes nothing.
TEST_F(Editor, NameDialogRefusesEmptyAndLongNames) {
    std::string s = "at 100 click 520 210\n"            // SAVE
                    "at 300 key Ctrl+U\nat 400 key Enter\n"   // empty: refused
                    + keys(50, "ABCDEFGHIJKLMNOP") + "at 800 key Enter\n"   // 16 characters: refused
                    "at 900 key Ctrl+U\n" + keys(100, "MAPLE") + "at 1100 key Enter\n"
                    "at 1500 key Esc\n";               // the file selector cancelled
    ASSERT_EQ(run_editor(s + kExit), 0);
    EXPECT_STREQ(surface_names[0], "MAPLE");
    EXPECT_FALSE(std::filesystem::exists(root / "c" / "MAPLE.SRF"));
}

// A translucent surface is previewed over grey; an opaque one over black.
TEST_F(Editor, PreviewBackgroundFollowsTheOpacity) {
    start();
    set_editor_palette();
    draw_main_screen();
    current_surface = 1;
    for (int opacity : {100, 40}) {
        SCOPED_TRACE(opacity);
        opacity_value = int16_t(opacity);
        diffuse_value = 80;
        render_preview(11);
        const uint16_t corner = px(78, 343);
        EXPECT_EQ(corner, opacity < 100 ? 3 : 0);
    }
    expect_balanced("previews");
}

// The texture dialog's sessions: what it shows and what it stores.
struct TextureDialog : dlgtest::Dialogs {
    SURFACE surface = {};
    void SetUp() override {
        dlgtest::Dialogs::SetUp();
        start();
        set_editor_palette();
    }
    // Screen point of a texture-dialog item (the dialog at (60, 20)).
    static std::string at(int item, int dx = 4, int dy = -4) {
        const DIALOG_ITEM& it = texture_dialog_items()[item];
        return std::to_string(60 + it.x + 11 + dx) + " " + std::to_string(20 + it.y + 11 + dy);
    }
    static std::string kind(int k) { return at(44 + 2 * k, 5, -7); }
    static std::string radio(int m) { return at(61 + 2 * m, 0, 0); }
    // Runs one dialog session with the script and ends it with Done.
    void session(const std::string& lines) {
        script(lines + "at 3000 click " + at(42, 20, -7) + "\n");
        texture_dialog(&surface);
    }
    static std::string typed(int t, int field, const std::string& digits) {
        std::string out = "at " + std::to_string(t) + " click " + at(field) + "\nat " + std::to_string(t + 20) +
                          " key Ctrl+U\n";
        for (size_t i = 0; i < digits.size(); ++i)
            out += "at " + std::to_string(t + 40 + 10 * int(i)) + " key " + std::string(1, digits[i]) + "\n";
        return out;
    }
    void expect_values(const int rotation[3], int scaling, const int translation[3], const int params[4]) const {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rotation_values[i], rotation[i]) << i;
            EXPECT_EQ(scaling_values[i], scaling) << i;
            EXPECT_EQ(translation_pairs[i][0], translation[i]) << i;
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(param_values[i], params[i]) << i;
    }
};

TEST_F(TextureDialog, FreshSurfaceShowsNone) {
    session("");
    const int zero[4] = {0, 0, 0, 0};
    expect_values(zero, 1000, zero, zero);
    for (int i = 30; i < 34; ++i) EXPECT_STREQ(static_cast<const char*>(texture_dialog_items()[i].p), "");
    EXPECT_EQ(surface.texture_flags, 0);
    EXPECT_EQ(surface.texture.scale[0], 1);
    expect_balanced("fresh");
}

// Wood's defaults, Rock's translation, and Wood again as it was left (no drift); the record
// holds the Wood block.
TEST_F(TextureDialog, KindsKeepTheirOwnValues) {
    session("at 200 click " + kind(1) + "\n");
    const int wood_rot[3] = {55, 30, 0}, zero[3] = {0, 0, 0}, wood_params[4] = {0, 600, 400, 0};
    expect_values(wood_rot, 806, zero, wood_params);
    EXPECT_EQ(surface.texture_flags, TEX_WOOD);
    EXPECT_EQ(surface.texture.param[1], 0.6);
    EXPECT_EQ(surface.texture.scale[0], 195);
    session("at 200 click " + kind(3) + "\n");
    const int rock_trans[3] = {45, 0, 0};
    EXPECT_EQ(translation_pairs[0][0], rock_trans[0]);
    EXPECT_EQ(surface.texture_flags, TEX_ROCK);
    EXPECT_EQ(surface.texture.translation[0], 45);
    for (int round = 0; round < 3; ++round) session("at 200 click " + kind(1) + "\nat 400 click " + kind(3) + "\nat 600 click " + kind(1) + "\n");
    expect_values(wood_rot, 806, zero, wood_params);
    EXPECT_EQ(surface.texture.param[1], 0.6);
    EXPECT_EQ(surface.texture.param[2], 0.4);
}

// An image texture at rotation x 270 shows 90 and stores 270 again.
TEST_F(TextureDialog, ImageRotationIsShownLessHalfATurn) {
    surface.texture_flags = TEX_IMAGE;
    std::strcpy(surface.image_name, "A.GIF");
    surface.texture.rotation[0] = 270;
    surface.texture.scale[0] = surface.texture.scale[1] = surface.texture.scale[2] = 1;
    session("");
    EXPECT_EQ(rotation_values[0], 90);
    EXPECT_EQ(surface.texture.rotation[0], 270);
    EXPECT_EQ(image_mode_words[0], 1);
    EXPECT_STREQ(surface.image_name, "A.GIF");
}

// Applying: a Depth modulus below 1.0 is raised to 1.0; Bump Map makes a positive bump scale -1.
TEST_F(TextureDialog, ApplyRaisesTheModulusAndSignsTheBumpScale) {
    session("at 200 click " + kind(4) + "\n" + typed(400, 35, "500"));
    EXPECT_EQ(surface.texture_flags, TEX_DEPTH);
    EXPECT_EQ(surface.texture.param[1], 1.0);
    session("at 200 click " + kind(2) + "\nat 400 click " + radio(2) + "\n" + typed(600, 34, "2000"));
    EXPECT_EQ(surface.texture_flags, TEX_IMAGE);
    EXPECT_EQ(surface.texture.param[0], -1.0);
    EXPECT_EQ(image_mode_words[2], 1);
}

// Tile Image stays Tile Image through any number of reopenings.
TEST_F(TextureDialog, TileImageStaysTileImage) {
    session("at 200 click " + kind(2) + "\nat 400 click " + radio(1) + "\n");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(surface.texture.param[0], 0);
        EXPECT_EQ(surface.texture.param[1], 1.0);
        EXPECT_EQ(surface.texture.param[2], 0);
        EXPECT_EQ(surface.texture.param[3], 0);
        session("");
        EXPECT_EQ(image_mode_words[1], 1);
    }
}

// Reopening for another surface with the same kind shows that surface's own values.
TEST_F(TextureDialog, AnotherSurfaceShowsItsOwnTexture) {
    session("at 200 click " + kind(1) + "\n");
    SURFACE other = surface;
    other.texture.rotation[0] = 12;
    other.texture.param[1] = 0.25;
    SURFACE first = surface;
    surface = other;
    session("");
    EXPECT_EQ(rotation_values[0], 12);
    EXPECT_EQ(param_values[1], 250);
    surface = first;
    session("");
    EXPECT_EQ(rotation_values[0], 55);
    EXPECT_EQ(param_values[1], 600);
}

// Load with the Image kind: a file that is no image leaves the name empty; an image keeps only its
// name and sets the full latitude and longitude ranges. Load without the Image kind does nothing.
TEST_F(TextureDialog, LoadTakesOnlyImageFiles) {
    std::ofstream(root / "c" / "NOTE.TXT") << "text";
    std::ofstream(root / "c" / "SKY.GIF") << "GIF87a";
    session("at 200 click " + at(39, 20, -7) + "\n");   // Load with None: no file selector
    EXPECT_EQ(surface.texture_flags, 0);
    std::string s = "at 200 click " + kind(2) + "\nat 400 click " + at(39, 20, -7) + "\n";
    for (int i = 0; i < 8; ++i) s += "at " + std::to_string(700 + 10 * i) + " key " + std::string(1, "NOTE.TXT"[i]) + "\n";
    session(s + "at 900 key Enter\n");
    EXPECT_STREQ(image_file_name, "");
    s = "at 200 click " + at(39, 20, -7) + "\n";
    for (int i = 0; i < 7; ++i) s += "at " + std::to_string(700 + 10 * i) + " key " + std::string(1, "SKY.GIF"[i]) + "\n";
    session(s + "at 900 key Enter\n");
    EXPECT_STREQ(image_file_name, "SKY.GIF");
    EXPECT_STREQ(surface.image_name, "SKY.GIF");
    EXPECT_EQ(surface.texture.param[2], 180);
    EXPECT_EQ(surface.texture.param[3], 360);
}

}  // namespace
