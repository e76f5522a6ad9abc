// Library set-up: the globals shared by all records, the default palette, start-up and exit, the
// shared palette with its user count, the library's resources and its export table by ordinal.
#include <cstring>

#include "platform/pc/machine.h"
#include "win/rov/rov_internal.h"
#include "win/rov/rov_ordinals.h"

namespace rovlib {

namespace {
// One Library object holds all state shared between records: the palette and its user count, the
// display and wave device data, the directory of the last animation opened, and the sound now
// playing. Both sources reach it through lib().
Library g_lib;
// Kept outside Library on purpose: reset_library overwrites the whole object, and a flag inside it
// would be cleared, so the reset hook would be registered a second time.
bool g_reset_hooked = false;
}  // namespace

Library& lib() { return g_lib; }

// The fill has to follow the assignment, which would wipe it. It also undoes build_shared_palette,
// which can replace the first default colours with the device's own.
void reset_library() { g_lib = Library{}; fill_default_palette(g_lib.default_palette); }

// The standard VGA default palette (6-bit values times 4): 16 colours, a grey ramp, nine hue
// wheels of 24 (three intensities, three saturations each), then this library's own 248-255.
void fill_default_palette(PALETTEENTRY out[256]) {
    static const uint8_t first16[16][3] = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
        {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
        {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
        {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F}};
    static const uint8_t greys[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                      0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
    static const uint8_t steps[9][5] = {
        {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F}, {0x2D, 0x31, 0x36, 0x3A, 0x3F},
        {0x00, 0x07, 0x0E, 0x15, 0x1C}, {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
        {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10}, {0x0B, 0x0C, 0x0D, 0x0F, 0x10}};
    // Scales 6-bit levels to 8 bits, so the brightest level 0x3F becomes 252 (0xFC), not 255.
    auto set = [&](int i, int r, int g, int b) {
        out[i].peRed = uint8_t(r * 4);
        out[i].peGreen = uint8_t(g * 4);
        out[i].peBlue = uint8_t(b * 4);
        out[i].peFlags = 0;
    };
    for (int i = 0; i < 16; ++i) set(i, first16[i][0], first16[i][1], first16[i][2]);
    for (int i = 0; i < 16; ++i) set(16 + i, greys[i], greys[i], greys[i]);
    // The wheels start after the 16 colours and 16 greys. Nine rows of 24 entries add 216, so n
    // ends at 248, exactly where the last eight entries begin.
    int n = 32;
    for (const auto& s : steps) {
        // Each row rises from its lowest to its highest level. The low end sets how pale the wheel
        // is and the high end how bright.
        const int lo = s[0], hi = s[4];
        // Each of the six legs writes four entries and leaves out the corner where the next leg
        // starts, so no colour is doubled at a turn. In the first row this leg begins at index 32
        // with pure blue (0, 0, 252), and the next begins with magenta.
        for (int k = 0; k < 4; ++k) set(n++, s[k], lo, hi);      // blue to magenta
        for (int k = 4; k > 0; --k) set(n++, hi, lo, s[k]);      // magenta to red
        for (int k = 0; k < 4; ++k) set(n++, hi, s[k], lo);      // red to yellow
        for (int k = 4; k > 0; --k) set(n++, s[k], hi, lo);      // yellow to green
        for (int k = 0; k < 4; ++k) set(n++, lo, hi, s[k]);      // green to cyan
        for (int k = 4; k > 0; --k) set(n++, lo, s[k], hi);      // cyan to blue
    }
    static const uint8_t last8[8][3] = {{0x80, 0x80, 0x80}, {0xFC, 0, 0}, {0, 0xFC, 0}, {0xFC, 0xFC, 0},
                                        {0, 0, 0xFC}, {0xFC, 0, 0xFC}, {0, 0xFC, 0xFC}, {0xFC, 0xFC, 0xFC}};
    // These values are already 8-bit, so they are stored directly instead of going through set,
    // which would multiply them by 4 again.
    for (int i = 0; i < 8; ++i) {
        out[248 + i].peRed = last8[i][0];
        out[248 + i].peGreen = last8[i][1];
        out[248 + i].peBlue = last8[i][2];
        out[248 + i].peFlags = 0;
    }
}

// ---- Messages.
void error_box(UINT id) {
    char text[257];
    // A string that cannot be loaded means no box at all; the caller still returns its own error
    // code.
    if (LoadString(lib().instance, id, text, 256) == 0) return;
    MessageBox(GetFocus(), text, "Rov Error", MB_OK | MB_ICONEXCLAMATION);
}

// Hands a text to the system's debug output.
void debug_output(const char* text) { OutputDebugString(text); }

// ---- Far-string helpers and the path functions. Parts are split and joined on whole components
// (no 8.3 cut): the caller's buffers are `size` bytes each and every copy is bounded by it.
const char* find_char(const char* s, char c) {
    if (!s) return nullptr;
    for (; *s; ++s)
        if (*s == c) return s;
    return nullptr;
}

const char* find_last_char(const char* s, char c) {
    if (!s || !*s) return nullptr;
    const char* last = nullptr;
    for (; *s; ++s)
        if (*s == c) last = s;
    return last;
}

// Works like strncmp but compares bytes as signed, so characters from 0x80 up sort before ASCII:
// 0x80 against 'A' gives -128 - 65 = -193. A count of zero or less compares as equal.
int compare_n(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) return int(static_cast<signed char>(a[i])) - int(static_cast<signed char>(b[i]));
        // Both strings end here, so stopping keeps the loop from reading past their terminators
        // when n is larger than their length.
        if (a[i] == 0) return 0;
    }
    return 0;
}

// Copies at most size - 1 bytes and adds the terminator; a size of zero leaves dst untouched. It
// does not look for the end of src, so n must not exceed the length of src.
static void copy_bounded(char* dst, size_t size, const char* src, size_t n) {
    if (size == 0) return;
    if (n >= size) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Splits "C:\ANIM\WALK.ROV" into "C:", "\ANIM\", "WALK" and ".ROV". The directory keeps its final
// separator and the extension keeps its dot, and a missing part becomes an empty string. The drive
// buffer needs only 3 bytes.
void split_path(const char* path, char* drive, char* dir, char* base, char* ext, size_t size) {
    const char* p = path;
    if (p[0] && p[1] == ':') {
        copy_bounded(drive, 3, p, 2);
        p += 2;
    } else {
        drive[0] = 0;
    }
    const char* sep = find_last_char(p, '/');
    if (!sep) sep = find_last_char(p, '\\');
    if (sep) {
        copy_bounded(dir, size, p, size_t(sep - p + 1));
        p = sep + 1;
    } else {
        dir[0] = 0;
    }
    // The search starts after the directory, so dots in folder names do not count. It takes the
    // first dot: "A.B.C" gives "A" and ".B.C".
    const char* dot = find_char(p, '.');
    if (dot) {
        copy_bounded(base, size, p, size_t(dot - p));
        copy_bounded(ext, size, dot, std::strlen(dot));
    } else {
        copy_bounded(base, size, p, std::strlen(p));
        ext[0] = 0;
    }
}

// Adds the colon, backslash or dot only where the parts lack them, so it accepts the output of
// split_path as well as bare parts. The result is built in a separate string first, so out may be
// the same buffer as one of the inputs.
void make_path(char* out, size_t size, const char* drive, const char* dir, const char* base, const char* ext) {
    std::string s;
    s += drive;
    if (*drive && drive[std::strlen(drive) - 1] != ':') s += ':';
    s += dir;
    if (*dir) {
        char last = dir[std::strlen(dir) - 1];
        if (last != '/' && last != '\\') s += '\\';
    }
    s += base;
    if (*ext && (s.empty() || s.back() != '.') && ext[0] != '.') s += '.';
    s += ext;
    copy_bounded(out, size, s.c_str(), s.size());
}

}  // namespace rovlib

using namespace rovlib;

// ---- Start-up and exit.
static int rov_lib_main(HINSTANCE inst, WORD, WORD heap_size, LPSTR) {
    Library& L = lib();
    L.instance = inst;
    HDC dc = GetDC(0);
    L.raster_caps = uint16_t(GetDeviceCaps(dc, RASTERCAPS));
    int bits = GetDeviceCaps(dc, BITSPIXEL);
    // A 32-bit display counts as 24 bits, so display_colors is at most 1 << 24. One plane of 8
    // bits gives 256, and four planes of 1 bit give 16.
    if (bits > 24) bits = 24;
    int planes = GetDeviceCaps(dc, PLANES);
    int power = planes * bits;
    if (power > 24) power = 24;
    L.display_colors = uint32_t(1) << power;
    ReleaseDC(0, dc);
    UINT n = waveOutGetNumDevs();
    L.wave_devices = uint16_t(n);
    // Only the first 16 devices are described, while wave_devices keeps the full count, so it must
    // not be used as a bound for wave_caps.
    for (UINT i = 0; i < n && i < 16; ++i) waveOutGetDevCaps(i, &L.wave_caps[i], sizeof(WAVEOUTCAPS));
    // By Win16 convention a library with a local heap is entered with its data segment locked, and
    // this releases that lock.
    if (heap_size != 0) UnlockData(0);
    return 1;
}

static int rov_wep(int) { return 1; }

extern "C" int WEP(int) { return 1; }

// Builds the shared palette. Returns false when the block or the palette cannot be had.
static bool build_shared_palette() {
    Library& L = lib();
    // 1032 bytes are the 8 bytes of a LOGPALETTE with its one built-in entry plus 256 entries of 4
    // bytes.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 1032);
    if (!h) return false;
    auto* lp = static_cast<LOGPALETTE*>(GlobalLock(h));
    if (!lp) {
        GlobalFree(h);
        return false;
    }
    lp->palVersion = 0x300;
    PALETTEENTRY* e = lp->palPalEntry;
    UINT got = 0;
    if (L.display_colors <= 256) {
        HDC dc = GetDC(0);
        if (dc) {
            got = GetSystemPaletteEntries(dc, 0, UINT(L.display_colors), L.system_colors);
            ReleaseDC(0, dc);
        }
        // The first and last colours get no flags, and those between are marked reserved and not
        // to be collapsed. This runs even when no entries were read, because the fixed-colour
        // branch below takes its flags from here.
        for (uint32_t i = 0; i < L.display_colors; ++i)
            L.system_colors[i].peFlags = (i == 0 || i == L.display_colors - 1) ? 0 : (PC_RESERVED | PC_NOCOLLAPSE);
    }
    if ((L.raster_caps & RC_PALETTE) || L.display_colors > 256) {
        lp->palNumEntries = 256;
        for (int i = 0; i < 256; ++i) {
            e[i].peRed = uint8_t(i & 0xFF);
            e[i].peGreen = uint8_t(i >> 8);
            e[i].peBlue = 0;
            // With PC_EXPLICIT an entry names a hardware palette slot rather than a colour: the
            // low byte of the index goes in peRed and the high byte in peGreen. Entry i therefore
            // stands for slot i.
            e[i].peFlags = PC_EXPLICIT;
        }
    } else {
        // A fixed set of colours: the device's own, which also replace the first default colours.
        // A device that reports none leaves the default palette as it is.
        lp->palNumEntries = WORD(L.display_colors);
        for (uint32_t i = 0; i < L.display_colors; ++i) {
            if (got) {
                e[i] = L.system_colors[i];
                L.default_palette[i] = L.system_colors[i];
            } else {
                e[i] = L.default_palette[i];
                e[i].peFlags = L.system_colors[i].peFlags;
            }
        }
    }
    // CreatePalette copies the entries, so the block can be freed at once whether or not the call
    // succeeded.
    L.shared_palette = CreatePalette(lp);
    GlobalUnlock(h);
    GlobalFree(h);
    return L.shared_palette != 0;
}

// The first call builds the palette and later ones only add a user. A failed call returns 0 and is
// not counted, so it must not be paired with ROVCLOSELIBRARY.
extern "C" int ROVOPENLIBRARY() {
    Library& L = lib();
    if (L.shared_palette == 0 && !build_shared_palette()) return 0;
    ++L.library_users;
    return 1;
}

extern "C" int ROVCLOSELIBRARY() {
    Library& L = lib();
    // A close without a matching open is ignored, which keeps the count from going below zero.
    if (L.library_users == 0) return 0;
    // The last user deletes the palette, and clearing the handle makes the next ROVOPENLIBRARY
    // build a new one. The return value is 0 in either case.
    if (--L.library_users == 0 && L.shared_palette) {
        DeleteObject(L.shared_palette);
        L.shared_palette = 0;
    }
    return 0;
}

// ---- Resources: the progress dialog and the string table.
static const win::ResourceTable& rov_resources() {
    // Built once, on the first call, and kept for the life of the program, because the module
    // table stores a pointer to it. Texts with %s go through sound_error_box, which fills in the
    // file name; the other messages use error_box.
    static const win::ResourceTable table = [] {
        win::ResourceTable t;
        t.strings = {
            {11000, "Loading Animation..."},
            {12000, "Bad sound file name: no .WAV or .VOC"},
            {12001, "Out of Memory"},
            {12002, "Unable to open WAV file '%s'."},
            {12003, "WAV file '%s' is corrupted."},
            {12004, "Unable to open VOC file '%s'."},
            {12005, "VOC file '%s' is corrupted."},
            {12006, "VOC file '%s' uses unsupported features."},
            {12007, "Sound hardware can not play the selected sound file."},
        };
        win::DialogTemplate d;
        d.name = "PROGRESS_DIALOG";
        d.style = WS_POPUP | WS_VISIBLE | WS_DLGFRAME | WS_SYSMENU | DS_MODALFRAME;
        d.x = 64;
        d.y = 30;
        d.cx = 160;
        d.cy = 55;
        d.font = "MS Sans Serif";
        d.point_size = 8;
        // The two wide items leave equal margins: 8 + 144 + 8 is the dialog width of 160. The
        // small field is centred, since 70 plus half of 20 is 80.
        d.items = {
            {"STATIC", "", 10000, SS_LEFT, 8, 9, 144, 8},
            {"STATIC", "", 10001, SS_BLACKFRAME, 8, 33, 144, 14},
            {"STATIC", "", 10002, SS_LEFT, 70, 22, 20, 8},
        };
        t.dialogs.push_back(d);
        return t;
    }();
    return table;
}

// Takes the ordinal constant, the export string and the address from one name, so a new export
// needs a matching ORD_ constant.
#define ROV_EXPORT(name) {ORD_##name, #name, reinterpret_cast<FARPROC>(&name)}
static const win::ExportEntry rov_export_entries[] = {
    ROV_EXPORT(WEP),
    ROV_EXPORT(ROVINIT),
    ROV_EXPORT(ROVOPEN),
    ROV_EXPORT(ROVLOAD),
    ROV_EXPORT(ROVPLAY),
    ROV_EXPORT(ROVSTOP),
    ROV_EXPORT(ROVNEXTFRAME),
    ROV_EXPORT(ROVPREVFRAME),
    ROV_EXPORT(ROVCLOSE),
    ROV_EXPORT(ROVCREATEFRAME),
    ROV_EXPORT(ROVLOADSOUND),
    ROV_EXPORT(ROVPLAYSOUND),
    ROV_EXPORT(ROVTOGGLEPAUSESOUND),
    ROV_EXPORT(ROVFREESOUND),
    ROV_EXPORT(ROVSETVOLUME),
    ROV_EXPORT(ROVSETPAN),
    ROV_EXPORT(ROVWNDPROC),
    ROV_EXPORT(PROGRESS_DIALOG),
    ROV_EXPORT(ROVWRITEFIRST),
    ROV_EXPORT(ROVOPENLIBRARY),
    ROV_EXPORT(ROVCLOSELIBRARY),
    ROV_EXPORT(WAVEOUTCALLBACK),
    ROV_EXPORT(ROVSTOPSOUND),
    ROV_EXPORT(ROVSTEP),
    ROV_EXPORT(TIMERCALLBACK),
};
#undef ROV_EXPORT

// The reset has to come before rov_lib_main, which stores the instance, colour count and wave
// devices in the same Library object. The hook is registered once, however often the module is
// started.
static int rov_module_main(HINSTANCE inst, WORD ds, WORD heap, LPSTR cmd) {
    if (!g_reset_hooked) {
        g_reset_hooked = true;
        pc::Machine::on_reset([] { reset_library(); });
    }
    reset_library();
    return rov_lib_main(inst, ds, heap, cmd);
}

extern "C" {
// A const object at namespace scope is otherwise private to its source file. This extern
// declaration, placed before the definition, gives it external linkage and default visibility.
__attribute__((visibility("default"))) extern const win::ModuleTable rovkit_module_table;
const win::ModuleTable rovkit_module_table = {
    "ROV",
    rov_export_entries,
    sizeof(rov_export_entries) / sizeof(rov_export_entries[0]),
    &rov_resources(),
    &rov_module_main,
    &rov_wep,
};
}
