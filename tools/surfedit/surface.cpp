// Surface records and SRF files: the editor's three surfaces with their names, the conversion
// between a surface and the main dialog's value words, and the SRF chunk file that holds one
// surface. All numbers in the file are little-endian.
#include <cstring>

#include "drawkit/image_save.h"
#include "drawkit/path.h"
#include "drawkit/selfile.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tools/surfedit/surfedit.h"

namespace surfedit {

SURFACE surfaces[3];
char surface_names[3][kSurfaceNameSize];
int16_t current_surface;
char srf_file_name[kFileNameSize];
int16_t diffuse_rgb[3];
int16_t specular_rgb[3];
int16_t diffuse_value;
int16_t specular_value;
int16_t shininess_value;
int16_t opacity_value;

namespace {

void reset_surfaces() {
    std::memset(surfaces, 0, sizeof surfaces);
    for (int i = 0; i < 3; ++i) {
        std::memset(surface_names[i], 0, kSurfaceNameSize);
        std::memcpy(surface_names[i], "SURFACE ", 8);
        surface_names[i][8] = char('1' + i);
    }
    current_surface = 1;
    std::memset(srf_file_name, 0, sizeof srf_file_name);
    for (int i = 0; i < 3; ++i) diffuse_rgb[i] = specular_rgb[i] = 0;
    diffuse_value = specular_value = shininess_value = 0;
    opacity_value = 100;
}

const bool registered = (reset_surfaces(), pc::Machine::on_reset(reset_surfaces), true);

// Little-endian fields.
void put_u16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put_f64(uint8_t* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(bits >> (8 * i));
}
uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
int32_t get_i32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
double get_f64(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(p[i]) << (8 * i);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The texture placement as the file holds it: rotation, scale, translation, param.
void put_texture(uint8_t* p, const TEXTURE_SPEC& t) {
    const double* groups[4] = {t.rotation, t.scale, t.translation, t.param};
    const int counts[4] = {3, 3, 3, 4};
    for (int g = 0; g < 4; ++g)
        for (int i = 0; i < counts[g]; ++i, p += 8) put_f64(p, groups[g][i]);
}
void get_texture(const uint8_t* p, TEXTURE_SPEC& t) {
    double* groups[4] = {t.rotation, t.scale, t.translation, t.param};
    const int counts[4] = {3, 3, 3, 4};
    for (int g = 0; g < 4; ++g)
        for (int i = 0; i < counts[g]; ++i, p += 8) groups[g][i] = get_f64(p);
}

// The bytes of a whole SRF file, built in memory before anything is written.
class SrfImage {
public:
    void chunk(uint16_t id, const void* payload, size_t length) {
        uint8_t head[kSrfChunkHeader];
        put_u16(head, id);
        put_u32(head + 2, uint32_t(length));
        add(head, sizeof head);
        add(payload, length);
    }
    void chunk_u16(uint16_t id, uint16_t v) {
        uint8_t b[2];
        put_u16(b, v);
        chunk(id, b, 2);
    }
    void chunk_i32(uint16_t id, int32_t v) {
        uint8_t b[4];
        put_u32(b, uint32_t(v));
        chunk(id, b, 4);
    }
    // A string chunk: at most `limit` characters and the NUL.
    void chunk_string(uint16_t id, const char* s, size_t limit) {
        char b[kSurfaceNameSize] = {};
        size_t n = strnlen(s, limit);
        std::memcpy(b, s, n);
        chunk(id, b, n + 1);
    }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return used_; }

private:
    void add(const void* p, size_t n) {
        std::memcpy(bytes_ + used_, p, n);
        used_ += n;
    }
    // 11 headers, the fixed payloads and the two strings at their longest.
    uint8_t bytes_[11 * kSrfChunkHeader + 2 + kSurfaceNameSize + 4 * 3 + 3 * 2 + 2 + 2 +
                   kSrfTextureBytes + kImageNameSize] = {};
    size_t used_ = 0;
};

// Writes all of `n` bytes; false on a failed or short write.
bool write_all(int fd, const void* p, size_t n) {
    return dos::write(fd, p, unsigned(n)) == int(n);
}

// Reads exactly n bytes; false when the file has fewer (or the read fails).
bool read_exact(int fd, void* p, size_t n) { return dos::read(fd, p, unsigned(n)) == int(n); }

// Skips n bytes forward; false when the seek fails (taken as the end of the file).
bool skip(int fd, long n) { return n == 0 || dos::lseek(fd, n, dos::SEEK_CUR_) >= 0; }

// A string payload of `length` bytes: at most kSrfStringPayload of them are kept, the rest are
// skipped; the string ends at its first NUL or at the bytes kept. False when the file ended.
bool read_string(int fd, int32_t length, char (&text)[kSrfStringPayload + 1]) {
    size_t take = size_t(length) < kSrfStringPayload ? size_t(length) : kSrfStringPayload;
    std::memset(text, 0, sizeof text);
    return read_exact(fd, text, take) && skip(fd, long(length) - long(take));
}

// Copies at most size - 1 characters of `text` and a NUL.
void copy_cut(char* to, size_t size, const char* text) {
    size_t n = strnlen(text, size - 1);
    std::memcpy(to, text, n);
    to[n] = '\0';
}

// One chunk of `id` and `length` (not negative) into the surface and name; the file stands at its
// payload. False when the file ends inside the payload (the field keeps its value).
bool read_chunk(int fd, uint16_t id, int32_t length, SURFACE& s, char (&name)[kSurfaceNameSize]) {
    uint8_t b[kSrfTextureBytes];
    char text[kSrfStringPayload + 1];
    switch (id) {
    case SRF_NAME:
        if (!read_string(fd, length, text)) return false;
        // A surface always has a name: an empty one leaves the slot as it was.
        if (text[0] != '\0') copy_cut(name, sizeof name, text);
        return true;
    case SRF_SPECULAR:
    case SRF_DIFFUSE:
    case SRF_SHININESS: {
        if (!read_exact(fd, b, 4)) return false;
        double v = get_i32(b);
        if (id == SRF_SPECULAR) s.specular = v / 100.0;
        else if (id == SRF_DIFFUSE) s.diffuse = v / 100.0;
        else s.shininess = v;
        return true;
    }
    case SRF_SPECULAR_COLOR:
    case SRF_DIFFUSE_COLOR:
        if (!read_exact(fd, b, 3)) return false;
        std::memcpy(id == SRF_SPECULAR_COLOR ? s.specular_color : s.diffuse_color, b, 3);
        return true;
    case SRF_TEXTURE_FLAGS:
        if (!read_exact(fd, b, 2)) return false;
        s.texture_flags = int16_t(get_u16(b));
        return true;
    case SRF_TEXTURE:
        if (!read_exact(fd, b, kSrfTextureBytes)) return false;
        get_texture(b, s.texture);
        return true;
    case SRF_IMAGE_NAME:
        if (!read_string(fd, length, text)) return false;
        copy_cut(s.image_name, sizeof s.image_name, text);
        return true;
    case SRF_TRANSPARENCY:
        // Two bytes; a longer payload's rest is skipped, a shorter one is skipped unread.
        if (length < 2) return skip(fd, length);
        if (!read_exact(fd, b, 2)) return false;
        s.transparency = int16_t(get_u16(b));
        return skip(fd, long(length) - 2);
    default:
        return skip(fd, length);
    }
}

}  // namespace

int file_exists(const char* path) {
    int fd = dos::open(path, dos::O_RDONLY_ | dos::O_BINARY_);
    if (fd < 0) return 0;
    dos::close(fd);
    return 1;
}

void force_extension(char* path, const char* ext, size_t size) {
    if (std::strlen(path) >= MAXDIR) return;   // longer than any path the split buffers hold
    char drive[MAXDRIVE], dir[MAXDIR], name[MAXFILE], joined[MAXPATH];
    splitpath(path, drive, dir, name, nullptr);
    makepath(joined, drive, dir, name, ext);
    size_t n = std::strlen(joined);
    if (n < size) std::memcpy(path, joined, n + 1);
}

void store_surface_values(SURFACE* surface) {
    for (int i = 0; i < 3; ++i) {
        surface->diffuse_color[i] = uint8_t(diffuse_rgb[i]);
        surface->specular_color[i] = uint8_t(specular_rgb[i]);
    }
    surface->diffuse = diffuse_value / 100.0;
    surface->specular = specular_value / 100.0;
    surface->shininess = shininess_value;
    surface->transparency = int16_t(100 - opacity_value);
}

void show_surface_values(const SURFACE* surface) {
    for (int i = 0; i < 3; ++i) {
        diffuse_rgb[i] = surface->diffuse_color[i];
        specular_rgb[i] = surface->specular_color[i];
    }
    diffuse_value = round_product_i16(surface->diffuse, 100);
    specular_value = round_product_i16(surface->specular, 100);
    shininess_value = round_i16(surface->shininess);
    opacity_value = int16_t(100 - surface->transparency);
}

int read_srf_file(SURFACE* surface, char* name_slot, const char* path) {
    int fd = dos::open(path, dos::O_RDONLY_ | dos::O_BINARY_);
    if (fd < 0) return 0;
    uint8_t head[kSrfChunkHeader], word[2];
    if (!read_exact(fd, head, sizeof head) || get_u16(head) != SRF_VERSION || !read_exact(fd, word, 2)) {
        dos::close(fd);
        return 0;
    }
    const uint16_t version = get_u16(word);
    if (version < kSrfOldestVersion || version > kSrfVersion) {
        dos::close(fd);
        return 0;
    }
    // The chunks go into copies, which replace the caller's surface and name once the file has
    // been read.
    SURFACE s = *surface;
    char name[kSurfaceNameSize];
    copy_cut(name, sizeof name, name_slot);
    if (version < kSrfVersion) {
        s.texture_flags = 0;
        std::memset(s.image_name, 0, sizeof s.image_name);
        s.transparency = 0;
    }
    // Chunks up to the end of the file; a negative length is a format error.
    bool bad = false;
    while (read_exact(fd, head, sizeof head)) {
        const int32_t length = get_i32(head + 2);
        if (length < 0) {
            bad = true;
            break;
        }
        if (!read_chunk(fd, get_u16(head), length, s, name)) break;
    }
    dos::close(fd);
    if (bad) return 0;
    // The image must be where the texture loader looks for it.
    char image_path[MAXPATH];
    if ((s.texture_flags & TEX_IMAGE) && !find_texture_image(s.image_name, image_path))
        s.texture_flags &= int16_t(~TEX_IMAGE);
    *surface = s;
    std::memcpy(name_slot, name, std::strlen(name) + 1);
    return 1;
}

int write_srf_file(const SURFACE* surface, const char* name, const char* path) {
    SrfImage image;
    image.chunk_u16(SRF_VERSION, kSrfVersion);
    image.chunk_string(SRF_NAME, name, kSurfaceNameSize - 1);
    image.chunk_i32(SRF_SPECULAR, round_product(surface->specular, 100));
    image.chunk_i32(SRF_DIFFUSE, round_product(surface->diffuse, 100));
    image.chunk_i32(SRF_SHININESS, round_i32(surface->shininess));
    image.chunk(SRF_SPECULAR_COLOR, surface->specular_color, 3);
    image.chunk(SRF_DIFFUSE_COLOR, surface->diffuse_color, 3);
    image.chunk_u16(SRF_TRANSPARENCY, uint16_t(surface->transparency));
    image.chunk_u16(SRF_TEXTURE_FLAGS, uint16_t(surface->texture_flags));
    uint8_t texture[kSrfTextureBytes];
    put_texture(texture, surface->texture);
    image.chunk(SRF_TEXTURE, texture, sizeof texture);
    if (surface->texture_flags & TEX_IMAGE) image.chunk_string(SRF_IMAGE_NAME, surface->image_name, kImageNameSize - 1);

    // Written under a temporary name beside the final one; the file takes the name only once it is
    // complete, so a failed save never leaves a part of a file there and never costs an earlier one.
    char temp[MAXPATH];
    const int fd = create_new_file(path, temp);
    if (fd < 0) return 0;
    if (!write_all(fd, image.data(), image.size())) {
        discard_new_file(fd, temp);
        return 0;
    }
    if (dos::close(fd) != 0) {
        discard_new_file(-1, temp);
        return 0;
    }
    return replace_file(temp, path) == 0 ? 1 : 0;
}

int read_srf(SURFACE* surface, char* name_slot) {
    if (!SelectFile("*.SRF", srf_file_name, "LOAD")) return 0;
    force_extension(srf_file_name, ".SRF");
    return read_srf_file(surface, name_slot, srf_file_name);
}

int write_srf(const SURFACE* surface, const char* name) {
    if (!SelectFile("*.SRF", srf_file_name, "SAVE")) return 0;
    force_extension(srf_file_name, ".SRF");
    return write_srf_file(surface, name, srf_file_name);
}

}  // namespace surfedit
