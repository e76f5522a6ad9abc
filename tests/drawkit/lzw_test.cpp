// The LZW codec: exact bytes of small streams, round trips at every code size through our decoder
// and an independent one, the clear at 12 bits, sub-block cutting, the decoder's refusals of
// streams it cannot hold, and the encoder's count of failed writes.
#include "drawkit/lzw.h"
#include "platform/dos/dos.h"
#include "tests/support/image_fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using imgfix::Bytes;
using imgfix::Sandbox;

namespace {

int create(const Sandbox& sb, const char* name) {
    return dos::open(sb.dos(name).c_str(), dos::O_RDWR_ | dos::O_CREAT_ | dos::O_TRUNC_ | dos::O_BINARY_);
}

// Encodes pixels into a file as code-size byte, sub-blocks and terminator; gives the file bytes.
Bytes encode(const Sandbox& sb, int code_size, const std::vector<int>& pixels) {
    int fd = create(sb, "E.LZW");
    EXPECT_EQ(init_lzw(code_size, fd), 0);
    for (int p : pixels) EXPECT_EQ(putc_lzw(p, fd), 0);
    EXPECT_EQ(finish_lzw(fd), 0);
    const uint8_t zero = 0;
    dos::write(fd, &zero, 1);
    dos::close(fd);
    return imgfix::read_file(sb.host("E.LZW"));
}

// Decodes `count` pixels (or until -1) from sub-blocks in a file; a trailing -1 is appended when
// the decoder refused or ended before `count`, and the value after the last pixel is given too.
std::vector<int> decode(const Sandbox& sb, int code_size, const Bytes& sub_blocks, size_t count, int* after = nullptr) {
    imgfix::write_file(sb.host("D.LZW"), sub_blocks);
    int fd = dos::open(sb.dos("D.LZW").c_str(), dos::O_RDONLY_ | dos::O_BINARY_);
    EXPECT_EQ(init_decomp(code_size), 0);
    std::vector<int> out;
    while (out.size() < count) {
        int p = getc_lzw(fd);
        out.push_back(p);
        if (p < 0) break;
    }
    if (after) *after = getc_lzw(fd);
    dos::close(fd);
    return out;
}

std::vector<int> image(const std::string& kind, int code_size, size_t n) {
    std::vector<int> px(n);
    const int colors = 1 << code_size;
    std::mt19937 rng(unsigned(code_size * 31 + n));
    for (size_t i = 0; i < n; ++i) {
        if (kind == "noise") px[i] = int(rng() % unsigned(colors));
        // Mostly 0, with the pixels whose strings after 16 x themselves take the hash coder's
        // slot 0 before the string "0 after 0" can.
        else if (kind == "zeros") px[i] = int((const int[]){0, 0, 0, 1, 16, 2, 32, 0}[rng() % 8]) % colors;
        else if (kind == "runs") px[i] = int((i / 37) % unsigned(colors));
        else px[i] = int((i + i / 640) % unsigned(colors));  // ramp
    }
    return px;
}

TEST(LzwEncoder, OnePixelAtCodeSize8IsClearPixelEndInFourBytes) {
    Sandbox sb;
    EXPECT_EQ(encode(sb, 8, {0x41}), (Bytes{8, 4, 0x00, 0x83, 0x04, 0x04, 0}));
}

TEST(LzwEncoder, NoPixelGivesClearAndEndOnly) {
    Sandbox sb;
    // Code size 2: clear 4 and end 5 in 3-bit codes, one byte.
    EXPECT_EQ(encode(sb, 2, {}), (Bytes{2, 1, 4 | (5 << 3), 0}));
}

TEST(LzwEncoder, RefusesCodeSizesOutsideTwoToEight) {
    Sandbox sb;
    int fd = create(sb, "X.LZW");
    for (int cs : {0, 1, 9, 12}) EXPECT_EQ(init_lzw(cs, fd), -1) << cs;
    dos::close(fd);
    EXPECT_TRUE(imgfix::read_file(sb.host("X.LZW")).empty());
}

struct RoundTrip {
    int code_size;
    const char* kind;
    size_t pixels;
};

class LzwRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(LzwRoundTrip, DecodesToTheSamePixelsByBothDecoders) {
    const RoundTrip& c = GetParam();
    Sandbox sb;
    const std::vector<int> px = image(c.kind, c.code_size, c.pixels);
    const Bytes file = encode(sb, c.code_size, px);
    ASSERT_EQ(file[0], c.code_size);

    const imgfix::SubBlocks blocks = imgfix::read_sub_blocks(file, 1);
    ASSERT_TRUE(blocks.terminated);
    EXPECT_EQ(blocks.end, file.size());
    for (size_t i = 0; i + 1 < blocks.sizes.size(); ++i) ASSERT_EQ(blocks.sizes[i], 255) << "sub-block " << i;

    const auto codes = imgfix::lzw_codes(c.code_size, blocks.data);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front().first, 1 << c.code_size);       // starts with a clear
    EXPECT_EQ(codes.back().first, (1 << c.code_size) + 1);  // ends with the end code
    size_t bits = 0;
    for (auto [code, width] : codes) bits += size_t(width);
    EXPECT_EQ(blocks.data.size(), (bits + 7) / 8);          // no byte beyond the last code
    EXPECT_EQ(imgfix::lzw_decode_codes(c.code_size, codes), px);

    int after = 0;
    const Bytes sub(file.begin() + 1, file.end());
    EXPECT_EQ(decode(sb, c.code_size, sub, px.size(), &after), px);
    EXPECT_EQ(after, -1);  // the end code
}

INSTANTIATE_TEST_SUITE_P(
    CodeSizes, LzwRoundTrip,
    ::testing::Values(RoundTrip{2, "noise", 1}, RoundTrip{2, "noise", 5000}, RoundTrip{2, "runs", 3000},
                      RoundTrip{3, "noise", 4000}, RoundTrip{4, "noise", 20000}, RoundTrip{4, "ramp", 9000},
                      RoundTrip{5, "noise", 7000}, RoundTrip{6, "runs", 7000}, RoundTrip{7, "noise", 9000},
                      RoundTrip{8, "noise", 640 * 480}, RoundTrip{8, "runs", 640 * 480},
                      RoundTrip{8, "ramp", 640 * 48}, RoundTrip{8, "noise", 2}));

// The encoder's hashing written out plainly: the codes it must emit for `pixels` (the table
// slot a new string takes decides which strings a later probe still finds).
std::vector<int> reference_codes(int code_size, const std::vector<int>& pixels) {
    constexpr int kSlots = 5003;
    const int clear = 1 << code_size;
    std::vector<int32_t> keys(kSlots, -1);
    std::vector<int> codes_at(kSlots, 0);
    int free_code = clear + 2;
    std::vector<int> out = {clear};
    int prefix = -1;
    for (int p : pixels) {
        const int c = p & 0xFF;
        if (prefix < 0) {
            prefix = c;
            continue;
        }
        const int32_t key = (int32_t(c) << 12) + prefix;
        int i = (c << 4) ^ prefix;
        bool found = keys[size_t(i)] == key;
        if (!found && keys[size_t(i)] >= 0) {
            const int step = i == 0 ? 1 : kSlots - i;
            for (;;) {
                i -= step;
                if (i < 0) i += kSlots;
                if ((found = keys[size_t(i)] == key) || keys[size_t(i)] <= 0) break;
            }
        }
        if (found) {
            prefix = codes_at[size_t(i)];
            continue;
        }
        out.push_back(prefix);
        prefix = c;
        if (free_code < 4096) {
            codes_at[size_t(i)] = free_code++;
            keys[size_t(i)] = key;
        } else {
            std::fill(keys.begin(), keys.end(), -1);
            free_code = clear + 2;
            out.push_back(clear);
        }
    }
    if (prefix >= 0) out.push_back(prefix);
    out.push_back(clear + 1);
    return out;
}

TEST(LzwEncoder, BytesAreThoseOfTheHashedCodesInFullSubBlocks) {
    Sandbox sb;
    struct Case {
        int code_size;
        const char* kind;
        size_t pixels;
    };
    for (const Case& c : {Case{2, "noise", 30000}, Case{4, "ramp", 9000}, Case{5, "runs", 7000},
                          Case{8, "noise", 20000}, Case{8, "ramp", 640 * 48}, Case{8, "zeros", 60000},
                          Case{6, "zeros", 60000}}) {
        const std::vector<int> px = image(c.kind, c.code_size, c.pixels);
        Bytes want = {uint8_t(c.code_size)};
        const Bytes blocks = imgfix::lzw_pack(c.code_size, reference_codes(c.code_size, px));
        want.insert(want.end(), blocks.begin(), blocks.end());
        want.push_back(0);
        EXPECT_EQ(encode(sb, c.code_size, px), want) << c.code_size << " " << c.kind;
    }
}

// Plain LZW with a dictionary that never loses a string: the codes for `pixels`.
std::vector<int> plain_codes(int code_size, const std::vector<int>& pixels) {
    const int clear = 1 << code_size;
    std::map<std::pair<int, int>, int> dict;
    int free_code = clear + 2, prefix = -1;
    std::vector<int> out = {clear};
    for (int c : pixels) {
        if (prefix < 0) {
            prefix = c;
            continue;
        }
        auto it = dict.find({prefix, c});
        if (it != dict.end()) {
            prefix = it->second;
            continue;
        }
        out.push_back(prefix);
        dict[{prefix, c}] = free_code++;
        prefix = c;
    }
    out.push_back(prefix);
    out.push_back(clear + 1);
    return out;
}

TEST(LzwEncoder, StringZeroAfterZeroLosesItsSlotAsInTheHashCoder) {
    Sandbox sb;
    // "16 1" takes slot 0, so "0 0" goes to slot 5002; "21 157" takes slot 2501, from which the
    // probe of "5 156" steps to 5002 and takes it: the next "0 0" is a new string again.
    const std::vector<int> px = {16, 1, 0, 0, 21, 157, 5, 156, 0, 0, 0, 0, 7, 0, 0, 0};
    const std::vector<int> codes = reference_codes(8, px);
    ASSERT_NE(codes, plain_codes(8, px));  // the lost string shows in the codes
    Bytes want = {8};
    const Bytes blocks = imgfix::lzw_pack(8, codes);
    want.insert(want.end(), blocks.begin(), blocks.end());
    want.push_back(0);
    EXPECT_EQ(encode(sb, 8, px), want);
    const Bytes sub(want.begin() + 1, want.end());
    EXPECT_EQ(decode(sb, 8, sub, px.size()), px);
}

TEST(LzwEncoder, RowsGiveTheBytesOfSinglePixels) {
    Sandbox sb;
    const std::vector<int> px = image("zeros", 8, 30000);
    const Bytes one_by_one = encode(sb, 8, px);
    // Masked values, rows of uneven lengths (one of them empty) and single pixels mixed.
    std::vector<uint16_t> values(px.size());
    for (size_t i = 0; i < px.size(); ++i) values[i] = uint16_t(px[i] | 0x3F00);
    int fd = create(sb, "R.LZW");
    ASSERT_EQ(init_lzw(8, fd), 0);
    size_t at = 0;
    for (int len : {1, 0, 7, 640, 1, 3000, 5, 9999}) {
        EXPECT_EQ(putc_lzw_row(values.data() + at, len, 0xFF, fd), 0);
        at += size_t(len);
    }
    for (; at < 20000; ++at) EXPECT_EQ(putc_lzw(values[at], fd), 0);
    EXPECT_EQ(putc_lzw_row(values.data() + at, int(px.size() - at), 0x7F0F, fd), 0);
    EXPECT_EQ(finish_lzw(fd), 0);
    const uint8_t zero = 0;
    dos::write(fd, &zero, 1);
    dos::close(fd);
    // The 0x7F0F mask keeps the low bits of the pixels used (0, 1, 2, 16, 32 fall to 0, 1, 2, 0, 0).
    std::vector<int> masked = px;
    for (size_t i = 20000; i < masked.size(); ++i) masked[i] &= 0x0F;
    EXPECT_EQ(imgfix::read_file(sb.host("R.LZW")), encode(sb, 8, masked));
    EXPECT_NE(one_by_one, encode(sb, 8, masked));
}

TEST(LzwEncoder, TableFullEmitsClearAtTwelveBitsAndRestartsAtInitialWidth) {
    Sandbox sb;
    const std::vector<int> px = image("noise", 8, 20000);
    const Bytes file = encode(sb, 8, px);
    const auto codes = imgfix::lzw_codes(8, imgfix::read_sub_blocks(file, 1).data);
    int clears_at_12 = 0;
    for (size_t i = 1; i + 1 < codes.size(); ++i) {
        if (codes[i].first != 256) continue;
        EXPECT_EQ(codes[i].second, 12);
        EXPECT_EQ(codes[i + 1].second, 9);
        ++clears_at_12;
        // The clear comes after exactly 4096 - 258 new strings, one a code after the first.
        if (clears_at_12 == 1) {
            EXPECT_EQ(i, size_t(1 + 4096 - 258 + 1));
        }
    }
    EXPECT_GE(clears_at_12, 1);
}

TEST(LzwEncoder, CountsFailedSubBlockWrites) {
    Sandbox sb;
    int fd = create(sb, "F.LZW");
    dos::fault::fail_write(1);
    EXPECT_EQ(init_lzw(8, fd), 1);  // the code-size byte
    dos::fault::clear();

    EXPECT_EQ(init_lzw(8, fd), 0);
    const std::vector<int> px = image("noise", 8, 2000);
    dos::fault::fail_write(1);
    int failures = 0;
    for (int p : px) failures += putc_lzw(p, fd);
    EXPECT_EQ(failures, 1);
    dos::fault::fail_write(1);
    EXPECT_EQ(finish_lzw(fd), 1);
    dos::fault::clear();

    // A row counts the failed writes of all its pixels.
    EXPECT_EQ(init_lzw(8, fd), 0);
    std::vector<uint16_t> row(px.begin(), px.end());
    dos::fault::fail_write(2);
    EXPECT_EQ(putc_lzw_row(row.data(), int(row.size()), 0xFF, fd), 1);
    dos::fault::clear();
    dos::close(fd);
}

struct DecodeCase {
    const char* name;
    int code_size;
    std::vector<int> codes;
    bool end_code;              // an end code and terminator follow; otherwise only the terminator
    std::vector<int> expected;  // the pixels, then -1
};

class LzwDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LzwDecode, GivesPixelsThenMinusOne) {
    const DecodeCase& c = GetParam();
    Sandbox sb;
    std::vector<int> codes = c.codes;
    if (c.end_code) codes.push_back((1 << c.code_size) + 1);
    Bytes data = imgfix::lzw_pack(c.code_size, codes);
    data.push_back(0);
    std::vector<int> want = c.expected;
    want.push_back(-1);
    EXPECT_EQ(decode(sb, c.code_size, data, want.size()), want);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LzwDecode,
    ::testing::Values(
        DecodeCase{"KwKwK", 2, {4, 0, 6}, true, {0, 0, 0}},
        DecodeCase{"KwKwKTwice", 2, {4, 1, 6, 7}, true, {1, 1, 1, 1, 1, 1}},
        DecodeCase{"ClearInMidStream", 3, {8, 1, 2, 10, 8, 3, 10}, true, {1, 2, 1, 2, 3, 3, 3}},
        DecodeCase{"NoLeadingClear", 2, {1, 2, 6}, true, {1, 2, 1, 2}},
        DecodeCase{"NoLeadingClearFirstCodeNotLiteral", 2, {6, 1}, true, {}},
        DecodeCase{"KwKwKWithNoPreviousCode", 2, {4, 6}, true, {}},
        DecodeCase{"CodeAboveNextFree", 2, {4, 0, 7, 1}, true, {0}},
        DecodeCase{"CodeFarAboveNextFree", 8, {256, 3, 500, 4}, true, {3}},
        DecodeCase{"EndCodeFirst", 2, {4}, true, {}},
        DecodeCase{"TerminatorBeforeEndCode", 2, {4, 1, 2, 3, 1}, false, {1, 2, 3, 1}}),
    [](const ::testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

TEST(LzwDecoder, FullTableWithoutClearGoesOnAtTwelveBits) {
    Sandbox sb;
    // Some encoders never clear: once 4096 codes are in use, codes stay 12 bits wide and no
    // entries are added.
    std::vector<int> px, codes = {4};
    for (int i = 0; i < 6000; ++i) {
        px.push_back((i * 7 + i / 3) & 3);
        codes.push_back(px.back());
    }
    codes.push_back(5);
    Bytes data = imgfix::lzw_pack(2, codes);
    data.push_back(0);
    std::vector<int> want = px;
    want.push_back(-1);
    EXPECT_EQ(decode(sb, 2, data, want.size()), want);
}

TEST(LzwDecoder, RefusesCodeSizesOutsideTwoToEight) {
    for (int cs : {0, 1, 9, 11, 12, 16}) EXPECT_EQ(init_decomp(cs), -1) << cs;
    EXPECT_EQ(init_decomp(2), 0);
    EXPECT_EQ(init_decomp(8), 0);
}

TEST(LzwDecoder, StaleTablesOfAnEarlierStreamAreNeverReached) {
    Sandbox sb;
    // A long first stream fills the tables; a second stream without a clear that refers to
    // codes the first stream defined must be refused, not decoded from stale entries.
    const std::vector<int> px = image("noise", 8, 30000);
    const Bytes file = encode(sb, 8, px);
    const Bytes sub(file.begin() + 1, file.end());
    EXPECT_EQ(decode(sb, 8, sub, px.size()), px);
    Bytes second = imgfix::lzw_pack(8, {7, 300, 301, 257});
    second.push_back(0);
    EXPECT_EQ(decode(sb, 8, second, 10), (std::vector<int>{7, -1}));
}

TEST(LzwDecoder, ShortSubBlockEndsDecoding) {
    Sandbox sb;
    Bytes data = imgfix::lzw_pack(8, imgfix::literal_codes(8, {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_GT(data.size(), 3u);
    data.erase(data.end() - 3, data.end());  // the sub-block claims more bytes than the file holds
    const auto out = decode(sb, 8, data, 9);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), -1);
    EXPECT_LT(out.size(), 9u);
}

// The pixels the file gives when its data is cut after `keep` bytes: those of the codes in the
// whole sub-blocks before the cut (one the file holds only part of adds nothing).
std::vector<int> pixels_before_cut(int code_size, const Bytes& sub_blocks, size_t keep) {
    Bytes data;
    size_t pos = 0;
    while (pos < keep && sub_blocks[pos] != 0 && pos + 1 + sub_blocks[pos] <= keep) {
        data.insert(data.end(), sub_blocks.begin() + long(pos + 1), sub_blocks.begin() + long(pos + 1 + sub_blocks[pos]));
        pos += 1 + sub_blocks[pos];
    }
    auto codes = imgfix::lzw_codes(code_size, data);
    if (!codes.empty() && codes.back().first == (1 << code_size) + 1) codes.pop_back();
    return imgfix::lzw_decode_codes(code_size, codes);
}

TEST(LzwDecoder, CutDataEndsAfterTheLastWholeSubBlock) {
    Sandbox sb;
    const std::vector<int> px = image("noise", 8, 640 * 100);  // about 90 KB of sub-blocks
    const Bytes file = encode(sb, 8, px);
    const Bytes sub(file.begin() + 1, file.end());
    std::vector<size_t> cuts = {0, 1, 2, 255, 256, 257, 16383, 16384, 16385, 32768, sub.size() - 2};
    for (size_t at = 3; at < sub.size(); at += 4099) cuts.push_back(at);
    for (size_t keep : cuts) {
        std::vector<int> want = pixels_before_cut(8, sub, keep);
        ASSERT_LT(want.size(), px.size()) << keep;
        want.push_back(-1);
        EXPECT_EQ(decode(sb, 8, Bytes(sub.begin(), sub.begin() + long(keep)), px.size()), want) << keep;
    }
}

TEST(LzwDecoder, RowsStopWherePixelsStop) {
    Sandbox sb;
    const std::vector<int> px = image("noise", 8, 12000);
    const Bytes file = encode(sb, 8, px);
    auto codes = imgfix::lzw_codes(8, imgfix::read_sub_blocks(file, 1).data);
    std::vector<int> plain;
    for (auto [code, width] : codes) plain.push_back(code);
    // A code far above the next free code halfway.
    plain[plain.size() / 2] = 4000;
    Bytes data = imgfix::lzw_pack(8, plain);
    data.push_back(0);
    const std::vector<int> want = decode(sb, 8, data, px.size());
    ASSERT_EQ(want.back(), -1);
    ASSERT_GT(want.size(), 4000u);
    EXPECT_TRUE(std::equal(want.begin(), want.end() - 1, px.begin()));
    for (int chunk : {1, 7, 640, 4096, 20000}) {
        imgfix::write_file(sb.host("R.LZW"), data);
        int fd = dos::open(sb.dos("R.LZW").c_str(), dos::O_RDONLY_ | dos::O_BINARY_);
        ASSERT_EQ(init_decomp(8), 0);
        std::vector<int> got;
        std::vector<uint16_t> row(static_cast<size_t>(chunk));
        for (;;) {
            const int n = getc_lzw_row(row.data(), chunk, fd);
            got.insert(got.end(), row.begin(), row.begin() + n);
            if (n < chunk) break;
        }
        got.push_back(-1);
        dos::close(fd);
        EXPECT_EQ(got, want) << chunk;
    }
}

}  // namespace
