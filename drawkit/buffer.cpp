// BUFFER: the single 4096-byte file buffer.
#include "drawkit/buffer.h"

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

#include <cstring>

uint8_t glib_buffer[GBUF_SIZE];
int16_t glib_indx = 0;
int16_t glib_size = GBUF_SIZE;
int32_t glib_bytes = 0;

namespace {

// Runs on a machine reset and, unlike init_gbuf, also zeroes the stored bytes.
void reset_buffer() {
    std::memset(glib_buffer, 0, sizeof glib_buffer);
    glib_indx = 0;
    glib_size = GBUF_SIZE;
    glib_bytes = 0;
}

const bool registered = (pc::Machine::on_reset(reset_buffer), true);

}  // namespace

void init_gbuf() {
    (void)registered;
    glib_indx = 0;
    glib_bytes = 0;
    glib_size = GBUF_SIZE;
}

void init_gbuf_read() {
    init_gbuf();
    // An index equal to glib_size counts as used up, so the first gbuf_getc refills; at 0 it would
    // hand out 4096 old bytes.
    glib_indx = glib_size;
}

int gbuf_putc(int fd, int c) {
    if (glib_indx < 0 || glib_indx >= GBUF_SIZE) glib_indx = 0;
    glib_buffer[glib_indx++] = uint8_t(c);
    if (glib_indx < GBUF_SIZE) return 0;
    // Set back before the write, so the buffer counts as empty whether or not the write succeeds;
    // a gbuf_flush right after an exact fill then writes nothing.
    glib_indx = 0;
    return dos::write(fd, glib_buffer, GBUF_SIZE) == GBUF_SIZE ? 0 : -1;
}

int gbuf_putw(int fd, uint16_t w) {
    int r = gbuf_putc(fd, w & 0xFF);
    int r2 = gbuf_putc(fd, w >> 8);
    return (r < 0 || r2 < 0) ? -1 : 0;
}

int gbuf_getc(int fd) {
    if (glib_indx >= glib_size || glib_indx < 0) {
        int n = dos::read(fd, glib_buffer, GBUF_SIZE);
        // A count of 0 or -1 leaves glib_indx at or past glib_size, so the next call tries the
        // file again.
        glib_size = int16_t(n < 0 ? -1 : n);
        if (n <= 0) return -1;
        glib_indx = 0;
    }
    return glib_buffer[glib_indx++];
}

int gbuf_getw(int fd, uint16_t* w) {
    int lo = gbuf_getc(fd);
    if (lo < 0) return -1;
    int hi = gbuf_getc(fd);
    if (hi < 0) return -1;
    *w = uint16_t(lo | (hi << 8));
    return 0;
}

int gbuf_flush(int fd) {
    if (glib_indx <= 0) return 0;
    int n = glib_indx > GBUF_SIZE ? GBUF_SIZE : glib_indx;
    return dos::write(fd, glib_buffer, unsigned(n)) == n ? 0 : -1;
}
