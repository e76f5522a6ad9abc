// BUFFER: one 4096-byte file buffer with byte and word reads and writes on a DOS file handle.
// It serves one file at a time; the TIFF reader pulls its strip bytes through it and the PCX module
// reads and writes through it.
//
// Writing: init_gbuf, any number of gbuf_putc/gbuf_putw, one gbuf_flush before the file is closed.
// Reading: init_gbuf_read (or init_gbuf and then glib_indx = glib_size), then gbuf_getc/gbuf_getw; a
// reader that moves the file position starts again with init_gbuf_read.
#pragma once

#include <cstdint>

constexpr int GBUF_SIZE = 4096;

extern uint8_t glib_buffer[GBUF_SIZE];
extern int16_t glib_indx;   // next position in glib_buffer
extern int16_t glib_size;   // valid bytes while reading (4096 after init_gbuf; last refill's count)
extern int32_t glib_bytes;  // cleared by init_gbuf, otherwise left to the caller

// Empties the buffer: glib_indx 0, glib_bytes 0, glib_size 4096.
void init_gbuf();
// init_gbuf for a reader: the first gbuf_getc reads from the file instead of returning stale bytes.
void init_gbuf_read();
// Stores a byte; a full buffer is written out. 0, or -1 when the buffer could not be written whole
// (its bytes are dropped and the position returns to 0).
int gbuf_putc(int fd, int c);
// Two gbuf_putc calls, low byte first.
int gbuf_putw(int fd, uint16_t w);
// The next byte 0..255, or -1 at the end of the file or on a read error.
int gbuf_getc(int fd);
// 0 with the word stored (low byte first), or -1.
int gbuf_getw(int fd, uint16_t* w);
// Writes the bytes held; leaves glib_indx as it is. 0, or -1 when they could not be written whole.
int gbuf_flush(int fd);
