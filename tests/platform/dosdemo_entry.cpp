/*
 * Hands dosdemo_main and the command line to dos::run_program and returns its result.
 */
#include "platform/dos/dos.h"
#include "tests/platform/dosdemo.h"

int main(int argc, char** argv) { return dos::run_program(dosdemo_main, argc, argv); }
