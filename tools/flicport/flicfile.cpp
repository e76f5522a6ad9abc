// Output file of the flic writer (see flicfile.h), over the library's saving under a temporary name.
#include "tools/flicport/flicfile.h"

#include <cstring>

#include "drawkit/image_save.h"
#include "platform/dos/dos.h"

int flicfile_create(FlicFile& f, const char* final_name) {
    if (std::strlen(final_name) >= sizeof f.final_name) return -1;
    std::strcpy(f.final_name, final_name);
    f.temp_name[0] = 0;
    return create_new_file(f.final_name, f.temp_name);
}

int flicfile_keep(FlicFile& f, int fd) {
    if (dos::close(fd) != 0) {
        dos::unlink(f.temp_name);
        return -1;
    }
    return replace_file(f.temp_name, f.final_name);
}

void flicfile_discard(FlicFile& f, int fd) {
    if (f.temp_name[0]) discard_new_file(fd, f.temp_name);
    else if (fd >= 0) dos::close(fd);
}
