// Nearest palette colour: the renderer's 16-bit colours matched to the 256-entry palette. Nearness
// is measured in hue, lightness and saturation (0 to 255 each; hue and saturation count twice, the
// hue difference wraps). Once per render the palette is sorted into an 8 x 8 x 8 grid of cells by
// the top three bits of red, green and blue; an empty cell borrows the list of the first filled
// cell that a fixed outward walk finds, so a lookup is one HLS conversion and one short list.
#include <algorithm>
#include <cstdlib>

#include "drawkit/globals.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tools/surfedit/surfedit.h"

namespace surfedit {

COLOUR_NODE** colour_grid;
COLOUR_NODE* colour_nodes;
uint8_t* palette_hls;

namespace {

constexpr int kHlsBytes = 768;
// The walk has tried every cell it can reach once its offsets pass +-8 (k = 16 x 7 + 15).
constexpr int kWalkLast = 16 * 7 + 15;
constexpr int kNoDistance = 10000;

void reset_grid() {
    // The blocks lived in the memory of the machine that was reset.
    colour_grid = nullptr;
    colour_nodes = nullptr;
    palette_hls = nullptr;
}

const bool registered = (pc::Machine::on_reset(reset_grid), true);

int clamp7(int v) { return v < 0 ? 0 : v > 7 ? 7 : v; }

// The filled cell nearest to (ri, gi, bi) by squared cell distance (the lowest cell number among
// equals), for a cell that the walk could not fill; NULL when no cell is filled.
COLOUR_NODE* nearest_filled_cell(int ri, int gi, int bi) {
    COLOUR_NODE* best = nullptr;
    int best_d = 1 << 30;
    for (int c = 0; c < kGridCells; ++c) {
        if (colour_grid[c] == nullptr) continue;
        const int dr = (c >> 6) - ri, dg = ((c >> 3) & 7) - gi, db = (c & 7) - bi;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best_d) {
            best_d = d;
            best = colour_grid[c];
        }
    }
    return best;
}

void fill_empty_cell(int cell) {
    const int ri = cell >> 6, gi = (cell >> 3) & 7, bi = cell & 7;
    int dr = 0, dg = 0, db = 0;
    for (int k = 1; k <= kWalkLast + 1; ++k) {
        COLOUR_NODE* list = colour_grid[clamp7(ri + dr) * 64 + clamp7(gi + dg) * 8 + clamp7(bi + db)];
        if (list != nullptr) {
            colour_grid[cell] = list;
            return;
        }
        if (k <= kWalkLast) walk_offsets(k, &dr, &dg, &db);
    }
    colour_grid[cell] = nearest_filled_cell(ri, gi, bi);
}

// Distance of palette entry `index` to (h, l, s); kNoDistance + 1 when skipped for its lightness.
int distance_to(int index, int h, int l, int s, bool skip_far) {
    const uint8_t* e = palette_hls + 3 * index;
    int dh = std::abs(e[0] - h);
    if (dh > 128) dh = 256 - dh;
    const int dl = std::abs(e[1] - l);
    if (skip_far && dl > 63) return kNoDistance + 1;
    return 2 * dh + 2 * std::abs(e[2] - s) + dl;
}

}  // namespace

void rgb_to_hls(int16_t* hue, int16_t* lightness, int16_t* saturation, int16_t r, int16_t g, int16_t b) {
    const int32_t mx = std::max<int32_t>(r, std::max<int32_t>(g, b));
    const int32_t mn = std::min<int32_t>(r, std::min<int32_t>(g, b));
    int32_t l = (mx + mn) / 2, h = 0, s = 0;
    if (mx != mn) {
        const int32_t range = mx - mn;
        const int32_t d = l < 128 ? mx + mn : 510 - mx - mn;
        s = d != 0 ? 255 * range / d : 255;
        const int32_t rc = mx - r, gc = mx - g, bc = mx - b;
        if (r == mx) h = (bc - gc) * 43 / range;
        if (g == mx) h = (rc - bc) * 43 / range + 85;
        if (b == mx) h = (gc - rc) * 43 / range + 171;
        if (h < 0) h += 255;
    }
    *hue = int16_t(h > 255 ? 255 : h);
    *lightness = int16_t(l > 255 ? 255 : l);
    *saturation = int16_t(s > 255 ? 255 : s);
}

int colour_cell(int r, int g, int b) { return ((r >> 5) & 7) * 64 + ((g >> 5) & 7) * 8 + ((b >> 5) & 7); }

void walk_offsets(int k, int* dr, int* dg, int* db) {
    const int v = (k & 8) ? k / 16 + 1 : -(k / 16) - 1;
    if (k & 1) *db = v;
    if (k & 2) *dr = v;
    if (k & 4) *dg = v;
}

void build_colour_grid() {
    if (info.colors > 256) return;
    const int count = info.colors;
    colour_grid = static_cast<COLOUR_NODE**>(dos::calloc(kGridCells, sizeof(COLOUR_NODE*)));
    colour_nodes = count > 0 ? static_cast<COLOUR_NODE*>(dos::calloc(size_t(count), sizeof(COLOUR_NODE))) : nullptr;
    palette_hls = static_cast<uint8_t*>(dos::calloc(kHlsBytes, 1));
    if (colour_grid == nullptr || colour_nodes == nullptr || palette_hls == nullptr) {
        if (colour_grid) dos::free(colour_grid);
        if (colour_nodes) dos::free(colour_nodes);
        if (palette_hls) dos::free(palette_hls);
        reset_grid();
        return;
    }
    COLOUR_NODE* last[kGridCells] = {};
    for (int i = 0; i < count; ++i) {
        COLOUR_NODE* node = &colour_nodes[i];
        node->index = int16_t(i);
        const int16_t r = saved_palette[i][0] & 0xFE, g = saved_palette[i][1] & 0xFE, b = saved_palette[i][2] & 0xFE;
        int16_t h, l, s;
        rgb_to_hls(&h, &l, &s, r, g, b);
        palette_hls[3 * i] = uint8_t(h);
        palette_hls[3 * i + 1] = uint8_t(l);
        palette_hls[3 * i + 2] = uint8_t(s);
        const int cell = colour_cell(r, g, b);
        if (last[cell]) last[cell]->next = node;
        else colour_grid[cell] = node;
        last[cell] = node;
    }
    for (int cell = 0; cell < kGridCells; ++cell)
        if (colour_grid[cell] == nullptr) fill_empty_cell(cell);
}

void free_colour_grid() {
    if (info.colors > 256) return;
    if (colour_grid) dos::free(colour_grid);
    if (colour_nodes) dos::free(colour_nodes);
    if (palette_hls) dos::free(palette_hls);
    reset_grid();
}

int16_t nearest_palette_index(int16_t r, int16_t g, int16_t b) {
    if (colour_grid == nullptr || colour_nodes == nullptr) return 0;
    r &= 0xFE;
    g &= 0xFE;
    b &= 0xFE;
    int16_t h, l, s;
    rgb_to_hls(&h, &l, &s, r, g, b);
    const COLOUR_NODE* list = colour_grid[colour_cell(r, g, b)];
    int best = kNoDistance;
    int16_t result = 0;
    for (int pass = 0; pass < 2 && best == kNoDistance; ++pass) {
        for (const COLOUR_NODE* n = list; n != nullptr; n = n->next) {
            const int d = distance_to(n->index, h, l, s, pass == 0);
            if (d < best) {
                best = d;
                result = n->index;
            }
        }
    }
    return result;
}

void set_nearest_colour(RGB16 colour) {
    gr_library(GR_SET_COLOR, int(nearest_palette_index(int16_t(colour.r >> 8), int16_t(colour.g >> 8),
                                                       int16_t(colour.b >> 8))));
}

}  // namespace surfedit
