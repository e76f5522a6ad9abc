// Test helpers for the DXF converter: a sandbox directory used as drive C:, a small DXF writer for
// hand-made drawings, and an in-process run of the program with its console captured.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/wait.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tools/meshport/meshconv.h"

namespace meshtest {

// A fresh host directory, removed at the end of the test.
struct Sandbox {
    std::string dir;
    Sandbox() {
        char tmpl[] = "/tmp/meshport-XXXXXX";
        const char* d = mkdtemp(tmpl);
        dir = d ? d : "/tmp";
    }
    ~Sandbox() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    std::string host(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(host(name)).parent_path());
        std::ofstream(host(name), std::ios::binary) << bytes;
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(host(name)); }
};

// ---------------------------------------------------------------------------------------------
// DXF text.

inline std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

inline std::string group(int code, const std::string& value) {
    char b[16];
    std::snprintf(b, sizeof b, "%3d\n", code);
    return b + value + "\n";
}
inline std::string group(int code, int value) { return group(code, std::to_string(value)); }

struct V {
    double x, y, z;
    int flags = 192;   // polyface mesh vertex; -1 writes no group 70
};
struct F {
    int a, b, c;
    int d = 0;         // group 74, written when not 0
    int flags = 128;   // face record
};
struct Mesh {
    std::string layer;
    std::vector<V> verts;
    std::vector<F> faces;
    int flags = 64;
    int declared_v = -1;   // group 71; -1: the number of vertices given
    int declared_f = -1;   // group 72
};

inline std::string vertex_entity(const std::string& layer, double x, double y, double z, int flags) {
    std::string s = group(0, "VERTEX") + group(8, layer) + group(10, num(x)) + group(20, num(y)) + group(30, num(z));
    if (flags >= 0) s += group(70, flags);
    return s;
}

inline std::string mesh_entities(const Mesh& m) {
    std::string s = group(0, "POLYLINE") + group(8, m.layer) + group(66, 1) + group(10, "0.0") + group(20, "0.0") +
                    group(30, "0.0") + group(70, m.flags) +
                    group(71, m.declared_v != -1 ? m.declared_v : int(m.verts.size())) +
                    group(72, m.declared_f != -1 ? m.declared_f : int(m.faces.size()));
    for (const V& v : m.verts) s += vertex_entity(m.layer, v.x, v.y, v.z, v.flags);
    for (const F& f : m.faces)
        s += vertex_entity(m.layer, 0, 0, 0, f.flags) + group(71, f.a) + group(72, f.b) + group(73, f.c) +
             (f.d != 0 ? group(74, f.d) : "");
    return s + group(0, "SEQEND") + group(8, m.layer);
}

inline std::string header_section(std::optional<std::pair<double, double>> ext) {
    if (!ext) return "";
    return group(0, "SECTION") + group(2, "HEADER") + group(9, "$ACADVER") + group(1, "AC1009") +
           group(9, "$EXTMIN") + group(10, num(ext->first)) + group(20, "0.0") + group(30, "0.0") +
           group(9, "$EXTMAX") + group(10, num(ext->second)) + group(20, "0.0") + group(30, "0.0") +
           group(0, "ENDSEC");
}

inline std::string layer_table(const std::vector<std::string>& layers) {
    std::string s = group(0, "SECTION") + group(2, "TABLES") + group(0, "TABLE") + group(2, "LAYER") +
                    group(70, int(layers.size()));
    for (const std::string& l : layers)
        s += group(0, "LAYER") + group(2, l) + group(70, 0) + group(62, 7) + group(6, "CONTINUOUS");
    return s + group(0, "ENDTAB") + group(0, "ENDSEC");
}

// A whole drawing: header (when extents are given), layer table, entities.
inline std::string drawing(const std::vector<std::string>& layers, const std::vector<Mesh>& meshes,
                           std::optional<std::pair<double, double>> ext = std::nullopt,
                           const std::string& extra_entities = "") {
    std::string s = header_section(ext) + layer_table(layers) + group(0, "SECTION") + group(2, "ENTITIES");
    for (const Mesh& m : meshes) s += mesh_entities(m);
    return s + extra_entities + group(0, "ENDSEC") + group(0, "EOF");
}

// A unit square wall: 4 vertices, 2 triangles.
inline Mesh wall_mesh(const std::string& layer = "WALL") {
    return Mesh{layer, {{0, 0, 100}, {100, 0, 100}, {100, 0, 200}, {0, 0, 200}}, {{1, 2, 3}, {1, 3, -4}}};
}

// ---------------------------------------------------------------------------------------------
// In-process runs.

struct RunResult {
    int code = -1;
    std::string out, err;
};

// Resets the machine with drive C: on the sandbox (and `machine` items after it), runs meshport with
// `args` and returns its exit code and console output.
// `arm` runs after the reset, just before the program (to arm faults).
inline RunResult run_meshport(const Sandbox& sb, const std::vector<std::string>& args, const std::string& machine = "",
                        const std::function<void()>& arm = {}) {
    pc::Machine::reset("drive.C=" + sb.dir + (machine.empty() ? "" : "," + machine));
    dos::capture_console(true);
    if (arm) arm();
    std::vector<std::string> store;
    store.push_back("C:\\MESHPORT.EXE");
    for (const std::string& a : args) store.push_back(a);
    std::vector<char*> argv;
    for (std::string& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    RunResult r;
    r.code = dos::run_program(meshport_main, int(store.size()), argv.data(), false);
    r.out = dos::captured_stdout();
    r.err = dos::captured_stderr();
    dos::capture_console(false);
    return r;
}

}  // namespace meshtest

namespace meshtest {

inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the built program as a subprocess in the sandbox, drive C: mapped onto it.
inline RunResult run_binary(const Sandbox& sb, const std::vector<std::string>& args, const std::string& machine = "") {
    std::string cmd = "cd " + shell_quote(sb.dir) + " && ROVKIT_MACHINE=" +
                      shell_quote("drive.C=" + sb.dir + (machine.empty() ? "" : "," + machine)) + " " +
                      shell_quote(std::string(ROVKIT_BIN_DIR) + "/meshport");
    for (const std::string& a : args) cmd += " " + shell_quote(a);
    cmd += " > " + shell_quote(sb.dir + "/.stdout") + " 2> " + shell_quote(sb.dir + "/.stderr");
    const int status = std::system(cmd.c_str());
    RunResult r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(sb.dir + "/.stdout");
    r.err = slurp(sb.dir + "/.stderr");
    std::filesystem::remove(sb.dir + "/.stdout");
    std::filesystem::remove(sb.dir + "/.stderr");
    return r;
}

}  // namespace meshtest
