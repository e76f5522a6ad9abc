// flicport, the program: the command line and the two conversion roads. Flic to ROV: each flic
// frame is drawn by the flic reader and the screen is recorded by the ROV recorder. ROV to flic
// (-r): the DOS player draws each image and the flic writer encodes the screen. Output files go to
// the current directory under the input's base name.
#include <cctype>
#include <cstring>
#include <string>

#include "drawkit/anim.h"
#include "drawkit/drawkit.h"
#include "drawkit/globals.h"
#include "drawkit/path.h"
#include "drawkit/player.h"
#include "platform/pc/machine.h"
#include "tools/flicport/flicport.h"

namespace {

PlayRecord play_record;
uint8_t* avail = nullptr;

struct FlicMode {
    int mode, width, height;
};
constexpr FlicMode kFlicModes[] = {
    {7, 320, 200}, {13, 640, 400}, {14, 640, 480}, {16, 800, 600}, {18, 1024, 768}, {20, 1280, 1024},
};

bool mode_available(int mode) { return avail && mode >= 0 && mode < kDisplayModes && avail[mode] != 0; }

void no_adapter_mode() {
    dos::printf("Your display adapter does not support the necessary graphics mode to\n");
    dos::printf("process this animation.\n");
}

// A DOS path made absolute (drive, current directory), with '\' separators, "." and ".."
// resolved and letters in upper case, for telling whether two names mean one file.
void full_path(const char* path, char* out) {
    char drive[MAXDRIVE], dir[MAXDIR], name[MAXFILE], ext[MAXEXT];
    splitpath(path, drive, dir, name, ext);
    pc::Regs r;
    int d;
    if (drive[0]) {
        d = std::toupper(static_cast<unsigned char>(drive[0])) - 'A';
    } else {
        r.ax = 0x1900;
        pc::int86(0x21, r);
        d = r.al();
    }
    std::string whole;
    whole += char('A' + d);
    whole += ":\\";
    if (dir[0] != '\\' && dir[0] != '/') {
        static char cwd[64];
        pc::Regs q;
        q.ax = 0x4700;
        q.dx = uint16_t(d + 1);
        q.ds_ptr = cwd;
        pc::int86(0x21, q);
        if (!q.carry()) {
            whole += cwd;
            whole += '\\';
        } else {
            whole += "?\\";   // a directory DOS cannot name: relative names compare as they are
        }
    }
    whole += dir;
    whole += name;
    whole += ext;
    // Resolve the components.
    std::string result;
    size_t i = 3;
    result = whole.substr(0, 3);
    while (i <= whole.size()) {
        size_t j = whole.find_first_of("\\/", i);
        if (j == std::string::npos) j = whole.size();
        std::string part = whole.substr(i, j - i);
        if (part == "..") {
            size_t cut = result.find_last_of('\\', result.size() - 2);
            if (result.size() > 3 && cut != std::string::npos) result.erase(cut + 1);
        } else if (!part.empty() && part != ".") {
            result += part;
            if (j < whole.size()) result += '\\';
        }
        i = j + 1;
    }
    for (char& c : result) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::strncpy(out, result.c_str(), MAXPATH - 1);
    out[MAXPATH - 1] = 0;
}

// True when the output name would open the input file.
bool same_file(const char* input, const char* output) {
    static char a[MAXPATH], b[MAXPATH];
    full_path(input, a);
    full_path(output, b);
    return std::strcmp(a, b) == 0;
}

void refuse_same(const char* output) {
    dos::fprintf(dos::stderr_file(), "Output file '%s' is the input file\n", output);
}

[[noreturn]] void fail_at_once() {
    DeInitPlayer();
    dos::exit(1);
}

// Milliseconds (FLC) or 1/70 s (FLI) to a ROV delay, rounded, never 0 (a reader takes 0 as 2).
int flic_delay(uint16_t magic, uint16_t speed) {
    int delay = magic == FLC_MAGIC ? (int(speed) + 7) / 14 : int(speed);
    return delay < 1 ? 1 : delay;
}

}  // namespace

void print_usage() {
    dos::printf("         Velocine Plus Flick Converter, version 2.00\n");
    dos::printf("\n");
    dos::printf("Usage:    flicport [-option] filename[.ext]\n");
    dos::printf("\n");
    dos::printf("Option:\n");
    dos::printf("   -r     Convert from .ROV file to Flick file\n");
    dos::printf("\n");
    dos::printf("Examples: flicport myflic\n");
    dos::printf("\n");
    dos::printf("          flicport -r myanim\n");
    dos::printf("\n");
}

int flic_to_rov(const char* name) {
    static char drive[MAXDRIVE], dir[MAXDIR], base[MAXFILE], ext[MAXEXT];
    static char path[MAXPATH], out[MAXPATH];
    splitpath(name, drive, dir, base, ext);
    makepath(path, drive, dir, base, ext[0] ? ext : ".flc");
    dos::FILE* fp = dos::fopen(path, "rb");
    if (!fp) {
        makepath(path, drive, dir, base, ".fli");
        fp = dos::fopen(path, "rb");
    }
    if (!fp) {
        dos::printf("Couldn't open Flic file '%s'\n", name);
        fail_at_once();
    }
    uint8_t h[FLIC_HEADER_SIZE];
    if (dos::fread(h, 1, sizeof h, fp) != sizeof h) {
        dos::fclose(fp);
        dos::fprintf(dos::stderr_file(), "Flic Header Read Error\n");
        fail_at_once();
    }
    const uint16_t magic = uint16_t(h[FH_MAGIC] | h[FH_MAGIC + 1] << 8);
    if (magic != FLI_MAGIC && magic != FLC_MAGIC) {
        dos::fclose(fp);
        dos::fprintf(dos::stderr_file(), "Not a Flic File!\n");
        fail_at_once();
    }
    const uint16_t frames = uint16_t(h[FH_FRAMES] | h[FH_FRAMES + 1] << 8);
    flic_width = uint16_t(h[FH_WIDTH] | h[FH_WIDTH + 1] << 8);
    flic_height = uint16_t(h[FH_HEIGHT] | h[FH_HEIGHT + 1] << 8);
    const uint16_t speed = uint16_t(h[FH_SPEED] | h[FH_SPEED + 1] << 8);

    makepath(out, "", "", base, ".rov");
    if (same_file(path, out)) {
        dos::fclose(fp);
        refuse_same(out);
        return 1;
    }
    int mode = -1;
    for (const FlicMode& m : kFlicModes) {
        if (m.width >= flic_width && m.height >= flic_height) {
            mode = m.mode;
            break;
        }
    }
    if (mode < 0 || !mode_available(mode)) {
        dos::fclose(fp);
        dos::fprintf(dos::stderr_file(), "Invalid video mode\n");
        return 1;
    }
    if (!set_graphics(mode)) {
        end_graphics();
        dos::fclose(fp);
        no_adapter_mode();
        return 1;
    }
    // Every file starts from a black palette.
    reset_flic_palette();
    if (ReadFlicFrame(fp) != 0) {
        dos::fclose(fp);
        end_graphics();
        dos::fprintf(dos::stderr_file(), "Corrupted Flic File\n");
        return 1;
    }
    int result = BeginAnimation(out);
    if (result != 0) {
        dos::fclose(fp);
        end_graphics();
        dos::fprintf(dos::stderr_file(), "Disk Full? (recorder result %d)\n", result);
        return 1;
    }
    SetAnimationTime(flic_delay(magic, speed), HINT_AUTOPLAY);
    // A frame count of 0 still means the one image drawn; the ring frame is never read.
    for (unsigned k = 1; k < frames; ++k) {
        if (ReadFlicFrame(fp) != 0) {
            dos::fclose(fp);
            CancelAnimation();
            end_graphics();
            dos::fprintf(dos::stderr_file(), "Corrupted Flic File\n");
            return 1;
        }
        result = SnapShot();
        if (result != 0) {
            dos::fclose(fp);
            CancelAnimation();
            end_graphics();
            dos::fprintf(dos::stderr_file(), "Disk Full? (recorder result %d)\n", result);
            return 1;
        }
    }
    dos::fclose(fp);
    result = EndAnimation();
    if (result != 0) {
        end_graphics();
        dos::printf("Disk Full? (recorder result %d)\n", result);
        return 1;
    }
    gr_library(GR_MOUSE_OFF);
    end_graphics();
    return 0;
}

int rov_to_flic(const char* name) {
    static char drive[MAXDRIVE], dir[MAXDIR], base[MAXFILE], ext[MAXEXT];
    static char path[MAXPATH], out[MAXPATH];
    splitpath(name, drive, dir, base, ext);
    makepath(path, drive, dir, base, ext[0] ? ext : ".rov");
    PlayRecord* rec = &play_record;
    if (OpenAnimation(path, rec) != 0) {
        dos::printf("Couldn't open ROV file '%s'\n", name);
        return 1;
    }
    const int mode = rec->header.mode;
    if (mode >= 21) {
        dos::printf("Invalid Video Mode for Conversion to Flic File\n");
        CloseAnimation(rec);
        return 1;
    }
    if (!mode_available(mode)) {
        no_adapter_mode();
        CloseAnimation(rec);
        return 1;
    }
    // The name follows the kind of flic the writer makes: FLI for a 320-pixel-wide screen.
    makepath(out, "", "", base, display_modes[size_t(mode)].width == 320 ? ".fli" : ".flc");
    if (same_file(path, out)) {
        refuse_same(out);
        CloseAnimation(rec);
        return 1;
    }
    if (!set_graphics(mode)) {
        end_graphics();
        no_adapter_mode();
        CloseAnimation(rec);
        return 1;
    }
    if (LoadAnimation(rec, PLAY_STREAM | PLAY_SHOW_PALETTE) < 0) {
        end_graphics();
        dos::printf("Unable to load animation file\n");
        CloseAnimation(rec);
        return 1;
    }
    if (CreateFlic(out) != 0) {
        end_graphics();
        dos::printf("Couldn't open Flick file '%s' for conversion, disk full?\n", out);
        CloseAnimation(rec);
        return 1;
    }
    // A header delay of 0 is read as the default delay.
    SetFlicSpeed(rec->header.delay ? rec->header.delay : ROV_DEFAULT_DELAY);
    for (unsigned k = 0; k < rec->header.frames; ++k) {
        if (NextFrame(rec, 0) != 0) {
            end_graphics();
            dos::printf("Unable to load animation file\n");
            CancelFlic();
            CloseAnimation(rec);
            return 1;
        }
        if (WriteFlicFrame() != 0) {
            end_graphics();
            dos::printf("Error writing Flic file, disk full?\n");
            CloseAnimation(rec);
            CloseFlic();
            return 1;
        }
    }
    if (CloseFlic() != 0) {
        end_graphics();
        dos::printf("Error writing Flic file, disk full?\n");
        CloseAnimation(rec);
        return 1;
    }
    CloseAnimation(rec);
    gr_library(GR_MOUSE_OFF);
    end_graphics();
    return 0;
}

int flicport_main(int argc, char** argv) {
    if (argc < 2) {
        print_usage();
        return 1;
    }
    avail = driver_dir(argv[0]);
    InitPlayer(-1, -1, -1);
    bool failed = false;
    if (std::strcmp(argv[1], "-r") == 0) {
        // Each ROV file is tried whatever happened to the ones before.
        for (int i = 2; i < argc; ++i)
            if (rov_to_flic(argv[i]) != 0) failed = true;
    } else {
        for (int i = 1; i < argc && !failed; ++i)
            if (flic_to_rov(argv[i]) != 0) failed = true;
    }
    DeInitPlayer();
    return failed ? 1 : 0;
}
