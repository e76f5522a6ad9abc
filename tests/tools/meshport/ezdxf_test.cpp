// Real drawings: polyface meshes on several layers written by ezdxf, as R12 and as R2000 drawings,
// with triangles and four-sided faces, ezdxf's own sphere, cylinder and cone, and the placeholder
// extents ezdxf writes, are converted by the built program. The independent VXM reader must find
// exactly the vertices (after the scaling) and faces that ezdxf reads back from the same drawings,
// and the two saves of a drawing must give the same file.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/vxm_reader.h"
#include "tests/tools/meshport/meshport_fixture.h"

using namespace meshtest;

namespace {

struct Expected {
    double scale = 0;
    std::vector<vxmtest::Object> objects;
};

Expected read_expectations(const std::string& path) {
    Expected e;
    std::istringstream in(slurp(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string tag;
        w >> tag;
        if (tag == "scale") {
            w >> e.scale;
        } else if (tag == "object") {
            e.objects.emplace_back();
            e.objects.back().name = line.substr(7);
        } else if (tag == "v") {
            std::string x, y, z;
            w >> x >> y >> z;
            e.objects.back().verts.push_back({std::stod(x), std::stod(y), std::stod(z)});
        } else if (tag == "f") {
            unsigned a, b, c, edges;
            w >> a >> b >> c >> edges;
            e.objects.back().faces.push_back({uint16_t(a), uint16_t(b), uint16_t(c), uint16_t(edges)});
        }
    }
    return e;
}

// Converts NAME.DXF with the built program and checks the VXM file against NAME.EXP.
void expect_converted_as_ezdxf_reads(const Sandbox& sb, const std::string& name) {
    SCOPED_TRACE(name);
    const Expected want = read_expectations(sb.host(name + ".EXP"));
    ASSERT_FALSE(want.objects.empty());
    const RunResult run = run_binary(sb, {"C:\\" + name + ".DXF"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    vxmtest::Scene got;
    ASSERT_EQ(vxmtest::parse_vxm(vxmtest::read_host_file(sb.host(name + ".VXM")), got), "");
    ASSERT_EQ(got.objects.size(), want.objects.size());
    size_t meshes = 0;
    for (size_t i = 0; i < want.objects.size(); ++i) {
        const vxmtest::Object &g = got.objects[i], &w = want.objects[i];
        SCOPED_TRACE("layer " + w.name);
        EXPECT_EQ(g.name, w.name.substr(0, 8));
        ASSERT_EQ(g.verts.size(), w.verts.size());
        ASSERT_EQ(g.faces.size(), w.faces.size());
        for (size_t k = 0; k < g.verts.size(); ++k) {
            ASSERT_EQ(g.verts[k].x, w.verts[k].x) << "vertex " << k;
            ASSERT_EQ(g.verts[k].y, w.verts[k].y) << "vertex " << k;
            ASSERT_EQ(g.verts[k].z, w.verts[k].z) << "vertex " << k;
        }
        for (size_t k = 0; k < g.faces.size(); ++k) {
            ASSERT_EQ(g.faces[k].a, w.faces[k].a) << "face " << k;
            ASSERT_EQ(g.faces[k].b, w.faces[k].b) << "face " << k;
            ASSERT_EQ(g.faces[k].c, w.faces[k].c) << "face " << k;
            ASSERT_EQ(g.faces[k].edges, w.faces[k].edges) << "face " << k;
        }
        meshes += g.verts.empty() ? 0 : 1;
    }
    EXPECT_GT(meshes, 0u);
}

TEST(EzdxfDrawings, ConvertToWhatEzdxfReads) {
    Sandbox sb;
    const std::string cmd = std::string(ROVKIT_HOST_PYTHON) + " " + ROVKIT_SOURCE_DIR +
                            "/tests/tools/meshport/make_drawings.py " + shell_quote(sb.dir);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "the drawings need Debian's python3-ezdxf";
    for (const std::string drawing : {"HOUSE", "GRID", "RAW", "SOLIDS"}) {
        expect_converted_as_ezdxf_reads(sb, drawing + "12");
        expect_converted_as_ezdxf_reads(sb, drawing + "2000");
        const std::vector<uint8_t> r12 = vxmtest::read_host_file(sb.host(drawing + "12.VXM"));
        EXPECT_FALSE(r12.empty());
        EXPECT_EQ(r12, vxmtest::read_host_file(sb.host(drawing + "2000.VXM")))
            << drawing << ": the R12 and R2000 saves convert differently";
    }
}

}  // namespace
