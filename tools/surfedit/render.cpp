// Preview renderer: a surface drawn on a sphere or a flat square patch in its preview frame. Each
// surface has a ramp of 70 palette entries (60 diffuse shades, 10 highlight steps); every point is
// lit by one fixed light (ambient, diffuse and specular terms with a distance attenuation and an
// optional bump perturbation), the shade picks a ramp colour, and the texture stage turns it into
// the drawing colour. One quarter of the square is scanned and mirrored into the other three, so
// the square root and the normal are computed once per four pixels.
#include <cmath>
#include <cstring>

#include "drawkit/globals.h"
#include "platform/pc/machine.h"
#include "tools/surfedit/surfedit.h"

namespace surfedit {

double shade_kd;
double shade_ks;
int16_t shade_exponent;
double ambient_term;
double diffuse_term;
double specular_term;
int16_t ramp_base;
uint8_t saved_palette[256][3];

namespace {

constexpr VEC3 kLightDir = {-0.57735, -0.57735, 0.57735};
constexpr VEC3 kHalfVector = {-0.325058, -0.325058, 0.888074};
constexpr double kLightPos = 110.0;
constexpr double kBumpScale = 0.18;
constexpr VEC3 kFlatNormal = {-0.7071, 0, 0.7071};

// The flat scan's 1 / radius, for the bump point of a flat-patch point.
double flat_step;

void reset_renderer() {
    shade_kd = shade_ks = 0;
    shade_exponent = 0;
    ambient_term = diffuse_term = specular_term = 0;
    ramp_base = 0;
    std::memset(saved_palette, 0, sizeof saved_palette);
    flat_step = 0;
}

const bool registered = (pc::Machine::on_reset(reset_renderer), true);

double dot(VEC3 a, VEC3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
VEC3 scaled(VEC3 v, double k) { return {v.x * k, v.y * k, v.z * k}; }

// The three terms of a point with normal n; `bump_point` is where a bump texture is evaluated.
void shade_point(const SURFACE* surface, VEC3 n, VEC3 bump_point, int16_t x, int16_t y, int16_t z) {
    const TEXTURE_SPEC& t = surface->texture;
    if (surface->texture_flags == TEX_BUMPS)
        n = bump_normal(bump_point, n, t.param[0], t.param[1], t.param[2], t.param[3]);
    else if (surface->texture_flags == TEX_IMAGE && t.param[0] != 0)
        n = image_bump(bump_point, n, std::fabs(t.param[0]), t.param[2], t.param[3]);
    const double n_dot_l = dot(n, kLightDir);
    if (n_dot_l > 0) {
        const double dx = kLightPos - x, dy = kLightPos - y, dz = kLightPos - z;
        const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double n_dot_h = dot(n, kHalfVector);
        const double highlight = n_dot_h < 0 ? 0.0 : std::pow(n_dot_h, double(shade_exponent));
        const double attenuation = 220.0 / (distance + 80.0);
        diffuse_term = attenuation * shade_kd * n_dot_l;
        specular_term = attenuation * shade_ks * highlight;
    } else {
        diffuse_term = 0;
        specular_term = 0;
    }
    ambient_term = kAmbient;
}

void begin_render(const SURFACE* surface) {
    shade_kd = surface->diffuse;
    shade_ks = surface->specular;
    shade_exponent = to_i16(surface->shininess);
    for (int i = 0; i < 256; ++i)
        gr_library(GR_GET_PALETTE_ENTRY, i, &saved_palette[i][0], &saved_palette[i][1], &saved_palette[i][2]);
    build_colour_grid();
    prepare_textures(surface->texture_flags, &surface->texture, surface->image_name);
}

void end_render() {
    free_colour_grid();
    free_image_cache();
    release_noise();
}

// The four mirror images of a quarter point: (x, y), (-x, y), (x, -y), (-x, -y).
constexpr int kMirror[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};

}  // namespace

void set_ramp_palette(const SURFACE* surface, int16_t base) {
    ramp_base = base;
    int c[3];
    double step[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = surface->specular_color[i];
        step[i] = (surface->specular_color[i] - surface->diffuse_color[i]) * 0.1;
    }
    for (int index = kRampSpecularTop; index > kRampDiffuseTop; --index) {
        for (int i = 0; i < 3; ++i)
            if (c[i] < 0) c[i] = 0;
        gr_library(GR_SET_PALETTE_ENTRY, base + index, c[0] & 0xFF, c[1] & 0xFF, c[2] & 0xFF);
        for (int i = 0; i < 3; ++i) c[i] = to_i16(c[i] - step[i]);
    }
    for (int i = 0; i < 3; ++i) {
        c[i] = surface->diffuse_color[i];
        step[i] = c[i] * (1.0 / 70.0);
    }
    for (int index = kRampDiffuseTop; index >= 0; --index) {
        for (int i = 0; i < 3; ++i)
            if (c[i] < 0) c[i] = 0;
        gr_library(GR_SET_PALETTE_ENTRY, base + index, c[0] & 0xFF, c[1] & 0xFF, c[2] & 0xFF);
        for (int i = 0; i < 3; ++i) c[i] = to_i16(c[i] - step[i]);
    }
}

void render_sphere(const SURFACE* surface, int16_t cx, int16_t cy, int16_t radius) {
    begin_render(surface);
    const int r = radius;
    const double r2 = double(r) * r;
    for (int y = -r; y <= 0; ++y) {
        for (int x = -r; x <= 0; ++x) {
            const double d2 = double(x) * x + double(y) * y;
            if (d2 > r2) continue;
            const int z = int(std::floor(std::sqrt(r2 - d2)));
            const double len = std::sqrt(d2 + double(z) * z);
            const VEC3 n = {x / len, y / len, z / len};
            for (const auto& m : kMirror) {
                const VEC3 nm = {n.x * m[0], n.y * m[1], n.z};
                const int16_t xm = int16_t(x * m[0]), ym = int16_t(y * m[1]);
                shade_sphere_point(surface, nm, xm, ym, int16_t(z));
                plot_preview_pixel(surface, cx, cy, nm, xm, ym);
            }
        }
    }
    end_render();
}

void render_flat(const SURFACE* surface, int16_t cx, int16_t cy, int16_t radius) {
    begin_render(surface);
    const int r = radius;
    const double s = 1.0 / r;
    flat_step = s;
    double fy = -r * s;
    for (int y = -r; y <= 0; ++y, fy += s) {
        double fx = -r * s;
        for (int x = -r; x <= 0; ++x, fx += s) {
            for (const auto& m : kMirror) {
                const int16_t xm = int16_t(x * m[0]), ym = int16_t(y * m[1]);
                shade_flat_point(surface, kFlatNormal, xm, ym, 0);
                plot_preview_pixel(surface, cx, cy, {fx * m[0], fy * m[1], 0}, xm, ym);
            }
        }
    }
    end_render();
}

void shade_sphere_point(const SURFACE* surface, VEC3 normal, int16_t x, int16_t y, int16_t z) {
    shade_point(surface, normal, scaled(normal, kBumpScale), x, y, z);
}

void shade_flat_point(const SURFACE* surface, VEC3 normal, int16_t x, int16_t y, int16_t z) {
    shade_point(surface, normal, scaled({double(x), double(y), double(z)}, kBumpScale * flat_step), x, y, z);
}

void plot_preview_pixel(const SURFACE* surface, int16_t cx, int16_t cy, VEC3 texture_point, int16_t x,
                        int16_t y) {
    const RGB16 colour = shade_to_ramp_colour(specular_term, diffuse_term, ambient_term);
    const int16_t sx = int16_t(cx + x), sy = int16_t(cy + y);
    apply_textures(scaled(texture_point, kBumpScale), sx, sy, colour, surface->transparency,
                   surface->texture_flags, &surface->texture);
    gr_library(GR_PUT_PIXEL, int(sx), int(sy));
}

int16_t ramp_index(double specular, double diffuse, double ambient) {
    // Each part is saturated to 32 bits, so their sum is formed in 64.
    const int64_t a = floor_product(ambient + diffuse, kRampDiffuseTop);
    const int64_t b = specular > 0 ? floor_product(specular, kRampSpecularTop) : 0;
    const int64_t index = a + b;
    return int16_t(index < 0 ? 0 : index > kRampSpecularTop ? kRampSpecularTop : index);
}

RGB16 shade_to_ramp_colour(double specular, double diffuse, double ambient) {
    int16_t r, g, b;
    saved_palette_rgb(int16_t(ramp_base + ramp_index(specular, diffuse, ambient)), &r, &g, &b);
    return {uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257)};
}

void saved_palette_rgb(int16_t index, int16_t* r, int16_t* g, int16_t* b) {
    const uint8_t* e = saved_palette[index & 0xFF];
    *r = e[0];
    *g = e[1];
    *b = e[2];
}

}  // namespace surfedit
