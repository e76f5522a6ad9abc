// New files under a temporary name, put in place of the final name once complete (DOS 5Ah creates
// the unique name in the right directory, 56h renames; 56h never replaces a file, so an earlier
// file is renamed aside first and removed last).
#include "drawkit/image_save.h"

#include <cstring>

#include "drawkit/image_write.h"
#include "drawkit/path.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

namespace {

constexpr uint16_t kDosFileNotFound = 0x02;

// Creates a unique empty file in the directory of `name` (5Ah) and gives its handle; `out`
// (MAXPATH bytes) receives its name.
int create_unique_beside(const char* name, char* out) {
    char drive[MAXDRIVE], dir[MAXDIR];
    splitpath(name, drive, dir, nullptr, nullptr);
    makepath(out, drive, dir, "", "");
    if (std::strlen(out) + 14 > MAXPATH) return -1;
    pc::Regs r;
    r.ax = 0x5A00;
    r.cx = 0;  // normal attributes
    r.ds_ptr = out;
    pc::int86(0x21, r);
    return r.carry() ? -1 : int(r.ax);
}

}  // namespace

int create_new_file(const char* final_name, char* temp_name) {
    clear_disk_full_note();
    // An earlier file that may not be written may not be replaced either.
    int probe = dos::open(final_name, dos::O_WRONLY_ | dos::O_BINARY_);
    if (probe >= 0) {
        dos::close(probe);
    } else if (dos::errno_() != kDosFileNotFound) {
        return -1;
    }
    return create_unique_beside(final_name, temp_name);
}

int replace_file(const char* temp_name, const char* final_name) {
    if (dos::rename(temp_name, final_name) == 0) return 0;
    // The name is taken: the earlier file steps aside under a fresh name of its own directory.
    char aside[MAXPATH];
    int fd = create_unique_beside(final_name, aside);
    if (fd < 0) {
        dos::unlink(temp_name);
        return -1;
    }
    dos::close(fd);
    dos::unlink(aside);
    if (dos::rename(final_name, aside) != 0) {
        dos::unlink(temp_name);
        return -1;
    }
    if (dos::rename(temp_name, final_name) != 0) {
        dos::rename(aside, final_name);
        dos::unlink(temp_name);
        return -1;
    }
    dos::unlink(aside);
    return 0;
}

void discard_new_file(int fd, const char* temp_name) {
    if (fd >= 0) dos::close(fd);
    dos::unlink(temp_name);
}
