// VOC files made by sox, and ADPCM files decoded by ffmpeg, played by the sound module into the
// simulated card: what the card plays, and the WAV file it writes, equal ffmpeg's decoding
// sample for sample, from every storage.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "tests/drawkit/sound_fixture.h"
#include "tests/support/image_fixtures.h"

namespace {

using soundtest::Bytes;
using soundtest::SoundSandbox;
using vocfix::VocWriter;

bool have_tools() { return imgfix::have_tool("sox") && imgfix::have_tool("ffmpeg"); }
#define REQUIRE_TOOLS() \
    if (!have_tools()) GTEST_SKIP() << "oracle tools missing (scripts/deps installs them)"

const char* const kStorages[] = {"", "xms=0", "xms=0,ems=0"};

Bytes read_host(const std::string& path) {
    Bytes out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) out.push_back(uint8_t(c));
        std::fclose(f);
    }
    return out;
}

// ffmpeg's decoding of a file as unsigned 8-bit samples (channels interleaved).
Bytes ffmpeg_u8(const std::string& path) {
    const std::string out = path + ".u8";
    EXPECT_EQ(imgfix::run("ffmpeg -v error -y -i '" + path + "' -f u8 '" + out + "'"), 0);
    return read_host(out);
}

// ffmpeg's decoding as signed 16-bit samples, brought back to the 8-bit scale of the decoders
// (their steps are whole 8-bit units, so every value is a multiple of 128).
Bytes ffmpeg_adpcm(const std::string& path) {
    const std::string out = path + ".s16";
    EXPECT_EQ(imgfix::run("ffmpeg -v error -y -i '" + path + "' -f s16le '" + out + "'"), 0);
    Bytes raw = read_host(out), s;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        int v = int16_t(raw[i] | raw[i + 1] << 8);
        EXPECT_EQ(v % 128, 0);
        s.push_back(uint8_t(v / 128 + 128));
    }
    return s;
}

struct Made {
    const char* what;
    const char* sox_args;   // sox options before the output file
    const char* effect;
};

TEST(VocOracle, SoxFilesPlaySampleExactFromEveryStorage) {
    REQUIRE_TOOLS();
    const Made files[] = {
        {"type 1, short", "-r 11025 -c 1 -b 8 -e unsigned", "synth 0.1 sine 440"},
        {"type 1, across many buffers", "-r 22050 -c 1 -b 8 -e unsigned", "synth 1.3 sine 300 vol 0.7"},
        {"type 8 + 1 stereo", "-r 11025 -c 2 -b 8 -e unsigned", "synth 0.9 sine 440 sine 660"},
    };
    for (const Made& m : files) {
        for (const char* storage : kStorages) {
            SCOPED_TRACE(testing::Message() << m.what << " / " << storage);
            SoundSandbox box(storage);
            ASSERT_EQ(box.start(), 0);
            const std::string voc = box.host("SOX.VOC");
            ASSERT_EQ(imgfix::run(std::string("sox -n ") + m.sox_args + " '" + voc + "' " + m.effect), 0);
            const Bytes expected = ffmpeg_u8(voc);
            ASSERT_FALSE(expected.empty());
            VocSound* v = LoadVoc("C:\\SOX.VOC");
            ASSERT_NE(v, nullptr);
            const std::string wav = box.host("out.wav");
            ASSERT_TRUE(sound::sb_record_wav(wav));
            ASSERT_EQ(PlayVoc(v, 1), 0);
            ASSERT_TRUE(soundtest::play_to_end());
            EXPECT_EQ(sound::sb_samples(), expected);
            EXPECT_EQ(sound::sb_stats().stalls, 0);
            EXPECT_GE(sound::sb_blocks().size(), expected.size() / 8192);
            sound::sb_record_wav("");
            // The WAV file holds the same samples, at the rate the time constant gives.
            EXPECT_EQ(ffmpeg_u8(wav), expected);
            std::string rate, channels;
            imgfix::run("soxi -r '" + wav + "'", &rate);
            imgfix::run("soxi -c '" + wav + "'", &channels);
            const bool stereo = std::string(m.sox_args).find("-c 2") != std::string::npos;
            const unsigned tc = sound::sb_blocks()[0].time_constant;
            EXPECT_EQ(std::stoul(rate), 1000000u / (256 - tc) / (stereo ? 2 : 1));
            EXPECT_EQ(std::stoul(channels), stereo ? 2u : 1u);
        }
    }
}

TEST(VocOracle, SixteenBitSoxFileEndsQuietly) {
    REQUIRE_TOOLS();
    for (const char* storage : kStorages) {
        SCOPED_TRACE(storage);
        SoundSandbox box(storage);
        ASSERT_EQ(box.start(), 0);
        const std::string voc = box.host("W.VOC");
        ASSERT_EQ(imgfix::run("sox -n -r 11025 -c 1 -b 16 '" + voc + "' synth 0.1 sine 440"), 0);
        VocSound* v = LoadVoc("C:\\W.VOC");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(PlayVoc(v, 1), VOC_NOTHING);
        EXPECT_EQ(VocPlaying(), 0);
        EXPECT_TRUE(sound::sb_blocks().empty());
    }
}

TEST(VocOracle, AdpcmDecodesAsFfmpegDoes) {
    REQUIRE_TOOLS();
    std::mt19937 rng(7);
    for (uint8_t packing : {1, 2, 3}) {
        for (const char* storage : kStorages) {
            SCOPED_TRACE(testing::Message() << "packing " << int(packing) << " / " << storage);
            SoundSandbox box(storage);
            ASSERT_EQ(box.start(), 0);
            // One block with its reference byte over two buffers, then continuation blocks.
            Bytes first(9000), more(3000), last(77);
            for (Bytes* b : {&first, &more, &last})
                for (uint8_t& x : *b) x = uint8_t(rng());
            first[0] = 0x80;
            VocSound* v = box.load("A.VOC", VocWriter().data(0xA5, packing, first).more(more).more(last).end().bytes());
            ASSERT_NE(v, nullptr);
            const Bytes expected = ffmpeg_adpcm(box.host("A.VOC"));
            const std::string wav = box.host("out.wav");
            ASSERT_TRUE(sound::sb_record_wav(wav));
            ASSERT_EQ(PlayVoc(v, 1), 0);
            ASSERT_TRUE(soundtest::play_to_end());
            EXPECT_EQ(sound::sb_samples(), expected);
            EXPECT_EQ(sound::sb_blocks().size(), 4u);
            sound::sb_record_wav("");
            EXPECT_EQ(ffmpeg_u8(wav), expected) << "the WAV file holds the decoded samples";
        }
    }
}

}  // namespace
