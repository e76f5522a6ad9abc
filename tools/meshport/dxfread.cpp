// DXF group reader: reads the ASCII form of a DXF file one line, one group (code line and value line)
// and one entity (a code-0 group naming the type and the groups up to the next code-0 group) at a
// time. Values are parsed by the code's range; an entity's values are collected into per-code
// buffers after the per-type defaults are set.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/meshport/meshconv.h"

namespace meshconv {

dos::FILE* fp = nullptr;
char* tbfr = nullptr;
int16_t gcode = 0;
char* gtext = nullptr;
double rvalue = 0.0;
int16_t ivalue = 0;
uint8_t read_failed = 0;
char entity_type[kEntityTypeSize];
char* tgroup[kTgroupCount];
double* rgroup = nullptr;
int16_t* igroup = nullptr;
char polyline_layer[kLayerNameSize];

namespace {

enum class Range { Text, Real, Integer, Double, Comment, Other };

Range range_of(int code) {
    if (code >= 0 && code <= 9) return Range::Text;
    if (code >= 10 && code <= 59) return Range::Real;
    if (code >= 60 && code <= 79) return Range::Integer;
    if (code >= 210 && code <= 239) return Range::Double;
    if (code == 999) return Range::Comment;
    return Range::Other;
}

// Copies at most size - 1 characters and terminates.
void copy_cut(char* dst, const char* src, size_t size) {
    size_t n = std::strlen(src);
    if (n > size - 1) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// An integer as "%hd" reads one (leading blanks, a sign), but refused when it does not fit: a
// wrapped value would turn garbage into a valid code.
bool parse_int(const char* s, long lo, long hi, long* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (end == s || errno == ERANGE || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// The decimal number at the start of s, as "%f" of the DOS run-time reads it: leading blanks, a sign,
// digits with an optional point, an optional exponent. The host's own conversion would also take
// "nan", "inf" and hexadecimal forms, which would turn garbage into coordinates; a number too large
// for its precision does not parse either, so no infinity or NaN ever reaches a vertex.
bool parse_decimal(const char* s, bool single, double* out) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char* p = s;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    int digits = 0;
    for (; digit(*q); ++q) ++digits;
    if (*q == '.')
        for (++q; digit(*q); ++q) ++digits;
    if (digits == 0) return false;
    if (*q == 'e' || *q == 'E') {
        const char* r = q + 1;
        if (*r == '+' || *r == '-') ++r;
        if (digit(*r)) {
            while (digit(*r)) ++r;
            q = r;
        }
    }
    char number[kTbfrSize];
    const size_t n = size_t(q - p) < sizeof number - 1 ? size_t(q - p) : sizeof number - 1;
    std::memcpy(number, p, n);
    number[n] = '\0';
    const double v = single ? double(std::strtof(number, nullptr)) : std::strtod(number, nullptr);
    if (!std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool parse_float(const char* s, double* out) { return parse_decimal(s, true, out); }   // then widened

bool parse_double(const char* s, double* out) { return parse_decimal(s, false, out); }

}  // namespace

int16_t read_line() {
    // The stream writes its terminator after the characters it read; filling the buffer with a
    // non-NUL byte first lets the count be found even when the line itself holds NUL bytes.
    std::memset(tbfr, 1, kLineLimit);
    if (dos::fgets(tbfr, kLineLimit, fp) == nullptr) return 0;
    int n = kLineLimit - 1;
    while (n > 0 && tbfr[n] != '\0') --n;
    // Only the line end goes: a last line without one keeps all its characters.
    if (n > 0 && tbfr[n - 1] == '\n') tbfr[--n] = '\0';
    if (n > 0 && tbfr[n - 1] == '\r') tbfr[--n] = '\0';
    return 1;
}

int16_t read_group() {
    if (!read_line()) return 0;
    long code = 0;
    if (!parse_int(tbfr, 0, 32767, &code)) {
        read_failed = 1;
        return 0;
    }
    gcode = int16_t(code);
    if (!read_line()) {
        read_failed = 1;
        return 0;
    }
    long iv = 0;
    switch (range_of(gcode)) {
    case Range::Text:
        copy_cut(gtext, tbfr, kGtextSize);
        break;
    case Range::Real:
        if (!parse_float(tbfr, &rvalue)) {
            read_failed = 1;
            return 0;
        }
        break;
    case Range::Double:
        if (!parse_double(tbfr, &rvalue)) {
            read_failed = 1;
            return 0;
        }
        break;
    case Range::Integer:
        if (!parse_int(tbfr, -32768, 32767, &iv)) {
            read_failed = 1;
            return 0;
        }
        ivalue = int16_t(iv);
        break;
    case Range::Comment:
        // Written as it stands: a comment is text, never a format.
        dos::fputs(tbfr, dos::stderr_file());
        dos::fputc('\n', dos::stderr_file());
        break;
    case Range::Other:
        // Codes this reader does not know (extended data, table settings of newer files): the value
        // line has been read as text and is passed over.
        break;
    }
    return 1;
}

int16_t read_data_group() {
    while (read_group())
        if (gcode != 5 && range_of(gcode) != Range::Other) return 1;
    return 0;
}

void print_group() {
    dos::FILE* err = dos::stderr_file();
    dos::fprintf(err, "\ngcode = %2d: ", gcode);
    switch (range_of(gcode)) {
    case Range::Text:
    case Range::Comment:
        dos::fprintf(err, "%s", gtext);
        break;
    case Range::Real:
    case Range::Double:
        dos::fprintf(err, "%9.4f", rvalue);
        break;
    case Range::Integer:
        dos::fprintf(err, "%hd", ivalue);
        break;
    case Range::Other:
        dos::fprintf(err, "Unknown type");
        break;
    }
}

void dxf_error() {
    read_failed = 1;
    dos::fprintf(dos::stderr_file(), "\nError in DXF file!\n");
    print_group();
}

namespace {

void text_defaults() {
    rgroup[50] = 0.0;
    rgroup[41] = 1.0;
    rgroup[51] = 0.0;
    igroup[71] = 0;
    igroup[72] = 0;
}

void set_defaults() {
    igroup[62] = 0;
    rgroup[38] = 0.0;
    rgroup[39] = 0.0;
    for (int i = 0; i < kTgroupCount; ++i) tgroup[i][0] = '\0';
    if (std::strcmp(entity_type, "TEXT") == 0) {
        text_defaults();
    } else if (std::strcmp(entity_type, "SHAPE") == 0) {
        rgroup[50] = 0.0;
        rgroup[40] = 1.0;
        rgroup[51] = 0.0;
    } else if (std::strcmp(entity_type, "INSERT") == 0) {
        igroup[66] = 0;
        rgroup[41] = rgroup[42] = rgroup[43] = 1.0;
        rgroup[50] = 0.0;
        igroup[70] = 1;
        igroup[71] = 1;
        rgroup[44] = 0.0;
        rgroup[45] = 0.0;
    } else if (std::strcmp(entity_type, "ATTDEF") == 0 || std::strcmp(entity_type, "ATTRIB") == 0) {
        igroup[73] = 0;
        text_defaults();
    } else if (std::strcmp(entity_type, "POLYLINE") == 0) {
        igroup[70] = igroup[71] = igroup[72] = 0;
        rgroup[40] = 0.0;
        rgroup[41] = 0.0;
        // A POLYLINE without a layer group lies on layer "0".
        std::strcpy(polyline_layer, "0");
    } else if (std::strcmp(entity_type, "VERTEX") == 0) {
        rgroup[10] = rgroup[20] = rgroup[30] = 0.0;
        // Group 74, the fourth index of a four-sided face record, is absent from triangles.
        igroup[70] = igroup[71] = igroup[72] = igroup[73] = igroup[74] = 0;
        rgroup[50] = 0.0;
    }
}

}  // namespace

int16_t read_entity() {
    if (gcode != 0) {
        dxf_error();
        return 0;
    }
    if (std::strcmp(gtext, "ENDSEC") == 0) return 0;
    copy_cut(entity_type, gtext, kEntityTypeSize);
    set_defaults();
    const bool polyline = std::strcmp(entity_type, "POLYLINE") == 0;
    for (;;) {
        if (!read_group()) {
            dxf_error();
            return 1;
        }
        if (gcode == 0) return 1;
        switch (range_of(gcode)) {
        case Range::Text:
            copy_cut(tgroup[gcode], gtext, kTgroupSize);
            if (polyline && gcode == 8) copy_cut(polyline_layer, gtext, kLayerNameSize);
            break;
        case Range::Real:
            rgroup[gcode] = rvalue;
            break;
        case Range::Integer:
            igroup[gcode] = ivalue;
            break;
        default:
            break;
        }
    }
}

}  // namespace meshconv
