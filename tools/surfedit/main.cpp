// surfedit: the surface editor.
#include "platform/dos/dos.h"
#include "tools/surfedit/surfedit.h"

int main(int argc, char** argv) { return dos::run_program(surfedit::surfedit_main, argc, argv); }
