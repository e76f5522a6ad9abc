// Layers, objects and meshes: reads the header extents (which set the scale), the layer table (one
// object per layer) and the entities section, where each polyface mesh (a POLYLINE with flag 64 and
// its VERTEX entities) fills the vertex and face blocks of the object of its layer. A DXF vertex
// (X, Y, Z) is stored as (X, -Z, -Y) / mesh_scale; a face record as three zero-based vertex indices
// in reversed order with the edge-visibility bits.
#include <cmath>
#include <cstring>

#include "tools/meshport/meshconv.h"

namespace meshconv {

OBJECT_REC objlist[kMaxObjects];
uint16_t objcount = 0;
int16_t curobj = -1;
uint16_t curvert = 0;
uint16_t curface = 0;
uint16_t vert_base = 0;
uint16_t face_base = 0;
uint16_t faces_left = 0;
uint32_t meshes_seen = 0;
uint32_t meshes_converted = 0;
double extmin_x = 0.0, extmax_x = 0.0;
uint8_t extents_read = 0;
double mesh_scale = 500.0;
int16_t verbose = 0;
int16_t in_polyline = 0;

namespace {

constexpr char kBinarySentinel[] = "AutoCAD Binary DXF";
constexpr int kSentinelLength = 18;
constexpr uint32_t kMaxLines = 0xFFFF;   // lines of a block; also what a uint16 vertex index reaches

bool is_text(int code, const char* value) { return gcode == code && std::strcmp(gtext, value) == 0; }

[[noreturn]] void alloc_failed(const char* what) {
    dos::printf("%s", what);
    dos::exit(1);
}

// Grows `blk` to `lines` lines of `row_size` bytes, keeping its first lines. False when memory
// for the larger block cannot be found.
bool grow_block(VMEM*& blk, uint32_t lines, uint16_t row_size) {
    VMEM* nb = VmemAlloc(uint16_t(lines), row_size, kMeshAllowed);
    if (nb == nullptr) return false;
    if (blk != nullptr) {
        if (VmemCopy(nb, blk) != VMEM_COPY_OK) {
            VmemFree(nb);
            return false;
        }
        VmemFree(blk);
    }
    blk = nb;
    return true;
}

// A face index is usable when it names a vertex of this mesh that has been stored.
bool face_index_ok(int16_t v, uint16_t stored) {
    if (v == 0 || v == -32768) return false;
    int a = v < 0 ? -v : v;
    return a <= stored;
}

void free_buffers() {
    dos::free(tbfr);
    tbfr = nullptr;
    dos::free(gtext);
    gtext = nullptr;
    for (int i = 0; i < kTgroupCount; ++i) {
        dos::free(tgroup[i]);
        tgroup[i] = nullptr;
    }
    dos::free(rgroup);
    rgroup = nullptr;
    dos::free(igroup);
    igroup = nullptr;
}

void too_many_layers() {
    dos::fprintf(dos::stderr_file(), "\nToo many layers in DXF file: at most %d can be converted!\n",
                 kMaxObjects);
    dxf_error();
}

}  // namespace

double scale_from_extents(double emin, double emax, bool both_read) {
    if (emax == 0.0 && emin == 0.0) return 500.0;
    if (std::fabs(emin) >= kPlaceholderExtent || std::fabs(emax) >= kPlaceholderExtent) return 500.0;
    if (both_read && emin > emax) return 500.0;
    double s = std::fabs(emax - emin) / 2.0;
    // Equal extents would give 0, and every coordinate would be divided by it.
    return s != 0.0 ? s : 500.0;
}

void find_extmin() {
    while (read_group()) {
        if (gcode == 10) {
            extmin_x = rvalue;
            extents_read |= kExtMinRead;
            return;
        }
    }
}

void find_extmax() {
    while (read_group()) {
        if (gcode == 10) {
            extmax_x = rvalue;
            extents_read |= kExtMaxRead;
            return;
        }
    }
}

void read_layers() {
    while (!read_failed && read_group()) {
        if (is_text(0, "ENDSEC")) return;
        if (is_text(2, "LAYER")) {
            if (!read_data_group()) {
                read_failed = 1;
                return;
            }
            if (gcode == 70) {
                if (ivalue < 0) {
                    dxf_error();
                    return;
                }
                if (ivalue > kMaxObjects) {
                    too_many_layers();
                    return;
                }
                objcount = uint16_t(ivalue);
                dos::printf("file has %d layers\n", ivalue);
                curobj = 0;
            }
        } else if (is_text(0, "LAYER")) {
            if (!read_data_group()) {
                read_failed = 1;
                return;
            }
            if (gcode == 2) {
                if (curobj < 0) continue;   // no layer count before it: not an object
                if (curobj >= kMaxObjects) {
                    too_many_layers();
                    return;
                }
                const size_t n = strnlen(gtext, kLayerNameSize - 1);
                std::memcpy(objlist[curobj].name, gtext, n);
                objlist[curobj].name[n] = '\0';
                dos::printf("object %d is %s\n", curobj + 1, objlist[curobj].name);
                ++curobj;
            }
        }
    }
}

void close_mesh() {
    if (curobj >= 0 && curobj < kMaxObjects) {
        // The object keeps the lines the mesh filled: a mesh that declared more than it gave, or
        // whose bad faces were dropped, leaves no undefined lines behind.
        objlist[curobj].nverts = curvert;
        objlist[curobj].nfaces = curface;
        if (curvert != vert_base || curface != face_base) ++meshes_converted;
    }
    curobj = -1;
}

void begin_mesh() {
    close_mesh();
    dos::printf("\nProcessing Polyline\n");
    in_polyline = 1;
    if (igroup[70] != 64) {
        curobj = -1;
        dos::printf("Not converting non-mesh polyline!\n");
        return;
    }
    ++meshes_seen;
    int found = -1;
    for (int i = 0; i < objcount && i < kMaxObjects; ++i) {
        if (std::strcmp(objlist[i].name, polyline_layer) == 0) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        dos::printf("Not converting mesh on unknown layer %s\n", polyline_layer);
        return;
    }
    OBJECT_REC& o = objlist[found];
    const uint16_t nv = uint16_t(igroup[71]);
    const uint16_t nf = uint16_t(igroup[72]);
    dos::printf("Object %s has %d vertices\n", polyline_layer, igroup[71]);
    dos::printf("Object %s has %d faces\n", polyline_layer, igroup[72]);
    // A later mesh on the same layer is appended to the object.
    const uint32_t total_v = uint32_t(o.nverts) + nv;
    const uint32_t total_f = uint32_t(o.nfaces) + nf;
    if (total_v > kMaxLines || total_f > kMaxLines) {
        dos::printf("Not converting mesh: object %s would exceed 65535 vertices or faces\n",
                    polyline_layer);
        return;
    }
    // A four-sided face record takes two face lines; the object holds at most 65535.
    uint32_t face_lines = uint32_t(o.nfaces) + 2u * nf;
    if (face_lines > kMaxLines) face_lines = kMaxLines;
    if (nv != 0 && !grow_block(o.verts, total_v, kVertexLine))
        alloc_failed("error allocating VXM vertice storage!\n");
    if (nf != 0 && !grow_block(o.faces, face_lines, kFaceLine))
        alloc_failed("error allocating VXM face storage!\n");
    curobj = int16_t(found);
    vert_base = curvert = o.nverts;
    face_base = curface = o.nfaces;
    faces_left = nf;
    // While the mesh is read the counts are the lines the blocks hold; close_mesh puts the lines
    // filled in their place.
    o.nverts = uint16_t(total_v);
    o.nfaces = uint16_t(face_lines);
}

namespace {

// Stores the triangle of the DXF indices p, q, r (one-based into the current mesh, the sign telling
// whether the edge from that corner to the next is visible) in the next face line.
void store_face(OBJECT_REC& o, int16_t p, int16_t q, int16_t r) {
    auto* line = static_cast<uint8_t*>(VmemMapIn(o.faces, curface, 1));
    if (line == nullptr) alloc_failed("error allocating VXM face storage!\n");
    put_u16(line + 0, uint16_t(vert_base + std::abs(r) - 1));
    put_u16(line + 2, uint16_t(vert_base + std::abs(q) - 1));
    put_u16(line + 4, uint16_t(vert_base + std::abs(p) - 1));
    put_u16(line + 6, uint16_t((p > 0 ? kEdgeA : 0) | (q > 0 ? kEdgeB : 0) | (r > 0 ? kEdgeC : 0)));
    VmemMakeDirty(o.faces);
    VmemMapOut(o.faces);
    ++curface;
}

// A face record: a triangle (71, 72, 73), or with a fourth index (74) the four-sided face split
// along the diagonal from its first to its third corner into (71, 72, 73) and (71, 73, 74). The
// diagonal is no edge of the drawing and stays hidden in both triangles.
void add_face(OBJECT_REC& o) {
    const int16_t a = igroup[71], b = igroup[72], c = igroup[73], d = igroup[74];
    const bool quad = d != 0;
    const uint16_t stored = uint16_t(curvert - vert_base);
    if (!face_index_ok(a, stored) || !face_index_ok(b, stored) || !face_index_ok(c, stored) ||
        (quad && !face_index_ok(d, stored))) {
        if (quad)
            dos::printf("Dropping face with vertex indices %d %d %d %d!\n", a, b, c, d);
        else
            dos::printf("Dropping face with vertex indices %d %d %d!\n", a, b, c);
        return;
    }
    if (faces_left == 0) return;
    if (curface + (quad ? 2 : 1) > o.nfaces) {
        dos::printf("Dropping face: object %s would exceed 65535 faces\n", polyline_layer);
        return;
    }
    --faces_left;
    if (!quad) {
        store_face(o, a, b, c);
        return;
    }
    const int16_t ha = int16_t(-std::abs(a)), hc = int16_t(-std::abs(c));
    store_face(o, a, b, hc);
    store_face(o, ha, c, d);
}

}  // namespace

void add_vertex() {
    const double x = rgroup[10];
    const double y = -rgroup[30];
    const double z = -rgroup[20];
    const int16_t flags = igroup[70];
    // Polyface flags tell the two kinds apart (128 alone: face record; 128 + 64: mesh vertex);
    // without them a VERTEX at the origin is taken as a face record.
    const bool face = (flags & 128) ? (flags & 64) == 0 : x == 0.0 && y == 0.0 && z == 0.0;
    if (verbose) {
        if (face && igroup[74] != 0)
            dos::printf("FACE vertices %d %d %d %d\n", igroup[71], igroup[72], igroup[73], igroup[74]);
        else if (face)
            dos::printf("FACE vertices %d %d %d\n", igroup[71], igroup[72], igroup[73]);
        else
            dos::printf("Vertex: x = %g, y = %g, z = %g\n", x, y, z);
    }
    if (curobj < 0 || curobj >= kMaxObjects) return;
    OBJECT_REC& o = objlist[curobj];
    if (face) {
        add_face(o);
        return;
    }
    if (curvert >= o.nverts) return;
    auto* line = static_cast<uint8_t*>(VmemMapIn(o.verts, curvert, 1));
    if (line == nullptr) alloc_failed("error allocating VXM vertice storage!\n");
    put_f64(line + 0, x / mesh_scale);
    put_f64(line + 8, y / mesh_scale);
    put_f64(line + 16, z / mesh_scale);
    VmemMakeDirty(o.verts);
    VmemMapOut(o.verts);
    ++curvert;
}

void end_sequence() {
    if (in_polyline) {
        close_mesh();
        in_polyline = 0;
        dos::printf("\nEnd of Polyline.\n");
    } else {
        dos::printf("\nEnd of Attribute.\n");
    }
}

void readxf(const char* path) {
    fp = dos::fopen(path, "rt");
    if (fp == nullptr) {
        dos::fprintf(dos::stderr_file(), "Cannot open DXF file %s\n", path);
        dos::exit(1);
    }
    char head[kSentinelLength];
    if (dos::fread(head, 1, kSentinelLength, fp) == size_t(kSentinelLength) &&
        std::memcmp(head, kBinarySentinel, kSentinelLength) == 0) {
        dos::fclose(fp);
        fp = nullptr;
        dos::fprintf(dos::stderr_file(), "Cannot process binary DXF file! \n");
        dos::exit(2);
    }
    dos::fseek(fp, 0, dos::SEEK_SET_);

    if ((tbfr = static_cast<char*>(dos::malloc(kTbfrSize))) == nullptr)
        alloc_failed("error allocating tbfr!\n");
    if ((gtext = static_cast<char*>(dos::malloc(kGtextSize))) == nullptr)
        alloc_failed("\n error allocating gtext!\n");
    gtext[0] = '\0';
    for (int i = 0; i < kTgroupCount; ++i) {
        if ((tgroup[i] = static_cast<char*>(dos::malloc(kTgroupSize))) == nullptr) {
            dos::printf("\n error allocating tgroup %d!\n", i);
            dos::exit(1);
        }
        tgroup[i][0] = '\0';
    }
    if ((rgroup = static_cast<double*>(dos::malloc(kRgroupCount * sizeof(double)))) == nullptr)
        alloc_failed("\n error allocating rgroup!\n");
    if ((igroup = static_cast<int16_t*>(dos::malloc(kIgroupCount * sizeof(int16_t)))) == nullptr)
        alloc_failed("\n error allocating igroup!\n");
    for (int i = 0; i < kRgroupCount; ++i) rgroup[i] = 0.0;
    for (int i = 0; i < kIgroupCount; ++i) igroup[i] = 0;

    read_failed = 0;
    while (!read_failed && read_group()) {
        if (is_text(9, "$EXTMIN")) {
            dos::printf("processing $EXTMIN for scaling...\n");
            find_extmin();
        } else if (is_text(9, "$EXTMAX")) {
            dos::printf("processing $EXTMAX for scaling...\n");
            find_extmax();
        } else if (is_text(0, "SECTION")) {
            if (!read_data_group()) {
                dxf_error();
                break;
            }
            if (gcode != 2) {
                dxf_error();
            } else if (std::strcmp(gtext, "TABLES") == 0) {
                dos::printf("Processing layers...\n");
                read_layers();
                // The layer count no longer names an object: no mesh has started.
                curobj = -1;
            } else if (std::strcmp(gtext, "ENTITIES") == 0) {
                break;
            } else {
                dos::printf("skipping %s section...\n", gtext);
            }
        }
    }
    mesh_scale = scale_from_extents(extmin_x, extmax_x, extents_read == (kExtMinRead | kExtMaxRead));

    if (!read_failed && !read_group()) dxf_error();
    while (!read_failed && read_entity()) {
        if (std::strcmp(entity_type, "POLYLINE") == 0)
            begin_mesh();
        else if (std::strcmp(entity_type, "VERTEX") == 0)
            add_vertex();
        else if (std::strcmp(entity_type, "SEQEND") == 0)
            end_sequence();
        else
            dos::printf("Ignored %s entity.\n", entity_type);
    }
    close_mesh();

    free_buffers();
    if (read_failed) dos::fprintf(dos::stderr_file(), "\nError reading DXF file.\n");
    dos::fclose(fp);
    fp = nullptr;
}

}  // namespace meshconv
