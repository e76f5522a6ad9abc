// The file functions of int 21h over host files: create (3Ch, 5Ah, 5Bh), open (3Dh), close (3Eh),
// read (3Fh), write (40h; 0 bytes cuts the file), delete (41h), seek (42h), attributes (43h),
// find first/next (4Eh/4Fh) with the DTA (1Ah/2Fh), rename (56h; never over an existing file) and
// the overlay load (4B03h). Every one of them can be made to
// raise the critical-error interrupt (24h) first, for tests.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "platform/dos/internal.h"

namespace dos::detail {

namespace {

// Serves DOS file calls with host system calls: int21_files picks a handler by AH, and the handler
// reports through ok or fail on the caller's registers. Open files and devices sit in the handle
// table inside st(); open_into fills a slot and the later calls find it again through handle(). A
// directory search is taken as one snapshot by find_first and kept under an id, which is written
// into the DTA so that find_next can pick it up. reset_files has to run first, since it sets up
// the device handles 0 to 4 and the default DTA.
constexpr int kMaxHandles = 20;

// A slot is either a host file (device is -1 and fd is valid) or a device (fd is -1). Code that
// touches fd tests device first. The access value decides whether reads and writes are let
// through, whatever mode the host descriptor has.
struct Handle {
    bool open = false;
    int fd = -1;           // host descriptor (files)
    int device = -1;       // 0 stdin, 1 stdout, 2 stderr, 3 aux, 4 prn; -1 for a file
    uint8_t access = 0;    // 0 read, 1 write, 2 read/write
    std::string name;      // the DOS name as the caller gave it
};

// One process-wide instance, reached through st(). The DTA pointer is null until reset_files or
// set_dta gives it a value, and the find functions write through it.
struct FileState {
    Handle h[kMaxHandles];
    uint8_t* dta = nullptr;
    // The attribute bits the host cannot hold (hidden, system; archive cleared), by host path.
    std::map<std::string, uint8_t> attributes;
    std::string labels[26];  // volume label of each drive's root, "" for none
};
FileState& st() {
    static FileState s;
    return s;
}

// When creating, the file itself may be absent, so ENOENT can only mean that a directory on the
// way is missing; hence the different code. Host errors without a case here, such as EACCES or
// EISDIR, become access denied.
uint16_t from_errno(int e, bool creating = false) {
    switch (e) {
    case ENOENT: return creating ? kErrPathNotFound : kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyFiles;
    case EEXIST: return kErrFileExists;
    default: return kErrAccessDenied;
    }
}

// Returns null for a number out of range or a closed slot, which the callers turn into the bad
// handle error.
Handle* handle(uint16_t bx) {
    if (bx >= kMaxHandles || !st().h[bx].open) return nullptr;
    return &st().h[bx];
}

// Starts at 5 because reset_files gives slots 0 to 4 to the devices, which leaves 15 slots for
// files.
int free_slot() {
    for (int i = 5; i < kMaxHandles; ++i)
        if (!st().h[i].open) return i;
    return -1;
}

bool is_directory(const std::string& p) {
    struct stat sb;
    return ::stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Opens or creates a host file into a new handle; returns the DOS error or 0 with AX = handle.
uint16_t open_into(pc::Regs& r, const std::string& name, int flags, uint8_t access, mode_t mode, bool creating) {
    // The slot is found before the host file is touched, so a full table neither creates or
    // truncates a file nor leaves a descriptor without an owner.
    int slot = free_slot();
    if (slot < 0) return kErrTooManyFiles;
    Resolved res = resolve(name);
    if (res.error) return res.error == kErrBadDrive ? kErrPathNotFound : res.error;
    if (name.empty() || is_directory(res.host)) return creating ? kErrAccessDenied : kErrFileNotFound;
    // A read-only file (the host's write permission) is neither opened for writing nor created
    // over, whoever the host user is: the host's superuser may write any file.
    struct stat sb;
    // With O_EXCL the test is skipped, because an existing file then makes the host open fail with
    // EEXIST, and the caller gets file exists instead of access denied.
    if ((flags & O_ACCMODE) != O_RDONLY && !(flags & O_EXCL) && ::stat(res.host.c_str(), &sb) == 0 &&
        !(sb.st_mode & S_IWUSR))
        return kErrAccessDenied;
    int fd = ::open(res.host.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return from_errno(errno, creating);
    Handle& h = st().h[slot];
    h = Handle{true, fd, -1, access, name};
    pc::tracef("dos: open %s handle %d", name.c_str(), slot);
    r.ax = uint16_t(slot);
    return 0;
}

// The extra flag separates the two callers: O_TRUNC for 3Ch empties an existing file, O_EXCL for
// 5Bh refuses one.
void do_create(pc::Regs& r, int extra_flags) {
    std::string name = name_ds_dx(r);
    if (fault_open()) return fail(r, kErrAccessDenied);
    // CX bit 0 is the read-only attribute. A file made with mode 0444 can still be written through
    // the handle that created it, since the host applies the mode to later opens.
    mode_t mode = (r.cx & 0x01) ? 0444 : 0666;
    uint16_t e = open_into(r, name, O_RDWR | O_CREAT | extra_flags, 2, mode, true);
    if (e) return fail(r, e);
    ok(r);
}

void do_create_temp(pc::Regs& r) {
    uint8_t* buf = ds_dx(r);
    std::string dir = name_ds_dx(r);
    // The name grows in the caller's own buffer. At most a separator, 8 digits and the final zero
    // are added, 10 bytes, which the 14 reserved here cover.
    if (!ds_dx_fits(r, uint32_t(dir.size()) + 14)) return fail(r, kErrAccessDenied);
    if (fault_open()) return fail(r, kErrAccessDenied);
    // Taken before the separator is added to dir, so it indexes the old terminating zero in the
    // caller's buffer. For "C:\TMP" it is 6: the separator goes to byte 6, the digits to 7 to 14
    // and the zero to 15.
    size_t end = dir.size();
    // A path ending in a colon gets no separator, since "C:" means the current directory of that
    // drive and "C:\" its root.
    bool sep = !dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':';
    if (sep) dir += '\\';
    static unsigned counter = 0;
    for (int tries = 0; tries < 1000; ++tries) {
        char leaf[16];
        // The counter is kept between calls, so names differ even when several are asked for
        // within the same second.
        std::snprintf(leaf, sizeof leaf, "%08X", unsigned(std::time(nullptr) ^ (++counter * 2654435761u)) & 0xFFFFFFFFu);
        std::string full = dir + leaf;
        uint16_t e = open_into(r, full, O_RDWR | O_CREAT | O_EXCL, 2, 0666, true);
        // Only a name that is already taken is worth another try; another error would come back
        // the same way. The caller's buffer is changed only after a create succeeds.
        if (e == kErrFileExists) continue;
        if (e) return fail(r, e);
        if (sep) buf[end++] = '\\';
        std::memcpy(buf + end, leaf, 9);
        return ok(r);
    }
    fail(r, kErrAccessDenied);
}

void do_open(pc::Regs& r) {
    std::string name = name_ds_dx(r);
    uint8_t access = r.al() & 0x07;
    // Refused before fault_open is asked, so a call with a bad access code does not use up an
    // armed open fault.
    if (access > 2) return fail(r, kErrBadAccess);
    if (fault_open()) return fail(r, kErrAccessDenied);
    // Sharing (bits 4-6) and no-inherit (bit 7) have nothing to do on one task.
    int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    uint16_t e = open_into(r, name, flags, access, 0, false);
    if (e) return fail(r, e);
    ok(r);
}

void do_close(pc::Regs& r) {
    Handle* h = handle(r.bx);
    if (!h) return fail(r, kErrBadHandle);
    // Device slots hold no host descriptor, so closing one just frees the slot and leaves the
    // process's own standard streams open.
    if (h->fd >= 0 && h->device < 0) ::close(h->fd);
    if (h->device < 0) pc::tracef("dos: close %s handle %u", h->name.c_str(), unsigned(r.bx));
    *h = Handle{};
    ok(r);
}

void do_read(pc::Regs& r) {
    Handle* h = handle(r.bx);
    if (!h) return fail(r, kErrBadHandle);
    if (h->access == 1) return fail(r, kErrAccessDenied);
    uint8_t* buf = ds_dx(r);
    unsigned want = r.cx;
    if (!ds_dx_fits(r, want)) return fail(r, kErrAccessDenied);
    unsigned limit;
    // Injected faults and the read count apply to files only; console input does not advance the
    // counters that tests arm.
    if (h->device < 0) {
        if (fault_read(limit)) return fail(r, kErrAccessDenied);
        want = std::min(want, limit);
        count_host_read();
    }
    int fd = h->device < 0 ? h->fd : (h->device == 0 ? 0 : -1);
    // Devices other than standard input have nothing to read and answer as at end of file: success
    // with AX = 0.
    if (fd < 0) {
        r.ax = 0;
        return ok(r);
    }
    size_t got = 0;
    // The host may return fewer bytes than asked, for example from a pipe. The loop goes on until
    // the count is met or the input ends, so a short result means end of file or an injected
    // limit.
    while (got < want) {
        ssize_t n = ::read(fd, buf + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(r, kErrAccessDenied);
        if (n == 0) break;
        got += size_t(n);
    }
    r.ax = uint16_t(got);
    ok(r);
}

void do_write(pc::Regs& r) {
    Handle* h = handle(r.bx);
    if (!h) return fail(r, kErrBadHandle);
    if (h->access == 0) return fail(r, kErrAccessDenied);
    const uint8_t* buf = ds_dx(r);
    unsigned want = r.cx;
    if (!ds_dx_fits(r, want)) return fail(r, kErrAccessDenied);
    if (h->device >= 0) {
        // Handles 3 and 4 have no output behind them: their bytes are dropped, yet the full count
        // is reported so the program carries on.
        if (h->device == 1 || h->device == 2) console_write(h->device, buf, want);
        r.ax = uint16_t(want);
        return ok(r);
    }
    unsigned limit;
    if (fault_write(limit)) return fail(r, kErrAccessDenied);
    count_host_write();
    // A count of zero sets the file's length to the current position. It cuts the file when the
    // position lies inside it and extends it when a seek went past the end.
    if (want == 0) {
        off_t pos = ::lseek(h->fd, 0, SEEK_CUR);
        if (pos < 0 || ::ftruncate(h->fd, pos) != 0) return fail(r, kErrAccessDenied);
        r.ax = 0;
        return ok(r);
    }
    // A limit shows as a short count with success, as a full disk does. After
    // disk_full_after(100), two writes of 80 bytes return 80 and then 20.
    want = std::min(want, limit);
    size_t done = 0;
    while (done < want) {
        ssize_t n = ::write(h->fd, buf + done, want - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errno == ENOSPC) break;  // DOS reports a full disk as a short count
            return fail(r, kErrAccessDenied);
        }
        done += size_t(n);
    }
    // Charged with the bytes the host really took, not those asked for, so the simulated free
    // space follows the files.
    disk_used(done);
    r.ax = uint16_t(done);
    ok(r);
}

void do_seek(pc::Regs& r) {
    Handle* h = handle(r.bx);
    if (!h) return fail(r, kErrBadHandle);
    uint8_t how = r.al();
    if (how > 2) return fail(r, kErrFunction);
    if (h->device >= 0) {
        r.ax = r.dx = 0;
        return ok(r);
    }
    if (fault_seek()) return fail(r, kErrSeek);
    // CX:DX is one signed 32-bit offset, so the cast to int32_t matters: FFFF:FFF6h is -10, and
    // from the end of a 100-byte file it leads to position 90.
    int64_t off = int32_t((uint32_t(r.cx) << 16) | r.dx);
    int64_t base = 0;
    if (how == 1) base = ::lseek(h->fd, 0, SEEK_CUR);
    if (how == 2) base = ::lseek(h->fd, 0, SEEK_END);
    int64_t pos = base + off;
    // A negative base means the host lseek failed. The upper bound keeps the position within the
    // 32 bits that DX:AX can return.
    if (base < 0 || pos < 0 || pos > int64_t(UINT32_MAX)) return fail(r, kErrSeek);
    if (::lseek(h->fd, off_t(pos), SEEK_SET) < 0) return fail(r, kErrSeek);
    r.ax = uint16_t(pos);
    r.dx = uint16_t(uint64_t(pos) >> 16);
    ok(r);
}

void do_delete(pc::Regs& r) {
    std::string name = name_ds_dx(r);
    Resolved res = resolve(name);
    if (res.error) return fail(r, res.error == kErrBadDrive ? kErrPathNotFound : res.error);
    struct stat sb;
    // lstat looks at a symbolic link itself, so a link to a directory counts as a file here and
    // the link is what gets removed.
    if (::lstat(res.host.c_str(), &sb) != 0) return fail(r, kErrFileNotFound);
    if (S_ISDIR(sb.st_mode)) return fail(r, kErrAccessDenied);
    if (::unlink(res.host.c_str()) != 0) return fail(r, kErrAccessDenied);
    pc::tracef("dos: delete %s", name.c_str());
    ok(r);
}

// 56h: renames (or moves, on the same drive) the file DS:DX to ES:DI. An existing target is refused,
// never replaced: a caller that wants to replace a file must remove it first.
void do_rename(pc::Regs& r) {
    std::string from = name_ds_dx(r);
    std::string to = name_es_di(r);
    Resolved src = resolve(from);
    if (src.error) return fail(r, src.error == kErrBadDrive ? kErrPathNotFound : src.error);
    struct stat sb;
    if (from.empty() || ::lstat(src.host.c_str(), &sb) != 0) return fail(r, kErrFileNotFound);
    if (S_ISDIR(sb.st_mode)) return fail(r, kErrAccessDenied);
    Resolved dst = resolve(to);
    if (dst.error) return fail(r, dst.error == kErrBadDrive ? kErrPathNotFound : dst.error);
    // Checked on the resolved drives, because two DOS drives may lie on one host file system,
    // where the host rename would succeed.
    if (dst.drive != src.drive) return fail(r, kErrNotSameDevice);
    if (to.empty() || to.back() == '\\' || to.back() == '/') return fail(r, kErrPathNotFound);
    // Needed because the host rename silently replaces an existing file. With lstat, even a link
    // that points nowhere counts as existing.
    if (::lstat(dst.host.c_str(), &sb) == 0) return fail(r, kErrAccessDenied);
    if (::rename(src.host.c_str(), dst.host.c_str()) != 0) return fail(r, kErrAccessDenied);
    pc::tracef("dos: rename %s to %s", from.c_str(), to.c_str());
    ok(r);
}

// ---- attributes (4300h get, 4301h set): read-only is the host's write permission, the others
// are kept by the layer.
constexpr uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrLabel = 0x08,
                  kAttrDirectory = 0x10, kAttrArchive = 0x20;

// Without a record a file shows as archive. With one, hidden and system are added and a missing
// archive bit is taken away: after setting 02h, the start value 20h becomes 22h and then 02h.
uint8_t host_attributes(const std::string& host, const struct stat& sb) {
    uint8_t a = S_ISDIR(sb.st_mode) ? kAttrDirectory : kAttrArchive;
    if (!(sb.st_mode & S_IWUSR)) a |= kAttrReadOnly;
    auto it = st().attributes.find(host);
    if (it != st().attributes.end()) {
        a = uint8_t(a | (it->second & (kAttrHidden | kAttrSystem)));
        if (!S_ISDIR(sb.st_mode) && !(it->second & kAttrArchive)) a = uint8_t(a & ~kAttrArchive);
    }
    return a;
}

void do_attributes(pc::Regs& r) {
    std::string name = name_ds_dx(r);
    Resolved res = resolve(name);
    if (res.error) return fail(r, res.error == kErrBadDrive ? kErrPathNotFound : res.error);
    struct stat sb;
    if (name.empty() || ::stat(res.host.c_str(), &sb) != 0) return fail(r, kErrFileNotFound);
    if (r.al() == 0x00) {
        r.cx = host_attributes(res.host, sb);
        return ok(r);
    }
    if (r.al() != 0x01) return fail(r, kErrFunction);
    const uint8_t want = uint8_t(r.cx);
    // Label and directory describe what an entry is, so a request to set either is refused before
    // anything changes.
    if (want & (kAttrLabel | kAttrDirectory)) return fail(r, kErrAccessDenied);
    mode_t mode = sb.st_mode & 07777;
    // Read-only clears the write bits of owner, group and others; making the file writable sets
    // the owner's bit, which is the one the other functions test.
    mode = (want & kAttrReadOnly) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    if (::chmod(res.host.c_str(), mode) != 0) return fail(r, kErrAccessDenied);
    // Recorded after chmod succeeds, so a refused call leaves the old attributes. Read-only is
    // left out, as it is read back from the host mode.
    st().attributes[res.host] = uint8_t(want & (kAttrHidden | kAttrSystem | kAttrArchive));
    ok(r);
}

// ---- find first / next
struct Found {
    std::string name;  // as DOS lists it, upper case 8.3
    uint8_t attr = 0;
    uint16_t time = 0, date = 0;
    uint32_t size = 0;
};

// The complete result of one find first, so files created or deleted during the walk neither shift
// nor repeat entries. The next field indexes the hit to hand out.
struct Search {
    std::vector<Found> hits;
    size_t next = 0;
};

// Keyed by rising ids, so the first map entry is the oldest search; find_first relies on this when
// it drops old ones.
std::map<uint32_t, Search>& searches() {
    static std::map<uint32_t, Search> s;
    return s;
}
uint32_t g_search_id = 0;

// Changes ASCII letters only and ignores the process locale, so bytes from 80h up pass through.
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool dos_char(char c) {
    if (uint8_t(c) >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// The name as the DTA's 8.3 field holds it, or "" when it does not fit.
std::string fit83(const std::string& n) {
    if (n == "." || n == "..") return n;
    // Splits at the first dot, so a second one lands in the extension, where dos_char refuses it:
    // "A.B.C" is not listed. A name with an empty base, such as ".profile", does not fit either.
    size_t dot = n.find('.');
    std::string base = n.substr(0, dot), ext = dot == std::string::npos ? "" : n.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return {};
    if (dot != std::string::npos && ext.empty()) return {};
    for (char c : base + ext)
        if (!dos_char(c)) return {};
    std::string out;
    for (char c : n) out += upper(c);
    return out;
}

// The 11-character blank-padded form of a name or pattern, with * filling its field with ?.
std::string fcb(const std::string& n) {
    std::string out(11, ' ');
    if (n == "." || n == "..") {
        out.replace(0, n.size(), n);
        return out;
    }
    size_t dot = n.rfind('.');
    std::string base = n.substr(0, dot), ext = dot == std::string::npos ? "" : n.substr(dot + 1);
    auto fill = [&](const std::string& part, size_t at, size_t len) {
        for (size_t i = 0; i < part.size() && i < len; ++i) {
            if (part[i] == '*') {
                for (size_t j = i; j < len; ++j) out[at + j] = '?';
                return;
            }
            out[at + i] = upper(part[i]);
        }
    };
    fill(base, 0, 8);
    fill(ext, 8, 3);
    return out;
}

// The pattern must already have been through fcb. A ? also matches a padding blank, so "FILE?.TXT"
// finds both FILE1.TXT and FILE.TXT, while "*" alone finds only names without an extension.
bool matches(const std::string& pattern11, const std::string& name) {
    std::string n = fcb(name);
    for (size_t i = 0; i < 11; ++i)
        if (pattern11[i] != '?' && pattern11[i] != n[i]) return false;
    return true;
}

// Packs local time into DOS words, years from 1980 and seconds halved. 15 March 2024 at 13:45:30
// gives date 44<<9 | 3<<5 | 15 = 586Fh and time 13<<11 | 45<<5 | 15 = 6DAFh. Years outside 1980 to
// 2107 are clamped to fit 7 bits.
void dos_time(time_t t, uint16_t& time, uint16_t& date) {
    struct tm tm;
    localtime_r(&t, &tm);
    int year = std::max(0, tm.tm_year + 1900 - 1980);
    date = uint16_t((std::min(year, 127) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Writes 43 bytes, which the caller must have checked for. Bytes 0 to 4 hold the mark and the
// search id that find_next reads back; the result starts at byte 21. The clearing also supplies
// the zero after a name of up to 12 characters.
void fill_dta(uint8_t* d, uint32_t id, const Found& f) {
    std::memset(d, 0, 43);
    d[0] = 'R';
    d[1] = uint8_t(id);
    d[2] = uint8_t(id >> 8);
    d[3] = uint8_t(id >> 16);
    d[4] = uint8_t(id >> 24);
    d[21] = f.attr;
    d[22] = uint8_t(f.time);
    d[23] = uint8_t(f.time >> 8);
    d[24] = uint8_t(f.date);
    d[25] = uint8_t(f.date >> 8);
    for (int i = 0; i < 4; ++i) d[26 + i] = uint8_t(f.size >> (8 * i));
    std::memcpy(d + 30, f.name.c_str(), std::min<size_t>(f.name.size(), 12));
}

bool next_into_dta(pc::Regs& r, uint32_t id) {
    auto it = searches().find(id);
    if (it == searches().end() || it->second.next >= it->second.hits.size()) {
        // A finished search is removed on the call that finds nothing left. Later calls with the
        // same DTA miss the table and get the same error.
        if (it != searches().end()) searches().erase(it);
        fail(r, kErrNoMoreFiles);
        return false;
    }
    // The DTA is tested before the position moves on, so a failure here does not lose an entry.
    uint8_t* d = dta();
    if (pc::phys_addr(d) != UINT32_MAX && !pc::in_real_memory(d, 43)) {  // a DTA hanging off the megabyte
        fail(r, kErrNoMoreFiles);
        return false;
    }
    fill_dta(d, id, it->second.hits[it->second.next++]);
    ok(r);
    return true;
}

}  // namespace

uint8_t* dta() { return st().dta; }
void set_dta(uint8_t* p) { st().dta = p; }

void find_first(pc::Regs& r) {
    std::string search = name_ds_dx(r);
    // The colon counts as a separator too: "C:*.TXT" splits into "C:" and "*.TXT", and a pattern
    // without a directory searches the current one.
    size_t cut = search.find_last_of("\\/:");
    std::string dir = cut == std::string::npos ? "" : search.substr(0, cut + 1);
    std::string pat = cut == std::string::npos ? search : search.substr(cut + 1);
    if (pat.empty()) return fail(r, kErrNoMoreFiles);
    Resolved res = resolve(dir.empty() ? "." : dir);
    if (res.error || !is_directory(res.host)) return fail(r, kErrPathNotFound);
    uint8_t mask = uint8_t(r.cx);
    std::string pat11 = fcb(pat);
    Search s;
    // A drive's root is three characters, as in "C:\". There the . and .. entries are left out and
    // the volume label may be listed.
    bool root = res.dos.size() <= 3;
    DIR* d = ::opendir(res.host.c_str());
    if (!d) return fail(r, kErrPathNotFound);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    // Host names that differ only in case list as one DOS name: the entry a lookup of that name
    // opens (the exact upper-case name, else the first in order), so it is listed once, with its
    // own size and attributes.
    std::map<std::string, std::string> opened;
    for (const std::string& n : names) {
        std::string listed = fit83(n);
        if (listed.empty()) continue;
        auto [it, fresh] = opened.emplace(listed, n);
        if (!fresh && n == listed) it->second = n;
    }
    for (const std::string& n : names) {
        if (root && (n == "." || n == "..")) continue;
        std::string listed = fit83(n);
        if (listed.empty() || !matches(pat11, listed)) continue;
        if (opened[listed] != n) continue;
        struct stat sb;
        std::string full = res.host + (res.host.back() == '/' ? "" : "/") + n;
        if (::stat(full.c_str(), &sb) != 0) continue;
        Found f;
        f.name = listed;
        f.attr = host_attributes(full, sb);
        if (n[0] == '.' && n != "." && n != "..") f.attr |= kAttrHidden;
        // Hidden, system and directory entries are listed only when the mask asks for them; a
        // search for the volume label alone lists nothing else.
        if ((f.attr & 0x16) & ~mask) continue;
        if (mask == kAttrLabel) continue;
        dos_time(sb.st_mtime, f.time, f.date);
        // The DTA has 32 bits for the size, so a larger file shows the maximum instead of a
        // wrapped value.
        f.size = S_ISDIR(sb.st_mode) ? 0 : uint32_t(std::min<uint64_t>(uint64_t(sb.st_size), UINT32_MAX));
        s.hits.push_back(f);
    }
    // The earlier sort used host spelling, which puts "B.TXT" before "a.txt"; this one orders by
    // the upper-case names the caller sees.
    std::stable_sort(s.hits.begin(), s.hits.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    // The volume label lives in the root and comes first, when the mask asks for labels.
    const std::string& label = st().labels[res.drive];
    if (root && (mask & kAttrLabel) && !label.empty()) {
        Found f;
        // A label longer than 8 characters gets a dot so that it has the 8.3 shape fcb expects:
        // "MYVOLUME123" becomes "MYVOLUME.123".
        f.name = label.size() > 8 ? label.substr(0, 8) + "." + label.substr(8) : label;
        f.attr = kAttrLabel;
        if (matches(pat11, f.name)) s.hits.insert(s.hits.begin(), f);
    }
    if (s.hits.empty()) return fail(r, kErrNoMoreFiles);
    // The new search has the highest id, so the trimming below, which starts at the lowest, leaves
    // it in place for the call that delivers its first hit.
    uint32_t id = ++g_search_id;
    searches()[id] = std::move(s);
    // Searches nobody finished are dropped oldest first, so the table cannot grow without bound.
    while (searches().size() > 64) searches().erase(searches().begin());
    next_into_dta(r, id);
}

// The search is known by the DTA contents alone, so a program can run several at once by switching
// DTAs, or continue one from a copy of the DTA.
void find_next(pc::Regs& r) {
    uint8_t* d = dta();
    if (pc::phys_addr(d) != UINT32_MAX && !pc::in_real_memory(d, 43)) return fail(r, kErrNoMoreFiles);
    if (d[0] != 'R') return fail(r, kErrNoMoreFiles);
    uint32_t id = uint32_t(d[1]) | (uint32_t(d[2]) << 8) | (uint32_t(d[3]) << 16) | (uint32_t(d[4]) << 24);
    next_into_dta(r, id);
}

void set_label(int drive, const std::string& label) {
    if (drive >= 0 && drive < 26) st().labels[drive] = label;
}

void reset_find() {
    searches().clear();
    g_search_id = 0;
}

// ---- overlay load: the file's load image into the caller's memory at the given segment.
void overlay_load(pc::Regs& r) {
    std::string name = name_ds_dx(r);
    // The parameter block holds two words: the segment to load at, and the value added to each
    // relocated word.
    const uint8_t* pb = es_bx(r);
    uint16_t load_seg = uint16_t(pb[0] | (pb[1] << 8));
    uint16_t reloc = uint16_t(pb[2] | (pb[3] << 8));
    Resolved res = resolve(name);
    if (res.error) return fail(r, res.error == kErrBadDrive ? kErrPathNotFound : res.error);
    int fd = ::open(res.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(r, from_errno(errno));
    std::vector<uint8_t> file;
    uint8_t chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        file.insert(file.end(), chunk, chunk + n);
        if (file.size() > pc::kMemSize) break;
    }
    ::close(fd);
    size_t start = 0, len = file.size();
    std::vector<std::pair<uint16_t, uint16_t>> relocs;
    // A file with the MZ mark is loaded without its header and then relocated; other files are
    // copied whole, with no relocations.
    if (file.size() >= 28 && file[0] == 'M' && file[1] == 'Z') {
        auto w = [&](size_t o) { return uint16_t(file[o] | (file[o + 1] << 8)); };
        uint32_t pages = w(4), last = w(2), count = w(6), hdr = uint32_t(w(8)) * 16, table = w(0x18);
        // The last word gives the bytes used in the final 512-byte page, with 0 meaning a full
        // page. With 3 pages and 100 in the last, total is 1536 - 412 = 1124; a header of 2
        // paragraphs then leaves 1092 bytes to load.
        uint32_t total = pages * 512 - (last ? 512 - last : 0);
        // These checks come before the table is read and the image copied, because both index the
        // file buffer with numbers taken from the file itself.
        if (pages == 0 || hdr > total || total > file.size() || table + count * 4 > file.size())
            return fail(r, kErrBadFormat);
        start = hdr;
        len = total - hdr;
        for (uint32_t i = 0; i < count; ++i) relocs.emplace_back(w(table + 4 * i), w(table + 4 * i + 2));
    }
    // The image must fit the memory block it is loaded into (or the 1 MB when no block holds it).
    uint32_t dest = uint32_t(load_seg) << 4;
    uint32_t room = pc::kMemSize - std::min<uint32_t>(dest, pc::kMemSize);
    uint32_t block = 0;
    if (mem_block_size(load_seg, block)) room = block;
    // Tested before the copy, so a refused overlay leaves the caller's memory untouched.
    if (len > room) return fail(r, kErrNoMemory);
    std::memcpy(pc::memory() + dest, file.data() + start, len);
    for (auto [off, seg] : relocs) {
        uint32_t at = (uint32_t(seg) << 4) + off;
        // An entry pointing outside the loaded image is skipped, since patching it would change
        // memory that belongs to something else.
        if (at + 2 > len) continue;
        uint16_t v = pc::detail::peek16(dest + at);
        pc::detail::poke16(dest + at, uint16_t(v + reloc));
    }
    pc::tracef("dos: overlay %s loaded at %04X", name.c_str(), unsigned(load_seg));
    ok(r);
}

bool is_file_function(uint8_t ah, uint8_t al) {
    switch (ah) {
    case 0x3C: case 0x3D: case 0x3E: case 0x3F: case 0x40: case 0x41: case 0x42: case 0x43:
    case 0x4E: case 0x4F: case 0x56: case 0x5A: case 0x5B:
        return true;
    // Of the 4Bh calls, only the overlay load belongs here. int21_files does not look at AL for
    // 4Bh, so a caller has to ask this function first.
    case 0x4B: return al == 3;
    default: return false;
    }
}

void int21_files(pc::Regs& r) {
    switch (r.ah()) {
    case 0x3C: return do_create(r, O_TRUNC);
    case 0x3D: return do_open(r);
    case 0x3E: return do_close(r);
    case 0x3F: return do_read(r);
    case 0x40: return do_write(r);
    case 0x41: return do_delete(r);
    case 0x42: return do_seek(r);
    case 0x43: return do_attributes(r);
    case 0x4E: return find_first(r);
    case 0x4F: return find_next(r);
    case 0x56: return do_rename(r);
    case 0x5A: return do_create_temp(r);
    case 0x5B: return do_create(r, O_EXCL);
    case 0x4B: return overlay_load(r);
    default: return fail(r, kErrFunction);
    }
}

// Bit i stands for handle i, and the 20 handles fit the 32 bits. A mask taken at one moment can be
// passed to close_handles_except later to close the file handles opened since.
uint32_t open_handles() {
    uint32_t bits = 0;
    for (int i = 0; i < kMaxHandles; ++i)
        if (st().h[i].open) bits |= 1u << i;
    return bits;
}

void close_handles_except(uint32_t keep) {
    // The devices below 5 stay open whatever the mask says.
    for (int i = 5; i < kMaxHandles; ++i) {
        if (!st().h[i].open || (keep & (1u << i))) continue;
        pc::Regs r;
        r.bx = uint16_t(i);
        do_close(r);
    }
}

void reset_files() {
    FileState& s = st();
    for (int i = 0; i < kMaxHandles; ++i) {
        // Host descriptors are closed before the slots are overwritten, otherwise each reset would
        // leak the files left open.
        if (s.h[i].open && s.h[i].device < 0 && s.h[i].fd >= 0) ::close(s.h[i].fd);
        s.h[i] = Handle{};
    }
    // Input is read-only, handle 3 is read/write, and 1, 2 and 4 are write-only, so do_read and
    // do_write refuse the wrong direction.
    for (int i = 0; i < 5; ++i) s.h[i] = Handle{true, -1, i, uint8_t(i == 0 ? 0 : i == 3 ? 2 : 1), ""};
    // The default DTA is at offset 80h of the program segment prefix, where a program finds it if
    // it does not set its own.
    s.dta = static_cast<uint8_t*>(pc::MK_FP(pc::detail::kPspSeg, 0x80));
    s.attributes.clear();
    for (auto& l : s.labels) l.clear();
    reset_find();
}

}  // namespace dos::detail
