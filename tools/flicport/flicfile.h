// The output file of the flic writer: written under a temporary name beside its final name and
// given that name only once it is complete, so a failed conversion never leaves a cut file under
// the output's name and never costs an earlier file of that name.
#pragma once

#include "drawkit/path.h"

struct FlicFile {
    char final_name[MAXPATH];
    char temp_name[MAXPATH];
};

// Creates the temporary file for `final_name`; its handle, or -1.
int flicfile_create(FlicFile& f, const char* final_name);
// Closes the complete file and gives it its final name: 0, or -1 (the file is removed).
int flicfile_keep(FlicFile& f, int fd);
// Closes and removes the file of a failed conversion; nothing to do when fd is -1 (no file was
// made, so none is removed).
void flicfile_discard(FlicFile& f, int fd);
