// Row-delta encoder: codes the XOR rows of one delta into a row-delta chunk (type 9) of a ROV file.
// It frames the chunk over the rows (skip words for unchanged rows, a packet count per changed
// row), finds the changed spans in a row and codes each span into run and literal packets. It also
// writes the wrap delta (from the last image back to the first) that EndAnimation appends.
//
// The coder sees a row as `width` 16-bit XOR values (new pixel XOR old pixel); 0 is unchanged.
#pragma once

#include <cstdint>

// Run finders (also used by the flic writer). look_same: from p[0] on, the first position whose run
// of equal values (within the n words) is at least `min` long, or nullptr. scan_same: the number of
// leading words equal to p[0], at most n (0 when n <= 0).
const uint16_t* look_same(const uint16_t* p, int n, int min);
int scan_same(const uint16_t* p, int n);

// Sets the coder up for one delta. `packets` is the packet buffer (width x 4 bytes) of `capacity`
// bytes. `unit_colors` (the colour count of the header's mode) chooses the pixel unit and the
// minimum run; `gap_colors` chooses the gap limit; `wrap` selects the wrap delta's gap packets of
// skip 254 instead of the skip 255 of the recorder's deltas.
void rd_begin(uint8_t* packets, unsigned capacity, uint16_t unit_colors, uint16_t gap_colors, bool wrap);

// Codes n XOR values starting at p as packet bodies into the packet buffer; 0 success, 1 failure.
int encode_span(int n, const uint16_t* p);
// Puts a literal body of k values.
void put_literal(int k, const uint16_t* p);

// Codes the spans of one changed row into the packet buffer (emptied first). 0 success, 1 failure
// (also for a row of more than 32768 pixels, wider than any screen).
int rd_code_row(const uint16_t* xorrow, int width);
// The packets of the row just coded: their count and bytes.
uint16_t rd_packet_count();
unsigned rd_packet_bytes();
const uint8_t* rd_packet_data();

// Chunk framing over the rows of one delta, through the recorder's output buffer to `fd`.
// rd_unchanged_row counts an unchanged row; rd_changed_row codes a changed row and puts it (with
// the chunk type and the skip word of the rows waiting before it); rd_close_chunk puts the closing
// word 0 unless no row was changed. Results 0, or 1 on a write or coding failure.
void rd_unchanged_row();
int rd_changed_row(int fd, const uint16_t* xorrow, int width);
int rd_close_chunk(int fd);

// Writes the wrap delta from the stored last and first images; 0 success, 1 failure.
int write_wrap_delta();
