// Test-side helpers for the image-file modules: a sandbox drive, byte-level GIF and TIFF builders
// (independent of the product writers), an independent LZW code reader, a row collector for
// ROW_CALLBACK and the external oracles (Pillow, ImageMagick, libtiff and giflib tools, netpbm).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace imgfix {

using Bytes = std::vector<uint8_t>;

// A fresh host directory mapped as drive C: on a freshly reset machine (manual clock).
class Sandbox {
public:
    explicit Sandbox(const std::string& machine_extra = {});
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    std::string host(const std::string& name) const { return dir_ + "/" + name; }
    std::string dos(const std::string& name) const { return "C:\\" + name; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

Bytes read_file(const std::string& host_path);
void write_file(const std::string& host_path, const Bytes& bytes);
bool file_exists(const std::string& host_path);
// The names in a host directory, sorted.
std::vector<std::string> files_in(const std::string& host_dir);

// Oracles -----------------------------------------------------------------------------------
bool have_tool(const std::string& name);  // on PATH
bool have_pillow();
// Runs a shell command; gives its exit status and stdout.
int run(const std::string& cmd, std::string* out = nullptr);
std::string quote(const std::string& s);

// An image as Pillow reads it: mode, size, values row-major (one a pixel for "P"/"L"/"1"; three
// for "RGB"), and the palette bytes for "P".
struct PilImage {
    bool ok = false;
    std::string mode;
    int w = 0, h = 0;
    std::vector<int> values;
    std::vector<int> palette;
};
PilImage pil_read(const std::string& host_path);
// Runs a Python program with /usr/bin/python3; gives its exit status and stdout.
int python(const std::string& program, std::string* out = nullptr);
// ImageMagick's decoding as 8-bit RGB triples (row-major); empty on failure.
Bytes magick_rgb(const std::string& host_path, int* w = nullptr, int* h = nullptr);

// Row collector -----------------------------------------------------------------------------
struct Row {
    int x, row;
    std::vector<uint16_t> pixels;
};
std::vector<Row>& rows();
// Collects every row; returns 1 (stop) once `stop_after` rows have been collected (0 = never).
int16_t collect_row(int16_t x, int16_t row, uint16_t* pixels, int16_t count);
void collect_reset(int stop_after = 0);

// LZW ---------------------------------------------------------------------------------------
// Packs codes least significant bit first at the widths a standard GIF decoder reads them (width
// code size + 1, growing when the next free code passes the width, back after a clear), and cuts
// the bytes into full 255-byte sub-blocks (no terminator).
Bytes lzw_pack(int code_size, const std::vector<int>& codes);
// The data bytes of sub-blocks starting at `pos` (up to the terminator), their sizes, and the
// position after the terminator (or size on truncation).
struct SubBlocks {
    Bytes data;
    std::vector<int> sizes;
    size_t end = 0;
    bool terminated = false;
};
SubBlocks read_sub_blocks(const Bytes& file, size_t pos);
// Reads the codes of LZW data with standard decoder widths: (code, width) pairs up to the end
// code or the end of the data.
std::vector<std::pair<int, int>> lzw_codes(int code_size, const Bytes& data);
// An independent decoder of a code list (standard rules); the pixels.
std::vector<int> lzw_decode_codes(int code_size, const std::vector<std::pair<int, int>>& codes);

// GIF builder -------------------------------------------------------------------------------
struct GifBuilder {
    Bytes b;
    GifBuilder& header(const char* sig, int w, int h, int flags, int bg = 0, int aspect = 0);
    GifBuilder& table(int entries, int seed = 0);                 // entries x (r, g, b) by a formula
    GifBuilder& extension(int label, const std::vector<Bytes>& blocks);
    GifBuilder& image(int left, int top, int w, int h, int flags);
    GifBuilder& lzw(int code_size, const std::vector<int>& codes, bool terminator = true);
    GifBuilder& raw(const Bytes& more);
    GifBuilder& trailer();
};
// The colour of entry i of GifBuilder::table.
uint8_t table_value(int entry, int component, int seed);
// Literal codes that encode `pixels` with a clear before every (2^codesize - 2) codes, so no
// string entry is ever used (each code is one pixel): a simple, independent encoding.
std::vector<int> literal_codes(int code_size, const std::vector<int>& pixels);

// TIFF builder ------------------------------------------------------------------------------
constexpr uint16_t T_BYTE = 1, T_ASCII = 2, T_SHORT = 3, T_LONG = 4;
class TiffBuilder {
public:
    // Adds a blob to the data area; gives its offset.
    uint32_t data(const Bytes& bytes);
    // An entry whose values are placed inline when they fit in 4 bytes, else in the data area.
    TiffBuilder& tag(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values);
    // An entry with an explicit count and value field.
    TiffBuilder& raw_tag(uint16_t tag, uint16_t type, uint32_t count, uint32_t value);
    // Starts the next directory.
    TiffBuilder& next_directory();
    // The file: "II" (or `order`), 42, the data, the directories (sorted by tag unless told not).
    Bytes build(bool sorted = true, const char* order = "II", int magic = 42) const;

private:
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    Bytes data_;
    std::vector<std::vector<Entry>> dirs_{1};
};

// Packs sample values (row-major, `per_pixel` samples each of the given bits) most significant
// bit first, each row padded to a byte.
Bytes pack_samples(const std::vector<int>& samples, int width, int height, const std::vector<int>& bits);

}  // namespace imgfix
