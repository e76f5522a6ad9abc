// Test-side helpers for the image-file modules (see image_fixtures.h).
#include "tests/support/image_fixtures.h"

#include "platform/pc/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace imgfix {

namespace fs = std::filesystem;

Sandbox::Sandbox(const std::string& machine_extra) {
    char tmpl[] = "/tmp/imgXXXXXX";
    const char* d = mkdtemp(tmpl);
    // If no directory can be made, /tmp itself becomes drive C:, and the tests share it with
    // whatever is there.
    dir_ = d ? d : "/tmp";
    std::string desc = "clock=manual,drive.C=" + dir_;
    if (!machine_extra.empty()) desc += "," + machine_extra;
    pc::Machine::reset(desc);
}

Sandbox::~Sandbox() {
    std::error_code ec;
    // The fallback directory is not this object's own, so it must stay; without the test the
    // destructor would delete all of /tmp.
    if (dir_ != "/tmp") fs::remove_all(dir_, ec);
}

Bytes read_file(const std::string& host_path) {
    std::ifstream f(host_path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& host_path, const Bytes& bytes) {
    std::ofstream f(host_path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool file_exists(const std::string& host_path) { return fs::exists(host_path); }

std::vector<std::string> files_in(const std::string& host_dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(host_dir)) names.push_back(e.path().filename().string());
    // The directory iterator gives names in no fixed order; sorting lets a test compare the list
    // directly.
    std::sort(names.begin(), names.end());
    return names;
}

// Oracles -------------------------------------------------------------------------------------

bool have_tool(const std::string& name) {
    // `command -v` is answered by the shell that popen starts, and its exit status of 0 means the
    // name was found.
    return run("command -v " + name + " >/dev/null 2>&1") == 0;
}

bool have_pillow() {
    // The static keeps the first answer, so Python is started for this question once per process.
    static const int ok = python("import PIL.Image\n") == 0 ? 1 : 0;
    return ok == 1;
}

// A single quote cannot stand inside single quotes, so each one closes the string, adds an escaped
// quote and opens it again: a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Returns the exit status, or -1 when the pipe cannot be opened or the command did not exit
// normally. `out` gets the standard output even after a nonzero status, so callers must check the
// result first.
int run(const std::string& cmd, std::string* out) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (out) *out = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// mkstemp creates the file under a unique name, and the descriptor is closed because the stream
// opens it again by name. The inner block ends the stream, which flushes the program to disk
// before Python reads it.
int python(const std::string& program, std::string* out) {
    char tmpl[] = "/tmp/imgpyXXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return -1;
    ::close(fd);
    {
        std::ofstream f(tmpl);
        f << program;
    }
    int r = run(std::string(ROVKIT_HOST_PYTHON) + " " + tmpl + " 2>/dev/null", out);
    std::remove(tmpl);
    return r;
}

// The script prints three lines: mode and size, the pixel values, and the palette, which is blank
// unless the mode is P. Pixels with several components are flattened, so an RGB pixel adds three
// values. `ok` stays false when Python fails.
PilImage pil_read(const std::string& host_path) {
    PilImage img;
    std::string out;
    const std::string prog =
        "import sys\nfrom PIL import Image\n"
        "im = Image.open(" + quote(host_path) + ")\n"
        "print(im.mode, im.size[0], im.size[1])\n"
        "vals = []\n"
        "for v in im.getdata():\n"
        "    vals.extend(v if isinstance(v, tuple) else (v,))\n"
        "print(' '.join(str(int(v)) for v in vals))\n"
        "p = im.getpalette() if im.mode == 'P' else None\n"
        "print(' '.join(str(v) for v in (p or [])))\n";
    if (python(prog, &out) != 0) return img;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);
    std::istringstream head(line);
    head >> img.mode >> img.w >> img.h;
    std::getline(in, line);
    std::istringstream vals(line);
    int v;
    while (vals >> v) img.values.push_back(v);
    std::getline(in, line);
    std::istringstream pal(line);
    while (pal >> v) img.palette.push_back(v);
    img.ok = true;
    return img;
}

// Gives three bytes a pixel. w and h are set after both commands have succeeded, so a failure
// leaves the caller's values alone and returns an empty result.
Bytes magick_rgb(const std::string& host_path, int* w, int* h) {
    std::string size;
    if (run("identify -format '%w %h' " + quote(host_path) + " 2>/dev/null", &size) != 0) return {};
    std::istringstream s(size);
    int ww = 0, hh = 0;
    s >> ww >> hh;
    std::string out;
    if (run("convert " + quote(host_path) + " -depth 8 rgb:- 2>/dev/null", &out) != 0) return {};
    if (w) *w = ww;
    if (h) *h = hh;
    return Bytes(out.begin(), out.end());
}

// Row collector -------------------------------------------------------------------------------

namespace {
// collect_row has no argument for a context, so the rows and the limit are kept here. A test calls
// collect_reset first, or it sees the rows of the one before.
std::vector<Row> g_rows;
int g_stop_after = 0;
}  // namespace

std::vector<Row>& rows() { return g_rows; }

void collect_reset(int stop_after) {
    g_rows.clear();
    g_stop_after = stop_after;
}

// The pixels are copied into the Row, so the caller may reuse its buffer. With a limit of 3 the
// first two calls return 0 and the third, already stored, returns 1; a limit of 0 does not stop.
int16_t collect_row(int16_t x, int16_t row, uint16_t* pixels, int16_t count) {
    g_rows.push_back(Row{x, row, std::vector<uint16_t>(pixels, pixels + count)});
    return g_stop_after > 0 && int(g_rows.size()) >= g_stop_after ? 1 : 0;
}

// LZW -----------------------------------------------------------------------------------------

namespace {
// Standard decoder width rules, shared by the packer and the code reader.
struct Widths {
    // The initialisers use earlier members, so this order matters. Code size 8 gives clear 256,
    // end 257, a width of 9 bits and 258 as the first free code.
    int clear, end, init, width, free;
    bool first = true;
    explicit Widths(int code_size)
        : clear(1 << code_size), end(clear + 1), init(code_size + 1), width(init), free(clear + 2) {}
    // Call it once for each code, after the code was written or read at the current width; the new
    // width holds from the next code on.
    void after(int code) {
        if (code == clear) {
            free = clear + 2;
            width = init;
            first = true;
            return;
        }
        if (code == end) return;
        // The first code after a clear has no predecessor to join with, so it adds no entry.
        if (!first && free < 4096) ++free;
        first = false;
        // For code size 2 the free code starts at 6 with 3 bits. Three codes after the clear bring
        // it to 8, which no longer fits, so the fourth is written with 4 bits. At 12 bits the
        // width stays.
        if (free > (1 << width) - 1 && width < 12) ++width;
    }
};
}  // namespace

Bytes lzw_pack(int code_size, const std::vector<int>& codes) {
    Widths w(code_size);
    Bytes data;
    uint64_t acc = 0;
    int bits = 0;
    for (int c : codes) {
        // Codes are packed from the low bit up, so a code can straddle two bytes.
        acc |= uint64_t(c) << bits;
        bits += w.width;
        while (bits >= 8) {
            data.push_back(uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
        w.after(c);
    }
    // The bits above the last code are zero.
    if (bits > 0) data.push_back(uint8_t(acc));
    Bytes out;
    // Each block has one length byte, so 600 bytes become blocks of 255, 255 and 90. No closing
    // zero is added here; GifBuilder::lzw does that, so a test can leave it out.
    for (size_t i = 0; i < data.size(); i += 255) {
        size_t n = std::min<size_t>(255, data.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    return out;
}

SubBlocks read_sub_blocks(const Bytes& file, size_t pos) {
    SubBlocks sb;
    while (pos < file.size()) {
        size_t n = file[pos++];
        if (n == 0) {
            sb.terminated = true;
            break;
        }
        // The stated length is recorded even when the file ends inside the block, while `data`
        // gets just the bytes that exist. `terminated` then stays false.
        sb.sizes.push_back(int(n));
        size_t take = std::min(n, file.size() - pos);
        sb.data.insert(sb.data.end(), file.begin() + long(pos), file.begin() + long(pos + take));
        pos += take;
    }
    sb.end = pos;
    return sb;
}

std::vector<std::pair<int, int>> lzw_codes(int code_size, const Bytes& data) {
    Widths w(code_size);
    std::vector<std::pair<int, int>> out;
    uint64_t acc = 0;
    int bits = 0;
    size_t i = 0;
    for (;;) {
        while (bits < w.width && i < data.size()) {
            acc |= uint64_t(data[i++]) << bits;
            bits += 8;
        }
        // Fewer bits than one code remain, so a stream without an end code stops here with the
        // codes read so far.
        if (bits < w.width) break;
        int code = int(acc & ((1u << w.width) - 1));
        // The width is kept beside the code, so a test can see where it grew. The end code is
        // listed too.
        out.emplace_back(code, w.width);
        acc >>= w.width;
        bits -= w.width;
        if (code == w.end) break;
        w.after(code);
    }
    return out;
}

std::vector<int> lzw_decode_codes(int code_size, const std::vector<std::pair<int, int>>& codes) {
    const int clear = 1 << code_size, end = clear + 1;
    std::vector<std::vector<int>> dict;
    auto reset = [&] {
        // The clear and end codes take two empty places, so the first new string gets the number
        // clear + 2.
        dict.assign(size_t(clear + 2), {});
        for (int i = 0; i < clear; ++i) dict[size_t(i)] = {i};
    };
    reset();
    std::vector<int> out;
    int prev = -1;
    for (auto [code, width] : codes) {
        (void)width;
        if (code == clear) {
            reset();
            prev = -1;
            continue;
        }
        if (code == end) break;
        std::vector<int> s;
        if (code < int(dict.size()) && (code < clear || code > end)) {
            s = dict[size_t(code)];
        } else if (code == int(dict.size()) && prev >= 0) {
            // The code is the one about to be added, so its string is the previous one plus that
            // string's own first pixel. With code size 2, the codes 4, 1, 6, 5 give 1 and then 1
            // 1.
            s = dict[size_t(prev)];
            s.push_back(s[0]);
        } else {
            break;  // invalid: the stream stops here
        }
        // The new entry is the previous string plus the first pixel of this one. Codes have at
        // most 12 bits, so the table stops at 4096 entries.
        if (prev >= 0 && dict.size() < 4096) {
            auto e = dict[size_t(prev)];
            e.push_back(s[0]);
            dict.push_back(e);
        }
        out.insert(out.end(), s.begin(), s.end());
        prev = code;
    }
    return out;
}

// GIF builder ---------------------------------------------------------------------------------

uint8_t table_value(int entry, int component, int seed) {
    // The formula gives a test the same colours as the built table. Entry 2, component 1, seed 1
    // gives 10 + 17 + 41 = 68.
    return uint8_t((entry * (component * 2 + 3) + seed * 17 + component * 41) & 0xFF);
}

GifBuilder& GifBuilder::header(const char* sig, int w, int h, int flags, int bg, int aspect) {
    // Exactly six characters are copied, so `sig` must have at least that many; its closing zero
    // is left out.
    b.insert(b.end(), sig, sig + 6);
    b.push_back(uint8_t(w));
    b.push_back(uint8_t(w >> 8));
    b.push_back(uint8_t(h));
    b.push_back(uint8_t(h >> 8));
    b.push_back(uint8_t(flags));
    b.push_back(uint8_t(bg));
    b.push_back(uint8_t(aspect));
    return *this;
}

GifBuilder& GifBuilder::table(int entries, int seed) {
    for (int i = 0; i < entries; ++i)
        for (int c = 0; c < 3; ++c) b.push_back(table_value(i, c, seed));
    return *this;
}

GifBuilder& GifBuilder::extension(int label, const std::vector<Bytes>& blocks) {
    b.push_back(0x21);
    b.push_back(uint8_t(label));
    for (const Bytes& blk : blocks) {
        // The length is one byte, so a block may hold at most 255 bytes.
        b.push_back(uint8_t(blk.size()));
        b.insert(b.end(), blk.begin(), blk.end());
    }
    b.push_back(0);
    return *this;
}

GifBuilder& GifBuilder::image(int left, int top, int w, int h, int flags) {
    b.push_back(0x2C);
    for (int v : {left, top, w, h}) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    b.push_back(uint8_t(flags));
    return *this;
}

GifBuilder& GifBuilder::lzw(int code_size, const std::vector<int>& codes, bool terminator) {
    b.push_back(uint8_t(code_size));
    Bytes d = lzw_pack(code_size, codes);
    b.insert(b.end(), d.begin(), d.end());
    if (terminator) b.push_back(0);
    return *this;
}

GifBuilder& GifBuilder::raw(const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
}

GifBuilder& GifBuilder::trailer() {
    b.push_back(0x3B);
    return *this;
}

std::vector<int> literal_codes(int code_size, const std::vector<int>& pixels) {
    const int clear = 1 << code_size;
    // After a clear the table gains one entry per code from the second on; clearing before the
    // width would grow keeps every code at the initial width.
    const int per_run = clear - 2;
    std::vector<int> codes;
    int n = 0;
    for (int p : pixels) {
        // This also puts a clear in front of the first pixel. With code size 2 per_run is 2, and
        // the pixels 0, 1, 2 become 4, 0, 1, 4, 2, 5.
        if (n % per_run == 0) codes.push_back(clear);
        codes.push_back(p);
        ++n;
    }
    if (pixels.empty()) codes.push_back(clear);
    codes.push_back(clear + 1);
    return codes;
}

// TIFF builder --------------------------------------------------------------------------------

uint32_t TiffBuilder::data(const Bytes& bytes) {
    // Offsets are kept even. The 8 is the length of the file header, which build writes directly
    // before these bytes, so the offset is final at once.
    if (data_.size() & 1) data_.push_back(0);
    uint32_t off = uint32_t(8 + data_.size());
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return off;
}

TiffBuilder& TiffBuilder::tag(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values) {
    const unsigned size = type == T_LONG ? 4 : type == T_SHORT ? 2 : 1;
    Bytes v;
    for (uint32_t x : values)
        for (unsigned i = 0; i < size; ++i) v.push_back(uint8_t(x >> (8 * i)));
    uint32_t value = 0;
    // Up to four bytes sit in the entry itself, low byte first: two SHORTs of 8 give 0x00080008.
    // Three SHORTs take six bytes, so they go to the data area and the entry holds their offset.
    if (v.size() <= 4) {
        for (size_t i = 0; i < v.size(); ++i) value |= uint32_t(v[i]) << (8 * i);
    } else {
        value = data(v);
    }
    dirs_.back().push_back(Entry{tag, type, uint32_t(values.size()), value});
    return *this;
}

TiffBuilder& TiffBuilder::raw_tag(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    // Count and value are stored as given, so an entry can state a count or an offset that matches
    // no data.
    dirs_.back().push_back(Entry{tag, type, count, value});
    return *this;
}

TiffBuilder& TiffBuilder::next_directory() {
    // Later tag calls add to this directory, since they work on the last one.
    dirs_.emplace_back();
    return *this;
}

Bytes TiffBuilder::build(bool sorted, const char* order, int magic) const {
    // `order` and `magic` change just these header bytes; the numbers that follow stay low byte
    // first whatever the order says.
    Bytes out = {uint8_t(order[0]), uint8_t(order[1]), uint8_t(magic), uint8_t(magic >> 8), 0, 0, 0, 0};
    out.insert(out.end(), data_.begin(), data_.end());
    auto p32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    size_t link = 4;  // where the offset of the next directory goes
    // Each directory is copied, so sorting leaves the builder as it was and build can be called
    // again. The stable sort keeps repeated tags in the order they were added.
    for (auto dir : dirs_) {
        if (sorted) std::stable_sort(dir.begin(), dir.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        if (out.size() & 1) out.push_back(0);
        // The offset is filled in at the place the previous link reserved: byte 4 of the header
        // first, then the end of each directory. The last link keeps its 0, which ends the chain.
        p32(out, link, uint32_t(out.size()));
        out.push_back(uint8_t(dir.size()));
        out.push_back(uint8_t(dir.size() >> 8));
        for (const Entry& e : dir) {
            for (unsigned v : {unsigned(e.tag), unsigned(e.type)}) {
                out.push_back(uint8_t(v));
                out.push_back(uint8_t(v >> 8));
            }
            for (uint32_t v : {e.count, e.value})
                for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
        }
        link = out.size();
        for (int i = 0; i < 4; ++i) out.push_back(0);
    }
    return out;
}

Bytes pack_samples(const std::vector<int>& samples, int width, int height, const std::vector<int>& bits) {
    Bytes out;
    size_t k = 0;
    for (int y = 0; y < height; ++y) {
        uint32_t acc = 0;
        int n = 0;
        for (int x = 0; x < width; ++x) {
            for (int b : bits) {
                // Samples are cut to their bit count and packed from the high bit down. For 4-bit
                // samples 1, 2, 3 in a row of three the bytes are 0x12 and 0x30.
                acc = (acc << b) | (uint32_t(samples[k++]) & ((1u << b) - 1));
                n += b;
                while (n >= 8) {
                    n -= 8;
                    out.push_back(uint8_t(acc >> n));
                }
            }
        }
        // Each row starts on a new byte, so the rest of the last one is filled with zero bits.
        if (n > 0) out.push_back(uint8_t(acc << (8 - n)));
    }
    return out;
}

}  // namespace imgfix
