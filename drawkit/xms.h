// Extended memory through the XMS driver found with interrupt 2Fh (4300h, 4310h): presence, largest
// free block, handles and moves. Only the driver's entry address is kept; every function but
// XMSExists may be used only after XMSExists returned 1.
#pragma once

#include <cstdint>

// 1 when an XMS driver is present (its entry is then saved), else 0.
int XMSExists();
// The largest free extended-memory block in bytes.
uint32_t XMSAvail();
// A handle of ceil(bytes / 1024) KB, or -1 (driver refusal, or more than 65535 KB).
int16_t XMSAllocate(uint32_t bytes);
// 0 on success, non-zero when the driver refuses (an unknown handle, for example).
int XMSFree(int16_t handle);
// Moves length bytes. A handle of 0 takes a segment:offset (seg << 16 | off) of conventional memory,
// a non-zero handle a byte offset into the handle. 0 on success, non-zero on failure.
int XMSCopy(uint32_t length, int16_t dest_handle, uint32_t dest, int16_t src_handle, uint32_t src);
// Moves length bytes from offset 0 of src_handle to offset 0 of dest_handle.
int XMSCopyXMS(int16_t dest_handle, int16_t src_handle, uint32_t length);

// The segment:offset form of a pointer into conventional memory, for XMSCopy.
uint32_t xms_far(const void* p);
