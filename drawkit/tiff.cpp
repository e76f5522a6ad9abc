// TIFF: the TIFF file module. The writer builds its directory in memory and writes it, sorted by
// tag, at close; the reader finds tags by binary search in each directory and pulls strip bytes
// through the file buffer.
#include "drawkit/tiff.h"

#include "drawkit/image_write.h"

#include "drawkit/buffer.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

#include <cstdlib>
#include <cstring>

namespace {

// Tags.
constexpr uint16_t TAG_SUBFILE_TYPE = 255;
constexpr uint16_t TAG_IMAGE_WIDTH = 256;
constexpr uint16_t TAG_IMAGE_LENGTH = 257;
constexpr uint16_t TAG_BITS_PER_SAMPLE = 258;
constexpr uint16_t TAG_COMPRESSION = 259;
constexpr uint16_t TAG_PHOTOMETRIC = 262;
constexpr uint16_t TAG_THRESHOLDING = 263;
constexpr uint16_t TAG_FILL_ORDER = 266;
constexpr uint16_t TAG_STRIP_OFFSETS = 273;
constexpr uint16_t TAG_SAMPLES_PER_PIXEL = 277;
constexpr uint16_t TAG_ROWS_PER_STRIP = 278;
constexpr uint16_t TAG_STRIP_BYTE_COUNTS = 279;
constexpr uint16_t TAG_MIN_SAMPLE_VALUE = 280;
constexpr uint16_t TAG_MAX_SAMPLE_VALUE = 281;
constexpr uint16_t TAG_PLANAR_CONFIG = 284;
constexpr uint16_t TAG_COLOR_MAP = 320;

// Field types.
constexpr uint16_t TYPE_BYTE = 1;
constexpr uint16_t TYPE_SHORT = 3;
constexpr uint16_t TYPE_LONG = 4;

constexpr int kEntryBytes = 12;
constexpr int kMaxEntries = 14;
constexpr int kMaxEdge = 32767;
constexpr int kPaletteBytes = 256 * 3;

struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint8_t value[4];  // the value itself (4 bytes or fewer) or the offset of the values
};

// The layout of one directory's image, as far as the reader needs it.
struct ImageInfo {
    int width = 0, height = 0;
    int samples = 1;
    int sample_bits[4] = {0, 0, 0, 0};
    int bits = 0;       // sum of the samples' bits
    unsigned colors = 0;
};

struct TiffState {
    // Writer.
    TiffEntry* entries = nullptr;
    int nentries = 0;
    uint8_t* row = nullptr;
    int bits = 0;             // bits per pixel written: k, or 15
    uint32_t data_offset = 0; // where the rows begin
    // Reader.
    uint32_t next_dir = 0;
    int width = 0, height = 0, rows_per_strip = 0, samples = 0, bits_per_pixel = 0, fill_order = 1;
    int sample_bits[4] = {0, 0, 0, 0};
    uint32_t* strips = nullptr;
    unsigned nstrips = 0;
    int cur = 0;              // the bit reader's current byte
    int avail = 0;            // its bits not yet used
    uint16_t mask = 0;        // applied to each pixel
};

TiffState T;

void free_reader_tables(TiffEntry*& dir) {
    if (dir) dos::free(dir);
    dir = nullptr;
    if (T.strips) dos::free(T.strips);
    T.strips = nullptr;
}

void reset_tiff() { T = TiffState{}; }

const bool registered = (pc::Machine::on_reset(reset_tiff), true);

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void put16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

bool read_exact(int fd, void* buf, unsigned n) { return dos::read(fd, buf, n) == int(n); }
bool write_exact(int fd, const void* buf, unsigned n) { return write_noting_full(fd, buf, n); }
bool seek_to(int fd, uint32_t offset) {
    return offset <= 0x7FFFFFFFu && dos::lseek(fd, long(offset), dos::SEEK_SET_) == long(offset);
}

int compare_tiff(const void* a, const void* b) {
    const uint16_t ta = static_cast<const TiffEntry*>(a)->tag;
    const uint16_t tb = static_cast<const TiffEntry*>(b)->tag;
    return ta < tb ? -1 : ta > tb ? 1 : 0;
}

// Writer ----------------------------------------------------------------------------------------

void add_entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    TiffEntry& e = T.entries[T.nentries++];
    e.tag = tag;
    e.type = type;
    e.count = count;
    if (type == TYPE_SHORT && count == 1) {
        put16(e.value, value);
        put16(e.value + 2, 0);
    } else {
        put32(e.value, value);
    }
}

TiffEntry* find_written(uint16_t tag) {
    for (int i = 0; i < T.nentries; ++i)
        if (T.entries[i].tag == tag) return &T.entries[i];
    return nullptr;
}

void free_writer() {
    if (T.entries) dos::free(T.entries);
    if (T.row) dos::free(T.row);
    T.entries = nullptr;
    T.row = nullptr;
    T.nentries = 0;
}

int write_fail(IMAGE_FILE* image, int code) {
    free_writer();
    dos::close(image->fd);
    image->fd = -1;
    return code;
}

// A 2-colour image is bilevel (black is zero) only when its palette is black and white; any other
// two colours are kept as a palette.
bool black_and_white(const IMAGE_FILE* image) {
    static constexpr uint8_t bw[6] = {0, 0, 0, 255, 255, 255};
    return !image->palette || std::memcmp(image->palette, bw, 6) == 0;
}

int open_write(const char* name, IMAGE_FILE* image) {
    const unsigned colors = image->colors;
    if (!(colors >= 2 && colors <= 256) && colors != IMG_DIRECT_COLORS) return TIFF_ERR_OPEN;
    if (image->width <= 0 || image->height <= 0) return TIFF_ERR_OPEN;
    const bool direct = colors == IMG_DIRECT_COLORS;
    int k = 1;
    if (!direct)
        while ((1u << k) < colors) ++k;
    const bool bilevel = colors == 2 && black_and_white(image);
    const bool colormap = !direct && !bilevel;

    free_writer();
    int fd = dos::open(name, dos::O_RDWR_ | dos::O_CREAT_ | dos::O_TRUNC_ | dos::O_BINARY_);
    if (fd < 0) return TIFF_ERR_OPEN;
    image->fd = int16_t(fd);

    T.row = static_cast<uint8_t*>(dos::malloc(size_t(image->width) * (direct ? 2 : 1)));
    if (!T.row) return write_fail(image, TIFF_ERR_OPEN);
    static constexpr uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    if (!write_exact(fd, header, 8)) return write_fail(image, -3);
    T.data_offset = 8;

    T.entries = static_cast<TiffEntry*>(dos::malloc(kMaxEntries * sizeof(TiffEntry)));
    if (!T.entries) return write_fail(image, -2);
    T.nentries = 0;
    add_entry(TAG_SUBFILE_TYPE, TYPE_SHORT, 1, 1);
    add_entry(TAG_IMAGE_WIDTH, TYPE_SHORT, 1, uint16_t(image->width));
    add_entry(TAG_IMAGE_LENGTH, TYPE_SHORT, 1, uint16_t(image->height));
    add_entry(TAG_SAMPLES_PER_PIXEL, TYPE_SHORT, 1, direct ? 3 : 1);
    add_entry(TAG_PLANAR_CONFIG, TYPE_SHORT, 1, 1);
    add_entry(TAG_COMPRESSION, TYPE_SHORT, 1, 1);
    add_entry(TAG_THRESHOLDING, TYPE_SHORT, 1, colors == 2 ? 1 : 3);
    add_entry(TAG_PHOTOMETRIC, TYPE_SHORT, 1, direct ? 2 : bilevel ? 1 : 3);

    if (colormap) {
        // 2^k entries, as TIFF requires; those beyond `colors` are black.
        const unsigned entries = 1u << k;
        add_entry(TAG_COLOR_MAP, TYPE_SHORT, 3 * entries, T.data_offset);
        auto* values = static_cast<uint8_t*>(dos::malloc(entries * 2));
        if (!values) return write_fail(image, -2);
        for (int c = 0; c < 3; ++c) {
            std::memset(values, 0, entries * 2);
            for (unsigned i = 0; i < colors && image->palette; ++i)
                put16(values + 2 * i, unsigned(image->palette[3 * i + c]) * 256);
            if (!write_exact(fd, values, entries * 2)) {
                dos::free(values);
                return write_fail(image, -3);
            }
        }
        dos::free(values);
        T.data_offset += 6 * entries;
    }
    if (direct) {
        add_entry(TAG_BITS_PER_SAMPLE, TYPE_SHORT, 3, T.data_offset);
        static constexpr uint8_t five[6] = {5, 0, 5, 0, 5, 0};
        if (!write_exact(fd, five, 6)) return write_fail(image, -3);
        T.data_offset += 6;
        T.bits = 15;
    } else {
        add_entry(TAG_BITS_PER_SAMPLE, TYPE_SHORT, 1, unsigned(k));
        T.bits = k;
    }
    add_entry(TAG_STRIP_BYTE_COUNTS, TYPE_LONG, 1, 0);
    add_entry(TAG_MIN_SAMPLE_VALUE, TYPE_SHORT, 1, 0);
    add_entry(TAG_MAX_SAMPLE_VALUE, TYPE_SHORT, 1, direct ? 31 : colors - 1);
    add_entry(TAG_STRIP_OFFSETS, TYPE_LONG, 1, T.data_offset);
    return TIFF_OK;
}

// Packs one row into T.row; gives its length in bytes.
unsigned pack_row(const uint16_t* row, int width) {
    if (T.bits == 8) {
        for (int x = 0; x < width; ++x) T.row[x] = uint8_t(row[x]);
        return unsigned(width);
    }
    uint32_t acc = 0;
    int nbits = 0;
    unsigned n = 0;
    auto put = [&](unsigned v, int bits) {
        acc = (acc << bits) | v;
        nbits += bits;
        while (nbits >= 8) {
            nbits -= 8;
            T.row[n++] = uint8_t(acc >> nbits);
        }
    };
    if (T.bits == 15) {
        for (int x = 0; x < width; ++x) {
            const unsigned p = row[x];
            put((p >> 10) & 31, 5);
            put((p >> 5) & 31, 5);
            put(p & 31, 5);
        }
    } else {
        const unsigned mask = (1u << T.bits) - 1;
        for (int x = 0; x < width; ++x) put(row[x] & mask, T.bits);
    }
    if (nbits > 0) T.row[n++] = uint8_t(acc << (8 - nbits));
    return n;
}

int close_write(IMAGE_FILE* image) {
    const int fd = image->fd;
    long pos = dos::lseek(fd, 0, dos::SEEK_CUR_);
    if (pos < 0) return write_fail(image, -3);
    put32(find_written(TAG_STRIP_BYTE_COUNTS)->value, uint32_t(pos) - T.data_offset);
    if (pos & 1) {
        static constexpr uint8_t pad = 0;
        if (!write_exact(fd, &pad, 1)) return write_fail(image, TIFF_ERR_OPEN);
        ++pos;
    }
    const uint32_t dir_offset = uint32_t(pos);
    std::qsort(T.entries, size_t(T.nentries), sizeof(TiffEntry), compare_tiff);
    uint8_t dir[2 + kMaxEntries * kEntryBytes + 4];
    put16(dir, unsigned(T.nentries));
    uint8_t* p = dir + 2;
    for (int i = 0; i < T.nentries; ++i, p += kEntryBytes) {
        put16(p, T.entries[i].tag);
        put16(p + 2, T.entries[i].type);
        put32(p + 4, T.entries[i].count);
        std::memcpy(p + 8, T.entries[i].value, 4);
    }
    put32(p, 0);
    const unsigned len = unsigned(p + 4 - dir);
    uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    put32(header + 4, dir_offset);
    if (!write_exact(fd, dir, len) || !seek_to(fd, 0) || !write_exact(fd, header, 8))
        return write_fail(image, -3);
    free_writer();
    dos::close(fd);
    image->fd = -1;
    return TIFF_OK;
}

// Reader ----------------------------------------------------------------------------------------

// Binary search of a directory sorted by tag.
const TiffEntry* find_tiff_tag(const TiffEntry* dir, unsigned n, uint16_t tag) {
    TiffEntry key{};
    key.tag = tag;
    return static_cast<const TiffEntry*>(std::bsearch(&key, dir, n, sizeof(TiffEntry), compare_tiff));
}

// The first value of an entry, by its type.
uint32_t entry_value(const TiffEntry* e) {
    switch (e->type) {
    case TYPE_BYTE: return e->value[0];
    case TYPE_LONG: return le32(e->value);
    default: return le16(e->value);
    }
}

unsigned type_size(uint16_t type) { return type == TYPE_LONG ? 4 : type == TYPE_BYTE ? 1 : 2; }

// Reads `n` values of an entry into `out` (values of 4 bytes or fewer stand in the entry itself).
// 0, or -1 when the seek fails, -2 when the read fails.
int entry_values(int fd, const TiffEntry* e, uint32_t* out, unsigned n) {
    const unsigned size = type_size(e->type);
    const uint8_t* src = e->value;
    uint8_t* buf = nullptr;
    if (size * n > 4) {
        if (!seek_to(fd, le32(e->value))) return -1;
        buf = static_cast<uint8_t*>(dos::malloc(size * n));
        if (!buf) return -2;
        if (!read_exact(fd, buf, size * n)) {
            dos::free(buf);
            return -2;
        }
        src = buf;
    }
    for (unsigned i = 0; i < n; ++i, src += size)
        out[i] = size == 4 ? le32(src) : size == 2 ? le16(src) : *src;
    if (buf) dos::free(buf);
    return 0;
}

// Reads the directory at `offset`: its entries (allocated) and the offset of the next one.
int read_directory(int fd, uint32_t offset, TiffEntry** dir, unsigned* count, uint32_t* next) {
    *dir = nullptr;
    if (!seek_to(fd, offset)) return TIFF_ERR_SEEK_DIRECTORY;
    uint8_t b[kEntryBytes];
    if (!read_exact(fd, b, 2)) return TIFF_ERR_READ_COUNT;
    const unsigned n = le16(b);
    auto* raw = static_cast<uint8_t*>(dos::malloc(n ? n * kEntryBytes : 1));
    auto* entries = static_cast<TiffEntry*>(dos::malloc(n ? n * sizeof(TiffEntry) : 1));
    if (!raw || !entries) {
        if (raw) dos::free(raw);
        if (entries) dos::free(entries);
        return TIFF_ERR_DIRECTORY_MEMORY;
    }
    if (!read_exact(fd, raw, n * kEntryBytes)) {
        dos::free(raw);
        dos::free(entries);
        return TIFF_ERR_READ_ENTRIES;
    }
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t* p = raw + i * kEntryBytes;
        entries[i].tag = le16(p);
        entries[i].type = le16(p + 2);
        entries[i].count = le32(p + 4);
        std::memcpy(entries[i].value, p + 8, 4);
    }
    dos::free(raw);
    if (!read_exact(fd, b, 4)) {
        *next = 0;
    } else {
        *next = le32(b);
    }
    *dir = entries;
    *count = n;
    return TIFF_OK;
}

// The image size and compression, which OpenTIFF and ReadTIFF both check first.
int parse_size(const TiffEntry* dir, unsigned n, ImageInfo* info) {
    const TiffEntry* e = find_tiff_tag(dir, n, TAG_IMAGE_WIDTH);
    if (!e) return TIFF_ERR_NO_WIDTH;
    uint32_t v = entry_value(e);
    if (v == 0 || v > kMaxEdge) return TIFF_ERR_NO_WIDTH;
    info->width = int(v);
    e = find_tiff_tag(dir, n, TAG_IMAGE_LENGTH);
    if (!e) return TIFF_ERR_NO_LENGTH;
    v = entry_value(e);
    if (v == 0 || v > kMaxEdge) return TIFF_ERR_NO_LENGTH;
    info->height = int(v);
    e = find_tiff_tag(dir, n, TAG_COMPRESSION);
    if (e && entry_value(e) != 1) return TIFF_ERR_COMPRESSION;
    return TIFF_OK;
}

// The samples and their bits (ReadTIFF checks them after the strip offsets).
int parse_samples(int fd, const TiffEntry* dir, unsigned n, ImageInfo* info) {
    const TiffEntry* e = find_tiff_tag(dir, n, TAG_SAMPLES_PER_PIXEL);
    const uint32_t samples = e ? entry_value(e) : 1;
    if (samples > 4) return TIFF_ERR_SAMPLES;
    if (samples == 0) return TIFF_ERR_BITS_COUNT;
    info->samples = int(samples);
    if (samples > 1) {
        e = find_tiff_tag(dir, n, TAG_PLANAR_CONFIG);
        if (e && entry_value(e) != 1) return TIFF_ERR_PLANAR;
    }
    uint32_t bits[4] = {1, 1, 1, 1};
    e = find_tiff_tag(dir, n, TAG_BITS_PER_SAMPLE);
    if (e) {
        if (e->count != samples) return TIFF_ERR_BITS_COUNT;
        int r = entry_values(fd, e, bits, unsigned(samples));
        if (r == -1) return TIFF_ERR_SEEK_BITS;
        if (r < 0) return TIFF_ERR_READ_BITS;
    }
    info->bits = 0;
    for (int i = 0; i < 4; ++i) {
        info->sample_bits[i] = 0;
        if (i >= info->samples) continue;
        if (bits[i] == 0) return TIFF_ERR_BITS_COUNT;
        if (bits[i] > 8) return TIFF_ERR_OPEN;
        info->sample_bits[i] = int(bits[i]);
        info->bits += int(bits[i]);
    }
    // Images of several samples are always delivered as 15-bit RGB.
    info->colors = info->samples > 1 || info->bits >= 15 ? IMG_DIRECT_COLORS : 1u << info->bits;
    return TIFF_OK;
}

int open_read(const char* name, IMAGE_FILE* image) {
    image->palette = nullptr;
    int fd = dos::open(name, dos::O_RDONLY_ | dos::O_BINARY_);
    if (fd < 0) return TIFF_ERR_OPEN;
    image->fd = int16_t(fd);
    auto fail = [&](int code) {
        dos::close(fd);
        image->fd = -1;
        return code;
    };
    uint8_t h[8];
    if (!read_exact(fd, h, 8) || h[0] != 'I' || h[1] != 'I' || le16(h + 2) != 42) return fail(TIFF_ERR_OPEN);
    T.next_dir = le32(h + 4);
    TiffEntry* dir = nullptr;
    unsigned n = 0;
    uint32_t next = 0;
    int r = read_directory(fd, T.next_dir, &dir, &n, &next);
    if (r == TIFF_ERR_DIRECTORY_MEMORY) return fail(-2);
    if (r != TIFF_OK) return fail(TIFF_ERR_OPEN);
    ImageInfo info;
    r = parse_size(dir, n, &info);
    if (r == TIFF_OK) r = parse_samples(fd, dir, n, &info);
    dos::free(dir);
    if (r != TIFF_OK) return fail(TIFF_ERR_OPEN);
    image->width = int16_t(info.width);
    image->height = int16_t(info.height);
    image->colors = uint16_t(info.colors);
    return TIFF_OK;
}

// Grey or colour ramp of 2^bits entries for Photometric 0, 1 and 2 (and for no Photometric).
void make_gray_palette(uint8_t* pal, int photometric, const ImageInfo& info) {
    const unsigned entries = 1u << info.bits;
    const unsigned step = 255 / (entries - 1);
    for (unsigned i = 0; i < entries; ++i) {
        uint8_t* p = pal + 3 * i;
        if (photometric == 2) {
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(i * (256u >> info.sample_bits[c]));
        } else {
            const unsigned v = photometric == 0 ? 255 - i * step : i * step;
            p[0] = p[1] = p[2] = uint8_t(v);
        }
    }
}

// The high bytes of the ColorMap's red, green and blue thirds.
void convert_colormap(uint8_t* pal, const uint32_t* map, unsigned count) {
    const unsigned m = count / 3;
    for (unsigned i = 0; i < m && i < 256; ++i) {
        pal[3 * i] = uint8_t(map[i] >> 8);
        pal[3 * i + 1] = uint8_t(map[m + i] >> 8);
        pal[3 * i + 2] = uint8_t(map[2 * m + i] >> 8);
    }
}

int build_palette(int fd, IMAGE_FILE* image, const TiffEntry* dir, unsigned n, const ImageInfo& info) {
    const TiffEntry* e = find_tiff_tag(dir, n, TAG_PHOTOMETRIC);
    const int photometric = e ? int(entry_value(e)) : -1;
    if (photometric > 3 || (photometric >= 0 && photometric < 2 && info.samples > 1))
        return TIFF_ERR_PHOTOMETRIC;
    if (info.colors > 256) return TIFF_OK;
    if (!image->palette) {
        image->palette = static_cast<uint8_t*>(dos::malloc(kPaletteBytes));
        if (!image->palette) return TIFF_ERR_PALETTE_MEMORY;
    }
    std::memset(image->palette, 0, kPaletteBytes);
    if (photometric == 3) {
        const TiffEntry* cm = find_tiff_tag(dir, n, TAG_COLOR_MAP);
        if (!cm || cm->count == 0 || cm->count % 3 != 0 || cm->count > 3 * 256) return TIFF_ERR_NO_COLORMAP;
        auto* map = static_cast<uint32_t*>(dos::malloc(cm->count * sizeof(uint32_t)));
        if (!map) return TIFF_ERR_COLORMAP_MEMORY;
        int r = entry_values(fd, cm, map, cm->count);
        if (r == 0) convert_colormap(image->palette, map, cm->count);
        dos::free(map);
        if (r == -1) return TIFF_ERR_SEEK_COLORMAP;
        if (r < 0) return TIFF_ERR_READ_COLORMAP;
    } else {
        // Without a Photometric entry a palette image is taken as grey, black being zero.
        make_gray_palette(image->palette, photometric < 0 ? 1 : photometric, info);
    }
    image->flags |= IMG_PALETTE;
    return TIFF_OK;
}

int read_strip_offsets(int fd, const TiffEntry* dir, unsigned n) {
    const TiffEntry* e = find_tiff_tag(dir, n, TAG_ROWS_PER_STRIP);
    uint32_t rps = e ? entry_value(e) : 0;
    if (rps == 0 || rps > uint32_t(T.height)) rps = uint32_t(T.height);
    T.rows_per_strip = int(rps);
    const unsigned nstrips = unsigned((uint32_t(T.height) + rps - 1) / rps);
    e = find_tiff_tag(dir, n, TAG_STRIP_OFFSETS);
    if (!e || e->count != nstrips) return TIFF_ERR_NO_STRIPS;
    if (e->type != TYPE_LONG) return TIFF_ERR_STRIP_TYPE;
    T.strips = static_cast<uint32_t*>(dos::malloc(nstrips * sizeof(uint32_t)));
    if (!T.strips) return TIFF_ERR_STRIP_MEMORY;
    T.nstrips = nstrips;
    int r = entry_values(fd, e, T.strips, nstrips);
    if (r == -1) return TIFF_ERR_SEEK_STRIPS;
    if (r < 0) return TIFF_ERR_READ_STRIPS;
    return TIFF_OK;
}

// The bit reader: the next `bits_per_pixel` bits (up to 32), by the fill order. False when the
// data ends.
inline bool tiff_bits(int fd, uint32_t& out) {
    int need = T.bits_per_pixel;
    uint32_t v = 0;
    int got = 0;
    while (need > 0) {
        if (T.avail == 0) {
            T.cur = gbuf_getc(fd);
            if (T.cur < 0) return false;
            T.avail = 8;
        }
        const int take = need < T.avail ? need : T.avail;
        const uint32_t m = (1u << take) - 1;
        if (T.fill_order == 2) {
            v |= ((uint32_t(T.cur) >> (8 - T.avail)) & m) << got;
        } else {
            v = (v << take) | ((uint32_t(T.cur) >> (T.avail - take)) & m);
        }
        got += take;
        need -= take;
        T.avail -= take;
    }
    out = v;
    return true;
}

// One pixel: a palette index, or the samples assembled into 15-bit RGB (red first, a fourth
// sample dropped, each component scaled to 5 bits). -1 when the data ends.
inline int tiff_pixel(int fd) {
    uint32_t v = 0;
    if (!tiff_bits(fd, v)) return -1;
    if (T.samples == 1) return int(v & T.mask);
    v >>= T.sample_bits[3];
    const int rb = T.sample_bits[0], gb = T.sample_bits[1], bb = T.sample_bits[2];
    auto scale = [](uint32_t c, int bits) -> uint32_t {
        if (bits == 0) return 0;
        return bits > 5 ? c >> (bits - 5) : c << (5 - bits);
    };
    const uint32_t r = scale((v >> (gb + bb)) & ((1u << rb) - 1), rb);
    const uint32_t g = scale((v >> bb) & ((1u << gb) - 1), gb);
    const uint32_t b = scale(v & ((1u << bb) - 1), bb);
    return int(((r << 10) | (g << 5) | b) & T.mask);
}

}  // namespace

int OpenTIFF(const char* name, IMAGE_FILE* image, int mode) {
    (void)registered;
    image->flags = int16_t(mode & IMG_WRITE);
    image->fd = -1;
    if (mode & IMG_WRITE) return open_write(name, image);
    return open_read(name, image);
}

int WriteTIFF(IMAGE_FILE* image, const uint16_t* row) {
    if (!(image->flags & IMG_WRITE) || image->fd < 0 || !T.row) return TIFF_ERR_OPEN;
    const unsigned len = pack_row(row, image->width);
    return write_exact(image->fd, T.row, len) ? TIFF_OK : TIFF_ERR_OPEN;
}

int ReadTIFF(IMAGE_FILE* image, ROW_CALLBACK callback) {
    if ((image->flags & IMG_WRITE) || image->fd < 0) return TIFF_ERR_OPEN;
    if (T.next_dir == 0) return TIFF_NO_DIRECTORY;
    const int fd = image->fd;
    TiffEntry* dir = nullptr;
    unsigned n = 0;
    uint32_t next = 0;
    int r = read_directory(fd, T.next_dir, &dir, &n, &next);
    if (r != TIFF_OK) return r;
    T.next_dir = next;

    auto done = [&](int code) {
        free_reader_tables(dir);
        return code;
    };
    ImageInfo info;
    r = parse_size(dir, n, &info);
    if (r != TIFF_OK) return done(r);
    T.width = info.width;
    T.height = info.height;
    r = read_strip_offsets(fd, dir, n);
    if (r != TIFF_OK) return done(r);
    r = parse_samples(fd, dir, n, &info);
    if (r != TIFF_OK) return done(r);
    T.samples = info.samples;
    T.bits_per_pixel = info.bits;
    for (int i = 0; i < 4; ++i) T.sample_bits[i] = info.sample_bits[i];
    T.mask = uint16_t(info.bits <= 15 && info.samples == 1 ? (1u << info.bits) - 1 : 0x7FFF);
    const TiffEntry* e = find_tiff_tag(dir, n, TAG_FILL_ORDER);
    T.fill_order = e && entry_value(e) == 2 ? 2 : 1;
    r = build_palette(fd, image, dir, n, info);
    if (r != TIFF_OK) return done(r);
    image->width = int16_t(info.width);
    image->height = int16_t(info.height);
    image->colors = uint16_t(info.colors);

    auto* pixels = static_cast<uint16_t*>(dos::malloc(size_t(T.width) * sizeof(uint16_t)));
    if (!pixels) return done(TIFF_ERR_ROW_MEMORY);
    int result = TIFF_OK;
    unsigned strip = 0;
    int strip_end = 0;  // first row after the current strip
    for (int y = 0; y < T.height; ++y) {
        if (y >= strip_end) {
            if (strip >= T.nstrips || !seek_to(fd, T.strips[strip])) {
                result = TIFF_ERR_DATA_ENDED;
                break;
            }
            ++strip;
            strip_end += T.rows_per_strip;
            init_gbuf_read();
        }
        T.avail = 0;  // every row starts at a byte boundary
        bool ended = false;
        for (int x = 0; x < T.width; ++x) {
            int p = tiff_pixel(fd);
            if (p < 0) {
                ended = true;
                break;
            }
            pixels[x] = uint16_t(p);
        }
        if (ended) {
            result = TIFF_ERR_DATA_ENDED;
            break;
        }
        if (callback(0, int16_t(y), pixels, int16_t(T.width)) != 0) break;
    }
    dos::free(pixels);
    return done(result);
}

int CloseTIFF(IMAGE_FILE* image) {
    if (image->fd < 0) return TIFF_ERR_OPEN;
    if (image->flags & IMG_WRITE) return close_write(image);
    dos::close(image->fd);
    image->fd = -1;
    if (image->palette) {
        dos::free(image->palette);
        image->palette = nullptr;
    }
    return TIFF_OK;
}
