// Saving a file without risk to the name it is saved under: the new file is written under a
// temporary name in the directory of its final name and takes that name only once it is complete.
// A save that fails (a full disk, a write error) removes its temporary file, so it never leaves a
// truncated file under the final name and never costs an earlier file of that name. Used by the
// recorder, the TIFF screen save and the PCX and BMP writers.
#pragma once

// Creates a new, empty file under a unique temporary name in the directory of `final_name` and
// opens it for reading and writing; `temp_name` (MAXPATH bytes) receives its name. Refused (-1)
// when an earlier file of the final name exists but may not be written, or the directory does not
// take a new file. Returns the handle, or -1. Clears the disk-full note (image_write.h).
int create_new_file(const char* final_name, char* temp_name);

// Gives the complete and closed file `temp_name` the name `final_name`. An earlier file of that
// name is renamed aside first and removed only once the new file has the name; when the new file
// cannot take it, the earlier file gets its name back. 0, or -1 (the temporary file is removed).
int replace_file(const char* temp_name, const char* final_name);

// Closes `fd` (unless it is -1) and removes the temporary file of a save that failed.
void discard_new_file(int fd, const char* temp_name);
