// libFuzzer target: any bytes as a VOC file through LoadVoc and a whole simulated playback on the
// card (block walk, double buffering from the interrupt, FreeVoc, SbShutdown), from XMS, EMS or
// conventional memory chosen by the input's length. Every input must end without a crash, with the
// card never left playing and no memory handle left behind.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "drawkit/sblaster.h"
#include "drawkit/voc.h"
#include "platform/mem/mem.h"
#include "platform/pc/machine.h"
#include "tests/support/voc_writer.h"

namespace {

const std::string& sandbox() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/voc-fuzz-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

const char* const kStorages[] = {",xms=1024,ems=512", ",xms=0,ems=512", ",xms=0,ems=0"};

// Seeds for an empty corpus directory: one file of each block kind the walk knows.
void write_seeds(const std::string& corpus) {
    using vocfix::ramp;
    using vocfix::VocWriter;
    const vocfix::Bytes seeds[] = {
        VocWriter().data(0xA5, 0, ramp(300)).end().bytes(),
        VocWriter().marker(1).text("title").repeat(2).data(0x9C, 0, ramp(40)).silence(30, 0xA5).repeat_end().end().bytes(),
        VocWriter().data(0xA5, 1, ramp(2500, 0x80, 3)).more(ramp(60)).end().bytes(),
        VocWriter().extended(0xD2A6, 0, 1).data(0xA5, 0, ramp(3000)).end().bytes(),
        VocWriter().data(0xA5, 2, ramp(50)).data(0xA5, 3, ramp(50)).block(9, 12, ramp(12)).end().bytes(),
    };
    int n = 0;
    for (const vocfix::Bytes& b : seeds) {
        std::ofstream out(corpus + "/seed" + std::to_string(++n), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The corpus directory is the last argument that is not an option.
    for (int i = *argc - 1; i > 0; --i) {
        const char* a = (*argv)[i];
        if (a[0] == '-') continue;
        struct stat st;
        if (stat(a, &st) == 0 && S_ISDIR(st.st_mode)) {
            DIR* d = opendir(a);
            bool empty = true;
            while (dirent* e = d ? readdir(d) : nullptr)
                if (e->d_name[0] != '.') empty = false;
            if (d) closedir(d);
            if (empty) write_seeds(a);
        }
        break;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = sandbox();
    {
        std::ofstream out(dir + "/F.VOC", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    pc::Machine::reset("clock=manual,drive.C=" + dir + kStorages[size % 3]);
    pc::enable();
    if (SbInit(0x220, 5, 1, 2048) != 0) std::abort();
    VocSound* v = LoadVoc("C:\\F.VOC");
    if (v) {
        int rc = PlayVoc(v, 1 + int(size / 3 % 2));
        if (rc != 0 && rc != VOC_NOTHING && rc != VOC_FIRST_BLOCK && rc != VOC_NO_CONTINUE &&
            rc != VOC_SECOND_BUFFER)
            std::abort();
        // Runs the sound to its end, or stops it after a few hundred buffers.
        for (int i = 0; i < 400 && VocPlaying(); ++i) {
            uint64_t next = pc::next_event_ms();
            if (next == UINT64_MAX) std::abort();   // playing, yet nothing will ever end it
            pc::advance_ms(next > pc::now_ms() ? next - pc::now_ms() : 1);
        }
        if (FreeVoc(v) != 0) std::abort();
        if (VocPlaying()) std::abort();
    } else if (voc_error() < 2 || voc_error() > 7) {
        std::abort();
    }
    SbShutdown();
    if (mem::ems_live_handles() != 0 || mem::xms_live_handles() != 0) std::abort();
    return 0;
}
