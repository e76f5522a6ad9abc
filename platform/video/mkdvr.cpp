// Build-time tool: writes a display-driver file, a small MZ image without a stack whose load image
// carries the driver's name.  Usage: mkdvr OUTPUT NAME
#include <cstdio>
#include <string>

#include "platform/video/driver.h"

namespace {

void put16(std::string& s, size_t at, unsigned v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char((v >> 8) & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkdvr OUTPUT NAME\n");
        return 2;
    }
    const unsigned header_paragraphs = 2;   // the 28-byte header, padded
    std::string image = video::driver_load_image(argv[2]);
    std::string file(header_paragraphs * 16, '\0');
    size_t total = file.size() + image.size();
    file[0] = 'M';
    file[1] = 'Z';
    put16(file, 2, unsigned(total % 512));          // bytes in the last page
    put16(file, 4, unsigned((total + 511) / 512));  // pages
    put16(file, 6, 0);                              // relocations
    put16(file, 8, header_paragraphs);
    put16(file, 10, 0);                             // minimum extra paragraphs
    put16(file, 12, 0);                             // maximum extra paragraphs
    put16(file, 14, 0);                             // initial SS
    put16(file, 16, 0);                             // initial SP
    put16(file, 18, 0);                             // checksum
    put16(file, 20, 0);                             // initial IP
    put16(file, 22, 0);                             // initial CS
    put16(file, 24, 28);                            // relocation table offset
    put16(file, 26, 0);                             // overlay number
    file += image;
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "mkdvr: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
