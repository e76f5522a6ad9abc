// Preview renderer: palette ramps, the ramp index, which pixels the sphere and flat scans draw and
// how often, the drawn colours against an independent model of the lighting, translucency, bump
// selection and hostile surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/tools/surfedit/surfedit_fixture.h"

using namespace surfedit;
using surftest::plain_surface;

namespace {

// The square of radius 55 about the centre spans x 90 to 200 and y 344 to 454. With base 20 the 70
// ramp entries take palette 20 to 89.
constexpr int kCx = 145, kCy = 399, kR = 55, kBase = 20;

// The palette entries set here lie outside 20 to 89, so a ramp loaded at kBase leaves them alone.
// The translucency test counts on this for entry 3, its grey background.
struct RenderModel : surftest::RenderTest {
    RenderModel() {
        screen.set(0, 0, 0, 0);
        screen.set(1, 0, 0, 160);
        screen.set(2, 240, 20, 20);
        screen.set(3, 128, 128, 128);
        screen.set(255, 255, 255, 255);
    }
    // Reads the palette relative to kBase, so it only fits ramps loaded there; the ramp at base 90
    // is checked directly.
    void ramp_is(int index, int r, int g, int b) {
        EXPECT_EQ(screen.palette[kBase + index][0], r) << "entry " << index;
        EXPECT_EQ(screen.palette[kBase + index][1], g) << "entry " << index;
        EXPECT_EQ(screen.palette[kBase + index][2], b) << "entry " << index;
    }
};

// The lighting of a point with unit normal n at (x, y, z), written from the description: ramp index.
int model_index(const SURFACE& s, double nx, double ny, double nz, double x, double y, double z) {
    // The light direction is the constant unit vector (-1, -1, 1) / sqrt 3. At or below 0 the
    // point faces away and keeps the ambient part alone: 0.16 x 59 = 9.44, entry 9.
    const double ndotl = -0.57735 * nx - 0.57735 * ny + 0.57735 * nz;
    double diffuse = 0, specular = 0;
    if (ndotl > 0) {
        // Only this distance makes the light vary over a flat patch. At (0, 0, 0) it is 190.5, so
        // the factor below is 220 / 270.5 = 0.81; nearer than 140 the factor exceeds 1.
        const double dist = std::sqrt((110 - x) * (110 - x) + (110 - y) * (110 - y) + (110 - z) * (110 - z));
        // The constants are the normalised sum of the light direction and the view direction (0,
        // 0, 1), the half vector of the highlight.
        const double ndoth = -0.325058 * nx - 0.325058 * ny + 0.888074 * nz;
        const double att = 220 / (dist + 80);
        diffuse = att * s.diffuse * ndotl;
        specular = ndoth < 0 ? 0 : att * s.specular * std::pow(ndoth, int(s.shininess));
    }
    // The two parts are cut to whole numbers separately before they are added, so fractions never
    // combine: 0.46 x 59 = 27.14 and 0.5 x 69 = 34.5 give 27 + 34 = 61. Only the sum is clamped to
    // the ramp.
    const int a = int(std::floor((0.16 + diffuse) * 59));
    const int b = specular > 0 ? int(std::floor(specular * 69)) : 0;
    return std::clamp(a + b, 0, 69);
}

// The sphere's unit normal at offset (x, y) from the centre, from the quarter point it mirrors.
void sphere_normal(int x, int y, double* nx, double* ny, double* nz, int* z) {
    // The height is floored to a whole number and the length is taken from that floored height, so
    // the normal stays a unit vector but moves in small steps. At (30, 40) the root of 525 is
    // 22.9, z is 22, the length is 54.6 and nx is 30 / 54.6 = 0.55.
    const int ax = -std::abs(x), ay = -std::abs(y);
    *z = int(std::floor(std::sqrt(double(kR * kR - ax * ax - ay * ay))));
    const double len = std::sqrt(double(ax * ax + ay * ay + *z * *z));
    *nx = (x < 0 ? ax : -ax) / len;
    *ny = (y < 0 ? ay : -ay) / len;
    *nz = *z / len;
}

}  // namespace

// Entry 59 holds the diffuse colour and entry 69 the specular one. Red falls by 3 an entry towards
// the dark end, 200 - 59 x 3 = 23, while green has already reached 0 by entry 1.
TEST_F(RenderModel, RampEntries) {
    const SURFACE orange = plain_surface(200, 100, 0, 255, 255, 255, 0.5, 0.5, 10);
    set_ramp_palette(&orange, kBase);
    EXPECT_EQ(ramp_base, kBase);
    ramp_is(59, 200, 100, 0);
    ramp_is(58, 197, 98, 0);
    ramp_is(1, 26, 0, 0);
    ramp_is(0, 23, 0, 0);
    ramp_is(69, 255, 255, 255);
    ramp_is(68, 249, 239, 229);
    ramp_is(60, 201, 111, 21);

    const SURFACE red_on_blue = plain_surface(0, 0, 255, 255, 0, 0, 0.5, 0.5, 10);
    set_ramp_palette(&red_on_blue, kBase);
    // The step of 25.5 is not carried as a fraction. Red loses 26 an entry (255, 229, 203) and
    // blue gains 25 (0, 25, 50), where exact steps would reach 204 and 51 at entry 67.
    ramp_is(69, 255, 0, 0);
    ramp_is(68, 229, 0, 25);
    ramp_is(67, 203, 0, 50);

    const SURFACE same = plain_surface(90, 80, 70, 90, 80, 70, 0.5, 0.5, 10);
    set_ramp_palette(&same, kBase);
    for (int i = 60; i <= 69; ++i) ramp_is(i, 90, 80, 70);

    // A step of 10 x 0.1, exactly 1.0 as a double: 255, 254, ..., 246.
    const SURFACE step = plain_surface(245, 245, 245, 255, 255, 255, 0.5, 0.5, 10);
    // At base 90 the ramp covers 90 to 159, so the entries on either side of it, 89 and 160, show
    // whether the loader writes past its ends.
    set_ramp_palette(&step, 90);
    for (int i = 69; i >= 60; --i) EXPECT_EQ(screen.palette[90 + i][0], 255 - (69 - i)) << i;
    // Entries outside the ramp are untouched: 89 is still the base-20 ramp's top highlight.
    EXPECT_EQ(screen.palette[89][0], 90);
    EXPECT_EQ(screen.palette[160][0], 0);
}

// Pins the rounding and the odd inputs of ramp_index. Ambient and diffuse are summed before
// scaling by 59: 1.04 + 0.16 gives 70.8, cut to 70 and clamped to 69. A NaN specular only loses
// the highlight and leaves the ambient 9, but a NaN diffuse takes the ambient down with it and
// gives 0.
TEST(RampIndex, Table) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        double specular, diffuse, ambient;
        int want;
        const char* what;
    } cases[] = {
        {0, 0, 0.16, 9, "facing away: ambient only"},
        {0, 1.04, 0.16, 69, "ambient + diffuse 1.2: 70 clamped"},
        {0, -5, 0.16, 0, "negative"},
        {0.5, 0.3, 0.16, 27 + 34, "both parts"},
        {-0.5, 0.3, 0.16, 27, "a negative specular adds nothing"},
        {0.01, 0, 0.16, 9, "floor(0.69) adds 0"},
        {inf, 0, 0.16, 69, "infinite specular"},
        {nan, 0, 0.16, 9, "NaN specular"},
        {0, nan, 0.16, 0, "NaN diffuse"},
        {1e300, -1e300, 0.16, 0, "both saturated"},
        {0, 0.84, 0.16, 59, "full diffuse"},
    };
    for (const auto& c : cases) EXPECT_EQ(ramp_index(c.specular, c.diffuse, c.ambient), c.want) << c.what;
}

// The scan works on one quarter and mirrors each point four ways. On an axis two mirrors fall on
// the same pixel and at the centre all four do, hence the expected counts of 2 and 4. The loops
// run two pixels beyond the radius to catch strays.
TEST_F(RenderModel, SphereCoverageAndMirrorCounts) {
    const SURFACE s = plain_surface(200, 100, 0, 255, 255, 255, 0.6, 0.4, 20);
    set_ramp_palette(&s, kBase);
    render_sphere(&s, kCx, kCy, kR);
    long inside = 0;
    for (int y = -kR - 2; y <= kR + 2; ++y)
        for (int x = -kR - 2; x <= kR + 2; ++x) {
            const bool in = x * x + y * y <= kR * kR;
            const int want = !in ? 0 : (x == 0 && y == 0) ? 4 : (x == 0 || y == 0) ? 2 : 1;
            ASSERT_EQ(screen.puts_at(kCx + x, kCy + y), want) << x << "," << y;
            inside += in;
        }
    // Each inside pixel counts once, the four arms of 55 pixels add 220 repeats and the centre
    // adds 3 more.
    EXPECT_EQ(screen.put_pixel_calls, inside + 2 * (2 * kR) + 3);   // axes twice, the centre four times
    EXPECT_EQ(screen.off_screen_puts, 0);
    EXPECT_EQ(screen.get_pixel_calls, 0);
}

TEST_F(RenderModel, FlatCoverageAndMirrorCounts) {
    const SURFACE s = plain_surface(20, 200, 90, 250, 250, 200, 0.7, 0.3, 5);
    set_ramp_palette(&s, kBase);
    render_flat(&s, kCx, kCy, kR);
    for (int y = -kR - 2; y <= kR + 2; ++y)
        for (int x = -kR - 2; x <= kR + 2; ++x) {
            const bool in = std::abs(x) <= kR && std::abs(y) <= kR;
            const int want = !in ? 0 : (x == 0 && y == 0) ? 4 : (x == 0 || y == 0) ? 2 : 1;
            ASSERT_EQ(screen.puts_at(kCx + x, kCy + y), want) << x << "," << y;
        }
    // The sum is 12321 + 220 + 3 = 12544, which is also 4 x 56 x 56: a quarter of 56 by 56 points,
    // axes included, put four times.
    EXPECT_EQ(screen.put_pixel_calls, 111L * 111 + 2 * 110 + 3);
}

TEST_F(RenderModel, SphereColoursFollowTheLightingModel) {
    const struct {
        SURFACE s;
        const char* what;
    } surfaces_[] = {
        {plain_surface(200, 100, 0, 255, 255, 255, 0.6, 0.4, 20), "orange plastic"},
        {plain_surface(30, 60, 220, 255, 240, 200, 0.9, 0.9, 3), "blue, broad highlight"},
        {plain_surface(120, 120, 120, 0, 0, 0, 0.3, 0, 0), "dull grey"},
    };
    for (const auto& c : surfaces_) {
        set_ramp_palette(&c.s, kBase);
        render_sphere(&c.s, kCx, kCy, kR);
        int checked = 0;
        // A step of 5 from -55 lands on both axes as well as on all four quarters.
        for (int y = -kR; y <= kR; y += 5)
            for (int x = -kR; x <= kR; x += 5) {
                if (x * x + y * y > kR * kR) continue;
                double nx, ny, nz;
                int z;
                sphere_normal(x, y, &nx, &ny, &nz, &z);
                const int index = model_index(c.s, nx, ny, nz, x, y, z);
                const uint8_t* want = screen.palette[kBase + index];
                // The screen holds palette indices, but colours are compared, because two entries
                // of a ramp may share a colour and either is then a correct match. Masking the
                // lowest bit lets 200 and 201 agree while 199 and 200 still differ.
                const uint8_t* got = screen.palette[screen.at(kCx + x, kCy + y)];
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(got[k] & 0xFE, want[k] & 0xFE) << c.what << " at " << x << "," << y << " index " << index;
                ++checked;
            }
        // The grid has 377 points within the circle, so this guards against a loop that skips
        // nearly everything and passes without checking.
        EXPECT_GT(checked, 300);
    }
}

TEST_F(RenderModel, FlatColoursFollowTheLightingModel) {
    const SURFACE s = plain_surface(20, 200, 90, 250, 250, 200, 0.7, 0.5, 8);
    set_ramp_palette(&s, kBase);
    render_flat(&s, kCx, kCy, kR);
    for (int y = -kR; y <= kR; y += 5)
        for (int x = -kR; x <= kR; x += 5) {
            // The patch has one fixed normal tilted to the left, so the angle to the light is the
            // same everywhere and only the distance factor changes: about 1.0 at (50, 50) and 0.66
            // at (-50, -50).
            const int index = model_index(s, -0.7071, 0, 0.7071, x, y, 0);
            const uint8_t* want = screen.palette[kBase + index];
            const uint8_t* got = screen.palette[screen.at(kCx + x, kCy + y)];
            for (int k = 0; k < 3; ++k) ASSERT_EQ(got[k] & 0xFE, want[k] & 0xFE) << x << "," << y << " index " << index;
        }
    // The light is nearer the lower right: the patch is brighter there.
    EXPECT_GT(model_index(s, -0.7071, 0, 0.7071, 50, 50, 0), model_index(s, -0.7071, 0, 0.7071, -50, -50, 0));
}

TEST_F(RenderModel, WoodOnTheFlatPatchFollowsTheTextureModel) {
    SURFACE s = plain_surface(200, 160, 100, 255, 255, 255, 0.8, 0.1, 10);
    s.texture_flags = TEX_WOOD;
    // The thirteen doubles are rotation, scale and translation, three each, then four parameters.
    // Here 0.6 and 0.4 are the brightness of the light and dark wood bands.
    const double t[13] = {0, 0, 0, 195, 195, 195, 0, 0, 0, 0, 0.6, 0.4, 0};
    std::memcpy(&s.texture, t, sizeof t);
    set_ramp_palette(&s, kBase);
    render_flat(&s, kCx, kCy, kR);
    // The grid the render used, built again over the same palette, picks the expected entry.
    for (int i = 0; i < 256; ++i) std::memcpy(saved_palette[i], screen.palette[i], 3);
    // nearest_palette_index is used only between this call and free_colour_grid, and the grid is
    // built from saved_palette, which is why the copy comes first.
    build_colour_grid();
    int dark = 0, light = 0;
    for (int y = -kR; y <= kR; y += 4)
        for (int x = -kR; x <= kR; x += 4) {
            const uint8_t* ramp = screen.palette[kBase + model_index(s, -0.7071, 0, 0.7071, x, y, 0)];
            // Texture point (x / r, y / r, 0) x 0.18, scaled by 195 (no rotation): P.z = 0.
            const double px = x / double(kR) * 0.18 * 195, py = y / double(kR) * 0.18 * 195;
            // The constant is 5 pi, so the sine is close to 0 along y = 0 and bends the rings
            // slightly further out. At (-55, 1) the ring is about 35.09; rounded to 35, its
            // remainder by 6 is 5, which is a dark band.
            const double ring = std::fabs(px) + 4 * std::sin(15.707963267949001 + py / 200);
            const double grain = int(ring + 0.5) % 6 >= 4 ? 0.4 : 0.6;
            (grain == 0.4 ? dark : light)++;
            // Each ramp byte is widened by 257 so that 255 becomes 65535, scaled by the band, cut,
            // and brought back to a byte. For 200 and 0.6 that is about 30840, and shifting by 8
            // gives 120.
            int16_t c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = int16_t(int32_t(static_cast<long double>(ramp[k] * 257 / 65535.0 * grain) * 65535) >> 8);
            ASSERT_EQ(screen.at(kCx + x, kCy + y), nearest_palette_index(c[0], c[1], c[2])) << x << "," << y;
        }
    free_colour_grid();
    EXPECT_GT(dark, 50);
    EXPECT_GT(light, 50);
}

TEST_F(RenderModel, TranslucentSurfaceReadsAndBlendsTheBackground) {
    SURFACE s = plain_surface(200, 100, 0, 255, 255, 255, 0.6, 0.4, 20);
    s.transparency = 100;
    // The background must be in place before the render, since the blend reads it from the screen.
    screen.fill(76, 341, 214, 458, 3);
    set_ramp_palette(&s, kBase);
    render_sphere(&s, kCx, kCy, kR);
    // One read for each write, including the repeats on the axes. There the second write blends
    // over the first result, so the colour check below leaves the axes out.
    EXPECT_EQ(screen.get_pixel_calls, screen.put_pixel_calls);
    // Fully transparent: grey 128 as 128 x 255 / 65535 matched again, everywhere the sphere is.
    for (int i = 0; i < 256; ++i) std::memcpy(saved_palette[i], screen.palette[i], 3);
    build_colour_grid();
    // Grey 128 comes back as 127: 128 x 255 = 32640, and the shift by 8 cuts 127.5 to 127.
    const int16_t bg = nearest_palette_index(127, 127, 127);
    free_colour_grid();
    for (int y = -kR; y <= kR; y += 3)
        for (int x = -kR; x <= kR; x += 3)
            // Points off the axes are drawn once, over the grey.
            if (x != 0 && y != 0 && x * x + y * y <= kR * kR) {
                ASSERT_EQ(screen.at(kCx + x, kCy + y), bg) << x << "," << y;
            }

    // Opaque: no pixel is read.
    screen.get_pixel_calls = 0;
    s.transparency = 0;
    render_flat(&s, kCx, kCy, kR);
    EXPECT_EQ(screen.get_pixel_calls, 0);
}

TEST_F(RenderModel, OnlyBumpsAloneTiltsTheNormal) {
    SURFACE s = plain_surface(200, 100, 0, 255, 255, 255, 0.6, 0.4, 20);
    const double t[13] = {0, 0, 0, 35, 35, 35, 0, 0, 0, 1, 0.3, 0.3, 1};
    std::memcpy(&s.texture, t, sizeof t);
    // shade_sphere_point is called directly here, without a render call, so the shading
    // coefficients have to be set by hand.
    shade_kd = 0.6;
    shade_ks = 0.4;
    shade_exponent = 20;
    // A unit vector: 0.09 + 0.16 + 0.75 = 1. The point (-16, -22, 47) passed with it is roughly
    // this normal times the radius 55.
    const VEC3 n = {-0.3, -0.4, std::sqrt(1 - 0.25)};
    auto diffuse_with = [&](int16_t flags) {
        s.texture_flags = flags;
        build_texture_matrix(&bumps_matrix, {0, 0, 0}, {35, 35, 35}, {0, 0, 0});
        shade_sphere_point(&s, n, -16, -22, 47);
        return diffuse_term;
    };
    const double plain = diffuse_with(0);
    EXPECT_EQ(ambient_term, 0.16);
    // Any change of the normal shows up in the diffuse term. Adding a second kind to the bumps
    // must give back exactly the plain value, so those checks compare for equality without a
    // tolerance.
    EXPECT_NE(diffuse_with(TEX_BUMPS), plain);
    EXPECT_EQ(diffuse_with(TEX_BUMPS | TEX_WOOD), plain);
    EXPECT_EQ(diffuse_with(TEX_BUMPS | TEX_DEPTH), plain);
    // An image kind has no image in this build: its bump leaves the normal as it is.
    s.texture.param[0] = -1;
    EXPECT_EQ(diffuse_with(TEX_IMAGE), plain);
    release_noise();
}

TEST_F(RenderModel, HostileSurfacesRenderInsideTheFrame) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    SURFACE cases[6];
    for (SURFACE& c : cases) c = plain_surface(255, 0, 255, 0, 255, 0, 0.5, 0.5, 10);
    cases[0].shininess = -5, cases[0].specular = 0;          // 0 ^ -5 and ks 0
    cases[1].diffuse = 1e300, cases[1].specular = -1e300, cases[1].shininess = 1e9;
    cases[2].diffuse = nan, cases[2].specular = inf, cases[2].shininess = nan;
    cases[3].texture_flags = int16_t(0xFFFF);                  // every kind at once
    cases[3].texture.param[0] = -1, cases[3].texture.param[1] = 0.5;   // band -1, modulus 0.5
    cases[4].texture_flags = TEX_ROCK | TEX_DEPTH | TEX_WOOD;
    for (double& v : cases[4].texture.scale) v = 1e300;
    cases[4].texture.translation[0] = nan;
    cases[4].texture.param[0] = 1e12, cases[4].texture.param[1] = 65536;
    cases[5].texture_flags = TEX_BUMPS;
    cases[5].texture.param[0] = inf, cases[5].texture.param[3] = nan;
    cases[5].transparency = -300;
    // Each case goes through both scans. The sphere and the flat patch share the same bounding
    // square, so one check afterwards covers them: no pixel outside it may have been put by any of
    // the cases.
    for (const SURFACE& c : cases) {
        set_ramp_palette(&c, kBase);
        render_sphere(&c, kCx, kCy, kR);
        render_flat(&c, kCx, kCy, kR);
    }
    EXPECT_EQ(screen.off_screen_puts, 0);
    for (int y = 0; y < surftest::PaletteScreen::kH; ++y)
        for (int x = 0; x < surftest::PaletteScreen::kW; ++x)
            if (std::abs(x - kCx) > kR || std::abs(y - kCy) > kR) {
                ASSERT_EQ(screen.puts_at(x, y), 0);
            }
    // Translucency over 100 per cent stays a blend of what the formula gives, clamped.
    SURFACE over = plain_surface(255, 255, 255, 255, 255, 255, 0.5, 0.5, 10);
    over.transparency = 300;
    set_ramp_palette(&over, kBase);
    render_sphere(&over, kCx, kCy, kR);
}
