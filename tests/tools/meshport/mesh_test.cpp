// The mesh builder: layers become objects, polyface meshes fill them (vertices against face records,
// scaling, appending, dropped faces), and hostile drawings end with their message and exit code.
// Every result is read back from the VXM file with the independent test-side reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/support/vxm_reader.h"
#include "tests/tools/meshport/meshport_fixture.h"

using namespace meshtest;

namespace {

// A DXF vertex as the converter must store it: coordinates read in single precision, then
// (X, -Z, -Y) / scale.
vxmtest::Vertex expect_vertex(double X, double Y, double Z, double scale) {
    // Going through float repeats the rounding of the reader: 0.3 becomes about 0.300000012.
    // Without it the exact comparisons in expect_scene would fail for values that single precision
    // cannot hold.
    const double x = double(float(X)), y = double(float(Y)), z = double(float(Z));
    // The division is done in double. (100, 200, 300) at scale 500 gives (0.2, -0.6, -0.4). A zero
    // coordinate turns into -0.0 when negated, which still compares equal to 0.
    return {x / scale, -z / scale, -y / scale};
}

// What one layer must look like in the VXM file. A layer that receives no mesh is still expected
// as an object, with both lists empty.
struct ExpectObject {
    std::string name;
    std::vector<vxmtest::Vertex> verts;
    std::vector<vxmtest::Face> faces;
};

// Compares object by object, in file order, with exact equality and no tolerance. The ASSERT
// checks on the sizes come before the indexing, so a short list ends the comparison instead of
// being read past its end. They return from this helper only; the calling test goes on.
void expect_scene(const vxmtest::Scene& s, const std::vector<ExpectObject>& want) {
    ASSERT_EQ(s.objects.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("object " + want[i].name);
        const vxmtest::Object& o = s.objects[i];
        EXPECT_EQ(o.name, want[i].name);
        ASSERT_EQ(o.verts.size(), want[i].verts.size());
        for (size_t k = 0; k < o.verts.size(); ++k) {
            EXPECT_EQ(o.verts[k].x, want[i].verts[k].x) << "vertex " << k;
            EXPECT_EQ(o.verts[k].y, want[i].verts[k].y) << "vertex " << k;
            EXPECT_EQ(o.verts[k].z, want[i].verts[k].z) << "vertex " << k;
        }
        ASSERT_EQ(o.faces.size(), want[i].faces.size());
        for (size_t k = 0; k < o.faces.size(); ++k) {
            const vxmtest::Face &f = o.faces[k], &w = want[i].faces[k];
            EXPECT_EQ(f.a, w.a) << "face " << k;
            EXPECT_EQ(f.b, w.b) << "face " << k;
            EXPECT_EQ(f.c, w.c) << "face " << k;
            // The edge bits follow the DXF order of the indices, although the stored indices are
            // reversed: 0x400 belongs to the first index, 0x200 to the second, 0x100 to the third,
            // and a negative index clears its bit. (1, -2, 3) is therefore stored as {2, 1, 0}
            // with 0x500.
            EXPECT_EQ(f.edges, w.edges) << "face " << k;
        }
    }
}

// Runs one conversion of D.DXF and returns the scene read from D.VXM; the exit code and the
// captured output come back through run. It demands a readable VXM file, so tests that expect none
// call run_meshport themselves.
vxmtest::Scene convert(const Sandbox& sb, const std::string& dxf, RunResult& run) {
    sb.write("D.DXF", dxf);
    // Removes the result of an earlier conversion in the same sandbox, since otherwise a run that
    // writes nothing would be judged by the old file. It does no harm when there is no such file.
    std::filesystem::remove(sb.host("D.VXM"));
    run = run_meshport(sb, {"C:\\D.DXF"});
    vxmtest::Scene s;
    const std::string problem = vxmtest::parse_vxm(vxmtest::read_host_file(sb.host("D.VXM")), s);
    // Not an ASSERT, which cannot be used in a function that returns a value. After a failure the
    // caller still gets whatever scene was read, and its own checks report the rest.
    EXPECT_EQ(problem, "");
    return s;
}

// The divisor that applies when a drawing has no usable extents. The expected wall below relies on
// it, so kWallVerts holds only for drawings without extents or with ones that lead to 500.
const double S = 500.0;
// The four corners of wall_mesh() in the order they are written, because the faces refer to them
// by position. The third, (100, 0, 200), is stored as (0.2, -0.4, 0).
const std::vector<vxmtest::Vertex> kWallVerts = {expect_vertex(0, 0, 100, S), expect_vertex(100, 0, 100, S),
                                                 expect_vertex(100, 0, 200, S), expect_vertex(0, 0, 200, S)};
// Faces (1, 2, 3) and (1, 3, -4): reversed, zero-based, edge bits from the signs.
const std::vector<vxmtest::Face> kWallFaces = {{2, 1, 0, 0x700}, {3, 2, 0, 0x600}};

// Moves the vertex indices of faces that belong to a later mesh on the same layer, where the
// earlier vertices come first: with 4 vertices in front, {2, 1, 0} becomes {6, 5, 4}. Edge bits
// stay as they are. The list is taken by value, so kWallFaces is not changed.
std::vector<vxmtest::Face> offset(std::vector<vxmtest::Face> f, uint16_t by) {
    for (auto& x : f) x.a += by, x.b += by, x.c += by;
    return f;
}

// Every case here is a drawing that must convert with exit code 0, even where meshes, vertices or
// faces are left out. What was left out shows in the expected objects and, for many of the cases,
// in a message.
TEST(MeshBuilder, Conversions) {
    const struct {
        const char* name;
        // The order here is the order of the objects in the file, wherever the meshes come. Names
        // are cut to 8 characters on output but compared in full on input: LONGLAYER9 and
        // LONGLAYER both come out as LONGLAYE, yet a mesh on LONGLAYER goes only to the second,
        // and one on LONGLAYE matches neither.
        std::vector<std::string> layers;
        // Numbers after the face list set the POLYLINE flags and then the declared vertex and face
        // counts. Declaring 5 and 3 but giving 3 and 1 reports 5 vertices and stores 3. Declaring
        // 2 while giving 3 stores 2, so face (1, 2, 3) is dropped and (1, 2, 2) is kept as {1, 1,
        // 0}.
        std::vector<Mesh> meshes;
        std::string extra;   // entities written after the meshes
        // A face survives only if its indices, signs removed, lie between 1 and the number of
        // stored vertices; -32768 has no positive 16-bit counterpart and is dropped. A four-sided
        // face (1, 2, 3, 4) becomes (1, 2, 3) with 0x600 and (1, 3, 4) with 0x300: the diagonal is
        // the third edge of the first triangle and the first edge of the second, so those bits are
        // off.
        std::vector<ExpectObject> want;
        std::vector<std::string> stdout_has;
    } cases[] = {
        {"vertex axes, face order and edge bits",
         {"WALL"},
         {{"WALL", {{100, 200, 300}, {1, 2, 0}, {3, 4, 5}}, {{1, 2, -3}}}},
         "",
         {{"WALL", {expect_vertex(100, 200, 300, S), expect_vertex(1, 2, 0, S), expect_vertex(3, 4, 5, S)},
           {{2, 1, 0, 0x600}}}},
         {"Object WALL has 3 vertices\n", "Object WALL has 1 faces\n", "\nEnd of Polyline.\n"}},
        {"a mesh vertex at the origin is a vertex",
         {"WALL"},
         {{"WALL", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{1, 2, 3}}}},
         "",
         {{"WALL", {expect_vertex(0, 0, 0, S), expect_vertex(10, 0, 0, S), expect_vertex(0, 10, 0, S)},
           {{2, 1, 0, 0x700}}}},
         {}},
        {"a face record is told by its flags, wherever it lies",
         {"WALL"},
         {},
         group(0, "POLYLINE") + group(8, "WALL") + group(70, 64) + group(71, 3) + group(72, 1) +
             vertex_entity("WALL", 1, 1, 1, 192) + vertex_entity("WALL", 2, 2, 2, 192) +
             vertex_entity("WALL", 3, 3, 3, 192) + vertex_entity("WALL", 2, 2, 2, 128) + group(71, 3) +
             group(72, 2) + group(73, 1) + group(0, "SEQEND"),
         {{"WALL", {expect_vertex(1, 1, 1, S), expect_vertex(2, 2, 2, S), expect_vertex(3, 3, 3, S)},
           {{0, 1, 2, 0x700}}}},
         {}},
        {"without flags a VERTEX at the origin is a face record",
         {"WALL"},
         {{"WALL", {{1, 1, 1, -1}, {2, 2, 2, -1}, {3, 3, 3, -1}}, {{1, -2, 3, 0, -1}}}},
         "",
         {{"WALL", {expect_vertex(1, 1, 1, S), expect_vertex(2, 2, 2, S), expect_vertex(3, 3, 3, S)},
           {{2, 1, 0, 0x500}}}},
         {}},
        {"non-mesh polylines are not converted",
         {"WALL"},
         {{"WALL", {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {{1, 2, 3}}, 65},
          {"WALL", {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {{1, 2, 3}}, 0}},
         "",
         {{"WALL", {}, {}}},
         {"Not converting non-mesh polyline!\n"}},
        {"several layers, meshes on some of them",
         {"A", "B", "C"},
         {wall_mesh("C"), wall_mesh("A")},
         "",
         {{"A", kWallVerts, kWallFaces}, {"B", {}, {}}, {"C", kWallVerts, kWallFaces}},
         {"file has 3 layers\n", "object 1 is A\n", "object 3 is C\n"}},
        {"a second mesh on a layer is appended",
         {"WALL"},
         {wall_mesh(), wall_mesh()},
         "",
         {{"WALL",
           [] {
               auto v = kWallVerts;
               // The second mesh repeats the same four points, and they are expected again:
               // vertices are appended, not merged, which gives 8.
               v.insert(v.end(), kWallVerts.begin(), kWallVerts.end());
               return v;
           }(),
           [] {
               auto f = kWallFaces;
               // The appended faces must point at the second set of vertices, so they move up by
               // the 4 that the first mesh stored.
               auto g = offset(kWallFaces, 4);
               f.insert(f.end(), g.begin(), g.end());
               return f;
           }()}},
         {}},
        {"a mesh on an unknown layer is skipped",
         {"WALL"},
         {wall_mesh("ROOF"), wall_mesh()},
         "",
         {{"WALL", kWallVerts, kWallFaces}},
         {"Not converting mesh on unknown layer ROOF\n"}},
        {"layer names are matched whole",
         {"LONGLAYER9", "LONGLAYER"},
         {wall_mesh("LONGLAYER"), wall_mesh("LONGLAYE")},
         "",
         {{"LONGLAYE", {}, {}}, {"LONGLAYE", kWallVerts, kWallFaces}},
         {"Not converting mesh on unknown layer LONGLAYE\n", "object 1 is LONGLAYER9\n"}},
        {"faces with index 0, beyond the vertices or -32768 are dropped",
         {"WALL"},
         {{"WALL", {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {{1, 2, 0}, {1, 2, 4}, {-32768, 1, 2}, {-1, -2, -3}}}},
         "",
         {{"WALL", {expect_vertex(1, 1, 1, S), expect_vertex(2, 2, 2, S), expect_vertex(3, 3, 3, S)},
           {{2, 1, 0, 0}}}},
         {"Dropping face with vertex indices 1 2 0!\n", "Dropping face with vertex indices 1 2 4!\n",
          "Dropping face with vertex indices -32768 1 2!\n"}},
        {"a mesh that gives less than it declares keeps what it gave",
         {"WALL"},
         {{"WALL", {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {{1, 2, 3}}, 64, 5, 3}},
         "",
         {{"WALL", {expect_vertex(1, 1, 1, S), expect_vertex(2, 2, 2, S), expect_vertex(3, 3, 3, S)},
           {{2, 1, 0, 0x700}}}},
         {"Object WALL has 5 vertices\n"}},
        {"vertices and faces past the declared counts are not stored",
         {"WALL"},
         {{"WALL", {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {{1, 2, 3}, {1, 2, 2}}, 64, 2, 1}},
         "",
         {{"WALL", {expect_vertex(1, 1, 1, S), expect_vertex(2, 2, 2, S)}, {{1, 1, 0, 0x700}}}},
         {"Dropping face with vertex indices 1 2 3!\n"}},
        {"a POLYLINE lies on its group 8, whatever text groups follow",
         {"WALL", "DASHED"},
         {},
         group(0, "POLYLINE") + group(5, "1F") + group(8, "WALL") + group(6, "DASHED") + group(66, 1) +
             group(70, 64) + group(71, 3) + group(72, 1) + vertex_entity("WALL", 1, 1, 1, 192) +
             vertex_entity("WALL", 2, 2, 2, 192) + vertex_entity("WALL", 3, 3, 3, 192) +
             vertex_entity("WALL", 0, 0, 0, 128) + group(71, 1) + group(72, 2) + group(73, 3) + group(0, "SEQEND"),
         {{"WALL", {expect_vertex(1, 1, 1, S), expect_vertex(2, 2, 2, S), expect_vertex(3, 3, 3, S)},
           {{2, 1, 0, 0x700}}},
          {"DASHED", {}, {}}},
         {}},
        {"a four-sided face is two triangles with the diagonal hidden",
         {"WALL"},
         {{"WALL", wall_mesh().verts, {{1, 2, 3, 4}, {1, -2, 3, -4}, {-1, 2, -3, 4}}}},
         "",
         {{"WALL", kWallVerts,
           {{2, 1, 0, 0x600}, {3, 2, 0, 0x300}, {2, 1, 0, 0x400}, {3, 2, 0, 0x200}, {2, 1, 0, 0x200}, {3, 2, 0, 0x100}}}},
         {"Object WALL has 3 faces\n"}},
        {"a four-sided face with a bad fourth index is dropped whole",
         {"WALL"},
         {{"WALL", wall_mesh().verts, {{1, 2, 3}, {1, 2, 3, 5}, {1, 2, 3, -32768}, {1, 3, 4, 0}}}},
         "",
         {{"WALL", kWallVerts, {{2, 1, 0, 0x700}, {3, 2, 0, 0x700}}}},
         {"Dropping face with vertex indices 1 2 3 5!\n", "Dropping face with vertex indices 1 2 3 -32768!\n"}},
        {"vertices outside a mesh are not stored",
         {"WALL"},
         {wall_mesh()},
         vertex_entity("WALL", 5, 5, 5, 192) + group(0, "LINE") + group(8, "WALL"),
         {{"WALL", kWallVerts, kWallFaces}},
         {"Ignored LINE entity.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        RunResult run;
        // No extents are passed, so the expected vertices can be written with S.
        const vxmtest::Scene s = convert(sb, drawing(c.layers, c.meshes, std::nullopt, c.extra), run);
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        // Checked in addition to the exit code, because the program can end with 0 after printing
        // an error instead of this line.
        EXPECT_NE(run.out.find("Success!\n"), std::string::npos) << run.out;
        for (const std::string& m : c.stdout_has) EXPECT_NE(run.out.find(m), std::string::npos) << m << "\n" << run.out;
        expect_scene(s, c.want);
    }
}

// The scale is half the distance between the extents: 0 to 10 gives 5. When that distance is not
// positive, or a side holds the 1e20 placeholder, the divisor falls back to 500.
TEST(MeshBuilder, ScaleFromTheExtents) {
    const struct {
        const char* name;
        // Minimum first, then maximum. An empty optional leaves the extents out of the drawing
        // altogether, which is a different path from extents that are present but unusable.
        std::optional<std::pair<double, double>> ext;
        // The expected divisor. For -0.1 to 0.3 it is worked out from the float values and comes
        // to about 0.2000000067, not 0.2; as the vertices are compared exactly, the difference
        // matters.
        double scale;
    } cases[] = {
        {"no extents", std::nullopt, 500.0},
        {"-250 to 750", std::pair{-250.0, 750.0}, 500.0},
        {"0 to 10", std::pair{0.0, 10.0}, 5.0},
        {"both 0", std::pair{0.0, 0.0}, 500.0},
        {"equal and not 0", std::pair{5.0, 5.0}, 500.0},
        {"single precision extents", std::pair{-0.1, 0.3}, (double(0.3f) - double(-0.1f)) / 2.0},
        // Extents that were never set.
        {"placeholders", std::pair{1e20, -1e20}, 500.0},
        {"a placeholder on one side", std::pair{-1e20, 50.0}, 500.0},
        {"minimum above maximum", std::pair{10.0, -10.0}, 500.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        RunResult run;
        // The coordinates mix signs and fractions so that a swapped axis or a lost sign shows up.
        // At scale 5 the last vertex, (0.5, 0.25, -3), must be stored as (0.1, 0.6, -0.05).
        Mesh m{"WALL", {{100, 200, 300}, {-7, 0, 1}, {0.5, 0.25, -3}}, {{1, 2, 3}}};
        const vxmtest::Scene s = convert(sb, drawing({"WALL"}, {m}, c.ext), run);
        EXPECT_EQ(run.code, 0) << run.err;
        // The message is expected whenever extents are present, including the cases where their
        // values are then rejected in favour of 500.
        if (c.ext) {
            EXPECT_NE(run.out.find("processing $EXTMAX for scaling...\n"), std::string::npos);
        }
        expect_scene(s, {{"WALL",
                          {expect_vertex(100, 200, 300, c.scale), expect_vertex(-7, 0, 1, c.scale),
                           expect_vertex(0.5, 0.25, -3, c.scale)},
                          {{2, 1, 0, 0x700}}}});
    }
}

// Files from CAD programs carry groups this converter does not use, in every section.
TEST(MeshBuilder, UnknownGroupsInEverySection) {
    // Group 2 names a section or a table elsewhere, but here it is the value of a header variable,
    // and STANDARD must not be taken for either.
    const std::string header = group(0, "SECTION") + group(2, "HEADER") + group(9, "$DIMSTYLE") + group(2, "STANDARD") +
                               group(9, "$HANDSEED") + group(5, "FF") + group(0, "ENDSEC");
    // A table of another kind with its own group 70 and its own named entry. Neither may reach the
    // layer table: the final check allows WALL as the only object.
    const std::string dimstyle = group(0, "SECTION") + group(2, "TABLES") + group(0, "TABLE") + group(2, "DIMSTYLE") +
                                 group(70, 1) + group(0, "DIMSTYLE") + group(2, "STANDARD") + group(105, "1A") +
                                 group(140, "2.5") + group(147, "0.625") + group(170, 0) + group(178, 0) +
                                 group(0, "ENDTAB") + group(0, "ENDSEC");
    // Extended data uses codes from 1000 up, far above those of ordinary groups. The block also
    // names layer 0, which the drawing does not define, and this must not create an object.
    const std::string blocks = group(0, "SECTION") + group(2, "BLOCKS") + group(0, "BLOCK") + group(8, "0") +
                               group(1001, "ACAD") + group(1000, "DesignCenter") + group(1002, "{") +
                               group(1070, 1) + group(1002, "}") + group(0, "ENDBLK") + group(0, "ENDSEC");
    std::string d = drawing({"WALL"}, {wall_mesh()});
    // The extra sections go in front, so the drawing has two TABLES sections and the reader must
    // still pick up the layers from the later one.
    d = header + dimstyle + blocks + d;
    Sandbox sb;
    RunResult run;
    const vxmtest::Scene s = convert(sb, d, run);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("skipping HEADER section...\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("skipping BLOCKS section...\n"), std::string::npos) << run.out;
    expect_scene(s, {{"WALL", kWallVerts, kWallFaces}});
}

// The groups that drawings with handles and newer drawings (AC1015 and later) carry everywhere:
// handles, owner handles, subclass markers, control groups, extended data. The same drawing with
// and without them converts into the same file.
std::string with_newer_groups(std::string entities) {
    // Starts above 2E, the highest handle the newer layer table gives to an entry, so the entities
    // do not reuse those.
    int handle = 0x30;
    // The loop variable is a std::string so that the comparison with "VERTEX" below looks at the
    // characters; with plain pointers it would compare addresses.
    for (const std::string type : {"POLYLINE", "VERTEX", "SEQEND"}) {
        const std::string head = group(0, type);
        // Continuing at at + 1 is enough to move on: the inserted groups contain no group 0, so
        // the search cannot find the head inside its own insertion.
        for (size_t at = entities.find(head); at != std::string::npos; at = entities.find(head, at + 1)) {
            char h[16];
            std::snprintf(h, sizeof h, "%X", unsigned(handle++));
            const std::string more = group(5, h) + group(330, "1F") + group(100, "AcDbEntity") +
                                     group(100, type == "VERTEX" ? "AcDbVertex" : "AcDbPolyFaceMesh") +
                                     group(1001, "APP") + group(1070, 1);
            // Goes right behind the entity name and thus ahead of the group 8 with the layer. The
            // reader has to pass over handles, markers and extended data before it learns where
            // the entity lies.
            entities.insert(at + head.size(), more);
        }
    }
    return entities;
}

// The R12 form is converted first and its bytes are kept; the other forms must then produce the
// identical file. The scene is checked as well, so that two equally wrong files do not pass.
TEST(MeshBuilder, NewerDrawingsReadLikeR12) {
    // Two meshes share WALL, one of them four-sided, and one lies on ROOF, so appending, splitting
    // and choosing the layer are all exercised. Layer 0 gets nothing.
    const std::vector<Mesh> meshes = {wall_mesh(), {"WALL", wall_mesh().verts, {{1, 2, 3, 4}}}, wall_mesh("ROOF")};
    std::string r12_entities;
    for (const Mesh& m : meshes) r12_entities += mesh_entities(m);
    const std::string r12 = layer_table({"0", "WALL", "ROOF"}) + group(0, "SECTION") + group(2, "ENTITIES") +
                            r12_entities + group(0, "ENDSEC") + group(0, "EOF");

    // One layer entry as newer drawings write it. Group 330 occurs both inside and outside the
    // braces of the control group, and the 70 after the name holds flags, not a count.
    auto entry = [](const std::string& name, const std::string& handle) {
        return group(0, "LAYER") + group(5, handle) + group(102, "{ACAD_REACTORS") + group(330, "2") +
               group(102, "}") + group(330, "2") + group(100, "AcDbSymbolTableRecord") +
               group(100, "AcDbLayerTableRecord") + group(2, name) + group(70, 0) + group(62, 7) +
               group(6, "Continuous") + group(290, 1) + group(370, -3) + group(390, "F");
    };
    // Handles, a control group, an owner and a marker stand between the table name and its count
    // in group 70. These are tolerated there, whereas HostileDrawings shows that a group 62 in the
    // same place makes the layers unknown.
    const std::string newer_table =
        group(0, "SECTION") + group(2, "TABLES") + group(0, "TABLE") + group(2, "LAYER") + group(5, "2") +
        group(102, "{ACAD_XDICTIONARY") + group(360, "1F") + group(102, "}") + group(330, "0") +
        group(100, "AcDbSymbolTable") + group(70, 3) + entry("0", "10") + entry("WALL", "2D") + entry("ROOF", "2E") +
        group(0, "ENDTAB") + group(0, "ENDSEC");
    // Stops at the start of an OBJECTS section, with no ENDSEC or EOF after it. The case still
    // expects success, so the converter needs nothing beyond the end of ENTITIES.
    const std::string entities = group(0, "SECTION") + group(2, "ENTITIES") + with_newer_groups(r12_entities) +
                                 group(0, "ENDSEC") + group(0, "OBJECTS");
    // The extents are placeholders, which leads to the fallback scale of 500. The R12 drawing has
    // no extents and gets the same 500; real extents here would scale the vertices differently and
    // the files could not match.
    const std::string newer_header = group(0, "SECTION") + group(2, "HEADER") + group(9, "$ACADVER") +
                                     group(1, "AC1015") + group(9, "$HANDSEED") + group(5, "FFFF") +
                                     group(9, "$EXTMIN") + group(10, "1e+20") + group(20, "1e+20") +
                                     group(30, "1e+20") + group(9, "$EXTMAX") + group(10, "-1e+20") +
                                     group(20, "-1e+20") + group(30, "-1e+20") + group(0, "ENDSEC") +
                                     group(0, "SECTION") + group(2, "CLASSES") + group(0, "CLASS") +
                                     group(1, "ACDBDICTIONARYWDFLT") + group(90, 0) + group(280, 0) +
                                     group(0, "ENDSEC");
    const struct {
        const char* name;
        std::string dxf;
    } cases[] = {
        {"handles in the layer entries", [] {
             std::string t = layer_table({"0", "WALL", "ROOF"});
             // Only layer entries match, since the table header carries LAYER under group 2, not
             // 0. The searched text is 10 characters long, so the handle goes in directly behind
             // it.
             for (size_t at = t.find("  0\nLAYER\n"); at != std::string::npos; at = t.find("  0\nLAYER\n", at + 1))
                 t.insert(at + 10, group(5, "27"));
             return t;
         }() + group(0, "SECTION") + group(2, "ENTITIES") + r12_entities + group(0, "ENDSEC")},
        {"a whole newer drawing", newer_header + newer_table + entities},
    };
    Sandbox sb;
    RunResult run;
    convert(sb, r12, run);
    // Stops here on failure, because the bytes read next are what the other forms are measured
    // against.
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    // Has to be read before the loop, where convert() deletes and rewrites D.VXM in the same
    // sandbox.
    const std::vector<uint8_t> want = vxmtest::read_host_file(sb.host("D.VXM"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vxmtest::Scene s = convert(sb, c.dxf, run);
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("file has 3 layers\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("object 3 is ROOF\n"), std::string::npos) << run.out;
        EXPECT_EQ(vxmtest::read_host_file(sb.host("D.VXM")), want);
        auto wall_v = kWallVerts;
        wall_v.insert(wall_v.end(), kWallVerts.begin(), kWallVerts.end());
        auto wall_f = kWallFaces;
        // The four-sided face of the second WALL mesh, with its indices moved up by 4: (1, 2, 3)
        // gives {6, 5, 4} and (1, 3, 4) gives {7, 6, 4}, the diagonal hidden in both.
        wall_f.push_back({6, 5, 4, 0x600});
        wall_f.push_back({7, 6, 4, 0x300});
        expect_scene(s, {{"0", {}, {}}, {"WALL", wall_v, wall_f}, {"ROOF", kWallVerts, kWallFaces}});
    }
}

// A four-sided face takes two face lines; an object holds at most 65535, and a face that no longer
// fits is dropped whole. (A mesh declares at most 32767 faces, so the limit is reached by a second
// mesh on the layer.)
TEST(MeshBuilder, FaceLinesStayWithinTheObjectLimit) {
    Mesh m = wall_mesh();
    // The first mesh leaves 2 face lines, and 32767 four-sided faces would add 65534, making
    // 65536. The layer has only 8 vertices, so the vertex limit plays no part.
    m.faces.assign(32767, F{1, 2, 3, 4});
    Sandbox sb;
    RunResult run;
    const vxmtest::Scene s = convert(sb, drawing({"WALL"}, {wall_mesh(), m}), run);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("Dropping face: object WALL would exceed 65535 faces\n"), std::string::npos);
    ASSERT_EQ(s.objects.size(), 1u);
    // 2 + 2 * 32766. One more line would fit, but a four-sided face needs two, so the last one is
    // dropped and the count stays at 65534 rather than reaching 65535.
    ASSERT_EQ(s.objects[0].faces.size(), 65534u);
    // The last line stored must be the second half of a four-sided face of the second mesh, which
    // shows that no face was split at the limit.
    const vxmtest::Face& last = s.objects[0].faces.back();
    EXPECT_EQ(std::vector<int>({last.a, last.b, last.c, last.edges}), std::vector<int>({7, 6, 4, 0x300}));
}

// A drawing whose meshes all fail to convert is a failure: message, exit code 1, and no VXM file,
// so an earlier one of that name stays as it was.
TEST(MeshBuilder, NoMeshConverted) {
    const struct {
        const char* name;
        std::string dxf;
    } cases[] = {
        {"meshes on unknown layers", drawing({"WALL"}, {wall_mesh("ROOF"), wall_mesh("DOOR")})},
        {"meshes without a layer table",
         group(0, "SECTION") + group(2, "ENTITIES") + mesh_entities(wall_mesh()) + group(0, "ENDSEC")},
        {"a mesh that gives nothing", drawing({"WALL"}, {Mesh{"WALL", {}, {}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        sb.write("D.DXF", c.dxf);
        // Deliberately not a VXM file: the text is compared at the end, so truncating or rewriting
        // the file would be noticed, not only deleting it.
        sb.write("D.VXM", "earlier scene");
        // Called directly, as convert() would delete the earlier D.VXM and then require a readable
        // one.
        const RunResult run = run_meshport(sb, {"C:\\D.DXF"});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("No mesh in C:\\D.DXF could be converted!\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Success"), std::string::npos) << run.out;
        EXPECT_EQ(slurp(sb.host("D.VXM")), "earlier scene");
    }
}

// Malformed and hostile drawings: each ends with its message and exit code, without a VXM file
// where none can be written.
TEST(MeshBuilder, HostileDrawings) {
    // Declares 80 layers but lists 81, L0 to L80. The number of entries is therefore checked as
    // they arrive and not only through the declared count, which the next drawing covers.
    std::string many_entries = group(0, "SECTION") + group(2, "TABLES") + group(0, "TABLE") + group(2, "LAYER") +
                               group(70, 80);
    for (int i = 0; i < 81; ++i) many_entries += group(0, "LAYER") + group(2, "L" + std::to_string(i));
    many_entries += group(0, "ENDTAB") + group(0, "ENDSEC") + group(0, "SECTION") + group(2, "ENTITIES") +
                    mesh_entities(wall_mesh("L79")) + group(0, "ENDSEC") + group(0, "EOF");
    std::string count81 = drawing({"A"}, {wall_mesh("A")});
    // Relies on the layer count being the first group 70 with the value 1 in the drawing.
    count81.replace(count81.find(" 70\n1\n"), 6, " 70\n81\n");
    std::string count_neg = drawing({"A"}, {wall_mesh("A")});
    count_neg.replace(count_neg.find(" 70\n1\n"), 6, " 70\n-1\n");
    // A LAYER entry with no TABLE header before it. It is not taken as a layer, so the mesh on
    // EARLY has nowhere to go and the run ends as a drawing without a converted mesh.
    const std::string entry_first = group(0, "SECTION") + group(2, "TABLES") + group(0, "LAYER") + group(2, "EARLY") +
                                    group(0, "ENDSEC") + group(0, "SECTION") + group(2, "ENTITIES") +
                                    mesh_entities(wall_mesh("EARLY")) + group(0, "ENDSEC") + group(0, "EOF");
    // The color group 62 separates the table name from the count, and the entry that follows is
    // then not recognized as a layer.
    const std::string count_not_next = group(0, "SECTION") + group(2, "TABLES") + group(0, "TABLE") +
                                       group(2, "LAYER") + group(62, 7) + group(70, 1) + group(0, "LAYER") +
                                       group(2, "A") + group(0, "ENDTAB") + group(0, "ENDSEC") + group(0, "SECTION") +
                                       group(2, "ENTITIES") + mesh_entities(wall_mesh("A")) + group(0, "ENDSEC") +
                                       group(0, "EOF");
    // After $EXTMIN comes a group 20 but no group 10, and the section ends while the value is
    // still awaited.
    const std::string no_extmin_value = group(0, "SECTION") + group(2, "HEADER") + group(9, "$EXTMIN") +
                                        group(20, "1.0") + group(0, "ENDSEC") + layer_table({"A"});
    std::string bad_value = drawing({"A"}, {wall_mesh("A")});
    bad_value.replace(bad_value.find(" 10\n100\n"), 8, " 10\nx00\n");
    std::string nul_inside = drawing({"A"}, {wall_mesh("A")});
    // The length 1 is needed, since a string built from "\0" alone would be empty and the letter
    // would merely be deleted. With the NUL in first place the name reads as empty, which explains
    // the two spaces in the expected message.
    nul_inside.replace(nul_inside.find("VERTEX"), 1, std::string("\0", 1));
    // The limit counts what the object already holds: the 4 vertices of the first mesh plus 65534
    // make 65538, above 65535. The first mesh stays converted, so this drawing still ends with
    // code 0 and a VXM file.
    Mesh big = wall_mesh("A");
    big.declared_v = -2;   // 65534 as a count
    const std::string mesh_too_large = drawing({"A"}, {wall_mesh("A"), big});
    std::string unterminated = drawing({"A"}, {wall_mesh("A")});
    // Cuts between a group code and its value: the last line left is the 0 that announces SEQEND.
    unterminated = unterminated.substr(0, unterminated.find("SEQEND"));

    const struct {
        const char* name;
        std::string dxf;
        int code;
        std::vector<std::string> err_has;
        std::vector<std::string> out_has;
        bool vxm;
    } cases[] = {
        {"81 layer entries", many_entries, 1, {"Too many layers", "Could not read DXF file!\n"}, {}, false},
        {"layer count 81", count81, 1, {"Too many layers", "\ngcode = 70: 81", "\nError reading DXF file.\n"}, {}, false},
        {"layer count -1", count_neg, 1, {"\nError in DXF file!\n", "Could not read DXF file!\n"}, {}, false},
        {"layer entry without a table header", entry_first, 1, {"No mesh in C:\\D.DXF could be converted!\n"},
         {"Not converting mesh on unknown layer EARLY\n"}, false},
        {"count not directly after the table name", count_not_next, 1, {"No mesh in C:\\D.DXF could be converted!\n"},
         {"Not converting mesh on unknown layer A\n"}, false},
        {"header ends without $EXTMIN's code 10", no_extmin_value, 1, {"\nError reading DXF file.\n"}, {}, false},
        {"value that does not parse", bad_value, 1,
         {"\nError in DXF file!\n", "\nError reading DXF file.\n", "Could not read DXF file!\n"}, {}, false},
        {"NUL byte in an entity name", nul_inside, 0, {}, {"Ignored  entity.\n"}, true},
        {"mesh that would pass 65535 vertices", mesh_too_large, 0, {},
         {"Not converting mesh: object A would exceed 65535 vertices or faces\n"}, true},
        {"file cut inside the entities", unterminated, 1, {"\nError in DXF file!\n"}, {}, false},
        {"no ENTITIES section", layer_table({"A"}) + group(0, "EOF"), 1, {"\nError in DXF file!\n"}, {}, false},
        {"binary DXF", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22) + std::string(40, '\x01'), 2,
         {"Cannot process binary DXF file! \n"}, {}, false},
        {"binary sentinel cut short", "AutoCAD Binary DX", 1, {"\nError reading DXF file.\n"}, {}, false},
        {"empty file", "", 1, {"\nError reading DXF file.\n"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        sb.write("D.DXF", c.dxf);
        // Called directly, because most of these drawings must leave no VXM file and convert()
        // would report that as a failure.
        const RunResult run = run_meshport(sb, {"C:\\D.DXF"});
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        for (const std::string& m : c.err_has) EXPECT_NE(run.err.find(m), std::string::npos) << m << "\n" << run.err;
        for (const std::string& m : c.out_has) EXPECT_NE(run.out.find(m), std::string::npos) << m << "\n" << run.out;
        // Two of the drawings are damaged only in part and must still give a file; for the others
        // its absence is checked.
        EXPECT_EQ(sb.exists("D.VXM"), c.vxm);
    }
}

// The mesh blocks live in extended memory or the swap file only. Without extended memory and with
// no place for a swap file the mesh cannot be stored; a swap file that fails after allocation is a
// fatal virtual-memory error, and the swap file is removed at exit.
TEST(MeshBuilder, VirtualMemoryFailures) {
    const struct {
        const char* name;
        // The value of TMP for the run. C:\NODIR is never created, so a swap file cannot be placed
        // there.
        const char* tmp;
        // Sets up a seek failure for the run; an empty function leaves the file operations alone.
        std::function<void()> arm;
        int code;
        std::string out_has, err_has;
    } cases[] = {
        {"no store", "C:\\NODIR", {}, 1, "error allocating VXM vertice storage!\n", ""},
        {"swap file fails", "C:\\SWAP", [] { dos::fault::fail_seek(2); }, 10, "", "VMEM fatal error: lseek"},
        {"swap file works", "C:\\SWAP", {}, 0, "Success!\n", ""},
    };
    const char* old_tmp = std::getenv("TMP");
    // Copied because setenv may invalidate the text that getenv returned. The pointer itself is
    // later used only to tell whether TMP was set at all.
    const std::string saved = old_tmp ? old_tmp : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        // Created in the no store case too, since is_empty below throws for a path that does not
        // exist.
        std::filesystem::create_directory(sb.host("SWAP"));
        sb.write("D.DXF", drawing({"WALL"}, {wall_mesh()}));
        setenv("TMP", c.tmp, 1);
        // Turns extended memory off, which leaves the swap file as the only store for the mesh
        // blocks.
        const RunResult run = run_meshport(sb, {"C:\\D.DXF"}, "xms=0", c.arm);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        EXPECT_NE(run.out.find(c.out_has), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.err_has), std::string::npos) << run.err;
        // Holds after the fatal error as well: the program must remove its swap file even when it
        // ends with code 10.
        EXPECT_TRUE(std::filesystem::is_empty(sb.host("SWAP")));
    }
    // The environment belongs to the whole test process, so TMP is put back for the tests that run
    // later, or removed again if it was not set before.
    if (old_tmp)
        setenv("TMP", saved.c_str(), 1);
    else
        unsetenv("TMP");
}

TEST(MeshBuilder, MissingFile) {
    Sandbox sb;
    const RunResult run = run_meshport(sb, {"C:\\NOPE.DXF"});
    // The code alone would not tell a missing file from other failures that end with 1, so the
    // message is checked too, with the path as it was given.
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("Cannot open DXF file C:\\NOPE.DXF\n"), std::string::npos) << run.err;
}

}  // namespace
