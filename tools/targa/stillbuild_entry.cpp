// stillbuild: runs the program entry on the simulated machine.
#include "platform/dos/dos.h"
#include "tools/targa/targa.h"

int main(int argc, char** argv) { return dos::run_program(stillbuild_main, argc, argv); }
