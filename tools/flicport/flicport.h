// flicport: converts flic animations (FLI and FLC) into ROV animations and, with -r, ROV animations
// into flic files. Both roads go through the screen: the source is drawn frame by frame through the
// display driver and the target is made from what the screen shows.
//
// Modules, in reading order:
//   flicread.cpp   the flic reader: frames, colour and black chunks, the image-chunk decoders
//   flicwrite.cpp  the flic writer: first frame, delta frames, the ring frame, the header
//   flicport.cpp   the program: command line, the two conversion roads, messages and exit codes
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

// ---------------------------------------------------------------------------------------------
// The flic format (little-endian throughout).

constexpr uint16_t FLI_MAGIC = 0xAF11;   // 320 x 200, speed in 1/70 s
constexpr uint16_t FLC_MAGIC = 0xAF12;   // any size, speed in milliseconds
constexpr uint16_t FLIC_FRAME_TYPE = 0xF1FA;
constexpr unsigned FLIC_HEADER_SIZE = 128;
constexpr unsigned FLIC_FRAME_HEADER_SIZE = 16;
constexpr unsigned FLIC_CHUNK_HEADER_SIZE = 6;
constexpr unsigned FLIC_PALETTE_BYTES = 768;

// Offsets in the 128-byte file header.
constexpr unsigned FH_SIZE = 0, FH_MAGIC = 4, FH_FRAMES = 6, FH_WIDTH = 8, FH_HEIGHT = 10,
                   FH_DEPTH = 12, FH_FLAGS = 14, FH_SPEED = 16;
// Header flags: 2 while the file is written, 3 once it is complete.
constexpr uint16_t FLIC_FLAGS_OPEN = 2;
constexpr uint16_t FLIC_FLAGS_COMPLETE = 3;

// Chunk types.
enum FlicChunk : uint16_t {
    FLIC_COLOR_256 = 4,
    FLIC_DELTA_FLC = 7,
    FLIC_COLOR_64 = 11,
    FLIC_DELTA_FLI = 12,
    FLIC_BLACK = 13,
    FLIC_BYTE_RUN = 15,
    FLIC_COPY = 16,
};

// ---------------------------------------------------------------------------------------------
// Reader. Frames are drawn through the display driver in a 256-colour mode at least as large as
// the flic; the flic's pixel (0, 0) is the screen's top-left corner.

// The flic being read: its size from the header (set by the program before the first frame).
extern uint16_t flic_width, flic_height;
// The flic palette (R, G, B 0-255); a colour chunk changes only the entries it carries.
extern uint8_t flic_palette[FLIC_PALETTE_BYTES];
// Clears the palette: every file starts from black.
void reset_flic_palette();

// Reads and draws the next frame: 0 done, -1 read error, end of file, a corrupted frame or no
// memory.
int ReadFlicFrame(dos::FILE* fp);
// One image chunk each, the stream behind the chunk header and `end` the chunk's end (file
// offset): 0, or -1.
int decode_brun(dos::FILE* fp, long end);
int decode_copy(dos::FILE* fp, long end);
int decode_lc(dos::FILE* fp, long end);
int decode_delta_flc(dos::FILE* fp, long end);

// ---------------------------------------------------------------------------------------------
// Writer. One flic at a time: the file, its buffer, the header and the stores are module state.

// CreateFlic results.
constexpr int FLIC_NO_MEMORY = 1;
constexpr int FLIC_NO_FILE = 2;
constexpr int FLIC_WRITE_FAILED = 3;
// Frames wider than this many bytes of a 320 x 200 FLI chunk are stored as a COPY chunk instead.
constexpr long FLI_COPY_LIMIT = 60000;
constexpr unsigned FLIC_OUT_BUFFER = 4096;
// Store mask of the two image stores: expanded memory, extended memory, swap file.
constexpr uint16_t FLIC_STORE_MASK = 0x0B;

// Creates the file and writes the header and frame 1 from the screen. The file is written under a
// temporary name beside `path` and takes that name at a successful CloseFlic.
int CreateFlic(const char* path);
// Header speed from a ROV delay (1/70 s units): the delay for FLI, milliseconds for FLC.
void SetFlicSpeed(int delay);
// Encodes the screen as the next frame: 0, or 1.
int WriteFlicFrame();
// Writes the ring frame, completes the header and closes the file: 0, or 1.
int CloseFlic();
// Ends a flic that will not be completed: the file is removed (an earlier file of the name is
// kept) and the stores are freed.
void CancelFlic();

// Internals of the writer, exposed for the tests of the line coder.
void flic_reset_output();
int flic_put_byte(int fd, uint8_t value);
int flic_put_word(int fd, uint16_t value);
int flic_flush(int fd);

// Codes one delta line of `count` units (pixels for FLI, pixel pairs for FLC) into `out`
// (capacity bytes): `xor_units` non-zero where the unit changed, `units` the new values.
// Returns the packet count, or -1 when the line does not fit or the coder fails.
int encode_flic_line(const uint16_t* xor_units, const uint16_t* units, int count, bool flc,
                     uint8_t* out, unsigned capacity, unsigned* length);
// Codes one byte-run line of `count` pixels into `out`; returns the packet count, or -1 when the
// line does not fit.
int encode_brun_line(const uint16_t* row, int count, uint8_t* out, unsigned capacity, unsigned* length);

// ---------------------------------------------------------------------------------------------
// Program.

void print_usage();
int flic_to_rov(const char* name);
int rov_to_flic(const char* name);
int flicport_main(int argc, char** argv);
