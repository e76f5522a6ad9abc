// Cross road: an animation made by the recorder program rovbuild from Targa images, opened and
// loaded by the library and stepped through every delta; each image must equal what the
// independent test-side reader decodes from the same file, and the last DIB, written as a BMP,
// must read back in Pillow as that image.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/rov_reader.h"
#include "tests/support/targa_writer.h"
#include "tests/win/rov/rov_fixture.h"

using namespace rovtest;

class CrossRoadTest : public RovTest {};

TEST_F(CrossRoadTest, RovbuildAnimationStepsExactly) {
    const std::string bin = std::string(ROVKIT_BIN_DIR) + "/rovbuild";
    if (!std::filesystem::exists(bin)) GTEST_SKIP() << "rovbuild is not built";
    std::string list;
    for (int t = 0; t < 4; ++t) {
        const std::string name = "F" + std::to_string(t) + ".TGA";
        targatest::write_targa((dir / name).string(), 640, 480, targatest::test_picture(640, 480, t));
        list += name + "\n";
    }
    {
        std::FILE* f = std::fopen((dir / "LIST.TXT").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(list.c_str(), f);
        std::fclose(f);
    }
    // Drive C: is the sandbox; the drivers are reached through drive D:, since BRAMWICK is a DOS path.
    const std::string cmd = "cd " + dir.string() + " && ROVKIT_MACHINE=drive.C=" + dir.string() +
                            ",drive.D=" + std::string(ROVKIT_BIN_DIR) + "/drivers,clock=manual " +
                            "BRAMWICK='D:\\' " + bin + " @LIST.TXT > rovbuild.log 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        Bytes log = rovcheck::load_file((dir / "rovbuild.log").string());
        FAIL() << "rovbuild could not record: " << std::string(log.begin(), log.end());
    }
    rovcheck::Animation an;
    ASSERT_EQ(rovcheck::read_rov_file((dir / "F0.ROV").string(), an), "");
    ASSERT_EQ(an.images.size(), 4u);
    auto pix = [&](const std::vector<uint16_t>& v) {
        Pix p(an.width, an.height, an.colors);
        p.v = v;
        return p;
    };
    std::string name = "C:\\F0";
    ASSERT_EQ(ROVOPEN(hwnd, name.data(), &rec), 0);
    ASSERT_EQ(ROVLOAD(&rec, LOAD_NO_PROGRESS, HFILE_ERROR), 0);
    ASSERT_EQ(image(), expected_dib(pix(an.images[0])));
    for (size_t k = 1; k <= an.images.size(); ++k) {
        ROVNEXTFRAME(&rec, 0);
        ASSERT_EQ(image(), expected_dib(pix(an.images[k % an.images.size()]))) << "image " << k + 1;
    }

    // The DIB as a 24-bit BMP, read by Pillow.
    Bytes bmp{'B', 'M'};
    put32(bmp, 54 + rec.image_size);
    put32(bmp, 0);
    put32(bmp, 54);
    bmp.insert(bmp.end(), rec.bmi_ptr, rec.bmi_ptr + 40);
    bmp.insert(bmp.end(), rec.image_ptr, rec.image_ptr + rec.image_size);
    const std::string path = (dir / "last.bmp").string(), out = (dir / "last.txt").string();
    write_file(path, bmp);
    const std::string py = std::string(ROVKIT_HOST_PYTHON) + " -c \"from PIL import Image; im = Image.open('" + path +
                           "').convert('RGB'); print(' '.join('%d' % (r >> 3 << 10 | g >> 3 << 5 | b >> 3) for r, g, b in im.getdata()))\" > " + out;
    ASSERT_EQ(std::system(py.c_str()), 0);
    std::FILE* f = std::fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr);
    const std::vector<uint16_t>& want = an.images[0];
    for (size_t i = 0; i < want.size(); ++i) {
        unsigned v = 0;
        ASSERT_EQ(std::fscanf(f, "%u", &v), 1);
        ASSERT_EQ(v, want[i]) << "pixel " << i;
    }
    std::fclose(f);
}
