// Build-time tool: converts two monospaced bitmap fonts in PCF form (plain or gzip-compressed) into
// the layer's font tables. The DOS font becomes the 256 glyphs of code page 437 in cells 8 pixels
// wide; the Windows system font becomes the 256 glyphs of the Windows character set (code page
// 1252) in its own cell. Each code is looked up in the font by its Unicode code point.
//
// Usage: mkfont METRICS.h GLYPHS.inc DOSFONT.pcf[.gz] SYSTEMFONT.pcf[.gz]
//
// METRICS.h gets the cell sizes and ascents as constants, GLYPHS.inc the two glyph tables (one byte
// a row, bit 7 the leftmost pixel). A font that cannot be read, is not monospaced, has a cell the
// tables cannot hold, or lacks a glyph for a code that has one ends the tool with a message and
// exit code 1, so the build stops there.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Unicode code points of code page 437; 0 marks NUL, drawn blank.
const uint16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D,
    0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A,
    0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC,
    0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF,
    0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C,
    0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584,
    0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398,
    0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7,
    0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Code points of code page 1252 at 80h-9Fh (0: no character); the rest is Latin-1.
const uint16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

constexpr int kNoChar = -1;

// The Windows character set: -1 for the control codes and the codes without a character, which
// show the font's default glyph.
int cp1252(int code) {
    if (code < 0x20 || code == 0x7F) return kNoChar;
    if (code >= 0x80 && code < 0xA0) return kCp1252High[code - 0x80] ? kCp1252High[code - 0x80] : kNoChar;
    return code;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "mkfont: %s\n", what.c_str());
    std::exit(1);
}

struct Metrics {
    int lsb = 0, rsb = 0, width = 0, ascent = 0, descent = 0;
};

// A PCF font: glyph metrics, bitmaps and the code-to-glyph encoding.
struct PcfFont {
    std::string name;
    std::vector<uint8_t> data;
    int font_ascent = 0, font_descent = 0;
    int cell_width = 0;
    std::vector<Metrics> metrics;
    std::vector<uint32_t> offsets;
    uint32_t bitmap_format = 0;
    size_t bitmap_base = 0, bitmap_size = 0;
    int min2 = 0, max2 = -1, min1 = 0, max1 = -1, default_char = 0;
    std::vector<uint16_t> index;

    // Bounded little- or big-endian reads inside one table.
    struct Reader {
        const PcfFont& f;
        size_t pos, end;
        bool big = false;
        uint32_t get(int n) {
            if (pos + size_t(n) > end) fail(f.name + ": a table ends early");
            uint32_t v = 0;
            for (int i = 0; i < n; ++i) {
                uint32_t b = f.data[pos + size_t(i)];
                v |= big ? b << (8 * (n - 1 - i)) : b << (8 * i);
            }
            pos += size_t(n);
            return v;
        }
        void skip(size_t n) {
            if (pos + n > end) fail(f.name + ": a table ends early");
            pos += n;
        }
        int s16() { return int16_t(get(2)); }
        int32_t s32() { return int32_t(get(4)); }
        uint8_t u8() { return uint8_t(get(1)); }
        // Each table starts with its format word, little-endian; bit 2 sets the order of the rest.
        uint32_t format() {
            big = false;
            uint32_t fmt = get(4);
            big = (fmt & 4) != 0;
            return fmt;
        }
    };

    struct Table {
        uint32_t type = 0, size = 0, offset = 0;
    };
    std::vector<Table> tables;

    const Table* find(uint32_t type) const {
        for (const Table& t : tables)
            if (t.type == type) return &t;
        return nullptr;
    }
    // A table's declared size may run past the end of the file (writers round it up): reads stop at
    // whichever end comes first.
    Reader reader(const Table& t) const {
        if (t.offset > data.size()) fail(name + ": a table lies outside the file");
        return Reader{*this, t.offset, std::min(size_t(t.offset) + t.size, data.size())};
    }

    Metrics read_metrics(Reader& r, bool compressed) {
        Metrics m;
        if (compressed) {
            m.lsb = r.u8() - 0x80;
            m.rsb = r.u8() - 0x80;
            m.width = r.u8() - 0x80;
            m.ascent = r.u8() - 0x80;
            m.descent = r.u8() - 0x80;
        } else {
            m.lsb = r.s16();
            m.rsb = r.s16();
            m.width = r.s16();
            m.ascent = r.s16();
            m.descent = r.s16();
            r.skip(2);  // attributes
        }
        return m;
    }

    void load(const char* path) {
        name = path;
        gzFile gz = gzopen(path, "rb");
        if (!gz) fail(std::string("cannot open the font file ") + path);
        uint8_t buf[65536];
        for (;;) {
            int n = gzread(gz, buf, sizeof buf);
            if (n < 0) {
                gzclose(gz);
                fail(std::string("cannot read the font file ") + path);
            }
            if (n == 0) break;
            data.insert(data.end(), buf, buf + n);
        }
        gzclose(gz);
        if (data.size() < 8 || std::memcmp(data.data(), "\1fcp", 4) != 0) fail(name + ": not a PCF font");
        Reader toc{*this, 4, data.size()};
        uint32_t count = toc.get(4);
        if (count > 64) fail(name + ": not a PCF font");
        for (uint32_t i = 0; i < count; ++i) {
            Table t;
            t.type = toc.get(4);
            toc.skip(4);  // format, repeated at the table's start
            t.size = toc.get(4);
            t.offset = toc.get(4);
            tables.push_back(t);
        }
        read_accelerators();
        read_glyph_metrics();
        read_bitmaps();
        read_encodings();
    }

    void read_accelerators() {
        const Table* t = find(0x100);  // the BDF accelerators, else the plain ones
        if (!t) t = find(0x02);
        if (!t) fail(name + ": no accelerator table");
        Reader r = reader(*t);
        r.format();
        r.skip(8);  // overlap, constant-metrics, terminal, constant-width, ink flags, direction, pad
        font_ascent = r.s32();
        font_descent = r.s32();
        r.s32();  // max overlap
        Metrics lo = read_metrics(r, false), hi = read_metrics(r, false);
        if (lo.width != hi.width) fail(name + ": not a monospaced font");
        cell_width = hi.width;
    }

    void read_glyph_metrics() {
        const Table* t = find(0x04);
        if (!t) fail(name + ": no metrics table");
        Reader r = reader(*t);
        uint32_t fmt = r.format();
        bool compressed = (fmt & 0xFFFFFF00u) == 0x100;
        int n = compressed ? r.s16() : r.s32();
        if (n < 0) fail(name + ": bad metrics table");
        for (int i = 0; i < n; ++i) metrics.push_back(read_metrics(r, compressed));
    }

    void read_bitmaps() {
        const Table* t = find(0x08);
        if (!t) fail(name + ": no bitmap table");
        Reader r = reader(*t);
        bitmap_format = r.format();
        int32_t n = r.s32();
        if (n < 0 || size_t(n) != metrics.size()) fail(name + ": bitmap and metrics tables disagree");
        for (int32_t i = 0; i < n; ++i) offsets.push_back(uint32_t(r.s32()));
        uint32_t sizes[4];
        for (uint32_t& s : sizes) s = uint32_t(r.s32());
        bitmap_base = r.pos;
        bitmap_size = sizes[bitmap_format & 3];
        if (bitmap_base + bitmap_size > r.end) fail(name + ": bitmap data lies outside its table");
    }

    void read_encodings() {
        const Table* t = find(0x20);
        if (!t) fail(name + ": no encoding table");
        Reader r = reader(*t);
        r.format();
        min2 = r.s16();
        max2 = r.s16();
        min1 = r.s16();
        max1 = r.s16();
        default_char = r.s16();
        if (min2 < 0 || max2 > 255 || min1 < 0 || max1 > 255) fail(name + ": bad encoding table");
        long n = long(max2 - min2 + 1) * long(max1 - min1 + 1);
        for (long i = 0; i < n; ++i) index.push_back(uint16_t(r.get(2)));
    }

    // The glyph of a code point, or -1.
    int glyph(int code) const {
        int b1 = code >> 8, b2 = code & 0xFF;
        if (b1 < min1 || b1 > max1 || b2 < min2 || b2 > max2) return -1;
        uint16_t g = index[size_t((b1 - min1) * (max2 - min2 + 1) + (b2 - min2))];
        return g == 0xFFFF || g >= metrics.size() ? -1 : int(g);
    }

    // Pixel (x, y) of glyph g, in the glyph's own box.
    bool pixel(int g, int x, int y) const {
        const Metrics& m = metrics[size_t(g)];
        int pad = 1 << (bitmap_format & 3);
        int bits = m.rsb - m.lsb;
        int row_bytes = (bits + pad * 8 - 1) / (pad * 8) * pad;
        int byte = x / 8;
        // Byte order and bit order differ: the bytes of each scan unit are stored reversed.
        bool msbyte = (bitmap_format & 4) != 0, msbit = (bitmap_format & 8) != 0;
        if (msbyte != msbit) {
            int unit = 1 << ((bitmap_format >> 4) & 3);
            byte = byte / unit * unit + (unit - 1 - byte % unit);
        }
        size_t at = size_t(offsets[size_t(g)]) + size_t(y) * size_t(row_bytes) + size_t(byte);
        if (at >= bitmap_size) fail(name + ": glyph bitmap lies outside the bitmap data");
        uint8_t v = data[bitmap_base + at];
        return (msbit ? v >> (7 - x % 8) : v >> (x % 8)) & 1;
    }

    // Glyph g drawn into a cell of `cell_width` x (ascent + descent), one byte a row, bit 7 leftmost.
    std::vector<uint8_t> cell(int g) const {
        std::vector<uint8_t> rows(size_t(font_ascent + font_descent), 0);
        if (g < 0) return rows;
        const Metrics& m = metrics[size_t(g)];
        for (int y = 0; y < m.ascent + m.descent; ++y)
            for (int x = 0; x < m.rsb - m.lsb; ++x) {
                int cx = m.lsb + x, cy = font_ascent - m.ascent + y;
                if (!pixel(g, x, y)) continue;
                if (cx < 0 || cx >= cell_width || cy < 0 || cy >= int(rows.size()))
                    fail(name + ": a glyph reaches outside the font's cell");
                rows[size_t(cy)] |= uint8_t(0x80 >> cx);
            }
        return rows;
    }
};

// The 256 glyphs of a code page: `code_point(c)` gives the code point of code c, 0 for a blank cell,
// -1 for the font's default glyph.
template <class Map>
std::vector<uint8_t> table(const PcfFont& f, Map code_point, const char* charset) {
    std::vector<uint8_t> out;
    for (int c = 0; c < 256; ++c) {
        int u = code_point(c), g = -1;
        if (u == kNoChar) {
            g = f.glyph(f.default_char);
        } else if (u != 0) {
            g = f.glyph(u);
            if (g < 0) {
                char msg[160];
                std::snprintf(msg, sizeof msg, "%s has no glyph for U+%04X (%s code %02Xh)", f.name.c_str(), unsigned(u),
                              charset, unsigned(c));
                fail(msg);
            }
        }
        std::vector<uint8_t> rows = f.cell(g);
        out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
}

// C++ source of one table, a line per glyph.
std::string array_source(const char* name, const std::vector<uint8_t>& v, int per_glyph) {
    std::string out = "const uint8_t " + std::string(name) + "[" + std::to_string(v.size()) + "] = {\n";
    char item[16];
    for (size_t i = 0; i < v.size(); i += size_t(per_glyph)) {
        out += "   ";
        for (size_t j = i; j < i + size_t(per_glyph); ++j) {
            std::snprintf(item, sizeof item, " 0x%02X,", v[j]);
            out += item;
        }
        std::snprintf(item, sizeof item, "  // %02Xh\n", unsigned(i / size_t(per_glyph)));
        out += item;
    }
    return out + "};\n";
}

std::string base_name(const std::string& p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// Writes to a temporary name and renames, so a failed run leaves no half-written output.
void write_file(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        fail("cannot write " + path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: mkfont METRICS.h GLYPHS.inc DOSFONT SYSTEMFONT\n");
        return 2;
    }
    PcfFont dos, sys;
    dos.load(argv[3]);
    sys.load(argv[4]);
    const int dos_h = dos.font_ascent + dos.font_descent, sys_h = sys.font_ascent + sys.font_descent;
    if (dos.cell_width != 8 || dos_h < 1 || dos_h > 16 || dos.font_ascent < 1)
        fail(dos.name + ": the DOS font needs cells 8 pixels wide and at most 16 high");
    if (sys.cell_width < 1 || sys.cell_width > 8 || sys_h < 1 || sys_h > 32 || sys.font_ascent < 1)
        fail(sys.name + ": the system font needs cells at most 8 pixels wide and 32 high");

    std::vector<uint8_t> dos_glyphs = table(dos, [](int c) { return int(kCp437[c]); }, "code page 437");
    std::vector<uint8_t> sys_glyphs = table(sys, cp1252, "code page 1252");

    const std::string from = base_name(dos.name) + " and " + base_name(sys.name);
    char metrics[1024];
    std::snprintf(metrics, sizeof metrics,
                  "// Generated by mkfont from %s: the cells of the layer's fonts.\n"
                  "#pragma once\n\n"
                  "namespace video {\n\n"
                  "// The DOS font: code page 437 in cells 8 pixels wide.\n"
                  "constexpr int kFontHeight = %d;\n"
                  "constexpr int kFontAscent = %d;   // cell rows above the baseline\n\n"
                  "// The Windows system font: code page 1252.\n"
                  "constexpr int kSystemFontWidth = %d;\n"
                  "constexpr int kSystemFontHeight = %d;\n"
                  "constexpr int kSystemFontAscent = %d;\n\n"
                  "}  // namespace video\n",
                  from.c_str(), dos_h, dos.font_ascent, sys.cell_width, sys_h, sys.font_ascent);
    std::string glyphs = "// Generated by mkfont from " + from + ": glyph c, row r at [c * height + r], bit 7 leftmost.\n" +
                         array_source("kDosGlyphs", dos_glyphs, dos_h) + array_source("kSystemGlyphs", sys_glyphs, sys_h);
    write_file(argv[1], metrics);
    write_file(argv[2], glyphs);
    return 0;
}
