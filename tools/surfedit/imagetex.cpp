// Image textures: a GIF, TIFF, PCX or BMP picture painted onto the preview or used as a bump map.
// The picture is loaded through the image module its extension selects into a virtual-memory block
// of 16-bit values (palette indices or 15-bit pixels), kept in a cache by name for the render, and
// sampled with a 3 x 3 filter at the pixel a texture point maps to (by latitude and longitude on a
// sphere, or by plain x and y). Brightness differences of neighbouring pixels tilt the normal for
// the bump map. Pictures are looked for beside the program and in its MAPS directory.
#include <cmath>
#include <cstring>

#include "drawkit/bmp.h"
#include "drawkit/gif.h"
#include "drawkit/path.h"
#include "drawkit/pcx.h"
#include "drawkit/tiff.h"
#include "drawkit/vmem.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tools/surfedit/surfedit.h"

namespace surfedit {

IMAGE_FILE current_image;
VMEM* current_pixels;
int16_t current_row;
CACHED_IMAGE* image_cache;

namespace {

constexpr double kDegreesPerRadian = 57.295779513082;
constexpr double kCentreWeight = 0.444444444444444;
constexpr double kEdgeWeight = 0.111111111111111;
constexpr double kCornerWeight = 0.027777777777778;
constexpr double kFifteenBitScale = 2114.0322;
constexpr int16_t kNoPaletteMemory = -3;   // read_image_file: no memory for the palette copy

// Sampling bounds, centre and tile size of the current image.
int16_t max_x, max_y, centre_x, centre_y, tile_w, tile_h;
// The three rows around current_row inside the present mapping (NULL where the image has no row).
const uint16_t* rows[3];

// The block being filled by store_image_row and its limits.
struct Filling {
    VMEM* block = nullptr;
    uint16_t mask = 0xFFFF;
    int16_t width = 0, height = 0;
    bool failed = false;
} filling;

void reset_images() {
    std::memset(&current_image, 0, sizeof current_image);
    current_pixels = nullptr;
    current_row = 0;
    // The nodes lived in the memory of the machine that was reset.
    image_cache = nullptr;
    max_x = max_y = centre_x = centre_y = tile_w = tile_h = 0;
    rows[0] = rows[1] = rows[2] = nullptr;
    filling = Filling{};
}

const bool registered = (pc::Machine::on_reset(reset_images), true);

using OpenFn = int (*)(const char*, IMAGE_FILE*, int);
using ReadFn = int (*)(IMAGE_FILE*, ROW_CALLBACK);
using CloseFn = int (*)(IMAGE_FILE*);

// The image modules by type 1 to 4.
struct ImageFormat {
    const char* ext;
    OpenFn open;
    ReadFn read;
    CloseFn close;
};
const ImageFormat image_formats[] = {
    {"GIF", OpenGIF, ReadGIF, CloseGIF},
    {"TIF", OpenTIFF, ReadTIFF, CloseTIFF},
    {"PCX", OpenPCX, ReadPCX, ClosePCX},
    {"BMP", OpenBMP, ReadBMP, CloseBMP},
};

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The name joined to the program's directory, or to its MAPS subdirectory.
void image_path(const char* name, bool maps, char* path) {
    char drive[MAXDRIVE] = "", dir[MAXDIR] = "", base[MAXFILE], ext[MAXEXT];
    if (program_path != nullptr) splitpath(program_path, drive, dir, nullptr, nullptr);
    splitpath(name, nullptr, nullptr, base, ext);
    if (maps) {
        const size_t n = std::strlen(dir);
        if (n + 5 < sizeof dir) std::memcpy(dir + n, "MAPS", 5);
    }
    makepath(path, drive, dir, base, ext);
}

// The loader's 3 x 3 window on the current image: lines v - 1 to v + 1 mapped, the row pointers
// set. False when the mapping cannot be had (the caller then leaves its value unchanged).
bool map_rows(int v) {
    const uint16_t* w = static_cast<const uint16_t*>(VmemMapIn(current_pixels, uint16_t(v - 1), 3));
    if (w == nullptr) return false;
    const int width = current_image.width;
    current_row = int16_t(v);
    rows[0] = w;
    rows[1] = w + width;
    rows[2] = v + 1 < current_image.height ? w + 2 * width : nullptr;
    return true;
}

void unmap_rows() {
    VmemMapOut(current_pixels);
    rows[0] = rows[1] = rows[2] = nullptr;
}

// A texture point mapped to the image: (u, v) before wrapping or clamping.
void map_point(VEC3 point, double lat_range, double lon_range, int16_t* u, int16_t* v) {
    VEC3 p;
    transform_point(&image_matrix, point.x, point.y, point.z, &p.x, &p.y, &p.z);
    if (lat_range != 0) {
        const double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        const double t = r != 0 ? p.y / r : 0.0;
        p.y = std::asin(t) * tile_h * kDegreesPerRadian / lat_range;
    }
    if (lon_range != 0) p.x = p.z != 0 ? std::atan2(p.z, p.x) * tile_w * kDegreesPerRadian / lon_range : 0.0;
    *u = to_i16(centre_x + p.x);
    *v = to_i16(centre_y - p.y);
}

// a mod m with the result in 0 .. m - 1 (m > 0).
int16_t wrap(int a, int m) {
    int r = a % m;
    while (r < 0) r += m;
    return int16_t(r);
}

// Frees a node's pixel block and palette copy.
void free_image(VMEM* pixels, IMAGE_FILE& info) {
    if (pixels != nullptr) VmemFree(pixels);
    if (info.palette != nullptr) dos::free(info.palette);
    info.palette = nullptr;
}

}  // namespace

int16_t image_type_from_name(const char* name) {
    const size_t n = std::strlen(name);
    if (n < 5) return 0;
    char ext[4] = {upper(name[n - 3]), upper(name[n - 2]), upper(name[n - 1]), '\0'};
    for (int type = 4; type >= 1; --type)
        if (std::strcmp(ext, image_formats[type - 1].ext) == 0) return int16_t(type);
    return 0;
}

int find_texture_image(const char* name, char* path) {
    for (int maps = 0; maps < 2; ++maps) {
        image_path(name, maps != 0, path);
        if (file_exists(path)) return 1;
    }
    return 0;
}

int16_t store_image_row(int16_t x, int16_t row, uint16_t* values, int16_t count) {
    Filling& f = filling;
    if (f.block == nullptr || row < 0 || row >= f.height) return 0;
    auto* line = static_cast<uint16_t*>(VmemMapIn(f.block, uint16_t(row), 1));
    if (line == nullptr) {
        f.failed = true;
        return 1;   // nothing more can be stored: the read stops
    }
    for (int i = 0; i < count; ++i) {
        const int col = x + i;
        if (col >= 0 && col < f.width) line[col] = uint16_t(values[i] & f.mask);
    }
    VmemMakeDirty(f.block);
    VmemMapOut(f.block);
    return 0;
}

int16_t read_image_file(const char* name, IMAGE_FILE* img, VMEM** pixels, OpenFn open, ReadFn read, CloseFn close) {
    *pixels = nullptr;
    char path[MAXPATH];
    image_path(name, false, path);
    int result = open(path, img, 0);
    if (result != 0) {
        image_path(name, true, path);
        result = open(path, img, 0);
        if (result != 0) return int16_t(result);
    }
    // Every sample needs a pixel inside the image's border, and the tile size must not be 0.
    if (img->width < 2 || img->height < 2) {
        close(img);
        return IMG_ERR_FORMAT;
    }
    VMEM* block = VmemAlloc(uint16_t(img->height), uint16_t(img->width * 2), VMEM_EMS | VMEM_XMS | VMEM_DISK);
    if (block == nullptr) {
        close(img);
        return IMG_ERR_MEMORY;
    }
    // The block starts black: rows a short file does not deliver stay 0.
    for (int y = 0; y < img->height; ++y) {
        void* line = VmemMapIn(block, uint16_t(y), 1);
        if (line == nullptr) {
            VmemFree(block);
            close(img);
            return IMG_ERR_MEMORY;
        }
        std::memset(line, 0, size_t(img->width) * 2);
        VmemMakeDirty(block);
    }
    VmemMapOut(block);
    filling.block = block;
    filling.mask = img->colors == 16 ? 0x0F : img->colors == 256 ? 0xFF : 0xFFFF;
    filling.width = img->width;
    filling.height = img->height;
    filling.failed = false;
    result = read(img, store_image_row);
    filling.block = nullptr;
    if (result == 0 && filling.failed) result = IMG_ERR_MEMORY;

    // The palette copy: the module's colours, or a grey ramp when the file carries none.
    uint8_t* palette = nullptr;
    if (result == 0 && img->colors <= 256) {
        const size_t bytes = size_t(img->colors) * 3;
        palette = static_cast<uint8_t*>(dos::malloc(unsigned(bytes)));
        if (palette == nullptr) {
            close(img);
            VmemFree(block);
            return kNoPaletteMemory;
        }
        if (img->palette != nullptr) {
            std::memcpy(palette, img->palette, bytes);
        } else {
            const int last = img->colors > 1 ? img->colors - 1 : 1;
            for (int i = 0; i < img->colors; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(i * 255 / last);
        }
    }
    const IMAGE_FILE kept = *img;
    close(img);
    *img = kept;
    if (result != 0) {
        img->palette = nullptr;
        VmemFree(block);
        return int16_t(result);
    }
    img->palette = palette;
    *pixels = block;
    return 0;
}

void load_texture_image(const char* name) {
    clear_current_image();
    for (CACHED_IMAGE* n = image_cache; n != nullptr; n = n->next)
        if (std::strcmp(n->name, name) == 0) {
            current_pixels = n->pixels;
            current_image = n->info;
            break;
        }
    if (current_pixels == nullptr) {
        const int type = image_type_from_name(name);
        if (type == 0) return;
        const ImageFormat& f = image_formats[type - 1];
        IMAGE_FILE info = {};
        VMEM* pixels = nullptr;
        if (read_image_file(name, &info, &pixels, f.open, f.read, f.close) != 0) return;
        auto* node = static_cast<CACHED_IMAGE*>(dos::calloc(1, sizeof(CACHED_IMAGE)));
        if (node == nullptr) {
            // Without a node nothing could free the image later: it is not used.
            free_image(pixels, info);
            return;
        }
        const size_t n = strnlen(name, sizeof node->name - 1);
        std::memcpy(node->name, name, n);
        node->info = info;
        node->pixels = pixels;
        node->next = image_cache;
        image_cache = node;
        current_image = info;
        current_pixels = pixels;
    }
    max_x = int16_t(current_image.width - 1);
    max_y = int16_t(current_image.height - 1);
    centre_x = int16_t(current_image.width >> 1);
    centre_y = int16_t(current_image.height >> 1);
    tile_w = int16_t(2 * centre_x);
    tile_h = int16_t(2 * centre_y);
}

void clear_current_image() { current_pixels = nullptr; }

void free_image_cache() {
    clear_current_image();
    while (image_cache != nullptr) {
        CACHED_IMAGE* n = image_cache;
        image_cache = n->next;
        free_image(n->pixels, n->info);
        dos::free(n);
    }
}

void image_pixel(int16_t x, int16_t y, RGB16* out) {
    const int slot = y - current_row + 1;
    if (slot < 0 || slot > 2 || rows[slot] == nullptr) return;
    if (y < 1 || y > max_y || x < 1 || x > max_x) return;
    const uint16_t v = rows[slot][x];
    const uint16_t colors = current_image.colors;
    if (colors <= 256) {
        if (current_image.palette == nullptr || v >= colors) {
            *out = {0, 0, 0};
            return;
        }
        const uint8_t* e = current_image.palette + 3 * v;
        *out = {uint16_t(e[0] * 257), uint16_t(e[1] * 257), uint16_t(e[2] * 257)};
    } else if (colors == IMG_DIRECT_COLORS) {
        *out = {uint16_t(((v & 0x7C00) >> 10) * kFifteenBitScale), uint16_t(((v & 0x03E0) >> 5) * kFifteenBitScale),
                uint16_t((v & 0x001F) * kFifteenBitScale)};
    } else {
        *out = {0, 0, 0};
    }
}

RGB16 sample_image(int16_t x, int16_t y, double w_centre, double w_edge, double w_corner) {
    RGB16 out = {0, 0, 0};
    long double acc[3];
    auto add = [&](long double w, long double* sum) {
        sum[0] += w * out.r;
        sum[1] += w * out.g;
        sum[2] += w * out.b;
    };
    image_pixel(x, y, &out);
    acc[0] = acc[1] = acc[2] = 0;
    add(w_centre, acc);
    const int16_t edges[4][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}};
    const int16_t corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    long double sum[3] = {0, 0, 0};
    for (const auto& d : edges) {
        image_pixel(int16_t(x + d[0]), int16_t(y + d[1]), &out);
        add(1, sum);
    }
    for (int i = 0; i < 3; ++i) acc[i] += w_edge * sum[i];
    sum[0] = sum[1] = sum[2] = 0;
    for (const auto& d : corners) {
        image_pixel(int16_t(x + d[0]), int16_t(y + d[1]), &out);
        add(1, sum);
    }
    for (int i = 0; i < 3; ++i) acc[i] += w_corner * sum[i];
    // Accumulated in extended precision and rounded to a double once, so that a uniform white
    // area gives 65535 although the three weights as doubles sum to a hair below 1.
    uint16_t c[3];
    for (int i = 0; i < 3; ++i) {
        const double a = double(acc[i]);
        c[i] = a > 65535 ? 65535 : uint16_t(a < 0 ? 0 : std::trunc(a));
    }
    return {c[0], c[1], c[2]};
}

VEC3 image_texture(VEC3 point, VEC3 colour, double tiled, double lat_range, double lon_range) {
    if (current_pixels == nullptr) return colour;
    int16_t u, v;
    map_point(point, lat_range, lon_range, &u, &v);
    if (tiled == 1.0 || tiled == 2.0) {
        u = wrap(u, tile_w);
        v = wrap(v, tile_h);
    }
    if (v < 1) v = 1;
    if (v > max_y) v = max_y;
    if (u < 1) u = 1;
    if (u > max_x) u = max_x;
    if (!map_rows(v)) return colour;
    const RGB16 s = sample_image(u, v, kCentreWeight, kEdgeWeight, kCornerWeight);
    colour.x = colour.x * s.r / 65535;
    colour.y = colour.y * s.g / 65535;
    colour.z = colour.z * s.b / 65535;
    unmap_rows();
    return colour;
}

VEC3 image_bump(VEC3 point, VEC3 normal, double scale, double lat_range, double lon_range) {
    if (current_pixels == nullptr) return normal;
    int16_t u, v;
    map_point(point, lat_range, lon_range, &u, &v);
    u = wrap(u, current_image.width);
    v = wrap(v, current_image.height);
    if (v < 1 || v > max_y || u < 1 || u > max_x) return normal;
    if (!map_rows(v)) return normal;
    RGB16 out = {0, 0, 0};
    auto height = [&](int x, int y) {
        image_pixel(int16_t(x), int16_t(y), &out);
        return (0.299 * out.r + 0.587 * out.g + 0.114 * out.b) / 65535 * scale;
    };
    const double hu = height(u, v);
    const double hv = height(u - 1, v + 1);
    const double hw = height(u + 1, v + 1);
    unmap_rows();
    VEC3 c = {hv - hw, 1, hu - hv};
    const double len = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    c = {c.x / len, c.y / len, c.z / len};
    return tilt_normal(normal, c);
}

}  // namespace surfedit
