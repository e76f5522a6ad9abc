// Writes of the library's file writers (the recorder, the TIFF writer) that tell a full disk from a
// failed write: DOS reports a full disk as a write that comes up short, not as an error.
#pragma once

// Writes `len` bytes to `fd`; true when all of them were written. A short count is noted.
bool write_noting_full(int fd, const void* data, unsigned len);
// Whether a write came up short since the note was last cleared.
bool disk_full_noted();
void clear_disk_full_note();
