// meshport: converts the polyface meshes of an ASCII DXF drawing into a VXM scene file.
//
// Modules, in reading order:
//   dxfread.cpp   the DXF group reader: lines, groups and whole entities, values parsed by code range
//   dxfmesh.cpp   header extents, the layer table (one object per layer) and the polyface meshes
//   vxmwrite.cpp  the VXM writer: header, object table, vertex and face chunks, end chunk
//   meshconv.cpp  the program: command line, banner, messages and exit codes
#pragma once

#include <cstdint>

#include "drawkit/vmem.h"
#include "platform/dos/dos.h"

namespace meshconv {

// ---------------------------------------------------------------------------------------------
// Group reader.

constexpr int kTbfrSize = 200;        // the line buffer
constexpr int kLineLimit = 132;       // a read takes at most 131 characters and the terminator
constexpr int kGtextSize = 100;       // text value: at most 99 characters
constexpr int kEntityTypeSize = 20;   // entity type name: at most 19 characters
constexpr int kTgroupCount = 10;      // text groups 1 to 9 (buffer 0 stays empty)
constexpr int kTgroupSize = 40;       // at most 39 characters each
constexpr int kRgroupCount = 60;      // real groups 10 to 59
constexpr int kIgroupCount = 80;      // integer groups 60 to 79
constexpr int kLayerNameSize = 100;   // a layer name, kept whole (as long as a text value can be)

extern dos::FILE* fp;
extern char* tbfr;
extern int16_t gcode;
extern char* gtext;
extern double rvalue;
extern int16_t ivalue;
extern uint8_t read_failed;
extern char entity_type[kEntityTypeSize];
extern char* tgroup[kTgroupCount];
extern double* rgroup;
extern int16_t* igroup;
extern char polyline_layer[kLayerNameSize];

int16_t read_line();
int16_t read_group();
// read_group, passing over the groups that drawings with handles and newer drawings (AC1015 and
// later) put between a group and the one that belongs to it: handles (5), subclass markers (100),
// control groups (102), owner and pointer handles (330 to 369) and every other code this reader
// does not keep. Returns 1 with the next group of the reader's own ranges current, else 0.
int16_t read_data_group();
int16_t read_entity();
void dxf_error();
void print_group();

// ---------------------------------------------------------------------------------------------
// Layers, objects and meshes.

constexpr int kMaxObjects = 80;       // entries of objlist
constexpr uint16_t kMeshAllowed = VMEM_XMS | VMEM_DISK;   // mask 10: extended memory or swap file
constexpr uint16_t kVertexLine = 24;  // x, y, z doubles
constexpr uint16_t kFaceLine = 8;     // three vertex indices and the edge bits, uint16 each

constexpr uint16_t kEdgeA = 0x400;    // DXF index 71 positive
constexpr uint16_t kEdgeB = 0x200;    // DXF index 72 positive
constexpr uint16_t kEdgeC = 0x100;    // DXF index 73 positive

constexpr uint8_t kExtMinRead = 1;
constexpr uint8_t kExtMaxRead = 2;
// Writers put +-1e20 into extents they never computed.
constexpr double kPlaceholderExtent = 1e20;

// One object: a layer of the drawing's layer table and the meshes drawn on it. The vertex and face
// lines are stored little-endian, in the byte layout of the VXM file.
struct OBJECT_REC {
    char name[kLayerNameSize];   // the layer name, whole; the VXM table holds its first 8 characters
    uint16_t nverts;             // vertex lines of the object
    uint16_t nfaces;             // face lines of the object
    VMEM* verts;                 // nverts lines of kVertexLine bytes
    VMEM* faces;                 // nfaces lines of kFaceLine bytes
};

extern OBJECT_REC objlist[kMaxObjects];
extern uint16_t objcount;
extern int16_t curobj;
extern uint16_t curvert;
extern uint16_t curface;
extern uint16_t vert_base;    // vertex line of the current mesh's first vertex inside its object
extern uint16_t face_base;    // face line of the current mesh's first face inside its object
extern uint16_t faces_left;   // face records the current mesh declared and has not yet given
extern uint32_t meshes_seen;        // meshes (POLYLINE flag exactly 64) in the entities
extern uint32_t meshes_converted;   // of them, those that stored a vertex or a face
extern double extmin_x, extmax_x;
extern uint8_t extents_read;  // kExtMinRead | kExtMaxRead: the header variables found
extern double mesh_scale;
extern int16_t verbose;
extern int16_t in_polyline;

void readxf(const char* path);
void find_extmin();
void find_extmax();
void read_layers();
void begin_mesh();
void add_vertex();
void end_sequence();
void close_mesh();
// The scale that the extents give: |emax - emin| / 2, or 500.0 when that is 0 or the extents were
// never set (both 0, a placeholder, or, when both were read, emin above emax).
double scale_from_extents(double emin, double emax, bool both_read);

// ---------------------------------------------------------------------------------------------
// VXM writer.

constexpr int16_t kVxmWritten = 0;
constexpr int16_t kVxmNotWritten = 1;   // no objects, or the output file could not be opened
constexpr int16_t kVxmWriteFailed = 2;  // a write, seek or mapping failed; the partial file is removed

constexpr uint16_t CHUNK_VXM_FACES = 2;
constexpr uint16_t CHUNK_VXM_END = 4;
constexpr uint16_t CHUNK_VXM_VERTICES = 7;
constexpr int kHeaderVxmSize = 123;
constexpr int kObjEntryVxmSize = 26;
constexpr int kChunkHeaderSize = 6;

int16_t writevxm(const char* dxf_path);

// ---------------------------------------------------------------------------------------------
// Program.

void usage(int16_t full);
void free_objects();
// Puts every module variable back to its state at program start.
void reset_state();

// Little-endian access to the bytes of vertex and face lines.
void put_u16(uint8_t* p, uint16_t v);
uint16_t get_u16(const uint8_t* p);
void put_f64(uint8_t* p, double v);
double get_f64(const uint8_t* p);

}  // namespace meshconv

// The program's entry (argv[1] the DXF file, argv[2] an optional "-v").
int meshport_main(int argc, char** argv);
