// COMMDLG: the file-open dialog, answered by the backend (the input script's "answer open" lines or
// win::answer_open), and the queue of message-box answers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/dos/dos.h"
#include "platform/host/input.h"
#include "platform/pc/machine.h"
#include "platform/win/internal.h"

namespace win::detail {
namespace {
// Queues answers for message boxes and for the file-open dialog, so that neither waits for a
// person. Answers pushed by answer_box and answer_open go first, oldest first; once that queue is
// empty the input script is asked through host::take_answer. GetOpenFileName also records what the
// program passed in, turns the answer into a full DOS path and fills the caller's structure, or
// returns FALSE for a cancel. One static state behind ds() holds both queues, the last error and
// the last request, and commdlg_reset replaces it whole.
struct DlgState {
    std::deque<std::string> open_answers;
    std::deque<int> box_answers;
    DWORD last_error = 0;
    OpenFileRecord last_open;
};

// A filter is pairs of zero-terminated strings ended by an empty one.
std::string copy_filter(LPCSTR f) {
    std::string out;
    if (!f) return out;
    for (;;) {
        size_t n = std::strlen(f);
        // n + 1 takes the terminating zero along, so the copy keeps its separators: "Text",
        // "*.txt" and the closing empty string give 5 + 6 + 1 = 12 characters.
        out.append(f, n + 1);
        if (n == 0) return out;
        f += n + 1;
    }
}
DlgState& ds() {
    static DlgState s;
    return s;
}
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
}  // namespace

// A button named by the script: "ok", "cancel", "yes", "no", "abort", "retry", "ignore" or its number.
int button_of(const std::string& name) {
    static const std::pair<const char*, int> names[] = {{"ok", IDOK},       {"cancel", IDCANCEL}, {"abort", IDABORT},
                                                        {"retry", IDRETRY}, {"ignore", IDIGNORE}, {"yes", IDYES},
                                                        {"no", IDNO}};
    for (auto& [n, id] : names)
        if (same_name(n, name)) return id;
    char* end = nullptr;
    long v = std::strtol(name.c_str(), &end, 10);
    // The whole word must be a positive number: "7" gives 7, while "7x", "-1" and an empty word
    // give 0, the value for an unknown button.
    return (end && *end == 0 && v > 0) ? int(v) : 0;
}

bool next_box_answer(int* answer) {
    if (!ds().box_answers.empty()) {
        *answer = ds().box_answers.front();
        ds().box_answers.pop_front();
        return true;
    }
    if (auto a = host::take_answer("box")) {
        *answer = button_of(*a);
        if (*answer == 0) pc::tracef("message box: unknown answer '%s'", a->c_str());
        // An unknown word still counts as an answer: it is used up and the caller receives true
        // with button 0.
        return true;
    }
    return false;
}

void commdlg_reset() { ds() = DlgState{}; }

}  // namespace win::detail

using namespace win;
using namespace win::detail;

void win::answer_open(const std::string& path) { ds().open_answers.push_back(path); }
void win::answer_box(int button) { ds().box_answers.push_back(button); }
const OpenFileRecord& win::last_open_file() { return ds().last_open; }

BOOL GetOpenFileName(OPENFILENAME* ofn) {
    auto& s = ds();
    s.last_error = 0;
    if (ofn) {
        OpenFileRecord& r = s.last_open;
        // The request is recorded before any check, so last_open_file also shows calls that are
        // refused or cancelled.
        r.calls++;
        r.struct_size = ofn->lStructSize;
        r.owner = ofn->hwndOwner;
        r.instance = ofn->hInstance;
        r.filter = copy_filter(ofn->lpstrFilter);
        r.has_custom_filter = ofn->lpstrCustomFilter != nullptr;
        r.filter_index = ofn->nFilterIndex;
        r.max_file = ofn->nMaxFile;
        r.max_file_title = ofn->nMaxFileTitle;
        r.has_file_title = ofn->lpstrFileTitle != nullptr;
        r.file_on_entry.clear();
        for (DWORD i = 0; ofn->lpstrFile && i < ofn->nMaxFile && ofn->lpstrFile[i]; ++i)
            r.file_on_entry += ofn->lpstrFile[i];
        r.initial_dir = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "";
        r.title = ofn->lpstrTitle ? ofn->lpstrTitle : "";
        r.flags = ofn->Flags;
    }
    // This return comes before an answer is taken, so a call without a usable buffer leaves the
    // queued answer for the next one.
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
    std::string answer;
    if (!s.open_answers.empty()) {
        answer = s.open_answers.front();
        s.open_answers.pop_front();
    } else if (auto a = host::take_answer("open")) {
        answer = *a;
    } else {
        pc::trace("file dialog: no answer, cancelled");
        return FALSE;
    }
    if (same_name(answer, "cancel")) {
        pc::trace("file dialog: cancelled");
        return FALSE;
    }
    std::string full = full_dos_path(answer);
    if ((ofn->Flags & OFN_FILEMUSTEXIST) || (ofn->Flags & OFN_PATHMUSTEXIST)) {
        std::string host = dos::host_path(full.c_str());
        std::FILE* f = host.empty() ? nullptr : std::fopen(host.c_str(), "rb");
        if (!f) {
            // The real dialog stays open on a name that does not exist; the answer counts as cancel.
            pc::tracef("file dialog: %s does not exist, cancelled", full.c_str());
            return FALSE;
        }
        std::fclose(f);
    }
    // The terminating zero needs room too: C:\A.TXT has 8 characters and fits a buffer of 9, not
    // of 8.
    if (full.size() + 1 > ofn->nMaxFile) {
        s.last_error = FNERR_BUFFERTOOSMALL;
        pc::tracef("file dialog: %s does not fit the %u-byte buffer", full.c_str(), unsigned(ofn->nMaxFile));
        return FALSE;
    }
    std::memcpy(ofn->lpstrFile, full.c_str(), full.size() + 1);
    size_t name_at = full.find_last_of("\\/:");
    // For C:\DOCS\A.TXT the last separator is at 7, so the name starts at 8, and the dot at 9
    // makes the extension offset 10. Without a dot the extension offset points at the terminating
    // zero.
    name_at = name_at == std::string::npos ? 0 : name_at + 1;
    size_t dot = full.find('.', name_at);
    ofn->nFileOffset = WORD(name_at);
    ofn->nFileExtension = WORD(dot == std::string::npos ? full.size() : dot + 1);
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
        std::string title = full.substr(name_at);
        // A long title is cut to leave one byte for the zero written below.
        size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
        std::memcpy(ofn->lpstrFileTitle, title.data(), n);
        ofn->lpstrFileTitle[n] = 0;
    }
    pc::tracef("file dialog: %s", full.c_str());
    return TRUE;
}

DWORD CommDlgExtendedError() { return ds().last_error; }
