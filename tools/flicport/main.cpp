// flicport: converts flic animations into ROV animations and, with -r, ROV animations into flics.
#include "platform/dos/dos.h"
#include "tools/flicport/flicport.h"

int main(int argc, char** argv) { return dos::run_program(flicport_main, argc, argv); }
