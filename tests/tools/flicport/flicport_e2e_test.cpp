// The built flicport program as a subprocess, checked with independent decoders: the flic files it
// writes from ROV animations are decoded by ffmpeg and Pillow, and flic files built by hand (with
// the chunk kinds other programs write) become ROV animations whose images equal ffmpeg's frames.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/flic_fixture.h"
#include "tests/support/rov_reader.h"
#include "tests/support/rov_writer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using flictest::Bytes;
using flictest::Image;
using rovtest::Pix;

struct Outcome {
    int code = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Outcome flicport(const fs::path& dir, const std::string& args, const std::string& machine = "") {
    std::string cmd = "cd '" + dir.string() + "' && ";
    if (!machine.empty()) cmd += "ROVKIT_MACHINE='" + machine + "' ";
    cmd += "'" + std::string(ROVKIT_BIN_DIR) + "/flicport' " + args + " >out.txt 2>err.txt";
    int st = std::system(cmd.c_str());
    Outcome r;
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(dir / "out.txt");
    r.err = slurp(dir / "err.txt");
    return r;
}

bool have_ffmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

struct FlicportE2e : testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = testdir::scratch(std::string("flicport_") + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string at(const std::string& leaf) const { return (dir / leaf).string(); }
};

// A 256-colour palette, different for each seed.
std::vector<uint8_t> palette(unsigned seed) {
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 768; ++i) p[size_t(i)] = uint8_t((i * 7 + seed * 31 + (i / 3) * 13) & 0xFF);
    return p;
}

// Images of one animation in the mode's size: noise, a moving bar, a stripe pattern of single
// pixels, a flat screen, and the changes in between small and large.
std::vector<Pix> pictures(int w, int h, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Pix> out;
    Pix p(w, h, 256, 3);
    for (int k = 0; k < count; ++k) {
        switch (k % 4) {
        case 0:
            for (int y = h / 4; y < h / 2; ++y)
                for (int x = 0; x < w; ++x) p.at(x, y) = uint16_t(rng() & 0xFF);
            break;
        case 1:
            for (int y = 0; y < h; ++y)
                for (int x = 8 * k; x < 8 * k + 24 && x < w; ++x) p.at(x, y) = uint16_t(200 + k);
            break;
        case 2:
            for (int y = 0; y < h; y += 3)
                for (int x = 0; x < w; ++x) p.at(x, y) = uint16_t((x & 1) ? 17 : (x * 5 + y) & 0xFF);
            break;
        default:
            p.at(w - 1, h - 1) = uint16_t(k);
            p.at(0, 0) = uint16_t(k + 1);
            break;
        }
        out.push_back(p);
    }
    return out;
}

Image as_image(const Pix& p) {
    Image im(p.w, p.h);
    for (size_t i = 0; i < p.v.size(); ++i) im.v[i] = uint8_t(p.v[i]);
    return im;
}

// A ROV animation of these images in `mode`, with a palette chunk in the prologue and, when
// `second` is not empty, a palette change at image 2.
Bytes rov_of(const std::vector<Pix>& images, int mode, uint16_t delay, const std::vector<uint8_t>& first,
             const std::vector<uint8_t>& second) {
    std::vector<Bytes> settings(images.size());
    settings[0] = rovtest::ch_palette(first);
    if (!second.empty() && images.size() > 2) settings[2] = rovtest::ch_palette(second);
    rovtest::RovFile f = rovtest::make_animation(images, settings);
    f.mode = uint8_t(mode);
    f.delay = delay;
    return f.build();
}

// -r on ROV files of the 320 x 200 and 640 x 400 modes: FLI and FLC files that ffmpeg decodes to
// the ROV's images and palettes frame for frame, ring frame (back to image 1) included, and that
// Pillow reads to the same indices; the header counts the images, the file holds one frame more.
TEST_F(FlicportE2e, FlicFilesDecodeToTheRovImages) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    struct Case {
        int mode, w, h;
        const char* rov;
        const char* flic;
        uint16_t magic;
        uint32_t speed;
    };
    const Case cases[] = {
        {7, 320, 200, "LOW.ROV", "LOW.fli", 0xAF11, 3},
        {13, 640, 400, "WIDE.ROV", "WIDE.flc", 0xAF12, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rov);
        const auto images = pictures(c.w, c.h, 6, unsigned(c.mode));
        const auto pal1 = palette(1), pal2 = palette(2);
        rovtest::write_file(at(c.rov), rov_of(images, c.mode, 3, pal1, pal2));
        Outcome r = flicport(dir, std::string("-r ") + c.rov);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        ASSERT_TRUE(fs::exists(dir / c.flic)) << r.out;

        Bytes file = flictest::load(at(c.flic));
        flictest::FlicInfo fi;
        ASSERT_EQ(flictest::read_structure(file, fi), "");
        EXPECT_EQ(fi.magic, c.magic);
        EXPECT_EQ(fi.frames, images.size());
        EXPECT_EQ(fi.list.size(), images.size() + 1);
        EXPECT_EQ(fi.size, file.size());
        EXPECT_EQ(fi.flags, 3);
        EXPECT_EQ(fi.speed, c.speed);
        EXPECT_EQ(fi.width, c.w);
        EXPECT_EQ(fi.height, c.h);

        auto frames = flictest::ffmpeg_decode(at(c.flic), c.w, c.h);
        ASSERT_EQ(frames.size(), images.size() + 1);
        for (size_t k = 0; k <= images.size(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            const size_t src = k < images.size() ? k : 0;
            EXPECT_TRUE(frames[k].image == as_image(images[src]));
            std::vector<uint8_t> want = src >= 2 ? pal2 : pal1;
            if (c.magic == 0xAF11)   // COLOR_64 keeps six bits; ffmpeg widens them again
                for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t((want[i] >> 2) << 2 | (want[i] >> 6));
            EXPECT_TRUE(frames[k].palette == want);
        }

        auto pil = flictest::pillow_decode(at(c.flic));
        ASSERT_EQ(pil.size(), images.size());
        for (size_t k = 0; k < images.size(); ++k) EXPECT_TRUE(pil[k].image == as_image(images[k])) << k;
    }
}

// The word delta's 16-bit packet count: 1280-wide lines of alternating one-unit literals and
// four-unit runs need 256 packets and more in one line.
TEST_F(FlicportE2e, WideLinesWithManyPackets) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const int w = 1280, h = 1024;
    std::vector<Pix> images(2, Pix(w, h, 256, 0));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < w; x += 10) {
            images[1].at(x, y) = uint16_t(1 + (x / 10) % 200);
            images[1].at(x + 1, y) = uint16_t(2 + (x / 10) % 200);
            for (int i = 2; i < 10; ++i) images[1].at(x + i, y) = 250;
        }
    rovtest::write_file(at("BIG.ROV"), rov_of(images, 20, 2, palette(4), {}));
    Outcome r = flicport(dir, "-r BIG.ROV");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    auto frames = flictest::ffmpeg_decode(at("BIG.flc"), w, h);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[1].image == as_image(images[1]));
    EXPECT_TRUE(frames[2].image == as_image(images[0]));
}

// Flic files as other programs write them, converted into ROV files: each ROV image (in the flic's
// area, top-left) equals ffmpeg's frame of the same flic.
TEST_F(FlicportE2e, HandBuiltFlicsConvertToWhatFfmpegDecodes) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::mt19937 rng(7);
    const int w = 64, h = 40;
    Image a(w, h), b(w, h), c(w, h), d(w, h);
    for (auto& v : a.v) v = uint8_t(rng() % 7);
    b = a;
    for (int y = 5; y < 20; ++y)
        for (int x = 10; x < 50; ++x) b.at(x, y) = uint8_t(40 + (x + y) % 5);
    c = b;
    for (int x = 0; x < w; ++x) c.at(x, 33) = uint8_t(x);
    d = c;
    for (int y = 0; y < h; y += 7)
        for (int x = 3; x < w; x += 9) d.at(x, y) = 99;
    const auto pal = palette(9);
    // FLC: padded COLOR_256 (an odd body), BRUN with packet count 0, DELTA_FLC with skip words and
    // runs, a prefix frame, an unknown chunk, a frame of no chunks, a colour change.
    std::vector<uint8_t> small = {10, 20, 30, 40, 50, 60, 70, 80, 90};   // 3 entries: odd body
    Bytes flc = flictest::flic(0xAF12, w, h, 70,
        {flictest::frame({}, 0xF100),
         flictest::frame({flictest::chunk(4, flictest::full_palette(pal, false)),
                          flictest::chunk(4, flictest::color_body({{5, small}})),
                          flictest::chunk(15, flictest::brun_body(a, 0))}),
         flictest::frame({flictest::chunk(18, Bytes(100, 1)), flictest::chunk(7, flictest::delta_flc_body(a, b))}),
         flictest::frame({}),
         flictest::frame({flictest::chunk(7, flictest::delta_flc_body(b, c))}),
         flictest::frame({flictest::chunk(4, flictest::color_body({{200, small}})),
                          flictest::chunk(7, flictest::delta_flc_body(c, d))})},
        5);
    // FLI: COLOR_64, BRUN with wrapped counts, LC deltas, a BLACK frame, a COPY frame.
    Bytes fli = flictest::flic(0xAF11, w, h, 5,
        {flictest::frame({flictest::chunk(11, flictest::full_palette(pal, true)),
                          flictest::chunk(15, flictest::brun_body(a, 255))}),
         flictest::frame({flictest::chunk(12, flictest::lc_body(a, b))}),
         flictest::frame({flictest::chunk(12, flictest::lc_body(b, c))}),
         flictest::frame({flictest::chunk(13, {})}),
         flictest::frame({flictest::chunk(16, flictest::copy_body(d))})});
    struct Case {
        const char* name;
        Bytes* bytes;
        size_t frames;
        uint16_t delay;
    };
    for (Case cs : {Case{"HAND.FLC", &flc, 5, 5}, Case{"OLD.FLI", &fli, 5, 5}}) {
        SCOPED_TRACE(cs.name);
        flictest::save(at(cs.name), *cs.bytes);
        auto want = flictest::ffmpeg_decode(at(cs.name), w, h);
        ASSERT_GE(want.size(), cs.frames);
        Outcome r = flicport(dir, cs.name);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        std::string rov = std::string(cs.name).substr(0, std::string(cs.name).find('.')) + ".rov";
        rovcheck::Animation an;
        ASSERT_EQ(rovcheck::read_rov_file(at(rov), an), "");
        EXPECT_EQ(an.mode, 7);
        EXPECT_EQ(an.delay, cs.delay);
        EXPECT_EQ(an.hints, 0x8000);
        ASSERT_EQ(an.images.size(), cs.frames);
        for (size_t k = 0; k < cs.frames; ++k) {
            Image got(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) got.at(x, y) = uint8_t(an.images[k][size_t(y) * an.width + x]);
            EXPECT_TRUE(got == want[k].image) << "frame " << k;
        }
        // The palette of image 1 is the flic's first palette.
        ASSERT_GE(an.palette.size(), 768u);
        // (COLOR_64 components are taken times 4; ffmpeg also repeats their top bits below.)
        std::vector<uint8_t> p1(an.palette.begin(), an.palette.begin() + 768), w0 = want[0].palette;
        if (cs.bytes == &fli)
            for (uint8_t& v : w0) v = uint8_t(v & 0xFC);
        EXPECT_TRUE(p1 == w0);
    }
}

// ROV -> flic -> ROV keeps every image; the delay comes back (FLC: x 14 ms, then / 14).
TEST_F(FlicportE2e, RoundTripKeepsEveryImage) {
    for (int mode : {7, 14}) {
        SCOPED_TRACE(mode);
        const int w = mode == 7 ? 320 : 640, h = mode == 7 ? 200 : 480;
        const auto images = pictures(w, h, 5, 40u + unsigned(mode));
        rovtest::write_file(at("SRC.ROV"), rov_of(images, mode, 6, palette(3), palette(5)));
        ASSERT_EQ(flicport(dir, "-r SRC.ROV").code, 0);
        const std::string flic = mode == 7 ? "SRC.fli" : "SRC.flc";
        fs::rename(dir / flic, dir / ("BACK" + flic.substr(3)));
        Outcome r = flicport(dir, "BACK" + flic.substr(3));
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        rovcheck::Animation an;
        ASSERT_EQ(rovcheck::read_rov_file(at("BACK.rov"), an), "");
        EXPECT_EQ(an.delay, 6);
        ASSERT_EQ(an.images.size(), images.size());
        for (size_t k = 0; k < images.size(); ++k) EXPECT_TRUE(an.images[k] == images[k].v) << k;
    }
}

// Flic files damaged in the ways the review lists end with "Corrupted Flic File" (or the ruled
// message) and a non-zero exit code, never a crash.
TEST_F(FlicportE2e, HostileFlicsFailCleanly) {
    const int w = 32, h = 16;
    Image a(w, h, 1), b(w, h, 1);
    b.at(3, 3) = 9;
    Bytes good1 = flictest::frame({flictest::chunk(15, flictest::brun_body(a))});
    Bytes lc_far;   // LC starting past the flic's height
    lc_far.insert(lc_far.end(), {60, 0, 1, 0, 1, 0, 1, 5});
    Bytes lc_wide = {0, 0, 1, 0, 1, 250, 100};   // a packet past the row
    lc_wide.resize(lc_wide.size() + 100, 3);
    Bytes flc_skip = {1, 0, 0xEC, 0xFF, 0, 0};  // skip 20 lines of a 16-line flic
    Bytes zero_frame = {0, 0, 0, 0, 0xFA, 0xF1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes cut = flictest::frame({flictest::chunk(12, flictest::lc_body(a, b))});
    cut.resize(cut.size() - 3);
    struct Case {
        const char* what;
        Bytes second;
    };
    const Case cases[] = {
        {"lc past the height", flictest::frame({flictest::chunk(12, lc_far)})},
        {"packet past the row", flictest::frame({flictest::chunk(12, lc_wide)})},
        {"skip past the height", flictest::frame({flictest::chunk(7, flc_skip)})},
        {"frame size 0", zero_frame},
        {"cut frame", cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        flictest::save(at("BAD.FLC"), flictest::flic(0xAF12, w, h, 28, {good1, c.second}));
        flictest::save(at("BAD.rov"), Bytes{'o', 'l', 'd'});
        Outcome r = flicport(dir, "BAD.FLC");
        EXPECT_NE(r.code, 0);
        EXPECT_EQ(r.err, "Corrupted Flic File\n");
        EXPECT_EQ(flictest::load(at("BAD.rov")), (Bytes{'o', 'l', 'd'}));
        fs::remove(dir / "BAD.rov");
    }
    // A bad first frame, a cut header, and the wrong magic.
    flictest::save(at("BAD.FLC"), flictest::flic(0xAF12, w, h, 28, {zero_frame}));
    EXPECT_EQ(flicport(dir, "BAD.FLC").err, "Corrupted Flic File\n");
    flictest::save(at("BAD.FLC"), Bytes(100, 0));
    Outcome r = flicport(dir, "BAD.FLC");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Flic Header Read Error\n");
    Bytes notflic = flictest::flic(0x1234, w, h, 28, {good1});
    flictest::save(at("BAD.FLC"), notflic);
    r = flicport(dir, "BAD.FLC");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Not a Flic File!\n");
}

// The command line: usage, switches, names, modes, speeds and the refusals.
TEST_F(FlicportE2e, CommandLine) {
    const Image a(32, 16, 2);
    auto one = [&](uint16_t magic, int w, int h, uint32_t speed, int count = -1) {
        Image im(w, h, 2);
        return flictest::flic(magic, w, h, speed,
                              {flictest::frame({flictest::chunk(15, flictest::brun_body(im))})}, count);
    };
    Outcome r = flicport(dir, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Usage:    flicport [-option] filename[.ext]\n"), std::string::npos);
    EXPECT_NE(r.out.find("   -r     Convert from .ROV file to Flick file\n"), std::string::npos);
    EXPECT_EQ(flicport(dir, "-r").code, 0);

    // a converts, b is not a flic.
    flictest::save(at("A.FLC"), one(0xAF12, 32, 16, 28));
    flictest::save(at("B.FLC"), Bytes(200, 7));
    r = flicport(dir, "A B");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(fs::exists(dir / "A.rov"));
    EXPECT_EQ(r.err, "Not a Flic File!\n");
    r = flicport(dir, "MISSING");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Couldn't open Flic file 'MISSING'\n");

    // x.flc when only x.fli exists.
    flictest::save(at("X.fli"), one(0xAF11, 32, 16, 5));
    EXPECT_EQ(flicport(dir, "X.flc").code, 0);
    EXPECT_TRUE(fs::exists(dir / "X.rov"));

    // Modes by size, speeds, hints, a frame count of 0.
    struct Size {
        int w, h;
        uint16_t magic;
        uint32_t speed;
        int count;
        int mode;
        uint16_t delay;
    };
    for (Size s : {Size{640, 350, 0xAF12, 70, -1, 13, 5}, Size{640, 401, 0xAF12, 10, -1, 14, 1},
                   Size{320, 200, 0xAF11, 5, -1, 7, 5}, Size{100, 100, 0xAF11, 0, 0, 7, 1},
                   Size{800, 10, 0xAF12, 100, -1, 16, 7}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        flictest::save(at("S.FLC"), one(s.magic, s.w, s.h, s.speed, s.count));
        r = flicport(dir, "S");
        ASSERT_EQ(r.code, 0) << r.err;
        rovcheck::Animation an;
        ASSERT_EQ(rovcheck::read_rov_file(at("S.rov"), an), "");
        EXPECT_EQ(an.mode, s.mode);
        EXPECT_EQ(an.delay, s.delay);
        EXPECT_EQ(an.hints, 0x8000);
        EXPECT_EQ(an.images.size(), 1u);
    }
    flictest::save(at("S.FLC"), one(0xAF12, 1281, 10, 28));
    r = flicport(dir, "S");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Invalid video mode\n");
    // Without VESA the 640 x 400 mode is missing: no larger mode is taken instead.
    flictest::save(at("S.FLC"), one(0xAF12, 640, 350, 28));
    r = flicport(dir, "S", "vesa=off,et4000=0");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Invalid video mode\n");

    // -r: a 32768-colour ROV, a missing one, the names of modes 6 and 7, a flic that cannot be made.
    std::vector<Pix> hi(2, Pix(64, 32, 32768, 0x1234));
    rovtest::RovFile hf = rovtest::make_animation(hi);
    hf.mode = 26;
    rovtest::write_file(at("HI.ROV"), hf.build());
    rovtest::write_file(at("LOW6.ROV"), rov_of({Pix(320, 200, 256, 1), Pix(320, 200, 256, 2)}, 6, 2, palette(1), {}));
    rovtest::write_file(at("LOW7.ROV"), rov_of({Pix(320, 200, 256, 1), Pix(320, 200, 256, 2)}, 7, 2, palette(1), {}));
    rovtest::write_file(at("SAME.flc"), rov_of({Pix(640, 400, 256, 1)}, 13, 2, palette(1), {}));
    fs::create_directories(dir / "DIRNAME.flc");
    rovtest::write_file(at("DIRNAME.ROV"), rov_of({Pix(640, 400, 256, 1)}, 13, 2, palette(1), {}));
    r = flicport(dir, "-r HI NONE LOW6 LOW7 SAME.flc DIRNAME");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Invalid Video Mode for Conversion to Flic File\n"), std::string::npos);
    EXPECT_NE(r.out.find("Couldn't open ROV file 'NONE'\n"), std::string::npos);
    // A directory holds the output's name: the finished flic cannot take it and is removed.
    EXPECT_NE(r.out.find("Error writing Flic file, disk full?\n"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir / "DIRNAME.flc"));
    EXPECT_NE(r.err.find("Output file 'SAME.flc' is the input file\n"), std::string::npos);
    // Mode 6 is never available on this machine (the adapter shows mode 7 for 320 x 200).
    EXPECT_NE(r.out.find("Your display adapter does not support the necessary graphics mode to\n"
                         "process this animation.\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "LOW6.fli"));
    EXPECT_FALSE(fs::exists(dir / "LOW6.flc"));
    EXPECT_GT(fs::file_size(dir / "SAME.flc"), 26u);
    flictest::FlicInfo fi;
    ASSERT_EQ(flictest::read_structure(flictest::load(at("LOW7.fli")), fi), "");
    EXPECT_EQ(fi.magic, 0xAF11);

    // Each file starts from a black palette: the second flic sets only entries 0-2.
    auto coloured = [&](const Bytes& colours) {
        return flictest::flic(0xAF12, 32, 16, 28,
            {flictest::frame({flictest::chunk(4, colours), flictest::chunk(15, flictest::brun_body(Image(32, 16, 2)))})});
    };
    flictest::save(at("P1.FLC"), coloured(flictest::full_palette(palette(6), false)));
    flictest::save(at("P2.FLC"), coloured(flictest::color_body({{0, {1, 2, 3, 4, 5, 6, 7, 8, 9}}})));
    ASSERT_EQ(flicport(dir, "P1 P2").code, 0);
    rovcheck::Animation p1, p2;
    ASSERT_EQ(rovcheck::read_rov_file(at("P1.rov"), p1), "");
    ASSERT_EQ(rovcheck::read_rov_file(at("P2.rov"), p2), "");
    ASSERT_GE(p1.palette.size(), 768u);
    EXPECT_TRUE(std::vector<uint8_t>(p1.palette.begin(), p1.palette.begin() + 768) == palette(6));
    ASSERT_GE(p2.palette.size(), 768u);
    EXPECT_EQ(p2.palette[8], 9);
    EXPECT_TRUE(std::vector<uint8_t>(p2.palette.begin() + 9, p2.palette.begin() + 768) == std::vector<uint8_t>(759, 0));

    // A ROV with a damaged magic word, and one cut short: the conversion fails, no flic is left.
    Bytes damaged = rov_of(pictures(640, 400, 3, 8), 13, 2, palette(1), {});
    Bytes cut_rov(damaged.begin(), damaged.begin() + long(damaged.size() / 2));
    damaged[0] = 'X';
    rovtest::write_file(at("DAMAGED.ROV"), damaged);
    rovtest::write_file(at("CUT.ROV"), cut_rov);
    for (const char* name : {"DAMAGED", "CUT"}) {
        r = flicport(dir, std::string("-r ") + name);
        EXPECT_EQ(r.code, 1) << name;
        EXPECT_EQ(r.out, "Unable to load animation file\n") << name;
        EXPECT_FALSE(fs::exists(dir / (std::string(name) + ".flc"))) << name;
    }

    // A flic named like its output is refused, never truncated.
    flictest::save(at("LOOP.rov"), one(0xAF12, 32, 16, 28));
    const uintmax_t before = fs::file_size(dir / "LOOP.rov");
    r = flicport(dir, "LOOP.rov");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(fs::file_size(dir / "LOOP.rov"), before);
}

}  // namespace
