// Path functions (see path.h).
#include "drawkit/path.h"

#include <cstring>

namespace {

// Appends src to out at *len; out holds at least MAXPATH bytes.
void append(char* out, size_t& len, const char* src) {
    if (!src) return;
    // The test on len + 1 keeps the last byte for the NUL, so an overlong path is cut at MAXPATH -
    // 1 characters.
    for (; *src && len + 1 < MAXPATH; ++src) out[len++] = *src;
    out[len] = '\0';
}

// Copies n characters of src into out (capacity cap, NUL included), cut to fit.
void put(char* out, size_t cap, const char* src, size_t n) {
    if (!out) return;
    // cap must be at least 1: it is unsigned, so cap - 1 would wrap for 0.
    if (n > cap - 1) n = cap - 1;
    std::memcpy(out, src, n);
    out[n] = '\0';
}

bool empty(const char* s) { return !s || !*s; }

char last(const char* s) { return empty(s) ? '\0' : s[std::strlen(s) - 1]; }

}  // namespace

void makepath(char* path, const char* drive, const char* dir, const char* name, const char* ext) {
    size_t len = 0;
    path[0] = '\0';
    append(path, len, drive);
    if (!empty(drive) && last(drive) != ':') append(path, len, ":");
    append(path, len, dir);
    if (!empty(dir) && last(dir) != '/' && last(dir) != '\\') append(path, len, "\\");
    append(path, len, name);
    // "A" and "TXT" give "A.TXT"; "A." with "TXT" and "A" with ".TXT" give the same, with no
    // second dot.
    if (!empty(ext) && (len == 0 || path[len - 1] != '.') && ext[0] != '.') append(path, len, ".");
    append(path, len, ext);
}

void splitpath(const char* path, char* drive, char* dir, char* name, char* ext) {
    if (!path) path = "";
    const char* p = path;
    // Testing p[0] first keeps an empty path from being read past its NUL.
    if (p[0] && p[1] == ':') {
        put(drive, MAXDRIVE, p, 2);
        p += 2;
    } else {
        put(drive, MAXDRIVE, p, 0);
    }
    const char* sep = std::strrchr(p, '/');
    if (!sep) sep = std::strrchr(p, '\\');
    const char* base = sep ? sep + 1 : p;
    put(dir, MAXDIR, p, size_t(base - p));
    // The first dot splits, so "a.tar.gz" gives "a" and ".tar.gz"; ext keeps its dot, which
    // makepath then does not add again.
    const char* dot = std::strchr(base, '.');
    if (dot) {
        put(name, MAXFILE, base, size_t(dot - base));
        put(ext, MAXEXT, dot, std::strlen(dot));
    } else {
        put(name, MAXFILE, base, std::strlen(base));
        put(ext, MAXEXT, base, 0);
    }
}
