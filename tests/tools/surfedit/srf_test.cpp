// Surface records and SRF files: the integer conversions, the value words, the writer's bytes, the
// reader's version and chunk rules, hostile files and failed writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "platform/dos/dos.h"
#include "tests/support/dos_sandbox.h"
#include "tools/surfedit/surfedit.h"

using namespace surfedit;

namespace {

using Bytes = std::string;

// Words are written low byte first whatever the host's own order, and only the low 16 bits are
// kept.
Bytes u16(unsigned v) { return Bytes{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
Bytes u32(uint32_t v) {
    Bytes b;
    for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
    return b;
}
// The bit pattern of the double is copied out and written low byte first, so the expected texture
// bytes are exact and do not pass through any rounding or text form.
Bytes f64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Bytes b;
    for (int i = 0; i < 8; ++i) b += char((bits >> (8 * i)) & 0xFF);
    return b;
}
// A chunk is a 2-byte id, a 4-byte length and the payload; the length leaves out the 6 header
// bytes. chunk(11, u16(35)) is 0B 00 02 00 00 00 23 00.
Bytes chunk(unsigned id, const Bytes& payload) { return u16(id) + u32(uint32_t(payload.size())) + payload; }
// Takes the declared length apart from the payload, to build chunks whose header does not match
// what follows.
Bytes chunk_len(unsigned id, int32_t length, const Bytes& payload) { return u16(id) + u32(uint32_t(length)) + payload; }
Bytes version(unsigned v) { return chunk(1, u16(v)); }
// The terminating zero is part of the payload and is counted in the chunk length, so "MARBLE"
// takes 7 bytes.
Bytes cstr(const std::string& s) { return s + '\0'; }

// A surface with a value in every field.
SURFACE sample_surface() {
    SURFACE s = {};
    // 0.29 x 100 falls just below 29 and would be cut to 28, so this value shows whether the
    // writer rounds.
    s.diffuse = 0.29;
    s.specular = 0.61;
    s.shininess = 42;
    s.diffuse_color[0] = 200, s.diffuse_color[1] = 100, s.diffuse_color[2] = 7;
    s.specular_color[0] = 255, s.specular_color[1] = 250, s.specular_color[2] = 1;
    s.transparency = 35;
    // The image kind is not among these flags, so a file written from this record has no chunk 10
    // even though image_name is filled. Tests that need the chunk set TEX_IMAGE themselves.
    s.texture_flags = TEX_ROCK | TEX_BUMPS;
    const double t[13] = {30, 0, 20, 35, 35, 36, 45, -3, 0, 16, 0.4, 0.8, 0.7};
    std::memcpy(&s.texture, t, sizeof t);
    std::strcpy(s.image_name, "BRICK.GIF");
    return s;
}

// The record and the name live across loads within a test, as a load may keep fields the file does
// not mention. Tests that load several files put both back to a known state where the old values
// matter.
struct SrfTest : testing::Test {
    dostest::DosSandbox sb;
    SURFACE s = {};
    char name[kSurfaceNameSize] = "OLD NAME";

    int load(const Bytes& file) {
        sb.write_file("T.SRF", file);
        return read_srf_file(&s, name, "C:\\T.SRF");
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conversions.

TEST(SurfaceNumeric, ExactProductTruncation) {
    // The nearest double to 0.30 lies slightly below it, so the exact product with 100 is just
    // under 30 and cuts to 29, although an ordinary double multiplication would round it up to 30.
    // The double for 0.4 lies slightly above, so 400 survives.
    const struct {
        double d, k;
        int32_t want;
    } cases[] = {{0.30, 100, 29}, {0.29, 100, 28}, {0.5, 100, 50},   {0.6, 1000, 599}, {0.7, 1000, 699},
                 {0.4, 1000, 400}, {0.8, 1000, 800}, {0.3, 1000, 299}, {-0.3, 100, -29}};
    for (const auto& c : cases) EXPECT_EQ(trunc_product(c.d, c.k), c.want) << c.d << " x " << c.k;
}

TEST(SurfaceNumeric, ProductsCutAsTheExactProductIs) {
    // Against the extended-precision product, which holds every product of a double and these
    // constants exactly: whole products and near-whole ones of both signs.
    const double ks[] = {59, 69, 100, 1000, 65535, 0.058823529411765};
    // A shift-and-xor generator with a fixed seed, so a failure repeats with the same values on
    // every run.
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const double k = ks[i % 6];
        double d = double(int64_t(x % 200001) - 100000) / (i % 3 == 0 ? 100.0 : i % 3 == 1 ? 1000.0 : 7.0);
        // Every fifth value is moved to the neighbouring double, up or down, which puts products
        // just beside a whole number. As 5 and 6 share no factor, each of the six constants gets
        // such values.
        if (i % 5 == 0) d = std::nextafter(d, (x & 1) ? 1e9 : -1e9);
        const long double exact = static_cast<long double>(d) * k;
        ASSERT_EQ(trunc_product(d, k), int32_t(std::trunc(exact))) << d << " x " << k;
        // Cut and floor part ways only for negative products that are not whole: -0.5 cuts to 0
        // and floors to -1.
        ASSERT_EQ(floor_product(d, k), int32_t(std::floor(exact))) << d << " x " << k;
    }
}

TEST(SurfaceNumeric, RoundingMakesEveryRoundTripExact) {
    EXPECT_EQ(round_product(0.30, 100), 30);
    EXPECT_EQ(round_product(0.6, 1000), 600);
    // Covers each hundredth from -10 to 10 and each thousandth from -1 to 1, so a value kept as a
    // fraction returns as the same whole number.
    for (int n = -1000; n <= 1000; ++n) {
        EXPECT_EQ(round_product(n / 100.0, 100), n);
        EXPECT_EQ(round_product(n / 1000.0, 1000), n);
    }
}

TEST(SurfaceNumeric, OutOfRangeAndNaNSaturate) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Conversions never wrap. Values beyond the range stop at its ends and NaN becomes 0; within
    // the range the fraction is cut towards zero, so -2.9 gives -2. The products follow the same
    // rule: 3e7 x 100 = 3e9 is over the 32-bit limit of 2147483647.
    EXPECT_EQ(to_i16(nan), 0);
    EXPECT_EQ(to_i16(40000.7), 32767);
    EXPECT_EQ(to_i16(-40000.7), -32768);
    EXPECT_EQ(to_i16(-2.9), -2);
    EXPECT_EQ(to_i32(inf), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(to_i32(-inf), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(round_product(3e7, 100), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(round_product(nan, 100), 0);
    EXPECT_EQ(floor_product(-0.001, 59), -1);
    EXPECT_EQ(round_product_i16(1e10, 100), 32767);
}

// ---------------------------------------------------------------------------------------------
// Value words.

TEST(SurfaceValues, StoreAndShowRoundTripEveryValue) {
    dostest::DosSandbox sb;
    SURFACE s = {};
    for (int v = 0; v <= 100; ++v) {
        // The three coefficients stay within 0 to 99, so at v = 100 they start again at 0
        // (shininess at 99), while opacity uses the full 0 to 100.
        diffuse_value = specular_value = int16_t(v % 100);
        shininess_value = int16_t(99 - v % 100);
        opacity_value = int16_t(v);
        diffuse_rgb[0] = int16_t(v), diffuse_rgb[1] = int16_t(v + 100), diffuse_rgb[2] = int16_t(255);
        specular_rgb[0] = int16_t(255 - v), specular_rgb[1] = 0, specular_rgb[2] = int16_t(v * 2);
        // Several trips are needed to expose drift. With a cut in place of rounding, 30 would be
        // stored as 0.30 and shown as 29, and then keep falling.
        for (int trip = 0; trip < 6; ++trip) {
            store_surface_values(&s);
            show_surface_values(&s);
        }
        EXPECT_EQ(diffuse_value, v % 100);
        EXPECT_EQ(specular_value, v % 100);
        EXPECT_EQ(shininess_value, 99 - v % 100);
        EXPECT_EQ(opacity_value, v);
        // The dialog works with opacity and the record keeps its complement, so an opacity of 30
        // is stored as a transparency of 70.
        EXPECT_EQ(s.transparency, 100 - v);
        EXPECT_EQ(diffuse_rgb[1], v + 100);
        EXPECT_EQ(specular_rgb[2], v * 2);
        EXPECT_EQ(s.specular_color[0], 255 - v);
    }
    // store leaves the texture alone.
    s.texture_flags = TEX_WOOD;
    s.texture.param[1] = 0.6;
    store_surface_values(&s);
    EXPECT_EQ(s.texture_flags, TEX_WOOD);
    EXPECT_EQ(s.texture.param[1], 0.6);
}

TEST(SurfaceValues, StartState) {
    dostest::DosSandbox sb;
    EXPECT_STREQ(surface_names[0], "SURFACE 1");
    EXPECT_STREQ(surface_names[2], "SURFACE 3");
    EXPECT_EQ(current_surface, 1);
    // An opacity of 100 agrees with the transparency of 0 that each record starts with.
    EXPECT_EQ(opacity_value, 100);
    EXPECT_EQ(srf_file_name[0], '\0');
    for (const SURFACE& s : surfaces) {
        EXPECT_EQ(s.texture_flags, 0);
        EXPECT_EQ(s.transparency, 0);
        EXPECT_EQ(s.diffuse, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Paths.

TEST(SurfacePaths, ForceExtension) {
    // The name is cut at its first dot, so X.Y.Z loses both endings, and a lone trailing dot is
    // replaced, not doubled. A path that already ends as asked comes out the same.
    const struct {
        const char* in;
        const char* ext;
        const char* want;
    } cases[] = {
        {"C:\\DATA\\SURF.DAT", ".SRF", "C:\\DATA\\SURF.SRF"},
        {"SURF", ".SRF", "SURF.SRF"},
        {"A:\\X.Y.Z", ".SRF", "A:\\X.SRF"},
        {"C:\\MAPS\\BRICK.GIF", ".GIF", "C:\\MAPS\\BRICK.GIF"},
        {"D:NAME.", ".SRF", "D:NAME.SRF"},
    };
    for (const auto& c : cases) {
        char path[kFileNameSize];
        std::strcpy(path, c.in);
        force_extension(path, c.ext);
        EXPECT_STREQ(path, c.want) << c.in;
    }
    // A result that would not fit the 100-byte buffer leaves the path as it was.
    char path[kFileNameSize];
    // 98 characters plus the 4 of the extension and the terminating zero need 103 bytes.
    std::string longname(kFileNameSize - 2, 'N');
    std::strcpy(path, longname.c_str());
    force_extension(path, ".SRF");
    EXPECT_EQ(std::string(path), longname);
}

TEST(SurfacePaths, FileExists) {
    dostest::DosSandbox sb;
    sb.write_file("HERE.GIF", "x");
    EXPECT_EQ(file_exists("HERE.GIF"), 1);
    EXPECT_EQ(file_exists("C:\\HERE.GIF"), 1);
    EXPECT_EQ(file_exists("GONE.GIF"), 0);
}

// ---------------------------------------------------------------------------------------------
// Writer.

// The file of a fresh surface named "SURFACE 1", built from the format.
Bytes fresh_file() {
    // Transparency, chunk 11, stands before the texture chunks 8 and 9. The sizes add up to 198: 8
    // for the version, 16 for the name, 30 for the three coefficients, 18 for the two colours, 8
    // each for transparency and flags, and 110 for the texture.
    return version(0x0200) + chunk(2, cstr("SURFACE 1")) + chunk(3, u32(0)) + chunk(4, u32(0)) +
           chunk(5, u32(0)) + chunk(6, Bytes(3, '\0')) + chunk(7, Bytes(3, '\0')) + chunk(11, u16(0)) +
           chunk(8, u16(0)) + chunk(9, Bytes(104, '\0'));
}

TEST_F(SrfTest, FreshSurfaceWritesTenChunksByteExact) {
    SURFACE fresh = {};
    ASSERT_EQ(write_srf_file(&fresh, "SURFACE 1", "C:\\FRESH.SRF"), 1);
    const Bytes got = sb.read_file("FRESH.SRF");
    EXPECT_EQ(got.size(), 198u);
    EXPECT_EQ(got, fresh_file());
}

TEST_F(SrfTest, EveryFieldWrittenInOrderWithImageNameLast) {
    SURFACE in = sample_surface();
    in.texture_flags = TEX_IMAGE | TEX_WOOD;
    ASSERT_EQ(write_srf_file(&in, "MARBLE", "C:\\M.SRF"), 1);
    Bytes tex;
    // Reads the texture as one run of thirteen doubles starting at the rotation, the order in
    // which chunk 9 stores them.
    const double* t = &in.texture.rotation[0];
    for (int i = 0; i < 13; ++i) tex += f64(t[i]);
    const Bytes want = version(0x0200) + chunk(2, cstr("MARBLE")) + chunk(3, u32(61)) + chunk(4, u32(29)) +
                       chunk(5, u32(42)) + chunk(6, Bytes("\xFF\xFA\x01", 3)) + chunk(7, Bytes("\xC8\x64\x07", 3)) +
                       chunk(11, u16(35)) + chunk(8, u16(0x05)) + chunk(9, tex) + chunk(10, cstr("BRICK.GIF"));
    EXPECT_EQ(sb.read_file("M.SRF"), want);
    // Checks the expected bytes against a count made by hand: 3 fewer for the name, then 6 header
    // bytes and the 10 of "BRICK.GIF" with its zero, 211 in all.
    EXPECT_EQ(want.size(), 198u - 3 + 6 + 10);   // a shorter name, and chunk 10
}

TEST_F(SrfTest, IndependentReaderSeesEveryField) {
    SURFACE in = sample_surface();
    in.texture_flags = TEX_IMAGE | TEX_DEPTH;
    ASSERT_EQ(write_srf_file(&in, "GRANITE 2", "C:\\G.SRF"), 1);
    std::string out;
    // A separate Python script decodes the file, so a mistake shared by the writer and the reader
    // in C++ would still show. The flags value 36 is 4 for the image and 32 for the depth kind.
    const std::string cmd = std::string(ROVKIT_HOST_PYTHON) + " " + ROVKIT_SOURCE_DIR +
                            "/tests/tools/surfedit/srf_reader.py " + sb.host("G.SRF");
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ASSERT_EQ(::pclose(p), 0) << out;
    EXPECT_EQ(out,
              "version 512\n"
              "name GRANITE 2\n"
              "specular 61\n"
              "diffuse 29\n"
              "shininess 42\n"
              "specular_color 255 250 1\n"
              "diffuse_color 200 100 7\n"
              "transparency 35\n"
              "texture_flags 36\n"
              "texture 30 0 20 35 35 36 45 -3 0 16 0.4 0.8 0.7\n"
              "image_name BRICK.GIF\n");
}

TEST_F(SrfTest, WrittenSurfaceReadsBack) {
    SURFACE in = sample_surface();
    in.texture_flags = TEX_IMAGE | TEX_WOOD;
    // The image has to exist before the read, because the reader drops the TEX_IMAGE flag when it
    // cannot find the file.
    sb.write_file("BRICK.GIF", "GIF");
    ASSERT_EQ(write_srf_file(&in, "WOODEN", "C:\\W.SRF"), 1);
    ASSERT_EQ(read_srf_file(&s, name, "C:\\W.SRF"), 1);
    EXPECT_STREQ(name, "WOODEN");
    // Exact equality holds because 29 is written as a whole number and 29 / 100 gives the same
    // double as the literal 0.29.
    EXPECT_EQ(s.diffuse, 0.29);
    EXPECT_EQ(s.specular, 0.61);
    EXPECT_EQ(s.shininess, 42);
    EXPECT_EQ(std::memcmp(s.diffuse_color, in.diffuse_color, 3), 0);
    EXPECT_EQ(std::memcmp(s.specular_color, in.specular_color, 3), 0);
    EXPECT_EQ(s.transparency, 35);
    EXPECT_EQ(s.texture_flags, TEX_IMAGE | TEX_WOOD);
    EXPECT_EQ(std::memcmp(&s.texture, &in.texture, sizeof s.texture), 0);
    EXPECT_STREQ(s.image_name, "BRICK.GIF");
}

TEST_F(SrfTest, WriterKeepsNamesWithinTheirFields) {
    SURFACE in = {};
    in.texture_flags = TEX_IMAGE;
    std::strcpy(in.image_name, "ABCDEFGH.TIF");
    ASSERT_EQ(write_srf_file(&in, "A NAME OF TWENTY CHR", "C:\\L.SRF"), 1);
    const Bytes got = sb.read_file("L.SRF");
    // The name is cut to 15 characters, leaving room for its zero. The image name below fills its
    // field exactly: 12 characters and the zero make 13, and with the header the last chunk is 19
    // bytes.
    EXPECT_NE(got.find(chunk(2, cstr("A NAME OF TWENT"))), Bytes::npos);
    EXPECT_EQ(got.substr(got.size() - 19), chunk(10, cstr("ABCDEFGH.TIF")));
}

// The files of the sandbox directory, by name.
std::vector<std::string> files_in(const std::string& dir) {
    // A directory is listed in no set order, so the names are sorted to make the comparison
    // stable.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SrfTest, FailedWriteLeavesNoFileOrTheEarlierOne) {
    SURFACE in = sample_surface();   // a file of 190 bytes under the name "X"
    const Bytes earlier = "an earlier surface file";
    // The new file is written in one write under a temporary name.
    const struct {
        const char* what;
        void (*arm)();
    } faults[] = {
        {"the write fails", [] { dos::fault::fail_write(1); }},
        {"the write comes short", [] { dos::fault::short_write(1, 50); }},
        {"the disk is full at once", [] { dos::fault::disk_full_after(0); }},
        {"the disk is full after 22 bytes", [] { dos::fault::disk_full_after(22); }},
        {"the disk is full one byte early", [] { dos::fault::disk_full_after(189); }},
    };
    // Each fault is tried twice, over an existing file and for a new name. It is cleared and armed
    // again between the two so that both attempts meet the same failure, and cleared once more
    // before the files are looked at.
    for (const auto& f : faults) {
        sb.write_file("KEEP.SRF", earlier);
        f.arm();
        EXPECT_EQ(write_srf_file(&in, "X", "C:\\KEEP.SRF"), 0) << f.what;
        dos::fault::clear();
        f.arm();
        EXPECT_EQ(write_srf_file(&in, "X", "C:\\NEW.SRF"), 0) << f.what;
        dos::fault::clear();
        EXPECT_EQ(sb.read_file("KEEP.SRF"), earlier) << f.what;
        // Nothing else is left: no new file, no temporary file.
        EXPECT_EQ(files_in(sb.dir()), std::vector<std::string>{"KEEP.SRF"}) << f.what;
    }
    // A file that cannot be created is not written.
    dos::fault::fail_open(1);
    EXPECT_EQ(write_srf_file(&in, "X", "C:\\NEW.SRF"), 0);
    dos::fault::clear();
    EXPECT_FALSE(sb.exists("NEW.SRF"));
    // A complete save replaces the earlier file and leaves nothing beside it.
    ASSERT_EQ(write_srf_file(&in, "X", "C:\\KEEP.SRF"), 1);
    EXPECT_EQ(sb.read_file("KEEP.SRF").size(), 190u);
    EXPECT_EQ(files_in(sb.dir()), std::vector<std::string>{"KEEP.SRF"});
}

// ---------------------------------------------------------------------------------------------
// Reader.

TEST_F(SrfTest, VersionRules) {
    const SURFACE before = [] {
        SURFACE b = sample_surface();
        return b;
    }();
    // Versions from 0x0100 to 0x0200 are accepted elsewhere in these tests; the values here lie
    // just outside on either side. The cut files give their length explicitly because they contain
    // zero bytes, which would otherwise end the string early.
    const struct {
        const char* what;
        Bytes file;
        int result;
    } refused[] = {
        {"version 0x00FF", version(0x00FF) + chunk(2, cstr("NEW")), 0},
        {"version 0x0201", version(0x0201) + chunk(2, cstr("NEW")), 0},
        {"version 0x0300", version(0x0300) + chunk(2, cstr("NEW")), 0},
        {"first chunk not a version", chunk(2, cstr("NEW")) + version(0x0200), 0},
        {"header cut short", Bytes("\x01\x00\x02\x00", 4), 0},
        {"version word cut short", Bytes("\x01\x00\x02\x00\x00\x00\x00", 7), 0},
        {"empty file", Bytes(), 0},
    };
    for (const auto& c : refused) {
        s = before;
        std::strcpy(name, "OLD NAME");
        EXPECT_EQ(load(c.file), c.result) << c.what;
        // The whole record is compared, so a refused file may not have changed even one field.
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << c.what;
        EXPECT_STREQ(name, "OLD NAME") << c.what;
    }
    EXPECT_EQ(read_srf_file(&s, name, "C:\\MISSING.SRF"), 0);
}

TEST_F(SrfTest, OldVersionClearsTextureAndTransparency) {
    s = sample_surface();
    // A file older than 0x0200 resets texture flags, image name and transparency, while other
    // fields without a chunk stay as they were. The reset comes before the chunks are read,
    // otherwise the 20 and the wood flag loaded below would be lost.
    ASSERT_EQ(load(version(0x0100) + chunk(4, u32(50))), 1);
    EXPECT_EQ(s.texture_flags, 0);
    EXPECT_STREQ(s.image_name, "");
    EXPECT_EQ(s.transparency, 0);
    EXPECT_EQ(s.diffuse, 0.5);
    EXPECT_EQ(s.specular, 0.61);   // no chunk: unchanged
    // An old file that carries the chunks itself keeps them.
    s = sample_surface();
    ASSERT_EQ(load(version(0x01FF) + chunk(11, u16(20)) + chunk(8, u16(TEX_WOOD))), 1);
    EXPECT_EQ(s.transparency, 20);
    EXPECT_EQ(s.texture_flags, TEX_WOOD);
}

TEST_F(SrfTest, ChunkRules) {
    // Each file is loaded over the sample record, so 0.29, 35 and "OLD NAME" mean a field was left
    // alone. Chunk 4 takes its 4 bytes whatever length is declared, but chunk 11 obeys its length:
    // extra bytes are skipped, and a single byte is too short to change the value. A file that
    // breaks off still counts as read and keeps the chunks completed before the break.
    const struct {
        const char* what;
        Bytes chunks;
        double diffuse;
        int16_t transparency;
        const char* name;
    } cases[] = {
        {"a missing chunk keeps the field", chunk(2, cstr("ONLY NAME")), 0.29, 35, "ONLY NAME"},
        {"unknown chunk 12 is skipped", chunk(12, Bytes(10, 'z')) + chunk(4, u32(77)), 0.77, 35, "OLD NAME"},
        {"chunk 0 and a second version are skipped", chunk(0, "ab") + version(0x0100) + chunk(4, u32(1)), 0.01, 35,
         "OLD NAME"},
        {"a later chunk wins", chunk(4, u32(10)) + chunk(4, u32(20)) + chunk(11, u16(3)) + chunk(11, u16(4)), 0.20, 4,
         "OLD NAME"},
        {"negative coefficient", chunk(4, u32(uint32_t(-250))), -2.5, 35, "OLD NAME"},
        {"cut in the middle of a payload", chunk(4, u32(60)) + Bytes("\x0B\x00\x02\x00\x00\x00\x09", 7), 0.60, 35,
         "OLD NAME"},
        {"cut in the middle of a header", chunk(4, u32(60)) + Bytes("\x04\x00\x04", 3), 0.60, 35, "OLD NAME"},
        {"fixed payloads ignore the length", chunk_len(4, 99, u32(40)) + chunk(11, u16(9)), 0.40, 9, "OLD NAME"},
        {"long name payload is cut", chunk(2, Bytes(200, 'N') + '\0') + chunk(4, u32(5)), 0.05, 35,
         "NNNNNNNNNNNNNNN"},
        {"unterminated name", chunk(2, "ABCDEFGHIJKLMNOPQRS") + chunk(4, u32(6)), 0.06, 35, "ABCDEFGHIJKLMNO"},
        {"empty name keeps the old one", chunk(2, Bytes()) + chunk(2, Bytes(1, '\0')), 0.29, 35, "OLD NAME"},
        {"transparency of 5 bytes", chunk(11, u16(7) + "xyz") + chunk(4, u32(8)), 0.08, 7, "OLD NAME"},
        {"transparency of 1 byte", chunk(11, "q") + chunk(4, u32(9)), 0.09, 35, "OLD NAME"},
        {"huge skip ends the file", chunk_len(12, 0x7FFFFFFF, "") + chunk(4, u32(1)), 0.29, 35, "OLD NAME"},
    };
    for (const auto& c : cases) {
        s = sample_surface();
        std::strcpy(name, "OLD NAME");
        sb.write_file("BRICK.GIF", "x");
        ASSERT_EQ(load(version(0x0200) + c.chunks), 1) << c.what;
        EXPECT_DOUBLE_EQ(s.diffuse, c.diffuse) << c.what;
        EXPECT_EQ(s.transparency, c.transparency) << c.what;
        EXPECT_STREQ(name, c.name) << c.what;
    }
}

// A length of -6 would step back over exactly one header and meet the same chunk again without
// end. The valid name chunk in front shows that nothing reaches the caller until the whole file
// has been accepted.
TEST_F(SrfTest, NegativeLengthIsAFormatErrorAndChangesNothing) {
    for (int32_t length : {-6, -1, int32_t(0x80000000)}) {
        s = sample_surface();
        const SURFACE before = s;
        std::strcpy(name, "OLD NAME");
        EXPECT_EQ(load(version(0x0200) + chunk(2, cstr("NEW")) + chunk_len(12, length, "")), 0) << length;
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
        EXPECT_STREQ(name, "OLD NAME");
        // Chunks 2, 10 and 11 use their declared length, so each of them has to refuse a negative
        // one as well as the unknown chunk does.
        EXPECT_EQ(load(version(0x0200) + chunk_len(2, length, "")), 0);
        EXPECT_EQ(load(version(0x0200) + chunk_len(10, length, "")), 0);
        EXPECT_EQ(load(version(0x0200) + chunk_len(11, length, "")), 0);
    }
}

TEST_F(SrfTest, MissingImageTurnsOnlyTheImageOff) {
    s = {};
    // The bumps flag survives and the image name is still stored; only the image bit is taken out.
    ASSERT_EQ(load(version(0x0200) + chunk(8, u16(TEX_IMAGE | TEX_BUMPS)) + chunk(10, cstr("NOWHERE.GIF"))), 1);
    EXPECT_EQ(s.texture_flags, TEX_BUMPS);
    EXPECT_STREQ(s.image_name, "NOWHERE.GIF");
    sb.write_file("THERE.GIF", "x");
    ASSERT_EQ(load(version(0x0200) + chunk(8, u16(TEX_IMAGE)) + chunk(10, cstr("THERE.GIF"))), 1);
    EXPECT_EQ(s.texture_flags, TEX_IMAGE);
    // A long image name is cut to the field.
    ASSERT_EQ(load(version(0x0200) + chunk(10, cstr("AVERYLONGIMAGENAME.GIF"))), 1);
    // The field holds 12 characters, the length of a full 8.3 file name, and a zero.
    EXPECT_STREQ(s.image_name, "AVERYLONGIMA");
}
