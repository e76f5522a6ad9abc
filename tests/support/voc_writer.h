// Test-side writer of Creative Voice (VOC) files, block by block, written from the published
// layout: a 26-byte header (signature, first-block offset, version, check word) and typed blocks
// with 24-bit body lengths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vocfix {

using Bytes = std::vector<uint8_t>;

class VocWriter {
public:
    VocWriter();
    VocWriter& data(uint8_t time_constant, uint8_t packing, const Bytes& samples);   // type 1
    VocWriter& more(const Bytes& samples);                                          // type 2
    VocWriter& silence(uint32_t count, uint8_t time_constant);                       // type 3
    VocWriter& marker(uint16_t value);                                               // type 4
    VocWriter& text(const std::string& s);                                           // type 5
    VocWriter& repeat(uint16_t count);                                               // type 6
    VocWriter& repeat_end();                                                         // type 7
    VocWriter& extended(uint16_t time_constant, uint8_t packing, uint8_t mode);     // type 8
    VocWriter& end();                                                                // type 0
    // A block with any type byte and length field (a lying length, an unknown type).
    VocWriter& block(uint8_t type, uint32_t length, const Bytes& body);
    VocWriter& raw(const Bytes& bytes);
    // The whole file; `check_delta` spoils the check word, `first` overrides the first-block offset.
    Bytes bytes(int check_delta = 0, int first = -1) const;
    std::string str(int check_delta = 0, int first = -1) const;

private:
    Bytes body_;
};

Bytes ramp(size_t n, uint8_t start = 0, int step = 1);

}  // namespace vocfix
