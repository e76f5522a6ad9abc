// libFuzzer target: any bytes as a DXF file through the whole converter (reader, layer table, mesh
// builder, writer). Every input must end with one of the program's exit codes, never a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tools/meshport/meshconv.h"

namespace {

const std::string& sandbox() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/meshport-fuzz-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = sandbox();
    {
        std::ofstream out(dir + "/F.DXF", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    pc::Machine::reset("drive.C=" + dir);
    dos::capture_console(true);
    char prog[] = "C:\\MESHPORT.EXE";
    char file[] = "C:\\F.DXF";
    char* argv[] = {prog, file, nullptr};
    const int code = dos::run_program(meshport_main, 2, argv, false);
    dos::capture_console(false);
    std::remove((dir + "/F.VXM").c_str());
    if (code != 0 && code != 1 && code != 2 && code != 10) std::abort();
    return 0;
}
