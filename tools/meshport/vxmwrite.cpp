// VXM writer: writes the object list as a VXM scene file beside the DXF file (same base name,
// extension ".VXM"): the fixed header, one table entry per object, the chunk count, then a vertex and
// a face chunk for every object that has them, closed by the end chunk. The chunk count is written
// provisionally and patched once the chunks are out. All numbers are little-endian. The file is
// written under a temporary name beside it and takes its name only when complete, so a failed write
// never costs an earlier VXM file of that name.
#include <cstring>

#include "drawkit/image_save.h"
#include "drawkit/path.h"
#include "platform/pc/machine.h"
#include "tools/meshport/meshconv.h"

namespace meshconv {

void put_u16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void put_f64(uint8_t* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(bits >> (8 * i));
}

double get_f64(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(p[i]) << (8 * i);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

namespace {

// Buffered output to a DOS handle; the first failed write or seek sticks.
class VxmOut {
public:
    explicit VxmOut(int fd) : fd_(fd) {}

    void u8(unsigned v) { byte(uint8_t(v)); }
    void u16(unsigned v) {
        byte(uint8_t(v));
        byte(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) byte(uint8_t(v >> (8 * i)));
    }
    void bytes(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) byte(p[i]);
    }
    long position() const { return pos_ + long(used_); }
    // Writes everything buffered; false when the file did not take it.
    bool flush() {
        if (ok_ && used_ > 0) {
            if (dos::write(fd_, buf_, unsigned(used_)) != int(used_)) ok_ = false;
            pos_ += long(used_);
        }
        used_ = 0;
        return ok_;
    }
    // Flushes and moves to `to`; the position DOS reports must be the one asked for.
    bool seek(long to) {
        if (!flush()) return false;
        if (dos::lseek(fd_, to, dos::SEEK_SET_) != to) ok_ = false;
        pos_ = to;
        return ok_;
    }
    void fail() { ok_ = false; }
    bool ok() const { return ok_; }

private:
    void byte(uint8_t b) {
        if (used_ == sizeof buf_ && !flush()) return;
        buf_[used_++] = b;
    }

    int fd_;
    bool ok_ = true;
    long pos_ = 0;
    size_t used_ = 0;
    uint8_t buf_[4096];
};

void write_header(VxmOut& out, uint16_t n) {
    out.u16(3149);
    out.u8(1);
    out.u32(20000);
    out.u16(64);
    out.u16(64);
    out.u16(16);
    for (int g = 0; g < 16; ++g)
        for (int w = 0; w < 3; ++w) out.u16(0);
    out.u16(10);
    out.u16(2);
    out.u16(1);
    out.u16(2);
    out.u16(3);
    out.u16(4);
    out.u16(n);
}

void write_entry(VxmOut& out, uint16_t number, const OBJECT_REC& o) {
    out.u16(number);
    // The table's name field holds 8 characters; byte 8 is always 0.
    uint8_t name[9] = {};
    for (int i = 0; i < 8 && o.name[i] != '\0'; ++i) name[i] = uint8_t(o.name[i]);
    out.bytes(name, sizeof name);
    out.u8(0);
    out.u32(o.nverts);
    out.u32(o.nfaces);
    out.u16(1);
    out.u16(0);
    out.u16(0);
}

// The VXM file while it is being written (under its temporary name). A fatal virtual-memory error
// while the blocks are read ends the program from inside the writer; the exit handler then removes
// the incomplete file, as a failed write does.
int partial_fd = -1;
char partial_path[MAXPATH];

void remove_partial_file() {
    if (partial_fd < 0) return;
    dos::close(partial_fd);
    partial_fd = -1;
    dos::unlink(partial_path);
}

// Whether `path` names a directory (4300h), which no file can take the place of.
bool is_directory(const char* path) {
    pc::Regs r;
    r.ax = 0x4300;
    r.ds_ptr = const_cast<char*>(path);
    pc::int86(0x21, r);
    return !r.carry() && (r.cx & 0x10) != 0;
}

// Lines mapped per window while a block is copied to the file.
constexpr uint16_t kLinesPerWindow = 128;

// The chunk of one block: header, object number, then the block's first `lines` lines.
void write_block_chunk(VxmOut& out, uint16_t type, uint16_t number, VMEM* blk, uint16_t lines,
                       uint16_t row_size) {
    out.u16(type);
    out.u32(2u + uint32_t(row_size) * lines);
    out.u16(number);
    for (uint32_t line = 0; line < lines && out.ok(); line += kLinesPerWindow) {
        uint16_t count = uint16_t(lines - line < kLinesPerWindow ? lines - line : kLinesPerWindow);
        auto* w = static_cast<const uint8_t*>(VmemMapIn(blk, uint16_t(line), count));
        if (w == nullptr) {
            out.fail();
            return;
        }
        out.bytes(w, size_t(count) * row_size);
        VmemMapOut(blk);
    }
}

}  // namespace

int16_t writevxm(const char* dxf_path) {
    if (objcount == 0) return kVxmNotWritten;
    // Components longer than the split buffers would be cut and name another file.
    if (std::strlen(dxf_path) >= MAXDIR) {
        dos::printf("Could not open output file!\n");
        return kVxmNotWritten;
    }
    char drive[MAXDRIVE], dir[MAXDIR], name[MAXFILE], ext[MAXEXT], path[MAXPATH];
    splitpath(dxf_path, drive, dir, name, ext);
    makepath(path, drive, dir, name, ".VXM");
    dos::printf("writing output file %s\n", path);

    char temp[MAXPATH];
    int fd = is_directory(path) ? -1 : create_new_file(path, temp);
    if (fd < 0) {
        dos::printf("Could not open output file!\n");
        return kVxmNotWritten;
    }
    partial_fd = fd;
    std::strcpy(partial_path, temp);
    dos::atexit(remove_partial_file);
    const uint16_t n = objcount;
    VxmOut out(fd);
    write_header(out, n);
    for (uint16_t i = 0; i < n; ++i) write_entry(out, uint16_t(i + 1), objlist[i]);
    out.u16(0);
    out.u16(0);
    out.u16(0);
    const long count_pos = out.position();
    out.u32(2u * n + 1u);

    uint32_t count = 0;
    for (uint16_t i = 0; i < n && out.ok(); ++i) {
        const OBJECT_REC& o = objlist[i];
        const uint16_t number = uint16_t(i + 1);
        if (o.nverts != 0) {
            ++count;
            write_block_chunk(out, CHUNK_VXM_VERTICES, number, o.verts, o.nverts, kVertexLine);
        }
        if (o.nfaces != 0) {
            ++count;
            write_block_chunk(out, CHUNK_VXM_FACES, number, o.faces, o.nfaces, kFaceLine);
        }
    }
    ++count;
    out.u16(CHUNK_VXM_END);
    out.u32(2);
    out.u16(1);

    const long end_pos = out.position();
    if (out.seek(count_pos)) {
        out.u32(count);
        out.seek(end_pos);
    }
    bool ok = out.flush();
    partial_fd = -1;
    if (dos::close(fd) != 0) ok = false;
    if (!ok) dos::unlink(temp);
    // replace_file removes the temporary file itself when it cannot take the name.
    if (!ok || replace_file(temp, path) != 0) {
        dos::printf("Write error on output file %s!\n", path);
        return kVxmWriteFailed;
    }
    return kVxmWritten;
}

}  // namespace meshconv
