// In-memory stand-ins for the few DOS runtime calls the image modules make, so the fuzz targets
// can be built with their own compiler and sanitizer runtime without the simulated machine. Files
// live in a name -> bytes table; handles index an open-file table.
#include "tests/drawkit/fuzz_memfile.h"

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A slot with null data is free. Otherwise data points at the bytes inside the file table, which
// stays valid because std::map does not move its values when names are added. Handles on the same
// file share those bytes but keep their own pos.
struct Open {
    std::vector<uint8_t>* data = nullptr;
    long pos = 0;
};

std::map<std::string, std::vector<uint8_t>>& files() {
    static std::map<std::string, std::vector<uint8_t>> f;
    return f;
}
std::vector<Open>& handles() {
    static std::vector<Open> h;
    return h;
}

// Handle 5 is slot 0. Numbers below 5, past the table or already closed give null, which the
// callers turn into -1. The pointer must not be kept across open, whose push_back can move the
// slots.
Open* handle(int fd) {
    if (fd < 5 || size_t(fd - 5) >= handles().size() || !handles()[size_t(fd - 5)].data) return nullptr;
    return &handles()[size_t(fd - 5)];
}

}  // namespace

void memfile_put(const char* name, const uint8_t* data, size_t size) {
    files()[name].assign(data, data + size);
}

namespace dos {

int open(const char* path, int access) {
    auto& f = files();
    auto it = f.find(path);
    if (it == f.end()) {
        if (!(access & O_CREAT_)) return -1;
        it = f.emplace(path, std::vector<uint8_t>{}).first;
    }
    if (access & O_TRUNC_) it->second.clear();
    auto& h = handles();
    // Closed slots are taken again first, so the table grows only while more files are open at
    // once.
    for (size_t i = 0; i < h.size(); ++i) {
        if (!h[i].data) {
            h[i] = Open{&it->second, 0};
            return int(i) + 5;
        }
    }
    h.push_back(Open{&it->second, 0});
    // The size already counts the new slot: the first push gives 1 + 4 = 5, matching index + 5
    // above.
    return int(h.size()) + 4;
}

int read(int fd, void* buf, unsigned len) {
    Open* o = handle(fd);
    if (!o) return -1;
    const long size = long(o->data->size());
    // lseek may leave pos beyond the end, and that reads as 0 bytes, not as an error.
    long n = o->pos >= size ? 0 : size - o->pos;
    if (n > long(len)) n = long(len);
    if (n > 0) std::memcpy(buf, o->data->data() + o->pos, size_t(n));
    o->pos += n;
    return int(n);
}

int write(int fd, const void* buf, unsigned len) {
    Open* o = handle(fd);
    if (!o) return -1;
    // Writing past the end fills the gap with zeros: 2 bytes at pos 10 of a 4-byte file make it 12
    // long, with bytes 4 to 9 zero.
    if (size_t(o->pos) + len > o->data->size()) o->data->resize(size_t(o->pos) + len);
    std::memcpy(o->data->data() + o->pos, buf, len);
    o->pos += long(len);
    return int(len);
}

long lseek(int fd, long offset, int whence) {
    Open* o = handle(fd);
    if (!o) return -1;
    long base = whence == SEEK_CUR_ ? o->pos : whence == SEEK_END_ ? long(o->data->size()) : 0;
    // A refused seek leaves pos where it was.
    if (base + offset < 0) return -1;
    o->pos = base + offset;
    return o->pos;
}

int close(int fd) {
    Open* o = handle(fd);
    if (!o) return -1;
    o->data = nullptr;
    return 0;
}

// Requests above 655360 bytes fail, so an input with huge dimensions meets an allocation failure.
// Size 0 still asks for one byte.
void* malloc(size_t size) { return size > 0xA0000 ? nullptr : std::malloc(size ? size : 1); }
void free(void* p) { std::free(p); }

}  // namespace dos

namespace pc {
void Machine::on_reset(std::function<void()>) {}
}  // namespace pc
