// Shared set-up of the fuzz targets: one sandbox directory per process as drive C:, the built
// display drivers on D:, and a fresh machine for every input whose settings (Windows display depth,
// conventional, expanded and extended memory) come from the input's first byte, so one target
// covers every machine it can meet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fuzz {

using Bytes = std::span<const uint8_t>;

// The machine items that the first byte chooses (for a reproducer's report).
struct MachineChoice {
    int display;   // Windows display bits: 8, 24 or 4
    int conv_kb;   // conventional memory
    int ems_kb;    // expanded memory, 0 = none
    int xms_kb;    // extended memory, 0 = none
};
MachineChoice choose_machine(uint8_t first);

// How often `start` rebuilds the machine. A fresh machine costs about a millisecond (the layer
// allocates its screens and tables anew), more than most readers take for one input.
enum class Fresh {
    every_input,   // targets that build windows, load modules or run whole programs (a program
                   // leaves its memory blocks to DOS, which frees them with the machine)
    when_needed,   // file readers that do not depend on the machine: the first byte's choice is
                   // not used, one machine serves 256 inputs (a reader that leaves files open or
                   // memory allocated is caught by the checks of `finish`)
};

// Starts one input: the sandbox emptied, and a machine (manual clock, the sandbox as C:, the drivers on D: with BRAMWICK pointing there, a 320 x 240 desktop, the items of the
// first byte, then `extra` items). Returns the input after its first byte.
Bytes start(const uint8_t* data, size_t size, Fresh fresh = Fresh::every_input, std::string_view extra = {});

// Ends an input of a `when_needed` target: every DOS file the input opened must be closed again
// and, with `memory`, the conventional memory it took must be free again (off for modules that
// keep a block for the program's life once made).
void finish(bool memory = true);

// Host path of the sandbox (drive C:).
const std::string& sandbox();
// Writes `bytes` as file `leaf` of the sandbox; returns its DOS name "C:\LEAF".
std::string put(const std::string& leaf, Bytes bytes);
std::string put(const std::string& leaf, std::string_view text);

// Splits `in` at the first occurrence of `sep` (the separator itself belongs to neither part);
// without one, all of `in` is the head and the tail is empty.
std::pair<Bytes, Bytes> split(Bytes in, std::string_view sep);

// The byte of `in` at `at`, 0 past its end (for targets that take a few control bytes).
unsigned byte_at(Bytes in, size_t at);

// Ends the process with a message when `ok` is false: a broken promise of the reader under test
// (an unexpected result code, a record left inconsistent) is a finding like a crash.
void require(bool ok, const char* what);

}  // namespace fuzz
