// The surface editor program: start-up in 640x480 with 256 colours, the editor's palette and
// system colours, the screen with its three preview frames, the main dialog with its colour and
// coefficient sliders, surface buttons and commands, the slider callback that keeps number fields
// and colour swatches up to date while a thumb moves, the surface-name dialog and the preview step.
#include <cfenv>
#include <cstring>

#include "drawkit/critical.h"
#include "drawkit/dialog.h"
#include "drawkit/drawkit.h"
#include "drawkit/event.h"
#include "drawkit/globals.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tools/surfedit/surfedit.h"

namespace surfedit {

int16_t diffuse_swatch_index;
int16_t specular_swatch_index;
int16_t display_bits;
const char* program_path;
DIALOG_BOX* main_dialog;

namespace {

constexpr int16_t kRampBases[3] = {20, 90, 160};
constexpr int16_t kCentreX[3] = {145, 315, 485};
constexpr int16_t kCentreY = 399;
constexpr int16_t kRadius = 55;
constexpr int16_t kFrameLeft[3] = {75, 245, 415};
constexpr int kFrameTop = 340, kFrameWidth = 140, kFrameHeight = 119;

// Palette entries of the editor.
constexpr int kBlack = 0, kDarkBlue = 1, kRed = 2, kGrey = 3, kWhite = 255;

// Item indices of the main dialog.
enum : int {
    DIFFUSE_SWATCH = 2,
    SURFACE_BUTTON = 21,   // 21, 22, 23
    SPECULAR_SWATCH = 32,
};

// Commands: the low four bits of the type word of the item that ended the dialog.
enum : int {
    CMD_SURFACE_1 = 6,
    CMD_LOAD = 9,
    CMD_SAVE = 10,
    CMD_SPHERE = 11,
    CMD_EXIT = 12,
    CMD_TEXTURE = 13,
    CMD_FLAT = 14,
};

void* text(const char* s) { return const_cast<char*>(s); }

// The main dialog's table (the colours of the surface buttons are set at run time).
DIALOG_ITEM main_items[49];

void build_main_items() {
    DIALOG_ITEM* t = main_items;
    auto set = [&](int i, int x, int y, int w, uint16_t type, int a, int b, void* p) {
        t[i] = {int16_t(x), int16_t(y), int16_t(w), type, int16_t(a), int16_t(b), p};
    };
    set(0, 144, 15, 208, ITEM_TEXT, -15, -1, text("Vistaloom Surface Editor"));
    set(1, 3, 42, 112, ITEM_TEXT, -15, -1, text("Diffuse Color:"));
    set(2, 121, 29, 77, ITEM_BOX, -15, 20, nullptr);
    const char* rgb[3] = {"Red:", "Green:", "Blue:"};
    const int rgb_width[3] = {32, 48, 40};
    for (int i = 0; i < 3; ++i) {
        set(3 + i, 54, 55 + 21 * i, 150, 0x5101, 266, 11, &t[9 + i]);
        set(6 + i, 4, 66 + 21 * i, rgb_width[i], ITEM_TEXT, -15, -1, text(rgb[i]));
        set(9 + i, 207, 66 + 21 * i, 32, ITEM_LINKED_NUMBER, -15, -1, &diffuse_rgb[i]);
    }
    int16_t* coefficient[3] = {&diffuse_value, &specular_value, &shininess_value};
    const char* coefficient_label[3] = {"Diffuse:", "Specular:", "Shininess:"};
    for (int i = 0; i < 3; ++i) {
        set(12 + i, 83, 157 + 20 * i, 150, 0x5101, 110, 11, &t[18 + i]);
        set(15 + i, 0, 167 + 20 * i, 64 + 8 * i, ITEM_TEXT, -15, -1, text(coefficient_label[i]));
        set(18 + i, 235, 168 + 20 * i, 24, ITEM_LINKED_NUMBER, -15, -1, coefficient[i]);
    }
    const char* surface_label[3] = {"Surface 1", "Surface 2", "Surface 3"};
    for (int i = 0; i < 3; ++i) set(21 + i, 270, 178 + 25 * i, 88, uint16_t(0x3016 + i), -15, -14, text(surface_label[i]));
    set(24, 435, 178, 67, 0x3019, -15, -1, text("LOAD"));
    set(25, 435, 203, 67, 0x301A, -15, -1, text("SAVE"));
    set(26, 364, 203, 67, 0x301B, -15, -1, text("SPHERE"));
    set(27, 435, 228, 67, 0x301C, -15, -1, text("EXIT"));
    set(28, -2, 25, 250, ITEM_BOX, -15, 100, nullptr);
    set(29, 1, 148, 88, ITEM_TEXT, -15, -1, text("Reflectance"));
    set(30, 252, 25, 250, ITEM_BOX, -15, 100, nullptr);
    set(31, 257, 43, 120, ITEM_TEXT, -15, -1, text("Specular Color:"));
    set(32, 383, 29, 78, ITEM_BOX, -15, 21, nullptr);
    for (int i = 0; i < 3; ++i) {
        set(33 + i, 308, 56 + 21 * i, 150, 0x5101, 266, 11, &t[39 + i]);
        set(36 + i, 258, 67 + 21 * i, rgb_width[i], ITEM_TEXT, -15, -1, text(rgb[i]));
        set(39 + i, 461, 67 + 21 * i, 32, ITEM_LINKED_NUMBER, -15, -1, &specular_rgb[i]);
    }
    set(42, 364, 178, 67, 0x301D, -15, -1, text("TEXTURE"));
    set(43, 0, 227, 64, ITEM_TEXT, -15, -1, text("Opacity:"));
    set(44, 83, 217, 150, 0x5101, 111, 11, &t[45]);
    set(45, 235, 228, 24, ITEM_LINKED_NUMBER, -15, -1, &opacity_value);
    set(46, 266, 155, 95, ITEM_BOX, -15, 79, nullptr);
    set(47, 364, 228, 67, 0x301E, -15, -1, text("FLAT"));
    t[48] = {-1, 0, 0, 0, 0, 0, nullptr};
}

// The surface-name dialog and its edit buffer (what a 136-pixel field keeps and the NUL).
char name_edit[18];
DIALOG_ITEM name_items[5];

void build_name_items() {
    name_items[0] = {5, 14, 184, ITEM_TEXT, -15, -1, text("Enter Name for Surface:")};
    name_items[1] = {5, 43, 40, ITEM_TEXT, -15, -1, text("Name:")};
    name_items[2] = {48, 43, 136, ITEM_STRING, -15, -1, name_edit};
    name_items[3] = {66, 91, 67, 0x3110, -15, -1, nullptr};
    name_items[4] = {-1, 0, 0, 0, 0, 0, nullptr};
}

void reset_editor() {
    diffuse_swatch_index = 79;
    specular_swatch_index = 89;
    display_bits = 8;
    program_path = nullptr;
    main_dialog = nullptr;
    std::memset(name_edit, 0, sizeof name_edit);
    build_main_items();
    build_name_items();
}

const bool registered = (reset_editor(), pc::Machine::on_reset(reset_editor), true);

void mouse_hide() { gr_library(GR_MOUSE_HIDE); }
void mouse_show() { gr_library(GR_MOUSE_SHOW); }

// Fills the bar from (x1, y1) to (x2, y2) in a palette colour.
void fill(int colour, int x1, int y1, int x2, int y2) {
    gr_library(GR_SET_COLOR, colour);
    gr_library(GR_MOVE_TO, x1, y1);
    gr_library(GR_BAR_TO, x2, y2);
}

// Fills a swatch box (an item of the main dialog) with palette entry `index` set to the colour.
void draw_swatch(DIALOG_BOX* dlg, int item, int16_t index, const int16_t* rgb) {
    const DIALOG_ITEM& it = dlg->items[item];
    gr_library(GR_SET_PALETTE_ENTRY, int(index), rgb[0] & 0xFF, rgb[1] & 0xFF, rgb[2] & 0xFF);
    fill(index, dlg->x1 + it.x + 12, dlg->y1 + it.y + 12, dlg->x1 + it.x + it.width + 9, dlg->y1 + it.y + it.b + 9);
}

// The colours of the surface buttons: the current one a -14 and b -15, the others the reverse.
void mark_surface_buttons(int current) {
    for (int i = 0; i < 3; ++i) {
        DIALOG_ITEM& b = main_items[SURFACE_BUTTON + i];
        b.a = int16_t(i + 1 == current ? -14 : -15);
        b.b = int16_t(i + 1 == current ? -15 : -14);
    }
}

// The slider callback's table: slider index, value word, number field, swatch (0 none).
struct SliderLink {
    int slider;
    int16_t* value;
    int field;
    int swatch;
};
const SliderLink kSliderLinks[] = {
    {3, &diffuse_rgb[0], 9, DIFFUSE_SWATCH},     {4, &diffuse_rgb[1], 10, DIFFUSE_SWATCH},
    {5, &diffuse_rgb[2], 11, DIFFUSE_SWATCH},    {33, &specular_rgb[0], 39, SPECULAR_SWATCH},
    {34, &specular_rgb[1], 40, SPECULAR_SWATCH}, {35, &specular_rgb[2], 41, SPECULAR_SWATCH},
    {12, &diffuse_value, 18, 0},                 {13, &specular_value, 19, 0},
    {14, &shininess_value, 20, 0},               {44, &opacity_value, 45, 0},
};

void switch_surface(int n) {
    if (n == current_surface) return;
    mark_surface_buttons(n);
    mouse_hide();
    store_surface_values(&surfaces[current_surface - 1]);
    show_surface_values(&surfaces[n - 1]);
    diffuse_swatch_index = int16_t(kRampBases[n - 1] + 59);
    specular_swatch_index = int16_t(kRampBases[n - 1] + 69);
    redraw_main_dialog(main_dialog);
    mouse_show();
    current_surface = int16_t(n);
}

}  // namespace

DIALOG_ITEM* main_dialog_items() { return main_items; }
DIALOG_ITEM* name_dialog_items() { return name_items; }

void set_editor_palette() {
    const struct {
        int index, r, g, b;
    } entries[] = {{kBlack, 0, 0, 0}, {kDarkBlue, 0, 0, 160}, {kRed, 240, 20, 20}, {kGrey, 128, 128, 128}, {kWhite, 255, 255, 255}};
    for (const auto& e : entries) gr_library(GR_SET_PALETTE_ENTRY, e.index, e.r, e.g, e.b);
    // System colours: the dialogs' (-5 to -25 and -30), the file selector's drive buttons (-26 to
    // -29). -30, disabled list rows and the file list's blank lines, is the editor's grey.
    static const int16_t track_pattern[4] = {2, 3, 3, 2};
    const int colours[][2] = {{-14, kDarkBlue}, {-15, kWhite}, {-16, kWhite}, {-17, kRed},  {-5, kRed},
                              {-6, kWhite},     {-9, kWhite},  {-7, kGrey},   {-8, kWhite}, {-10, kDarkBlue},
                              {-11, kWhite},    {-12, kRed},   {-13, kBlack}, {-22, kRed},  {-23, kWhite},
                              {-24, kWhite},    {-25, kDarkBlue}, {-18, kWhite}, {-19, kDarkBlue}, {-20, kWhite},
                              {-21, kGrey},     {-26, kWhite}, {-27, kDarkBlue}, {-28, kWhite}, {-29, kGrey},
                              {-30, kGrey}};
    for (const auto& c : colours)
        gr_library(GR_SET_SYSTEM_COLOR, c[0], c[1], c[0] == -19 ? track_pattern : static_cast<const int16_t*>(nullptr));
}

void draw_main_screen() {
    fill(kGrey, 0, 0, info.maxx, info.maxy);
    for (int i = 0; i < 3; ++i) {
        const int x = kFrameLeft[i];
        gr_library(GR_SET_COLOR, kWhite);
        gr_library(GR_MOVE_TO, x, kFrameTop);
        gr_library(GR_RECT_TO, x + kFrameWidth, kFrameTop + kFrameHeight);
        fill(kBlack, x + 1, kFrameTop + 1, x + kFrameWidth - 1, kFrameTop + kFrameHeight - 1);
    }
    gr_library(GR_TEXT_COLOR, kWhite);
    gr_library(GR_TEXT_BACKGROUND, kGrey);
    for (int i = 0; i < 3; ++i) {
        gr_library(GR_TEXT_POS, 110 + 170 * i, 475);
        gr_library(GR_TEXT, surface_names[i]);
    }
    gr_library(GR_SET_PALETTE_ENTRY, 79, 0, 0, 0);
    gr_library(GR_SET_PALETTE_ENTRY, 89, 0, 0, 0);
    mark_surface_buttons(1);
}

void render_preview(int command) {
    mouse_hide();
    const int s = current_surface - 1;
    SURFACE* surface = &surfaces[s];
    const int left = kFrameLeft[s] + 1;
    store_surface_values(surface);
    fill(opacity_value < 100 ? kGrey : kBlack, left, kFrameTop + 1, left + kFrameWidth - 2, kFrameTop + kFrameHeight - 1);
    if (surface->transparency > 0) {
        // White on the background, so that the word shows through the translucent surface.
        gr_library(GR_TEXT_COLOR, kWhite);
        gr_library(GR_TEXT_BACKGROUND, -1);
        gr_library(GR_TEXT_POS, left + 20, 394);
        gr_library(GR_TEXT, "translucency");
    }
    set_ramp_palette(surface, kRampBases[s]);
    if (command == CMD_SPHERE) render_sphere(surface, kCentreX[s], kCentreY, kRadius);
    else render_flat(surface, kCentreX[s], kCentreY, kRadius);
    mouse_show();
}

void slider_changed(DIALOG_BOX* dlg, DIALOG_ITEM* item, int16_t value) {
    const long index = long(item - dlg->items);
    for (const SliderLink& l : kSliderLinks) {
        if (l.slider != index) continue;
        *l.value = value;
        mouse_hide();
        draw_dialog_item(dlg, l.field);
        if (l.swatch == DIFFUSE_SWATCH) draw_diffuse_swatch(dlg);
        else if (l.swatch == SPECULAR_SWATCH) draw_specular_swatch(dlg);
        mouse_show();
        return;
    }
}

void draw_diffuse_swatch(DIALOG_BOX* dlg) { draw_swatch(dlg, DIFFUSE_SWATCH, diffuse_swatch_index, diffuse_rgb); }
void draw_specular_swatch(DIALOG_BOX* dlg) { draw_swatch(dlg, SPECULAR_SWATCH, specular_swatch_index, specular_rgb); }

void redraw_main_dialog(DIALOG_BOX* dlg) {
    draw_diffuse_swatch(dlg);
    draw_specular_swatch(dlg);
    for (int i = dlg->count - 1; i >= 0; --i) draw_dialog_item(dlg, i);
}

int load_surface_file() {
    const int s = current_surface - 1;
    if (!read_srf(&surfaces[s], surface_names[s])) return 0;
    show_surface_values(&surfaces[s]);
    return 1;
}

void ask_surface_name() {
    char* slot = surface_names[current_surface - 1];
    std::memset(name_edit, 0, sizeof name_edit);
    std::memcpy(name_edit, slot, strnlen(slot, kSurfaceNameSize - 1));
    DIALOG_BOX* dlg = OpenDialog(name_items, 100, 100, 0);
    if (dlg == nullptr) return;   // no room for the dialog: the name stays as it was
    size_t n;
    do {
        EditDialog(dlg);
        n = strnlen(name_edit, sizeof name_edit);
    } while (n < 1 || n > kSurfaceNameSize - 1);
    CloseDialog(dlg);
    std::memcpy(slot, name_edit, n + 1);
}

int save_surface_file() {
    const int s = current_surface - 1;
    store_surface_values(&surfaces[s]);
    return write_srf(&surfaces[s], surface_names[s]);
}

int surfedit_main(int, char** argv) {
    program_path = argv[0];
    const uint8_t* modes = driver_dir(program_path);
    if (modes == nullptr || modes[14] == 0) {
        dos::printf("\n Unsupported video mode...");
        dos::printf("\n This program needs VESA drivers");
        dos::printf("\n to be installed to use 640x480x256");
        dos::printf("\n color mode! \n");
        dos::exit(1);
    }
    display_bits = 8;
    // Floating-point exceptions masked: overflow, division by zero and invalid operations give
    // infinities and NaNs, which the renderer's conversions turn into defined values.
    std::fenv_t env;
    std::feholdexcept(&env);
    set_graphics(14);
    // The event system first, so that the critical-error box knows the mouse.
    InitEvent(10);
    InitCritical();
    set_editor_palette();
    draw_main_screen();
    main_dialog = OpenDialog(main_items, 46, 5, 0);
    if (main_dialog == nullptr) {
        DeInitEvent();
        end_graphics();
        dos::printf("\n Not enough memory for the editor's dialog.\n");
        dos::exit(1);
    }
    mouse_hide();
    draw_diffuse_swatch(main_dialog);
    draw_specular_swatch(main_dialog);
    mouse_show();
    for (;;) {
        const int command = EditDialogUpdate(main_dialog, slider_changed) & 0x0F;
        switch (command) {
        case CMD_SURFACE_1:
        case CMD_SURFACE_1 + 1:
        case CMD_SURFACE_1 + 2:
            switch_surface(command - CMD_SURFACE_1 + 1);
            break;
        case CMD_LOAD:
            if (load_surface_file()) {
                mouse_hide();
                redraw_main_dialog(main_dialog);
                mouse_show();
                render_preview(CMD_SPHERE);
            }
            break;
        case CMD_SAVE:
            ask_surface_name();
            save_surface_file();
            break;
        case CMD_SPHERE:
        case CMD_FLAT:
            render_preview(command);
            break;
        case CMD_TEXTURE:
            texture_dialog(&surfaces[current_surface - 1]);
            break;
        case CMD_EXIT:
            CloseDialog(main_dialog);
            main_dialog = nullptr;
            DeInitEvent();
            end_graphics();
            dos::exit(0);
        default:
            break;
        }
    }
}

}  // namespace surfedit
