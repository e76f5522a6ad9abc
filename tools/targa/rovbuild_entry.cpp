// rovbuild: runs the program entry on the simulated machine.
#include "platform/dos/dos.h"
#include "tools/targa/targa.h"

int main(int argc, char** argv) { return dos::run_program(rovbuild_main, argc, argv); }
