// Procedural textures: the lattice generator and the lattice, noise3, the texture transforms, the
// Wood, Rock, Depth and Bumps formulas at chosen points, translucency, and hostile parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/dos/dos.h"
#include "platform/mem/mem.h"
#include "tests/tools/surfedit/surfedit_fixture.h"

using namespace surfedit;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct TextureTest : surftest::RenderTest {
    TextureTest() {
        // Identity placements.
        const MATRIX4 id = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        wood_matrix = rock_matrix = depth_matrix = bumps_matrix = image_matrix = id;
    }
    // Builds the lattice and sets every element to v (the mapping is the block's window).
    void flat_lattice(double v) {
        noise3(0, 0, 0);
        ASSERT_NE(noise_lattice, nullptr);
        for (int i = 0; i < kLatticeElements; ++i) noise_lattice[i] = v;
    }
};

VEC3 transform(const MATRIX4& m, VEC3 p) {
    VEC3 o;
    transform_point(&m, p.x, p.y, p.z, &o.x, &o.y, &o.z);
    return o;
}

void expect_vec(VEC3 got, VEC3 want, double tol, const char* what) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

}  // namespace

TEST(TextureLattice, GeneratorSequence) {
    LatticeGenerator gen;
    const int want[] = {346, 130, 10982, 1090, 11656};
    for (int w : want) EXPECT_EQ(gen.next(), w);
}

TEST_F(TextureTest, LatticeValuesAndPeriod) {
    const double n0 = noise3(0, 0, 0);
    ASSERT_NE(noise_block, nullptr);
    ASSERT_NE(noise_lattice, nullptr);
    const double* l = noise_lattice;
    EXPECT_NEAR(l[0], 105.59404278695, 1e-10);
    EXPECT_NEAR(l[931], 7273.78154850917, 1e-9);   // element (7, 7, 7), generator value 23834
    EXPECT_EQ(n0, 7273 * 0.0001);
    // Every element is its generator value / 3.2767 (divided in extended precision, rounded once),
    // or the copy of its plane 0 where an index is 10.
    LatticeGenerator gen;
    for (int i = 0; i <= 10; ++i)
        for (int j = 0; j <= 10; ++j)
            for (int k = 0; k <= 10; ++k) {
                const int r = gen.next();
                const int at = i * 121 + j * 11 + k;
                if (i == 10 || j == 10 || k == 10)
                    ASSERT_EQ(l[at], l[(i % 10) * 121 + (j % 10) * 11 + (k % 10)]) << i << j << k;
                else
                    ASSERT_EQ(l[at], double(static_cast<long double>(r) / 3.2767)) << i << j << k;
                if (at == 931) {
                    EXPECT_EQ(r, 23834);
                }
            }
    // 30233 is drawn, and plain double division would put its element one unit in the last place off.
    EXPECT_NE(30233 / 3.2767, double(static_cast<long double>(30233) / 3.2767));
}

TEST_F(TextureTest, NoiseRepeatsEveryTenAndStaysInRange) {
    const double points[][3] = {{0.3, 0.6, 0.9}, {1.25, -2.5, 3.75}, {-7.1, 4.4, 0.05}, {9.99, 9.99, 9.99}};
    for (const auto& p : points) {
        const double n = noise3(p[0], p[1], p[2]);
        EXPECT_NEAR(noise3(p[0] + 10, p[1], p[2]), n, 1e-9);
        EXPECT_NEAR(noise3(p[0], p[1] - 10, p[2]), n, 1e-9);
        EXPECT_NEAR(noise3(p[0], p[1], p[2] + 20), n, 1e-9);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 1.0001);
    }
    // Points far outside, and NaN and infinities, stay inside the lattice.
    const double hostile[] = {-32767.5, -40000.25, -1e12, 1e12, 3e300, -3e300, kNaN, kInf, -kInf};
    for (double h : hostile) {
        const double n = noise3(h, h, 0.5);
        EXPECT_TRUE(n >= -0.0001 && n <= 1.0001) << h << " gives " << n;
    }
    EXPECT_EQ(noise3(kNaN, kNaN, kNaN), noise3(-32767, -32767, -32767));
}

TEST_F(TextureTest, NoVirtualMemoryGivesConstantNoise) {
    // No extended or expanded memory, too little conventional memory, and a full disk.
    sandbox.reset("xms=0,ems=0,conv=8");
    surftest::install_palette_screen(&screen);
    dos::fault::disk_full_after(0);
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(noise3(0.5, 0.5, 0.5), 1.0);
        EXPECT_EQ(noise_block, nullptr);
    }
    // The textures lose their noise: Wood's factor is the noise amount itself.
    const VEC3 c = {1, 1, 1};
    EXPECT_DOUBLE_EQ(wood_texture({3, 0, 0}, c, 0.5, 0.8, 0.2).x, 0.8 * 0.5);
    dos::fault::clear();
}

TEST_F(TextureTest, FailedFirstMappingGivesTheBlockUp) {
    // In extended memory the window comes from conventional memory; refuse each allocation in
    // turn: a block whose mapping failed is freed and the next evaluation builds a good lattice.
    for (int nth = 1; nth <= 3; ++nth) {
        sandbox.reset("ems=0");
        surftest::install_palette_screen(&screen);
        dos::fault::fail_alloc(nth);
        const double n = noise3(0, 0, 0);
        dos::fault::clear();
        if (n == 1.0) {
            EXPECT_EQ(noise_block, nullptr) << nth;
            EXPECT_EQ(mem::xms_live_handles(), 0) << nth;
        }
        EXPECT_EQ(noise3(0, 0, 0), 7273 * 0.0001) << nth;
        ASSERT_NE(noise_lattice, nullptr);
        EXPECT_NEAR(noise_lattice[0], 105.59404278695, 1e-10) << nth;
    }
}

TEST_F(TextureTest, LatticeMappedPerRender) {
    noise3(0, 0, 0);
    release_noise();
    EXPECT_EQ(noise_lattice, nullptr);
    EXPECT_EQ(noise3(0, 0, 0), 1.0);   // not mapped outside a render
    TEXTURE_SPEC texture = {};
    prepare_textures(0, &texture, "");
    EXPECT_EQ(noise3(0, 0, 0), 7273 * 0.0001);
    release_noise();
}

TEST_F(TextureTest, TextureMatrixOrder) {
    MATRIX4 m;
    const struct {
        VEC3 rotation, scale, translation, in, want;
        const char* what;
    } cases[] = {
        {{90, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 1, 0}, {0, 0, -1}, "x 90: y to -z"},
        {{90, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, "x 90: z to y"},
        {{0, 90, 0}, {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, 0, -1}, "y 90: x to -z"},
        {{0, 90, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, "y 90: z to x"},
        {{0, 0, 90}, {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, -1, 0}, "z 90: x to -y"},
        {{0, 0, 90}, {1, 1, 1}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, "z 90: y to x"},
        {{0, 0, 0}, {2, 3, 4}, {10, 20, 30}, {1, 1, 1}, {12, 23, 34}, "translation not scaled"},
        {{0, 0, 90}, {2, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, -2, 0}, "scaled before rotated"},
        {{90, 90, 0}, {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, -1, 0}, "y before x"},
        {{0, 90, 90}, {1, 1, 1}, {5, 0, 0}, {0, 0, 1}, {5, -1, 0}, "y before z, then translated"},
    };
    for (const auto& c : cases) {
        build_texture_matrix(&m, c.rotation, c.scale, c.translation);
        expect_vec(transform(m, c.in), c.want, 1e-12, c.what);
    }
}

TEST_F(TextureTest, WoodAtChosenPoints) {
    const VEC3 c = {0.5, 0.25, 1.0};
    const double pi = 3.14159265358979323846;
    const struct {
        VEC3 p;
        double grain;
        const char* what;
    } cases[] = {
        {{3, 0, 0}, 0.7, "z = 0: ring 3 + 4 sin(5 pi) = 3, light"},
        {{-3, 0, 0}, 0.7, "same for negative x"},
        {{4.6, 0, 0}, 0.2, "ring 4.6 rounds to 5, dark"},
        {{-4.6, 0, 0}, 0.2, "and for negative x"},
        {{9, 100 * pi, 0}, 0.2, "P.y / 200 adds pi / 2: ring 9 - 4 = 5, dark"},
        {{5, 100 * pi, 0}, 0.7, "ring 1, light"},
        {{1, 0, 1}, 0.2, "atan2 x 10 = 2.5 pi: ring sqrt 2 + 4, dark"},
        {{-10, 0, 0}, 0.2, "ring 10: 10 mod 6 = 4, dark"},
        {{0, 0, 0.001}, 0.7, "near the axis"},
    };
    for (const auto& k : cases) expect_vec(wood_texture(k.p, c, 0, 0.7, 0.2), {0.5 * k.grain, 0.25 * k.grain, k.grain}, 1e-15, k.what);
    // The angle at P.z = 0 is 15.707963267949001 + P.y / 200 whatever the sign of x.
    const double ring = 7 + 4 * std::sin(15.707963267949001 + 37.0 / 200.0);
    const double grain = int(ring + 0.5) % 6 >= 4 ? 0.2 : 0.7;
    expect_vec(wood_texture({7, 37, 0}, c, 0, 0.7, 0.2), {0.5 * grain, 0.25 * grain, grain}, 1e-15, "y = 37");
    expect_vec(wood_texture({-7, 37, 0}, c, 0, 0.7, 0.2), {0.5 * grain, 0.25 * grain, grain}, 1e-15, "x = -7");
    // With noise, the grain is scaled by noise3 x noise.
    flat_lattice(5000);
    expect_vec(wood_texture({3, 0, 0}, c, 2, 0.7, 0.2), {0.5 * 0.7, 0.25 * 0.7, 0.7}, 1e-12, "noise 0.5 x 2");
}

TEST_F(TextureTest, RockBands) {
    flat_lattice(0);   // noise 0: v = P.x x 0.02
    const VEC3 c = {1, 1, 1};
    auto vein = [](double v) {
        const int k = int(v / 17) * 17;
        return 0.3 * (std::fabs(v - (k - 10.5)) * 0.1538462) + 0.5;
    };
    const struct {
        double px, want;
        const char* what;
    } cases[] = {
        {100, 0.25, "v 2: m 2 < 4, grain1"},
        {265, vein(5.3), "v 5.3: m 5, vein"},
        {495, 0.75, "v 9.9: m 9, grain3"},
        {700, vein(14), "v 14: m 14, vein"},
        {900, 0.25, "v 18: m 1 of the next period, grain1"},
        {1500, vein(30), "v 30: m 13, vein with k = 17"},
    };
    for (const auto& k : cases) {
        const VEC3 got = rock_texture({k.px, 0, 0}, c, 16, 0.25, 0.5, 0.75);
        EXPECT_NEAR(got.x, k.want, 1e-12) << k.what;
    }
    EXPECT_NEAR(vein(30), 0.3 * (23.5 * 0.1538462) + 0.5, 1e-15);
    // With noise the grain gains 0.2 x noise and v 7 x noise: v 3.5, m 3, grain1.
    flat_lattice(5000);
    EXPECT_NEAR(rock_texture({0, 0, 0}, c, 16, 0.25, 0.5, 0.75).x, 0.25 + 0.1, 1e-12);
    EXPECT_NEAR(rock_texture({200, 0, 0}, c, 16, 0.25, 0.5, 0.75).x, vein(7.5) + 0.1, 1e-12);
}

TEST_F(TextureTest, DepthFactor) {
    const VEC3 c = {1, 0.5, 0};
    expect_vec(depth_texture({100, 0, 0}, c, 0, 64), {0.4375, 0.21875, 0}, 1e-15, "distance 100, modulus 64");
    expect_vec(depth_texture({0, 60, 80}, c, 0, 64), {0.4375, 0.21875, 0}, 1e-15, "the same distance");
    expect_vec(depth_texture({100, 0, 0}, c, 0, 64.5), {1 - 36 / 64.5, 0.5 * (1 - 36 / 64.5), 0}, 1e-15,
               "the remainder of the whole modulus, divided by the modulus");
    flat_lattice(5000);
    expect_vec(depth_texture({100, 0, 0}, c, 1, 64), {1 - 0.5 * 0.5625, 0.5 * (1 - 0.5 * 0.5625), 0}, 1e-12,
               "noise 0.5");
}

TEST_F(TextureTest, BumpNormals) {
    // Noise 0 leaves every normal as it was.
    const VEC3 normals[] = {{0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0.6, 0, 0.8}, {-0.48, 0.6, 0.64}};
    for (const VEC3& n : normals) expect_vec(bump_normal({1, 2, 3}, n, 0, 1, 1, 1), n, 1e-12, "noise 0");
    // The frame at a normal straight up is (1,0,0), (0,1,0), (0,0,1): the local normal as it is.
    expect_vec(tilt_normal({0, 1, 0}, {0.6, 0.8, 0}), {0.6, 0.8, 0}, 1e-15, "up");
    // Straight down: T = (1, 0, 0), N' = (0, -1, 0), B = T x N' = (0, 0, -1).
    expect_vec(tilt_normal({0, -1, 0}, {0, 0.8, 0.6}), {0, -0.8, -0.6}, 1e-15, "down");
    // At (0, 0, 1): T = (-1, 0, 0), B = T x N = (0, 1, 0); S = (-C.x, C.z, C.y).
    expect_vec(tilt_normal({0, 0, 1}, {0.6, 0.8, 0}), {-0.6, 0, 0.8}, 1e-15, "toward the viewer");
    // A lattice with a slope along x tilts an upward normal; the result is a unit vector facing
    // the same side, or the normal itself.
    noise3(0, 0, 0);
    for (int i = 0; i < kLatticeElements; ++i) noise_lattice[i] = (i / 121) * 1000.0;
    const VEC3 n = {0, 0, 1};
    const VEC3 s = bump_normal({0.5, 0.25, 0.75}, n, 1, 0, 0, 3);
    EXPECT_NEAR(std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z), 1, 1e-12);
    EXPECT_GE(s.x * n.x + s.y * n.y + s.z * n.z, 0);
    const double a = noise3(0.5, 0.25, 0.75), b = noise3(0.75, 0.5, 0.25), c = noise3(0.75, 0.25, 0.5);
    const double len = std::sqrt(9 * (b - c) * (b - c) + 1 + 9 * (a - b) * (a - b));
    expect_vec(s, {-3 * (b - c) / len, 3 * (a - b) / len, 1 / len}, 1e-12, "tilted");
}

TEST_F(TextureTest, HostileParametersStayDefined) {
    const VEC3 c = {0.5, 0.5, 0.5};
    // Band -1 has a period of 0; a modulus in (-1, 1) has a whole part of 0.
    for (double band : {-1.0, -1.5, -1.999}) expect_vec(rock_texture({1, 2, 3}, c, band, 1, 1, 1), c, 0, "band");
    for (double mod : {0.5, -0.5, 0.999}) expect_vec(depth_texture({1, 2, 3}, c, 1, mod), c, 0, "modulus");
    // Values past the integer ranges saturate.
    for (double v : {1e9, -1e9, 1e300, kInf, kNaN}) {
        const VEC3 r = rock_texture({v, v, 0}, c, v, 1, 1, 1);
        const VEC3 d = depth_texture({v, 0, 0}, c, 1, v);
        const VEC3 w = wood_texture({v, v, v}, c, v, 1, 1);
        (void)r, (void)d, (void)w;
    }
    // A point with a huge scale in the matrix reaches the lattice wrapped.
    build_texture_matrix(&rock_matrix, {0, 0, 0}, {1e300, 1e300, 1e300}, {kNaN, 0, 0});
    rock_texture({1, 1, 1}, c, 16, 0.4, 0.8, 0.7);
}

TEST_F(TextureTest, TranslucencyReadsTheScreenOnlyWhenTranslucent) {
    // Palette: black, a grey and white; the screen pixel under the point holds the grey.
    screen.set(0, 0, 0, 0);
    screen.set(5, 200, 200, 200);
    screen.set(255, 255, 255, 255);
    for (int i = 0; i < 256; ++i) std::memcpy(saved_palette[i], screen.palette[i], 3);
    build_colour_grid();
    screen.fill(10, 10, 10, 10, 5);
    TEXTURE_SPEC texture = {};
    const RGB16 white = {65535, 65535, 65535};
    apply_textures({0, 0, 0}, 10, 10, white, 0, 0, &texture);
    EXPECT_EQ(screen.get_pixel_calls, 0);
    EXPECT_EQ(screen.colour, 255);
    // Fully transparent: the grey, as 200 x 255 / 65535, which is (199, 199, 199) after the shift.
    apply_textures({0, 0, 0}, 10, 10, white, 100, 0, &texture);
    EXPECT_EQ(screen.get_pixel_calls, 1);
    EXPECT_EQ(screen.colour, 5);
    // Half: (0.5 x 0.77821 + 0.5) x 65535 = 58267 per component, 227: nearer white than the grey.
    apply_textures({0, 0, 0}, 10, 10, white, 50, 0, &texture);
    EXPECT_EQ(screen.colour, nearest_palette_index(227, 227, 227));
    free_colour_grid();
}
