// Procedural textures and compositing: the texture stage of the preview renderer. Once per render
// it builds a transform per texture kind (scale, rotation about y, x and z, translation) and maps
// the noise lattice in; per pixel it applies the colour textures Wood, Rock, Image and Depth to the
// ramp colour, blends the result with the pixel on screen when the surface is translucent and makes
// the nearest palette entry the drawing colour. Bumps tilts the shading normal instead. The noise
// is a 3-D value noise over an 11 x 11 x 11 lattice of doubles with period 10 on each axis, kept in
// a virtual-memory block that is filled once per run from a fixed generator.
#include <cmath>
#include <cstring>

#include "drawkit/globals.h"
#include "drawkit/vmem.h"
#include "platform/pc/machine.h"
#include "tools/surfedit/surfedit.h"

namespace surfedit {

MATRIX4 wood_matrix, rock_matrix, image_matrix, bumps_matrix, depth_matrix;
VMEM* noise_block;
double* noise_lattice;

namespace {

constexpr double kDegrees = 0.017453292519943;
constexpr double kWoodUpAngle = 15.707963267949001;   // five times pi: atan2(0, x) x 10 for either x
constexpr double kSeventeenth = 0.058823529411765;

void reset_textures() {
    std::memset(&wood_matrix, 0, sizeof wood_matrix);
    std::memset(&rock_matrix, 0, sizeof rock_matrix);
    std::memset(&image_matrix, 0, sizeof image_matrix);
    std::memset(&bumps_matrix, 0, sizeof bumps_matrix);
    std::memset(&depth_matrix, 0, sizeof depth_matrix);
    // The block lived in the virtual memory of the machine that was reset.
    noise_block = nullptr;
    noise_lattice = nullptr;
}

const bool registered = (pc::Machine::on_reset(reset_textures), true);

MATRIX4 identity() {
    MATRIX4 m = {};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0;
    return m;
}

VEC3 transformed(const MATRIX4& m, VEC3 p) {
    VEC3 o;
    transform_point(&m, p.x, p.y, p.z, &o.x, &o.y, &o.z);
    return o;
}

VEC3 times(VEC3 v, double k) { return {v.x * k, v.y * k, v.z * k}; }
VEC3 cross(VEC3 a, VEC3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(VEC3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
VEC3 normalised(VEC3 v) {
    const double len = length(v);
    return len > 0 ? times(v, 1.0 / len) : v;
}

int lattice_at(int i, int j, int k) { return i * kLatticeSide * kLatticeSide + j * kLatticeSide + k; }

// Allocates and fills the lattice; false when there is no virtual memory for it (the block is
// then given up, so that a later evaluation tries again).
bool make_lattice() {
    noise_block = VmemAlloc(1, kLatticeLine, VMEM_EMS | VMEM_XMS | VMEM_MAIN | VMEM_DISK);
    if (noise_block == nullptr) return false;
    auto* l = static_cast<double*>(VmemMapIn(noise_block, 0, 1));
    if (l == nullptr) {
        VmemFree(noise_block);
        noise_block = nullptr;
        return false;
    }
    LatticeGenerator gen;
    for (int i = 0; i < kLatticeSide; ++i)
        for (int j = 0; j < kLatticeSide; ++j)
            for (int k = 0; k < kLatticeSide; ++k) {
                double& e = l[lattice_at(i, j, k)];
                // Divided in extended precision and rounded once, as the lattice always held it.
                e = double(static_cast<long double>(gen.next()) / 3.2767);
                e = l[lattice_at(i % 10, j % 10, k % 10)];
            }
    VmemMakeDirty(noise_block);
    VmemMapOut(noise_block);
    noise_lattice = static_cast<double*>(VmemMapIn(noise_block, 0, 1));
    return true;
}

// A coordinate's lattice cell (0 to 9) and its fraction. The cell wraps for every finite value;
// NaN and infinities count as the point 0.
void lattice_coordinate(double v, int* cell, double* fraction) {
    double shifted = v + 32767.0;
    if (!std::isfinite(shifted)) shifted = 0;
    const double whole = std::trunc(shifted);
    if (std::fabs(whole) < 1e18) {
        const int64_t w = int64_t(whole) % 10;
        *cell = int(w < 0 ? w + 10 : w);
    } else {
        const double c = std::fmod(whole, 10.0);   // exact, also for the largest values
        *cell = int(c < 0 ? c + 10.0 : c);
    }
    *fraction = shifted - whole;
}

}  // namespace

void matrix_multiply(const MATRIX4* a, const MATRIX4* b, MATRIX4* out) {
    MATRIX4 p;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a->m[i][k] * b->m[k][j];
            p.m[i][j] = sum;
        }
    *out = p;
}

void build_texture_matrix(MATRIX4* m, VEC3 rotation, VEC3 scale, VEC3 translation) {
    const double ax = rotation.x * kDegrees, ay = rotation.y * kDegrees, az = rotation.z * kDegrees;
    *m = identity();
    m->m[0][0] = scale.x;
    m->m[1][1] = scale.y;
    m->m[2][2] = scale.z;
    MATRIX4 ry = identity(), rx = identity(), rz = identity();
    ry.m[0][0] = ry.m[2][2] = std::cos(ay);
    ry.m[2][0] = std::sin(ay);
    ry.m[0][2] = -std::sin(ay);
    rx.m[1][1] = rx.m[2][2] = std::cos(ax);
    rx.m[2][1] = std::sin(ax);
    rx.m[1][2] = -std::sin(ax);
    rz.m[0][0] = rz.m[1][1] = std::cos(az);
    rz.m[1][0] = std::sin(az);
    rz.m[0][1] = -std::sin(az);
    matrix_multiply(m, &ry, m);
    matrix_multiply(m, &rx, m);
    matrix_multiply(m, &rz, m);
    m->m[3][0] = translation.x;
    m->m[3][1] = translation.y;
    m->m[3][2] = translation.z;
}

void transform_point(const MATRIX4* m, double x, double y, double z, double* ox, double* oy, double* oz) {
    const auto& a = m->m;
    *ox = x * a[0][0] + y * a[1][0] + z * a[2][0] + a[3][0];
    *oy = x * a[0][1] + y * a[1][1] + z * a[2][1] + a[3][1];
    *oz = x * a[0][2] + y * a[1][2] + z * a[2][2] + a[3][2];
}

double noise3(double x, double y, double z) {
    if (noise_block == nullptr && !make_lattice()) return 1.0;
    if (noise_lattice == nullptr) return 1.0;
    int xi, yi, zi;
    double fx, fy, fz;
    lattice_coordinate(x, &xi, &fx);
    lattice_coordinate(y, &yi, &fy);
    lattice_coordinate(z, &zi, &fz);
    const double* l = noise_lattice;
    // Along x, from the lower corner's value cut to a whole number.
    auto along_x = [&](int j, int k) {
        const double low = std::trunc(l[lattice_at(xi, j, k)]);
        return low + fx * (l[lattice_at(xi + 1, j, k)] - low);
    };
    const double a0 = along_x(yi, zi), a1 = along_x(yi, zi + 1);
    const double a2 = along_x(yi + 1, zi), a3 = along_x(yi + 1, zi + 1);
    const double b0 = a0 + fy * (a2 - a0), b1 = a1 + fy * (a3 - a1);
    return (b0 + fz * (b1 - b0)) * 0.0001;
}

void release_noise() {
    if (noise_block == nullptr) return;
    VmemMapOut(noise_block);
    noise_lattice = nullptr;
}

VEC3 wood_texture(VEC3 point, VEC3 colour, double noise, double light, double dark) {
    const VEC3 p = transformed(wood_matrix, point);
    const double f = noise != 0 ? noise3(p.x, p.y, p.z) * noise : 1.0;
    double angle = p.z != 0 ? std::atan2(p.z, p.x) * 10.0 : kWoodUpAngle;
    angle += p.y / 200.0;
    const double ring = std::sqrt(p.x * p.x + p.z * p.z) + 4.0 * std::sin(angle);
    const int16_t k = to_i16(ring + 0.5);
    const double grain = k % 6 >= 4 ? dark : light;
    return times(colour, grain * f);
}

VEC3 rock_texture(VEC3 point, VEC3 colour, double band, double grain1, double grain2, double grain3) {
    const int32_t n = to_i16(band);
    const int32_t period = n + 1;
    // A band count of -1 leaves no band to choose: the rock adds nothing.
    if (period == 0) return colour;
    const int32_t q = n / 4, q2 = 2 * q + 1, q3 = 3 * q;
    const VEC3 p = transformed(rock_matrix, point);
    const double noise = noise3(p.x, p.y, p.z);
    const double v = p.x * 0.02 + 7.0 * noise;
    const int32_t m = to_i16(v) % period;
    const int32_t k = int32_t(saturate<int16_t>(trunc_product(v, kSeventeenth))) * period;
    const double vein = 0.3 * (std::fabs(v - (k - 10.5)) * 0.1538462) + grain2;
    double g = m < q ? grain1 : m < q2 ? vein : m < q3 ? grain3 : vein;
    g += 0.2 * noise;
    return times(colour, g);
}

VEC3 depth_texture(VEC3 point, VEC3 colour, double noise, double modulus) {
    if (modulus == 0) return colour;
    const VEC3 p = transformed(depth_matrix, point);
    const int32_t d = to_i16(length(p));
    const int32_t m = to_i16(modulus);
    // A modulus between -1 and 1 has no whole part to divide by: the depth adds nothing.
    if (m == 0) return colour;
    const double frac = (d % m) / modulus;
    const double f = noise != 0 ? noise3(p.x, p.y, p.z) * noise : 1.0;
    return times(colour, 1.0 - f * frac);
}

VEC3 tilt_normal(VEC3 n, VEC3 c) {
    VEC3 t = {-n.z, 0, n.x};
    VEC3 up = n;
    const double tl = length(t);
    if (tl < 1e-09) {
        t = {1, 0, 0};
        up = std::fabs(n.y - 1) < 0.001 ? VEC3{0, 1, 0} : VEC3{0, -1, 0};
    } else {
        t = times(t, 1.0 / tl);
    }
    const VEC3 b = normalised(cross(t, up));
    return normalised({c.x * t.x + c.y * up.x + c.z * b.x, c.x * t.y + c.y * up.y + c.z * b.y,
                       c.x * t.z + c.y * up.z + c.z * b.z});
}

VEC3 bump_normal(VEC3 point, VEC3 normal, double noise, double cos_amount, double sin_amount, double scale) {
    const VEC3 p = transformed(bumps_matrix, point);
    double a = noise3(p.x, p.y, p.z) * noise;
    double b = noise3(p.z, p.x, p.y) * noise;
    double c = noise3(p.z, p.y, p.x) * noise;
    if (cos_amount != 0) {
        a = std::cos(p.x + a) * cos_amount * a;
        b = std::cos(p.y + b) * cos_amount * b;
        c = std::cos(p.z + c) * cos_amount * c;
    }
    if (sin_amount != 0) {
        a = std::sin(p.y + a) * sin_amount * a;
        b = std::sin(p.z + b) * sin_amount * b;
        c = std::sin(p.x + c) * sin_amount * c;
    }
    const VEC3 local = normalised({scale * (b - c), 1, scale * (a - b)});
    const VEC3 s = tilt_normal(normal, local);
    return s.x * normal.x + s.y * normal.y + s.z * normal.z >= 0 ? s : normal;
}

void prepare_textures(int16_t texture_flags, const TEXTURE_SPEC* texture, const char* image_name) {
    if (noise_block != nullptr) noise_lattice = static_cast<double*>(VmemMapIn(noise_block, 0, 1));
    const VEC3 rotation = {texture->rotation[0], texture->rotation[1], texture->rotation[2]};
    const VEC3 scale = {texture->scale[0], texture->scale[1], texture->scale[2]};
    const VEC3 translation = {texture->translation[0], texture->translation[1], texture->translation[2]};
    const struct {
        int16_t flag;
        MATRIX4* m;
    } kinds[] = {{TEX_WOOD, &wood_matrix}, {TEX_ROCK, &rock_matrix}, {TEX_BUMPS, &bumps_matrix},
                 {TEX_DEPTH, &depth_matrix}};
    for (const auto& k : kinds)
        if (texture_flags & k.flag) build_texture_matrix(k.m, rotation, scale, translation);
    if (texture_flags & TEX_IMAGE) {
        load_texture_image(image_name);
        if (scale.x != 0 && scale.y != 0 && scale.z != 0) build_texture_matrix(&image_matrix, rotation, scale, translation);
    }
}

void apply_textures(VEC3 point, int16_t sx, int16_t sy, RGB16 colour, int16_t transparency,
                    int16_t texture_flags, const TEXTURE_SPEC* texture) {
    const double* p = texture->param;
    VEC3 c = {colour.r / 65535.0, colour.g / 65535.0, colour.b / 65535.0};
    if (texture_flags & TEX_WOOD) c = wood_texture(point, c, p[0], p[1], p[2]);
    if (texture_flags & TEX_ROCK) c = rock_texture(point, c, p[0], p[1], p[2], p[3]);
    if ((texture_flags & TEX_IMAGE) && p[0] >= 0) c = image_texture(point, c, p[1], p[2], p[3]);
    if (texture_flags & TEX_DEPTH) c = depth_texture(point, c, p[0], p[1]);
    if (transparency > 0) {
        // The screen holds palette indices: the background is that entry's colour.
        const int index = int(gr_library(GR_GET_PIXEL, int(sx), int(sy))) & 0xFF;
        uint8_t bg[3];
        gr_library(GR_GET_PALETTE_ENTRY, index, &bg[0], &bg[1], &bg[2]);
        const double o = 1.0 - transparency * 0.01;
        c.x = bg[0] * 255 / 65535.0 * (1 - o) + c.x * o;
        c.y = bg[1] * 255 / 65535.0 * (1 - o) + c.y * o;
        c.z = bg[2] * 255 / 65535.0 * (1 - o) + c.z * o;
    }
    auto component = [](double v) {
        const int32_t w = trunc_product(v, 65535);
        return uint16_t(w < 0 ? 0 : w > 65535 ? 65535 : w);
    };
    set_nearest_colour({component(c.x), component(c.y), component(c.z)});
}

}  // namespace surfedit
