// DIRLIST: reading one directory into a sorted array of DOS find records (directories first, then
// the files that match the selector's pattern), and counting and testing the drive letters.
// All state is module-static: there is one listing at a time.
#pragma once

#include <cstdint>

// The 43-byte record DOS fills for find first and find next, stored unchanged.
struct DIR_ENTRY {
    uint8_t reserved[21];  // DOS's own search state
    uint8_t attrib;        // DIR_READONLY ... DIR_ARCHIVE
    uint8_t time[2];       // little-endian words and dword
    uint8_t date[2];
    uint8_t size[4];
    char name[13];         // NUL-terminated, upper case as DOS returns it
};
static_assert(sizeof(DIR_ENTRY) == 43, "the find record is 43 bytes");

constexpr uint8_t DIR_READONLY = 0x01, DIR_HIDDEN = 0x02, DIR_SYSTEM = 0x04, DIR_LABEL = 0x08,
                  DIR_DIRECTORY = 0x10, DIR_ARCHIVE = 0x20;
// The attribute mask of a listing: read-only, hidden, system, directory and archive entries; no
// volume labels.
constexpr uint16_t DIR_SEARCH_MASK = 0x37;

constexpr int DOS_NO_MORE_FILES = 18;   // find first/next: nothing (more) found
constexpr int DOS_INVALID_DRIVE = 15;

// The most entries a listing keeps (the list box counts rows in a signed word).
constexpr int DIR_MAX_ENTRIES = 32767;

constexpr int MAX_DRIVES = 16;          // drive buttons A to P
constexpr int LIST_PATTERN_SIZE = 20;

// The listing's pattern ("*.SRF"), set by the selector before each listing.
extern char list_pattern[LIST_PATTERN_SIZE];
// One byte a drive A to P: 1 when it exists (count_drives).
extern uint8_t drive_present[MAX_DRIVES];

using DIR_FILTER = int (*)(const DIR_ENTRY* entry);
using DIR_COMPARE = int (*)(const DIR_ENTRY* a, const DIR_ENTRY* b);

// Lists `directory` ("C:\WORK", "C:", "C:\WORK\") into a new array (dos::malloc, the caller frees
// it) handed back through `out`: volume labels skipped, entries the filter drops left out, sorted
// with `compare` (filter and compare may be NULL). The count kept; 0 with a one-entry block for an
// empty directory or one the user gave up on (Abort, fatal_error); -1 (nothing handed back) when
// the directory cannot be read or memory runs out.
int scan_directory(const char* directory, DIR_ENTRY** out, DIR_FILTER filter, DIR_COMPARE compare);
// Drops ".", keeps every directory (".." included) and the files that match list_pattern.
int filter_entry(const DIR_ENTRY* entry);
// Directories before files; otherwise the names byte by byte.
int compare_entries(const DIR_ENTRY* a, const DIR_ENTRY* b);
// The number of drive letters to offer (LASTDRIVE, at most 16); fills drive_present.
int count_drives();

inline bool is_directory_entry(const DIR_ENTRY* e) { return (e->attrib & DIR_DIRECTORY) != 0; }
