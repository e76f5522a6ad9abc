// The Targa converters' pure parts: the dither generator and tables, rgbvary, the 15-bit pixel and
// the batch-line name reader.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tools/targa/targa.h"

namespace {

TEST(Dither, TablesFromTheFixedGenerator) {
    jitter_init();
    const int ux[] = {346, 130, 742, 66}, uy[] = {536, 557, 22, 845}, ir[] = {22, 535, 135, 664};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(int(uranx[i] * 1024), ux[i]) << i;
        EXPECT_EQ(int(urany[i] * 1024), uy[i]) << i;
        EXPECT_EQ(irand[i], ir[i]) << i;
    }
    EXPECT_EQ(irand[1023], 886);
    // A second set-up gives the same tables (the dither is the same in every run).
    float first = uranx[500];
    jitter_init();
    EXPECT_EQ(uranx[500], first);

    // Over the 1024 uranx entries the threshold t takes each value 0..8 about 1024 / 9 times.
    int hist[9] = {};
    for (float u : uranx) ++hist[int(u * 9.0)];
    for (int t = 0; t < 9; ++t) {
        EXPECT_GT(hist[t], 80) << t;
        EXPECT_LT(hist[t], 145) << t;
    }
}

uint16_t dithered(uint8_t b, uint8_t g, uint8_t r, int x, int y) {
    uint8_t p[3] = {b, g, r};
    rgbvary(p, 0, x, y);
    return targa_pixel15(p);
}

TEST(Dither, FifteenBitResultsOfKnownPixels) {
    jitter_init();
    struct Case {
        int x, y;
        std::array<uint16_t, 6> want;  // for (0,0,0) (3,3,3) (7,7,7) (100,150,200) (247,247,247) (255,255,255)
    } cases[] = {
        {0, 0, {0x0001, 0x0001, 0x0421, 0x666D, 0x7FFF, 0x7FFF}},
        {5, 7, {0x0000, 0x0001, 0x0401, 0x664D, 0x7FDF, 0x7FFF}},
        {639, 479, {0x0000, 0x0420, 0x0421, 0x666D, 0x7FFF, 0x7FFF}},
    };
    const uint8_t px[6][3] = {{0, 0, 0}, {3, 3, 3}, {7, 7, 7}, {100, 150, 200}, {247, 247, 247}, {255, 255, 255}};
    for (const Case& c : cases)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(dithered(px[i][0], px[i][1], px[i][2], c.x, c.y), c.want[size_t(i)])
                << "(" << c.x << "," << c.y << ") pixel " << i;
    // Bytes of 248 or more give 31 whatever the threshold; the plain 15-bit packing.
    EXPECT_EQ(dithered(248, 250, 255, 123, 45), 0x7FFF);
    const uint8_t bgr[3] = {0x08, 0x10, 0xF8};
    EXPECT_EQ(targa_pixel15(bgr), uint16_t((31 << 10) | (2 << 5) | 1));
}

// The row form of the dither gives what rgbvary and targa_pixel15 give pixel by pixel: every byte
// value in every channel, rows on both sides of the 256-row repeat of the thresholds, short rows.
TEST(Dither, RowFormEqualsThePixelForm) {
    jitter_init();
    std::vector<uint8_t> row(640 * 3);
    for (int y : {0, 1, 255, 256, 300, 479, 1000}) {
        for (int shift = 0; shift < 256; shift += 37) {
            for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 + size_t(shift) + size_t(y));
            for (int n : {640, 333, 1}) {
                uint16_t got[640];
                dither_row15(row.data(), n, y, got);
                for (int x = 0; x < n; ++x)
                    ASSERT_EQ(got[x], dithered(row[size_t(x) * 3], row[size_t(x) * 3 + 1], row[size_t(x) * 3 + 2], x, y))
                        << "x " << x << " y " << y << " n " << n;
            }
        }
    }
}

// An independent model of the generator and the dither, in Python, checked against rgbvary over a
// spread of positions and byte values.
TEST(Dither, AgreesWithAnIndependentModel) {
    const char* script = R"PY(
s = 1
def nxt():
    global s
    s = (s * 22695477 + 1) & 0xFFFFFFFF
    return (s >> 16) & 0x7FFF
ux = [(nxt() % 1024) / 1024.0 for i in range(1024)]
uy = [(nxt() % 1024) / 1024.0 for i in range(1024)]
ir = [nxt() % 1024 for i in range(1024)]
out = []
for i in range(4000):
    x = (i * 37) % 640
    y = (i * 91) % 480
    v = (i * 53) % 256
    c = i % 3
    if v < 248:
        k = (x + 4 * y + ir[(x + c) % 1024]) % 1024
        t = int(ux[k] * 9.0)
        if v % 8 >= t:
            v += 8
        v &= 0xF8
    out.append(str(v))
print(' '.join(out))
)PY";
    std::string path = ::testing::TempDir() + "dither_model.py";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script, f);
    std::fclose(f);
    std::string cmd = std::string(ROVKIT_HOST_PYTHON) + " " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    ASSERT_EQ(pclose(p), 0);
    std::istringstream in(text);
    jitter_init();
    for (int i = 0; i < 4000; ++i) {
        int want = -1;
        in >> want;
        int x = (i * 37) % 640, y = (i * 91) % 480, v = (i * 53) % 256, c = i % 3;
        uint8_t px[3] = {0, 0, 0};
        px[c] = uint8_t(v);
        rgbvary(px, 0, x, y);
        ASSERT_EQ(int(px[c]), want) << "case " << i;
    }
}

TEST(BatchLine, TakesTheOutputName) {
    struct Case {
        const char* line;
        const char* name;
    } cases[] = {
        {"povray +iscene.pov -oframe007.tga\n", "frame007.tga"},
        {"povray +iscene.pov -oframe007.tga\r\n", "frame007.tga"},
        {"povray +iscene.pov -oframe007.tga", "frame007.tga"},
        {"rem x\n", ""},
        {"x -Ofoo\n", ""},
        {"-o\n", ""},
        {"-oa.tga\n", "a.tga"},
        {"+ia-ob.pov -ox.tga\n", "x.tga"},
        {"povray +ibox-orbit.pov +FT -D -oframe1.tga +w320\n", "frame1.tga"},
        {"povray\t-oC:\\POV\\F1.TGA\n", "C:\\POV\\F1.TGA"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char line[BATCH_LINE_SIZE];
        std::snprintf(line, sizeof line, "%s", c.line);
        get_bat_tganame(line);
        EXPECT_STREQ(line, c.name) << "line: " << c.line;
    }
}

}  // namespace
