// meshport: the command line, the banner and usage text, reading the DXF file, writing the VXM file
// beside it, and the exit codes (0 read, 1 usage/open/memory/DXF/write error or no mesh converted,
// 2 binary DXF; 10 comes from a fatal virtual-memory error).
#include <cstring>

#include "tools/meshport/meshconv.h"

namespace meshconv {

void usage(int16_t full) {
    dos::printf("\n Corvena Motion DXF to VXM Conversion Utility\n");
    if (!full) return;
    dos::printf("Usage: MESHPORT filename <-v>\n");
    dos::printf("where <filename> is an ASCII DXF filename\n");
    dos::printf("      with NO WILDCARDS in the filename\n");
    dos::printf("Use the -v switch for \"Verbose\" mode,\n");
    dos::printf("which lists all vertex and face coordinates as they\n");
    dos::printf("are read and converted.\n");
}

void free_objects() {
    for (int i = 0; i < objcount && i < kMaxObjects; ++i) {
        if (objlist[i].verts != nullptr) VmemFree(objlist[i].verts);
        if (objlist[i].faces != nullptr) VmemFree(objlist[i].faces);
        objlist[i].verts = objlist[i].faces = nullptr;
    }
}

void reset_state() {
    fp = nullptr;
    tbfr = gtext = nullptr;
    for (auto& t : tgroup) t = nullptr;
    rgroup = nullptr;
    igroup = nullptr;
    gcode = 0;
    rvalue = 0.0;
    ivalue = 0;
    read_failed = 0;
    std::memset(entity_type, 0, sizeof entity_type);
    std::memset(polyline_layer, 0, sizeof polyline_layer);
    std::memset(objlist, 0, sizeof objlist);
    objcount = 0;
    curobj = -1;
    curvert = curface = vert_base = face_base = faces_left = 0;
    meshes_seen = meshes_converted = 0;
    extmin_x = extmax_x = 0.0;
    extents_read = 0;
    mesh_scale = 500.0;
    verbose = 0;
    in_polyline = 0;
}

}  // namespace meshconv

int meshport_main(int argc, char** argv) {
    using namespace meshconv;
    reset_state();
    if (argc < 2 || argc > 3) {
        usage(1);
        return 1;
    }
    usage(0);
    if (argc == 3 && (std::strcmp(argv[2], "-v") == 0 || std::strcmp(argv[2], "-V") == 0)) verbose = 1;
    dos::printf("\n Parsing DXF file %s\n", argv[1]);
    readxf(argv[1]);
    if (read_failed) {
        dos::fprintf(dos::stderr_file(), "Could not read DXF file!\n");
        free_objects();
        return 1;
    }
    if (meshes_seen != 0 && meshes_converted == 0) {
        // Nothing of the drawing would reach the scene: no file is written, so none is replaced.
        dos::fprintf(dos::stderr_file(), "No mesh in %s could be converted!\n", argv[1]);
        free_objects();
        return 1;
    }
    const int16_t result = writevxm(argv[1]);
    dos::printf(result != kVxmWritten ? "Error writing VXM file!\n" : "Success!\n");
    free_objects();
    // A drawing without objects, or an output file that cannot be opened, still counts as read;
    // a file that could not be written completely does not.
    return result == kVxmWriteFailed ? 1 : 0;
}
