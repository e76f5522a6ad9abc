// Display detection, the display-mode table and driver loading (see drawkit.h).
//
// This source is compiled twice: the library's own build, and the flic converter's build
// (DRAWKIT_FLICPORT), whose end_graphics first switches the mouse off and uses the VESA call only
// for a saved mode above 7.
#include "drawkit/drawkit.h"

#include <cstdio>
#include <cstring>

#include <array>

#include "drawkit/globals.h"
#include "drawkit/rovfile.h"
#include "drawkit/mevnt.h"
#include "drawkit/path.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "platform/video/driver.h"

// The mode geometry is the one the ROV format's mode byte names.
static constexpr std::array<DisplayMode, kDisplayModes> make_display_modes() {
    // Entry m takes its geometry from kRovModes[m], so library mode numbers and ROV mode bytes
    // must keep the same numbering.
    std::array<DisplayMode, kDisplayModes> modes{};
    for (int m = 0; m < kDisplayModes; ++m)
        modes[m] = {kRovModes[m].colors, int16_t(kRovModes[m].width), int16_t(kRovModes[m].height)};
    return modes;
}
const std::array<DisplayMode, kDisplayModes> display_modes = make_display_modes();

// Indexed by the DRV_ constants and used as the base name of the .dvr file, so the order must
// follow that enum.
const char* const driver_names[6] = {"none", "vga", "vesa", "vesa16", "tseng32", "targa16"};

const uint8_t mode_driver[kDisplayModes] = {
    DRV_NONE,    DRV_NONE,    DRV_NONE,    DRV_NONE,    DRV_VGA,     DRV_VGA,
    DRV_VGA,     DRV_VGA,     DRV_NONE,    DRV_NONE,    DRV_VGA,     DRV_VGA,
    DRV_NONE,    DRV_VESA,    DRV_VESA,    DRV_VESA16,  DRV_VESA,    DRV_VESA16,
    DRV_VESA,    DRV_VESA16,  DRV_VESA,    DRV_TARGA16, DRV_TARGA16, DRV_TARGA16,
    DRV_TSENG32, DRV_TSENG32, DRV_TSENG32, DRV_TSENG32, DRV_TSENG32, DRV_TSENG32,
};

// probe_vesa walks this list until the vesa field is -1, so the end pair must stay last.
const VesaModePair vesa_mode_list[9] = {
    {0x100, 13}, {0x101, 14}, {0x102, 15}, {0x103, 16}, {0x104, 17},
    {0x105, 18}, {0x106, 19}, {0x107, 20}, {-1, -1},
};

uint8_t avail_modes[64];

namespace {

constexpr size_t kDirMax = 127;
// 32 KB plus 16 bytes: rounding the start up to a paragraph costs at most 15 bytes and still
// leaves room for a full kImageMax image.
constexpr unsigned kBufferBytes = 0x8010;
constexpr long kImageMax = 32768;

// Everything remembered between driver_dir, set_graphics and end_graphics. cur_driver is -1 until
// a mode has been set, and no_driver_yet turns false once load_driver has bound an entry.
struct State {
    char drive[MAXDRIVE] = "";
    char dir[kDirMax + 1] = "";
    void* raw_buffer = nullptr;   // the allocation
    void* buffer = nullptr;       // its first paragraph boundary (offset 0)
    int cur_driver = -1;
    bool no_driver_yet = true;
    uint16_t saved_mode = 3;
    bool vesa_found = false;
};

State s;

[[maybe_unused]] const bool registered = [] {
    pc::Machine::on_reset([] {
        s = State{};
        std::memset(avail_modes, 0, sizeof avail_modes);
    });
    return true;
}();

int bios(int fn, pc::Regs& r) {
    r.ax = uint16_t(fn);
    return pc::int86(0x10, r);
}

uint16_t bios_mode() {
    pc::Regs r;
    bios(0x0F00, r);
    return r.al();
}

// Copies a driver directory into the module state; false (with a message naming it) when it does
// not fit the 127 characters.
bool note_dir(const char* what, const char* value) {
    // The length is checked before the copy, so a refused value leaves s.dir as it was.
    if (std::strlen(value) > kDirMax) {
        dos::printf("%s is longer than %u characters: %s\n", what, unsigned(kDirMax), value);
        return false;
    }
    std::strcpy(s.dir, value);
    return true;
}

void dir_from_program(const char* argv0) {
    char drive[MAXDRIVE], dir[MAXDIR];
    splitpath(argv0 ? argv0 : "", drive, dir, nullptr, nullptr);
    if (note_dir("The program directory", dir)) {
        std::strcpy(s.drive, drive);
    } else {
        // With both parts empty, makepath gets no drive or directory for the driver files.
        s.drive[0] = '\0';
        s.dir[0] = '\0';
    }
}

enum class Display { none, ega, vga };

Display probe_display() {
    pc::Regs r;
    bios(0x1A00, r);
    // AL comes back as 1Ah only when the BIOS supports this call; its display code is then final,
    // and codes other than 4 and 8 count as no display.
    if (r.al() == 0x1A) {
        if (r.bl() == 4) return Display::ega;
        if (r.bl() == 8) return Display::vga;
        return Display::none;
    }
    pc::Regs e;
    e.bx = 0x0010;
    bios(0x1200, e);
    // BL still holding the 10h passed in means that no EGA BIOS answered.
    if (e.bl() == 0x10) return Display::none;
    // Bit 0 of the switch setting is ignored: CL = 9 gives 4 and CL = 3 gives 1, both accepted as
    // EGA.
    int sw = e.cl() >> 1;
    return (sw == 1 || sw == 4) ? Display::ega : Display::none;
}

void probe_vesa() {
    uint8_t vinfo[262] = {};
    pc::Regs r;
    r.es_ptr = vinfo;
    bios(0x4F00, r);
    // Without the VESA signature the saved mode comes from the plain BIOS call, and vesa_found
    // stays false so that end_graphics restores it the same way.
    if (std::memcmp(vinfo, "VESA", 4) != 0) {
        s.saved_mode = bios_mode();
        return;
    }
    s.vesa_found = true;
    pc::Regs m;
    bios(0x4F03, m);
    s.saved_mode = m.bx;
    for (const VesaModePair* p = vesa_mode_list; p->vesa != -1; ++p) {
        uint8_t mi[256] = {};
        pc::Regs q;
        q.cx = uint16_t(p->vesa);
        q.es_ptr = mi;
        bios(0x4F01, q);
        if (q.ax != 0x004F) continue;
        uint16_t attributes = uint16_t(mi[0] | (mi[1] << 8));
        // Bit 0 says the hardware supports the mode and bit 4 that it is a graphics mode; both are
        // required.
        if ((attributes & 0x11) != 0x11) continue;
        uint16_t seg_a = uint16_t(mi[8] | (mi[9] << 8)), seg_b = uint16_t(mi[10] | (mi[11] << 8));
        // When a second window exists, it must sit at the same segment as the first.
        if ((mi[3] & 1) && seg_b != seg_a) continue;
        // A mode with 4 bits per pixel is accepted only with 4 memory planes.
        if (mi[0x19] == 4 && mi[0x18] != 4) continue;
        avail_modes[p->mode] = 1;
    }
}

void probe_tseng() {
    // Each register test writes a changed value, reads it back and restores the old one before
    // deciding, so a card that fails the test gets its value back.
    uint8_t old = pc::inp(0x3CD);
    pc::outp(0x3CD, 0xAA);
    bool seg_ok = pc::inp(0x3CD) == 0xAA;
    pc::outp(0x3CD, old);
    if (!seg_ok) return;
    pc::outp(0x3D4, 0x33);
    uint8_t crtc = pc::inp(0x3D5);
    pc::outp(0x3D5, uint8_t(crtc ^ 0x0F));
    bool crtc_ok = pc::inp(0x3D5) == uint8_t(crtc ^ 0x0F);
    pc::outp(0x3D5, crtc);
    if (!crtc_ok) return;
    pc::Regs r;
    r.bx = 0;
    bios(0x10F1, r);
    if (r.bl() == 0) return;
    pc::outp(0x3D4, 0x37);
    uint8_t cfg = uint8_t(pc::inp(0x3D5) & 0x0B);
    unsigned k = cfg & 3;
    if (k == 3) k = 4;
    // Configuration 0Bh gives k = 3, taken as 4, times 256 = 1024 KB, which enables modes 24 to
    // 27; 0Ah gives 512 KB and only modes 24 and 25.
    unsigned kb = (cfg & 8) ? k * 256 : k * 64;
    if (kb >= 512) avail_modes[24] = avail_modes[25] = 1;
    if (kb >= 768) avail_modes[26] = 1;
    if (kb > 768) avail_modes[27] = 1;
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Loads a driver file into the driver buffer and binds its entry; false when it cannot be.
bool load_driver(const char* base) {
    char path[MAXPATH];
    makepath(path, s.drive, s.dir, base, ".dvr");
    int fd = dos::open(path, dos::O_RDONLY_ | dos::O_BINARY_);
    if (fd < 0) {
        char sub[MAXFILE];
        std::snprintf(sub, sizeof sub, "drivers/%s", base);
        makepath(path, s.drive, s.dir, sub, ".dvr");
        fd = dos::open(path, dos::O_RDONLY_ | dos::O_BINARY_);
        if (fd < 0) return false;
    }
    uint8_t h[28];
    int got = dos::read(fd, h, sizeof h);
    dos::close(fd);
    if (got != int(sizeof h)) return false;
    if (h[0] != 'M' || h[1] != 'Z') return false;
    // The initial SS and SP in the EXE header must both be zero.
    if (get16(h + 14) != 0 || get16(h + 16) != 0) return false;
    // The load image exactly (the last page holds only its bytes-in-last-page, 0 meaning a full
    // page) plus the minimum extra memory must fit the 32 KB buffer.
    long pages = get16(h + 4), last = get16(h + 2);
    // With 3 pages and 100 bytes in the last, the file part is 2 * 512 + 100 = 1124 bytes; a
    // 2-paragraph header then takes off 32, and the minimum extra memory is added.
    long file_bytes = last ? (pages - 1) * 512 + last : pages * 512;
    long size = file_bytes - long(get16(h + 8)) * 16 + long(get16(h + 10)) * 16;
    if (size > kImageMax) return false;
    uint16_t seg = pc::FP_SEG(s.buffer);
    // The overlay parameter block holds the load segment, then the relocation factor. Both are the
    // buffer's segment, so the image is fixed up for where it is placed.
    uint8_t params[4] = {uint8_t(seg), uint8_t(seg >> 8), uint8_t(seg), uint8_t(seg >> 8)};
    pc::Regs r;
    r.ax = 0x4B03;
    r.ds_ptr = path;
    r.es_ptr = params;
    pc::int86(0x21, r);
    if (r.carry()) return false;
    // A load image that names no driver has no entry to call.
    GrEntry entry = video::driver_entry_at(s.buffer);
    if (!entry) return false;
    s.no_driver_yet = false;
    gr_library = entry;
    return true;
}

}  // namespace

uint8_t* driver_dir(const char* argv0) {
    std::memset(avail_modes, 0, sizeof avail_modes);
    const char* env = dos::getenv("BRAMWICK");
    if (env) {
        // The variable's whole value goes into s.dir, so the drive part is cleared; a value that
        // is too long falls back to the program's directory.
        if (note_dir("BRAMWICK", env)) s.drive[0] = '\0';
        else dir_from_program(argv0);
    } else {
        dir_from_program(argv0);
    }
    // The buffer is allocated once and reused by later calls.
    if (!s.raw_buffer) {
        s.raw_buffer = dos::farmalloc(kBufferBytes);
        if (!s.raw_buffer) return nullptr;
        // Physical address 12345h rounds up to 12350h, giving segment 1235h with offset 0.
        uint32_t phys = (pc::phys_addr(s.raw_buffer) + 15) & ~uint32_t(15);
        s.buffer = pc::MK_FP(uint16_t(phys >> 4), 0);
    }
    Display d = probe_display();
    // The table is still all zero here, so set_graphics refuses every mode.
    if (d == Display::none) return avail_modes;
    avail_modes[5] = 1;
    if (d == Display::ega) {
        s.saved_mode = bios_mode();
        return avail_modes;
    }
    avail_modes[7] = avail_modes[11] = 1;
    probe_vesa();
    probe_tseng();
    return avail_modes;
}

int set_graphics(int mode) {
    if (mode < 0 || mode >= kDisplayModes || !avail_modes[mode]) return 0;
    int drv = mode_driver[mode];
    // The bound driver already serves this mode, so no reload or mouse setup is needed.
    if (drv == s.cur_driver && gr_library) {
        gr_library(GR_SET_MODE, mode, &info);
        return 1;
    }
    // This call must go through the old driver before load_driver overwrites the buffer that holds
    // it.
    if (!s.no_driver_yet && gr_library) gr_library(GR_MOUSE_OFF);
    int to_set = mode;
    if (load_driver(driver_names[drv])) {
        gr_library(GR_INIT, &info);
    } else if (s.no_driver_yet || s.cur_driver < 0) {
        dos::printf("Unable to load graphics driver %s\n", driver_names[drv]);
        dos::exit(1);
    } else if (!load_driver(driver_names[s.cur_driver])) {
        pc::Regs r;
        bios(0x0003, r);
        dos::printf("fatal error\n");
        dos::exit(1);
    } else {
        gr_library(GR_INIT, &info);
        to_set = info.mode;
    }
    // These pointers come from the driver, so they are fetched again after each load.
    fonts = reinterpret_cast<FONT_INFO*>(gr_library(GR_GET_FONT));
    scolors = reinterpret_cast<GR_SYSTEM_COLORS*>(gr_library(GR_GET_SYSTEM_COLORS));
    gr_library(GR_SET_MODE, to_set, &info);
    s.cur_driver = (to_set >= 0 && to_set < kDisplayModes) ? mode_driver[to_set] : -1;
    gr_library(GR_MOUSE_RESET);
    gr_library(GR_MOUSE_HANDLER, int(MOUSE_MASK_ALL), mevnt_address());
    return to_set == mode ? 1 : 0;
}

void end_graphics() {
    pc::Regs r;
#ifdef DRAWKIT_FLICPORT
    if (!s.no_driver_yet && gr_library) gr_library(GR_MOUSE_OFF);
    bool vesa = s.vesa_found && s.saved_mode > 7;
#else
    bool vesa = s.vesa_found;
#endif
    // The restoring call must match the one that read the mode: a VESA number such as 101h would
    // be cut to 01h by the plain BIOS path.
    if (vesa) {
        r.bx = s.saved_mode;
        bios(0x4F02, r);
    } else {
        bios(s.saved_mode & 0xFF, r);
    }
}
