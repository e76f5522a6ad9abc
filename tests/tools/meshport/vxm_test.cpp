// The VXM writer: exact bytes for a small hand-written drawing, the patched chunk count, chunk
// lengths, the name field, the output path, truncation of an older file and failed writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/vxm_reader.h"
#include "tests/tools/meshport/meshport_fixture.h"

using namespace meshtest;

namespace {

using Bytes = std::vector<uint8_t>;

void le(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void f64(Bytes& b, double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    le(b, v, 8);
}

// One layer WALL; extents 0 to 1000 give the scale 500. The first vertex lies at the origin, and
// every vertex has Z = 0 or Y = 0, so the stored y and z carry negative zeros.
const char kWallDxf[] =
    "  0\nSECTION\n  2\nHEADER\n  9\n$EXTMIN\n 10\n0.0\n 20\n0.0\n 30\n0.0\n"
    "  9\n$EXTMAX\n 10\n1000.0\n 20\n1000.0\n 30\n0.0\n  0\nENDSEC\n"
    "  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nLAYER\n 70\n1\n"
    "  0\nLAYER\n  2\nWALL\n 70\n0\n 62\n7\n  6\nCONTINUOUS\n  0\nENDTAB\n  0\nENDSEC\n"
    "  0\nSECTION\n  2\nENTITIES\n"
    "  0\nPOLYLINE\n  8\nWALL\n 66\n1\n 70\n64\n 71\n4\n 72\n2\n"
    "  0\nVERTEX\n  8\nWALL\n 10\n0.0\n 20\n0.0\n 30\n0.0\n 70\n192\n"
    "  0\nVERTEX\n  8\nWALL\n 10\n500.0\n 20\n0.0\n 30\n0.0\n 70\n192\n"
    "  0\nVERTEX\n  8\nWALL\n 10\n500.0\n 20\n250.0\n 30\n0.0\n 70\n192\n"
    "  0\nVERTEX\n  8\nWALL\n 10\n0.0\n 20\n250.0\n 30\n1000.0\n 70\n192\n"
    "  0\nVERTEX\n  8\nWALL\n 10\n0.0\n 20\n0.0\n 30\n0.0\n 70\n128\n 71\n1\n 72\n2\n 73\n3\n"
    "  0\nVERTEX\n  8\nWALL\n 10\n0.0\n 20\n0.0\n 30\n0.0\n 70\n128\n 71\n1\n 72\n3\n 73\n-4\n"
    "  0\nSEQEND\n  8\nWALL\n  0\nENDSEC\n  0\nEOF\n";

Bytes wall_vxm() {
    Bytes b;
    le(b, 3149, 2);
    le(b, 1, 1);
    le(b, 20000, 4);
    le(b, 64, 2);
    le(b, 64, 2);
    le(b, 16, 2);
    b.insert(b.end(), 96, 0);
    for (int v : {10, 2, 1, 2, 3, 4, 1}) le(b, v, 2);
    // The table entry.
    le(b, 1, 2);
    for (char c : std::string("WALL\0\0\0\0\0", 9)) b.push_back(uint8_t(c));
    le(b, 0, 1);
    le(b, 4, 4);
    le(b, 2, 4);
    le(b, 1, 2);
    le(b, 0, 2);
    le(b, 0, 2);
    le(b, 0, 6);
    le(b, 3, 4);
    // Vertices: (X, -Z, -Y) / 500.
    le(b, 7, 2);
    le(b, 2 + 24 * 4, 4);
    le(b, 1, 2);
    for (double d : {0.0, -0.0, -0.0, 1.0, -0.0, -0.0, 1.0, -0.0, -0.5, 0.0, -2.0, -0.5}) f64(b, d);
    // Faces (1, 2, 3) and (1, 3, -4).
    le(b, 2, 2);
    le(b, 2 + 8 * 2, 4);
    le(b, 1, 2);
    for (int v : {2, 1, 0, 0x700, 3, 2, 0, 0x600}) le(b, v, 2);
    le(b, 4, 2);
    le(b, 2, 4);
    le(b, 1, 2);
    return b;
}

TEST(VxmWriter, ExactBytesOfASmallDrawing) {
    Sandbox sb;
    sb.write("WALL.DXF", kWallDxf);
    const RunResult run = run_meshport(sb, {"C:\\WALL.DXF"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("writing output file C:\\WALL.VXM\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Success!\n"), std::string::npos);
    const Bytes got = vxmtest::read_host_file(sb.host("WALL.VXM"));
    const Bytes want = wall_vxm();
    ASSERT_EQ(want.size(), 295u);
    EXPECT_EQ(got, want);
    // y of the first vertex: Z = 0 gives a negative zero, sign bit set.
    ASSERT_GE(got.size(), 167u + 16);
    EXPECT_EQ(Bytes(got.begin() + 167 + 8, got.begin() + 167 + 16), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}));
}

TEST(VxmWriter, ChunkCountAndObjectNumbers) {
    Sandbox sb;
    // The first object has no mesh: the provisional count 2 x 2 + 1 = 5 becomes 3, and the chunks
    // carry object number 2.
    sb.write("D.DXF", drawing({"EMPTY", "WALL"}, {wall_mesh()}));
    const RunResult run = run_meshport(sb, {"C:\\D.DXF"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Bytes got = vxmtest::read_host_file(sb.host("D.VXM"));
    vxmtest::Scene s;
    ASSERT_EQ(vxmtest::parse_vxm(got, s), "");
    EXPECT_EQ(s.chunk_count, 3u);
    ASSERT_EQ(s.chunks.size(), 3u);
    EXPECT_EQ(s.chunks[0].offset, 133u + 26 * 2);
    EXPECT_EQ(s.chunks[0].object, 2);
    EXPECT_EQ(s.chunks[1].object, 2);
    EXPECT_EQ(s.objects[0].nverts, 0u);
    EXPECT_EQ(s.objects[0].nfaces, 0u);

    // Layers without any mesh: the table and the end chunk only.
    sb.write("E.DXF", drawing({"A", "B"}, {}));
    const RunResult empty = run_meshport(sb, {"C:\\E.DXF"});
    EXPECT_EQ(empty.code, 0);
    EXPECT_NE(empty.out.find("Success!\n"), std::string::npos);
    const Bytes e = vxmtest::read_host_file(sb.host("E.VXM"));
    EXPECT_EQ(e.size(), 133u + 26 * 2 + 8);
    ASSERT_EQ(vxmtest::parse_vxm(e, s), "");
    EXPECT_EQ(s.chunk_count, 1u);
}

TEST(VxmWriter, ChunkLengthsOfALargeMesh) {
    Mesh m{"BIG", {}, {{1, 2, 3}, {3000, 2999, 1}}};
    for (int i = 0; i < 3000; ++i) m.verts.push_back({double(i), double(i % 7), double(-i)});
    Sandbox sb;
    sb.write("D.DXF", drawing({"BIG"}, {m}));
    const RunResult run = run_meshport(sb, {"C:\\D.DXF"});
    ASSERT_EQ(run.code, 0) << run.err;
    vxmtest::Scene s;
    ASSERT_EQ(vxmtest::parse_vxm(vxmtest::read_host_file(sb.host("D.VXM")), s), "");
    ASSERT_EQ(s.chunks.size(), 3u);
    EXPECT_EQ(s.chunks[0].length, 72002u);
    EXPECT_EQ(s.chunks[1].length, 18u);
    EXPECT_EQ(s.objects[0].verts[2999].x, 2999.0 / 500.0);
    EXPECT_EQ(s.objects[0].verts[2999].z, -double(2999 % 7) / 500.0);
    EXPECT_EQ(s.objects[0].faces[1].a, 0);
    EXPECT_EQ(s.objects[0].faces[1].c, 2999);
}

TEST(VxmWriter, NameField) {
    const struct {
        std::string layer;
        std::string field;   // the 9 bytes of the entry's name
    } cases[] = {
        {"ABCDEFGH", std::string("ABCDEFGH\0", 9)},
        {"LONGERNAME12", std::string("LONGERNA\0", 9)},
        {"A", std::string("A\0\0\0\0\0\0\0\0", 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        Sandbox sb;
        sb.write("D.DXF", drawing({c.layer}, {wall_mesh(c.layer)}));
        const RunResult run = run_meshport(sb, {"C:\\D.DXF"});
        ASSERT_EQ(run.code, 0) << run.err;
        const Bytes got = vxmtest::read_host_file(sb.host("D.VXM"));
        ASSERT_GE(got.size(), 123u + 26);
        EXPECT_EQ(std::string(got.begin() + 125, got.begin() + 134), c.field);
        EXPECT_EQ(got[134], 0);
    }
}

TEST(VxmWriter, OutputBesideTheDrawingReplacingAnOlderFile) {
    // A directory longer than a DOS one (and than one host name) is kept whole, never cut.
    const std::string deep = std::string(100, 'A') + "/" + std::string(100, 'B') + "/" + std::string(60, 'C');
    std::string deep_dos = deep;
    for (char& ch : deep_dos) ch = ch == '/' ? '\\' : ch;
    const struct {
        std::string dir;   // host folder under the sandbox
        std::string dos_dir;
    } cases[] = {{"DRAW", "DRAW"}, {deep, deep_dos}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        Sandbox sb;
        sb.write(c.dir + "/HOUSE.DXF", kWallDxf);
        sb.write(c.dir + "/HOUSE.VXM", std::string(1000, '\xAA'));
        const RunResult run = run_meshport(sb, {"C:\\" + c.dos_dir + "\\HOUSE.DXF"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("writing output file C:\\" + c.dos_dir + "\\HOUSE.VXM\n"), std::string::npos)
            << run.out;
        EXPECT_EQ(vxmtest::read_host_file(sb.host(c.dir + "/HOUSE.VXM")), wall_vxm());
    }
}

// A write or seek that fails leaves no partial file and ends with exit code 1; an earlier VXM
// file of that name is kept as it was, and nothing else is left in the directory.
TEST(VxmWriter, FailedWritesRemoveThePartialFile) {
    const struct {
        const char* name;
        std::function<void()> arm;
    } cases[] = {
        {"disk full", [] { dos::fault::disk_full_after(200); }},
        {"write error", [] { dos::fault::fail_write(1); }},
        {"seek error", [] { dos::fault::fail_seek(2); }},
    };
    const std::string earlier(1000, '\xAA');
    for (const auto& c : cases) {
        for (const bool had_earlier : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (had_earlier ? ", over an earlier file" : ""));
            Sandbox sb;
            sb.write("WALL.DXF", kWallDxf);
            if (had_earlier) sb.write("WALL.VXM", earlier);
            const RunResult run = run_meshport(sb, {"C:\\WALL.DXF"}, "", c.arm);
            dos::fault::clear();
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            EXPECT_NE(run.out.find("Write error on output file C:\\WALL.VXM!\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("Error writing VXM file!\n"), std::string::npos) << run.out;
            std::vector<std::string> left;
            for (const auto& e : std::filesystem::directory_iterator(sb.dir)) left.push_back(e.path().filename());
            std::sort(left.begin(), left.end());
            if (had_earlier) {
                EXPECT_EQ(left, (std::vector<std::string>{"WALL.DXF", "WALL.VXM"}));
                EXPECT_EQ(vxmtest::read_host_file(sb.host("WALL.VXM")), Bytes(earlier.begin(), earlier.end()));
            } else {
                EXPECT_EQ(left, std::vector<std::string>{"WALL.DXF"});
            }
        }
    }
}

// The drawing is read into blocks in the swap file; the swap file then fails while the writer reads
// the blocks back: the fatal virtual-memory error (exit code 10) leaves no incomplete VXM file.
int read_then_lose_the_swap_file(int, char** argv) {
    meshconv::reset_state();
    meshconv::readxf(argv[1]);
    dos::fault::fail_seek(1);
    dos::fault::fail_read(1);
    meshconv::writevxm(argv[1]);
    return 0;
}

TEST(VxmWriter, FatalMemoryErrorWhileWritingRemovesThePartialFile) {
    Mesh big{"WALL", {}, {}};
    for (int i = 0; i < 1000; ++i) big.verts.push_back({double(i), 1.0, 2.0});
    Sandbox sb;
    sb.write("BIG.DXF", drawing({"WALL"}, {big}));
    pc::Machine::reset("drive.C=" + sb.dir + ",xms=0,ems=0");
    dos::capture_console(true);
    std::string prog = "C:\\MESHPORT.EXE", arg = "C:\\BIG.DXF";
    char* argv[] = {prog.data(), arg.data(), nullptr};
    const int code = dos::run_program(read_then_lose_the_swap_file, 2, argv, false);
    const std::string err = dos::captured_stderr();
    dos::capture_console(false);
    dos::fault::clear();
    EXPECT_EQ(code, VMEM_FATAL_EXIT) << err;
    EXPECT_NE(err.find("VMEM fatal error"), std::string::npos) << err;
    EXPECT_FALSE(sb.exists("BIG.VXM"));
}

// The drawing was read but no file is written: exit code 0 with the writer's message.
TEST(VxmWriter, DrawingReadButNotWritten) {
    const struct {
        const char* name;
        std::string dxf_name;   // host name under the sandbox
        std::string arg;
        std::string dxf;
        std::string in_the_way;   // a directory where the output file would go
        std::string out_has;
    } cases[] = {
        {"no objects", "D.DXF", "C:\\D.DXF",
         group(0, "SECTION") + group(2, "ENTITIES") + group(0, "LINE") + group(8, "0") + group(0, "ENDSEC"), "", ""},
        {"output cannot be created", "D.DXF", "C:\\D.DXF", kWallDxf, "D.VXM", "Could not open output file!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        sb.write(c.dxf_name, c.dxf);
        if (!c.in_the_way.empty()) std::filesystem::create_directory(sb.host(c.in_the_way));
        const RunResult run = run_meshport(sb, {c.arg});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(c.out_has + "Error writing VXM file!\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Success"), std::string::npos);
        EXPECT_FALSE(std::filesystem::is_regular_file(sb.host(c.dxf_name.substr(0, c.dxf_name.size() - 3) + "VXM")));
    }
}

}  // namespace
