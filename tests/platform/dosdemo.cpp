// dosdemo OUT TEXT: writes TEXT as a line of the text file OUT, says so, keeps one extended-memory
// block to the end (the trace lists it), and leaves a mark file from its exit handler. With TEXT
// "fail" it ends through exit(3) instead of returning; with TEXT "key" it first waits for a key
// (int 16h) and writes the key's character instead; with TEXT "screen" it sets the 320x200
// 256-colour mode, draws colour bands through int 10h, waits for a key with the enhanced call and
// writes the key word in hex.
#include "tests/platform/dosdemo.h"

#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

namespace {

void mark_exit() {
    int fd = dos::creat("C:\\ATEXIT.FLG");
    if (fd >= 0) dos::close(fd);
}

}  // namespace

int dosdemo_main(int argc, char** argv) {
    if (argc != 3) {
        dos::fprintf(dos::stderr_file(), "usage: dosdemo OUT TEXT\n");
        return 1;
    }
    dos::atexit(mark_exit);
    pc::Regs r;
    r.ax = 0x4300;
    pc::int86(0x2F, r);
    if (r.al() == 0x80) {
        r.ax = 0x4310;
        pc::int86(0x2F, r);
        uint32_t entry = pc::seg_off(r.es, r.bx);
        pc::Regs a;
        a.set_ah(0x09);
        a.dx = 4;
        pc::call_far(entry, a);
    }
    char key[8] = {0};
    if (std::strcmp(argv[2], "screen") == 0) {
        pc::Regs m;
        m.ax = 0x0013;
        pc::int86(0x10, m);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                pc::Regs p;
                p.ax = uint16_t(0x0C00 | ((x / 20 + (y / 25) * 16) & 0xFF));
                p.cx = uint16_t(x);
                p.dx = uint16_t(y);
                pc::int86(0x10, p);
            }
        pc::Regs k;
        k.ax = 0x1000;
        pc::int86(0x16, k);
        std::snprintf(key, sizeof key, "%04X", unsigned(k.ax));
    } else if (std::strcmp(argv[2], "key") == 0) {
        pc::Regs k;
        pc::int86(0x16, k);
        key[0] = char(k.al());
    }
    dos::FILE* f = dos::fopen(argv[1], "w");
    if (!f) {
        dos::fprintf(dos::stderr_file(), "cannot create %s\n", argv[1]);
        return 2;
    }
    dos::fprintf(f, "%s\n", key[0] ? key : argv[2]);
    dos::fclose(f);
    dos::printf("%s wrote %s\n", argv[0], argv[1]);
    if (std::strcmp(argv[2], "fail") == 0) dos::exit(3);
    return 0;
}
