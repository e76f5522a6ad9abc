// Targa converters (rovbuild; stillbuild shares the Targa reading): reads uncompressed 24-bit Targa
// images row by row, converts each row to 15-bit pixels (rovbuild with a fixed random dither),
// draws it on the 640 x 480 x 32768 screen through the display driver and records the screen.
#include "tools/targa/targa.h"

#include <cstdio>
#include <cstring>

#include "drawkit/anim.h"
#include "drawkit/drawkit.h"
#include "drawkit/globals.h"
#include "drawkit/image_write.h"
#include "platform/video/grlib.h"
#include "drawkit/path.h"
#include "drawkit/rovfile.h"
#include "drawkit/tiff.h"
#include "platform/dos/dos.h"

float uranx[JITTER_SIZE];
float urany[JITTER_SIZE];
int irand[JITTER_SIZE];

namespace {

constexpr int SCREEN_W = 640;
constexpr int SCREEN_H = 480;
constexpr int MODE_640X480X32K = 26;
constexpr int TGA_HEADER_SIZE = 18;

// Program state.
int pictype = 0;
dos::FILE* piclist = nullptr;
int framecount = 0;
int centx = 0, centy = 0;
uint8_t scan24[SCREEN_W * 3];
uint16_t scan16[SCREEN_W];
// Rovbuild reads rows no wider than the screen many at a time, as many as fill 32 full rows (one
// DOS read). The row converter reads a full screen row from each row's start, so a row's worth of
// spare bytes follows the rows read.
constexpr unsigned BLOCK_BYTES = 32 * SCREEN_W * 3;
uint8_t block[BLOCK_BYTES + SCREEN_W * 3];
// Derived from the tables above by jitter_init: the dither's threshold trunc(uranx[k] x 9) for each
// k, and the threshold of every byte of a row (3 x + c for column x, channel c) for each image row
// y mod 256 (k = x + 4 y + irand[(x + c) mod 1024], modulo 1024, repeats every 256 rows).
uint8_t jitter_t[JITTER_SIZE];
uint8_t jitter_row[256][SCREEN_W * 3];

// The generator: s = s x 22695477 + 1, result (s >> 16) AND 7FFFh.
uint32_t rand_state = 1;
int next_random() {
    rand_state = rand_state * 22695477u + 1u;
    return int((rand_state >> 16) & 0x7FFF);
}

void usage_rovbuild() {
    dos::printf("ROVBUILD - POV ray tracer animation maker\n");
    dos::printf("usage: ROVBUILD <inputfile>\n");
    dos::printf("       If inputfile begins with @, inputfile\n");
    dos::printf("       should be an ASCII file listing  TGA files\n");
    dos::printf("       to be made into a 15-bit .ROV file, one file\n");
    dos::printf("       on each line of the ASCII file.\n");
    dos::printf("       If inputfile begins with -p, inputfile should\n");
    dos::printf("       be an anim.bat file made with orbitgen.exe.\n");
    dos::printf(" Examples:\n");
    dos::printf("    ROVBUILD @myfiles.dat\n");
    dos::printf("      make an ROV file from the targas listed in myfile.dat\n");
    dos::printf("    ROVBUILD -panim.bat\n");
    dos::printf("      make an ROV file from the POVRAY batch file anim.bat\n");
}

dos::FILE* err_stream() { return dos::stderr_file(); }

// Result of reading the next name line.
enum NameResult { NAME_READ, NAME_END, NAME_TOO_LONG, NAME_READ_ERROR };

// Reads the next line of the list or batch file into `line` (size bytes) without its line ending.
// The end of the file gives an empty name. A line that does not fit is NAME_TOO_LONG. A read error
// is NAME_READ_ERROR, not the end of the list: the name read up to it may be cut.
NameResult read_line(char* line, int size) {
    line[0] = '\0';
    char* got = dos::fgets(line, size, piclist);
    if (dos::ferror(piclist)) {
        line[0] = '\0';
        return NAME_READ_ERROR;
    }
    if (got == nullptr) {
        line[0] = '\0';
        return NAME_END;
    }
    size_t len = std::strlen(line);
    bool ended = len > 0 && line[len - 1] == '\n';
    if (!ended && !dos::feof(piclist)) {
        // The buffer filled up: only a line ending may follow.
        int c = dos::fgetc(piclist);
        if (c == '\r') c = dos::fgetc(piclist);
        if (dos::ferror(piclist)) return NAME_READ_ERROR;
        if (c != '\n' && c != -1) return NAME_TOO_LONG;
    }
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    return NAME_READ;
}

// Result of reading a Targa file's bytes.
enum ReadResult { READ_WHOLE, READ_SHORT, READ_FAILED };

// Reads len bytes from fd into buf; missing bytes are zero. READ_SHORT when the file ended first,
// READ_FAILED when DOS reported an error.
ReadResult read_full(int fd, uint8_t* buf, unsigned len) {
    unsigned got = 0;
    ReadResult result = READ_WHOLE;
    while (got < len) {
        int n = dos::read(fd, buf + got, len - got);
        if (n < 0) result = READ_FAILED;
        if (n <= 0) break;
        got += unsigned(n);
    }
    if (got < len) std::memset(buf + got, 0, len - got);
    if (result == READ_WHOLE && got < len) result = READ_SHORT;
    return result;
}

// Result of drawing one Targa image.
enum DrawResult { DRAWN, NOT_TARGA, WRONG_KIND, WRONG_SIZE, READ_ERROR };

// Header fields the converters check.
constexpr int TGA_IDLEN = 0, TGA_COLMPTYPE = 1, TGA_IMAGETYPE = 2, TGA_XSIZE = 12, TGA_YSIZE = 14, TGA_BPIX = 16,
              TGA_IMAGEDESC = 17;
constexpr uint8_t TGA_UNCOMPRESSED_RGB = 2;
constexpr uint8_t TGA_TOP_DOWN = 0x20;     // origin bit: the top row comes first
constexpr uint8_t TGA_RIGHT_LEFT = 0x10;   // the rows run from right to left

// Reads the 18-byte header of an open Targa file and checks that it is the one kind the pixels are
// read as: uncompressed 24-bit colour without identification field or colour map, top row first,
// left to right, at least one pixel. Otherwise `why` says what the file is.
DrawResult read_targa_header(int fd, const char* name, uint8_t* hdr, char* why, size_t size) {
    ReadResult rr = read_full(fd, hdr, TGA_HEADER_SIZE);
    if (rr == READ_FAILED) {
        std::snprintf(why, size, "error reading targa file %s", name);
        return READ_ERROR;
    }
    if (rr == READ_SHORT) {
        std::snprintf(why, size, "%s is not a Targa file", name);
        return NOT_TARGA;
    }
    const int type = hdr[TGA_IMAGETYPE], bits = hdr[TGA_BPIX];
    const int w = rov_get16(hdr + TGA_XSIZE), h = rov_get16(hdr + TGA_YSIZE);
    char detail[64] = "";
    if (type != TGA_UNCOMPRESSED_RGB || bits != 24) {
    } else if (hdr[TGA_IDLEN] != 0) {
        std::snprintf(detail, sizeof detail, ", an identification field of %d bytes", hdr[TGA_IDLEN]);
    } else if (hdr[TGA_COLMPTYPE] != 0) {
        std::snprintf(detail, sizeof detail, ", a colour map");
    } else if (!(hdr[TGA_IMAGEDESC] & TGA_TOP_DOWN)) {
        std::snprintf(detail, sizeof detail, ", bottom row first");
    } else if (hdr[TGA_IMAGEDESC] & TGA_RIGHT_LEFT) {
        std::snprintf(detail, sizeof detail, ", right to left");
    } else if (w == 0 || h == 0) {
        std::snprintf(detail, sizeof detail, ", %d x %d pixels", w, h);
    } else {
        return DRAWN;
    }
    std::snprintf(why, size, "%s: not an uncompressed 24-bit top-down Targa image (type %d, %d bits%s)", name, type,
                  bits, detail);
    return WRONG_KIND;
}

// Draws one open Targa image centred on the screen with the dither (from the top left corner,
// cut at the edges, when larger than the screen). `why` says why an image was not drawn.
DrawResult draw_targa(int fd, const char* name, char* why, size_t size) {
    uint8_t hdr[TGA_HEADER_SIZE];
    DrawResult dr = read_targa_header(fd, name, hdr, why, size);
    if (dr != DRAWN) return dr;
    int xsize = rov_get16(hdr + TGA_XSIZE);
    int ysize = rov_get16(hdr + TGA_YSIZE);
    if (xsize > SCREEN_W || ysize > SCREEN_H) {
        // Too large for the screen: drawn from the top left corner and cut at the edges.
        centx = 0;
        centy = 0;
    } else {
        centx = (SCREEN_W - xsize) / 2;
        centy = (SCREEN_H - ysize) / 2;
    }
    int drawn_w = xsize < SCREEN_W ? xsize : SCREEN_W;
    int rows = ysize < SCREEN_H - centy ? ysize : SCREEN_H - centy;
    unsigned kept = unsigned(drawn_w) * 3;
    unsigned rest = unsigned(xsize - drawn_w) * 3;
    ReadResult got = READ_WHOLE;
    auto note = [&got](ReadResult r) {
        if (r > got) got = r;
    };
    if (rest == 0) {
        // Rows no wider than the screen follow each other in the file: many of them come in one read.
        const int per_read = int(BLOCK_BYTES / kept);
        for (int r = 0; r < rows && got != READ_FAILED;) {
            const int k = rows - r < per_read ? rows - r : per_read;
            note(read_full(fd, block, kept * unsigned(k)));
            for (int i = 0; i < k; ++i, ++r) {
                dither_row15(block + kept * unsigned(i), drawn_w, r, scan16);
                gr_library(GR_MOVE_TO, centx, centy + r);
                gr_library(GR_WRITE_ROW, scan16, drawn_w);
            }
        }
    }
    for (int r = 0; r < rows && rest != 0 && got != READ_FAILED; ++r) {
        note(read_full(fd, scan24, kept));
        // Bytes of the row beyond the screen are read and dropped, so the next row starts right.
        unsigned left = rest;
        while (left > 0 && got == READ_WHOLE) {
            uint8_t skip[SCREEN_W * 3];
            unsigned n = left < sizeof skip ? left : unsigned(sizeof skip);
            note(read_full(fd, skip, n));
            left -= n;
        }
        dither_row15(scan24, drawn_w, r, scan16);
        gr_library(GR_MOVE_TO, centx, centy + r);
        gr_library(GR_WRITE_ROW, scan16, drawn_w);
    }
    if (got == READ_FAILED) {
        std::snprintf(why, size, "error reading targa file %s", name);
        return READ_ERROR;
    }
    if (got == READ_SHORT)
        dos::fprintf(err_stream(), "\n warning: %s is shorter than its header says; missing pixels are black.\n", name);
    return DRAWN;
}

// A list or batch line that cannot be taken: too long for the name buffer (the images before it
// are kept), or a read error (a failure: nothing of the animation is kept). `message` says which.
bool line_failed(NameResult nr, const char* listname, char* message, size_t size, bool& cancel) {
    if (nr == NAME_TOO_LONG) {
        std::snprintf(message, size, "\n a line of %s is too long for a file name!\n", listname);
        return true;
    }
    if (nr == NAME_READ_ERROR) {
        std::snprintf(message, size, "\n error reading %s: no animation made!\n", listname);
        cancel = true;
        return true;
    }
    return false;
}

// Whether nothing but blanks and line ends is left in the list or batch file.
bool rest_is_blank() {
    for (;;) {
        int c = dos::fgetc(piclist);
        if (c == -1) return !dos::ferror(piclist);
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
}

// Warns when the list or batch file ends the input at its line `lineno` (text `text`) while more
// of the file follows, so that images left out are never left out without a word.
void warn_input_end(const char* listname, int lineno, const char* text) {
    const bool batch = pictype == PICTYPE_BATCH;
    if (text[0] == '\0' && rest_is_blank() && !(batch && lineno == 1)) return;
    dos::fprintf(err_stream(), "\n warning: %s line %d has no %s name: the animation ends here\n", listname, lineno,
                 batch ? "output" : "file");
    if (text[0] != '\0') dos::fprintf(err_stream(), "    %s\n", text);
    if (batch && lineno == 1) dos::fprintf(err_stream(), " the batch file must start with a povray line\n");
}

// DOS names do not depend on case.
bool same_path(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x == '/') x = '\\';
        if (y == '/') y = '\\';
        if (x != y) return false;
    }
    return *a == *b;
}


// Records the image just drawn: the first one begins the animation `outname`, every later one is
// appended as a delta. False, with `message` saying why, when the recorder refuses.
bool record_image(const char* outname, bool& recording, char* message, size_t size) {
    if (framecount == 1) {
        int r = BeginAnimation(outname);
        if (r != 0 && disk_full_noted()) {
            std::snprintf(message, size, "\n disk full while writing %s\n", outname);
        } else if (r != 0) {
            std::snprintf(message, size, "\n can't begin the animation %s (recorder error %d)!\n", outname, r);
        }
        recording = r == 0;
        return r == 0;
    }
    int r = SnapShot();
    if (r != 0 && disk_full_noted()) {
        std::snprintf(message, size, "\n disk full while writing %s\n", outname);
    } else if (r != 0) {
        std::snprintf(message, size, "\n recording image %d failed (recorder error %d)!\n", framecount, r);
    }
    return r == 0;
}

// Ends a recording that was begun: cancelled (the earlier file of its name kept) when `cancel`,
// else finished. False, with `message` saying why (unless an earlier failure already holds it),
// when the recorder cannot finish the file.
bool end_recording(const char* outname, bool recording, bool failed, bool cancel, char* message, size_t size) {
    if (!recording) return true;
    if (cancel) {
        CancelAnimation();
        return true;
    }
    int r = EndAnimation();
    if (r == 0 || failed) return true;
    if (disk_full_noted()) {
        std::snprintf(message, size, "\n disk full while writing %s\n", outname);
    } else {
        std::snprintf(message, size, "\n ending the animation %s failed (recorder error %d)!\n", outname, r);
    }
    return false;
}

}  // namespace

void jitter_init() {
    // The generator is used by nothing else: the tables are the same in every run.
    rand_state = 1;
    for (int i = 0; i < JITTER_SIZE; ++i) uranx[i] = float(next_random() % 1024) / 1024.0f;
    for (int i = 0; i < JITTER_SIZE; ++i) urany[i] = float(next_random() % 1024) / 1024.0f;
    for (int i = 0; i < JITTER_SIZE; ++i) irand[i] = next_random() % 1024;
    for (int k = 0; k < JITTER_SIZE; ++k) jitter_t[k] = uint8_t(int(uranx[k] * 9.0));
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < SCREEN_W; ++x)
            for (int c = 0; c < 3; ++c)
                jitter_row[y][3 * x + c] = jitter_t[(x + 4 * y + irand[(x + c) % JITTER_SIZE]) % JITTER_SIZE];
}

void rgbvary(uint8_t* p, int noise, int x, int y) {
    for (int c = 0; c < 3; ++c) {
        int v = p[c];
        if (v >= 248) continue;
        int k = (x + 4 * y + irand[(x + c) % JITTER_SIZE]) % JITTER_SIZE;
        if (v % 8 >= jitter_t[k]) v += 8;
        // With noise 0 the noise step gives n = 0 and w = v: nothing changes.
        if (noise != 0) {
            int j = (y + 4 * x + irand[(y + c) % JITTER_SIZE]) % JITTER_SIZE;
            int n = int(uranx[j] * 2 * noise + 0.5);
            int w = (n - noise) * 8 + v;
            if (w >= 0 && w <= 255) v = w;
        }
        p[c] = uint8_t(v & 0xF8);
    }
}

// Where the processor has byte shuffles, a second version of the row loop lets the compiler
// gather each pixel's three channels in vector registers too; the results are the same.
#if defined(__x86_64__) && defined(__GNUC__)
#define DITHER_CLONES __attribute__((target_clones("avx2", "ssse3", "default")))
#else
#define DITHER_CLONES
#endif

namespace {

// Each byte v (blue, green, red in turn) of a full screen row becomes v / 8, plus 1 where v mod 8
// reaches its threshold t, at most 31 (a byte of 248 or more gives 31 whatever the threshold);
// the three of each pixel make its 15-bit word. Fixed counts the compiler turns into vector code.
DITHER_CLONES void dither_row15_whole(const uint8_t* bgr, const uint8_t* t, uint16_t* row) {
    uint8_t q[SCREEN_W * 3];
    for (int i = 0; i < SCREEN_W * 3; ++i) {
        const uint8_t v = bgr[i];
        const uint8_t u = uint8_t((v >> 3) + ((v & 7) >= t[i] ? 1 : 0));
        q[i] = u > 31 ? 31 : u;
    }
    for (int x = 0; x < SCREEN_W; ++x) row[x] = uint16_t((q[3 * x + 2] << 10) | (q[3 * x + 1] << 5) | q[3 * x]);
}

}  // namespace

void dither_row15(const uint8_t* bgr, int n, int y, uint16_t* out) {
    uint16_t row[SCREEN_W];
    dither_row15_whole(bgr, jitter_row[y & 255], row);
    std::memcpy(out, row, size_t(n) * sizeof row[0]);
}

void get_bat_tganame(char* line) {
    auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
    const char* found = nullptr;
    for (const char* s = line; s[0] != '\0'; ++s) {
        if (s[0] == '-' && s[1] == 'o' && (s == line || blank(s[-1]))) {
            found = s + 2;
            break;
        }
    }
    if (found == nullptr) {
        line[0] = '\0';
        return;
    }
    size_t n = 0;
    while (found[n] != '\0' && !blank(found[n]) && found[n] != '\r' && found[n] != '\n') ++n;
    std::memmove(line, found, n);
    line[n] = '\0';
}

int rovbuild_main(int argc, char** argv) {
    pictype = 0;
    piclist = nullptr;
    framecount = 0;
    if (argc < 2) {
        usage_rovbuild();
        return 1;
    }
    const char* arg = argv[1];
    const char* listname = nullptr;
    if (arg[0] == '@') {
        pictype = PICTYPE_LIST;
        listname = arg + 1;
    } else if (arg[0] != '\0' && (arg[1] == 'p' || arg[1] == 'P')) {
        pictype = PICTYPE_BATCH;
        listname = arg + 2;
    } else {
        dos::printf("\nInvalid argument...\n");
        return 1;
    }
    piclist = dos::fopen(listname, "r");
    if (piclist == nullptr) {
        dos::printf("\n can't open input file %s!\n", listname);
        return 1;
    }
    uint8_t* modes = driver_dir(argv[0]);
    if (modes == nullptr || modes[MODE_640X480X32K] == 0) {
        dos::printf("\n Your graphics card does not support 640x480x32k!\n");
        dos::fclose(piclist);
        return 1;
    }
    set_graphics(MODE_640X480X32K);
    jitter_init();

    char line[BATCH_LINE_SIZE];
    char text[BATCH_LINE_SIZE];
    char outname[MAXPATH];
    bool recording = false;
    bool cancel = false;
    int exit_code = 0;
    int lineno = 0;
    char message[MAXPATH + 256] = "";
    char why[MAXPATH + 128];
    for (;;) {
        NameResult nr = pictype == PICTYPE_LIST ? read_line(line, LIST_LINE_SIZE) : read_line(line, BATCH_LINE_SIZE);
        if (line_failed(nr, listname, message, sizeof message, cancel)) {
            exit_code = 1;
            break;
        }
        if (nr == NAME_END) break;
        ++lineno;
        std::memcpy(text, line, sizeof text);
        if (pictype == PICTYPE_BATCH) get_bat_tganame(line);
        if (line[0] == '\0') {
            warn_input_end(listname, lineno, text);
            break;
        }
        int fd = dos::open(line, dos::O_RDONLY_ | dos::O_BINARY_);
        if (fd < 0) {
            dos::fprintf(err_stream(), "\n warning: can't open targa file %s; the animation ends here.\n", line);
            break;
        }
        DrawResult dr = draw_targa(fd, line, why, sizeof why);
        dos::close(fd);
        if (dr == READ_ERROR) {
            // A file that cannot be read is a failure, not the end of the input: nothing is made.
            std::snprintf(message, sizeof message, "\n %s: no animation made!\n", why);
            exit_code = 1;
            cancel = true;
            break;
        }
        if (dr != DRAWN) {
            dos::fprintf(err_stream(), "\n warning: %s; the animation ends here.\n", why);
            break;
        }
        ++framecount;
        if (framecount == 1) {
            char drive[MAXDRIVE], dir[MAXDIR], name[MAXFILE], ext[MAXEXT];
            splitpath(line, drive, dir, name, ext);
            makepath(outname, "", ".", name, ".ROV");
            // The animation goes into the current directory: a first image of that very name
            // (in the current directory, given without a drive) would be overwritten by it.
            const bool here = drive[0] == '\0' && (dir[0] == '\0' || same_path(dir, ".\\"));
            if (here && same_path(ext, ".ROV")) {
                std::snprintf(message, sizeof message, "\n %s would be overwritten by its own output!\n", line);
                exit_code = 1;
                break;
            }
        }
        if (!record_image(outname, recording, message, sizeof message)) {
            // A recording that failed is not kept: the earlier file of its name stays.
            exit_code = 1;
            cancel = true;
            break;
        }
    }
    dos::fclose(piclist);
    piclist = nullptr;
    if (!end_recording(outname, recording, exit_code != 0, cancel, message, sizeof message)) exit_code = 1;
    end_graphics();
    if (exit_code == 0 && framecount == 0) {
        std::snprintf(message, sizeof message, "\n no image converted: no animation made.\n");
        exit_code = 1;
    }
    if (message[0] != '\0') dos::fprintf(err_stream(), "%s", message);
    return exit_code;
}

// ---------------------------------------------------------------------------------------------
// stillbuild: one 640 x 480 Targa image into a 15-bit TIFF file, or a list of them into a ROV
// animation, drawn unchanged at the screen's top left corner.

namespace {

void usage_stillbuild() {
    dos::printf("STILLBUILD - POV ray tracer animation maker\n");
    dos::printf("usage: STILLBUILD <inputfile>\n");
    dos::printf("       if inputfile is a single .TGA file,\n");
    dos::printf("       program creates a .TIF 15-bit color file\n");
    dos::printf("       if inputfile begins with @, inputfile\n");
    dos::printf("       should be an ASCII file listing  TGA files\n");
    dos::printf("       to be made into a 15-bit .ROV file, one file\n");
    dos::printf("       on each line of the ASCII file.\n");
}

// The output name: the image's drive, directory and base name with `ext`.
void output_name(char* out, const char* image, const char* ext) {
    char drive[MAXDRIVE], dir[MAXDIR], name[MAXFILE], oldext[MAXEXT];
    splitpath(image, drive, dir, name, oldext);
    makepath(out, drive, dir, name, ext);
}


// Reads the header and 480 rows of 640 pixels from an open file and draws them at (0, 0). `why`
// says why an image was not drawn.
DrawResult draw_still(int fd, const char* name, char* why, size_t size) {
    uint8_t hdr[TGA_HEADER_SIZE];
    DrawResult dr = read_targa_header(fd, name, hdr, why, size);
    if (dr != DRAWN) return dr;
    if (rov_get16(hdr + TGA_XSIZE) != SCREEN_W || rov_get16(hdr + TGA_YSIZE) != SCREEN_H) {
        std::snprintf(why, size, "%s is not a 640x480 image", name);
        return WRONG_SIZE;
    }
    ReadResult got = READ_WHOLE;
    for (int y = 0; y < SCREEN_H && got != READ_FAILED; ++y) {
        ReadResult r = read_full(fd, scan24, sizeof scan24);
        if (r > got) got = r;
        for (int x = 0; x < SCREEN_W; ++x) scan16[x] = targa_pixel15(scan24 + x * 3);
        gr_library(GR_MOVE_TO, 0, y);
        gr_library(GR_WRITE_ROW, scan16, SCREEN_W);
    }
    if (got == READ_FAILED) {
        std::snprintf(why, size, "error reading targa file %s", name);
        return READ_ERROR;
    }
    if (got == READ_SHORT)
        dos::fprintf(err_stream(), "\n warning: %s is shorter than 640x480 pixels; missing pixels are black.\n", name);
    return DRAWN;
}

}  // namespace

int stillbuild_main(int argc, char** argv) {
    pictype = 0;
    piclist = nullptr;
    framecount = 0;
    if (argc < 2) {
        usage_stillbuild();
        return 1;
    }
    const char* arg = argv[1];
    const char* listname = nullptr;
    if (arg[0] == '@') {
        pictype = PICTYPE_LIST;
        listname = arg + 1;
        piclist = dos::fopen(listname, "r");
        if (piclist == nullptr) {
            dos::printf("\n can't open input file %s!\n", listname);
            return 1;
        }
    } else {
        pictype = PICTYPE_SINGLE;
    }
    uint8_t* modes = driver_dir(argv[0]);
    if (modes == nullptr || modes[MODE_640X480X32K] == 0) {
        dos::printf("\n Your graphics card does not support 640x480x32k!\n");
        if (piclist) dos::fclose(piclist);
        return 1;
    }
    set_graphics(MODE_640X480X32K);

    char line[LIST_LINE_SIZE];
    char outname[MAXPATH];
    bool recording = false;
    bool cancel = false;
    int exit_code = 0;
    int lineno = 0;
    char message[2 * MAXPATH + 256] = "";
    bool message_to_stdout = false;
    char why[MAXPATH + 128];
    auto fail = [&](int code) { exit_code = code; };
    for (;;) {
        const char* name = arg;
        if (pictype == PICTYPE_LIST) {
            NameResult nr = read_line(line, LIST_LINE_SIZE);
            if (line_failed(nr, listname, message, sizeof message, cancel)) {
                fail(1);
                break;
            }
            if (nr == NAME_END) break;
            ++lineno;
            if (line[0] == '\0') {
                warn_input_end(listname, lineno, line);
                break;
            }
            name = line;
        }
        int fd = dos::open(name, dos::O_RDONLY_ | dos::O_BINARY_);
        if (fd < 0) {
            if (pictype == PICTYPE_SINGLE) {
                std::snprintf(message, sizeof message, "couldn't open targa file %s\n", arg);
                message_to_stdout = true;
                fail(1);
            } else {
                dos::fprintf(err_stream(), "\n warning: can't open targa file %s; the animation ends here.\n", name);
            }
            break;
        }
        // An image that exists is never overwritten by the file made from it.
        if (pictype == PICTYPE_SINGLE || framecount == 0) {
            output_name(outname, name, pictype == PICTYPE_LIST ? ".ROV" : ".TIF");
            if (same_path(outname, name)) {
                dos::close(fd);
                std::snprintf(message, sizeof message, "\n %s would be overwritten by its own output!\n", name);
                fail(1);
                break;
            }
        }
        DrawResult dr = draw_still(fd, name, why, sizeof why);
        dos::close(fd);
        if (dr == READ_ERROR) {
            // A file that cannot be read is a failure, not the end of the input: nothing is made.
            std::snprintf(message, sizeof message, "\n %s: no %s made!\n", why,
                          pictype == PICTYPE_SINGLE ? "TIFF file" : "animation");
            cancel = true;
            fail(1);
            break;
        }
        if (dr != DRAWN) {
            if (pictype == PICTYPE_SINGLE) {
                std::snprintf(message, sizeof message, "\n %s!\n", why);
                fail(1);
            } else {
                dos::fprintf(err_stream(), "\n warning: %s; the animation ends here.\n", why);
            }
            break;
        }
        ++framecount;
        if (pictype == PICTYPE_SINGLE) {
            int r = SaveTIFF(outname);
            if (r != 0 && disk_full_noted()) {
                std::snprintf(message, sizeof message, "\n disk full while writing %s\n", outname);
                fail(1);
            } else if (r != 0) {
                std::snprintf(message, sizeof message, "\n can't save %s (TIFF error %d)!\n", outname, r);
                fail(1);
            }
            dos::getch();
            break;
        }
        if (!record_image(outname, recording, message, sizeof message)) {
            fail(1);
            cancel = true;
            break;
        }
    }
    if (piclist) dos::fclose(piclist);
    piclist = nullptr;
    if (!end_recording(outname, recording, exit_code != 0, cancel, message, sizeof message)) fail(1);
    end_graphics();
    if (exit_code == 0 && framecount == 0) {
        std::snprintf(message, sizeof message, "\n no image converted: no file made.\n");
        fail(1);
    }
    if (message[0] != '\0') dos::fprintf(message_to_stdout ? dos::stdout_file() : err_stream(), "%s", message);
    return exit_code;
}
