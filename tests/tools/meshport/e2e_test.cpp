// The built meshport program as a subprocess: arguments, messages, exit codes and output files.
#include <gtest/gtest.h>

#include "tests/support/vxm_reader.h"
#include "tests/tools/meshport/meshport_fixture.h"

using namespace meshtest;

namespace {

// Starts with a blank line and is matched as a plain substring. The two usage cases join it to
// kUsage in one string, so they pass only when the usage text follows the banner with nothing
// printed in between.
const char kBanner[] = "\n Corvena Motion DXF to VXM Conversion Utility\n";
const char kUsage[] =
    "Usage: MESHPORT filename <-v>\n"
    "where <filename> is an ASCII DXF filename\n"
    "      with NO WILDCARDS in the filename\n"
    "Use the -v switch for \"Verbose\" mode,\n"
    "which lists all vertex and face coordinates as they\n"
    "are read and converted.\n";

TEST(MeshportProgram, CommandLineAndExitCodes) {
    const std::string house = drawing({"WALL"}, {Mesh{"WALL", {{100, 200, 300}, {1, 0, 0}, {0, 1, 0}}, {{1, 2, -3}}}});
    std::string bad_value = house;
    // Both strings are 8 characters, so only the first vertex's X changes. If the text were not
    // found, replace() would throw instead of leaving a valid drawing behind.
    bad_value.replace(bad_value.find(" 10\n100\n"), 8, " 10\n?00\n");
    std::string code240 = house;
    // The search text begins at the group code line, so the new pair goes in as a whole pair,
    // among the groups of the POLYLINE that precedes the first VERTEX.
    code240.insert(code240.find("  0\nVERTEX"), group(240, "whatever"));
    // The length 22 is given because the sentinel ends in a NUL: 18 letters and spaces, CR, LF,
    // 0x1A and the NUL. Built from the literal alone, the string would stop at 21 bytes.
    const std::string binary = std::string("AutoCAD Binary DXF\r\n\x1a\0", 22) + std::string(30, '\0');
    // The LAYER table has a name and an entry but no group 70 between them, and there are no
    // meshes. The failure shows in the message on standard output and the absent file, as the exit
    // code is still 0.
    const std::string no_count = group(0, "SECTION") + group(2, "TABLES") + group(0, "TABLE") + group(2, "LAYER") +
                                 group(0, "LAYER") + group(2, "WALL") + group(0, "ENDTAB") + group(0, "ENDSEC") +
                                 group(0, "SECTION") + group(2, "ENTITIES") + group(0, "ENDSEC") + group(0, "EOF");

    const struct {
        const char* name;
        std::string dxf;   // written as C:\HOUSE.DXF unless empty
        std::vector<std::string> args;
        int code;
        std::vector<std::string> out_has, out_lacks, err_has;
        bool vxm;
    } cases[] = {
        {"no arguments", "", {}, 1, {std::string(kBanner) + kUsage}, {"Parsing"}, {}, false},
        {"three arguments", house, {"C:\\HOUSE.DXF", "-v", "x"}, 1, {std::string(kBanner) + kUsage}, {"Parsing"}, {},
         false},
        {"plain conversion", house, {"C:\\HOUSE.DXF"}, 0,
         {kBanner, "\n Parsing DXF file C:\\HOUSE.DXF\n", "Processing layers...\n", "file has 1 layers\n",
          "object 1 is WALL\n", "\nProcessing Polyline\n", "writing output file C:\\HOUSE.VXM\n", "Success!\n"},
         {"Usage", "Vertex:"}, {}, true},
        {"another switch is ignored", house, {"C:\\HOUSE.DXF", "-x"}, 0, {"Success!\n"}, {"Vertex:", "FACE"}, {}, true},
        {"verbose", house, {"C:\\HOUSE.DXF", "-v"}, 0,
         {"Vertex: x = 100, y = -300, z = -200\n", "Vertex: x = 1, y = -0, z = -0\n", "FACE vertices 1 2 -3\n"}, {}, {},
         true},
        {"verbose upper case", house, {"C:\\HOUSE.DXF", "-V"}, 0, {"Vertex: x = 0, y = -0, z = -1\n"}, {}, {}, true},
        {"relative name", house, {"HOUSE.DXF"}, 0, {"writing output file HOUSE.VXM\n", "Success!\n"}, {}, {}, true},
        {"missing file", "", {"C:\\NOPE.DXF"}, 1, {}, {"Success"}, {"Cannot open DXF file C:\\NOPE.DXF\n"}, false},
        {"binary DXF", binary, {"C:\\HOUSE.DXF"}, 2, {}, {"Success"}, {"Cannot process binary DXF file! \n"}, false},
        {"value that does not parse", bad_value, {"C:\\HOUSE.DXF"}, 1, {}, {"Success"},
         {"\nError in DXF file!\n\ngcode = 10:", "\nError reading DXF file.\n", "Could not read DXF file!\n"}, false},
        {"unknown group code", code240, {"C:\\HOUSE.DXF"}, 0, {"Success!\n"}, {}, {}, true},
        {"no layer count", no_count, {"C:\\HOUSE.DXF"}, 0, {"Error writing VXM file!\n"}, {"Success"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case, so a HOUSE.VXM left by one case cannot satisfy the next.
        Sandbox sb;
        if (!c.dxf.empty()) sb.write("HOUSE.DXF", c.dxf);
        const RunResult run = run_binary(sb, c.args);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        for (const std::string& m : c.out_has) EXPECT_NE(run.out.find(m), std::string::npos) << m << "\n---\n" << run.out;
        for (const std::string& m : c.out_lacks) EXPECT_EQ(run.out.find(m), std::string::npos) << m;
        for (const std::string& m : c.err_has) EXPECT_NE(run.err.find(m), std::string::npos) << m << "\n---\n" << run.err;
        // Checked both ways: a case that fails must also leave no output file.
        EXPECT_EQ(sb.exists("HOUSE.VXM"), c.vxm);
        if (c.vxm) {
            vxmtest::Scene s;
            // parse_vxm returns a description of the problem, so an empty string means the file is
            // well formed. The geometry in the scene is not compared here.
            EXPECT_EQ(vxmtest::parse_vxm(vxmtest::read_host_file(sb.host("HOUSE.VXM")), s), "");
        }
    }
}

}  // namespace
