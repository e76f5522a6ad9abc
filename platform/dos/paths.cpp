// DOS paths over host directories: each drive letter is a host directory; a name is looked up
// exactly, then without regard to case. Names are never cut to 8.3, and ".." stops at the root of
// the drive, so no DOS path reaches outside the directories the machine description maps.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dos/internal.h"

namespace dos {

namespace {

// Translates DOS paths to host paths and back, and keeps the current drive and one current
// directory per drive in a single static state. resolve does the forward direction: it picks the
// drive, lays the name over that drive's current directory, folds dots as text, then looks up one
// component at a time on the host; change_dir and host_path build on it. dos_path_of and
// reset_paths go the other way, matching a host path against the drive roots and keeping the
// longest match. reset_paths also clears the LASTDRIVE setting, so set_lastdrive has to come after
// it.
struct PathState {
    int drive = 2;
    int last_drive = -1;  // LASTDRIVE=, -1 when the configuration has none
    std::string cwd[26];  // per drive, "DIR\SUB"
};
PathState& st() {
    static PathState s;
    return s;
}

// ASCII letters only, whatever the locale; bytes above 127 have to match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool same_blind(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool exists(const std::string& p) {
    struct stat sb;
    // lstat does not follow links, so a dangling link still counts as an existing name. is_dir
    // uses stat instead, so a link to a directory passes as one.
    return ::lstat(p.c_str(), &sb) == 0;
}

bool is_dir(const std::string& p) {
    struct stat sb;
    return ::stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// The entry of directory `dir` named `name`: exactly, else the first without regard to case.
std::string lookup(const std::string& dir, const std::string& name) {
    std::string exact = dir + (dir.size() && dir.back() == '/' ? "" : "/") + name;
    if (exists(exact)) return exact;
    DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
    // With no match the exact spelling is returned, not an error: this is how a file about to be
    // created gets its host path.
    if (!d) return exact;
    std::vector<std::string> hits;
    while (dirent* e = ::readdir(d))
        if (same_blind(name, e->d_name)) hits.emplace_back(e->d_name);
    ::closedir(d);
    if (hits.empty()) return exact;
    // readdir order is arbitrary. Sorting makes the choice repeatable: of README and Readme,
    // README wins because capitals sort first.
    std::sort(hits.begin(), hits.end());
    return dir + (dir.size() && dir.back() == '/' ? "" : "/") + hits.front();
}

std::vector<std::string> split(const std::string& s, bool dos) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == '/' || (dos && c == '\\')) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Applies "." and ".." lexically; ".." at the root stays at the root.
void push_component(std::vector<std::string>& parts, const std::string& c) {
    if (c == ".") return;
    if (c == "..") {
        if (!parts.empty()) parts.pop_back();
        return;
    }
    parts.push_back(c);
}

// Indexes the drive table unchecked, so callers test drive_exists first. Trailing slashes go
// because below expects a slash right after the root; a bare "/" stays.
std::string host_root(int drive) {
    std::string root = pc::Machine::desc().drives[drive];
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string normal_host(const std::string& p) {
    std::string abs = p;
    if (abs.empty() || abs[0] != '/') {
        char buf[PATH_MAX];
        if (::getcwd(buf, sizeof buf)) abs = std::string(buf) + "/" + abs;
    }
    std::vector<std::string> parts;
    for (const std::string& c : split(abs, false)) push_component(parts, c);
    std::string out;
    for (const std::string& c : parts) out += "/" + c;
    return out.empty() ? "/" : out;
}

std::string canonical(const std::string& p) {
    char buf[PATH_MAX];
    // realpath fails for a path that does not exist; the fallback then only folds dots and leaves
    // links unresolved.
    if (::realpath(p.c_str(), buf)) return buf;
    return normal_host(p);
}

// The rest of `path` below `root` ("" for the root itself), or false when it is not below it.
bool below(const std::string& root, const std::string& path, std::string& rest) {
    if (root == "/") {
        rest = path.size() > 1 ? path.substr(1) : "";
        return true;
    }
    if (path.compare(0, root.size(), root) != 0) return false;
    if (path.size() == root.size()) {
        rest.clear();
        return true;
    }
    // The match must end at a component boundary: root /home/c must not claim /home/cd.
    if (path[root.size()] != '/') return false;
    rest = path.substr(root.size() + 1);
    return true;
}

}  // namespace

namespace detail {

std::string c_name(const uint8_t* p, size_t max) {
    if (!p) return {};
    size_t n = strnlen(reinterpret_cast<const char*>(p), max);
    return std::string(reinterpret_cast<const char*>(p), n);
}

bool drive_exists(int drive) { return drive >= 0 && drive < 26 && !pc::Machine::desc().drives[drive].empty(); }
int current_drive() { return st().drive; }
bool set_current_drive(int drive) {
    if (!drive_exists(drive)) return false;
    st().drive = drive;
    return true;
}
std::string current_dir(int drive) { return drive >= 0 && drive < 26 ? st().cwd[drive] : std::string(); }

void set_last_drive(int drive) { st().last_drive = drive >= 0 && drive < 26 ? drive : -1; }

int drive_count() {
    // Index 4 is E, which gives the minimum count of 5. A mapped drive above LASTDRIVE raises the
    // result: with G mapped and no setting, it is 7.
    int last = std::max(4, st().last_drive);
    for (int i = 0; i < 26; ++i)
        if (drive_exists(i)) last = std::max(last, i);
    return last + 1;
}

Resolved resolve(const std::string& dos_path) {
    Resolved res;
    std::string p = dos_path;
    int drive = st().drive;
    if (p.size() >= 2 && p[1] == ':') {
        char l = p[0];
        if (l >= 'a' && l <= 'z') l = char(l - 'a' + 'A');
        if (l < 'A' || l > 'Z') {
            res.error = kErrBadDrive;
            return res;
        }
        drive = l - 'A';
        p = p.substr(2);
    }
    res.drive = drive;
    if (!drive_exists(drive)) {
        res.error = kErrBadDrive;
        return res;
    }
    std::vector<std::string> parts;
    bool absolute = !p.empty() && (p[0] == '\\' || p[0] == '/');
    // A path without a leading separator starts from the directory of its own drive, even after a
    // drive letter. With GAMES\SAVE current on C, C:..\X becomes C:\GAMES\X.
    if (!absolute)
        for (const std::string& c : split(st().cwd[drive], true)) parts.push_back(c);
    for (const std::string& c : split(p, true)) push_component(parts, c);

    std::string host = host_root(drive);
    res.dos = std::string(1, char('A' + drive)) + ":\\";
    for (size_t i = 0; i < parts.size(); ++i) {
        // The host path takes the spelling found on disk, while res.dos keeps the caller's.
        host = lookup(host, parts[i]);
        res.dos += parts[i];
        if (i + 1 < parts.size()) {
            res.dos += "\\";
            // Only the components before the last must be directories, so a missing final name is
            // no error. The loop continues after an error, leaving both paths complete.
            if (!res.error && !is_dir(host)) res.error = kErrPathNotFound;
        }
    }
    res.host = host;
    return res;
}

uint16_t change_dir(const std::string& dos_path) {
    Resolved r = resolve(dos_path);
    if (r.error) return r.error == kErrBadDrive ? kErrBadDrive : kErrPathNotFound;
    if (!is_dir(r.host)) return kErrPathNotFound;
    // Skips the drive letter, colon and backslash; the root itself leaves an empty string.
    std::string rest = r.dos.substr(3);
    while (!rest.empty() && rest.back() == '\\') rest.pop_back();
    // Changes only the directory of the named drive; the current drive stays as it was.
    st().cwd[r.drive] = rest;
    return 0;
}

void reset_paths() {
    PathState& s = st();
    for (auto& c : s.cwd) c.clear();
    s.drive = 2;
    s.last_drive = -1;
    // When C is not mapped, the lowest mapped letter becomes current.
    if (!drive_exists(2)) {
        for (int i = 0; i < 26; ++i)
            if (drive_exists(i)) {
                s.drive = i;
                break;
            }
    }
    // The host's working directory, when a drive maps it, is the current drive and directory.
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return;
    std::string host = canonical(buf);
    size_t best = 0;
    int best_drive = -1;
    std::string best_rest;
    for (int i = 0; i < 26; ++i) {
        if (!drive_exists(i)) continue;
        std::string root = canonical(host_root(i));
        std::string rest;
        // With nested roots such as /data and /data/games, the longer one wins; on equal length
        // the lower letter stays.
        if (below(root, host, rest) && (best_drive < 0 || root.size() > best)) {
            best = root.size();
            best_drive = i;
            best_rest = rest;
        }
    }
    if (best_drive < 0) return;
    std::replace(best_rest.begin(), best_rest.end(), '/', '\\');
    s.drive = best_drive;
    s.cwd[best_drive] = best_rest;
}

}  // namespace detail

std::string host_path(const char* dos_path) {
    if (!dos_path) return {};
    detail::Resolved r = detail::resolve(dos_path);
    // A missing parent directory still yields a host path; only a bad drive gives an empty string.
    return r.error == detail::kErrBadDrive ? std::string() : r.host;
}

std::string dos_path_of(const std::string& host) {
    std::string full = normal_host(host);
    std::string canon = canonical(full);
    int best_drive = -1;
    size_t best = 0;
    std::string best_rest;
    for (int i = 0; i < 26; ++i) {
        if (!detail::drive_exists(i)) continue;
        // Roots and path are each tried as written and with links resolved, so a path matches
        // whether it goes through a link to the root or straight to its target.
        for (const std::string& root : {normal_host(host_root(i)), canonical(host_root(i))}) {
            std::string rest;
            for (const std::string* p : {&full, &canon}) {
                if (below(root, *p, rest) && (best_drive < 0 || root.size() > best)) {
                    best = root.size();
                    best_drive = i;
                    best_rest = rest;
                }
            }
        }
    }
    if (best_drive < 0) return {};
    std::replace(best_rest.begin(), best_rest.end(), '/', '\\');
    return std::string(1, char('A' + best_drive)) + ":\\" + best_rest;
}

}  // namespace dos

namespace dos {

void set_lastdrive(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    detail::set_last_drive(letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1);
}

void set_volume_label(char drive, const char* label) {
    if (drive >= 'a' && drive <= 'z') drive = char(drive - 'a' + 'A');
    // A DOS volume label holds 11 characters; a null label becomes the empty one, meaning none.
    std::string l = label ? std::string(label).substr(0, 11) : std::string();
    for (char& c : l)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    detail::set_label(drive - 'A', l);
}

}  // namespace dos
