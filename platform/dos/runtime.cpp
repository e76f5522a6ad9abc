// The DOS C run-time the system's code uses, written over int 21h and int 16h: low-level files,
// memory blocks in the 1 MB block, vectors, the console keyboard.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/dos/internal.h"
#include <sys/stat.h>

namespace dos {

namespace {

// Offers C-style calls on top of DOS interrupts: a function fills a pc::Regs, raises the interrupt
// and turns the returned registers into a C result. call21 reads the carry flag as failure and
// keeps the DOS error code from AX in g_errno, which errno_() hands out. Paths and buffers travel
// as host pointers in ds_ptr and es_ptr, not as segment addresses. g_errno and g_pending_scan
// outlive a call, so reset hooks put them back before the next program runs.
int g_errno = 0;

// A call of int 21h with a buffer (DS:DX); sets the error code on failure.
bool call21(pc::Regs& r) {
    // The registers are overwritten with the results, so callers read AX or DX from the same r
    // afterwards. A successful call leaves an older g_errno in place.
    pc::int86(0x21, r);
    if (r.carry()) {
        g_errno = r.ax;
        return false;
    }
    return true;
}

// Looks at the host file directly instead of asking DOS, so a missing file does not disturb
// g_errno.
bool exists(const char* path) {
    detail::Resolved res = detail::resolve(path);
    struct stat sb;
    return !res.error && ::stat(res.host.c_str(), &sb) == 0;
}

// Exact sizes of blocks handed out by malloc, for the poisoning of their slack.
std::map<uint16_t, size_t>& sizes() {
    static std::map<uint16_t, size_t> s;
    return s;
}

[[maybe_unused]] const bool registered = [] {
    pc::detail::on_reset_early([] {
        sizes().clear();
        g_errno = 0;
    });
    return true;
}();

}  // namespace

int errno_() { return g_errno; }

int open(const char* path, int access) {
    if (!path) {
        g_errno = detail::kErrFileNotFound;
        return -1;
    }
    bool there = exists(path);
    // The exclusive check has to come before the create call, because function 3Ch would empty a
    // file that is already there.
    if ((access & O_CREAT_) && (access & O_EXCL_) && there) {
        g_errno = detail::kErrFileExists;
        return -1;
    }
    if ((access & O_CREAT_) && (!there || (access & O_TRUNC_))) {
        pc::Regs r;
        r.ax = 0x3C00;
        r.ds_ptr = const_cast<char*>(path);
        if (!call21(r)) return -1;
        // A fresh file is empty and its handle already allows writing, so it is returned at once.
        // For read-only access the handle is closed and the file opened again below with the
        // access asked for.
        if ((access & 3) == O_RDWR_ || (access & 3) == O_WRONLY_) return r.ax;
        pc::Regs c;
        c.ax = 0x3E00;
        c.bx = r.ax;
        pc::int86(0x21, c);
    }
    pc::Regs r;
    r.ax = uint16_t(0x3D00 | (access & 0x03) | (access & (O_DENYALL_ | 0x60 | O_NOINHERIT_)));
    r.ds_ptr = const_cast<char*>(path);
    if (!call21(r)) return -1;
    int fd = r.ax;
    // Reached for an existing file opened with O_TRUNC_ but without O_CREAT_. A DOS write of zero
    // bytes cuts the file at the current position, which is 0 right after opening.
    if (access & O_TRUNC_) {
        if (write(fd, "", 0) < 0) {
            close(fd);
            return -1;
        }
    }
    if (access & O_APPEND_) lseek(fd, 0, SEEK_END_);
    return fd;
}

int creat(const char* path) {
    pc::Regs r;
    r.ax = 0x3C00;
    r.ds_ptr = const_cast<char*>(path);
    if (!call21(r)) return -1;
    return r.ax;
}

int read(int fd, void* buf, unsigned len) {
    // DOS moves at most FFFFh bytes a call; longer reads are several calls.
    unsigned done = 0;
    auto* p = static_cast<uint8_t*>(buf);
    // The body runs at least once, so a length of 0 still reaches DOS. A read of 70000 bytes
    // becomes 65520 and then 4480; a part that comes back short means the end of the file and
    // stops the loop.
    do {
        unsigned part = std::min(len - done, 0xFFF0u);
        pc::Regs r;
        r.ax = 0x3F00;
        r.bx = uint16_t(fd);
        r.cx = uint16_t(part);
        r.ds_ptr = p + done;
        // The handle is checked before DOS is called because BX holds only 16 bits: 65539 would
        // otherwise arrive as handle 3.
        if (fd < 0 || fd > 0xFFFF || !call21(r)) {
            if (fd < 0 || fd > 0xFFFF) g_errno = detail::kErrBadHandle;
            return -1;
        }
        done += r.ax;
        if (r.ax < part) break;
    } while (done < len);
    return int(done);
}

int write(int fd, const void* buf, unsigned len) {
    unsigned done = 0;
    auto* p = static_cast<const uint8_t*>(buf);
    // As in read, one pass is made even for length 0; open relies on that to truncate a file.
    do {
        unsigned part = std::min(len - done, 0xFFF0u);
        pc::Regs r;
        r.ax = 0x4000;
        r.bx = uint16_t(fd);
        r.cx = uint16_t(part);
        r.ds_ptr = const_cast<uint8_t*>(p + done);
        if (fd < 0 || fd > 0xFFFF || !call21(r)) {
            if (fd < 0 || fd > 0xFFFF) g_errno = detail::kErrBadHandle;
            return -1;
        }
        done += r.ax;
        // A short part, as on a full disk, is no error here: the smaller total is returned, and
        // flush_out in the streams compares it with what it asked for.
        if (r.ax < part) break;
    } while (done < len);
    return int(done);
}

long lseek(int fd, long offset, int whence) {
    // DOS takes a signed 32-bit offset in CX:DX, so a larger one is refused rather than cut off.
    // An offset of -1 goes out as FFFFh:FFFFh.
    if (offset < INT32_MIN || offset > INT32_MAX) {
        g_errno = detail::kErrSeek;
        return -1;
    }
    pc::Regs r;
    r.ax = uint16_t(0x4200 | (whence & 0xFF));
    r.bx = uint16_t(fd);
    auto o = uint32_t(int32_t(offset));
    r.cx = uint16_t(o >> 16);
    r.dx = uint16_t(o);
    if (fd < 0 || fd > 0xFFFF) {
        g_errno = detail::kErrBadHandle;
        return -1;
    }
    if (!call21(r)) return -1;
    // The new position comes back in DX:AX: DX=1 and AX=2 give 65538.
    return long((uint32_t(r.dx) << 16) | r.ax);
}

int close(int fd) {
    pc::Regs r;
    r.ax = 0x3E00;
    r.bx = uint16_t(fd);
    if (fd < 0 || fd > 0xFFFF) {
        g_errno = detail::kErrBadHandle;
        return -1;
    }
    return call21(r) ? 0 : -1;
}

int unlink(const char* path) {
    pc::Regs r;
    r.ax = 0x4100;
    r.ds_ptr = const_cast<char*>(path);
    return call21(r) ? 0 : -1;
}

int rename(const char* from, const char* to) {
    pc::Regs r;
    r.ax = 0x5600;
    r.ds_ptr = const_cast<char*>(from);
    r.es_ptr = const_cast<char*>(to);
    return call21(r) ? 0 : -1;
}

// ---- memory
void* farmalloc(unsigned long size) {
    // DOS hands out paragraphs of 16 bytes, so the size is rounded up, and a size of 0 still takes
    // one paragraph to get an address of its own.
    unsigned long paras = (size + 15) / 16;
    if (paras == 0) paras = 1;
    if (paras > 0xFFFF) return nullptr;
    pc::Regs r;
    r.ax = 0x4800;
    r.bx = uint16_t(paras);
    if (!call21(r)) return nullptr;
    uint16_t seg = r.ax;
    // Only the bytes asked for are usable: the slack of the last paragraph is a guard too.
    uint32_t at = uint32_t(seg) << 4;
    // For 20 bytes two paragraphs are taken and the 12 bytes from offset 20 on are poisoned.
    pc::detail::poison(at + uint32_t(size), uint32_t(paras * 16 - size));
    sizes()[seg] = size;
    return pc::MK_FP(seg, 0);
}

void* malloc(size_t size) { return farmalloc(size); }

void* calloc(size_t n, size_t size) {
    // The product is checked by division first, since a wrapped n * size would give a block
    // smaller than the caller expects.
    if (size && n > SIZE_MAX / size) return nullptr;
    void* p = farmalloc(n * size);
    if (p) std::memset(p, 0, n * size);
    return p;
}

void free(void* p) {
    if (!p) return;
    uint32_t a = pc::phys_addr(p);
    // Blocks from farmalloc start at offset 0 of a segment, so a valid address is a multiple of
    // 16. Anything else stops the process instead of freeing some other block.
    if (a == UINT32_MAX || (a & 0x0F) != 0) {
        pc::trace("dos: free of a pointer that is no DOS block");
        std::fprintf(stderr, "rovkit: dos::free of a pointer that is not a DOS block\n");
        std::abort();
    }
    pc::Regs r;
    r.ax = 0x4900;
    // The segment is the physical address divided by 16: a block at 12340h is freed as 1234h.
    r.es = uint16_t(a >> 4);
    if (!call21(r)) {
        pc::trace("dos: free of a block that is not allocated");
        std::fprintf(stderr, "rovkit: dos::free of a block that is not allocated (freed twice?)\n");
        std::abort();
    }
    sizes().erase(uint16_t(a >> 4));
}

void farfree(void* p) { free(p); }

unsigned long coreleft() { return (unsigned long)detail::mem_largest() * 16; }

// ---- vectors
uint32_t getvect(int n) {
    pc::Regs r;
    r.ax = uint16_t(0x3500 | (n & 0xFF));
    pc::int86(0x21, r);
    // The result has the form setvect takes, so a saved vector can be put back unchanged.
    return pc::seg_off(r.es, r.bx);
}

void setvect(int n, uint32_t addr) {
    pc::Regs r;
    r.ax = uint16_t(0x2500 | (n & 0xFF));
    // The segment is in the high word and the offset in the low word: 12345678h sets DS=1234h and
    // DX=5678h.
    r.ds = uint16_t(addr >> 16);
    r.dx = uint16_t(addr);
    pc::int86(0x21, r);
}

// ---- console keyboard
namespace {
// Second half of an extended key, or -1 when there is none. getch fills it and the next getch
// empties it.
int g_pending_scan = -1;
[[maybe_unused]] const bool registered_kb = [] {
    pc::detail::on_reset_early([] { g_pending_scan = -1; });
    return true;
}();
}  // namespace

int kbhit() {
    // A scan code still owed by getch counts as a waiting key, so a loop on kbhit does not miss
    // it.
    if (g_pending_scan >= 0) return 1;
    pc::Regs r;
    r.ax = 0x0100;
    pc::int86(0x16, r);
    return r.zero() ? 0 : 1;
}

int getch() {
    if (g_pending_scan >= 0) {
        int s = g_pending_scan;
        g_pending_scan = -1;
        return s;
    }
    // Waits for a key; when none can ever come, the input has ended and getch gives 0.
    for (;;) {
        // Function 01h only looks at the keyboard buffer and sets the zero flag when it is empty.
        // Polling it lets pc::idle run between looks, and function 00h is called only once a key
        // is there.
        pc::Regs r;
        r.ax = 0x0100;
        pc::int86(0x16, r);
        if (!r.zero()) break;
        if (!pc::foreground_pending()) return 0;
        pc::idle();
    }
    pc::Regs r;
    r.ax = 0x0000;
    pc::int86(0x16, r);
    // Keys without a character arrive with AL=0. F1 gives AX=3B00h: this call returns 0 and the
    // next one 3Bh.
    if (r.al() == 0) {
        g_pending_scan = r.ah();
        return 0;
    }
    return r.al();
}

}  // namespace dos
