// What the PCX and BMP modules share: little-endian fields, whole reads and writes, and the open,
// close and remove steps of an image file on an IMAGE_FILE record.
#pragma once

#include "drawkit/image.h"
#include "drawkit/image_save.h"
#include "drawkit/path.h"
#include "platform/dos/dos.h"

#include <cstddef>
#include <cstring>

namespace imgfile {

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline bool read_exact(int fd, void* buf, unsigned n) { return dos::read(fd, buf, n) == int(n); }
inline bool write_exact(int fd, const void* buf, unsigned n) { return dos::write(fd, buf, n) == int(n); }

// Closes the record's file; gives `code`.
inline int fail_close(IMAGE_FILE* image, int code) {
    dos::close(image->fd);
    image->fd = -1;
    return code;
}

// Opens for reading into the record (palette NULL): 0 or IMG_ERR_OPEN.
inline int open_for_reading(const char* path, IMAGE_FILE* image) {
    image->palette = nullptr;
    const int fd = dos::open(path, dos::O_RDONLY_ | dos::O_BINARY_);
    if (fd < 0) return IMG_ERR_OPEN;
    image->fd = int16_t(fd);
    return IMG_OK;
}

// The names of a file being written: it is written under a temporary name beside its final name
// and takes the final name only at a successful close, so a failed write never leaves a
// half-written file under that name and never costs an earlier file of it.
struct WriteNames {
    char final_name[260] = {};
    char temp_name[MAXPATH] = {};
};

// Creates the new file for writing into the record, under a temporary name beside `path`:
// 0 or IMG_ERR_OPEN.
inline int create_for_writing(const char* path, IMAGE_FILE* image, WriteNames& names) {
    const size_t len = std::strlen(path);
    if (len >= sizeof names.final_name) return IMG_ERR_OPEN;
    const int fd = create_new_file(path, names.temp_name);
    if (fd < 0) return IMG_ERR_OPEN;
    image->fd = int16_t(fd);
    std::memcpy(names.final_name, path, len + 1);
    return IMG_OK;
}

// Closes and removes a file whose writing failed; an earlier file of the final name stays.
inline int fail_remove(IMAGE_FILE* image, const WriteNames& names, int code) {
    discard_new_file(image->fd, names.temp_name);
    image->fd = -1;
    return code;
}

// The end of every close: frees a palette the module allocated and closes the file. 0.
inline int close_image(IMAGE_FILE* image) {
    if (!(image->flags & IMG_WRITE) && (image->flags & IMG_PALETTE) && image->palette) {
        dos::free(image->palette);
        image->palette = nullptr;
        image->flags = int16_t(image->flags & ~IMG_PALETTE);
    }
    dos::close(image->fd);
    image->fd = -1;
    return IMG_OK;
}

// The end of a close after writing: the complete file takes its final name. 0, or IMG_ERR_FORMAT
// when it cannot (the new file is removed, an earlier file of that name kept).
inline int finish_writing(IMAGE_FILE* image, const WriteNames& names) {
    close_image(image);
    return replace_file(names.temp_name, names.final_name) == 0 ? IMG_OK : IMG_ERR_FORMAT;
}

}  // namespace imgfile
