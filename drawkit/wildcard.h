// WILDCARD: the file selector's two small services. Path normalisation turns what the user typed (a
// relative path, "." and "..", either separator, lower case) into one absolute, upper-case DOS path;
// pattern matching decides whether a directory entry matches the selector's pattern ("*.SRF").
// Also the two DOS services they use: a drive's current directory and claiming a shared floppy
// drive for a letter.
//
// The normaliser keeps its work area (drive prefix, component list, current-directory buffer) in
// module-static storage and is not re-entrant. Every function that writes a path is told the size
// of its destination and refuses, leaving the destination as it was, a result that does not fit.
#pragma once

#include <cstddef>

constexpr int PATH_PARTS = 64;         // component list entries: the drive, 62 components, the end mark
constexpr int PATH_MAX_PARTS = 62;     // components after the drive
constexpr size_t PATH_INPUT_MAX = 128; // inputs this long or longer are passed through unchanged
constexpr size_t CURDIR_SIZE = 67;     // "X:\" and the 64 bytes DOS may fill

constexpr int PATH_OK = 0;
constexpr int PATH_TOO_LONG = -1;      // the result does not fit the destination (or the list)

// Writes the absolute, upper-case form of `source` into `dest` (`size` bytes). 0, or -1 with
// `dest` unchanged when the result does not fit or the path has more than 62 components.
int normalise_path(char* dest, size_t size, const char* source);
// Splits `path` in place (separators become NUL) into the module's component list: entry 0 the
// drive prefix ("C:"), then the components with "." and ".." folded, then NULL. A relative path
// is placed under its drive's current directory. NULL when more than 62 components would result.
char** split_path_parts(char* path);
// Joins a component list: the drive prefix, a backslash, the components upper-cased with a
// backslash between them (the root of a drive keeps its backslash). 0, or -1 with `dest`
// unchanged when it does not fit in `size` bytes.
int join_path_parts(char** list, char* dest, size_t size);
// "X:\" and the drive's current directory (without a leading backslash) into `dest` of `size`
// bytes (CURDIR_SIZE holds any): the root when DOS cannot tell it, the user answered Abort to a
// critical error (fatal_error) or the directory does not fit. Returns `dest`.
char* current_directory(char letter, char* dest, size_t size);
// Makes `letter` (either case) the owner of a physical drive that answers to two letters
// (IOCTL 440Fh), so the next access does not ask for the other diskette. Result ignored.
void set_logical_drive(char letter);

// 1 when `name` matches `pattern`, else 0. "*.*" matches every non-empty name, also names
// without a dot, as DOS does; otherwise as glob_match.
int match_pattern(const char* name, const char* pattern);
// Wildcards: "*" any run, "?" one character, "[...]" a set ("[!...]" negated, "a-z" ranges,
// "\" escapes with up to three octal digits); other characters compare without regard to case
// (ASCII letters), set members with it. Never reads past the end of the pattern: a trailing "\"
// or "-" is a literal.
int glob_match(const char* name, const char* pattern);
// The set at `pattern` (its opening bracket) against the name's first character, then the rest.
int glob_match_set(const char* name, const char* pattern);
// One set element: its low and high character (equal unless a range), the pattern moved past it.
void glob_set_range(const char** pattern, int* low, int* high);
// One set character, with "\" escapes; the pattern moved past it (never past its end).
int glob_set_char(const char** pattern);
