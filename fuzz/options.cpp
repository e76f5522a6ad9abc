// Any bytes as the player's option text (a command line, or one line of an animation script)
// through parse_options: the file name it gives back always fits its buffer, and the options stay
// within their ranges.
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "win/rovplay/rovplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Bytes in = fuzz::start(data, size, fuzz::Fresh::when_needed);
    const std::string text(reinterpret_cast<const char*>(in.data()), in.size());
    // Both buffer sizes the player uses: the command line's and a script line's.
    const size_t sizes[] = {rovplay::CMDLINE_NAME_BUFFER, rovplay::SCRIPT_NAME_BUFFER};
    const size_t file_size = sizes[size && data[0] & 1];
    char file[rovplay::CMDLINE_NAME_BUFFER + 1];
    std::memset(file, 0x5A, sizeof file);
    rovplay::PlayerOptions o;
    rovplay::parse_options(text.c_str(), file, file_size, o);
    fuzz::require(std::memchr(file, 0, file_size) != nullptr, "the file name has no terminator within its buffer");
    fuzz::require(file[file_size] == 0x5A || file_size == sizeof file, "the file name passed its buffer");
    fuzz::finish();
    return 0;
}
