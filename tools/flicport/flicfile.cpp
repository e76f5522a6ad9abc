// Output file of the flic writer (see flicfile.h).
#include "tools/flicport/flicfile.h"

#include <cstring>

#include "platform/dos/dos.h"

int flicfile_create(FlicFile& f, const char* final_name) {
    std::strncpy(f.final_name, final_name, sizeof f.final_name - 1);
    f.final_name[sizeof f.final_name - 1] = 0;
    std::strcpy(f.temp_name, f.final_name);
    return dos::creat(f.temp_name);
}

int flicfile_keep(FlicFile& f, int fd) {
    (void)f;
    return dos::close(fd) == 0 ? 0 : -1;
}

void flicfile_discard(FlicFile& f, int fd) {
    // Only a file this writer created is removed.
    if (fd < 0) return;
    dos::close(fd);
    dos::unlink(f.temp_name);
}
