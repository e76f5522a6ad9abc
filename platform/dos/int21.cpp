// The int 21h handler DOS installs at reset: file functions (files.cpp) behind the critical-error
// hook, memory blocks (48h, 49h, 4Ah), drives and directories (19h, 0Eh, 3Bh, 47h), IOCTL 4408h and
// 440Fh, free space (36h), vectors (25h/35h), keyboard flush (0Ch), version (30h), terminate (4Ch),
// the swappable data area (5D06h). Also the default critical-error handler (fail).
#include <sys/statvfs.h>

#include <climits>
#include <cstring>

#include "platform/dos/internal.h"

namespace dos::detail {

namespace {

// The device headers a critical error names (BP:SI), in the DOS area below the SDA: a block device,
// and a character device whose name the injected error gives.
constexpr uint16_t kDevHeaderSeg = 0x0050;
constexpr uint16_t kDevHeaderOff = 0x0010;
constexpr uint16_t kCharDevHeaderOff = 0x0030;

// What DOS keeps in its swappable data area while it works on a call: the critical-error flag,
// the InDOS count and the registers of the call in progress. A call made from inside int 24h
// overwrites them, so a critical-error handler that makes DOS calls must put the area back.
constexpr uint16_t kSdaErrorMode = 0x00;
constexpr uint16_t kSdaInDos = 0x01;
constexpr uint16_t kSdaCallRegs = 0x10;   // AX, BX, CX, DX

uint32_t sda(uint16_t off) { return pc::detail::phys_of(pc::detail::kSdaSeg, off); }

void sda_store_call(const pc::Regs& r) {
    pc::detail::poke16(sda(kSdaCallRegs), r.ax);
    pc::detail::poke16(sda(kSdaCallRegs + 2), r.bx);
    pc::detail::poke16(sda(kSdaCallRegs + 4), r.cx);
    pc::detail::poke16(sda(kSdaCallRegs + 6), r.dx);
}

// The call resumes from the state in the area, as DOS does after int 24h returns.
void sda_load_call(pc::Regs& r) {
    r.ax = pc::detail::peek16(sda(kSdaCallRegs));
    r.bx = pc::detail::peek16(sda(kSdaCallRegs + 2));
    r.cx = pc::detail::peek16(sda(kSdaCallRegs + 4));
    r.dx = pc::detail::peek16(sda(kSdaCallRegs + 6));
}

// Counts the call in the InDOS byte for as long as it runs.
struct InDos {
    InDos() { pc::detail::poke8(sda(kSdaInDos), uint8_t(pc::detail::peek8(sda(kSdaInDos)) + 1)); }
    ~InDos() { pc::detail::poke8(sda(kSdaInDos), uint8_t(pc::detail::peek8(sda(kSdaInDos)) - 1)); }
};

// Raises int 24h for an armed critical error; returns false when the call is to fail.
bool critical_gate(pc::Regs& r) {
    fault::CriticalError e;
    if (!take_critical(e)) return true;
    uint8_t ah = r.ah();
    bool writing = ah == 0x3C || ah == 0x40 || ah == 0x41 || ah == 0x56 || ah == 0x5A || ah == 0x5B;
    uint8_t flags = e.flags >= 0 ? uint8_t(e.flags) : uint8_t(0x38 | (writing ? 0x01 : 0x00));
    uint8_t drive = e.drive >= 0 ? uint8_t(e.drive) : uint8_t(current_drive());
    pc::Regs c;
    c.ax = uint16_t((flags << 8) | drive);
    c.di = e.code;
    c.bp = kDevHeaderSeg;
    c.si = kDevHeaderOff;
    if (e.device) {
        uint32_t hdr = pc::detail::phys_of(kDevHeaderSeg, kCharDevHeaderOff);
        pc::detail::poke16(hdr + 4, 0x8000);
        size_t n = std::strlen(e.device);
        for (size_t i = 0; i < 8; ++i) pc::detail::poke8(hdr + 10 + uint32_t(i), uint8_t(i < n ? e.device[i] : ' '));
        c.si = kCharDevHeaderOff;
    }
    pc::tracef("dos: critical error %02X", unsigned(e.code));
    sda_store_call(r);
    pc::detail::poke8(sda(kSdaErrorMode), 1);
    pc::int86(0x24, c);
    pc::detail::poke8(sda(kSdaErrorMode), 0);
    sda_load_call(r);
    switch (c.al()) {
    case 0:  // ignore: go on as if nothing happened
    case 1:  // retry: the error is gone on the second try
        return true;
    default:  // fail (and terminate, which the system never asks for)
        pc::tracef("dos: critical error answered %u, call fails", unsigned(c.al()));
        fail(r, kErrFailOnInt24);
        return false;
    }
}

void free_space(pc::Regs& r) {
    int drive = r.dl() == 0 ? current_drive() : r.dl() - 1;
    if (!drive_exists(drive)) {
        r.ax = 0xFFFF;
        return;
    }
    Resolved res = resolve(std::string(1, char('A' + drive)) + ":\\");
    struct statvfs sv;
    uint64_t total = 0, avail = 0;
    if (::statvfs(res.host.c_str(), &sv) == 0) {
        total = uint64_t(sv.f_blocks) * sv.f_frsize;
        avail = uint64_t(sv.f_bavail) * sv.f_frsize;
    }
    // 512-byte sectors, the smallest power-of-two cluster that counts the disk in a word; a disk
    // larger than even 64-sector clusters can count reports the most that fits.
    uint32_t spc = 1;
    while (spc < 64 && total / (512ull * spc) > 0xFFFE) spc *= 2;
    uint64_t cl = 512ull * spc;
    r.ax = uint16_t(spc);
    r.cx = 512;
    r.dx = uint16_t(std::min<uint64_t>(total / cl, 0xFFFE));
    r.bx = uint16_t(std::min<uint64_t>(avail / cl, r.dx));
}

void get_cwd(pc::Regs& r) {
    int drive = r.dl() == 0 ? current_drive() : r.dl() - 1;
    if (!drive_exists(drive)) return fail(r, kErrBadDrive);
    std::string dir = current_dir(drive);
    if (dir.size() > 63) return fail(r, kErrPathNotFound);  // the 64-byte field cannot hold it
    if (!r.ds_ptr && pc::detail::phys_of(r.ds, r.si) + 64 > pc::kMemSize) return fail(r, kErrFunction);
    uint8_t* out = ds_si(r);
    std::memcpy(out, dir.c_str(), dir.size() + 1);
    r.ax = 0x0100;
    ok(r);
}

void ioctl(pc::Regs& r) {
    switch (r.al()) {
    case 0x00: {  // device information of a handle
        if (r.bx < 5) {
            r.dx = r.bx == 0 ? 0x80D3 : 0x80D3;
            return ok(r);
        }
        r.dx = uint16_t(current_drive() & 0x1F);
        return ok(r);
    }
    case 0x08: {  // removable?
        int drive = r.bl() == 0 ? current_drive() : r.bl() - 1;
        if (!drive_exists(drive)) return fail(r, kErrBadDrive);
        r.ax = drive < 2 ? 0 : 1;
        return ok(r);
    }
    case 0x0E:
    case 0x0F: {  // logical drive map: one letter per drive here
        int drive = r.bl() == 0 ? current_drive() : r.bl() - 1;
        if (!drive_exists(drive)) return fail(r, kErrBadDrive);
        r.set_al(0);
        return ok(r);
    }
    default:
        return fail(r, kErrFunction);
    }
}

void memory_call(pc::Regs& r) {
    uint16_t largest = 0;
    switch (r.ah()) {
    case 0x48: {
        uint16_t seg = 0;
        uint16_t e = mem_alloc(r.bx, seg, largest);
        if (e) {
            r.bx = largest;
            return fail(r, e);
        }
        r.ax = seg;
        return ok(r);
    }
    case 0x49: {
        uint16_t e = mem_free(r.es);
        if (e) return fail(r, e);
        return ok(r);
    }
    default: {
        uint16_t e = mem_resize(r.es, r.bx, largest);
        if (e) {
            if (e == kErrNoMemory) r.bx = largest;
            return fail(r, e);
        }
        return ok(r);
    }
    }
}

void keyboard_flush(pc::Regs& r) {
    // The BIOS buffer is emptied by moving the head to the tail.
    uint32_t bda = uint32_t(pc::detail::kBdaSeg) << 4;
    pc::detail::poke16(bda + 0x1A, pc::detail::peek16(bda + 0x1C));
    uint8_t fn = r.al();
    if (fn == 0x01 || fn == 0x07 || fn == 0x08) {
        pc::Regs k;
        pc::int86(0x16, k);
        r.set_al(k.al());
        if (fn == 0x01) console_write(1, &k.ax, 1);
    } else if (fn == 0x06 && r.dl() == 0xFF) {
        pc::Regs k;
        k.set_ah(0x01);
        pc::int86(0x16, k);
        if (k.zero()) {
            r.set_al(0);
            r.set_zero(true);
        } else {
            k.ax = 0;
            pc::int86(0x16, k);
            r.set_al(k.al());
            r.set_zero(false);
        }
    }
}

void int21(pc::Regs& r) {
    InDos in_dos;
    sda_store_call(r);
    uint8_t ah = r.ah();
    if (is_file_function(ah, r.al())) {
        if (!critical_gate(r)) return;
        return int21_files(r);
    }
    switch (ah) {
    case 0x02:
        console_write(1, &r.dx, 1);
        r.set_al(r.dl());
        return;
    case 0x09: {
        const uint8_t* p = ds_dx(r);
        size_t room = r.ds_ptr ? 0x10000 : std::min<size_t>(0x10000, pc::kMemSize - pc::detail::phys_of(r.ds, r.dx));
        size_t n = 0;
        while (n < room && p[n] != '$') ++n;
        console_write(1, p, n);
        r.set_al('$');
        return;
    }
    case 0x0C: return keyboard_flush(r);
    case 0x0E:
        set_current_drive(r.dl());
        r.set_al(uint8_t(drive_count()));
        return;
    case 0x19: r.set_al(uint8_t(current_drive())); return;
    case 0x1A: set_dta(ds_dx(r)); return;
    case 0x25: pc::set_vector(r.al(), pc::seg_off(r.ds, r.dx)); return;
    case 0x2F: {
        uint8_t* d = dta();
        if (pc::in_real_memory(d)) {
            r.es = pc::FP_SEG(d);
            r.bx = pc::FP_OFF(d);
        }
        r.es_ptr = d;
        return;
    }
    case 0x30: r.ax = 0x0005; r.bx = 0; r.cx = 0; return;  // DOS 5.0
    case 0x35: {
        uint32_t v = pc::get_vector(r.al());
        r.es = uint16_t(v >> 16);
        r.bx = uint16_t(v);
        return;
    }
    case 0x36: return free_space(r);
    case 0x3B: {
        uint16_t e = change_dir(name_ds_dx(r));
        if (e) return fail(r, e);
        return ok(r);
    }
    case 0x44: return ioctl(r);
    case 0x47:  // reads the drive, so a drive that is not ready raises a critical error
        if (!critical_gate(r)) return;
        return get_cwd(r);
    case 0x48:
    case 0x49:
    case 0x4A: return memory_call(r);
    case 0x4C: dos::exit(r.al());
    case 0x5D:
        if (r.al() == 0x06) {
            r.ds = pc::detail::kSdaSeg;
            r.si = 0;
            r.ds_ptr = pc::MK_FP(pc::detail::kSdaSeg, 0);
            r.cx = pc::detail::kSdaSize;
            r.dx = pc::detail::kSdaSize / 2;
            return ok(r);
        }
        return fail(r, kErrFunction);
    default:
        return fail(r, kErrFunction);
    }
}

void default_int24(pc::Regs& r) {
    pc::trace("dos: critical error, no handler: fail");
    r.set_al(3);
}

void install() {
    reset_paths();
    reset_memory_chain();
    reset_files();
    reset_faults();
    // The block device header a critical error points at.
    uint32_t hdr = pc::detail::phys_of(kDevHeaderSeg, kDevHeaderOff);
    pc::detail::poke16(hdr + 4, 0x0800);
    pc::set_vector(0x21, pc::far_code(int21, "dos.int21"));
    pc::set_vector(0x24, pc::far_code(default_int24, "dos.int24"));
}

[[maybe_unused]] const bool registered = [] {
    pc::detail::on_reset_early(install);
    return true;
}();

}  // namespace
}  // namespace dos::detail
