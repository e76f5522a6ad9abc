// The DOS animation reader: the start and end of the player, opening, loading with its memory
// strategy (one conventional cache block, the EMS cache behind a staging window, or streaming from
// the file), the key frame, the delta index and the buffered reader everything is read through.
#include "drawkit/player.h"

#include <cstring>

#include "drawkit/ems.h"
#include "drawkit/globals.h"
#include "drawkit/sblaster.h"
#include "drawkit/slots.h"
#include "drawkit/voc.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

PlayerState player;

namespace {

// ---------------------------------------------------------------------------------------------
// Module state beside `player`: the read buffer and the cache's write position.
struct Reader {
    uint8_t buf[PLAY_READ_BUFFER];
    unsigned count = PLAY_READ_BUFFER;
    unsigned pos = PLAY_READ_BUFFER;
    int fd = -1;
};
Reader reader;

struct Cache {
    uint8_t* wp = nullptr;        // write pointer (the window runs from player.window to here)
    uint8_t* end = nullptr;       // end of the block
    bool ems = false;             // the block is the EMS staging window
    uint32_t ems_offset = 0;      // running offset in the EMS handle
    uint32_t ems_size = 0;        // bytes of the EMS allocation
    uint32_t palette_bytes = 0;   // palettes stored in the block
};
Cache cache;

void reset_state() {
    player = PlayerState{};
    player.ems_handle = -1;
    player.cur_loop = LoopDescriptor{};
    reader.count = reader.pos = PLAY_READ_BUFFER;
    reader.fd = -1;
    cache = Cache{};
}

[[maybe_unused]] const bool registered = [] {
    pc::Machine::on_reset(reset_state);
    reset_state();
    return true;
}();

LoopDescriptor no_loop() { return LoopDescriptor{0, -1, 0, 0}; }

// Chunk 10's body into `loop`: 0, or the result for the field at which the file ended.
int read_loop(LoopDescriptor& loop) {
    long flags = get_word();
    if (flags < 0) return ROV_PRO_EOF_LOOP_FLAGS;
    long target = get_word();
    if (target < 0) return ROV_PRO_EOF_LOOP_TARGET;
    loop.flags = uint16_t(flags);
    loop.target = int16_t(uint16_t(target));
    if (flags & LOOP_JUMP) {
        long jump = get_word();
        if (jump < 0) return ROV_PRO_EOF_LOOP_JUMP;
        loop.jump = uint16_t(jump);
    }
    if (flags & LOOP_COUNT) {
        long count = get_word();
        if (count < 0) return ROV_PRO_EOF_LOOP_COUNT;
        loop.count = uint16_t(count);
    }
    return 0;
}

// Chunks 7 and 13 begin with a byte that must be 0.
int read_zero_byte() {
    int b = get_byte();
    if (b < 0) return ROV_PRO_EOF_BODY;
    return b != 0 ? ROV_PRO_BAD_FIRST : 0;
}

// Chunk 7's body (after its first byte): volume and pan.
int read_volume_pan(uint8_t& volume, uint8_t& pan) {
    if (int r = read_zero_byte()) return r;
    int v = get_byte();
    if (v < 0) return ROV_PRO_EOF_BODY;
    int p = get_byte();
    if (p < 0) return ROV_PRO_EOF_BODY;
    volume = uint8_t(v);
    pan = uint8_t(p);
    return 0;
}

// Chunk 13's body: the slot and the repeat count.
int read_sound_repeat(int16_t& sound, uint16_t& repeat) {
    if (int r = read_zero_byte()) return r;
    int s = get_byte();
    if (s < 0) return ROV_PRO_EOF_SLOT;
    int n = get_byte();
    if (n < 0) return ROV_PRO_EOF_REPEAT;
    sound = int16_t(s);
    repeat = uint16_t(n);
    return 0;
}

// A palette chunk's count and triples over `out`, which holds the palette in force before: the
// chunk replaces its entries 0 to count-1 and the rest stay. A missing triple byte reads as 0FFh.
// False when the file ends at the count.
bool read_palette(uint8_t* out) {
    int count = get_byte();
    if (count < 0) return false;
    unsigned n = 3u * unsigned(count ? count : 256);
    for (unsigned i = 0; i < n; ++i) out[i] = uint8_t(get_byte());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Cache writing.

// Copies the window into the EMS handle and empties it; false when the copy would pass the EMS
// allocation or the driver fails it.
bool ems_flush() {
    uint32_t used = uint32_t(cache.wp - player.window);
    if (used == 0) return true;
    uint32_t moved = (used + 1) & ~1u;   // the copy moves words
    if (uint64_t(cache.ems_offset) + moved > cache.ems_size) return false;
    int failed = 0;
    EMSCopy(moved, player.ems_handle, cache.ems_offset, 0, ems_far(player.window), &failed);
    if (failed) return false;
    cache.ems_offset += used;
    player.ems_free -= used;
    cache.wp = player.window;
    player.window_left = uint32_t(cache.end - cache.wp);
    return true;
}

// Appends one byte to the cache; false when there is no room.
bool put(int value) {
    if (cache.wp == cache.end) {
        if (!cache.ems || !ems_flush() || cache.wp == cache.end) return false;
    }
    *cache.wp++ = uint8_t(value);
    --player.window_left;
    return true;
}

// The cache for this delta: nothing is cached when streaming.
struct Sink {
    bool stream;
    bool put(int value) const { return stream || ::put(value); }
};

// Reads `n` bytes of chunk data into the cache: 0, IDX_EOF_DATA or `no_room`.
int copy_data(const Sink& sink, uint32_t n, int eof, int no_room) {
    for (uint32_t i = 0; i < n; ++i) {
        int b = get_byte();
        if (b < 0) return eof;
        if (!sink.put(b)) return no_room;
    }
    return 0;
}

// Stores a full palette at the write position. Bytes of the delta cached before it move up behind
// it, so that the delta's cached bytes stay together after the palettes; the window starts behind
// the palette. NULL when there is no room.
uint8_t* store_palette() {
    // In the EMS cache the bytes waiting in the window can go to EMS first to make room.
    if (uint32_t(cache.end - cache.wp) < PLAY_PALETTE_BYTES && cache.ems && !ems_flush()) return nullptr;
    if (uint32_t(cache.end - cache.wp) < PLAY_PALETTE_BYTES) return nullptr;
    uint8_t* at = player.window;
    std::memmove(at + PLAY_PALETTE_BYTES, at, size_t(cache.wp - at));
    player.window = at + PLAY_PALETTE_BYTES;
    cache.wp += PLAY_PALETTE_BYTES;
    player.window_left = uint32_t(cache.end - cache.wp);
    cache.palette_bytes += PLAY_PALETTE_BYTES;
    return at;
}

// Row delta (chunk 9), cached byte for byte by its grammar.
int index_row_delta(const Sink& sink, unsigned colors) {
    if (!sink.put(CH_ROW_DELTA)) return IDX_ROW_NO_ROOM_TYPE;
    const bool words = colors > 256;
    for (;;) {
        long w = get_word();
        if (w < 0) return 0;   // the file ends at a row word: as if it were the 0 word
        if (!sink.put(int(w & 0xFF)) || !sink.put(int(w >> 8))) return IDX_ROW_NO_ROOM_WORD;
        int16_t word = int16_t(uint16_t(w));
        if (word == 0) return 0;
        if (word < 0) continue;
        for (int p = 0; p < word; ++p) {
            int skip = get_byte();
            if (skip < 0) return IDX_ROW_EOF_PACKET;
            int c = get_byte();
            if (c < 0) return IDX_ROW_EOF_PACKET;
            if (!sink.put(skip) || !sink.put(c)) return IDX_ROW_NO_ROOM_PACKET;
            uint32_t bytes;
            if (rd_is_run(uint8_t(c))) bytes = words ? 2 : 1;
            else if (colors > 256) bytes = 2u * unsigned(c);
            else if (colors == 256) bytes = unsigned(c);
            else bytes = (unsigned(c) + 1) / 2;
            if (int r = copy_data(sink, bytes, IDX_ROW_EOF_PACKET, IDX_ROW_NO_ROOM_VALUES)) return r;
        }
    }
}

// Linear delta (chunk 0): the type byte, the offset and the count are cached, then the data.
int index_linear_delta(const Sink& sink, unsigned colors) {
    uint8_t head[7] = {CH_LINEAR_DELTA};
    for (int i = 1; i < 7; ++i) {
        int b = get_byte();
        if (b < 0) return IDX_EOF_LINEAR_COUNT;
        head[i] = uint8_t(b);
    }
    for (uint8_t b : head)
        if (!sink.put(b)) return IDX_NO_ROOM_LINEAR;
    uint32_t n = rov_get16(head + 5);
    uint32_t bytes = colors > 256 ? 2 * n : colors == 256 ? n : (n + 1) / 2;
    return copy_data(sink, bytes, IDX_EOF_DATA, IDX_NO_ROOM_DATA);
}

// Marks entry `e` done at its end byte: where its bytes are.
int finish_entry(const Sink& sink, FrameIndexEntry& e, uint32_t ems_start) {
    if (sink.stream) {
        e.storage = PLAY_COPY;
        e.streamed = 1;
        e.location = nullptr;
        return 0;
    }
    if (!put(CH_END)) return IDX_NO_ROOM_END;
    if (!cache.ems) {
        e.location = player.window;
        e.storage = PLAY_IN_MEMORY;
        player.window = cache.wp;
        return 0;
    }
    if (!ems_flush()) return IDX_NO_ROOM_END;
    e.storage = int16_t(ems_start / EMS_PAGE_SIZE);
    e.location = static_cast<uint8_t*>(pc::MK_FP(player.ems_frame, uint16_t(ems_start % EMS_PAGE_SIZE)));
    return 0;
}

void free_block() {
    if (!player.block_seg) return;
    pc::Regs r;
    r.ax = 0x4900;
    r.es = player.block_seg;
    pc::int86(0x21, r);
    player.block_seg = 0;
    player.block_size = 0;
    player.window = nullptr;
    player.window_left = 0;
    cache = Cache{};
}

void free_ems() {
    if (player.ems_handle == -1) return;
    EMSFree(player.ems_handle);
    player.ems_handle = -1;
    player.ems_free = 0;
}

// Takes the largest free DOS block whole as the cache block; false when that fails.
bool take_cache_block() {
    pc::Regs r;
    r.ax = 0x4800;
    r.bx = 0xFFFF;
    pc::int86(0x21, r);
    uint16_t paras = 0xFFFF, seg = r.ax;
    if (r.carry()) {
        // Refused: BX holds the largest free block, which is then taken.
        paras = r.bx;
        if (paras == 0) return false;
        pc::Regs a;
        a.ax = 0x4800;
        a.bx = paras;
        pc::int86(0x21, a);
        if (a.carry()) return false;
        seg = a.ax;
    }
    player.block_seg = seg;
    player.block_size = uint32_t(paras) * 16;
    player.window = static_cast<uint8_t*>(pc::MK_FP(seg, 0));
    player.window_left = player.block_size;
    cache.wp = player.window;
    cache.end = player.window + player.block_size;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The buffered reader.

void set_read_file(int fd) {
    reader.fd = fd;
    reader.count = reader.pos = PLAY_READ_BUFFER;
}

int get_byte() {
    if (reader.pos == reader.count) {
        int n = dos::read(reader.fd, reader.buf, PLAY_READ_BUFFER);
        if (n <= 0) {
            reader.count = reader.pos = PLAY_READ_BUFFER;
            return -1;
        }
        reader.count = unsigned(n);
        reader.pos = 0;
    }
    return reader.buf[reader.pos++];
}

long get_word() {
    int lo = get_byte();
    if (lo < 0) return -1;
    int hi = get_byte();
    if (hi < 0) return -1;
    return long(lo) | (long(hi) << 8);
}

long read_tell(int fd) {
    long at = dos::lseek(fd, 0, dos::SEEK_CUR_);
    if (at < 0) return -1;
    return at + long(reader.pos) - long(reader.count);
}

long read_seek(int fd, long offset) {
    reader.count = reader.pos = PLAY_READ_BUFFER;
    return dos::lseek(fd, offset, dos::SEEK_SET_);
}

int read_huge(int fd, uint8_t* buffer, long count) {
    constexpr long kPiece = 65280;
    while (count > 0) {
        unsigned piece = unsigned(count < kPiece ? count : kPiece);
        if (dos::read(fd, buffer, piece) != int(piece)) return 1;
        buffer += piece;
        count -= long(piece);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Start and end.

int InitPlayer(int port, int irq, int dma) {
    if (!sound_slots) sound_slots = static_cast<VocSound**>(dos::calloc(SOUND_SLOTS, sizeof(VocSound*)));
    return SbInit(port, irq, dma, int(PLAY_READ_BUFFER));
}

int DeInitPlayer() { return SbShutdown(); }

// ---------------------------------------------------------------------------------------------
// Opening.

int OpenAnimation(const char* name, PlayRecord* rec) {
    if (!rec) return OPEN_NO_FILE;
    // The record is the caller's: nothing in it is ours until it is filled here, so a later
    // CloseAnimation frees and closes only what this reader made.
    *rec = PlayRecord{};
    rec->header.magic = 0;
    rec->fd = -1;
    rec->first.sound = -1;
    rec->first.event = -1;
    rec->first.loop = no_loop();
    if (!sound_slots) return OPEN_NO_PLAYER;

    splitpath(name, anim_drive, anim_dir, player.name, player.ext);
    if (!player.ext[0]) std::strcpy(player.ext, ".rov");
    makepath(player.path, anim_drive, anim_dir, player.name, player.ext);

    int fd = dos::open(player.path, dos::O_RDONLY_ | dos::O_BINARY_);
    if (fd < 0) return OPEN_NO_FILE;
    rec->fd = int16_t(fd);

    uint8_t h[ROV_HEADER_SIZE];
    auto fail = [&](int result) {
        dos::close(fd);
        rec->fd = -1;
        return result;
    };
    if (dos::read(fd, h, ROV_HEADER_SIZE) != int(ROV_HEADER_SIZE)) return fail(OPEN_SHORT);
    const uint8_t version = h[3];
    if (version < 3 || version > 6) return fail(OPEN_BAD_VERSION);
    // The format module reads the fields of every version. The magic word is refused only by
    // stepping, so the module is shown the format's own and the file's is kept.
    uint8_t fields[ROV_HEADER_SIZE];
    std::memcpy(fields, h, sizeof fields);
    rov_put16(fields, ROV_MAGIC);
    AnimationHeader& hd = rec->header;
    const int prologue = rov_parse_header(fields, sizeof fields, hd);
    if (prologue < 0) return fail(OPEN_SHORT);
    hd.magic = rov_get16(h);
    if (dos::lseek(fd, prologue, dos::SEEK_SET_) != prologue) return fail(OPEN_SHORT);
    hd.delay = rov_header_delay(hd.delay);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Loading.

int LoadAnimation(PlayRecord* rec, int flags) {
    // The key frame is drawn through the driver of the animation's mode, set by the caller.
    if (!rec || !gr_library) return LOAD_PROLOGUE;
    player.cur_delay = rec->header.delay;
    player.cur_loop = no_loop();
    rec->filled = 0;

    // The index: N+E+1 entries, counted in 32 bits. Every delta takes at least one byte, so more
    // deltas than the file has bytes behind the header cannot be there.
    const uint32_t deltas = uint32_t(rec->header.frames) + rec->header.extra;
    long here = dos::lseek(rec->fd, 0, dos::SEEK_CUR_);
    long size = here < 0 ? -1 : dos::lseek(rec->fd, 0, dos::SEEK_END_);
    if (here < 0 || size < 0 || dos::lseek(rec->fd, here, dos::SEEK_SET_) != here) return LOAD_PROLOGUE;
    player.file_size = uint32_t(size);
    if (deltas > uint32_t(size - here)) return LOAD_NO_MEMORY;
    rec->index = static_cast<FrameIndexEntry*>(dos::calloc(deltas + 1, sizeof(FrameIndexEntry)));
    if (!rec->index) return LOAD_NO_MEMORY;

    if (read_first_frame(rec, flags) != 0) return LOAD_PROLOGUE;
    rec->cur = 0;

    if (!take_cache_block()) return LOAD_NO_MEMORY;
    player.ems_free = 0;
    const uint32_t data = rec->header.data_size;
    if (!(flags & PLAY_STREAM) && data > player.block_size && EMSExists()) {
        uint32_t avail = EMSAvail();
        if (data <= avail) {
            player.ems_handle = EMSAllocate(avail);
            if (player.ems_handle == -1) {
                player.ems_free = 0;
            } else {
                player.ems_free = avail;
                player.ems_frame = EMSFrame();
                cache.ems = true;
                cache.ems_size = avail;
            }
        }
    }
    int stream = (flags & PLAY_STREAM) || (data > player.block_size && data > player.ems_free) ? 1 : 0;

    if (index_frames(rec, stream) != 0) {
        // The EMS cache goes, so the entries indexed so far cannot be stepped onto either.
        free_ems();
        cache.ems = false;
        rec->filled = 0;
        return LOAD_INDEX;
    }
    if (!stream) {
        dos::close(rec->fd);
        rec->fd = -1;
    }
    return 0;
}

int read_first_frame(PlayRecord* rec, int flags) {
    set_read_file(rec->fd);
    FrameIndexEntry& f = rec->first;
    f.sound = -1;
    f.event = -1;
    f.delay = rec->header.delay;
    f.volume = ROV_VOLUME_FULL;
    f.pan = ROV_PAN_CENTRE;
    f.repeat = 1;
    f.palette = nullptr;
    f.loop = no_loop();
    SetSoundVolume(ROV_VOLUME_FULL);
    SetSoundPan(ROV_PAN_CENTRE);

    // The palette in force: the screen's. Without flag 8 the key frame is drawn under a black
    // palette and the screen's waits in the record.
    std::memset(rec->palette, 0, sizeof rec->palette);
    if (info.colors <= 256) {
        for (unsigned i = 0; i < info.colors; ++i)
            gr_library(GR_GET_PALETTE_ENTRY, int(i), &rec->palette[3 * i], &rec->palette[3 * i + 1],
                       &rec->palette[3 * i + 2]);
        if (!(flags & PLAY_SHOW_PALETTE)) {
            static const uint8_t black[PLAY_PALETTE_BYTES] = {};
            gr_library(GR_SET_PALETTE, black);
        }
    }

    for (;;) {
        int type = get_byte();
        switch (type) {
        case -1:
            return 0;
        case CH_END:
            player.cur_loop = f.loop;
            return 0;
        case CH_PALETTE: {
            // One full palette for image 0, also when the file holds several palette chunks.
            if (!f.palette) f.palette = static_cast<uint8_t*>(dos::malloc(PLAY_PALETTE_BYTES));
            if (!f.palette) return 1;
            std::memcpy(f.palette, rec->palette, PLAY_PALETTE_BYTES);
            if (!read_palette(f.palette)) return 1;
            if (flags & PLAY_SHOW_PALETTE) gr_library(GR_SET_PALETTE, f.palette);
            std::memcpy(rec->palette, f.palette, PLAY_PALETTE_BYTES);
            break;
        }
        case CH_KEY_FRAME:
            player.cur_loop = f.loop;
            return draw_key_frame();
        case CH_SOUND_FILE: {
            int slot = get_byte();
            if (slot < 0) return 1;
            size_t n = 0;
            while (n < ROV_SOUND_NAME_MAX) {
                int b = get_byte();
                player.sound_name[n++] = char(uint8_t(b));
                if (b == 0) break;
            }
            player.sound_name[n] = '\0';
            LoadSlotSound(player.sound_name, slot);
            break;
        }
        case CH_SOUND: {
            int channel = get_byte();
            if (channel < 0) return ROV_PRO_EOF_BODY;
            if (channel != 0) return ROV_PRO_BAD_FIRST;
            int slot = get_byte();
            if (slot < 0) return ROV_PRO_EOF_SLOT;
            f.sound = int16_t(slot);
            f.repeat = 1;
            break;
        }
        case CH_VOLUME_PAN:
            if (int r = read_volume_pan(f.volume, f.pan)) return r;
            SetSoundVolume(f.volume);
            SetSoundPan(f.pan);
            break;
        case CH_LOOP:
            if (int r = read_loop(f.loop)) return r;
            break;
        case CH_EVENT: {
            int v = get_byte();
            if (v < 0) return ROV_PRO_EOF_EVENT;
            f.event = int16_t(v);
            break;
        }
        case CH_SOUND_REPEAT:
            if (int r = read_sound_repeat(f.sound, f.repeat)) return r;
            break;
        case CH_TITLE: {
            size_t n = 0;
            for (int b = get_byte(); b > 0; b = get_byte())
                if (n < ROV_TITLE_KEEP) rec->title[n++] = char(b);
            rec->title[n] = '\0';
            break;
        }
        default:
            return ROV_PRO_BAD_TYPE;
        }
    }
}

int draw_key_frame() {
    long w = get_word();
    if (w < 0) return 1;
    long h = get_word();
    if (h < 0) return 1;
    // The rows are written from (0, 0): a frame larger than the screen cannot be shown.
    if (w > long(info.maxx) + 1 || h > long(info.maxy) + 1) return 1;
    auto* row = static_cast<uint16_t*>(dos::calloc(size_t(w ? w : 1), sizeof(uint16_t)));
    if (!row) return 1;
    const bool words = info.colors > 256;
    auto element = [&]() -> long { return words ? get_word() : long(get_byte()); };
    int result = 0;
    gr_library(GR_SET_WRITE_MODE, GR_REPLACE);
    for (long y = 0; y < h && result == 0; ++y) {
        long x = 0;
        while (x < w) {
            long count = element();
            if (count < 0) {
                result = 1;
                break;
            }
            unsigned c = unsigned(count) & 0xFF;
            if (kf_is_run(uint16_t(count))) {
                long v = element();
                long n = 257 - long(c);
                if (v < 0 || x + n > w) {
                    result = 1;
                    break;
                }
                for (long i = 0; i < n; ++i) row[x++] = uint16_t(v);
            } else if (count < 0x80) {
                long n = long(c) + 1;
                if (x + n > w) {
                    result = 1;
                    break;
                }
                for (long i = 0; i < n; ++i) {
                    long v = element();
                    if (v < 0) {
                        result = 1;
                        break;
                    }
                    row[x++] = uint16_t(v);
                }
                if (result) break;
            }
            // A word of 80h or more whose low byte has bit 7 clear adds no pixels.
        }
        if (result) break;
        gr_library(GR_MOVE_TO, 0, int(y));
        gr_library(GR_WRITE_ROW, row, int(w));
    }
    dos::free(row);
    return result;
}

int index_frames(PlayRecord* rec, int stream) {
    const uint32_t deltas = uint32_t(rec->header.frames) + rec->header.extra;
    const unsigned colors = info.colors;
    const Sink sink{stream != 0};
    // The palette in force before the first palette chunk of the deltas.
    uint8_t* base = rec->palette;
    uint8_t* cur_palette = rec->first.palette;
    uint16_t cur_delay = rec->header.delay;
    uint8_t cur_volume = rec->first.volume, cur_pan = rec->first.pan;
    int result = 0;

    bool ended = false;
    for (uint32_t i = 0; i < deltas && result == 0 && !ended; ++i) {
        FrameIndexEntry& e = rec->index[i];
        long at = read_tell(rec->fd);
        e.offset = uint32_t(at < 0 ? 0 : at);
        e.palette = cur_palette;
        e.delay = cur_delay;
        e.sound = -1;
        e.repeat = 1;
        e.volume = cur_volume;
        e.pan = cur_pan;
        e.event = -1;
        e.loop = no_loop();
        const uint32_t ems_start = cache.ems_offset;
        bool done = false;
        while (!done && result == 0) {
            int type = get_byte();
            switch (type) {
            case -1:
                // The file ends where a chunk type is expected: indexing ends here, with success,
                // and this entry and the later ones stay unfilled.
                ended = done = true;
                break;
            case CH_LINEAR_DELTA:
                result = index_linear_delta(sink, colors);
                break;
            case CH_END:
                result = finish_entry(sink, e, ems_start);
                done = result == 0;
                break;
            case CH_PALETTE: {
                uint8_t* p = store_palette();
                if (!p) {
                    result = IDX_NO_ROOM_PALETTE;
                    break;
                }
                std::memcpy(p, cur_palette ? cur_palette : base, PLAY_PALETTE_BYTES);
                if (!read_palette(p)) {
                    result = IDX_EOF_PALETTE;
                    break;
                }
                e.palette = cur_palette = p;
                break;
            }
            case CH_DELAY: {
                long d = get_word();
                if (d < 0) {
                    result = IDX_EOF_DELAY;
                } else if (d == ROV_DELAY_HOLD) {
                    e.loop.flags |= LOOP_WAIT_CLICK | LOOP_WAIT_ENTER;
                    e.loop.target = int16_t(i + 2);
                } else {
                    e.delay = cur_delay = uint16_t(d);
                }
                break;
            }
            case CH_SOUND: {
                int channel = get_byte();
                if (channel < 0) {
                    result = IDX_EOF_CHANNEL;
                    break;
                }
                if (channel > 7) {
                    result = IDX_BAD_CHANNEL;
                    break;
                }
                int slot = get_byte();
                if (slot < 0) {
                    result = IDX_EOF_SOUND_SLOT;
                    break;
                }
                e.sound = int16_t(slot);
                e.repeat = 1;
                break;
            }
            case CH_VOLUME_PAN:
                result = read_volume_pan(e.volume, e.pan);
                if (result == 0) {
                    cur_volume = e.volume;
                    cur_pan = e.pan;
                }
                break;
            case CH_ROW_DELTA:
                result = index_row_delta(sink, colors);
                break;
            case CH_LOOP:
                result = read_loop(e.loop);
                break;
            case CH_EVENT: {
                int v = get_byte();
                if (v < 0) result = ROV_PRO_EOF_EVENT;
                else e.event = int16_t(v);
                break;
            }
            case CH_SOUND_REPEAT:
                result = read_sound_repeat(e.sound, e.repeat);
                break;
            default:
                result = IDX_BAD_TYPE;
                break;
            }
        }
        if (result == 0 && !ended) rec->filled = i + 1;
    }
    if (result != 0) return result;
    if (stream) {
        // The offset behind the last delta indexed, for the length of that delta's copy.
        long at = read_tell(rec->fd);
        rec->index[rec->filled].offset = uint32_t(at < 0 ? 0 : at);
        // The block keeps only the palettes.
        pc::Regs r;
        r.ax = 0x4A00;
        r.es = player.block_seg;
        r.bx = uint16_t((cache.palette_bytes + 16) / 16 + 1);
        pc::int86(0x21, r);
        if (!r.carry()) {
            player.block_size = uint32_t(r.bx) * 16;
            cache.end = static_cast<uint8_t*>(pc::MK_FP(player.block_seg, 0)) + player.block_size;
            player.window_left = uint32_t(cache.end - cache.wp);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Closing.

int CloseAnimation(PlayRecord* rec) {
    free_block();
    if (rec) {
        if (rec->fd >= 0) dos::close(rec->fd);
        rec->fd = -1;
        if (rec->first.palette) dos::free(rec->first.palette);
        rec->first.palette = nullptr;
        if (rec->index) dos::free(rec->index);
        rec->index = nullptr;
        rec->filled = 0;
    }
    free_ems();
    if (sound_slots) {
        for (int s = 0; s < SOUND_SLOTS; ++s) {
            if (sound_slots[s]) FreeVoc(sound_slots[s]);
            sound_slots[s] = nullptr;
        }
    }
    return 0;
}
