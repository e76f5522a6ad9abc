// KERNEL: error reporting, the handle space, instances and resources, global memory with a budget,
// checked handles and fault injection, the _l* file calls and OpenFile over the DOS runtime, string
// resources, modules loaded from shared objects and bound by ordinal, private profile files.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "platform/win/internal.h"

namespace win::detail {

// ---------------------------------------------------------------------------------------------
// Errors.
namespace {
// Holds the messages reported so far and the optional hook that decides what a caller error does
// to the process.
struct ErrorState {
    std::vector<std::string> errors;
    std::function<void(const std::string&)> hook;
};
// The state is built on the first call, so an error raised from another unit's static initialiser
// still finds it ready.
ErrorState& err() {
    static ErrorState s;
    return s;
}
}  // namespace

// The message is stored, traced and printed before the hook is called, so a hook can already find
// it in win::errors(). Without a hook the process aborts. With one, report returns to its caller,
// so code that calls it must still leave with a failure value, as block() does with nullptr.
void report(const std::string& message) {
    err().errors.push_back(message);
    pc::trace("win error: " + message);
    std::fprintf(stderr, "windows layer: %s\n", message.c_str());
    if (err().hook) {
        err().hook(message);
    } else {
        std::fprintf(stderr, "windows layer: aborting on a caller error (install win::set_error_hook to check it)\n");
        std::abort();
    }
}

// ---------------------------------------------------------------------------------------------
// Handles.
namespace {
// One table of kinds indexed by the 16-bit handle value, shared by every handle type, so a number
// names at most one live object at a time. Counting starts at 0x0100, which leaves the low values
// free: 0 means failure, and LoadLibrary returns small error codes such as 2 and 11 in place of a
// handle.
struct HandleSpace {
    std::vector<Kind> kinds = std::vector<Kind>(65536, Kind::None);
    uint32_t next = 0x0100;
};
HandleSpace& hs() {
    static HandleSpace s;
    return s;
}
}  // namespace

// Marks the next free slot with the kind and returns its number, or 0 when all are taken. Handles
// are even and run from 0x0100 to 0xFFF0; after 0xFFF0 the search starts again at 0x0100. The
// number of tries is more than one full round, so a free slot is found if there is one.
HANDLE new_handle(Kind kind) {
    auto& s = hs();
    // Handles move on before they are reused, so a stale handle is caught as stale for a long time.
    for (int tries = 0; tries < 0x10000; ++tries) {
        uint32_t h = s.next;
        s.next = s.next >= 0xFFF0 ? 0x0100 : s.next + 2;
        if (s.kinds[h] == Kind::None) {
            s.kinds[h] = kind;
            return HANDLE(h);
        }
    }
    return 0;
}

// Only the slot's kind is cleared. The object's own record, such as an entry in blocks or
// instances, must be removed by the caller, and the search position does not go back to the freed
// number.
void free_handle(HANDLE h) { hs().kinds[h] = Kind::None; }
Kind kind_of(HANDLE h) { return hs().kinds[h]; }

const char* kind_name(Kind k) {
    switch (k) {
    case Kind::None: return "free";
    case Kind::Memory: return "memory";
    case Kind::Window: return "window";
    case Kind::DC: return "device context";
    case Kind::Bitmap: return "bitmap";
    case Kind::Brush: return "brush";
    case Kind::Pen: return "pen";
    case Kind::Palette: return "palette";
    case Kind::Font: return "font";
    case Kind::Instance: return "instance";
    case Kind::Menu: return "menu";
    case Kind::Accel: return "accelerator table";
    case Kind::Icon: return "icon";
    case Kind::Cursor: return "cursor";
    case Kind::Wave: return "wave device";
    case Kind::Mmio: return "mmio file";
    }
    return "?";
}

// ---------------------------------------------------------------------------------------------
// Instances and resources.
namespace {
// The kernel's whole state. Budget starts at 0, so kernel_reset or set_memory_budget must run
// before GlobalAlloc can grant a block of more than zero bytes. Both instances and blocks are
// node-based maps, so a pointer to one entry stays good while others are added or removed.
struct KernelState {
    std::map<HANDLE, Instance> instances;
    // Finds the instance already made for a module table, so attaching the same table twice gives
    // one handle with a higher use count.
    std::map<const ModuleTable*, HINSTANCE> by_table;
    // Size is what the program asked for and what the budget is charged; capacity is what the
    // buffer really holds and may be larger after GlobalReAlloc has grown the block.
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        DWORD size = 0;
        DWORD capacity = 0;
        UINT flags = 0;
        int locks = 0;
    };
    std::unordered_map<HANDLE, Block> blocks;
    uint64_t in_use = 0;
    uint64_t budget = 0;
    // A countdown that switches itself off: with 3, two requests pass, the third is refused and
    // the count rests at 0. The lock counter below works the same way.
    int fail_alloc_n = 0;
    // Unlike the countdown, this limit stays in force until it is set back to 0.
    DWORD fail_alloc_min = 0;
    int fail_lock_n = 0;
    int64_t write_room = -1;  // bytes _lwrite/_hwrite may still write; -1 no limit
};
KernelState& ks() {
    static KernelState s;
    return s;
}

// Takes the budget in kilobytes from the environment, so 4096 gives 4194304 bytes. Zero, trailing
// characters or no digits at all print a warning and fall back to 64 megabytes.
uint64_t default_budget() {
    if (const char* v = std::getenv("ROVKIT_WINMEM")) {
        char* end = nullptr;
        unsigned long long kb = std::strtoull(v, &end, 10);
        if (end != v && *end == 0 && kb > 0) return uint64_t(kb) * 1024;
        std::fprintf(stderr, "ROVKIT_WINMEM: bad value '%s' (kilobytes expected)\n", v);
    }
    return uint64_t(64) << 20;
}

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for the negative values that a signed char gives for
    // bytes above 127.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

bool same_name(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

// Turns both forms of a resource name into one string, so the lookups can compare text: integer id
// 5 becomes "#5" and matches an entry stored under that name. The integer test must come before
// the pointer is read as text, since a small id is not an address.
std::string resource_name(LPCSTR name) {
    if (name == nullptr) return "";
    if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
    return name;
}

// Returns nullptr for an unknown handle without reporting it, so each caller chooses between a
// quiet failure and report(). The pointer is good until that instance is erased.
Instance* instance(HINSTANCE h) {
    auto it = ks().instances.find(h);
    return it == ks().instances.end() ? nullptr : &it->second;
}

namespace {
// Shared search behind the find_ functions below; member picks the list to search. Names compare
// without regard to case and the first match wins, so resources registered earlier hide later ones
// of the same name. The result points into the instance's own table and must not outlive the
// instance.
template <class T, class F>
const T* find_named(HINSTANCE inst, LPCSTR name, F member) {
    Instance* in = instance(inst);
    if (!in || !name) return nullptr;
    std::string n = resource_name(name);
    for (const T& r : member(in->res))
        if (same_name(r.name, n)) return &r;
    return nullptr;
}
}  // namespace

const DialogTemplate* find_dialog(HINSTANCE inst, LPCSTR name) {
    // The lambda must return a reference. A copy of the list would be gone once the search ends,
    // and the pointer to the entry found would dangle.
    return find_named<DialogTemplate>(inst, name, [](ResourceTable& r) -> auto& { return r.dialogs; });
}
const BitmapResource* find_bitmap(HINSTANCE inst, LPCSTR name) {
    return find_named<BitmapResource>(inst, name, [](ResourceTable& r) -> auto& { return r.bitmaps; });
}
const AcceleratorTable* find_accelerators(HINSTANCE inst, LPCSTR name) {
    return find_named<AcceleratorTable>(inst, name, [](ResourceTable& r) -> auto& { return r.accelerators; });
}
bool has_icon(HINSTANCE inst, LPCSTR name) {
    Instance* in = instance(inst);
    if (!in || !name) return false;
    std::string n = resource_name(name);
    for (const std::string& s : in->res.icons)
        if (same_name(s, n)) return true;
    return false;
}

// Returns the kernel to its starting state. Handles are released while the maps still list them,
// and the handle counter keeps its position, so handles from before the reset are not handed out
// again at once. Module exit routines are not called. The error hook goes too, so install it again
// afterwards or the next report aborts.
void kernel_reset() {
    auto& s = ks();
    for (auto& [h, in] : s.instances) free_handle(h);
    s.instances.clear();
    s.by_table.clear();
    for (auto& [h, b] : s.blocks) free_handle(h);
    s.blocks.clear();
    s.in_use = 0;
    // The environment is read again here, so this also undoes an earlier set_memory_budget.
    s.budget = default_budget();
    s.fail_alloc_n = 0;
    s.fail_alloc_min = 0;
    s.fail_lock_n = 0;
    s.write_room = -1;
    err().errors.clear();
    err().hook = nullptr;
}

}  // namespace win::detail

using namespace win;
using namespace win::detail;

// ---------------------------------------------------------------------------------------------
// Global memory.
namespace {
// Turns a handle into its block for the Global calls. Handle 0 fails quietly, as it is what a
// refused GlobalAlloc returned; any other unknown handle is reported with its current kind, for
// example "window" for a wrong handle or "free" for a block already released.
KernelState::Block* block(HGLOBAL h, const char* call) {
    if (h == 0) return nullptr;
    auto& s = ks();
    auto it = s.blocks.find(h);
    if (it == s.blocks.end()) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s: handle %04Xh is not an allocated memory block (%s)", call, h,
                      kind_name(kind_of(h)));
        report(buf);
        return nullptr;
    }
    return &it->second;
}

// Applies the two allocation faults. A call uses up one step of the countdown, so it must run once
// per request and not as a mere query.
bool alloc_allowed(DWORD size) {
    auto& s = ks();
    if (s.fail_alloc_n > 0 && --s.fail_alloc_n == 0) return false;
    if (s.fail_alloc_min > 0 && size >= s.fail_alloc_min) return false;
    return true;
}
}  // namespace

HGLOBAL GlobalAlloc(UINT flags, DWORD size) {
    auto& s = ks();
    // The sum is made in 64 bits, so a size near 4 gigabytes cannot wrap round and slip under the
    // budget.
    if (!alloc_allowed(size) || s.in_use + size > s.budget) {
        pc::tracef("GlobalAlloc %u bytes refused", unsigned(size));
        return 0;
    }
    KernelState::Block b;
    // The nothrow form turns a host failure into a null pointer and a return of 0 instead of an
    // exception. A block of zero bytes still gets one byte, which gives GlobalHandle an address to
    // match.
    b.data.reset(new (std::nothrow) uint8_t[size ? size : 1]);
    if (!b.data) return 0;
    if (flags & GMEM_ZEROINIT) std::memset(b.data.get(), 0, size ? size : 1);
    b.size = size;
    b.capacity = size;
    // GMEM_ZEROINIT is a wish for this call and not a property of the block, so it is not kept.
    b.flags = flags & ~GMEM_ZEROINIT;
    // The handle is taken after the buffer, so a failed allocation uses up no handle, and the
    // budget is charged last, when nothing more can be refused.
    HGLOBAL h = new_handle(Kind::Memory);
    if (!h) return 0;
    s.in_use += size;
    s.blocks.emplace(h, std::move(b));
    return h;
}

// Resizes a block under the same handle. On a return of 0 the old block, its contents and its
// charge are unchanged, so the caller still owns it.
HGLOBAL GlobalReAlloc(HGLOBAL h, DWORD size, UINT flags) {
    KernelState::Block* b = block(h, "GlobalReAlloc");
    if (!b) return 0;
    auto& s = ks();
    // With GMEM_MODIFY only the moveable and discardable flags change; the size argument is
    // ignored.
    if (flags & GMEM_MODIFY) {
        b->flags = (b->flags & ~(GMEM_MOVEABLE | GMEM_DISCARDABLE)) | (flags & (GMEM_MOVEABLE | GMEM_DISCARDABLE));
        return h;
    }
    // Only growth is tested, so shrinking works even when the budget is used up. The old size is
    // taken off first: with a budget of 1000, 600 in use and a block of 200, growing it to 500
    // gives 600 - 200 + 500 = 900 and passes.
    if (size > b->size && (!alloc_allowed(size) || s.in_use - b->size + size > s.budget)) {
        pc::tracef("GlobalReAlloc %u bytes refused", unsigned(size));
        return 0;
    }
    // The buffer moves only when its capacity is too small. A block of 100 bytes asked for 120
    // gets 150, so a later growth to 140 stays in place. Shrinking keeps the buffer and its
    // capacity, so locked pointers remain good.
    if (size > b->capacity) {
        // Grow by half again, so a block grown step by step costs linear time overall.
        uint64_t cap = std::max<uint64_t>(size, uint64_t(b->capacity) + b->capacity / 2);
        cap = std::min<uint64_t>(cap, 0xFFFFFFFFu);
        std::unique_ptr<uint8_t[]> nd(new (std::nothrow) uint8_t[cap]);
        if (!nd) return 0;
        std::memcpy(nd.get(), b->data.get(), b->size);
        if (b->locks > 0) pc::tracef("GlobalReAlloc: locked block %04Xh moved; earlier GlobalLock pointers are stale", h);
        b->data = std::move(nd);
        b->capacity = DWORD(cap);
    }
    // Only the added tail is cleared. This is needed even when the buffer did not move, since
    // bytes left from before an earlier shrink may lie there.
    if (size > b->size && (flags & GMEM_ZEROINIT)) std::memset(b->data.get() + b->size, 0, size - b->size);
    s.in_use = s.in_use - b->size + size;
    b->size = size;
    return h;
}

// Blocks have a fixed buffer, so locking just counts and hands out the address. That address holds
// until the block is freed or GlobalReAlloc has to move it.
void* GlobalLock(HGLOBAL h) {
    KernelState::Block* b = block(h, "GlobalLock");
    if (!b) return nullptr;
    auto& s = ks();
    if (s.fail_lock_n > 0 && --s.fail_lock_n == 0) return nullptr;
    // The count stops at 255 so that it fits the low byte of what GlobalFlags returns and cannot
    // run into the flag bits.
    if (b->locks < 255) ++b->locks;
    return b->data.get();
}

// Returns TRUE while locks remain, so FALSE after the last unlock is the normal result and not an
// error. An extra unlock leaves the count at 0.
BOOL GlobalUnlock(HGLOBAL h) {
    KernelState::Block* b = block(h, "GlobalUnlock");
    if (!b) return FALSE;
    if (b->locks > 0) --b->locks;
    return b->locks > 0;
}

// Returns 0 on success and the handle itself on failure. A block that is still locked is freed all
// the same, with a trace line.
HGLOBAL GlobalFree(HGLOBAL h) {
    if (h == 0) return 0;
    KernelState::Block* b = block(h, "GlobalFree");
    if (!b) return h;
    auto& s = ks();
    if (b->locks > 0) pc::tracef("GlobalFree: block %04Xh freed while locked %d times", h, b->locks);
    // The size has to be given back before the erase, because b points into the entry being
    // removed.
    s.in_use -= b->size;
    s.blocks.erase(h);
    free_handle(h);
    return 0;
}

// Searches the map directly instead of through block(), so an unknown handle gives
// GMEM_INVALID_HANDLE and no error report.
UINT GlobalFlags(HGLOBAL h) {
    auto it = ks().blocks.find(h);
    if (it == ks().blocks.end()) return GMEM_INVALID_HANDLE;
    return UINT(it->second.locks) | (it->second.flags & (GMEM_DISCARDABLE | GMEM_DDESHARE));
}

DWORD GlobalSize(HGLOBAL h) {
    KernelState::Block* b = block(h, "GlobalSize");
    return b ? b->size : 0;
}

// Nothing is moved or discarded; the answer is the budget still left, cut to 32 bits. The budget
// can be set below what is in use, hence the test before the subtraction.
DWORD GlobalCompact(DWORD) {
    auto& s = ks();
    uint64_t free = s.budget > s.in_use ? s.budget - s.in_use : 0;
    return DWORD(std::min<uint64_t>(free, 0xFFFFFFFFu));
}

// Finds the block whose bytes contain p by looking through all of them, so an address inside a
// block works as well as its start. Spare capacity beyond the size does not count.
HGLOBAL GlobalHandle(const void* p) {
    auto* bp = static_cast<const uint8_t*>(p);
    for (auto& [h, b] : ks().blocks)
        if (bp >= b.data.get() && bp < b.data.get() + std::max<DWORD>(b.size, 1)) return h;
    return 0;
}

BOOL UnlockData(int) { return TRUE; }
BOOL LockData(int) { return TRUE; }
// The procedure is its own instance thunk, so FreeProcInstance has nothing to release.
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE) { return proc; }
void FreeProcInstance(FARPROC) {}

// ---------------------------------------------------------------------------------------------
// Files, over the DOS runtime (its path rules and fault hooks apply).
namespace {
// The current drive and directory as a DOS path ending without a separator ("C:\DIR").
std::string current_dos_dir() {
    pc::Regs r;
    // DOS function 19h returns the current drive in AL, with 0 for A, so 2 becomes 'C'.
    r.ax = 0x1900;
    pc::int86(0x21, r);
    char drive = char('A' + (r.ax & 0xFF));
    char dir[80] = {};
    pc::Regs q;
    // Function 47h with drive 0 means the current drive. The path it gives has no leading
    // separator, so "C:\" is put in front; if the call fails, the root stands in.
    q.ax = 0x4700;
    q.dx = 0;
    q.ds_ptr = dir;
    pc::int86(0x21, q);
    std::string d = std::string(1, drive) + ":\\";
    if (!q.carry()) d += dir;
    // The root keeps its separator as "C:\", three characters long. Code that adds a name tests
    // for a size above 3 to know whether it needs a separator.
    if (d.size() > 3 && (d.back() == '\\' || d.back() == '/')) d.pop_back();
    return d;
}
}  // namespace

namespace win::detail {
// Makes a name absolute without folding "." or "..". With C:\DIR current, "A.TXT" gives
// C:\DIR\A.TXT, "\A.TXT" gives C:\A.TXT, "C:A.TXT" gives C:\DIR\A.TXT and "D:A.TXT" gives
// D:\A.TXT.
std::string full_dos_path(const std::string& name) {
    std::string n = name;
    bool has_drive = n.size() >= 2 && n[1] == ':';
    std::string cwd = current_dos_dir();
    if (!has_drive) {
        if (!n.empty() && (n[0] == '\\' || n[0] == '/')) return cwd.substr(0, 2) + n;
        return cwd + (cwd.size() > 3 ? "\\" : "") + n;
    }
    if (n.size() >= 3 && (n[2] == '\\' || n[2] == '/')) return n;
    // "C:NAME": relative to the current directory of that drive; only the current drive is known.
    if (std::toupper(static_cast<unsigned char>(n[0])) == cwd[0]) return cwd + (cwd.size() > 3 ? "\\" : "") + n.substr(2);
    return n.substr(0, 2) + "\\" + n.substr(2);
}
}  // namespace win::detail

// Opens, creates, deletes or tests a file according to style. The structure is optional and is
// filled in first, so the full path is there even when the call then fails; the error code follows
// through fail().
HFILE OpenFile(LPCSTR name, OFSTRUCT* of, UINT style) {
    if (!name) return HFILE_ERROR;
    std::string full = full_dos_path(name);
    if (of) {
        of->cBytes = BYTE(sizeof(OFSTRUCT));
        of->fFixedDisk = 1;
        of->nErrCode = 0;
        std::snprintf(of->szPathName, sizeof of->szPathName, "%s", full.c_str());
    }
    // Parsing ends here, before any file is touched.
    if (style & OF_PARSE) return 0;
    auto fail = [&](int code) {
        if (of) of->nErrCode = WORD(code);
        pc::tracef("OpenFile %s failed (%d)", full.c_str(), code);
        return HFILE_ERROR;
    };
    if (style & OF_DELETE) {
        if (dos::unlink(name) != 0) return fail(dos::errno_());
        // The 1 here, as for OF_EXIST below, only means success; it is not an open file and must
        // not be closed.
        return 1;
    }
    int fd;
    if (style & OF_CREATE) {
        fd = dos::creat(name);
        // dos::creat takes no access mode, so a file wanted for reading and writing is closed and
        // opened again with that mode. If the second open fails, fd is negative and the common
        // failure path below handles it.
        if (fd >= 0 && (style & 3) == OF_READWRITE) {
            dos::close(fd);
            fd = dos::open(name, dos::O_RDWR_ | dos::O_BINARY_);
        }
    } else {
        // The mask keeps the access bits 0 to 1 and the sharing bits 4 to 6, and drops action
        // flags such as OF_EXIST that mean nothing to the DOS open.
        fd = dos::open(name, int(style & 0x73) | dos::O_BINARY_);
    }
    if (fd < 0) return fail(dos::errno_());
    if (style & OF_EXIST) {
        dos::close(fd);
        return 1;
    }
    return fd;
}

HFILE _lopen(LPCSTR path, int mode) {
    int fd = dos::open(path, (mode & 0x73) | dos::O_BINARY_);
    return fd < 0 ? HFILE_ERROR : fd;
}

HFILE _lcreat(LPCSTR path, int) {
    int fd = dos::creat(path);
    return fd < 0 ? HFILE_ERROR : fd;
}

// A count above what one DOS call moves is served by several calls, as _hread does.
UINT _lread(HFILE h, void* buf, UINT count) {
    long n = _hread(h, buf, long(count));
    return n < 0 ? UINT(HFILE_ERROR) : UINT(n);
}

// Reads in pieces of at most 32768 bytes, so 70000 becomes 32768, 32768 and 4464. A short piece
// means there is no more to read and ends the loop, so the result can be less than count. An error
// in any piece gives -1, even if earlier pieces were read.
long _hread(HFILE h, void* buf, long count) {
    long total = 0;
    auto* p = static_cast<uint8_t*>(buf);
    while (total < count) {
        unsigned chunk = unsigned(std::min<long>(count - total, 0x8000));
        int n = dos::read(h, p + total, chunk);
        if (n < 0) return -1;
        total += n;
        if (unsigned(n) < chunk) break;
    }
    return total;
}

UINT _lwrite(HFILE h, const void* buf, UINT count) {
    // Zero must go straight to the DOS call, because the loop in _hwrite would not run at all for
    // it. It also passes by the write limit.
    if (count == 0) return dos::write(h, buf, 0) < 0 ? UINT(HFILE_ERROR) : 0;  // 0 bytes cuts the file
    long n = _hwrite(h, buf, long(count));
    return n < 0 ? UINT(HFILE_ERROR) : UINT(n);
}

long _hwrite(HFILE h, const void* buf, long count) {
    // A short-write fault keeps only the bytes that still fit, as a full disk does.
    int64_t& room = ks().write_room;
    if (room >= 0 && count > room) count = long(room);
    long total = 0;
    auto* p = static_cast<const uint8_t*>(buf);
    while (total < count) {
        unsigned chunk = unsigned(std::min<long>(count - total, 0x8000));
        int n = dos::write(h, p + total, chunk);
        if (n < 0) return -1;
        total += n;
        if (unsigned(n) < chunk) break;
    }
    if (room >= 0) room -= total;
    return total;
}

LONG _llseek(HFILE h, LONG offset, int origin) {
    long r = dos::lseek(h, offset, origin);
    return r < 0 ? -1 : LONG(r);
}

HFILE _lclose(HFILE h) { return dos::close(h) == 0 ? 0 : HFILE_ERROR; }

// ---------------------------------------------------------------------------------------------
// Strings, modules, tasks.
int LoadString(HINSTANCE inst, UINT id, LPSTR buf, int size) {
    Instance* in = instance(inst);
    if (!in || !buf || size <= 0) return 0;
    for (const auto& s : in->res.strings) {
        if (s.id != id) continue;
        int n = int(std::min<size_t>(s.text.size(), size_t(size - 1)));
        std::memcpy(buf, s.text.data(), size_t(n));
        buf[n] = 0;
        return n;
    }
    buf[0] = 0;
    return 0;
}

// Appends to what the instance already has instead of replacing it. For a repeated name or string
// id the earlier entry is the one the lookups find.
void win::register_resources(HINSTANCE inst, const ResourceTable& table) {
    Instance* in = instance(inst);
    if (!in) {
        report("register_resources: not an instance handle");
        return;
    }
    auto add = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    add(in->res.strings, table.strings);
    add(in->res.dialogs, table.dialogs);
    add(in->res.bitmaps, table.bitmaps);
    add(in->res.accelerators, table.accelerators);
    add(in->res.icons, table.icons);
}

// Creates an instance with a use count of 1. It sets no module table; attach_module adds that for
// libraries, and GetProcAddress and FreeLibrary refuse an instance without one.
HINSTANCE win::make_instance(const char* module_name, const ResourceTable* resources) {
    HANDLE h = new_handle(Kind::Instance);
    Instance in;
    in.module_name = module_name ? module_name : "PROGRAM";
    in.uses = 1;
    ks().instances.emplace(h, std::move(in));
    if (resources) register_resources(h, *resources);
    return h;
}

// Attaches a library by its table: a known one just gains a use, a new one gets an instance and
// has its lib_main run. Returns 0 if lib_main refuses.
HMODULE win::attach_module(const ModuleTable* table) {
    if (!table) return 0;
    auto& s = ks();
    auto it = s.by_table.find(table);
    if (it != s.by_table.end()) {
        if (Instance* in = instance(it->second)) {
            ++in->uses;
            return it->second;
        }
    }
    HINSTANCE h = make_instance(table->module_name ? table->module_name : "LIBRARY", table->resources);
    instance(h)->table = table;
    // The module is registered before lib_main runs, so start-up code can already use its handle
    // and resources, and attaching the same table from inside it finds this entry.
    s.by_table[table] = h;
    if (table->lib_main) {
        char cmd[1] = {0};
        // A zero from lib_main undoes the registration. The trace comes first because it reads the
        // name from the record about to be erased.
        if (table->lib_main(h, 0, 0, cmd) == 0) {
            pc::tracef("module %s refused to start", instance(h)->module_name.c_str());
            s.by_table.erase(table);
            s.instances.erase(h);
            free_handle(h);
            return 0;
        }
    }
    pc::tracef("module %s loaded", instance(h)->module_name.c_str());
    return h;
}

namespace {
// A file directly under the root gives an empty string, which still works because callers add "/"
// and the file name.
std::string dir_of(const std::string& p) {
    auto k = p.find_last_of('/');
    return k == std::string::npos ? std::string(".") : p.substr(0, k);
}
// Asks the dynamic linker which file holds GlobalAlloc, and so finds the directory of this layer
// whether it is a shared object or part of the program.
std::string self_dir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GlobalAlloc), &info) && info.dli_fname) return dir_of(info.dli_fname);
    return ".";
}
std::string exe_dir() {
    char buf[4096];
    // readlink does not end its result with a zero, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    return dir_of(buf);
}
}  // namespace

// Returns a module handle, or 2 for not found, 11 for a file that cannot be used and 20 for a
// library that refused to start. Handles start at 0x0100, so a result below 32 is an error.
HMODULE LoadLibrary(LPCSTR name) {
    if (!name || !*name) return 2;
    std::string n = name;
    // Base name without directory and extension.
    auto cut = n.find_last_of("\\/:");
    std::string base = cut == std::string::npos ? n : n.substr(cut + 1);
    auto dot = base.find('.');
    // The stem drives both the search for loaded modules and the file name: "C:\LIB\Foo.DLL"
    // becomes "foo" and then "libfoo.so".
    std::string stem = lower(dot == std::string::npos ? base : base.substr(0, dot));
    // Already loaded?
    for (auto& [h, in] : ks().instances) {
        // The table test leaves out program instances. If a library's module name differs from its
        // file name this check misses it, but dlopen then returns the same object and
        // attach_module recognises its table.
        if (in.table && same_name(in.module_name, stem)) {
            ++in.uses;
            return h;
        }
    }
    std::vector<std::string> candidates;
    // A bare name is looked for only beside the program and the layer, never in the current
    // directory, so a file dropped next to the data cannot replace a library.
    if (cut != std::string::npos) {
        // A name with a directory is tried first as the path given, and then by its stem in the
        // usual places.
        std::string mapped = dos::host_path(name);
        if (!mapped.empty()) candidates.push_back(mapped);
    }
    std::string so = "lib" + stem + ".so";
    candidates.push_back(exe_dir() + "/" + so);
    if (const char* bin = std::getenv("ROVKIT_BIN_DIR")) candidates.push_back(std::string(bin) + "/" + so);
    candidates.push_back(self_dir() + "/" + so);
    // The first readable candidate decides. If it fails to load or has no table the call ends with
    // 11, and later candidates are not tried.
    for (const std::string& c : candidates) {
        if (access(c.c_str(), R_OK) != 0) continue;
        // RTLD_NOW makes a missing symbol fail here rather than at some later call, and
        // RTLD_GLOBAL lets libraries loaded afterwards use this one's symbols.
        void* lib = dlopen(c.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!lib) {
            pc::tracef("LoadLibrary %s: %s", c.c_str(), dlerror());
            return 11;
        }
        auto* table = static_cast<const ModuleTable*>(dlsym(lib, ROVKIT_MODULE_TABLE_SYMBOL));
        if (!table) {
            pc::tracef("LoadLibrary %s: no module table", c.c_str());
            return 11;
        }
        HMODULE h = attach_module(table);
        if (!h) return 20;
        // Kept for GetModuleFileName, which turns it back into a DOS path where it can.
        instance(h)->path = c;
        return h;
    }
    pc::tracef("LoadLibrary %s: not found", name);
    return 2;
}

// Finds an export by name, without regard to case, or by the ordinal carried in the pointer value.
// A null name counts as ordinal 0. A missing export does not return nullptr, so this cannot be
// used to probe for one.
FARPROC GetProcAddress(HMODULE mod, LPCSTR name) {
    Instance* in = instance(mod);
    if (!in || !in->table) {
        report("GetProcAddress: not a library module handle");
        return nullptr;
    }
    const ModuleTable* t = in->table;
    bool by_ordinal = IS_INTRESOURCE(name);
    WORD ord = by_ordinal ? WORD(reinterpret_cast<uintptr_t>(name)) : 0;
    for (size_t i = 0; i < t->export_count; ++i) {
        const ExportEntry& e = t->exports[i];
        if (by_ordinal ? e.ordinal == ord : (e.name && name && same_name(e.name, name))) return e.proc;
    }
    // A program bound to an export its library lacks cannot run: the loader says so and ends it.
    char text[200];
    if (by_ordinal)
        std::snprintf(text, sizeof text, "The module %s has no export with ordinal %u.", in->module_name.c_str(), ord);
    else
        std::snprintf(text, sizeof text, "The module %s has no export named %s.", in->module_name.c_str(), name ? name : "");
    MessageBox(0, text, "Application Error", MB_OK | MB_ICONSTOP);
    // This call must not return, since no result is given after it.
    dos::exit(1);
}

// Drops one use and unloads at zero. The shared object itself stays mapped, so loading the library
// again finds the same table, makes a new instance and runs lib_main afresh while its static data
// keeps its values.
void FreeLibrary(HMODULE mod) {
    Instance* in = instance(mod);
    if (!in || !in->table) {
        report("FreeLibrary: not a library module handle");
        return;
    }
    if (--in->uses > 0) return;
    // The exit routine runs while the module is still registered, so its handle still works inside
    // it. The erase comes last because in points into that entry.
    if (in->table->wep) in->table->wep(WEP_FREE_DLL);
    ks().by_table.erase(in->table);
    pc::tracef("module %s freed", in->module_name.c_str());
    ks().instances.erase(mod);
    free_handle(mod);
}

// Looks up programs and libraries alike by the name before the first dot, and adds no use, so the
// result must not be paired with FreeLibrary.
HMODULE GetModuleHandle(LPCSTR name) {
    if (!name) return 0;
    std::string n = name;
    auto dot = n.find('.');
    if (dot != std::string::npos) n = n.substr(0, dot);
    for (auto& [h, in] : ks().instances)
        if (same_name(in.module_name, n)) return h;
    return 0;
}

// Prefers the DOS form of the loaded path, then the host path if it has no DOS form, then the bare
// module name if no path is known. A long result is cut to fit and still ends with a zero.
int GetModuleFileName(HINSTANCE inst, LPSTR buf, int size) {
    Instance* in = instance(inst);
    if (!in || !buf || size <= 0) return 0;
    std::string p = in->path.empty() ? in->module_name : in->path;
    if (!in->path.empty()) {
        std::string d = dos::dos_path_of(in->path);
        if (!d.empty()) p = d;
    }
    int n = int(std::min<size_t>(p.size(), size_t(size - 1)));
    std::memcpy(buf, p.data(), size_t(n));
    buf[n] = 0;
    return n;
}

void OutputDebugString(LPCSTR text) { pc::trace(std::string("debug: ") + (text ? text : "")); }
// The value is cut to 32 bits and wraps after about 49.7 days, so compare times by unsigned
// subtraction.
DWORD GetTickCount() { return DWORD(pc::now_ms()); }
HTASK GetCurrentTask() { return 1; }

// ---------------------------------------------------------------------------------------------
// Private profile files. A file named without a directory lives in the Windows directory (the
// machine key windir: a DOS path, or a host path when it starts with '/').
namespace {
// Finds the host file for a profile name; a null name means win.ini. An empty result means the
// path could not be mapped, and callers must test for it.
std::string profile_host_path(LPCSTR file) {
    std::string f = file ? file : "win.ini";
    bool has_dir = f.find_first_of("\\/:") != std::string::npos;
    if (has_dir) return dos::host_path(f.c_str());
    std::string wd = pc::Machine::desc().windir;
    if (wd.empty()) wd = ".";
    if (wd[0] == '/') {
        // Look the name up exactly, then without regard to case, as DOS paths are.
        std::string exact = wd + "/" + f;
        if (access(exact.c_str(), F_OK) == 0) return exact;
        if (DIR* d = opendir(wd.c_str())) {
            while (dirent* e = readdir(d)) {
                if (same_name(e->d_name, f)) {
                    exact = wd + "/" + e->d_name;
                    break;
                }
            }
            closedir(d);
        }
        // With no match in the directory the exact name is returned, so a write creates the file
        // under the name given.
        return exact;
    }
    std::string dos = wd;
    // No separator is added after a bare "C:", which keeps its DOS meaning of the current
    // directory on that drive.
    if (dos.back() != '\\' && dos.back() != '/' && dos.back() != ':') dos += "\\";
    return dos::host_path((dos + f).c_str());
}

// Vectors keep sections and keys in file order, repeated names included, so a rewrite does not
// reorder them. Only sections and key=value pairs are held.
struct Ini {
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
    };
    std::vector<Section> sections;
};

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// A file that cannot be opened gives an empty result, which is how the first write to a new
// profile starts. Lines before the first section, and lines without "=", are skipped.
Ini read_ini(const std::string& path) {
    Ini ini;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    Ini::Section* cur = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string t = trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            auto close = t.find(']');
            // "[ Main ]" gives "Main"; without a closing bracket the rest of the line is the name.
            ini.sections.push_back({trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
            // Taken anew after each push_back, because growing the vector may move the sections
            // and leave the old pointer dangling.
            cur = &ini.sections.back();
            continue;
        }
        if (!cur) continue;
        // The first "=" divides the line, so "a=b=c" is key "a" with value "b=c".
        auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        cur->keys.emplace_back(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
    }
    return ini;
}

// Empties the file and writes all of it again with DOS line ends and a blank line between
// sections.
bool write_ini(const std::string& path, const Ini& ini) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    bool first = true;
    for (const auto& s : ini.sections) {
        if (!first) out << "\r\n";
        first = false;
        out << "[" << s.name << "]\r\n";
        for (const auto& [k, v] : s.keys) out << k << "=" << v << "\r\n";
    }
    return bool(out);
}

// Copies a list of names, each ending in a zero byte, the whole ending in a second one.
int copy_list(const std::vector<std::string>& names, LPSTR buf, int size) {
    if (size < 2) {
        if (size == 1) buf[0] = 0;
        return 0;
    }
    int pos = 0;
    for (const auto& n : names) {
        for (char c : n) {
            if (pos >= size - 2) break;
            buf[pos++] = c;
        }
        if (pos >= size - 2) {
            buf[pos] = 0;
            buf[pos + 1] = 0;
            return size - 2;
        }
        buf[pos++] = 0;
    }
    buf[pos] = 0;
    return pos;
}

int copy_value(const std::string& v, LPSTR buf, int size) {
    if (size <= 0) return 0;
    std::string s = v;
    // One matching pair of quotes round the whole value is removed. The size test keeps a single
    // quote character from being taken for both ends.
    if (s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0]) s = s.substr(1, s.size() - 2);
    int n = int(std::min<size_t>(s.size(), size_t(size - 1)));
    std::memcpy(buf, s.data(), size_t(n));
    buf[n] = 0;
    return n;
}
}  // namespace

// A null section lists the section names and a null key lists the keys of the first matching
// section. The file is read afresh on each call, so changes on disk are seen at once. The default
// goes through copy_value too, so it is cut and loses its quotes in the same way.
int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, int size, LPCSTR file) {
    if (!buf || size <= 0) return 0;
    std::string path = profile_host_path(file);
    Ini ini = path.empty() ? Ini{} : read_ini(path);
    if (!section) {
        std::vector<std::string> names;
        for (const auto& s : ini.sections) names.push_back(s.name);
        return copy_list(names, buf, size);
    }
    for (const auto& s : ini.sections) {
        if (!same_name(s.name, section)) continue;
        if (!key) {
            std::vector<std::string> names;
            for (const auto& kv : s.keys) names.push_back(kv.first);
            return copy_list(names, buf, size);
        }
        for (const auto& [k, v] : s.keys)
            if (same_name(k, key)) return copy_value(v, buf, size);
    }
    return copy_value(def ? def : "", buf, size);
}

// A missing key and an empty value both give the default. Text that does not start with a number
// gives 0 instead, and "12abc" gives 12.
UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, int def, LPCSTR file) {
    char buf[32];
    if (GetPrivateProfileString(section, key, "", buf, sizeof buf, file) == 0) return UINT(def);
    return UINT(std::atoi(buf));
}

// Reads the whole profile, changes it in memory and writes it back. A null key removes every
// section of that name, and a null value removes the one key.
BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    if (!section) return FALSE;
    std::string path = profile_host_path(file);
    if (path.empty()) return FALSE;
    Ini ini = read_ini(path);
    Ini::Section* sec = nullptr;
    for (auto& s : ini.sections)
        if (same_name(s.name, section)) sec = &s;
    if (!key) {
        std::erase_if(ini.sections, [&](const Ini::Section& s) { return same_name(s.name, section); });
    } else {
        if (!sec) {
            // There is nothing to delete in a section that does not exist, so the file is left
            // alone and the call succeeds.
            if (!value) return TRUE;
            ini.sections.push_back({section, {}});
            sec = &ini.sections.back();
        }
        auto it = std::find_if(sec->keys.begin(), sec->keys.end(), [&](auto& kv) { return same_name(kv.first, key); });
        if (!value) {
            if (it != sec->keys.end()) sec->keys.erase(it);
        } else if (it != sec->keys.end()) {
            it->second = value;
        } else {
            sec->keys.emplace_back(key, value);
        }
    }
    bool ok = write_ini(path, ini);
    pc::tracef("profile %s [%s] %s=%s%s", file ? file : "win.ini", section, key ? key : "(section)",
               value ? value : "(deleted)", ok ? "" : " failed");
    return ok;
}

int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, int size) {
    return GetPrivateProfileString(section, key, def, buf, size, "win.ini");
}
BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value) {
    return WritePrivateProfileString(section, key, value, "win.ini");
}

// Gives the directory in DOS form where there is one; a host path without one is returned as it
// is. Without a buffer the result is the length needed, not counting the closing zero.
UINT GetWindowsDirectory(LPSTR buf, UINT size) {
    std::string wd = pc::Machine::desc().windir;
    if (wd.empty() || wd == ".") wd = current_dos_dir();
    else if (wd[0] != '/') wd = full_dos_path(wd);
    else {
        std::string d = dos::dos_path_of(wd);
        if (!d.empty()) wd = d;
    }
    if (!buf || size == 0) return UINT(wd.size());
    UINT n = UINT(std::min<size_t>(wd.size(), size - 1));
    std::memcpy(buf, wd.data(), n);
    buf[n] = 0;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Harness: errors, budget, faults.
void win::set_error_hook(std::function<void(const std::string&)> hook) { err().hook = std::move(hook); }
// A reference to the live list: later reports add to it and clear_errors empties it, so copy it to
// keep a snapshot.
const std::vector<std::string>& win::errors() { return err().errors; }
void win::clear_errors() { err().errors.clear(); }
// Setting this below what is in use frees nothing; it only makes new blocks and growth fail until
// enough is released.
void win::set_memory_budget(uint64_t bytes) { ks().budget = bytes; }
uint64_t win::memory_in_use() { return ks().in_use; }
size_t win::global_blocks() { return ks().blocks.size(); }

namespace win::detail {
// Switches off the injected faults alone. Blocks, modules, budget, errors and the hook stay,
// unlike with kernel_reset.
void fault_clear_kernel() {
    ks().fail_alloc_n = 0;
    ks().fail_alloc_min = 0;
    ks().fail_lock_n = 0;
    ks().write_room = -1;
}
}  // namespace win::detail

namespace win::fault {
// Counts from the next request, so 1 refuses that one and 0 turns the fault off. Growth through
// GlobalReAlloc counts as a request; shrinking does not.
void fail_alloc(int nth) { ks().fail_alloc_n = nth; }
void fail_alloc_size(DWORD min_size) { ks().fail_alloc_min = min_size; }
void fail_lock(int nth) { ks().fail_lock_n = nth; }
// Any negative value means no limit. With 0, the next write of one byte or more returns 0.
void short_write_after(int64_t bytes) { ks().write_room = bytes < 0 ? -1 : bytes; }
}  // namespace win::fault
