// Path functions: join and split DOS paths (drive, directory, name, extension) on whole components.
// Either separator is accepted; no component is cut to 8.3 or 64 characters, so a split followed by
// a join gives back the path. Output buffers use the sizes below; a path whose components fit them
// always fits MAXPATH when joined again.
#pragma once

#include <cstddef>

constexpr size_t MAXDRIVE = 3;    // "C:" and NUL
constexpr size_t MAXDIR = 4096;   // a host path's directory part (PATH_MAX)
constexpr size_t MAXFILE = 256;   // a host name (NAME_MAX) and NUL
constexpr size_t MAXEXT = 256;
constexpr size_t MAXPATH = MAXDRIVE + MAXDIR + MAXFILE + MAXEXT;

// Writes drive (with ':' added unless empty or already ending in ':'), directory (with '\' added
// unless empty or already ending in '/' or '\'), name, '.' (when the extension is not empty, the path
// so far does not end in '.' and the extension does not begin with '.'), extension and a NUL.
// NULL components count as empty. `path` must hold MAXPATH bytes (or the whole result).
void makepath(char* path, const char* drive, const char* dir, const char* name, const char* ext);

// drive: the first two characters when the second is ':'; dir: everything after the drive up to and
// including the last '/' (or, with none, the last '\'); name: up to the first '.' after the
// directory; ext: from that '.' on. Outputs (any may be NULL) hold MAXDRIVE, MAXDIR, MAXFILE and
// MAXEXT bytes; a component longer than its buffer (longer than any host path allows) is cut to fit.
void splitpath(const char* path, char* drive, char* dir, char* name, char* ext);
