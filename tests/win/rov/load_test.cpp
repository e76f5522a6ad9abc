// Opening, loading and stepping through animations: result codes, the loading passes on file and
// memory sources, key frames in every colour count, the DIB layout, palettes, and the XOR property.
#include <cstring>
#include <random>

#include "tests/win/rov/rov_fixture.h"
#include "win/rov/rov_internal.h"

using namespace rovtest;

namespace {

// Images that change in up to `most_changes` random pixels from one to the next.
std::vector<Pix> random_sequence(int w, int h, uint32_t colors, int count, unsigned seed, int most_changes = 30) {
    std::mt19937 rng(seed);
    const uint32_t mask = colors > 256 ? 0x7FFF : colors - 1;
    std::vector<Pix> seq;
    Pix p(w, h, colors);
    for (auto& v : p.v) v = uint16_t(rng() & mask);
    seq.push_back(p);
    for (int k = 1; k < count; ++k) {
        Pix n = seq.back();
        const int changes = int(rng() % unsigned(most_changes));
        for (int i = 0; i < changes; ++i) n.at(int(rng() % w), int(rng() % h)) = uint16_t(rng() & mask);
        if (k % 3 == 0) n.at(0, h - 1) ^= 1;  // the bottom row changes too
        seq.push_back(n);
    }
    return seq;
}

std::vector<uint8_t> grey_ramp(int n) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < n; ++i) rgb.insert(rgb.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    return rgb;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ROVOPEN results.

class OpenTest : public RovTest {};

TEST_F(OpenTest, ResultCodes) {
    Pix img(4, 2, 256, 1);
    RovFile good = make_animation({img, img});
    Bytes ok = good.build();
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        Bytes b = ok;
        for (size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
        return b;
    };
    RovFile v5 = make_animation({Pix(32, 4, 256, 1), Pix(32, 4, 256, 2)});
    v5.version = 5;
    v5.mode = 3;
    RovFile chan1 = good;
    chan1.prologue = ch_sound(1, 0);
    RovFile cut_loop = good;
    cut_loop.key = false;
    cut_loop.prologue = {10, 3, 0, 1};  // flags LOOP_JUMP|LOOP_COUNT, then the target cut short
    const Bytes cut_file = cut_loop.build();
    struct Case {
        const char* what;
        Bytes file;
        bool memory;
        int result;
    };
    const Case cases[] = {
        {"valid file", ok, false, 0},
        {"valid memory image", ok, true, 0},
        {"shorter than a header", Bytes(ok.begin(), ok.begin() + 25), false, -2},
        {"memory shorter than a header", Bytes(ok.begin(), ok.begin() + 25), true, -2},
        {"wrong magic", patched(0, {'R', 'X'}), false, -4},
        {"version 4", patched(3, {4}), false, -4},
        {"version 5 memory image", v5.build(), true, -4},
        {"version 5 of an unknown mode", v5.build(), false, -4},
        {"width 0", patched(12, {0, 0}), false, -4},
        {"height 0", patched(14, {0, 0}), true, -4},
        {"3 colours", patched(16, {3, 0}), false, -4},
        {"an image beyond the cap", patched(12, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0x80}), false, -4},
        {"prologue sound on channel 1", chan1.build(), false, -5},
        {"prologue loop cut short", Bytes(cut_file.begin(), cut_file.begin() + 30), false, -5},
    };
    for (const Case& c : cases) {
        const size_t blocks = win::global_blocks();
        int open_result = 99;
        memory_copy = c.file;
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        if (c.memory) {
            rec.load_flags = LOAD_FROM_MEMORY;
            rec.memory_size = uint32_t(memory_copy.size());
            open_result = ROVOPEN(hwnd, reinterpret_cast<char*>(memory_copy.data()), &rec);
        } else {
            std::string name = put("anim.rov", c.file);
            open_result = ROVOPEN(hwnd, name.data(), &rec);
        }
        EXPECT_EQ(open_result, c.result) << c.what;
        if (c.result != 0) {
            // A failed open leaves the record closed and nothing allocated.
            EXPECT_EQ(rec.is_open, 0) << c.what;
            EXPECT_EQ(ROVCLOSE(&rec), -1) << c.what;
            EXPECT_EQ(win::global_blocks(), blocks) << c.what;
        } else {
            EXPECT_EQ(ROVCLOSE(&rec), 0) << c.what;
            EXPECT_EQ(ROVCLOSE(&rec), -1) << c.what;
        }
    }
}

TEST_F(OpenTest, NamesAndDialog) {
    Pix img(4, 2, 256, 1);
    Bytes f = make_animation({img}).build();
    put("clip.rov", f);
    put("archive.tar.rov", f);
    struct Case {
        const char* name;
        int result;
    };
    // No extension: ".rov" is added; whole names are kept (no 8.3 cut); a trailing dot is kept.
    for (Case c : {Case{"C:\\clip", 0}, Case{"C:\\clip.rov", 0}, Case{"C:/clip", 0}, Case{"C:\\archive.tar.rov", 0},
                   Case{"C:\\archive", -1}, Case{"C:\\clip.", -1}, Case{"C:\\missing", -1}}) {
        std::string n = c.name;
        EXPECT_EQ(ROVOPEN(hwnd, n.data(), &rec), c.result) << c.name;
        ROVCLOSE(&rec);
    }
    std::string longname(300, 'a');
    EXPECT_EQ(ROVOPEN(hwnd, longname.data(), &rec), -1);

    win::answer_open("cancel");
    char buf[ROV_NAME_BUFFER] = "";
    EXPECT_EQ(ROVOPEN(hwnd, buf, &rec), -1);
    win::answer_open("C:\\clip.rov");
    EXPECT_EQ(ROVOPEN(hwnd, buf, &rec), 0);
    EXPECT_STRNE(buf, "");
    EXPECT_EQ(ROVCLOSE(&rec), 0);
    // What the dialog was given.
    const win::OpenFileRecord& d = win::last_open_file();
    EXPECT_EQ(d.owner, hwnd);
    EXPECT_EQ(d.instance, HINSTANCE(GetClassWord(hwnd, GCW_HMODULE)));
    EXPECT_EQ(d.filter, std::string("ROV Files (*.ROV)\0*.ROV\0All Files(*.)\0*.*\0\0", 43));
    EXPECT_EQ(d.filter_index, 1u);
    EXPECT_EQ(d.max_file, 256u);
    EXPECT_EQ(d.max_file_title, 256u);
    EXPECT_TRUE(d.has_file_title);
    EXPECT_EQ(d.file_on_entry, "");
    EXPECT_EQ(d.title, "");
    EXPECT_EQ(d.initial_dir, "C:\\");  // the current directory
    EXPECT_EQ(d.flags, DWORD(OFN_SHOWHELP | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST));
}

TEST_F(OpenTest, HeaderFieldsAndTitle) {
    Pix img(4, 2, 256, 1);
    RovFile f = make_animation({img, img});
    f.delay = 0;
    f.prologue = ch_title(std::string(50, 'T'));
    f.hints = 0x8001;
    for (bool memory : {false, true}) {
        memory_copy = f.build();
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        if (memory) {
            rec.load_flags = LOAD_FROM_MEMORY;
            rec.memory_size = uint32_t(memory_copy.size());
            ASSERT_EQ(ROVOPEN(hwnd, reinterpret_cast<char*>(memory_copy.data()), &rec), 0);
        } else {
            std::string n = put("t.rov", memory_copy);
            ASSERT_EQ(ROVOPEN(hwnd, n.data(), &rec), 0);
        }
        EXPECT_EQ(rec.header.delay, 2) << memory;
        EXPECT_EQ(rec.header.hints, 0x8001) << memory;
        EXPECT_EQ(std::string(rec.title), std::string(42, 'T')) << memory;
        EXPECT_EQ(rec.color_count, 256u);
        EXPECT_EQ(rec.dib_flags, DIB_ROWS | DIB_PAL_INDEX);
        EXPECT_EQ(rec.load_flags, uint16_t((memory ? LOAD_FROM_MEMORY : 0) | LOAD_NO_SUBCLASS));
        EXPECT_EQ(ROVCLOSE(&rec), 0);
    }
    // A version 5 file of mode 7: 320 x 200 at 256 colours, one wrap delta, no table.
    RovFile v5 = make_animation({Pix(320, 200, 256, 3)});
    v5.version = 5;
    v5.mode = 7;
    std::string n = put("old.rov", v5.build());
    ASSERT_EQ(ROVOPEN(hwnd, n.data(), &rec), 0);
    EXPECT_EQ(rec.header.width, 320);
    EXPECT_EQ(rec.header.height, 200);
    EXPECT_EQ(rec.header.colors, 256);
    EXPECT_EQ(rec.header.extra, 1);
    EXPECT_EQ(rec.header.table_offset, 0u);
    ASSERT_EQ(ROVLOAD(&rec, LOAD_NO_PROGRESS, HFILE_ERROR), 0);
    EXPECT_EQ(image(), expected_dib(Pix(320, 200, 256, 3)));
}

// ---------------------------------------------------------------------------------------------
// Loading passes and stepping.

struct PassCase {
    const char* name;
    uint16_t flags;
    bool memory;
};

class PassTest : public RovTest, public ::testing::WithParamInterface<PassCase> {};

// Every pass, from a file and from memory, reproduces every image stepping forward, and again
// stepping backward by re-applying each delta (the XOR property); the wrap delta gives image 1.
TEST_P(PassTest, StepsReproduceEveryImage) {
    const PassCase& pc = GetParam();
    // Small images, and large ones whose deltas each take several refills of the file buffer.
    struct Size { int w, h, most_changes; };
    for (Size z : {Size{37, 11, 30}, Size{320, 64, 40000}})
    for (uint32_t colors : {2u, 16u, 256u, 32768u}) {
        std::vector<Pix> seq = random_sequence(z.w, z.h, colors, 6, colors, z.most_changes);
        std::vector<Bytes> settings(seq.size());
        if (colors <= 256) settings[2] = ch_palette(grey_ramp(16));
        RovFile f = make_animation(seq, settings);
        ASSERT_EQ(open_load(f.build(), uint16_t(pc.flags | LOAD_NO_PROGRESS), pc.memory), 0) << pc.name << colors;
        EXPECT_EQ(image(), expected_dib(seq[0]));
        for (size_t k = 1; k <= seq.size(); ++k) {
            ASSERT_EQ(ROVNEXTFRAME(&rec, 0), 0);
            const Pix& want = seq[k % seq.size()];
            ASSERT_EQ(image(), expected_dib(want)) << pc.name << " colours " << colors << " step " << k;
        }
        EXPECT_EQ(rec.cur_frame, 1);
        for (size_t k = seq.size(); k >= 1; --k) {
            ASSERT_EQ(ROVPREVFRAME(&rec, 0), 0);
            ASSERT_EQ(image(), expected_dib(seq[k - 1])) << pc.name << " back " << k;
        }
        ASSERT_EQ(ROVCLOSE(&rec), 0);
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, PassTest,
                         ::testing::Values(PassCase{"memory pass", 0, false}, PassCase{"disk scan", LOAD_FROM_DISK, false},
                                           PassCase{"frame table", LOAD_USE_TABLE, false},
                                           PassCase{"memory image, memory pass", 0, true},
                                           PassCase{"memory image, disk scan", LOAD_FROM_DISK, true}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// The disk decoder and the memory decoder draw the same rectangles with the same palette flags.
TEST_F(PassTest, DiskAndMemoryDecodersAgree) {
    struct Draw {
        RECT r;
        WORD pal;
    };
    static std::vector<Draw> draws;
    std::vector<Pix> seq = random_sequence(64, 20, 256, 8, 99);
    std::vector<Bytes> settings(seq.size());
    settings[4] = ch_palette(grey_ramp(256));
    const Bytes file = make_animation(seq, settings).build();
    std::vector<std::vector<Draw>> runs;
    for (uint16_t flags : {uint16_t(0), uint16_t(LOAD_FROM_DISK)}) {
        draws.clear();
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        rec.draw_callback = [](AnimationRecord*, RECT* r, WORD pal) { draws.push_back({*r, pal}); };
        ASSERT_EQ(open_load(file, uint16_t(flags | LOAD_CUSTOM_DRAW | LOAD_NO_PROGRESS)), 0);
        rec.play_mode = PLAY_FULL_SPEED;  // no timer for these steps
        for (size_t k = 0; k < seq.size(); ++k) ROVNEXTFRAME(&rec, STEP_TIMER);
        runs.push_back(draws);
        ROVCLOSE(&rec);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    ASSERT_FALSE(runs[0].empty());
    for (size_t i = 0; i < runs[0].size(); ++i) {
        EXPECT_EQ(runs[0][i].r.left, runs[1][i].r.left);
        EXPECT_EQ(runs[0][i].r.top, runs[1][i].r.top);
        EXPECT_EQ(runs[0][i].r.right, runs[1][i].r.right);
        EXPECT_EQ(runs[0][i].r.bottom, runs[1][i].r.bottom);
        EXPECT_EQ(runs[0][i].pal, runs[1][i].pal);
        EXPECT_LE(runs[0][i].r.right, 64);
        EXPECT_LE(runs[0][i].r.bottom, 20);
    }
}

// ---------------------------------------------------------------------------------------------
// Failures of the passes.

class LoadFailTest : public RovTest {};

// Every cut of a fixture before its frame table fails the load (never success, never a read
// outside the file); cuts inside the frame table leave the disk scan and the memory pass intact.
TEST_F(LoadFailTest, TruncationSweep) {
    std::vector<Pix> seq = random_sequence(9, 5, 256, 4, 5);
    std::vector<Bytes> settings(seq.size());
    settings[1] = ch_delay(7);
    append(settings[1], ch_loop(2, 1, 0, 3));
    append(settings[1], ch_event(4));
    settings[2] = ch_palette(grey_ramp(3));
    append(settings[2], ch_volume_pan(200, 10));
    append(settings[2], ch_sound(0, 3));
    uint32_t table_at = 0;
    const Bytes full = make_animation(seq, settings).build(nullptr, &table_at);
    for (bool memory : {false, true})
        for (uint16_t flags : {uint16_t(0), uint16_t(LOAD_FROM_DISK)})
            for (size_t cut = 26; cut < full.size(); ++cut) {
                std::memset(static_cast<void*>(&rec), 0, sizeof rec);
                int open_result = 0;
                int r = open_load(Bytes(full.begin(), full.begin() + cut), uint16_t(flags | LOAD_NO_PROGRESS), memory,
                                  &open_result);
                if (cut < table_at) {
                    EXPECT_NE(r, 0) << "cut " << cut << " memory " << memory << " flags " << flags;
                } else {
                    EXPECT_EQ(r, 0) << "cut " << cut;
                }
                if (open_result == 0) {
                    EXPECT_EQ(ROVCLOSE(&rec), 0);
                }
            }
}

TEST_F(LoadFailTest, ResultCodes) {
    Pix a(8, 3, 256, 1), b(8, 3, 256, 2);
    auto with_delta = [&](Bytes delta_chunks, uint16_t extra_deltas = 0) {
        RovFile f = make_animation({a, b});
        f.deltas[0] = delta_chunks;
        for (int i = 0; i < extra_deltas; ++i) f.deltas.push_back({});
        return f.build();
    };
    struct Case {
        const char* what;
        Bytes file;
        uint16_t flags;
        int result;
    };
    RovFile no_key = make_animation({a, b});
    no_key.key = false;
    RovFile short_deltas = make_animation({a, b});
    short_deltas.table = false;
    Bytes short_file = short_deltas.build();
    short_file[10] = 3;  // E = 3: two deltas are missing
    RovFile wrong_key = make_animation({a, b});
    wrong_key.first = Pix(7, 3, 256, 1);
    // A sound-file name takes at most 127 bytes: the key frame follows an unterminated one.
    RovFile long_name = make_animation({a, b});
    long_name.prologue = {5, 1};
    long_name.prologue.insert(long_name.prologue.end(), 127, 'a');
    const Case cases[] = {
        {"no key frame", no_key.build(), 0, -6},
        {"sound-file name of 127 bytes without its zero", long_name.build(), LOAD_NO_SOUND, 0},
        {"key frame of another size", wrong_key.build(), 0, -6},
        {"key frame type in a delta", with_delta({3}), LOAD_FROM_DISK, -1000},
        {"title in a delta", with_delta(ch_title("x")), 0, -1000},
        {"sound on channel 8", with_delta(ch_sound(8, 1)), LOAD_FROM_DISK, -14},
        {"volume chunk with a first byte", with_delta(ch_volume_pan(1, 2, 1)), 0, -23},
        {"loop target beyond the images", with_delta(ch_loop(0, 3)), 0, ROV_ERR_BAD_LOOP},
        {"loop target 0", with_delta(ch_loop(0, 0)), LOAD_FROM_DISK, ROV_ERR_BAD_LOOP},
        {"loop target -5", with_delta(ch_loop(0, -5)), 0, ROV_ERR_BAD_LOOP},
        {"loop target 32767", with_delta(ch_loop(LOOP_COUNT, 32767, 0, 2)), 0, ROV_ERR_BAD_LOOP},
        {"jump 0", with_delta(ch_loop(1, 1, 0)), 0, ROV_ERR_BAD_LOOP},
        {"jump beyond the jump deltas", with_delta(ch_loop(1, 1, 1)), 0, ROV_ERR_BAD_LOOP},
        {"jump inside the jump deltas", with_delta(ch_loop(1, 1, 1), 1), 0, 0},
        {"hold marker", with_delta(ch_delay(0)), 0, 0},
        {"fewer deltas than announced", short_file, LOAD_FROM_DISK, ROV_ERR_TRUNCATED},
        {"fewer deltas than announced, memory pass", short_file, 0, ROV_ERR_TRUNCATED},
        {"settings pass on a bad chunk", with_delta(ch_title("x")), LOAD_USE_TABLE, -3},
    };
    for (const Case& c : cases) {
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        EXPECT_EQ(open_load(c.file, uint16_t(c.flags | LOAD_NO_PROGRESS)), c.result) << c.what;
        ROVCLOSE(&rec);
    }
    // A frame table cut short fails the table read; one that is missing falls back to the scan.
    RovFile full = make_animation({a, b, a});
    uint32_t table_at = 0;
    Bytes cut = full.build(nullptr, &table_at);
    cut.resize(table_at + 5);
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    EXPECT_EQ(open_load(cut, LOAD_USE_TABLE | LOAD_NO_PROGRESS), -5);
    ROVCLOSE(&rec);
    full.table = false;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    EXPECT_EQ(open_load(full.build(), LOAD_USE_TABLE | LOAD_NO_PROGRESS), 0);
    EXPECT_EQ(rec.load_flags & LOAD_USE_TABLE, 0);
    ROVCLOSE(&rec);
    EXPECT_TRUE(win::errors().empty());
}

// A memory pass whose image chunks need more than the header's data size is refused.
TEST_F(LoadFailTest, DataSizeIsABound) {
    std::vector<Pix> seq = random_sequence(16, 4, 256, 3, 8);
    Bytes f = make_animation(seq).build();
    f[18] = 4;  // data size 4
    f[19] = f[20] = f[21] = 0;
    EXPECT_EQ(open_load(f, LOAD_NO_PROGRESS), ROV_ERR_DATA_SIZE);
}

// Deltas of several file buffers each: the exact data size is enough; one byte less (the last end
// byte) or a size that ends inside a delta is not. (One load per fixture.)
class DataSizeTest : public RovTest, public ::testing::WithParamInterface<int> {};

TEST_P(DataSizeTest, LargeDeltasMeetTheBoundWhereTheyPassIt) {
    Bytes f = make_animation(random_sequence(320, 64, 32768, 4, 8, 40000)).build();
    const uint32_t exact = rov_get32(f.data() + 18);
    const uint32_t sizes[] = {exact, exact - 1, exact / 2 + 7};
    const uint32_t size = sizes[GetParam()];
    rov_put32(f.data() + 18, size);
    EXPECT_EQ(open_load(f, LOAD_NO_PROGRESS), size == exact ? 0 : ROV_ERR_DATA_SIZE) << size;
}

INSTANTIATE_TEST_SUITE_P(Sizes, DataSizeTest, ::testing::Values(0, 1, 2));

// ---------------------------------------------------------------------------------------------
// Key frames, the DIB layout and palettes.

class ImageTest : public RovTest {};

TEST_F(ImageTest, KeyFramesAndDibLayout) {
    struct Case {
        int w, h;
        uint32_t colors;
        uint32_t stride;
    };
    for (Case c : {Case{321, 3, 256, 324}, Case{5, 2, 16, 8}, Case{3, 4, 2, 4}, Case{5, 3, 32768, 16}, Case{4, 1, 32768, 12}}) {
        std::vector<Pix> seq = random_sequence(c.w, c.h, c.colors, 1, unsigned(c.w));
        ASSERT_EQ(open_load(make_animation(seq).build(), LOAD_NO_PROGRESS), 0) << c.w;
        EXPECT_EQ(rec.image_size, c.stride * uint32_t(c.h));
        const Bytes want = expected_dib(seq[0]);
        EXPECT_EQ(image(), want) << c.w << " " << c.colors;
        auto* bmi = reinterpret_cast<BITMAPINFOHEADER*>(rec.bmi_ptr);
        EXPECT_EQ(bmi->biBitCount, c.colors > 256 ? 24 : 8);
        EXPECT_EQ(bmi->biHeight, c.h);
        ROVCLOSE(&rec);
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    }
    // A 15-bit 7FFFh becomes F8 F8 F8, 0001h blue 08h; the top image row is the last DIB row.
    Pix p(2, 2, 32768);
    p.at(0, 0) = 0x7FFF;
    p.at(1, 0) = 0x0001;
    ASSERT_EQ(open_load(make_animation({p}).build(), LOAD_NO_PROGRESS), 0);
    const uint8_t* top = rec.image_ptr + 8;
    EXPECT_EQ(top[0], 0xF8);
    EXPECT_EQ(top[1], 0xF8);
    EXPECT_EQ(top[2], 0xF8);
    EXPECT_EQ(top[3], 0x08);
    EXPECT_EQ(top[4], 0x00);
}

TEST_F(ImageTest, PaletteRules) {
    Pix a(4, 2, 256, 1);
    struct Case {
        const char* what;
        Bytes prologue;
        uint16_t flags;
        int entry;
        uint8_t r, g, b;
    };
    std::vector<uint8_t> red16(16 * 3, 0);
    for (int i = 0; i < 16; ++i) red16[i * 3] = uint8_t(100 + i);
    const Case cases[] = {
        {"no palette chunk: the default palette", {}, 0, 1, 0x00, 0x00, 0xA8},
        {"default entry 15", {}, 0, 15, 0xFC, 0xFC, 0xFC},
        {"default entry 248", {}, 0, 248, 0x80, 0x80, 0x80},
        {"default entry 255", {}, 0, 255, 0xFC, 0xFC, 0xFC},
        {"entry 0 is forced black", ch_palette(red16), 0, 0, 0, 0, 0},
        {"16 entries change entries 0-15", ch_palette(red16), 0, 15, 115, 0, 0},
        {"and keep the rest", ch_palette(red16), 0, 16, 0, 0, 0},
        {"grey", ch_palette(red16), LOAD_GREY, 5, 52, 52, 52},
    };
    for (const Case& c : cases) {
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        std::vector<Bytes> settings{c.prologue};
        ASSERT_EQ(open_load(make_animation({a, a}, settings).build(), uint16_t(c.flags | LOAD_NO_PROGRESS)), 0) << c.what;
        EXPECT_EQ(rec.palette[c.entry].peRed, c.r) << c.what;
        EXPECT_EQ(rec.palette[c.entry].peGreen, c.g) << c.what;
        EXPECT_EQ(rec.palette[c.entry].peBlue, c.b) << c.what;
        EXPECT_EQ(rec.palette[c.entry].peFlags, (c.entry == 0 || c.entry == 255) ? 0 : 5) << c.what;
        ROVCLOSE(&rec);
    }
}

// A palette change crossed by a step that does not draw is shown by the next drawing step.
TEST_F(ImageTest, PaletteChangeIsShownLater) {
    static std::vector<WORD> flags_seen;
    flags_seen.clear();
    Pix a(4, 2, 256, 1), b(4, 2, 256, 2), c(4, 2, 256, 3);
    std::vector<Bytes> settings(3);
    settings[1] = ch_palette(grey_ramp(8));
    rec.draw_callback = [](AnimationRecord*, RECT*, WORD pal) { flags_seen.push_back(pal); };
    ASSERT_EQ(open_load(make_animation({a, b, c}, settings).build(), LOAD_CUSTOM_DRAW | LOAD_NO_PROGRESS), 0);
    rec.play_mode = PLAY_FULL_SPEED;
    ROVNEXTFRAME(&rec, 0);           // image 2 brings the palette, nothing drawn
    ROVNEXTFRAME(&rec, STEP_TIMER);  // image 3: drawn, the palette change with it
    ASSERT_EQ(flags_seen.size(), 1u);
    EXPECT_EQ(flags_seen[0], 1);
    ROVNEXTFRAME(&rec, STEP_TIMER);  // the wrap delta goes back to image 1's palette
    ASSERT_EQ(flags_seen.size(), 2u);
    EXPECT_EQ(flags_seen[1], 1);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle.

class LifecycleTest : public RovTest {};

TEST_F(LifecycleTest, CloseTwiceAndLoadTwice) {
    Pix a(4, 2, 256, 1);
    const size_t blocks = win::global_blocks();
    EXPECT_EQ(ROVCLOSE(&rec), -1);  // a zero-filled record
    ASSERT_EQ(open_load(make_animation({a, a}).build(), LOAD_NO_PROGRESS), 0);
    EXPECT_EQ(ROVLOAD(&rec, 0, HFILE_ERROR), -5);
    EXPECT_EQ(ROVCLOSE(&rec), 0);
    EXPECT_EQ(ROVCLOSE(&rec), -1);
    EXPECT_EQ(ROVLOAD(&rec, 0, HFILE_ERROR), -5);
    EXPECT_EQ(win::global_blocks(), blocks);
    EXPECT_TRUE(win::errors().empty());
}

// Opening a loaded record again without closing it closes it first: nothing leaks, the list of
// subclassed records holds it once, and the last close gives the window its own procedure back.
TEST_F(LifecycleTest, OpenAgainWithoutClose) {
    Pix a(4, 2, 256, 1), b(4, 2, 256, 2);
    const LONG_PTR own = GetWindowLong(hwnd, GWL_WNDPROC);
    const size_t blocks = win::global_blocks();
    ASSERT_EQ(open_load(make_animation({a, b}).build(), LOAD_NO_PROGRESS), 0);
    std::string n = put("again.rov", make_animation({b, a}).build());
    ASSERT_EQ(ROVOPEN(hwnd, n.data(), &rec), 0);
    ASSERT_EQ(ROVLOAD(&rec, LOAD_NO_PROGRESS, HFILE_ERROR), 0);
    EXPECT_EQ(image()[0], 2);
    EXPECT_EQ(rovlib::lib().record_list, &rec);
    EXPECT_EQ(rec.next, nullptr);
    EXPECT_EQ(ROVCLOSE(&rec), 0);
    EXPECT_EQ(rovlib::lib().record_list, nullptr);
    EXPECT_EQ(GetWindowLong(hwnd, GWL_WNDPROC), own);
    EXPECT_EQ(win::global_blocks(), blocks);
    EXPECT_TRUE(win::errors().empty());
}

TEST_F(LifecycleTest, SubclassAndRestore) {
    Pix a(4, 2, 256, 1);
    const LONG_PTR own = GetWindowLong(hwnd, GWL_WNDPROC);
    ASSERT_EQ(open_load(make_animation({a, a}).build(), LOAD_NO_PROGRESS), 0);
    EXPECT_EQ(GetWindowLong(hwnd, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&ROVWNDPROC));
    // A second record on the same window, closed in either order: the window ends with its own
    // procedure and no message recurses.
    AnimationRecord second{};
    std::memset(static_cast<void*>(&second), 0, sizeof second);
    std::string n = put("b.rov", make_animation({a, a}).build());
    ASSERT_EQ(ROVOPEN(hwnd, n.data(), &second), 0);
    ASSERT_EQ(ROVLOAD(&second, LOAD_NO_PROGRESS, HFILE_ERROR), 0);
    SendMessage(hwnd, WM_SIZE, 0, 0);
    EXPECT_EQ(ROVCLOSE(&rec), 0);
    EXPECT_EQ(GetWindowLong(hwnd, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&ROVWNDPROC));
    SendMessage(hwnd, WM_SIZE, 0, 0);
    EXPECT_EQ(ROVCLOSE(&second), 0);
    EXPECT_EQ(GetWindowLong(hwnd, GWL_WNDPROC), own);

    // The other order: the newer record closed first.
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    std::memset(static_cast<void*>(&second), 0, sizeof second);
    ASSERT_EQ(open_load(make_animation({a, a}).build(), LOAD_NO_PROGRESS), 0);
    ASSERT_EQ(ROVOPEN(hwnd, n.data(), &second), 0);
    ASSERT_EQ(ROVLOAD(&second, LOAD_NO_PROGRESS, HFILE_ERROR), 0);
    EXPECT_EQ(ROVCLOSE(&second), 0);
    SendMessage(hwnd, WM_SIZE, 0, 0);
    EXPECT_EQ(ROVCLOSE(&rec), 0);
    EXPECT_EQ(GetWindowLong(hwnd, GWL_WNDPROC), own);

    // LOAD_NO_SUBCLASS leaves the window alone.
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    ASSERT_EQ(open_load(make_animation({a, a}).build(), LOAD_NO_SUBCLASS | LOAD_NO_PROGRESS), 0);
    EXPECT_EQ(GetWindowLong(hwnd, GWL_WNDPROC), own);
}

// A close asked for by a message dispatched during the load waits until the load returns.
TEST_F(LifecycleTest, ClosePostedDuringLoad) {
    static AnimationRecord* target = nullptr;
    static int close_result = 99;
    target = &rec;
    WNDCLASS wc;
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_USER + 50) {
            close_result = ROVCLOSE(target);
            return 0;
        }
        return DefWindowProc(h, m, w, l);
    };
    wc.hInstance = app;
    wc.lpszClassName = "closer";
    RegisterClass(&wc);
    HWND closer = CreateWindow("closer", "", 0, 0, 0, 10, 10, 0, 0, app, nullptr);
    std::vector<Pix> seq = random_sequence(8, 4, 256, 20, 3);
    std::string n = put("c.rov", make_animation(seq).build());
    const size_t blocks = win::global_blocks();
    ASSERT_EQ(ROVOPEN(hwnd, n.data(), &rec), 0);
    PostMessage(closer, WM_USER + 50, 0, 0);
    EXPECT_EQ(ROVLOAD(&rec, LOAD_NO_PROGRESS, HFILE_ERROR), ROV_ERR_CANCELLED);
    EXPECT_EQ(close_result, 0);
    EXPECT_EQ(rec.is_open, 0);
    EXPECT_EQ(win::global_blocks(), blocks);
}

// The engine's exports on a record that is not loaded do nothing and give 0; on a record that is
// loading they, and the frame writer's, are refused, except ROVSTOP.
TEST_F(LifecycleTest, ExportsOnUnloadedAndLoadingRecords) {
    struct Export {
        const char* name;
        int (*call)(AnimationRecord*);
        int while_loading;
    };
    static const Export exports[] = {
        {"ROVPLAY", [](AnimationRecord* r) { return ROVPLAY(0, r, nullptr, PLAY_LOOP, 0, 0, 0, 0, 1); }, -5},
        {"ROVSTEP", [](AnimationRecord* r) { return ROVSTEP(r, STEP_TIMER); }, -5},
        {"ROVNEXTFRAME", [](AnimationRecord* r) { return ROVNEXTFRAME(r, STEP_TIMER); }, -5},
        {"ROVPREVFRAME", [](AnimationRecord* r) { return ROVPREVFRAME(r, STEP_TIMER); }, -5},
        {"ROVSTOP", [](AnimationRecord* r) { return ROVSTOP(0, r); }, 0},
    };
    Pix a(4, 2, 256, 1), b(4, 2, 256, 2);
    const Bytes file = make_animation({a, b}).build();
    std::string n = put("u.rov", file);
    for (const Export& e : exports) {
        SCOPED_TRACE(e.name);
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        EXPECT_EQ(e.call(&rec), 0);  // zero-filled
        ASSERT_EQ(ROVOPEN(hwnd, n.data(), &rec), 0);
        EXPECT_EQ(e.call(&rec), 0);  // opened, not loaded
        EXPECT_EQ(rec.state, 0);
        EXPECT_EQ(rec.timer_id, 0);
        EXPECT_EQ(ROVCLOSE(&rec), 0);
        EXPECT_EQ(e.call(&rec), 0);  // closed
        EXPECT_EQ(rec.timer_id, 0);
    }

    // Each export from a message dispatched by the load's pump.
    static AnimationRecord* target;
    static const Export* current;
    static int result;
    target = &rec;
    WNDCLASS wc;
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_USER + 51) {
            result = current->call(target);
            return 0;
        }
        return DefWindowProc(h, m, w, l);
    };
    wc.hInstance = app;
    wc.lpszClassName = "caller";
    RegisterClass(&wc);
    HWND caller = CreateWindow("caller", "", 0, 0, 0, 10, 10, 0, 0, app, nullptr);
    // The frame writer's exports are refused on a busy record too.
    static const Export writers[] = {
        {"ROVWRITEFIRST", [](AnimationRecord* r) { return int(ROVWRITEFIRST(r, 0, HFILE_ERROR)); }, -5},
        {"ROVCREATEFRAME",
         [](AnimationRecord* r) {
             DWORD res[2];
             return ROVCREATEFRAME(r, HFILE_ERROR, 0, 0, res);
         },
         -5},
        {"ROVINIT", [](AnimationRecord* r) { return ROVINIT(0, r, HFILE_ERROR); }, -5},
    };
    std::vector<const Export*> all;
    for (const Export& e : exports) all.push_back(&e);
    for (const Export& e : writers) all.push_back(&e);
    for (const Export* ep : all) {
        const Export& e = *ep;
        SCOPED_TRACE(e.name);
        current = &e;
        result = 99;
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        ASSERT_EQ(ROVOPEN(hwnd, n.data(), &rec), 0);
        PostMessage(caller, WM_USER + 51, 0, 0);
        EXPECT_EQ(ROVLOAD(&rec, LOAD_NO_PROGRESS, HFILE_ERROR), 0);
        EXPECT_EQ(result, e.while_loading);
        EXPECT_EQ(rec.state, 0);
        EXPECT_EQ(rec.timer_id, 0);
        // The record plays normally afterwards: a step from idle leaves it playing.
        EXPECT_EQ(ROVSTEP(&rec, 0), 1);
        EXPECT_EQ(rec.state, STATE_PLAYING);
        EXPECT_EQ(image()[0], 2);
        EXPECT_EQ(ROVCLOSE(&rec), 0);
    }
}

// The progress dialog comes and goes with the load; the cursor is restored, also after a failure.
TEST_F(LifecycleTest, ProgressDialog) {
    std::vector<Pix> seq = random_sequence(8, 4, 256, 5, 4);
    HCURSOR before = win::current_cursor();
    ASSERT_EQ(open_load(make_animation(seq).build(), 0), 0);
    EXPECT_EQ(rec.progress_dlg, 0);
    EXPECT_EQ(win::current_cursor(), before);
    ROVCLOSE(&rec);
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    RovFile no_key = make_animation(seq);
    no_key.key = false;
    EXPECT_EQ(open_load(no_key.build(), 0), -6);
    EXPECT_EQ(rec.progress_dlg, 0);
    EXPECT_EQ(win::current_cursor(), before);
}

// The dialog shows the percentage while the load dispatches the task's messages.
TEST_F(LifecycleTest, ProgressPercentage) {
    static AnimationRecord* target;
    static std::vector<std::string> seen;
    target = &rec;
    seen.clear();
    WNDCLASS wc;
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_USER + 51 && target->progress_dlg) {
            char text[16] = {};
            GetDlgItemText(target->progress_dlg, 10002, text, sizeof text);
            seen.push_back(text);
            // The bar: filled from the left up to the percentage with the active-caption colour.
            int w = 0, hh = 0;
            std::vector<uint8_t> bar = win::window_rgb(GetDlgItem(target->progress_dlg, 10001), &w, &hh);
            const COLORREF cap = GetSysColor(COLOR_ACTIVECAPTION);
            auto is_cap = [&](int x, int y) {
                const uint8_t* p = &bar[(size_t(y) * w + x) * 3];
                return p[0] == GetRValue(cap) && p[1] == GetGValue(cap) && p[2] == GetBValue(cap);
            };
            seen.push_back(w > 4 && hh > 2 && is_cap(1, 1) && is_cap((w - 2) / 4, hh / 2) && !is_cap(w - 2, hh / 2)
                               ? "bar"
                               : "no bar");
            return 0;
        }
        return DefWindowProc(h, m, w, l);
    };
    wc.hInstance = app;
    wc.lpszClassName = "peeker";
    RegisterClass(&wc);
    HWND peeker = CreateWindow("peeker", "", 0, 0, 0, 10, 10, 0, 0, app, nullptr);
    std::string n = put("p.rov", make_animation(random_sequence(8, 4, 256, 5, 4)).build());
    ASSERT_EQ(ROVOPEN(hwnd, n.data(), &rec), 0);
    PostMessage(peeker, WM_USER + 51, 0, 0);
    ASSERT_EQ(ROVLOAD(&rec, 0, HFILE_ERROR), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], " 25%");
    EXPECT_EQ(seen[1], "bar");
}

// The quit message met by the load's pump is posted again and ends the load.
TEST_F(LifecycleTest, QuitDuringLoad) {
    std::string n = put("q.rov", make_animation(random_sequence(8, 4, 256, 3, 4)).build());
    ASSERT_EQ(ROVOPEN(hwnd, n.data(), &rec), 0);
    PostQuitMessage(3);
    EXPECT_EQ(ROVLOAD(&rec, LOAD_NO_PROGRESS, HFILE_ERROR), ROV_ERR_CANCELLED);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_EQ(ROVCLOSE(&rec), 0);
}

// Allocation failures during the open and the load fail them cleanly (no leak, no bad free) and
// are reported as a lack of memory: one "Out of Memory" box; the open's own result says so. A load
// that can do without the block (the memory pass falls back to the disk scan) shows nothing.
TEST_F(LifecycleTest, AllocationFailures) {
    std::vector<Pix> seq = random_sequence(8, 4, 256, 3, 4);
    const Bytes file = make_animation(seq).build();
    auto boxes_since = [](size_t from) {
        std::vector<std::string> out;
        for (size_t i = from; i < win::message_boxes().size(); ++i) {
            out.push_back(win::message_boxes()[i].text);
            EXPECT_EQ(win::message_boxes()[i].caption, "Rov Error");
        }
        return out;
    };
    const std::vector<std::string> no_memory{"Out of Memory"};
    for (int nth = 1; nth <= 2; ++nth) {  // the sound-slot table, the reader's buffer
        SCOPED_TRACE(nth);
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        const size_t blocks = win::global_blocks(), boxes = win::message_boxes().size();
        std::string n = put("a.rov", file);
        win::fault::fail_alloc(nth);
        EXPECT_EQ(ROVOPEN(hwnd, n.data(), &rec), ROV_ERR_NO_MEMORY);
        win::fault::clear();
        EXPECT_EQ(rec.is_open, 0);
        EXPECT_EQ(win::global_blocks(), blocks);
        EXPECT_EQ(boxes_since(boxes), no_memory);
    }
    for (uint16_t flags : {uint16_t(LOAD_NO_PROGRESS), uint16_t(LOAD_NO_PROGRESS | LOAD_FROM_DISK)}) {
        for (int nth = 1; nth <= 12; ++nth) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << ", allocation " << nth);
            std::memset(static_cast<void*>(&rec), 0, sizeof rec);
            const size_t blocks = win::global_blocks();
            std::string n = put("a.rov", file);
            if (ROVOPEN(hwnd, n.data(), &rec) != 0) continue;
            const size_t boxes = win::message_boxes().size();
            win::fault::fail_alloc(nth);
            const int r = ROVLOAD(&rec, flags, HFILE_ERROR);
            win::fault::clear();
            EXPECT_EQ(boxes_since(boxes), r == 0 ? std::vector<std::string>{} : no_memory) << r;
            EXPECT_EQ(ROVCLOSE(&rec), 0);
            EXPECT_EQ(win::global_blocks(), blocks);
        }
    }
    EXPECT_TRUE(win::errors().empty());
}
