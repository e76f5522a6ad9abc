// SELFILE: the file-selection dialog and its directory list (see selfile.h).
#include "drawkit/selfile.h"

#include "drawkit/globals.h"
#include "drawkit/path.h"
#include "drawkit/wildcard.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

#include <cstring>

DIR_ENTRY* dir_entries = nullptr;
LIST_ROW* file_rows = nullptr;
LIST_BOX file_list = {};

namespace {

constexpr char kListBlank[] = " --------.---";
constexpr char kListMark = 0x04;
constexpr int kListLines = 10;

// Item indices and type words of the dialog.
constexpr int I_NAME = 1, I_LIST = 6, I_PATH = 8, I_DRIVES = 10, I_TITLE = 27;
constexpr uint16_t T_BACK = 0x1010, T_REREAD = 0x1011, T_LIST = 0x6010, T_DRIVE = 0x1030;
constexpr uint16_t T_CANCEL = 0x3011, T_TITLE = 0x3116;

// Drive button colours (text, background).
constexpr int16_t kPresent[2] = {-27, -26}, kMissing[2] = {-28, -29}, kCurrent[2] = {-26, -27};

char name_field[SELECT_FIELD_CHARS + 2];
char blank_path[SELECT_PATH_CHARS + 1];
char blank_name[SELECT_FIELD_CHARS + 1];
char drive_labels[MAX_DRIVES][4];

DIALOG_ITEM items[30];

void empty_list() {
    file_list.count = 0;
    file_list.selected = -1;
    file_list.top = 0;
    file_list.rows = nullptr;
    dir_entries = nullptr;
    file_rows = nullptr;
}

void reset_selector() {
    dir_entries = nullptr;  // the machine's memory went with the reset
    file_rows = nullptr;
    file_list = LIST_BOX{0, kListLines, -1, 0, kListMark, kListBlank, nullptr, nullptr};
    std::memset(name_field, 0, sizeof name_field);
    std::memset(blank_path, ' ', SELECT_PATH_CHARS);
    blank_path[SELECT_PATH_CHARS] = '\0';
    std::memset(blank_name, ' ', SELECT_FIELD_CHARS);
    blank_name[SELECT_FIELD_CHARS] = '\0';
    for (int k = 0; k < MAX_DRIVES; ++k) {
        drive_labels[k][0] = ' ';
        drive_labels[k][1] = char('A' + k);
        drive_labels[k][2] = ' ';
        drive_labels[k][3] = '\0';
    }
    // x, y, width, type, a, b, p (the path, the list and the title are set by SelectFile).
    const DIALOG_ITEM fixed[] = {
        {168, 54, 72, 0x1000, -15, -1, const_cast<char*>("Filename:")},
        {168, 72, 104, 0x0200, -15, -29, name_field},
        {1, 54, 64, T_BACK, -15, -1, const_cast<char*>("  Back  ")},
        {65, 54, 64, T_REREAD, -15, -1, const_cast<char*>(" Reread ")},
        {1, 41, 64, 0x2000, -16, 18, nullptr},
        {64, 41, 64, 0x2000, -16, 18, nullptr},
        {1, 58, 143, T_LIST, -15, 162, &file_list},
        {0, 11, 40, 0x1000, -15, -1, const_cast<char*>("Path:")},
        {0, 27, 272, 0x0200, -15, -29, nullptr},
        {168, 103, 48, 0x1000, -15, -1, const_cast<char*>("Drive:")},
    };
    for (int i = 0; i < I_DRIVES; ++i) items[i] = fixed[i];
    for (int k = 0; k < MAX_DRIVES; ++k)
        items[I_DRIVES + k] = {int16_t(168 + 30 * (k % 4)), int16_t(121 + 18 * (k / 4)), 24, uint16_t(T_DRIVE + k),
                               kPresent[0], kPresent[1], drive_labels[k]};
    items[26] = {238, 218, 67, T_CANCEL, -15, -1, nullptr};
    items[27] = {158, 218, 67, T_TITLE, -15, -1, nullptr};
    items[28] = {165, 108, 120, 0x2000, -16, 75, nullptr};
    items[29] = {-1, 0, 0, 0, 0, 0, nullptr};
}

[[maybe_unused]] const bool registered = (pc::Machine::on_reset(reset_selector), true);

// Copies `s` into `dest` of `size` bytes: false (nothing copied) when it does not fit.
bool copy_bounded(char* dest, size_t size, const char* s) {
    const size_t n = std::strlen(s);
    if (n + 1 > size) return false;
    std::memcpy(dest, s, n + 1);
    return true;
}

// A path split into its parts (whole components, see path.h).
struct Parts {
    char drive[MAXDRIVE], dir[MAXDIR], name[MAXFILE], ext[MAXEXT];
    explicit Parts(const char* path) { splitpath(path, drive, dir, name, ext); }
};

// The dialog's state while it runs.
struct Session {
    DIALOG_BOX* dlg = nullptr;
    char path[SELECT_PATH_SIZE] = {};   // what the path field shows (and the user edits)
    char shown[SELECT_PATH_SIZE] = {};  // the path last listed
    int drives = 0;
};

// Sets list_pattern to a name and extension joined: false when it does not fit.
bool set_list_pattern(const char* name, const char* ext) {
    char joined[MAXPATH];
    makepath(joined, nullptr, nullptr, name, ext);
    return copy_bounded(list_pattern, LIST_PATTERN_SIZE, joined);
}

// Normalises `candidate` into the session's path: false (the path as it was) when it does not fit.
bool take_path(Session& s, const char* candidate) {
    if (normalise_path(s.path, sizeof s.path, candidate) != PATH_OK) return false;
    std::memcpy(s.shown, s.path, sizeof s.shown);
    return true;
}

// Points the path field at the blank, draws it, and back; the listing built again and drawn.
void refresh(Session& s) {
    items[I_PATH].p = blank_path;
    draw_dialog_item(s.dlg, I_PATH);
    file_list.count = 0;
    items[I_PATH].p = s.path;
    free_file_list();
    build_file_list(s.path);
    draw_dialog_item(s.dlg, I_PATH);
    draw_dialog_item(s.dlg, I_LIST);
}

// The frame of every action that changes the listing: pointer hidden, clip the whole screen.
struct ScreenFrame {
    int16_t clip[4] = {};
    ScreenFrame() {
        gr_library(GR_MOUSE_HIDE);
        gr_library(GR_SAVE_CLIP, clip);
        gr_library(GR_SET_CLIP, 0, 0, int(info.maxx), int(info.maxy));
    }
    ~ScreenFrame() {
        gr_library(GR_RESTORE_CLIP, clip);
        gr_library(GR_MOUSE_SHOW);
    }
};

// Lists `dir` (with a trailing separator or none) with the pattern's name and extension.
bool go_to(Session& s, const char* drive, const char* dir, const char* entry) {
    char base[MAXPATH], joined[MAXPATH];
    makepath(base, drive, dir, entry, nullptr);
    makepath(joined, nullptr, base, list_pattern, nullptr);
    return take_path(s, joined);
}

// The file-name field holds what the field can show: at most its 13 characters.
void set_name_field(const char* text) {
    std::memset(name_field, 0, sizeof name_field);
    std::memcpy(name_field, text, strnlen(text, SELECT_FIELD_CHARS));
}

void show_name(Session& s, const char* text) {
    set_name_field(blank_name);
    draw_dialog_item(s.dlg, I_NAME);
    set_name_field(text);
    draw_dialog_item(s.dlg, I_NAME);
}

bool has_wildcards(const char* s) { return std::strpbrk(s, "*?") != nullptr; }

// The name field's text as a path (MAXPATH bytes): a name with a drive or a leading separator
// stands on its own, any other is taken in the dialog's directory.
void typed_path(const Session& s, char* joined) {
    const bool own = (name_field[0] && name_field[1] == ':') || name_field[0] == '\\' || name_field[0] == '/';
    if (own) {
        std::strcpy(joined, name_field);
    } else {
        Parts p(s.path);
        makepath(joined, p.drive, p.dir, name_field, nullptr);
    }
}

// The path field stores at most its width of what it shows; a longer path the user did not
// change is the path listed, not its first characters.
void keep_whole_path(Session& s) {
    if (std::strlen(s.shown) > size_t(SELECT_PATH_CHARS) && std::strlen(s.path) == size_t(SELECT_PATH_CHARS) &&
        std::strncmp(s.path, s.shown, SELECT_PATH_CHARS) == 0)
        std::memcpy(s.path, s.shown, sizeof s.path);
}

// One action of the loop; true when the dialog ends (result set).
bool act(Session& s, uint16_t type, int& result) {
    if ((type & 0xF000) == 0x3000) {
        if ((type & 0x0F) == 1) {
            result = 0;
            return true;
        }
        // A typed pattern becomes the new pattern instead of being accepted as a name; the
        // directory typed with it is the one listed.
        if (has_wildcards(name_field)) {
            ScreenFrame frame;
            char joined[MAXPATH];
            typed_path(s, joined);
            Parts typed(joined);
            char saved[LIST_PATTERN_SIZE];
            std::memcpy(saved, list_pattern, sizeof saved);
            // Joined as drive and directory, so that a drive alone ("e:*.srf") is that drive's
            // current directory, as a drive button takes it.
            char listed[MAXPATH];
            bool ok = set_list_pattern(typed.name, typed.ext);
            if (ok) makepath(listed, typed.drive, typed.dir, list_pattern, nullptr);
            if (!ok || !take_path(s, listed)) {
                std::memcpy(list_pattern, saved, sizeof saved);
                return false;
            }
            show_name(s, "");
            refresh(s);
            return false;
        }
        result = 1;
        return true;
    }
    if (type == T_BACK) {
        ScreenFrame frame;
        Parts p(s.path);
        if (go_to(s, p.drive, p.dir, "..")) refresh(s);
        return false;
    }
    if (type == T_REREAD) {
        ScreenFrame frame;
        char typed[SELECT_PATH_SIZE];
        std::memcpy(typed, s.path, sizeof typed);
        Parts p(typed);
        char saved[LIST_PATTERN_SIZE];
        std::memcpy(saved, list_pattern, sizeof saved);
        char joined[MAXPATH];
        makepath(joined, p.drive, p.dir, p.name, p.ext);
        if (!set_list_pattern(p.name, p.ext) || !take_path(s, joined)) {
            // A typed path that cannot be taken: the field shows the last directory again.
            std::memcpy(list_pattern, saved, sizeof saved);
            std::memcpy(s.path, s.shown, sizeof s.path);
        }
        refresh(s);
        return false;
    }
    if ((type & 0xFFF0) == T_DRIVE) {
        const int drive = type & 0x0F;
        if (!drive_present[drive]) return false;
        ScreenFrame frame;
        set_drive_colours();
        mark_current_drive(drive);
        redraw_drive_buttons(s.drives, s.dlg);
        const char letter[3] = {char('A' + drive), ':', '\0'};
        char joined[MAXPATH];
        makepath(joined, letter, nullptr, list_pattern, nullptr);
        if (take_path(s, joined)) refresh(s);
        return false;
    }
    if (type == T_LIST && file_list.selected >= 0 && file_list.selected < file_list.count && dir_entries) {
        const DIR_ENTRY& e = dir_entries[file_list.selected];
        if (is_directory_entry(&e)) {
            ScreenFrame frame;
            Parts p(s.path);
            if (go_to(s, p.drive, p.dir, e.name)) refresh(s);
        } else {
            show_name(s, e.name);
        }
    }
    return false;
}

// The accepted name as a normalised path (typed_path). False when the result does not fit.
bool accepted_path(const Session& s, char* name) {
    char joined[MAXPATH];
    typed_path(s, joined);
    char out[SELECT_NAME_SIZE];
    if (normalise_path(out, sizeof out, joined) != PATH_OK) return false;
    std::memcpy(name, out, std::strlen(out) + 1);
    return true;
}

}  // namespace

int build_file_list(const char* path) {
    (void)registered;
    if (fatal_error) {
        empty_list();
        return 0;
    }
    char dir[LIST_DIR_MAX];
    if (!copy_bounded(dir, sizeof dir, path)) {
        empty_list();
        return 0;
    }
    char* cut = std::strrchr(dir, '\\');
    if (!cut) cut = std::strrchr(dir, '/');
    if (cut) *cut = '\0';
    fatal_error = 0;
    const int count = scan_directory(dir, &dir_entries, filter_entry, compare_entries);
    if (count > 0) file_rows = static_cast<LIST_ROW*>(dos::malloc(size_t(count) * sizeof(LIST_ROW)));
    if (count <= 0 || !file_rows) {
        free_file_list();
        empty_list();
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        file_rows[i].flags = uint16_t(ROW_ENABLED | (is_directory_entry(&dir_entries[i]) ? ROW_MARKED : 0));
        file_rows[i].text = dir_entries[i].name;
    }
    file_list.count = int16_t(count);
    file_list.selected = -1;
    file_list.top = 0;
    file_list.rows = file_rows;
    return count;
}

void free_file_list() {
    if (dir_entries) dos::free(dir_entries);
    if (file_rows) dos::free(file_rows);
    dir_entries = nullptr;
    file_rows = nullptr;
}

void set_drive_colours() {
    for (int k = 0; k < MAX_DRIVES; ++k) {
        const int16_t* c = drive_present[k] ? kPresent : kMissing;
        items[I_DRIVES + k].a = c[0];
        items[I_DRIVES + k].b = c[1];
    }
}

void mark_current_drive(int drive) {
    if (drive < 0 || drive >= MAX_DRIVES) return;
    items[I_DRIVES + drive].a = kCurrent[0];
    items[I_DRIVES + drive].b = kCurrent[1];
}

void redraw_drive_buttons(int count, DIALOG_BOX* dlg) {
    int16_t clip[4];
    gr_library(GR_SAVE_CLIP, clip);
    gr_library(GR_SET_CLIP, 0, 0, int(info.maxx), int(info.maxy));
    for (int k = 0; k < count && k < MAX_DRIVES; ++k) draw_dialog_item(dlg, I_DRIVES + k);
    gr_library(GR_RESTORE_CLIP, clip);
}

int SelectFile(const char* pattern, char* name, const char* title) {
    (void)registered;
    Session s;
    s.drives = count_drives();
    set_drive_colours();

    if (normalise_path(s.path, sizeof s.path, pattern) != PATH_OK) return 0;
    Parts where(s.path);
    if (!set_list_pattern(where.name, where.ext)) return 0;
    std::memset(name_field, 0, sizeof name_field);
    if (name[0]) {
        char initial[SELECT_PATH_SIZE];
        // An initial name too long for the path is left out: the dialog opens on the pattern.
        if (normalise_path(initial, sizeof initial, name) == PATH_OK) {
            where = Parts(initial);
            char file[MAXPATH];
            makepath(file, nullptr, nullptr, where.name, where.ext);
            set_name_field(file);
        }
    }
    char joined[MAXPATH];
    makepath(joined, where.drive, where.dir, list_pattern, nullptr);
    if (!copy_bounded(s.path, sizeof s.path, joined)) return 0;
    std::memcpy(s.shown, s.path, sizeof s.shown);

    mark_current_drive(s.path[0] - 'A');
    items[I_PATH].p = s.path;
    fatal_error = 0;
    build_file_list(s.path);
    items[I_TITLE].p = const_cast<char*>(title);
    s.dlg = OpenDialog(items, 30, 30, 0);
    if (!s.dlg) {
        free_file_list();
        empty_list();
        items[I_PATH].p = nullptr;
        return 0;
    }

    int result = 0;
    for (;;) {
        const uint16_t type = EditDialog(s.dlg);
        keep_whole_path(s);
        // Every action starts afresh: an Abort earlier does not empty later listings.
        fatal_error = 0;
        if (act(s, type, result)) break;
    }

    CloseDialog(s.dlg);
    free_file_list();
    empty_list();
    items[I_PATH].p = nullptr;
    gr_library(GR_SET_CLIP, 0, 0, int(info.maxx), int(info.maxy));
    if (!name_field[0]) result = 0;
    if (result == 1) {
        if (!accepted_path(s, name)) return 0;
        set_logical_drive(name[0]);
    }
    return result;
}
