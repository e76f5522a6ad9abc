// Options and animation scripts: the option parser shared by the command line and script lines,
// the script line reader, starting a script and moving to its next line, and the path splitter.
#include <cstring>

#include "win/rovplay/rovplay.h"

namespace rovplay {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

const char* skip_blanks(const char* p) {
    while (blank(*p)) ++p;
    return p;
}
const char* token_end(const char* p) {
    while (*p && !blank(*p)) ++p;
    return p;
}

// Reads a number token [p, end): an optional sign (skipped), then digits only. `stop_at_comma`
// lets a comma end the digits (the first number of position and size). On success *after points
// behind the digits and *value holds them, wrapped to the field's width by the caller.
bool read_digits(const char* p, const char* end, bool stop_at_comma, uint32_t* value, const char** after) {
    if (p < end && (*p == '-' || *p == '+')) ++p;
    if (p >= end || !digit(*p)) return false;
    uint32_t v = 0;
    while (p < end && digit(*p)) v = v * 10u + uint32_t(*p++ - '0');
    if (p < end && !(stop_at_comma && *p == ',')) return false;
    *value = v;
    *after = p;
    return true;
}

// The number of an option: the next token, digits only. Returns the text behind it, or nullptr.
const char* option_number(const char* p, uint32_t* value) {
    const char* t = skip_blanks(p);
    const char* e = token_end(t);
    const char* after;
    if (!read_digits(t, e, false, value, &after)) return nullptr;
    return e;
}

// The two numbers of position and size: the first is the next token, digits up to an optional
// comma; the second is the digits-only token that follows it after any commas, spaces and tabs
// ("10,25", "10, 25", "10 ,25", "10 , 25" and "10 25" are alike). A missing second number is 0, and
// parsing goes on behind the first number's token and the commas after it. Returns the text behind
// what was read, or nullptr when the first number is missing.
const char* option_pair(const char* p, uint32_t* x, uint32_t* y) {
    const char* t = skip_blanks(p);
    const char* e = token_end(t);
    const char* after;
    if (!read_digits(t, e, true, x, &after)) return nullptr;
    *y = 0;
    const char* q = after;
    while (*q == ',' || blank(*q)) ++q;
    const char* e2 = token_end(q);
    const char* a2;
    uint32_t v;
    if (read_digits(q, e2, false, &v, &a2)) {
        *y = v;
        return e2;
    }
    return q > e ? q : e;
}

void option_message(const char* text) { show_error(text); }

}  // namespace

int parse_options(const char* text, char* file, size_t file_size, PlayerOptions& o) {
    Player& P = player();
    for (int& m : P.mode_given) m &= ~1;
    uint16_t load = P.default_options.opt_load_flags;
    uint16_t play = P.default_options.opt_play_flags;
    o.opt_leave_last = P.default_options.opt_leave_last;
    o.opt_stretch = 0;
    if (file && file_size) file[0] = 0;
    const char* p = text ? text : "";
    for (;;) {
        p = skip_blanks(p);
        if (!*p) break;
        if (*p != '-') {
            const char* e = token_end(p);
            size_t n = size_t(e - p);
            if (!file || n + 1 > file_size) {
                // A name longer than the buffer is refused rather than cut: a cut name opens
                // another file.
                show_error("Unable to open animation file");
                if (file && file_size) file[0] = 0;
            } else {
                std::memcpy(file, p, n);
                file[n] = 0;
            }
            break;
        }
        ++p;
        const char* e = token_end(p);
        size_t n = size_t(e - p);
        char word[WORD_BUFFER];
        size_t keep = n < WORD_BUFFER - 1 ? n : WORD_BUFFER - 1;
        std::memcpy(word, p, keep);
        word[keep] = 0;
        const bool fits = n < WORD_BUFFER;
        p = e;
        auto is = [&](const char* w) { return fits && lstrcmpi(word, w) == 0; };
        uint32_t v = 0, v2 = 0;
        if (is("once")) {
            o.opt_count = 1;
            play = uint16_t((play & ~MODE_BITS) | PLAY_ONCE);
            P.mode_given[0] |= 1;
        } else if (is("loop") || is("ping")) {
            const bool loop = is("loop");
            if (const char* after = option_number(p, &v)) {
                o.opt_count = v;
                p = after;
            }
            play = uint16_t((play & ~MODE_BITS) | (loop ? PLAY_LOOP : PLAY_PINGPONG));
            P.mode_given[loop ? 1 : 2] |= 1;
        } else if (is("speed")) {
            const char* after = option_number(p, &v);
            if (!after) {
                option_message("The 'speed' command requires a numeric argument, e.g. -speed 5");
                o.opt_load_flags = load;
                o.opt_play_flags = 0;
                if (file && file_size) file[0] = 0;
                return 0;
            }
            o.opt_speed = int16_t(uint16_t(v));
            p = after;
        } else if (is("position") || is("size")) {
            const bool pos = is("position");
            const char* after = option_pair(p, &v, &v2);
            if (!after) {
                option_message(pos ? "The 'position' command requires an X-Y coordinate, e.g. -position 10 25"
                                   : "The 'size' command requires an X and Y size, e.g. -size 320 200");
                o.opt_load_flags = load;
                o.opt_play_flags = 0;
                if (file && file_size) file[0] = 0;
                return 0;
            }
            (pos ? o.opt_pos_x : o.opt_size_x) = uint16_t(v);
            (pos ? o.opt_pos_y : o.opt_size_y) = uint16_t(v2);
            p = after;
        } else if (is("hidefirst")) {
            load = uint16_t(load & ~LOAD_SHOW);
        } else if (is("disk")) {
            load |= LOAD_FROM_DISK;
        } else if (is("fullspeed")) {
            play |= PLAY_FULL_SPEED;
        } else if (is("quickload")) {
            load |= LOAD_USE_TABLE;
        } else if (is("leavelast")) {
            o.opt_leave_last = 1;
        } else if (is("stretch")) {
            o.opt_stretch = 1;
        } else {
            char text_buf[WORD_BUFFER + 32];
            wsprintf(text_buf, "Unrecognized option: -%s", word);
            option_message(text_buf);
        }
    }
    o.opt_load_flags = load;
    o.opt_play_flags = play;
    return 0;
}

int read_script_line(char* line, HFILE file) {
    char block[256];
    size_t len = 0;
    bool any = false, too_long = false;
    for (;;) {
        UINT got = _lread(file, block, sizeof block);
        if (got == UINT(HFILE_ERROR)) return -1;
        if (got == 0) {
            if (!any) return -2;
            line[len] = 0;
            return too_long ? -1 : 0;
        }
        any = true;
        for (UINT i = 0; i < got; ++i) {
            char c = block[i];
            if (c == '\r') continue;
            if (c == '\n') {
                line[len] = 0;
                LONG back = LONG(got) - LONG(i) - 1;
                if (back && _llseek(file, -back, 1) == -1) return -1;
                return too_long ? -1 : 0;
            }
            // The line buffer keeps LINE_BUFFER - 1 bytes; the rest of a longer line is skipped
            // and the line reported as a read error.
            if (len < LINE_BUFFER - 1) line[len++] = c;
            else too_long = true;
        }
    }
}

void close_script() {
    Player& P = player();
    if (P.script_file != HFILE_ERROR) _lclose(P.script_file);
    P.script_file = HFILE_ERROR;
    P.script_mode = 0;
}

namespace {
// Reads the next line that is neither empty nor a comment: 0, or read_script_line's failure.
int next_script_line() {
    Player& P = player();
    for (;;) {
        int r = read_script_line(P.line, P.script_file);
        if (r != 0) return r;
        if (P.line[0] == 0 || P.line[0] == '#') continue;
        return 0;
    }
}

struct BusyScope {
    int saved;
    BusyScope() : saved(player().busy) { player().busy = 1; }
    ~BusyScope() { player().busy = saved; }
};
}  // namespace

int run_script(const char* path) {
    Player& P = player();
    BusyScope busy;
    close_script();
    OFSTRUCT of;
    HFILE f = OpenFile(path, &of, OF_READ);
    if (f == HFILE_ERROR) {
        char text[CMDLINE_NAME_BUFFER + 40];
        wsprintf(text, "Can't open script file '%s'", path);
        show_error(text);
        return -1;
    }
    P.script_file = f;
    int r = next_script_line();
    if (r == -1) {
        show_error("Error in reading script file.");
        close_script();
        return -1;
    }
    if (r == -2) {
        close_script();
        return 0;
    }
    P.current_options = P.default_options;
    char name[SCRIPT_NAME_BUFFER];
    parse_options(P.line, name, sizeof name, P.current_options);
    if (name[0] && open_and_load(name, P.current_options.opt_load_flags) == 0) {
        P.script_mode = 1;
        PostMessage(P.bar, WM_COMMAND, ID_PLAY, 0);
        return 0;
    }
    close_script();
    return -1;
}

int script_next() {
    Player& P = player();
    BusyScope busy;
    int r = next_script_line();
    if (r == -1) {
        show_error("Error in reading script file.");
        return -1;
    }
    if (r == -2) return -2;
    P.current_options = P.default_options;
    char name[SCRIPT_NAME_BUFFER];
    parse_options(P.line, name, sizeof name, P.current_options);
    if (!name[0]) {
        close_script();
        return -2;
    }
    if (open_and_load(name, P.current_options.opt_load_flags) != 0) return -1;
    PostMessage(P.bar, WM_COMMAND, ID_PLAY, 0);
    return 0;
}

// Splits into drive ("C:", at most 2 characters), directory (with its last separator, at most 64),
// name (to the first ".", at most 8) and extension (from that ".", at most 4). The parts only title
// windows and pick scripts by their extension; the whole path is what is opened.
void split_path(const char* path, char* drive, char* dir, char* name, char* ext) {
    auto put = [](char* out, size_t most, const char* from, size_t n) {
        if (!out) return;
        if (n > most) n = most;
        std::memcpy(out, from, n);
        out[n] = 0;
    };
    const char* p = path ? path : "";
    if (p[0] && p[1] == ':') {
        put(drive, 2, p, 2);
        p += 2;
    } else {
        put(drive, 2, p, 0);
    }
    const char* sep = std::strrchr(p, '/');
    if (!sep) sep = std::strrchr(p, '\\');
    if (sep) {
        put(dir, 64, p, size_t(sep - p + 1));
        p = sep + 1;
    } else {
        put(dir, 64, p, 0);
    }
    const char* dot = std::strchr(p, '.');
    if (dot) {
        put(name, 8, p, size_t(dot - p));
        put(ext, 4, dot, std::strlen(dot));
    } else {
        put(name, 8, p, std::strlen(p));
        put(ext, 4, p, 0);
    }
}

bool is_script_name(const char* path) {
    char drive[SPLIT_DRIVE], dir[SPLIT_PART], name[SPLIT_PART], ext[SPLIT_PART];
    split_path(path, drive, dir, name, ext);
    return lstrcmpi(ext, ".as") == 0;
}

}  // namespace rovplay
