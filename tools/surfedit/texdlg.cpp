// The "Texture Specifications" dialog: chooses a surface's texture kind (None, Wood, Image, Rock,
// Depth, Bumps), places the texture with rotation, scaling and translation sliders, sets the
// kind's four parameters and, for the Image kind, the image file and how the image is used.
// Sphere and Flat apply the dialog and render the preview while it stays open; Done applies it
// and closes. One set of values per kind is kept for the whole run, so switching kinds back and
// forth restores what was set for each.
#include <cmath>
#include <cstring>

#include "drawkit/dialog.h"
#include "drawkit/globals.h"
#include "drawkit/path.h"
#include "drawkit/selfile.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tools/surfedit/surfedit.h"

namespace surfedit {

// Keeps the dialog's state in file-wide arrays that the item table points into, so editing a
// number or pressing a radio button changes them directly. texture_dialog turns the surface into
// that state, then loops over redrawing, waiting for a command and acting on it.
// select_texture_type moves values between the arrays and the block of a kind, while apply_dialog
// writes them to the surface. The table and arrays must have been through reset_texture_dialog
// first, which happens at program start and again on a machine reset.
int16_t kind_words[kTextureKinds];
int16_t image_mode_words[4];
TEXTURE_SPEC kind_blocks[kTextureKinds];
// The block that the values now in the dialog belong to, or null. It stays set after the dialog
// closes, so the next opening can save those values before loading others.
TEXTURE_SPEC* current_block;
// Must change together with current_block: it decides whether the x rotation is stored with the
// image offset.
int16_t current_kind_flag;
int16_t rotation_values[3];
int16_t scaling_values[3];
int16_t translation_values[3];
// For each axis, the translation itself and then the fixed base kTranslationBase.
int16_t translation_pairs[3][2];
// Parameters in thousandths: 0.6 in a record is 600 here.
int32_t param_values[4];
char image_file_name[kFileNameSize];

namespace {

constexpr int16_t kKindFlags[kTextureKinds] = {0, TEX_WOOD, TEX_IMAGE, TEX_ROCK, TEX_DEPTH, TEX_BUMPS};
constexpr int16_t kTranslationBase = -1000;
// The Image kind shows its x rotation 180 lower than the record holds it, so a stored 180 appears
// as 0.
constexpr int kImageRotationOffset = 180;

// Items of the table.
enum : int {
    LABEL_ITEM = 30,        // 30 to 33
    KIND_BUTTON = 44,       // 44, 46, ... 54 for the kinds 0 to 5
};

// Commands: the low four bits of the type word that ended the dialog.
enum : int { CMD_LOAD = 6, CMD_SPHERE = 7, CMD_FLAT = 8, CMD_DONE = 9, CMD_KIND = 10 };

// Indexed by kind, in the units of the record and not of the dialog: Image's 180 and 360 become
// 180000 and 360000 in param_values.
const TEXTURE_SPEC kDefaultBlocks[kTextureKinds] = {
    {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0, 0}},
    {{55, 30, 0}, {195, 195, 195}, {0, 0, 0}, {0, 0.6, 0.4, 0}},
    {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 180, 360}},
    {{30, 0, 20}, {35, 35, 35}, {45, 0, 0}, {16, 0.4, 0.8, 0.7}},
    {{0, 0, 0}, {64, 64, 64}, {0, 0, 0}, {0, 64, 0, 0}},
    {{0, 0, 0}, {35, 35, 35}, {0, 0, 0}, {1, 0.3, 0.3, 1}},
};

// Rows follow the kind numbers and columns the order of param, so "Tiled" names param[1] of an
// Image.
const char* const kLabels[kTextureKinds][4] = {
    {"", "", "", ""},
    {"Noise", "LtGrain", "DkGrain", ""},
    {"BumpScale", "Tiled", "LatRange", "LonRange"},
    {"Band", "Grain", "Grain", "Grain"},
    {"Noise", "Modulus", "", ""},
    {"Noise", "Cos", "Sin", "Scale"},
};
// Placeholders: opening the dialog selects a kind, which puts that kind's labels in their place.
const char* const kStartLabels[4] = {"___A0___", "___A1___", "___A2___", "___A3___"};

void* text(const char* s) { return const_cast<char*>(s); }

// Items 0 to 70 and one closing entry. Items refer to each other by address, so the table must
// stay where it is.
DIALOG_ITEM texture_items[72];

void build_texture_items() {
    DIALOG_ITEM* t = texture_items;
    // The casts are needed because a braced list does not accept an int that might not fit a
    // narrower field.
    auto set = [&](int i, int x, int y, int w, uint16_t type, int a, int b, void* p) {
        t[i] = {int16_t(x), int16_t(y), int16_t(w), type, int16_t(a), int16_t(b), p};
    };
    const char* xyz[3] = {"X", "Y", "Z"};
    set(0, 353, 15, 64, ITEM_TEXT, -15, -1, text("Rotation"));
    set(10, 356, 103, 56, ITEM_TEXT, -15, -1, text("Scaling"));
    set(20, 344, 191, 88, ITEM_TEXT, -15, -1, text("Translation"));
    // A slider points at its number item, and that item points at the value. For i = 1, item 2
    // leads to item 8, which leads to rotation_values[1].
    for (int i = 0; i < 3; ++i) {
        set(1 + i, 288, 27 + 20 * i, 180, 0x5101, 371, 11, &t[7 + i]);
        set(4 + i, 274, 38 + 20 * i, 8, ITEM_TEXT, -15, -1, text(xyz[i]));
        set(7 + i, 470, 38 + 20 * i, 32, ITEM_LINKED_NUMBER, -15, -1, &rotation_values[i]);
        set(11 + i, 288, 114 + 20 * i, 180, 0x5101, 1011, 11, &t[17 + i]);
        set(14 + i, 275, 125 + 20 * i, 8, ITEM_TEXT, -15, -1, text(xyz[i]));
        set(17 + i, 470, 125 + 20 * i, 32, ITEM_LINKED_NUMBER, -15, -1, &scaling_values[i]);
        set(21 + i, 287, 200 + 20 * i, 180, 0x5301, 2022, 11, &t[27 + i]);
        set(24 + i, 275, 211 + 20 * i, 8, ITEM_TEXT, -15, -1, text(xyz[i]));
        set(27 + i, 469, 211 + 20 * i, 32, ITEM_LINKED_NUMBER, -15, -1, translation_pairs[i]);
    }
    const int label_x[4] = {100, 100, 100, 101}, row_y[4] = {46, 71, 95, 120};
    for (int i = 0; i < 4; ++i) {
        set(30 + i, label_x[i], row_y[i], 72, ITEM_TEXT, -15, -1, text(kStartLabels[i]));
        set(34 + i, 179, row_y[i], 64, NUMBER_S32, -15, -1, &param_values[i]);
    }
    set(38, 67, 162, 104, ITEM_STRING, -15, -1, image_file_name);
    set(39, 177, 168, 67, 0x3016, -15, -1, text("Load"));
    set(40, 10, 248, 67, 0x3017, -15, -1, text("Sphere"));
    set(41, 91, 248, 67, 0x3018, -15, -1, text("Flat"));
    set(42, 177, 248, 67, 0x3119, -15, -1, text("Done"));
    set(43, 35, 14, 180, ITEM_TEXT, -15, -1, text("Texture Specifications"));
    // Listed by kind number, which is not the order on screen: Image is kind 2 but sits lowest, at
    // y = 167.
    const char* kinds[kTextureKinds] = {"None", "Wood", "Image", "Rock", "Depth", "Bumps"};
    const int button_y[kTextureKinds] = {41, 64, 167, 87, 110, 133};
    const int label_kx[kTextureKinds] = {25, 25, 24, 25, 25, 25};
    const int label_ky[kTextureKinds] = {36, 58, 162, 82, 104, 128};
    const int label_w[kTextureKinds] = {32, 32, 40, 40, 40, 40};
    // The low four bits of the type word give the command, 10 + k. Rock (k = 3) has 0x301D, hence
    // command 13. Bumps reaches 15, the largest that four bits hold, so a further kind would not
    // fit this scheme.
    for (int k = 0; k < kTextureKinds; ++k) {
        set(KIND_BUTTON + 2 * k, 10, button_y[k], 10, uint16_t(0x301A + k), -15, -1, text(" "));
        set(KIND_BUTTON + 2 * k + 1, label_kx[k], label_ky[k], label_w[k], ITEM_TEXT, -15, -1, text(kinds[k]));
    }
    set(56, 177, 33, 68, ITEM_BOX, -15, 20, nullptr);
    set(57, 177, 59, 68, ITEM_BOX, -15, 19, nullptr);
    set(58, 177, 83, 68, ITEM_BOX, -15, 19, nullptr);
    set(59, 177, 108, 68, ITEM_BOX, -15, 19, nullptr);
    set(60, 66, 150, 106, ITEM_BOX, -15, 19, nullptr);
    const int radio_x[4] = {30, 30, 136, 136}, radio_y[4] = {183, 203, 183, 203};
    const int mode_x[4] = {41, 42, 147, 146}, mode_y[4] = {187, 207, 187, 207}, mode_w[4] = {80, 80, 64, 80};
    const char* modes[4] = {"Image Only", "Tile Image", "Bump Map", "Bump Image"};
    for (int m = 0; m < 4; ++m) {
        set(61 + 2 * m, radio_x[m], radio_y[m], 12, ITEM_RADIO + 1, -15, -1, &image_mode_words[m]);
        set(62 + 2 * m, mode_x[m], mode_y[m], mode_w[m], ITEM_TEXT, -15, -1, text(modes[m]));
    }
    set(69, 269, 0, 236, ITEM_BOX, -15, 260, nullptr);
    set(70, 269, 87, 236, ITEM_BOX, -15, 89, nullptr);
    t[71] = {-1, 0, 0, 0, 0, 0, nullptr};
}

// Brings everything back to the state of a fresh start. Rebuilding the table also undoes swapped
// button colours and changed labels.
void reset_texture_dialog() {
    std::memset(kind_words, 0, sizeof kind_words);
    std::memset(image_mode_words, 0, sizeof image_mode_words);
    std::memcpy(kind_blocks, kDefaultBlocks, sizeof kind_blocks);
    current_block = nullptr;
    current_kind_flag = 0;
    for (int i = 0; i < 3; ++i) {
        rotation_values[i] = scaling_values[i] = translation_values[i] = 0;
        translation_pairs[i][0] = 0;
        translation_pairs[i][1] = kTranslationBase;
    }
    std::memset(param_values, 0, sizeof param_values);
    std::memset(image_file_name, 0, sizeof image_file_name);
    build_texture_items();
}

// The comma expression runs the reset once during static initialisation, then registers it for
// later machine resets.
const bool registered = (reset_texture_dialog(), pc::Machine::on_reset(reset_texture_dialog), true);

// The selected kind (0 to 5), or -1 when no kind word is set.
int selected_kind() {
    // With several words set the lowest kind wins.
    for (int k = 0; k < kTextureKinds; ++k)
        if (kind_words[k]) return k;
    return -1;
}

// The image mode chosen by the radio buttons, or -1 for none.
int image_mode() {
    for (int m = 0; m < 4; ++m)
        if (image_mode_words[m]) return m;
    return -1;
}

// A number outside 0 to 3, such as -1, clears all four buttons.
void select_image_mode(int m) {
    for (int i = 0; i < 4; ++i) image_mode_words[i] = int16_t(i == m);
}

// The rotation, scale and translation of the dialog into a record.
void store_placement(TEXTURE_SPEC* texture, bool image) {
    for (int i = 0; i < 3; ++i) {
        texture->rotation[i] = rotation_values[i] + (i == 0 && image ? kImageRotationOffset : 0);
        // The dialog's scale runs the other way from the record's: 806 is stored as 195, and 1000
        // as 1.
        texture->scale[i] = 1001 - scaling_values[i];
        translation_values[i] = translation_pairs[i][0];
        texture->translation[i] = translation_values[i];
    }
}

// Needs the flag of the kind whose values are in the dialog, not of the one about to be shown.
void store_dialog_values(TEXTURE_SPEC* texture, int16_t kind_flag) {
    store_placement(texture, kind_flag == TEX_IMAGE);
    for (int i = 0; i < 4; ++i) texture->param[i] = param_values[i] / 1000.0;
}

// A block into the dialog's values (rounded to nearest, so that storing them again gives the block).
void load_dialog_values(const TEXTURE_SPEC* texture, bool image) {
    for (int i = 0; i < 3; ++i) {
        // The subtraction is done in double and then limited, so a large rotation ends at the
        // int16_t limit instead of wrapping.
        rotation_values[i] = saturate<int16_t>(double(round_i32(texture->rotation[i])) - (i == 0 && image ? kImageRotationOffset : 0));
        scaling_values[i] = saturate<int16_t>(1001.0 - round_i32(texture->scale[i]));
        translation_values[i] = round_i16(texture->translation[i]);
        translation_pairs[i][0] = translation_values[i];
    }
    for (int i = 0; i < 4; ++i) param_values[i] = round_product(texture->param[i], 1000);
}

// The image name of the dialog, when it is a bare name and extension that fits the record.
void store_image_name(SURFACE* surface) {
    const size_t n = strnlen(image_file_name, sizeof image_file_name);
    // A name that is refused leaves the surface's earlier image name in place.
    if (n >= sizeof surface->image_name || std::strpbrk(image_file_name, "\\/:") != nullptr) return;
    std::memcpy(surface->image_name, image_file_name, n + 1);
}

// Sphere, Flat and Done: the dialog's values into the surface.
void apply_dialog(SURFACE* surface) {
    // Corrections made below go into param_values as well as the record, so the next redraw shows
    // them.
    const int kind = selected_kind();
    surface->texture_flags = kind >= 0 ? kKindFlags[kind] : 0;
    const bool image = surface->texture_flags & TEX_IMAGE;
    store_placement(&surface->texture, image);
    // Depth divides by the whole part of its modulus, so a smaller entry is raised to 1: 500
    // becomes 1000, stored as 1.0.
    if (surface->texture_flags & TEX_DEPTH && param_values[1] < 1000) param_values[1] = 1000;
    if (image) {
        store_image_name(surface);
        // The record has no field for the mode, so it is coded in the parameters: param[0] above 0
        // is Bump Image, below 0 Bump Map; at 0, param[1] above 0 is Tile Image, otherwise Image
        // Only. texture_dialog decodes it by the same rule.
        switch (image_mode()) {
        case 0:   // Image Only
            param_values[0] = param_values[1] = 0;
            break;
        case 1:   // Tile Image (always the same parameters, so that it opens as Tile Image again)
            param_values[0] = param_values[2] = param_values[3] = 0;
            param_values[1] = 1000;
            break;
        case 2:   // Bump Map
            // A negative amount that was entered is kept; the wrong sign or zero becomes -1.0.
            if (param_values[0] >= 0) param_values[0] = -1000;
            break;
        case 3:   // Bump Image
            if (param_values[0] <= 0) param_values[0] = 1000;
            break;
        default:
            break;
        }
    }
    for (int i = 0; i < 4; ++i) surface->texture.param[i] = param_values[i] / 1000.0;
}

void redraw_dialog(DIALOG_BOX* dlg) {
    gr_library(GR_MOUSE_HIDE);
    // Runs from last to first, so the boxes at the end of the table are drawn before the text and
    // numbers lying inside them.
    for (int i = dlg->count - 1; i >= 0; --i) draw_dialog_item(dlg, i);
    gr_library(GR_MOUSE_SHOW);
}

}  // namespace

DIALOG_ITEM* texture_dialog_items() { return texture_items; }

// A second swap restores the colours, so each selection of a button must be matched by one swap
// back.
void swap_item_colours(DIALOG_ITEM* item) {
    const int16_t a = item->a;
    item->a = item->b;
    item->b = a;
}

// Stores the pointers without copying, so the strings must outlive their use in the table.
void set_parameter_labels(DIALOG_ITEM* items, const char* const labels[4]) {
    for (int i = 0; i < 4; ++i) items[LABEL_ITEM + i].p = text(labels[i]);
}

void select_texture_type(DIALOG_ITEM* items, int kind, int16_t flag, TEXTURE_SPEC* blocks) {
    // Read before the kind words are rewritten, since it tells which button has to get its normal
    // colours back.
    const int selected = selected_kind();
    if (kind != selected) {
        if (selected >= 0) swap_item_colours(&items[KIND_BUTTON + 2 * selected]);
        swap_item_colours(&items[KIND_BUTTON + 2 * kind]);
        set_parameter_labels(items, kLabels[kind]);
    }
    for (int k = 0; k < kTextureKinds; ++k) kind_words[k] = int16_t(k == kind);
    // The old values must be saved before the load overwrites them, and with the old flag. Going
    // from Wood to Rock fills the Wood block here, then shows the Rock block.
    if (current_block != nullptr) store_dialog_values(current_block, current_kind_flag);
    load_dialog_values(&blocks[kind], flag == TEX_IMAGE);
    current_block = &blocks[kind];
    current_kind_flag = flag;
    // A zero bump amount starts as 0.001; applying Image Only or Tile Image sets it back to 0.
    if (flag == TEX_IMAGE && param_values[0] == 0) param_values[0] = 1;
}

int choose_texture_image() {
    if (!SelectFile("*.*", image_file_name, "LOAD")) return 0;
    // An image name ends in a dot and one of the image formats' extensions.
    const size_t n = std::strlen(image_file_name);
    // The dot must be fourth from the end: in a name of 7 characters, at index 3.
    if (image_type_from_name(image_file_name) == 0 || image_file_name[n - 4] != '.') {
        image_file_name[0] = '\0';
        return 0;
    }
    // Room for the dot, three letters and the terminator.
    char ext[5];
    std::memcpy(ext, image_file_name + n - 4, 5);
    force_extension(image_file_name, ext);
    // Opened just to learn whether the file can be read.
    const int fd = dos::open(image_file_name, dos::O_RDONLY_ | dos::O_BINARY_);
    if (fd < 0) return 0;
    dos::close(fd);
    char name[MAXFILE], extension[MAXEXT], joined[MAXPATH];
    splitpath(image_file_name, nullptr, nullptr, name, extension);
    makepath(joined, nullptr, nullptr, name, extension);
    // Drive and directory are dropped, because store_image_name refuses a name that contains them.
    const size_t len = strnlen(joined, sizeof image_file_name - 1);
    std::memcpy(image_file_name, joined, len);
    image_file_name[len] = '\0';
    return 1;
}

void texture_dialog(SURFACE* surface) {
    const int16_t flags = surface->texture_flags;
    // More than one flag may be set, so several words can be on until a single kind is picked
    // below.
    for (int k = 1; k < kTextureKinds; ++k) kind_words[k] = int16_t((flags & kKindFlags[k]) != 0);
    kind_words[0] = int16_t(flags == 0);
    select_image_mode(-1);
    if (flags & TEX_IMAGE) {
        const size_t n = strnlen(surface->image_name, sizeof surface->image_name - 1);
        std::memcpy(image_file_name, surface->image_name, n);
        image_file_name[n] = '\0';
        const double bump = surface->texture.param[0];
        select_image_mode(bump > 0 ? 3 : bump < 0 ? 2 : surface->texture.param[1] > 0 ? 1 : 0);
    }
    // Without flags, the kept None values replace the surface's record, not the other way round.
    if (kind_words[0]) surface->texture = kind_blocks[0];
    int kind = 0;
    // The highest kind wins: with Wood and Bumps both set, Bumps is shown, and applying the dialog
    // then leaves just that flag.
    for (int k = kTextureKinds - 1; k >= 0; --k)
        if (kind_words[k]) {
            kind = k;
            break;
        }
    // Saves what the previous dialog left behind. The pointer is then cleared, or
    // select_texture_type would store those old values over the block filled from this surface.
    if (current_block != nullptr) {
        store_dialog_values(current_block, current_kind_flag);
        current_block = nullptr;
    }
    kind_blocks[kind] = surface->texture;
    // With no kind selected, select_texture_type sees a change and sets both the button colours
    // and the labels.
    std::memset(kind_words, 0, sizeof kind_words);
    select_texture_type(texture_items, kind, kKindFlags[kind], kind_blocks);
    if (kKindFlags[kind] == TEX_IMAGE && image_mode() < 0) select_image_mode(0);

    DIALOG_BOX* dlg = OpenDialog(texture_items, 60, 20, 0);
    if (dlg == nullptr) {
        // No room for the dialog: the table is put back as it was, nothing else changes.
        swap_item_colours(&texture_items[KIND_BUTTON + 2 * kind]);
        return;
    }
    bool done = false;
    while (!done) {
        redraw_dialog(dlg);
        const int command = EditDialog(dlg) & 0x0F;
        // Commands 10 to 15 map to kinds 0 to 5, so k stays inside the tables.
        if (command >= CMD_KIND) {
            const int k = command - CMD_KIND;
            select_texture_type(texture_items, k, kKindFlags[k], kind_blocks);
            // The first switch to Image may find no mode chosen yet; it starts as Image Only.
            if (kKindFlags[k] == TEX_IMAGE && image_mode() < 0) select_image_mode(0);
        } else if (command == CMD_LOAD) {
            // Load has an effect only while Image is the selected kind. A new image gets the full
            // ranges, 180 and 360 degrees.
            if (kind_words[2] && choose_texture_image()) {
                param_values[2] = 180000;
                param_values[3] = 360000;
            }
        } else if (command == CMD_SPHERE || command == CMD_FLAT || command == CMD_DONE) {
            // The surface changes at once, also for Sphere and Flat; there is no way back to its
            // earlier values.
            apply_dialog(surface);
            if (command == CMD_DONE) done = true;
            else render_preview(command == CMD_SPHERE ? 11 : 14);
        }
    }
    const int k = selected_kind();
    // Leaves the table with no button highlighted, as the next opening expects.
    if (k >= 0) swap_item_colours(&texture_items[KIND_BUTTON + 2 * k]);
    CloseDialog(dlg);
}

}  // namespace surfedit
