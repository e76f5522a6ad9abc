// The disk-full note of the library's file writers.
#include "drawkit/image_write.h"

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

namespace {

// Sticky: later complete writes leave it set until a clear or machine reset.
bool g_disk_full = false;

const bool registered = (pc::Machine::on_reset([] { g_disk_full = false; }), true);

}  // namespace

bool write_noting_full(int fd, const void* data, unsigned len) {
    (void)registered;
    int n = dos::write(fd, data, len);
    // A negative result (failed write) leaves the note alone; 300 of 512 bytes written sets it.
    if (n >= 0 && unsigned(n) < len) g_disk_full = true;
    return n == int(len);
}

bool disk_full_noted() { return g_disk_full; }

void clear_disk_full_note() { g_disk_full = false; }
