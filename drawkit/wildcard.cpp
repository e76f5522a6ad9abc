// WILDCARD: path normalisation and pattern matching for the file selector (see wildcard.h).
#include "drawkit/wildcard.h"

#include "drawkit/globals.h"
#include "platform/pc/machine.h"

#include <cstring>

namespace {

// The normaliser's work area.
struct PathState {
    char drive[3] = {};            // "C:" and NUL
    // The entries point into the caller's path, `curdir` or `drive` rather than holding copies, so
    // the list is good only while those buffers stay unchanged.
    char* parts[PATH_PARTS] = {};  // entry 0 the drive, then components, NULL-ended
    int count = 0;
    char curdir[PATH_INPUT_MAX] = {};
};

// There is one shared work area, so each split overwrites the list returned by the split before
// it.
PathState P;

[[maybe_unused]] const bool registered = (pc::Machine::on_reset([] { P = PathState{}; }), true);

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool separator(char c) { return c == '/' || c == '\\'; }

// DOS drive number of a letter, A = 1.
uint8_t drive_number(char letter) { return uint8_t(upper(letter) - 'A' + 1); }

// DOS function 19h counts from 0 = A, whereas `drive_number` counts from 1.
int current_drive() {
    pc::Regs r;
    r.set_ah(0x19);
    pc::int86(0x21, r);
    return r.al();
}

// Removes entry i of the list (the end mark moves down with the rest).
void remove_part(int i) {
    for (int k = i; k < P.count; ++k) P.parts[k] = P.parts[k + 1];
    --P.count;
}

// Resolves "." and ".." in place. With C:, A, .., B the ".." at index 2 goes, then A at index 1,
// and `i` steps back to 1 so that B, which has moved there, is examined next.
void fold() {
    int i = 0;
    while (i < P.count) {
        const char* e = P.parts[i];
        if (std::strcmp(e, ".") == 0) {
            remove_part(i);
        } else if (std::strcmp(e, "..") == 0 && i == 1) {
            remove_part(i);  // nothing above the root
        } else if (std::strcmp(e, "..") == 0 && i >= 2) {
            remove_part(i);
            remove_part(i - 1);
            --i;
        } else {
            ++i;
        }
    }
}

}  // namespace

// Cuts `path` in place by writing NULs over its separators, so the caller must pass a writable
// buffer and keep it alive while using the list.
char** split_path_parts(char* path) {
    P.count = 0;
    P.parts[0] = nullptr;
    char* p = path;
    char letter;
    if (p[0] && p[1] == ':') {
        letter = upper(p[0]);
        p += 2;
    } else {
        letter = char('A' + current_drive());
    }
    P.drive[0] = letter;
    P.drive[1] = ':';
    P.drive[2] = '\0';

    if (separator(*p)) {
        P.parts[P.count++] = P.drive;
        ++p;
    } else {
        current_directory(letter, P.curdir, sizeof P.curdir);
        // The current directory starts with drive, colon and backslash, so the nested call takes
        // the other branch and recursion ends there. Its components stay in the list and the loop
        // below appends to them.
        if (!split_path_parts(P.curdir)) return nullptr;
    }

    while (*p) {
        if (P.count > PATH_MAX_PARTS) return nullptr;  // no room for another component
        P.parts[P.count++] = p;
        while (*p && !separator(*p)) ++p;
        if (*p) {
            *p++ = '\0';
            if (separator(*p)) ++p;
        }
    }
    // The end mark must be in place before `fold`, because removing an entry moves it down too.
    // Folding the joined list lets ..\B in C:\A become C:\B.
    P.parts[P.count] = nullptr;
    fold();
    return P.parts;
}

int join_path_parts(char** list, char* dest, size_t size) {
    // Building in a local buffer leaves `dest` untouched when the result does not fit.
    char out[PATH_INPUT_MAX + CURDIR_SIZE + 2 * PATH_PARTS];
    size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 >= sizeof out) return false;
        out[n++] = c;
        return true;
    };
    bool fits = true;
    for (const char* s = list[0]; s && *s && fits; ++s) fits = put(upper(*s));
    fits = fits && put('\\');
    for (int i = 1; list[i] && fits; ++i) {
        if (i > 1) fits = put('\\');
        for (const char* s = list[i]; *s && fits; ++s) fits = put(upper(*s));
    }
    if (!fits || n + 1 > size) return PATH_TOO_LONG;
    out[n] = '\0';
    std::memcpy(dest, out, n + 1);
    return PATH_OK;
}

int normalise_path(char* dest, size_t size, const char* source) {
    (void)registered;
    const size_t len = strnlen(source, PATH_INPUT_MAX);
    // An overlong source is passed on unnormalised; `memmove` allows `dest` to overlap it.
    if (len >= PATH_INPUT_MAX) {
        const size_t whole = std::strlen(source);
        if (whole + 1 > size) return PATH_TOO_LONG;
        std::memmove(dest, source, whole + 1);
        return PATH_OK;
    }
    char copy[PATH_INPUT_MAX];
    std::memcpy(copy, source, len + 1);
    char** list = split_path_parts(copy);
    if (!list) return PATH_TOO_LONG;
    return join_path_parts(list, dest, size);
}

char* current_directory(char letter, char* dest, size_t size) {
    letter = upper(letter);
    // Cleared first, so a nonzero value after the DOS calls belongs to this lookup, which then
    // falls back to the root.
    fatal_error = 0;
    set_logical_drive(letter);
    char dir[64 + 1] = {};
    pc::Regs r;
    r.set_ah(0x47);
    r.set_dl(drive_number(letter));
    r.ds_ptr = dir;
    pc::int86(0x21, r);
    dir[64] = '\0';
    if (fatal_error) dir[0] = '\0';
    if (size < 4) {
        if (size > 0) dest[0] = '\0';
        return dest;
    }
    size_t n = std::strlen(dir);
    if (3 + n + 1 > size) n = 0;  // does not fit: the root
    dest[0] = letter;
    dest[1] = ':';
    dest[2] = '\\';
    std::memcpy(dest + 3, dir, n);
    dest[3 + n] = '\0';
    return dest;
}

void set_logical_drive(char letter) {
    pc::Regs r;
    // Where two letters share one physical drive, this DOS call makes the given letter the active
    // one.
    r.ax = 0x440F;
    r.set_bl(drive_number(letter));
    pc::int86(0x21, r);
}

// ---------------------------------------------------------------------------------------------
// Matching.

int match_pattern(const char* name, const char* pattern) {
    // Handled here because the matcher would demand a dot, and README has none.
    if (*name && std::strcmp(pattern, "*.*") == 0) return 1;
    return glob_match(name, pattern);
}

int glob_match(const char* name, const char* pattern) {
    switch (*pattern) {
    case '\0':
        return *name == '\0';
    case '*': {
        // Tries the star as empty first, then lets it swallow one more character per round, down
        // to the empty rest of the name.
        int r = glob_match(name, pattern + 1);
        while (!r && *name) r = glob_match(++name, pattern + 1);
        return r;
    }
    case '?':
        return *name ? glob_match(name + 1, pattern + 1) : 0;
    case '[':
        return *name ? glob_match_set(name, pattern) : 0;
    default:
        return lower(*name) == lower(*pattern) ? glob_match(name + 1, pattern + 1) : 0;
    }
}

int glob_match_set(const char* name, const char* pattern) {
    const char* p = pattern + 1;
    int hit = 1, miss = 0;
    if (*p == '!') {
        hit = 0;
        miss = 1;
        ++p;
    }
    int result = miss;
    // Sign-extended like the results of `glob_set_char`, so characters from 0x80 up compare equal
    // on both sides.
    const int c = static_cast<signed char>(*name);
    while (*p && *p != ']') {
        int low, high;
        glob_set_range(&p, &low, &high);
        if (c >= low && c <= high) {
            result = hit;
            // The rest of the set, element by element, so an escaped bracket does not close it.
            while (*p && *p != ']') glob_set_range(&p, &low, &high);
        }
    }
    const char end = *p;
    if (end) ++p;
    if (end != ']') return result;  // never closed: the rest of the name is not examined
    if (result == 0) return 0;
    return glob_match(name + 1, p);
}

void glob_set_range(const char** pattern, int* low, int* high) {
    *low = glob_set_char(pattern);
    if (**pattern == '-' && (*pattern)[1] != '\0') {
        ++*pattern;
        *high = glob_set_char(pattern);
    } else {
        *high = *low;
    }
}

// Reads one set element and moves the pattern past it, but never past the NUL. A backslash takes
// up to three octal digits: \101 gives 1*64 + 0*8 + 1 = 65, the letter A.
int glob_set_char(const char** pattern) {
    const char* p = *pattern;
    char c = *p;
    if (c) ++p;
    if (c == '\\' && *p) {
        c = *p++;
        if (c >= '0' && c <= '7') {
            int v = c - '0';
            for (int k = 1; k < 3 && *p >= '0' && *p <= '7'; ++k) v = v * 8 + (*p++ - '0');
            c = char(uint8_t(v));
        }
    }
    *pattern = p;
    return static_cast<signed char>(c);
}
