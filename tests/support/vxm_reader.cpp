// Test-side VXM reader: see vxm_reader.h.
#include "tests/support/vxm_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace vxmtest {

namespace {

// Little-endian reader over a borrowed buffer, which must outlive it. The read methods do not
// check bounds, so has() must cover the bytes first.
class Cursor {
public:
    explicit Cursor(const std::vector<uint8_t>& b) : b_(b) {}
    // Testing the position first keeps the unsigned subtraction from wrapping.
    bool has(size_t n) const { return pos_ <= b_.size() && b_.size() - pos_ >= n; }
    size_t pos() const { return pos_; }
    size_t left() const { return b_.size() - pos_; }
    uint8_t u8() { return b_[pos_++]; }
    uint16_t u16() {
        uint16_t v = uint16_t(b_[pos_] | (b_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(b_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return v;
    }
    double f64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(b_[pos_ + i]) << (8 * i);
        pos_ += 8;
        double d;
        // Copying the bits reinterprets them as a double without breaking aliasing rules.
        std::memcpy(&d, &v, 8);
        return d;
    }

private:
    const std::vector<uint8_t>& b_;
    size_t pos_ = 0;
};

std::string at(size_t pos, const std::string& what) { return "offset " + std::to_string(pos) + ": " + what; }

}  // namespace

// Checks the file in storage order and returns at the first fault. The scene is cleared first, so
// after a fault it holds just what was parsed up to there.
std::string parse_vxm(const std::vector<uint8_t>& bytes, Scene& out) {
    out = Scene{};
    Cursor c(bytes);
    // The 123 bytes are 13 of leading values, 96 of zero words, 12 of trailing values and 2 for
    // the object count, so the header reads below need no further check.
    if (!c.has(123)) return "file shorter than the 123-byte header";
    struct Fixed {
        int size;
        uint32_t value;
    };
    // The header up to the object count: fixed values, the 48 zero words in the middle.
    const Fixed head[] = {{2, 3149}, {1, 1}, {4, 20000}, {2, 64}, {2, 64}, {2, 16}};
    for (const Fixed& f : head) {
        size_t p = c.pos();
        uint32_t v = f.size == 1 ? c.u8() : f.size == 2 ? c.u16() : c.u32();
        if (v != f.value) return at(p, "header value " + std::to_string(v) + ", expected " + std::to_string(f.value));
    }
    for (int i = 0; i < 48; ++i) {
        size_t p = c.pos();
        if (c.u16() != 0) return at(p, "header zero word is not 0");
    }
    const uint16_t tail[] = {10, 2, 1, 2, 3, 4};
    for (uint16_t t : tail) {
        size_t p = c.pos();
        uint16_t v = c.u16();
        if (v != t) return at(p, "header value " + std::to_string(v) + ", expected " + std::to_string(t));
    }
    const uint16_t n = c.u16();
    // An entry is 26 bytes: number 2, name 9, a zero byte, two 4-byte counts and three words. The
    // extra 10 are the three zero words and the chunk count after the table.
    if (!c.has(size_t(n) * 26 + 10)) return "file too short for " + std::to_string(n) + " table entries";
    for (uint16_t i = 0; i < n; ++i) {
        size_t p = c.pos();
        Object o;
        o.number = c.u16();
        // Numbers must run from 1 in table order, which lets a chunk's object number serve as an
        // index later.
        if (o.number != i + 1) return at(p, "entry number " + std::to_string(o.number));
        char name[9];
        for (char& ch : name) ch = char(c.u8());
        // At most 8 characters, so the ninth byte must be the terminator.
        if (name[8] != 0) return at(p + 10, "name byte 8 is not 0");
        o.name.assign(name, strnlen(name, 9));
        for (size_t k = o.name.size(); k < 9; ++k)
            if (name[k] != 0) return at(p + 2 + k, "name padding is not 0");
        if (c.u8() != 0) return at(p + 11, "entry byte 11 is not 0");
        o.nverts = c.u32();
        o.nfaces = c.u32();
        if (c.u16() != 1 || c.u16() != 0 || c.u16() != 0) return at(p + 20, "entry words are not 1, 0, 0");
        out.objects.push_back(o);
    }
    for (int i = 0; i < 3; ++i) {
        size_t p = c.pos();
        if (c.u16() != 0) return at(p, "word after the table is not 0");
    }
    out.chunk_count = c.u32();

    bool ended = false;
    while (!ended) {
        Chunk ch;
        ch.offset = uint32_t(c.pos());
        // Type, length and object number take 2 + 4 + 2 bytes.
        if (!c.has(8)) return at(c.pos(), "chunk header or object number cut off");
        ch.type = c.u16();
        ch.length = c.u32();
        // The length counts the object number, which is not read yet, so 2 comes off both sides.
        // The earlier has(8) guarantees those 2 bytes, and testing for less than 2 first prevents
        // a wrap.
        if (ch.length < 2 || ch.length - 2 > c.left() - 2) return at(ch.offset, "chunk length past the end of file");
        ch.object = c.u16();
        // Recorded before the type is examined, so the end chunk is part of the total compared
        // with the stored count.
        out.chunks.push_back(ch);
        if (ch.type == 4) {
            if (ch.length != 2 || ch.object != 1) return at(ch.offset, "end chunk is not length 2, payload 1");
            ended = true;
            continue;
        }
        if (ch.object < 1 || ch.object > n) return at(ch.offset, "chunk names object " + std::to_string(ch.object));
        Object& o = out.objects[ch.object - 1];
        if (ch.type == 7) {
            // A vertex is three doubles, so 10 vertices need a length of 242. The 64-bit product
            // cannot overflow on a huge count, and the empty test rejects a second vertex chunk
            // for the same object.
            if (!o.verts.empty() || ch.length != 2 + 24ull * o.nverts || o.nverts == 0)
                return at(ch.offset, "vertex chunk does not match the table entry");
            for (uint32_t k = 0; k < o.nverts; ++k) {
                Vertex v;
                v.x = c.f64();
                v.y = c.f64();
                v.z = c.f64();
                o.verts.push_back(v);
            }
        } else if (ch.type == 2) {
            // Four words a face: 3 faces need a length of 26.
            if (!o.faces.empty() || ch.length != 2 + 8ull * o.nfaces || o.nfaces == 0)
                return at(ch.offset, "face chunk does not match the table entry");
            for (uint32_t k = 0; k < o.nfaces; ++k) {
                Face f;
                f.a = c.u16();
                f.b = c.u16();
                f.c = c.u16();
                f.edges = c.u16();
                o.faces.push_back(f);
            }
        } else {
            return at(ch.offset, "unknown chunk type " + std::to_string(ch.type));
        }
    }
    if (c.left() != 0) return at(c.pos(), std::to_string(c.left()) + " bytes after the end chunk");
    if (out.chunk_count != out.chunks.size())
        return "chunk count " + std::to_string(out.chunk_count) + " but " + std::to_string(out.chunks.size()) + " chunks";
    // Runs after all chunks because they may come in any order. An object whose entry says 0
    // vertices or faces passes without that chunk.
    for (const Object& o : out.objects) {
        if (o.verts.size() != o.nverts || o.faces.size() != o.nfaces)
            return "object " + std::to_string(o.number) + " lacks a chunk its entry announces";
        // Indices count from 0, and only bits 8 to 10 of the edge word may be set.
        for (const Face& f : o.faces)
            if (f.a >= o.nverts || f.b >= o.nverts || f.c >= o.nverts || (f.edges & ~0x700u) != 0)
                return "object " + std::to_string(o.number) + " has a face outside its vertices";
    }
    return "";
}

std::vector<uint8_t> read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unopenable file gives an empty vector, which parse_vxm reports as shorter than the
    // header.
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vxmtest
