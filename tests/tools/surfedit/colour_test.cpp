// Nearest palette colour: HLS values, the walk that fills empty cells, list selection against a
// brute-force search of the cell's list, and the grid's failure paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/tools/surfedit/surfedit_fixture.h"

using namespace surfedit;

namespace {

struct Hls {
    int h, l, s;
};

Hls hls(int r, int g, int b) {
    int16_t h, l, s;
    rgb_to_hls(&h, &l, &s, int16_t(r), int16_t(g), int16_t(b));
    return {h, l, s};
}

struct ColourTest : surftest::RenderTest {
    // Every entry a copy of entry 0, then the listed ones.
    void palette(std::initializer_list<std::pair<int, std::array<uint8_t, 3>>> entries,
                 std::array<uint8_t, 3> fill = {0, 0, 0}) {
        for (int i = 0; i < 256; ++i) std::memcpy(saved_palette[i], fill.data(), 3);
        for (const auto& e : entries) std::memcpy(saved_palette[e.first], e.second.data(), 3);
    }
    // The cell whose list a cell uses, found by its first node.
    int list_cell(int cell) {
        const COLOUR_NODE* n = colour_grid[cell];
        if (!n) return -1;
        const uint8_t* c = saved_palette[n->index];
        return colour_cell(c[0] & 0xFE, c[1] & 0xFE, c[2] & 0xFE);
    }
};

// The nearest entry of a list by the distance rules, searched directly.
int brute_nearest(const COLOUR_NODE* list, int r, int g, int b) {
    const Hls want = hls(r & 0xFE, g & 0xFE, b & 0xFE);
    for (int pass = 0; pass < 2; ++pass) {
        int best = -1, best_d = 0;
        for (const COLOUR_NODE* n = list; n; n = n->next) {
            const uint8_t* c = saved_palette[n->index];
            const Hls e = hls(c[0] & 0xFE, c[1] & 0xFE, c[2] & 0xFE);
            int dh = std::abs(e.h - want.h);
            if (dh > 128) dh = 256 - dh;
            const int dl = std::abs(e.l - want.l);
            if (pass == 0 && dl > 63) continue;
            const int d = 2 * dh + 2 * std::abs(e.s - want.s) + dl;
            if (best < 0 || d < best_d || (d == best_d && n->index < best)) {
                best = n->index;
                best_d = d;
            }
        }
        if (best >= 0) return best;
    }
    return 0;
}

}  // namespace

TEST(NearestColour, HlsValues) {
    const struct {
        int r, g, b;
        Hls want;
    } cases[] = {
        {254, 0, 0, {0, 127, 255}},     {0, 254, 0, {85, 127, 255}},   {0, 0, 254, {171, 127, 255}},
        {254, 254, 0, {42, 127, 255}},  {128, 128, 128, {0, 128, 0}},  {200, 100, 50, {14, 125, 153}},
        {254, 0, 10, {254, 127, 255}},  {254, 0, 254, {214, 127, 255}}, {2, 0, 0, {0, 1, 255}},
        {255, 255, 255, {0, 255, 0}},   {0, 0, 0, {0, 0, 0}},          {255, 128, 128, {0, 191, 255}},
    };
    for (const auto& c : cases) {
        const Hls got = hls(c.r, c.g, c.b);
        EXPECT_EQ(got.h, c.want.h) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(got.l, c.want.l) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(got.s, c.want.s) << c.r << "," << c.g << "," << c.b;
    }
}

TEST(NearestColour, WalkOffsetsInOrder) {
    const int want[][3] = {{0, 0, 0},    {0, 0, -1},   {-1, 0, -1},  {-1, 0, -1},  {-1, -1, -1}, {-1, -1, -1},
                           {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, 1},  {1, -1, 1},   {1, -1, 1},
                           {1, 1, 1},    {1, 1, 1},    {1, 1, 1},    {1, 1, 1},    {1, 1, 1},    {1, 1, -2},
                           {-2, 1, -2},  {-2, 1, -2}};
    int dr = 0, dg = 0, db = 0;
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(dr, want[i][0]) << "look " << i;
        EXPECT_EQ(dg, want[i][1]) << "look " << i;
        EXPECT_EQ(db, want[i][2]) << "look " << i;
        walk_offsets(int(i + 1), &dr, &dg, &db);
    }
    // At k = 16j + 7 all offsets are -(j + 1), at k = 16j + 15 all are j + 1.
    for (int j = 0; j < 7; ++j) {
        int a = 0, b = 0, c = 0;
        for (int k = 1; k <= 16 * j + 7; ++k) walk_offsets(k, &a, &b, &c);
        EXPECT_TRUE(a == -(j + 1) && b == -(j + 1) && c == -(j + 1)) << j;
        for (int k = 16 * j + 8; k <= 16 * j + 15; ++k) walk_offsets(k, &a, &b, &c);
        EXPECT_TRUE(a == j + 1 && b == j + 1 && c == j + 1) << j;
    }
}

TEST_F(ColourTest, CornerEntriesServeEveryEmptyCell) {
    palette({{255, {255, 255, 255}}});
    build_colour_grid();
    ASSERT_NE(colour_grid, nullptr);
    // Each empty cell's walk meets a cell filled before it in the fill, and these lead back to black.
    for (int cell = 0; cell < kGridCells - 1; ++cell) ASSERT_EQ(colour_grid[cell], colour_grid[0]) << cell;
    EXPECT_EQ(list_cell(511), 511);
    // Black's list holds entries 0 to 254 in order; white's only 255.
    int count = 0;
    for (const COLOUR_NODE* n = colour_grid[0]; n; n = n->next) EXPECT_EQ(n->index, count++);
    EXPECT_EQ(count, 255);
    EXPECT_EQ(colour_grid[511]->index, 255);
    EXPECT_EQ(colour_grid[511]->next, nullptr);
    free_colour_grid();
    EXPECT_EQ(colour_grid, nullptr);
    EXPECT_EQ(colour_nodes, nullptr);
    EXPECT_EQ(palette_hls, nullptr);
}

TEST_F(ColourTest, EmptyCellTakesACellFilledEarlierInTheFill) {
    // Cell (1,1,7) looks at itself and then at (1,1,6), which was empty in the palette but has
    // taken black's list by then: (1,1,7) shares it, although its own walk would reach white
    // (through (1,1,6), (0,1,6), ..., it is nearer to the white corner on the blue axis).
    palette({{255, {255, 255, 255}}});
    build_colour_grid();
    ASSERT_NE(colour_grid, nullptr);
    const int c116 = 1 * 64 + 1 * 8 + 6, c117 = c116 + 1;
    EXPECT_EQ(colour_grid[c116], colour_grid[0]);
    EXPECT_EQ(colour_grid[c117], colour_grid[c116]);
    EXPECT_EQ(nearest_palette_index(40, 40, 250), 0);
    free_colour_grid();
}

TEST_F(ColourTest, NoReachableCellEndsTheWalkWithTheNearestFilledCell) {
    // Every entry in cell (3, 4, 3): a walk from a far cell that never steps onto it falls back
    // on the nearest filled cell, which is that one.
    palette({}, {100, 130, 100});
    build_colour_grid();
    ASSERT_NE(colour_grid, nullptr);
    for (int cell = 0; cell < kGridCells; ++cell) ASSERT_NE(colour_grid[cell], nullptr) << cell;
    EXPECT_EQ(nearest_palette_index(255, 0, 0), 0);
    free_colour_grid();
}

TEST_F(ColourTest, SelectionMatchesBruteForceOverTheCellList) {
    // A palette of gradients and duplicates, as a ramp build makes it.
    for (int i = 0; i < 256; ++i) {
        saved_palette[i][0] = uint8_t((i * 37) & 0xFF);
        saved_palette[i][1] = uint8_t((i * 11 + 40) & 0xFF);
        saved_palette[i][2] = uint8_t(255 - i);
    }
    std::memcpy(saved_palette[200], saved_palette[20], 3);   // duplicate: 20 must win
    saved_palette[0][0] = saved_palette[0][1] = saved_palette[0][2] = 0;
    saved_palette[255][0] = saved_palette[255][1] = saved_palette[255][2] = 255;
    build_colour_grid();
    ASSERT_NE(colour_grid, nullptr);
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 13) {
                const COLOUR_NODE* list = colour_grid[colour_cell(r & 0xFE, g & 0xFE, b & 0xFE)];
                ASSERT_EQ(nearest_palette_index(int16_t(r), int16_t(g), int16_t(b)), brute_nearest(list, r, g, b))
                    << r << "," << g << "," << b;
            }
    // An exact entry, and one a lowest bit away, has distance 0; the lower duplicate wins.
    EXPECT_EQ(nearest_palette_index(saved_palette[20][0], saved_palette[20][1], saved_palette[20][2]), 20);
    EXPECT_EQ(nearest_palette_index(int16_t(saved_palette[20][0] | 1), saved_palette[20][1],
                                    int16_t(saved_palette[20][2] ^ 1)),
              20);
    free_colour_grid();
}

TEST_F(ColourTest, HueDistanceWrapsAndFarLightnessIsTheSecondPass) {
    // Two entries in one cell (top bits 7, 0, 0..1 in red, green, blue): hue 250 region and hue 5.
    palette({{1, {250, 0, 6}}, {2, {250, 12, 0}}, {255, {255, 255, 255}}});
    saved_palette[0][0] = saved_palette[0][1] = saved_palette[0][2] = 0;
    build_colour_grid();
    ASSERT_NE(colour_grid, nullptr);
    const Hls a = hls(250, 0, 6), b = hls(250, 12, 0), q = hls(254, 0, 2);
    ASSERT_GT(a.h, 240);   // just below red
    ASSERT_LT(b.h, 10);    // just above red
    // (254, 0, 2) has hue just below 255: nearer to entry 1 through the wrap.
    EXPECT_LT(q.h, 256);
    EXPECT_EQ(nearest_palette_index(254, 0, 2), 1);
    free_colour_grid();

    // All entries of the list far in lightness: the second pass picks the least distance. A light
    // grey query finds the black cell's list (black, then greys of 16), every entry more than 63
    // darker; the grey is nearer than black.
    palette({{0, {0, 0, 0}}, {255, {255, 255, 255}}}, {16, 16, 16});
    build_colour_grid();
    EXPECT_EQ(colour_grid[colour_cell(200, 200, 200)], colour_grid[0]);
    EXPECT_EQ(nearest_palette_index(200, 200, 200), 1);
    free_colour_grid();
}

TEST_F(ColourTest, WithoutAGridEveryColourIsEntryZero) {
    palette({{255, {255, 255, 255}}, {9, {240, 20, 20}}});
    EXPECT_EQ(nearest_palette_index(240, 20, 20), 0);
    for (int nth = 1; nth <= 3; ++nth) {
        dos::fault::fail_alloc(nth);
        build_colour_grid();
        dos::fault::clear();
        EXPECT_EQ(colour_grid, nullptr) << nth;
        EXPECT_EQ(colour_nodes, nullptr) << nth;
        EXPECT_EQ(palette_hls, nullptr) << nth;
        set_nearest_colour({65535, 65535, 65535});
        EXPECT_EQ(screen.colour, 0) << nth;
    }
    // More than 256 colours: nothing is built.
    info.colors = 32768;
    build_colour_grid();
    EXPECT_EQ(colour_grid, nullptr);
    info.colors = 256;
    build_colour_grid();
    set_nearest_colour({240 * 257, 20 * 257, 20 * 257});
    EXPECT_EQ(screen.colour, 9);
    free_colour_grid();
}
