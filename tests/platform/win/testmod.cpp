// A library module for the loader tests: three exports by ordinal, a string resource, and a use
// counter of its start-up and exit routines.
#include "platform/win/winapi.h"

namespace {
int starts = 0;
int exits = 0;
int add(int a, int b) { return a + b; }
int twice(int a) { return 2 * a; }
int counters() { return starts * 100 + exits; }
int lib_main(HINSTANCE, WORD, WORD, LPSTR) { return ++starts; }
int wep(int) { return ++exits; }

const win::ExportEntry exports[] = {
    {1, "WEP", reinterpret_cast<FARPROC>(&wep)},
    {2, "ADD", reinterpret_cast<FARPROC>(&add)},
    {5, "TWICE", reinterpret_cast<FARPROC>(&twice)},
    {7, "COUNTERS", reinterpret_cast<FARPROC>(&counters)},
};
const win::ResourceTable resources{{{42, "from the module"}}, {}, {}, {}, {}};
}  // namespace

extern "C" __attribute__((visibility("default"))) const win::ModuleTable rovkit_module_table{
    "WINTESTMOD", exports, sizeof exports / sizeof exports[0], &resources, &lib_main, &wep};
