// Any bytes as a Targa image through the converters' reader, the whole program around it: the
// still converter to a TIFF file, or to a one-image animation from a list, or the animation
// converter from a list, as the input's second byte chooses. Every run ends with exit code 0 or 1.
#include "fuzz/harness.h"
#include "platform/dos/dos.h"
#include "tools/targa/targa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Bytes in = fuzz::start(data, size);
    if (in.empty()) return 0;
    fuzz::put("PIC.TGA", in.subspan(1));
    fuzz::put("F.LST", std::string_view("PIC.TGA\r\n"));
    char still[] = "C:\\STILLBLD.EXE";
    char anim[] = "C:\\ROVBUILD.EXE";
    char pic[] = "PIC.TGA";
    char list[] = "@F.LST";
    const int how = in[0] % 3;
    char* argv[] = {how == 2 ? anim : still, how == 0 ? pic : list, nullptr};
    const int code = dos::run_program(how == 2 ? rovbuild_main : stillbuild_main, 2, argv, false);
    fuzz::require(code == 0 || code == 1, "the converter ended with an exit code it does not have");
    return 0;
}
