// Expanded memory (interrupt 67h): presence, free memory, handles, and copies between conventional
// memory and a handle or between two handles through the page frame. The functions hold no state and
// never save or restore the page mapping: a copy leaves the frame mapped as it last set it.
#pragma once

#include <cstdint>

constexpr uint32_t EMS_PAGE_SIZE = 16384;

// 1 when an expanded-memory driver is present ("EMMXXXX0" at offset 0Ah of interrupt 67h's segment).
int EMSExists();
// Segment of the page frame (four 16 KB physical pages).
uint16_t EMSFrame();
// Free expanded memory in bytes: unallocated pages x 16384.
uint32_t EMSAvail();
// A handle of ceil(bytes / 16384) pages, or -1 (driver refusal, or more than 65535 pages).
int16_t EMSAllocate(uint32_t bytes);
void EMSFree(int16_t handle);
// Copies length bytes between conventional memory and a handle. When src_handle is 0, src is a
// segment:offset (seg << 16 | off) in conventional memory and dest a byte offset in dest_handle;
// otherwise src is a byte offset in src_handle and dest a segment:offset (dest_handle unused).
// Returns the logical page mapped at physical page 0 for the last word moved. When `failed` is
// given it is set to 1 if a page holding bytes to move could not be mapped or the conventional range
// lies outside the 1 MB memory (the copy stops there), else 0. The look-ahead mapping of the page
// behind a handle's last page may fail without harm.
uint16_t EMSCopy(uint32_t length, int16_t dest_handle, uint32_t dest, int16_t src_handle, uint32_t src,
                 int* failed = nullptr);
// Copies the first `pages` whole pages of src_handle to dest_handle.
void EMSCopyEMS(int16_t dest_handle, int16_t src_handle, uint16_t pages);

// The segment:offset form of a pointer into conventional memory, for the copy functions.
uint32_t ems_far(const void* p);
