// DIRLIST: directory listing and drive detection (see dirlist.h).
#include "drawkit/dirlist.h"

#include "drawkit/globals.h"
#include "drawkit/wildcard.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

#include <algorithm>
#include <cstring>

// Turns DOS find-first and find-next calls into a heap array of records, and asks DOS which drive
// letters exist. scan_directory builds a search path, calls find in a loop over the one shared
// find_buffer, copies each record that passes the filter into a growing block, then sorts it.
// filter_entry and compare_entries fit its two callback parameters; filter_entry reads
// list_pattern, so the pattern must be set before the scan. count_drives is independent of the
// listing and rewrites drive_present on each call.
char list_pattern[LIST_PATTERN_SIZE] = "*.*";
uint8_t drive_present[MAX_DRIVES] = {};

namespace {

DIR_ENTRY find_buffer;  // the DTA of the listing

[[maybe_unused]] const bool registered = (pc::Machine::on_reset([] {
                                              std::strcpy(list_pattern, "*.*");
                                              std::memset(drive_present, 0, sizeof drive_present);
                                              find_buffer = DIR_ENTRY{};
                                          }),
                                          true);

constexpr size_t kPathBuffer = 128;

void set_dta(void* dta) {
    pc::Regs r;
    r.set_ah(0x1A);
    r.ds_ptr = dta;
    pc::int86(0x21, r);
}

// Find first (4Eh) or next (4Fh) into the find buffer: 0, or the DOS error code.
int find(uint8_t fn, const char* search, uint16_t mask) {
    // Find next resumes from the search state DOS left in this buffer, so the DTA is pointed back
    // at it before each call and its contents must survive between calls.
    set_dta(&find_buffer);
    pc::Regs r;
    r.set_ah(fn);
    r.cx = mask;
    if (search) r.ds_ptr = const_cast<char*>(search);
    pc::int86(0x21, r);
    // A failure with AX at 0 becomes 1, so it cannot pass for success.
    return r.carry() ? (r.ax ? r.ax : 1) : 0;
}

DIR_ENTRY* alloc_entries(size_t n) {
    const size_t bytes = n * sizeof(DIR_ENTRY);
    auto* p = static_cast<DIR_ENTRY*>(dos::malloc(bytes));
    if (p) std::memset(p, 0, bytes);
    return p;
}

}  // namespace

int scan_directory(const char* directory, DIR_ENTRY** out, DIR_FILTER filter, DIR_COMPARE compare) {
    (void)registered;
    size_t capacity = 1;
    DIR_ENTRY* entries = alloc_entries(capacity);
    auto* path = static_cast<char*>(dos::malloc(kPathBuffer));
    if (!entries || !path) {
        if (entries) dos::free(entries);
        if (path) dos::free(path);
        return -1;
    }
    std::memset(path, 0, kPathBuffer);
    size_t len = strnlen(directory, kPathBuffer);
    if (len > 0 && (directory[len - 1] == '/' || directory[len - 1] == '\\')) --len;
    if (len + 5 > kPathBuffer) {  // no room for "/*.*" and the terminator
        dos::free(path);
        dos::free(entries);
        return -1;
    }
    std::memcpy(path, directory, len);
    std::memcpy(path + len, "/*.*", 5);
    if (path[0] && path[1] == ':') set_logical_drive(path[0]);

    int err = find(0x4E, path, DIR_SEARCH_MASK);
    if (err || fatal_error) {
        dos::free(path);
        if (err == DOS_NO_MORE_FILES || fatal_error) {
            *out = entries;
            return 0;
        }
        dos::free(entries);
        return -1;
    }
    size_t count = 0;
    while (!err && !fatal_error && count < size_t(DIR_MAX_ENTRIES)) {
        if (!(find_buffer.attrib & DIR_LABEL) && (!filter || filter(&find_buffer))) {
            if (count == capacity) {
                // Grows by doubling: the copying stays linear in the number of entries.
                const size_t grown = std::min(capacity * 2, size_t(DIR_MAX_ENTRIES));
                DIR_ENTRY* bigger = alloc_entries(grown);
                if (!bigger) {
                    dos::free(path);
                    dos::free(entries);
                    return -1;
                }
                std::memcpy(bigger, entries, count * sizeof(DIR_ENTRY));
                dos::free(entries);
                entries = bigger;
                capacity = grown;
            }
            entries[count] = find_buffer;
            // Forces a terminator because the comparison reads the name as a C string.
            entries[count++].name[sizeof find_buffer.name - 1] = '\0';
        }
        err = find(0x4F, nullptr, DIR_SEARCH_MASK);
    }
    if (compare)
        std::sort(entries, entries + count,
                  [compare](const DIR_ENTRY& a, const DIR_ENTRY& b) { return compare(&a, &b) < 0; });
    *out = entries;
    dos::free(path);
    return int(count);
}

int filter_entry(const DIR_ENTRY* entry) {
    // "." is itself a directory, so it must be dropped before the directory test accepts it.
    if (std::strcmp(entry->name, ".") == 0) return 0;
    if (is_directory_entry(entry)) return 1;
    return match_pattern(entry->name, list_pattern) == 1;
}

int compare_entries(const DIR_ENTRY* a, const DIR_ENTRY* b) {
    const bool da = is_directory_entry(a), db = is_directory_entry(b);
    // Directory WORK sorts before file A.SRF, whatever their names.
    if (da != db) return da ? -1 : 1;
    return std::strcmp(a->name, b->name);
}

int count_drives() {
    pc::Regs r;
    r.set_ah(0x19);
    pc::int86(0x21, r);
    const uint8_t current = r.al();
    r = pc::Regs{};
    // Selecting the drive that is already current changes nothing, but returns the number of drive
    // letters in AL.
    r.set_ah(0x0E);
    r.set_dl(current);
    pc::int86(0x21, r);
    const int n = std::min<int>(r.al(), MAX_DRIVES);
    std::memset(drive_present, 0, sizeof drive_present);
    for (int i = 0; i < n; ++i) {
        pc::Regs q;
        q.ax = 0x4408;
        q.set_bl(uint8_t(i + 1));
        pc::int86(0x21, q);
        // Only error 15 marks a letter absent; a drive that fails the query with another code
        // still counts as present.
        drive_present[i] = !(q.carry() && q.ax == DOS_INVALID_DRIVE);
    }
    return n;
}
