// meshport: converts the polyface meshes of an ASCII DXF file into a VXM scene file.
#include "platform/dos/dos.h"
#include "tools/meshport/meshconv.h"

int main(int argc, char** argv) { return dos::run_program(meshport_main, argc, argv); }
