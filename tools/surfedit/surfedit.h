// surfedit: the surface editor's modules below its dialogs: the surface record and SRF files, the
// preview renderer with its palette ramps and lighting, the nearest-palette-colour search, and the
// procedural textures with translucency.
//
// Modules, in reading order:
//   numeric.h    conversions from doubles to the editor's integers, shared by every module
//   surface.cpp  SURFACE and TEXTURE_SPEC, the editor's surfaces and value words, SRF files
//   render.cpp   palette ramps, lighting, the sphere and flat preview scans
//   colour.cpp   HLS values, the 8 x 8 x 8 colour grid and the nearest palette entry
//   texture.cpp  texture transforms, the noise lattice, Wood, Rock, Depth, Bumps, compositing
//   imagetex.cpp the image-texture calls the renderer and the texture stage make
//
//   imagetex.cpp image textures: texture images, the image cache, mapping, sampling, image bumps
//   editor.cpp   the program: start-up, palette, screen, main dialog, slider callback, name dialog
//   texdlg.cpp   the texture dialog
#pragma once

#include <cstddef>
#include <cstdint>

#include "drawkit/dialog.h"
#include "drawkit/image.h"
#include "drawkit/vmem.h"
#include "tools/surfedit/numeric.h"

namespace surfedit {

// ---------------------------------------------------------------------------------------------
// Surface record and SRF files.

// Texture kind bits of `texture_flags` (0 = no texture; bit 0x10 is not used).
constexpr int16_t TEX_WOOD = 0x01;
constexpr int16_t TEX_ROCK = 0x02;
constexpr int16_t TEX_IMAGE = 0x04;
constexpr int16_t TEX_BUMPS = 0x08;
constexpr int16_t TEX_DEPTH = 0x20;

// Placement and parameters of a texture: 13 doubles in this order.
struct TEXTURE_SPEC {
    double rotation[3];      // degrees about x, y, z
    double scale[3];
    double translation[3];
    double param[4];         // meaning by kind
};

constexpr size_t kSurfaceNameSize = 16;   // a name slot: 15 characters and the NUL
constexpr size_t kImageNameSize = 13;     // name and extension of a texture image and the NUL
constexpr size_t kFileNameSize = 100;     // the editor's file-name buffers

struct SURFACE {
    double diffuse;              // diffuse coefficient
    double specular;             // specular coefficient
    double shininess;            // specular exponent
    uint8_t diffuse_color[3];    // r, g, b
    uint8_t specular_color[3];
    int16_t transparency;        // percent of the background showing through
    int16_t texture_flags;       // TEX_ bits
    TEXTURE_SPEC texture;
    char image_name[kImageNameSize];
};

// SRF chunk ids. A chunk is a 6-byte header (uint16 id, int32 payload length) and its payload.
enum SrfChunk : uint16_t {
    SRF_VERSION = 1,
    SRF_NAME = 2,
    SRF_SPECULAR = 3,
    SRF_DIFFUSE = 4,
    SRF_SHININESS = 5,
    SRF_SPECULAR_COLOR = 6,
    SRF_DIFFUSE_COLOR = 7,
    SRF_TEXTURE_FLAGS = 8,
    SRF_TEXTURE = 9,
    SRF_IMAGE_NAME = 10,
    SRF_TRANSPARENCY = 11,
};
constexpr uint16_t kSrfVersion = 0x0200;        // written, and the newest version read
constexpr uint16_t kSrfOldestVersion = 0x0100;  // files before 0x0200 have no texture or transparency
constexpr size_t kSrfChunkHeader = 6;
constexpr size_t kSrfTextureBytes = 104;
constexpr size_t kSrfStringPayload = 100;       // bytes of a string payload the reader takes

// The editor's three surfaces, their names and the surface being edited (1 to 3).
extern SURFACE surfaces[3];
extern char surface_names[3][kSurfaceNameSize];
extern int16_t current_surface;
// The path carried from one file dialog to the next.
extern char srf_file_name[kFileNameSize];
// The ten value words of the main dialog.
extern int16_t diffuse_rgb[3];
extern int16_t specular_rgb[3];
extern int16_t diffuse_value;
extern int16_t specular_value;
extern int16_t shininess_value;
extern int16_t opacity_value;

// 1 when the file can be opened for reading (it is closed again at once), else 0.
int file_exists(const char* path);
// Replaces the extension of `path` (a buffer of `size` bytes) by `ext` (with its dot); a path
// without an extension gains it. A result that would not fit the buffer leaves the path unchanged.
void force_extension(char* path, const char* ext, size_t size = kFileNameSize);
// The value words to the record (colours, coefficients / 100, shininess, transparency).
void store_surface_values(SURFACE* surface);
// The record to the value words (coefficients x 100 and the shininess rounded to nearest).
void show_surface_values(const SURFACE* surface);

// Loads the SRF file `path` into the surface and its name into `name_slot`: 1 loaded, 0 not
// loaded (the file cannot be opened, its first chunk is not a version 0x0100 to 0x0200, or a chunk
// length is negative). Nothing is changed unless the result is 1.
int read_srf_file(SURFACE* surface, char* name_slot, const char* path);
// Writes the surface under `path` with the name `name`: 1 written, 0 not written. A failed write
// leaves no file under the name, or the earlier file as it was.
int write_srf_file(const SURFACE* surface, const char* name, const char* path);
// The editor's LOAD and SAVE: a name chosen with the file selector ("*.SRF", the title "LOAD" or
// "SAVE", into srf_file_name), ".SRF" forced on it, then read_srf_file or write_srf_file with it.
int read_srf(SURFACE* surface, char* name_slot);
int write_srf(const SURFACE* surface, const char* name);

// ---------------------------------------------------------------------------------------------
// Shared vector, colour and transform types.

struct VEC3 {
    double x, y, z;
};
// 16-bit colour components; a palette byte v counts as v x 257.
struct RGB16 {
    uint16_t r, g, b;
};
// 4 x 4 doubles, row by row, applied to row vectors: p' = (x, y, z, 1) x M.
struct MATRIX4 {
    double m[4][4];
};

// ---------------------------------------------------------------------------------------------
// Preview renderer.

constexpr int kRampSize = 70;        // palette entries of one surface's ramp
constexpr int kRampDiffuseTop = 59;  // the diffuse colour; lower entries are darker
constexpr int kRampSpecularTop = 69; // the specular colour; 60 to 68 step toward the diffuse colour
constexpr double kAmbient = 0.16;

extern double shade_kd;
extern double shade_ks;
extern int16_t shade_exponent;
extern double ambient_term;
extern double diffuse_term;
extern double specular_term;
extern int16_t ramp_base;
extern uint8_t saved_palette[256][3];

void set_ramp_palette(const SURFACE* surface, int16_t base);
void render_sphere(const SURFACE* surface, int16_t cx, int16_t cy, int16_t radius);
void render_flat(const SURFACE* surface, int16_t cx, int16_t cy, int16_t radius);
void shade_sphere_point(const SURFACE* surface, VEC3 normal, int16_t x, int16_t y, int16_t z);
void shade_flat_point(const SURFACE* surface, VEC3 normal, int16_t x, int16_t y, int16_t z);
void plot_preview_pixel(const SURFACE* surface, int16_t cx, int16_t cy, VEC3 texture_point,
                        int16_t x, int16_t y);
RGB16 shade_to_ramp_colour(double specular, double diffuse, double ambient);
// The ramp index of a shade: floor((ambient + diffuse) x 59) + floor(specular x 69), 0 to 69.
int16_t ramp_index(double specular, double diffuse, double ambient);
void saved_palette_rgb(int16_t index, int16_t* r, int16_t* g, int16_t* b);

// ---------------------------------------------------------------------------------------------
// Nearest palette colour.

// A candidate of a grid cell's list.
struct COLOUR_NODE {
    COLOUR_NODE* next;
    int16_t index;
};
constexpr int kGridCells = 512;

extern COLOUR_NODE** colour_grid;
extern COLOUR_NODE* colour_nodes;
extern uint8_t* palette_hls;

void rgb_to_hls(int16_t* hue, int16_t* lightness, int16_t* saturation, int16_t r, int16_t g, int16_t b);
// The grid cell of a colour (components 0 to 255).
int colour_cell(int r, int g, int b);
// The cell offset tried at step k of the walk that fills an empty cell (steps from 1).
void walk_offsets(int k, int* dr, int* dg, int* db);
void build_colour_grid();
void free_colour_grid();
int16_t nearest_palette_index(int16_t r, int16_t g, int16_t b);
void set_nearest_colour(RGB16 colour);

// ---------------------------------------------------------------------------------------------
// Procedural textures and compositing.

constexpr int kLatticeSide = 11;
constexpr int kLatticeElements = kLatticeSide * kLatticeSide * kLatticeSide;   // 1331
constexpr uint16_t kLatticeLine = kLatticeElements * 8;                          // 10648 bytes

extern MATRIX4 wood_matrix, rock_matrix, image_matrix, bumps_matrix, depth_matrix;
// The lattice block (NULL until the first noise evaluation) and its mapping (NULL when not mapped).
extern VMEM* noise_block;
extern double* noise_lattice;

// Values of the lattice generator from a fresh start: 0 to 32767, the same sequence every run.
class LatticeGenerator {
public:
    int next() {
        state_ = state_ * 22695477u + 1u;
        return int((state_ >> 16) & 0x7FFF);
    }

private:
    uint32_t state_ = 1;
};

void matrix_multiply(const MATRIX4* a, const MATRIX4* b, MATRIX4* out);
void build_texture_matrix(MATRIX4* m, VEC3 rotation, VEC3 scale, VEC3 translation);
void transform_point(const MATRIX4* m, double x, double y, double z, double* ox, double* oy, double* oz);
double noise3(double x, double y, double z);
void release_noise();
VEC3 wood_texture(VEC3 point, VEC3 colour, double noise, double light, double dark);
VEC3 rock_texture(VEC3 point, VEC3 colour, double band, double grain1, double grain2, double grain3);
VEC3 depth_texture(VEC3 point, VEC3 colour, double noise, double modulus);
VEC3 bump_normal(VEC3 point, VEC3 normal, double noise, double cos_amount, double sin_amount, double scale);
// The normal tilted by a local normal c given in a frame whose y axis is the surface normal n.
VEC3 tilt_normal(VEC3 n, VEC3 c);
void prepare_textures(int16_t texture_flags, const TEXTURE_SPEC* texture, const char* image_name);
void apply_textures(VEC3 point, int16_t sx, int16_t sy, RGB16 colour, int16_t transparency,
                    int16_t texture_flags, const TEXTURE_SPEC* texture);

// ---------------------------------------------------------------------------------------------
// Image textures and texture images.

// A node of the image cache (newest first).
struct CACHED_IMAGE {
    char name[kImageNameSize];   // the name as passed in
    IMAGE_FILE info;             // palette: the loader's copy, NULL for direct-colour images
    VMEM* pixels;                // height lines of width 16-bit values
    CACHED_IMAGE* next;
};

extern IMAGE_FILE current_image;
extern VMEM* current_pixels;       // NULL: no current image
extern int16_t current_row;        // the middle row of the mapped 3-row window
extern CACHED_IMAGE* image_cache;

// 1 GIF, 2 TIF, 3 PCX, 4 BMP by the last three characters (upper-cased); 0 for anything else or a
// name shorter than 5 characters.
int16_t image_type_from_name(const char* name);
// The path of texture image `name` where the loader finds it (beside the program, then in its MAPS
// subdirectory) in `path` (MAXPATH bytes): 1 found, 0 in neither place.
int find_texture_image(const char* name, char* path);
// Loads image `name` into a new pixel block with the module's open, read and close: 0; the module's
// code; -2 no virtual memory; -3 no memory for the palette copy or an image smaller than 2 x 2.
// On failure the file is closed and nothing is kept.
int16_t read_image_file(const char* name, IMAGE_FILE* img, VMEM** pixels, int (*open)(const char*, IMAGE_FILE*, int),
                        int (*read)(IMAGE_FILE*, ROW_CALLBACK), int (*close)(IMAGE_FILE*));
int16_t store_image_row(int16_t x, int16_t row, uint16_t* values, int16_t count);
void load_texture_image(const char* name);
void clear_current_image();
void free_image_cache();
void image_pixel(int16_t x, int16_t y, RGB16* out);
RGB16 sample_image(int16_t x, int16_t y, double w_centre, double w_edge, double w_corner);
VEC3 image_texture(VEC3 point, VEC3 colour, double tiled, double lat_range, double lon_range);
VEC3 image_bump(VEC3 point, VEC3 normal, double scale, double lat_range, double lon_range);

// ---------------------------------------------------------------------------------------------
// The editor program and its main dialog.

// Palette entries showing the current surface's diffuse and specular colour in the swatches.
extern int16_t diffuse_swatch_index;
extern int16_t specular_swatch_index;
// Colour depth of the display mode (8: screen pixels are palette indices).
extern int16_t display_bits;
// The program's own path (the first command-line word): texture images are looked for beside it.
extern const char* program_path;
extern DIALOG_BOX* main_dialog;

// The tables of the main dialog and the surface-name dialog.
DIALOG_ITEM* main_dialog_items();
DIALOG_ITEM* name_dialog_items();

int surfedit_main(int argc, char** argv);
void set_editor_palette();
void draw_main_screen();
// Renders the current surface into its frame: 11 sphere, anything else flat.
void render_preview(int command);
void slider_changed(DIALOG_BOX* dlg, DIALOG_ITEM* item, int16_t value);
void draw_diffuse_swatch(DIALOG_BOX* dlg);
void draw_specular_swatch(DIALOG_BOX* dlg);
void redraw_main_dialog(DIALOG_BOX* dlg);
int load_surface_file();
void ask_surface_name();
int save_surface_file();

// ---------------------------------------------------------------------------------------------
// The texture dialog.

constexpr int kTextureKinds = 6;   // None, Wood, Image, Rock, Depth, Bumps

extern int16_t kind_words[kTextureKinds];
extern int16_t image_mode_words[4];        // Image Only, Tile Image, Bump Map, Bump Image
extern TEXTURE_SPEC kind_blocks[kTextureKinds];
extern TEXTURE_SPEC* current_block;
extern int16_t current_kind_flag;
extern int16_t rotation_values[3];
extern int16_t scaling_values[3];
extern int16_t translation_values[3];
extern int16_t translation_pairs[3][2];     // value and base (-1000) of each translation slider
extern int32_t param_values[4];             // thousandths of the parameters
extern char image_file_name[kFileNameSize];

DIALOG_ITEM* texture_dialog_items();
void texture_dialog(SURFACE* surface);
void select_texture_type(DIALOG_ITEM* items, int kind, int16_t flag, TEXTURE_SPEC* blocks);
void set_parameter_labels(DIALOG_ITEM* items, const char* const labels[4]);
void swap_item_colours(DIALOG_ITEM* item);
int choose_texture_image();

}  // namespace surfedit
