// Any bytes as a DXF drawing through the whole converter (reader, layer table, mesh builder, VXM
// writer). Every input ends with one of the program's exit codes.
#include "fuzz/harness.h"
#include "platform/dos/dos.h"
#include "tools/meshport/meshconv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Bytes in = fuzz::start(data, size);
    fuzz::put("F.DXF", in);
    char prog[] = "C:\\MESHPORT.EXE";
    char file[] = "C:\\F.DXF";
    char verbose[] = "-v";
    char* argv[] = {prog, file, verbose, nullptr};
    const int argc = size && data[0] & 1 ? 3 : 2;   // the machine byte is free here: it asks for -v
    const int code = dos::run_program(meshport_main, argc, argv, false);
    fuzz::require(code == 0 || code == 1 || code == 2 || code == 10, "meshport ended with an exit code it does not have");
    return 0;
}
