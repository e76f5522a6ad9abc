// SELFILE: the library's modal file-selection dialog. The user moves through drives (a row of
// buttons, only existing drives answer) and directories (a list, directories first, then the
// files that match the pattern), picks or types a file name and accepts or cancels. Also the list
// box the dialog shows a directory in.
//
//     char name[SELECT_NAME_SIZE] = "";                // the initial name or path, or empty
//     if (SelectFile("*.SRF", name, "LOAD")) load(name);  // name: "C:\WORK\SURF.SRF"
#pragma once

#include "drawkit/dialog.h"
#include "drawkit/dirlist.h"

#include <cstddef>

constexpr size_t SELECT_NAME_SIZE = 80;  // the caller's name buffer: initial name in, the path out
constexpr size_t SELECT_PATH_SIZE = 80;  // the dialog's path: directory and pattern
constexpr int SELECT_FIELD_CHARS = 13;   // the file-name field
constexpr int SELECT_PATH_CHARS = 34;    // the path field
constexpr int LIST_DIR_MAX = 84;         // a listed path (directory and pattern) is shorter

// The listing behind the dialog's list box (one at a time): the sorted find records, one row per
// record (its text the record's name, directories marked) and the list box record itself.
extern DIR_ENTRY* dir_entries;
extern LIST_ROW* file_rows;
extern LIST_BOX file_list;

// Lists the directory part of `path` (C:\WORK\*.SRF lists C:\WORK with list_pattern) into
// dir_entries, file_rows and file_list: the number of entries, 0 with an empty list when there
// are none, the directory cannot be read, memory runs out, the path is too long, or fatal_error
// is set on entry (an Abort in this action). Free the previous listing first.
int build_file_list(const char* path);
// Frees dir_entries and file_rows and sets both to NULL.
void free_file_list();

// The dialog: 1 when the user accepted a file name, `name` then holds its absolute upper-case
// path; 0 for Cancel or Esc, an empty name, a dialog that cannot be opened or a path that does
// not fit SELECT_NAME_SIZE, with `name` unchanged. `pattern` such as "*.SRF"; `title` the label
// of the accepting button ("LOAD", "SAVE").
int SelectFile(const char* pattern, char* name, const char* title);

// Drive buttons: present or missing colours by drive_present; the current-drive colours for
// drive `drive` (0 = A); the first `count` buttons drawn again with the clip set to the screen.
void set_drive_colours();
void mark_current_drive(int drive);
void redraw_drive_buttons(int count, DIALOG_BOX* dlg);
