// Test-side flic writer, structural reader and oracle decoders (see flic_fixture.h).
#include "tests/support/flic_fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

namespace flictest {

namespace {

void p8(Bytes& b, unsigned v) { b.push_back(uint8_t(v)); }
// Writes the low byte first and drops bits above 16, so a count such as 65537 is stored as 1.
void p16(Bytes& b, unsigned v) {
    p8(b, v & 0xFF);
    p8(b, (v >> 8) & 0xFF);
}
void p32(Bytes& b, uint32_t v) {
    p16(b, v & 0xFFFF);
    p16(b, v >> 16);
}
uint16_t g16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t g32(const Bytes& b, size_t at) { return uint32_t(g16(b, at)) | uint32_t(g16(b, at + 2)) << 16; }

// Plain byte-run packets of one line: runs of 3 or more equal pixels, literals between them.
void brun_line(Bytes& out, const uint8_t* row, int w, int& packets) {
    // A positive count byte marks a run and a negative one a literal, so both stop at 127. The row
    // 5 5 5 5 7 8 becomes 4,5 and then 254,7,8, which is two packets.
    int x = 0;
    while (x < w) {
        int run = 1;
        while (x + run < w && run < 127 && row[x + run] == row[x]) ++run;
        if (run >= 3) {
            p8(out, unsigned(run));
            p8(out, row[x]);
            x += run;
        } else {
            // The literal grows until a run of three starts. It holds at least one pixel, because
            // a run of three at x would have been taken above, so x moves on in each round.
            int lit = 0;
            while (x + lit < w && lit < 127) {
                int r = 1;
                while (x + lit + r < w && r < 3 && row[x + lit + r] == row[x + lit]) ++r;
                if (r >= 3) break;
                ++lit;
            }
            p8(out, unsigned(256 - lit));
            for (int i = 0; i < lit; ++i) p8(out, row[x + i]);
            x += lit;
        }
        ++packets;
    }
}

}  // namespace

Bytes chunk(uint16_t type, const Bytes& body, bool pad, unsigned extra) {
    Bytes b;
    // The stored size covers the 6-byte header, the body and the extra bytes, and the padding is
    // decided on that sum. A 5-byte body with no extra gives 11, so one zero is added and 12 is
    // stored.
    size_t size = 6 + body.size() + extra;
    bool odd = pad && (size & 1);
    p32(b, uint32_t(size + (odd ? 1 : 0)));
    p16(b, type);
    b.insert(b.end(), body.begin(), body.end());
    for (unsigned i = 0; i < extra; ++i) p8(b, 0xA5);
    if (odd) p8(b, 0);
    return b;
}

Bytes frame(const std::vector<Bytes>& chunks, uint16_t type) {
    Bytes b;
    size_t size = 16;
    for (const Bytes& c : chunks) size += c.size();
    p32(b, uint32_t(size));
    p16(b, type);
    p16(b, unsigned(chunks.size()));
    // Size, type and count fill 8 bytes; the resize zeroes the other 8 before the chunks are
    // appended.
    b.resize(16, 0);
    for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
    return b;
}

Bytes flic(uint16_t magic, int w, int h, uint32_t speed, const std::vector<Bytes>& frames, int count,
           uint16_t flags) {
    Bytes b;
    size_t size = 128;
    for (const Bytes& f : frames) size += f.size();
    p32(b, uint32_t(size));
    p16(b, magic);
    // `count` changes the stored number and nothing else: all the frames are written and counted
    // in the file size. A file with a ring frame can so state one frame fewer than it holds.
    p16(b, unsigned(count >= 0 ? count : int(frames.size())));
    p16(b, unsigned(w));
    p16(b, unsigned(h));
    p16(b, 8);
    p16(b, flags);
    p32(b, speed);
    // The fields above take 20 bytes, and the rest of the 128-byte header is zero.
    b.resize(128, 0);
    for (const Bytes& f : frames) b.insert(b.end(), f.begin(), f.end());
    return b;
}

Bytes color_body(const std::vector<ColorPacket>& packets) {
    Bytes b;
    p16(b, unsigned(packets.size()));
    for (const ColorPacket& p : packets) {
        p8(b, p.skip);
        // The count is one byte, so 768 colour bytes make 256 entries, stored as 0.
        p8(b, unsigned(p.rgb.size() / 3) & 0xFF);
        b.insert(b.end(), p.rgb.begin(), p.rgb.end());
    }
    return b;
}

Bytes full_palette(const std::vector<uint8_t>& rgb768, bool six_bit) {
    // The reduction to six bits works on a copy, so the caller's palette keeps its 8-bit values.
    std::vector<uint8_t> v(rgb768);
    if (six_bit)
        for (uint8_t& c : v) c = uint8_t(c >> 2);
    return color_body({{0, v}});
}

Bytes brun_body(const Image& img, int count_byte) {
    Bytes b;
    for (int y = 0; y < img.h; ++y) {
        Bytes line;
        int packets = 0;
        brun_line(line, &img.v[size_t(y) * img.w], img.w, packets);
        // p8 keeps the low byte, so a line of 300 packets gets the count 44. A reader has to go by
        // the width, not by this byte.
        p8(b, count_byte >= 0 ? unsigned(count_byte) : unsigned(packets));
        b.insert(b.end(), line.begin(), line.end());
    }
    return b;
}

Bytes copy_body(const Image& img) { return Bytes(img.v.begin(), img.v.end()); }

Bytes lc_body(const Image& from, const Image& to) {
    // Unchanged lines are trimmed at the top and the bottom, and the body starts with the first
    // changed line and the number of lines in the band. Unchanged lines inside the band stay in it
    // with a packet count of 0.
    int first = 0, last = to.h - 1;
    auto same = [&](int y) {
        for (int x = 0; x < to.w; ++x)
            if (from.at(x, y) != to.at(x, y)) return false;
        return true;
    };
    while (first < to.h && same(first)) ++first;
    while (last >= first && same(last)) --last;
    Bytes b;
    // For equal images first ends at the height, so both words are 0 and the loop below does not
    // run.
    p16(b, unsigned(first < to.h ? first : 0));
    p16(b, unsigned(first < to.h ? last - first + 1 : 0));
    for (int y = first; y <= last; ++y) {
        Bytes line;
        // x scans for the next change while at stays on the pixel after the last packet; their
        // distance is the skip.
        int packets = 0, x = 0, at = 0;
        while (x < to.w) {
            if (from.at(x, y) == to.at(x, y)) {
                ++x;
                continue;
            }
            // The skip is one byte. A gap of 300 pixels is written as 255 with an empty literal,
            // then 45 in front of the real packet.
            int skip = x - at;
            while (skip > 255) {   // a long gap: an empty literal packet after 255 skipped pixels
                p8(line, 255);
                p8(line, 0);
                ++packets;
                skip -= 255;
            }
            int n = 0;
            while (x + n < to.w && n < 100 && from.at(x + n, y) != to.at(x + n, y)) ++n;
            p8(line, unsigned(skip));
            // The signs are the reverse of the byte-run ones: positive is a literal, negative a
            // run. Shortening n to the run leaves the other changed pixels to the next round with
            // skip 0, so 9 9 9 4 becomes 253,9 and then 1,4.
            if (n >= 3 && to.at(x, y) == to.at(x + 1, y) && to.at(x, y) == to.at(x + 2, y)) {
                int r = 1;
                while (r < n && to.at(x + r, y) == to.at(x, y)) ++r;
                p8(line, unsigned(256 - r));
                p8(line, to.at(x, y));
                n = r;
            } else {
                p8(line, unsigned(n));
                for (int i = 0; i < n; ++i) p8(line, to.at(x + i, y));
            }
            ++packets;
            x += n;
            at = x;
        }
        p8(b, unsigned(packets));
        b.insert(b.end(), line.begin(), line.end());
    }
    return b;
}

Bytes delta_flc_body(const Image& from, const Image& to, bool last_word) {
    Bytes b;
    p16(b, 0);   // line count, set below
    unsigned lines = 0;
    int skipped = 0;
    // With last_word and a width of 5 the word packets cover pixels 0 to 3, and pixel 4 travels in
    // its own word.
    const int even = last_word ? to.w & ~1 : to.w;
    for (int y = 0; y < to.h; ++y) {
        bool changed = false;
        for (int x = 0; x < to.w; ++x) changed = changed || from.at(x, y) != to.at(x, y);
        if (!changed) {
            ++skipped;
            continue;
        }
        // Unchanged lines are stored as a negative word ahead of the next changed line: three of
        // them give 0xFFFD. Unchanged lines at the bottom write nothing, as no changed line
        // follows.
        if (skipped) p16(b, unsigned(0x10000 - skipped));
        skipped = 0;
        // The top bit tells this word from a packet count, so it has to come before the count. It
        // is sent for each changed line, even where the last pixel itself is the same.
        if (last_word && (to.w & 1)) p16(b, 0x8000u | to.at(to.w - 1, y));
        Bytes line;
        int packets = 0, x = 0, at = 0;
        while (x + 1 < even + 1 && x < even) {
            if (from.at(x, y) == to.at(x, y) && from.at(x + 1, y) == to.at(x + 1, y)) {
                x += 2;
                continue;
            }
            // x moves by whole words, so the skip is even and 254 is the most that one byte can
            // give.
            int skip = x - at;
            // A skip of 300 becomes 254 and one copied word, which moves at by 256 and leaves 44.
            // The copied pixels lie inside the gap, so they are equal in both images and change
            // nothing.
            while (skip > 254) {
                // 254 pixels skipped, then one word copied as it stands.
                p8(line, 254);
                p8(line, 1);
                p8(line, to.at(at + 254, y));
                p8(line, to.at(at + 255, y));
                ++packets;
                at += 256;
                skip = x - at;
            }
            // A word counts as changed when either of its pixels differs. The limit of 60 keeps
            // the count within a signed byte.
            int n = 0;   // words
            while (x + 2 * n + 1 < even + 1 && x + 2 * n < even && n < 60 &&
                   (from.at(x + 2 * n, y) != to.at(x + 2 * n, y) || from.at(x + 2 * n + 1, y) != to.at(x + 2 * n + 1, y)))
                ++n;
            p8(line, unsigned(skip));
            // A run needs all n words to equal the first one; otherwise the whole stretch goes out
            // as a literal, without being cut at a shorter run as lc_body does.
            bool run = n >= 2;
            for (int i = 1; i < n && run; ++i)
                run = to.at(x + 2 * i, y) == to.at(x, y) && to.at(x + 2 * i + 1, y) == to.at(x + 1, y);
            if (run) {
                p8(line, unsigned(256 - n));
                p8(line, to.at(x, y));
                p8(line, to.at(x + 1, y));
            } else {
                p8(line, unsigned(n));
                for (int i = 0; i < 2 * n; ++i) p8(line, to.at(x + i, y));
            }
            ++packets;
            x += 2 * n;
            at = x;
        }
        p16(b, unsigned(packets));
        b.insert(b.end(), line.begin(), line.end());
        ++lines;
    }
    // The count takes in just the lines that carry packets, not the skipped ones, so it is known
    // only after the loop.
    b[0] = uint8_t(lines);
    b[1] = uint8_t(lines >> 8);
    return b;
}

// `out` is filled as the reading goes on, and a frame is added after its checks. On a fault it
// therefore holds the header and the frames before the bad one.
std::string read_structure(const Bytes& f, FlicInfo& out) {
    out = FlicInfo{};
    if (f.size() < 128) return "short header";
    out.size = g32(f, 0);
    out.magic = g16(f, 4);
    out.frames = g16(f, 6);
    out.width = g16(f, 8);
    out.height = g16(f, 10);
    out.depth = g16(f, 12);
    out.flags = g16(f, 14);
    out.speed = g32(f, 16);
    size_t at = 128;
    while (at < f.size()) {
        if (at + 16 > f.size()) return "frame header past the end at " + std::to_string(at);
        FrameInfo fr;
        fr.offset = at;
        fr.size = g32(f, at);
        fr.type = g16(f, at + 4);
        unsigned chunks = g16(f, at + 6);
        // A size under 16 could not hold the frame's own header, and a size of 0 would keep `at`
        // in place for good.
        if (fr.size < 16 || at + fr.size > f.size()) return "frame size at " + std::to_string(at);
        size_t c = at + 16;
        for (unsigned k = 0; k < chunks; ++k) {
            if (c + 6 > at + fr.size) return "chunk header past the frame at " + std::to_string(c);
            ChunkInfo ch{g16(f, c + 4), g32(f, c), c};
            if (ch.size < 6 || c + ch.size > at + fr.size) return "chunk size at " + std::to_string(c);
            if (ch.size & 1) return "odd chunk size at " + std::to_string(c);
            fr.chunks.push_back(ch);
            c += ch.size;
        }
        // The chunks must fill the frame exactly; bytes left after the last one are a fault too.
        if (c != at + fr.size) return "frame size does not match its chunks at " + std::to_string(at);
        out.list.push_back(fr);
        at += fr.size;
    }
    return "";
}

namespace {

Bytes run_capture(const std::string& cmd) {
    Bytes out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    // A failing command may have printed part of its output. Clearing it makes the callers see a
    // plain failure, not a short decode.
    if (pclose(p) != 0) out.clear();
    return out;
}

}  // namespace

std::vector<Decoded> ffmpeg_decode(const std::string& path, int w, int h) {
    std::vector<Decoded> frames;
    // pal8 raw video: each frame's indices followed by its 256-entry palette (B, G, R, A words).
    Bytes raw = run_capture("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt pal8 - 2>/dev/null");
    // One frame is w * h index bytes and 256 palette entries of 4 bytes. Output that is not a
    // whole number of frames, as when w or h is wrong, gives an empty result.
    const size_t each = size_t(w) * size_t(h) + 1024;
    if (raw.empty() || raw.size() % each != 0) return frames;
    for (size_t at = 0; at < raw.size(); at += each) {
        Decoded d;
        d.image = Image(w, h);
        std::copy(raw.begin() + long(at), raw.begin() + long(at + size_t(w) * h), d.image.v.begin());
        for (int i = 0; i < 256; ++i) {
            size_t p = at + size_t(w) * h + size_t(i) * 4;
            // Reading from p + 2 down to p turns B, G, R into R, G, B, and the fourth byte is left
            // out.
            d.palette.push_back(raw[p + 2]);
            d.palette.push_back(raw[p + 1]);
            d.palette.push_back(raw[p]);
        }
        frames.push_back(std::move(d));
    }
    return frames;
}

std::vector<Decoded> pillow_decode(const std::string& path) {
    std::vector<Decoded> frames;
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "out = sys.stdout.buffer\n"
        "out.write(b'%d %d %d\\n' % (im.size[0], im.size[1], im.n_frames))\n"
        "for k in range(im.n_frames):\n"
        "    im.seek(k)\n"
        "    out.write(im.tobytes())\n"
        "    pal = im.getpalette() or []\n"
        "    out.write(bytes((pal + [0] * 768)[:768]))\n";
    // The process id keeps test processes that run side by side from sharing a script. The
    // temporary stream below closes at the end of its statement, so the script is complete before
    // Python starts.
    const std::string py = "/tmp/flictest_pillow_" + std::to_string(::getpid()) + ".py";
    { std::ofstream(py) << script; }
    Bytes raw = run_capture("/usr/bin/python3 " + py + " '" + path + "' 2>/dev/null");
    std::remove(py.c_str());
    // The first line is text and the rest is binary, where a byte may equal a newline too, so just
    // the first newline is searched for. Empty output has none and gives no frames.
    size_t nl = 0;
    while (nl < raw.size() && raw[nl] != '\n') ++nl;
    if (nl >= raw.size()) return frames;
    int w = 0, h = 0, n = 0;
    std::istringstream head(std::string(raw.begin(), raw.begin() + long(nl)));
    head >> w >> h >> n;
    size_t at = nl + 1;
    const size_t each = size_t(w) * size_t(h) + 768;
    // Output that ends early yields the whole frames before the cut.
    for (int k = 0; k < n && at + each <= raw.size(); ++k, at += each) {
        Decoded d;
        d.image = Image(w, h);
        std::copy(raw.begin() + long(at), raw.begin() + long(at + size_t(w) * h), d.image.v.begin());
        d.palette.assign(raw.begin() + long(at + size_t(w) * h), raw.begin() + long(at + each));
        frames.push_back(std::move(d));
    }
    return frames;
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void save(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

}  // namespace flictest
