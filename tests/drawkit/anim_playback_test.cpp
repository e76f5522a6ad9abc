// What the recorder writes, played back by the Windows playback library's own decoders: the key
// frame and every delta, the wrap delta included, give the recorded screens.
#include "tests/support/temp_dir.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "drawkit/anim.h"
#include "platform/pc/machine.h"
#include "tests/support/fake_screen.h"
#include "tests/support/rov_reader.h"
#include "win/rov/rov_codec.h"

namespace {

namespace fs = std::filesystem;

// A screen as the library's DIB: bottom-up rows, palette indices or blue, green, red.
std::vector<uint8_t> as_dib(const std::vector<uint16_t>& px, int w, int h, uint32_t colors) {
    // dib_stride gives the row's length in bytes with its padding, so rows are stepped by stride
    // and never by width times pixel size. The padding stays zero, which lets the tests compare
    // whole buffers.
    uint32_t stride = uint32_t(rovcodec::dib_stride(uint32_t(w), colors));
    std::vector<uint8_t> dib(size_t(stride) * h, 0);
    for (int y = 0; y < h; ++y) {
        // Screen row 0 is the top one and lands last: with h = 480, y = 0 goes to DIB row 479.
        uint8_t* row = dib.data() + size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            uint16_t v = px[size_t(y) * w + x];
            if (colors > 256) {
                rovcodec::rgb15_to_bgr(v, row + size_t(x) * 3);
            } else {
                row[x] = uint8_t(v);
            }
        }
    }
    return dib;
}

TEST(RecorderPlayback, LibraryDecodersGiveTheRecordedScreens) {
    fs::path dir = testdir::scratch("rec_playback");
    fs::remove_all(dir);
    fs::create_directories(dir);
    // One direct-colour mode and one palette mode, so both pixel sizes go through the decoders.
    // The mode also seeds the generator, which keeps each run repeatable.
    for (int mode : {26, 7}) {
        pc::Machine::reset("drive.C=" + dir.string());
        fakescreen::Screen& s = fakescreen::install(mode);
        const uint16_t mask = mode == 26 ? 0x7FFF : 0xFF;
        std::mt19937 rng(static_cast<unsigned>(mode));
        std::vector<std::vector<uint16_t>> shown;
        for (int i = 0; i < 5; ++i) {
            for (int k = 0; k < 40; ++k) {
                // x stays below width - 50 and d below 50, so x + d is at most width - 2 and a run
                // never leaves its row.
                int x = int(rng() % unsigned(s.width - 50)), y = int(rng() % unsigned(s.height));
                bool run = rng() % 2;
                uint16_t v = uint16_t(rng()) & mask;
                for (int d = 0; d < 1 + int(rng() % 50); ++d) s.at(x + d, y) = run ? v : uint16_t(rng()) & mask;
            }
            // The copy is taken before the recorder call, so shown[0] is the key frame and
            // shown[i] is what delta i must produce.
            shown.push_back(s.pixels);
            ASSERT_EQ(i == 0 ? BeginAnimation("C:\\PLAY.ROV") : SnapShot(), 0);
        }
        ASSERT_EQ(EndAnimation(), 0);

        std::vector<uint8_t> file = rovcheck::load_file((dir / "PLAY.ROV").string());
        rovcheck::Animation a;
        ASSERT_EQ(rovcheck::read_rov(file, a), "");
        const uint32_t colors = a.colors;
        std::vector<uint8_t> bits(size_t(rovcodec::dib_stride(a.width, colors)) * a.height, 0);
        rovcodec::Image img;
        img.bits = bits.data();
        img.width = a.width;
        img.height = a.height;
        img.stride = uint32_t(rovcodec::dib_stride(a.width, colors));
        img.colors = colors;
        const rovcheck::Chunk& key = a.prologue.back();
        ASSERT_EQ(key.type, 3);
        // The source begins five bytes into the chunk, at the row data, and stops at offset +
        // size, so size counts those five bytes too.
        rovcodec::MemSource src{file.data() + key.offset + 5, file.data() + key.offset + key.size};
        ASSERT_EQ(rovcodec::decode_key_rows(src, img), rovcodec::KEY_OK);
        EXPECT_TRUE(bits == as_dib(shown[0], a.width, a.height, colors)) << "mode " << mode << " key frame";
        for (size_t k = 0; k < a.deltas.size(); ++k) {
            // The source runs to the end of the file, not of the delta, so the decoder has to stop
            // by itself at the end byte. bits is not cleared between deltas, since each one builds
            // on the image before it.
            rovcodec::MemSource d{file.data() + a.table[k], file.data() + file.size()};
            rovcodec::ChangeRect rect;
            ASSERT_EQ(rovcodec::apply_delta_chunks(d, img, rect), rovcodec::DeltaEnd::Done);
            // Five images give deltas 1 to 4 for shown[1] to shown[4]; the fifth is the wrap delta
            // and must lead back to shown[0].
            const std::vector<uint16_t>& want = k + 1 < shown.size() ? shown[k + 1] : shown[0];
            EXPECT_TRUE(bits == as_dib(want, a.width, a.height, colors)) << "mode " << mode << " delta " << k + 1;
        }
    }
}

}  // namespace
