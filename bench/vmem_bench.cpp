// Per-row mapping of a 640-word line, as the recorder does for every row of every frame: map the
// row in, change it, mark it dirty, map it out; one benchmark per store.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "drawkit/vmem.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

namespace {

constexpr uint16_t kRows = 480;
constexpr uint16_t kRowBytes = 640 * 2;

void BM_RowMapInOut(benchmark::State& state) {
    const uint16_t store = uint16_t(state.range(0));
    char tmpl[] = "/tmp/vmembenchXXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    pc::Machine::reset("clock=manual,drive.C=" + dir.string());
    VMEM* v = VmemAlloc(kRows, kRowBytes, store);
    if (v == nullptr) {
        state.SkipWithError("no room in the store");
        return;
    }
    uint16_t row = 0;
    for (auto _ : state) {
        auto* p = static_cast<uint8_t*>(VmemMapIn(v, row, 1));
        p[row & 1023] ^= 1;
        VmemMakeDirty(v);
        VmemMapOut(v);
        benchmark::DoNotOptimize(p);
        if (++row == kRows) row = 0;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRowBytes);
    VmemFree(v);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

BENCHMARK(BM_RowMapInOut)->ArgName("store")->Arg(VMEM_XMS)->Arg(VMEM_EMS)->Arg(VMEM_MAIN)->Arg(VMEM_DISK);
