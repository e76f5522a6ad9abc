// The DXF group reader: lines, groups by code range, entities with their per-type defaults.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/tools/meshport/meshport_fixture.h"

using namespace meshconv;
using meshtest::Sandbox;

namespace {

// Feeds hand-written DXF text to the reader and checks what it leaves in its global state: the
// current group, the per-code arrays and the failure flag. Each test calls open(), which writes
// the text into a sandbox mapped as drive C: and points the reader's globals at buffers owned by
// the fixture. The test then steps through the file with read_group(), read_entity() or
// read_data_group(). read_entity() needs a current group, so a read_group() comes before its first
// call. Tests with a case table call open() once per case, so nothing carries over from one case
// to the next.
class GroupReader : public ::testing::Test {
protected:
    // Works repeatedly within one test because it closes the previous file first. The buffers are
    // attached after reset_state(), so the reset cannot undo the assignments. It returns void
    // because ASSERT_NE requires that.
    void open(const std::string& content) {
        close();
        sb_.write("T.DXF", content);
        pc::Machine::reset("drive.C=" + sb_.dir);
        dos::capture_console(true);
        reset_state();
        tbfr = tb_;
        gtext = gt_;
        gt_[0] = '\0';
        for (int i = 0; i < kTgroupCount; ++i) {
            tgroup[i] = tg_[i];
            // The "x" here and the 7.0 and 99 below are marker values. After read_entity(), a slot
            // that still holds its marker was not given a default, while 0, 1 or an empty string
            // was set by the reader.
            std::strcpy(tg_[i], "x");
        }
        rgroup = rg_;
        igroup = ig_;
        for (double& r : rg_) r = 7.0;
        for (int16_t& v : ig_) v = 99;
        // Drive C: is the sandbox, so this is the T.DXF written above; the machine reset has to
        // come first for that mapping to exist. Text mode matters to the CR LF and 0x1A cases.
        fp = dos::fopen("C:\\T.DXF", "rt");
        ASSERT_NE(fp, nullptr);
    }
    // Does nothing to the file when none is open, so open() and TearDown() can both call it. It
    // also ends console capture, so a test reads err() before the next open().
    void close() {
        if (fp) dos::fclose(fp);
        fp = nullptr;
        dos::capture_console(false);
    }
    void TearDown() override {
        // The file is closed while fp still refers to it, and the globals are reset before the
        // fixture's buffers go away.
        close();
        reset_state();
    }
    static std::string err() { return dos::captured_stderr(); }

    Sandbox sb_;
    char tb_[kTbfrSize];
    char gt_[kGtextSize];
    char tg_[kTgroupCount][kTgroupSize];
    double rg_[kRgroupCount];
    int16_t ig_[kIgroupCount];
};

// Selects which global a case compares: gtext, rvalue or ivalue. Skip compares the group code
// alone, for groups whose value the reader passes over.
enum class Kind { Text, Real, Int, Skip };

// One expected read_group() call. When ret is 0 the other fields are ignored, so {0} is enough to
// describe the end of reading.
struct Expect {
    int ret;
    int code = 0;
    Kind kind = Kind::Skip;
    std::string text = {};
    double real = 0;
    int ival = 0;
};

struct GroupCase {
    const char* name;
    std::string input;
    std::vector<Expect> groups;
    // Tells the two meanings of a 0 return apart: false is a plain end of file, true is bad input.
    // An empty file and a file that ends after a code both return 0 and differ only here.
    bool failed;
    std::string stderr_has = {};
};

// The longest piece of a line taken in one read. With 131 characters the newline is left over and
// is read as the next code line; with "BBBB" after them, that text is. Neither is a number, so the
// following read fails.
const std::string k131(131, 'A');

// Numbers are checked against their storage: 40000 does not fit 16 bits, and 65546 is 65536 + 10,
// so cut to 16 bits it would pass for code 10. Inputs with a NUL inside are built with an explicit
// length, because a plain literal would end at the NUL.
TEST_F(GroupReader, GroupsByCodeRange) {
    const GroupCase cases[] = {
        {"code with leading blanks", "  8\nLAYER1\n", {{1, 8, Kind::Text, "LAYER1"}, {0}}, false},
        {"real in single precision", "10\n1234.5678901\n", {{1, 10, Kind::Real, "", 1234.5678710937500}}, false},
        {"code 40 is a real", "40\n2.5\n", {{1, 40, Kind::Real, "", 2.5}}, false},
        {"210 to 239 in double precision", "210\n0.1\n", {{1, 210, Kind::Real, "", 0.1}}, false},
        {"integer", "70\n-12\n", {{1, 70, Kind::Int, "", 0, -12}}, false},
        {"integer beyond 16 bits", "70\n40000\n", {{0}}, true},
        {"code beyond 16 bits", "65546\nX\n", {{0}}, true},
        {"negative code", "-1\nX\n", {{0}}, true},
        {"code not a number", "abc\nX\n", {{0}}, true},
        {"real not a number", "10\nxyz\n", {{0}}, true},
        {"file ends after a code", "8\n", {{0}}, true},
        // Only decimal numbers are values: the host's other forms would put NaN, infinities or
        // hexadecimal readings into the vertices.
        {"not-a-number real", "10\nnan\n", {{0}}, true},
        {"infinite real", "20\n-inf\n", {{0}}, true},
        {"real too large for single precision", "30\n1e39\n", {{0}}, true},
        {"double too large", "220\n1e400\n", {{0}}, true},
        {"hexadecimal real reads as its leading 0", "10\n0x10\n", {{1, 10, Kind::Real, "", 0.0}}, false},
        {"real with exponent and trailing text", "10\n -1.5e3xyz\n", {{1, 10, Kind::Real, "", -1500.0}}, false},
        {"exponent without digits", "40\n2.5e\n", {{1, 40, Kind::Real, "", 2.5}}, false},
        {"empty file", "", {{0}}, false},
        {"unknown codes are read and passed over", "240\n1.0\n1001\nACAD\n1000\nsome text\n105\n3\n8\nL\n",
         {{1, 240}, {1, 1001}, {1, 1000}, {1, 105}, {1, 8, Kind::Text, "L"}}, false},
        {"comment written literally", "999\nabc%d%s\n2\nN\n", {{1, 999}, {1, 2, Kind::Text, "N"}}, false, "abc%d%s\n"},
        {"CR LF file", "8\r\nL1\r\n70\r\n5\r\n", {{1, 8, Kind::Text, "L1"}, {1, 70, Kind::Int, "", 0, 5}, {0}}, false},
        {"end of file mark", "0\nEOF\n\x1a" "10\n5\n", {{1, 0, Kind::Text, "EOF"}, {0}}, false},
        {"last line without newline keeps its last character", "70\n12", {{1, 70, Kind::Int, "", 0, 12}}, false},
        {"NUL at the start of a value line", std::string("8\n\0ABC\n", 7), {{1, 8, Kind::Text, ""}}, false},
        {"NUL at the start of a code line", std::string("\0" "8\nL\n", 5), {{0}}, true},
        {"over-long line: the remainder is the next line", "1\n" + k131 + "BBBB\n",
         {{1, 1, Kind::Text, std::string(99, 'A')}, {0}}, true},
        {"line of 131 characters", "1\n" + k131 + "\n0\nX\n", {{1, 1, Kind::Text, std::string(99, 'A')}, {0}}, true},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.input);
        for (size_t i = 0; i < c.groups.size(); ++i) {
            SCOPED_TRACE("group " + std::to_string(i));
            const Expect& e = c.groups[i];
            // Fatal on a mismatch, since the globals compared below only describe this group if
            // the read went as expected.
            ASSERT_EQ(read_group(), e.ret);
            if (e.ret == 0) continue;
            EXPECT_EQ(gcode, e.code);
            if (e.kind == Kind::Text) {
                EXPECT_STREQ(gtext, e.text.c_str());
            } else if (e.kind == Kind::Real) {
                // Exact comparison is intended, as it shows the precision used: 1234.5678901 under
                // code 10 must come back rounded to float, and 0.1 under code 210 must equal the
                // double.
                EXPECT_EQ(rvalue, e.real);
            } else if (e.kind == Kind::Int) {
                EXPECT_EQ(ivalue, e.ival);
            }
        }
        EXPECT_EQ(read_failed, c.failed ? 1 : 0);
        if (!c.stderr_has.empty()) {
            EXPECT_NE(err().find(c.stderr_has), std::string::npos) << err();
        }
    }
}

// The value is printed by the type its code implies. Codes are padded to two columns, and reals
// take ten columns with four decimals, so 1.5 follows the colon after four blanks. Calling
// dxf_error() also sets read_failed, even though the group itself was read without error.
TEST_F(GroupReader, DxfErrorPrintsTheCurrentGroup) {
    const struct {
        std::string input;
        std::string printed;
    } cases[] = {
        {"10\n1.5\n", "\nError in DXF file!\n\ngcode = 10:    1.5000"},
        {"220\n-2.25\n", "\ngcode = 220:   -2.2500"},
        {"70\n-3\n", "\ngcode = 70: -3"},
        {"  8\nWALL\n", "\ngcode =  8: WALL"},
        {"1001\nACAD\n", "\ngcode = 1001: Unknown type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        open(c.input);
        ASSERT_EQ(read_group(), 1);
        dxf_error();
        EXPECT_EQ(read_failed, 1);
        EXPECT_NE(err().find(c.printed), std::string::npos) << err();
    }
}

// Each entity type sets its own defaults before its groups are read; values it does not default
// keep what the entity before left.
TEST_F(GroupReader, EntityDefaultsByType) {
    struct R {
        int code;
        double v;
    };
    struct I {
        int code;
        int v;
    };
    // Expected values of 7 and 99 are the markers from open() and mean the type leaves that slot
    // alone. For example, TEXT sets 41 to 1 but does not touch 40.
    const struct {
        const char* type;
        std::vector<R> reals;
        std::vector<I> ints;
    } cases[] = {
        {"TEXT", {{50, 0}, {41, 1}, {51, 0}, {38, 0}, {39, 0}, {40, 7}}, {{71, 0}, {72, 0}, {62, 0}, {73, 99}}},
        {"SHAPE", {{50, 0}, {40, 1}, {51, 0}, {41, 7}}, {{71, 99}}},
        {"INSERT", {{41, 1}, {42, 1}, {43, 1}, {50, 0}, {44, 0}, {45, 0}}, {{66, 0}, {70, 1}, {71, 1}}},
        {"ATTDEF", {{50, 0}, {41, 1}, {51, 0}}, {{73, 0}, {71, 0}, {72, 0}}},
        {"ATTRIB", {{50, 0}, {41, 1}, {51, 0}}, {{73, 0}, {71, 0}, {72, 0}}},
        {"POLYLINE", {{40, 0}, {41, 0}, {10, 7}}, {{70, 0}, {71, 0}, {72, 0}, {73, 99}}},
        {"VERTEX", {{10, 0}, {20, 0}, {30, 0}, {50, 0}, {41, 7}}, {{70, 0}, {71, 0}, {72, 0}, {73, 0}, {74, 0}, {75, 99}}},
        {"LINE", {{38, 0}, {39, 0}, {10, 7}}, {{62, 0}, {70, 99}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The entity has no groups of its own, so whatever the arrays hold afterwards comes from
        // the defaults. The ENDSEC gives read_entity() a group 0 to stop at.
        open(meshtest::group(0, c.type) + meshtest::group(0, "ENDSEC"));
        ASSERT_EQ(read_group(), 1);
        ASSERT_EQ(read_entity(), 1);
        EXPECT_STREQ(entity_type, c.type);
        // The arrays are indexed directly by group code, so group 41 is rgroup[41].
        for (const R& r : c.reals) EXPECT_EQ(rgroup[r.code], r.v) << "rgroup " << r.code;
        for (const I& i : c.ints) EXPECT_EQ(igroup[i.code], i.v) << "igroup " << i.code;
        for (int t = 0; t < kTgroupCount; ++t) EXPECT_STREQ(tgroup[t], "");
        EXPECT_EQ(read_failed, 0);
    }
}

// read_entity() reads one group too far: it stops with the next group 0 current, and the following
// call starts from that group. No read_group() belongs between two entities. Groups 230 and 999 in
// the middle must not end the entity early.
TEST_F(GroupReader, EntityKeepsItsGroupsAndStopsAtTheNextEntity) {
    open(meshtest::group(0, "VERTEX") + meshtest::group(8, "WALL") + meshtest::group(10, "1.5") +
         meshtest::group(20, "-2") + meshtest::group(71, 3) + meshtest::group(73, -4) + meshtest::group(230, "9") +
         meshtest::group(999, "note") + meshtest::group(0, "VERTEX") + meshtest::group(0, "ENDSEC"));
    ASSERT_EQ(read_group(), 1);
    ASSERT_EQ(read_entity(), 1);
    EXPECT_STREQ(tgroup[8], "WALL");
    EXPECT_EQ(rgroup[10], 1.5);
    EXPECT_EQ(rgroup[20], -2.0);
    EXPECT_EQ(rgroup[30], 0.0);
    EXPECT_EQ(igroup[71], 3);
    EXPECT_EQ(igroup[72], 0);
    EXPECT_EQ(igroup[73], -4);
    EXPECT_EQ(gcode, 0);
    EXPECT_STREQ(gtext, "VERTEX");
    // The next VERTEX has none of 71 to 73: they are 0 again.
    ASSERT_EQ(read_entity(), 1);
    EXPECT_EQ(igroup[71], 0);
    EXPECT_EQ(igroup[73], 0);
    EXPECT_EQ(rgroup[10], 0.0);
    // ENDSEC ends the section and stays current.
    EXPECT_EQ(read_entity(), 0);
    EXPECT_EQ(gcode, 0);
    EXPECT_STREQ(gtext, "ENDSEC");
    EXPECT_EQ(read_failed, 0);
}

TEST_F(GroupReader, PolylineLayerIsItsGroup8) {
    using meshtest::group;
    const std::string p = group(0, "POLYLINE");
    // Without a group 8 the layer is "0", not the "OTHER" of the entity before. The 60-character
    // name is longer than the 39 characters a tgroup slot keeps, so polyline_layer cannot simply
    // be taken from tgroup[8].
    const struct {
        const char* name;
        std::string groups;
        std::string layer;
    } cases[] = {
        {"handle, layer, linetype", group(5, "1A") + group(8, "WALL") + group(6, "DASHED"), "WALL"},
        {"layer after linetype", group(6, "DASHED") + group(8, "ROOF"), "ROOF"},
        {"no layer group", group(6, "DASHED") + group(5, "2B"), "0"},
        {"long layer name kept whole", group(8, std::string(60, 'L')), std::string(60, 'L')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A POLYLINE on another layer first: nothing of it may carry over.
        open(p + group(8, "OTHER") + p + c.groups + group(0, "SEQEND"));
        ASSERT_EQ(read_group(), 1);
        ASSERT_EQ(read_entity(), 1);
        EXPECT_STREQ(polyline_layer, "OTHER");
        ASSERT_EQ(read_entity(), 1);
        EXPECT_EQ(polyline_layer, c.layer);
        EXPECT_EQ(read_failed, 0);
    }
}

// The 25-character type name fits gtext whole but is cut to 19 characters in entity_type, and the
// 120-character text to 39 in its tgroup slot. The unknown type name is still accepted as an
// entity.
TEST_F(GroupReader, LongValuesAreCutToTheirBuffers) {
    open(meshtest::group(0, std::string(25, 'E')) + meshtest::group(1, std::string(120, 'T')) + meshtest::group(0, "X"));
    ASSERT_EQ(read_group(), 1);
    EXPECT_EQ(std::strlen(gtext), 25u);
    ASSERT_EQ(read_entity(), 1);
    EXPECT_EQ(std::string(entity_type), std::string(19, 'E'));
    EXPECT_EQ(std::string(tgroup[1]), std::string(39, 'T'));
}

// The groups that drawings with handles and newer drawings put in between are passed over; the
// first group of the reader's own ranges is current afterwards.
TEST_F(GroupReader, DataGroupPassesOverHandlesAndSubclassMarkers) {
    using meshtest::group;
    // In the newer layer entry, 5, 330 and both 100 groups are skipped and the call stops at 2. If
    // the file ends first, the result is 0 with the last skipped code still in gcode and no
    // failure. An empty text means gtext is not compared.
    const struct {
        const char* name;
        std::string input;
        int ret;
        int code;
        std::string text;
    } cases[] = {
        {"next group at once", group(70, 3), 1, 70, ""},
        {"newer table header", group(5, "2") + group(102, "{ACAD_XDICTIONARY") + group(360, "1F") + group(102, "}") +
             group(330, "0") + group(100, "AcDbSymbolTable") + group(70, 3), 1, 70, ""},
        {"newer layer entry", group(5, "2F") + group(330, "2") + group(100, "AcDbSymbolTableRecord") +
             group(100, "AcDbLayerTableRecord") + group(2, "WALL"), 1, 2, "WALL"},
        {"extended data and lineweight", group(1001, "APP") + group(1070, 1) + group(370, -3) + group(8, "L"), 1, 8, "L"},
        {"a comment is a group", group(999, "note") + group(2, "X"), 1, 999, ""},
        {"nothing but skipped groups", group(5, "1") + group(100, "AcDbEntity"), 0, 100, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.input);
        EXPECT_EQ(read_data_group(), c.ret);
        EXPECT_EQ(gcode, c.code);
        // Both inputs that stop at code 70 carry the value 3.
        if (c.code == 70) {
            EXPECT_EQ(ivalue, 3);
        }
        if (!c.text.empty()) {
            EXPECT_STREQ(gtext, c.text.c_str());
        }
        EXPECT_EQ(read_failed, 0);
    }
}

// A return of 1 does not mean the entity is complete: when the file ends or a value is bad partway
// through, read_entity() still returns 1 and only read_failed shows the error. Callers have to
// check both.
TEST_F(GroupReader, EntityErrors) {
    using meshtest::group;
    const struct {
        const char* name;
        std::string input;
        int ret;
    } cases[] = {
        {"file ends inside an entity", group(0, "LINE") + group(8, "L"), 1},
        {"bad value inside an entity", group(0, "LINE") + group(10, "x"), 1},
        {"current group is not an entity", group(8, "L"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.input);
        ASSERT_EQ(read_group(), 1);
        EXPECT_EQ(read_entity(), c.ret);
        EXPECT_EQ(read_failed, 1);
        EXPECT_NE(err().find("\nError in DXF file!\n"), std::string::npos) << err();
    }
}

}  // namespace
