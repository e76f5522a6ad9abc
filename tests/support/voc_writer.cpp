/*
 * Assembles a VOC file in memory. The block methods append to one shared body and return the
 * writer, so calls chain and blocks stand in call order; bytes() then puts the header in front
 * without changing the body. No terminator is added by itself, so a caller that wants one calls
 * end().
 */
#include "tests/support/voc_writer.h"

namespace vocfix {

namespace {
void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
}  // namespace

VocWriter::VocWriter() = default;

VocWriter& VocWriter::block(uint8_t type, uint32_t length, const Bytes& body) {
    body_.push_back(type);
    // The length is the caller's figure, low byte first, and is not compared with the body.
    body_.push_back(uint8_t(length));
    body_.push_back(uint8_t(length >> 8));
    body_.push_back(uint8_t(length >> 16));
    body_.insert(body_.end(), body.begin(), body.end());
    return *this;
}

VocWriter& VocWriter::data(uint8_t tc, uint8_t packing, const Bytes& samples) {
    Bytes b{tc, packing};
    b.insert(b.end(), samples.begin(), samples.end());
    // The length includes the two settings bytes, so 10 samples give 12.
    return block(1, uint32_t(b.size()), b);
}

VocWriter& VocWriter::more(const Bytes& samples) { return block(2, uint32_t(samples.size()), samples); }

VocWriter& VocWriter::silence(uint32_t count, uint8_t tc) {
    Bytes b;
    // Stored less one, so 1 to 65536 samples fit the word.
    put16(b, uint16_t(count - 1));
    b.push_back(tc);
    return block(3, 3, b);
}

VocWriter& VocWriter::marker(uint16_t value) {
    Bytes b;
    put16(b, value);
    return block(4, 2, b);
}

VocWriter& VocWriter::text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return block(5, uint32_t(b.size()), b);
}

VocWriter& VocWriter::repeat(uint16_t count) {
    Bytes b;
    put16(b, count);
    return block(6, 2, b);
}

VocWriter& VocWriter::repeat_end() { return block(7, 0, {}); }

VocWriter& VocWriter::extended(uint16_t tc, uint8_t packing, uint8_t mode) {
    Bytes b;
    put16(b, tc);
    b.push_back(packing);
    b.push_back(mode);
    return block(8, 4, b);
}

VocWriter& VocWriter::end() {
    // The terminator is a lone type byte without a length field, so it cannot go through block().
    body_.push_back(0);
    return *this;
}

VocWriter& VocWriter::raw(const Bytes& bytes) {
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes VocWriter::bytes(int check_delta, int first) const {
    const char sig[] = "Creative Voice File\x1A";
    // Copies 20 characters and leaves out the literal's closing zero.
    Bytes out(sig, sig + 20);
    const uint16_t version = 0x010A;
    put16(out, uint16_t(first < 0 ? 26 : first));
    put16(out, version);
    // For version 010A the complement is FEF5, and adding 1234 gives 1129 in 16 bits.
    put16(out, uint16_t(uint16_t(~version + 0x1234) + check_delta));
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

std::string VocWriter::str(int check_delta, int first) const {
    Bytes b = bytes(check_delta, first);
    return std::string(b.begin(), b.end());
}

Bytes ramp(size_t n, uint8_t start, int step) {
    Bytes b(n);
    // Values wrap at 256: start 250 with step 3 gives 250, 253, 0.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + int(i) * step);
    return b;
}

}  // namespace vocfix
