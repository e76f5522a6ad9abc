// Test-side VXM reader, written from the file layout alone (header constants, object table, chunk
// count, vertex/face/end chunks) so that the converter's output can be checked without trusting the
// writer. Every read is bounded; any departure from the layout is reported as an error text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxmtest {

struct Vertex {
    double x = 0, y = 0, z = 0;
};

struct Face {
    uint16_t a = 0, b = 0, c = 0, edges = 0;
};

struct Object {
    uint16_t number = 0;
    std::string name;             // the table's name field up to its first NUL
    uint32_t nverts = 0, nfaces = 0;
    std::vector<Vertex> verts;    // from the object's vertex chunk (empty when it has none)
    std::vector<Face> faces;      // from its face chunk
};

struct Chunk {
    uint16_t type = 0;
    uint32_t length = 0;
    uint16_t object = 0;          // the payload's first word
    uint32_t offset = 0;          // file offset of the chunk header
};

struct Scene {
    std::vector<Object> objects;
    uint32_t chunk_count = 0;     // as stored in the file
    std::vector<Chunk> chunks;    // in file order, the end chunk included
};

// Parses a whole VXM file; returns "" on success or a description of the first fault.
std::string parse_vxm(const std::vector<uint8_t>& bytes, Scene& out);

// The bytes of a host file (empty when it cannot be read).
std::vector<uint8_t> read_host_file(const std::string& path);

}  // namespace vxmtest
