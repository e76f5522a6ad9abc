// LZW: the variable-length LZW codec of GIF image data (GIF87a and GIF89a).
//
// The encoder turns pixels into code sub-blocks written straight to a DOS file handle; the decoder
// turns sub-blocks read from a file handle back into pixels. Both keep their state in module
// storage, so each serves one stream at a time, and a program encodes and decodes in turn.
//
// Encoding: init_lzw once with the file positioned where the image data begins, putc_lzw (or
// putc_lzw_row) for every pixel in order, finish_lzw once; the caller writes the block terminator.
// Each sub-block is written as soon as it is full. Decoding: the caller reads the code-size byte,
// calls init_decomp with it and then getc_lzw once per pixel (or getc_lzw_row). The decoder reads
// the file ahead in large pieces, so the file position afterwards lies beyond what it used.
#pragma once

#include <cstdint>

// Smallest and largest code sizes of a GIF stream (codes start at code size + 1 bits, at most 12).
constexpr int LZW_MIN_CODE_SIZE = 2;
constexpr int LZW_MAX_CODE_SIZE = 8;
constexpr int LZW_MAX_BITS = 12;
constexpr int LZW_TABLE_SIZE = 1 << LZW_MAX_BITS;  // 4096 codes
constexpr int LZW_HASH_SIZE = 5003;                // encoder's open-addressing hash table

// Writes the code-size byte and the first clear code. 0; 1 when the code-size byte could not be
// written; -1 for a code size outside 2..8 (nothing written).
int init_lzw(int code_size, int fd);
// Encodes one pixel (its low 8 bits). The number of failed sub-block writes during the call.
int putc_lzw(int pixel, int fd);
// Encodes the low 8 bits of (value & mask) of each of `count` values, as that many putc_lzw
// calls would; the sum of their results.
int putc_lzw_row(const uint16_t* values, int count, unsigned mask, int fd);
// Outputs the last string and the end code and writes the last partial sub-block. The number of
// failed sub-block writes during the call.
int finish_lzw(int fd);
// Writes the block buffer as one sub-block of `length` data bytes (length byte first). 0, or 1 when
// the write came up short.
int flush_buf(int length, int fd);

// Prepares the decoder. 0, or -1 for a code size outside 2..8.
int init_decomp(int code_size);
// The next pixel, or -1 at the end code, at the block terminator, on a read error, or on a code the
// stream cannot hold (above the next free code, or a not-yet-known code with no string before it).
int getc_lzw(int fd);
// Takes up to `count` pixels into `pixels` as that many getc_lzw calls would, stopping after the
// first -1; the number of pixels taken (below `count` when a -1 ended them).
int getc_lzw_row(uint16_t* pixels, int count, int fd);
