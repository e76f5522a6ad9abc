// Fault injection for tests: the nth read, write, seek, open or allocation fails or comes up short,
// a disk that fills after some bytes, and a critical error raised before the next file call.
#include <climits>

#include "platform/dos/internal.h"

namespace dos {

namespace {

struct Armed {
    int nth = 0;          // 0 = not armed; counts down, fires at 1
    unsigned count = 0;   // short count
};

struct FaultState {
    Armed fail_read, fail_write, fail_seek, short_read, short_write, fail_alloc, fail_open;
    bool disk_limited = false;
    uint64_t disk_left = 0;
    bool critical = false;
    fault::CriticalError critical_error;
    int reads = 0, writes = 0;
};
FaultState& st() {
    static FaultState s;
    return s;
}

bool fire(Armed& a) {
    if (a.nth <= 0) return false;
    if (--a.nth == 0) return true;
    return false;
}

}  // namespace

namespace fault {
void clear() { st() = FaultState{}; }
void fail_read(int nth) { st().fail_read = Armed{nth, 0}; }
void fail_write(int nth) { st().fail_write = Armed{nth, 0}; }
void fail_seek(int nth) { st().fail_seek = Armed{nth, 0}; }
void short_read(int nth, unsigned count) { st().short_read = Armed{nth, count}; }
void short_write(int nth, unsigned count) { st().short_write = Armed{nth, count}; }
void disk_full_after(uint64_t bytes) {
    st().disk_limited = true;
    st().disk_left = bytes;
}
void fail_alloc(int nth) { st().fail_alloc = Armed{nth, 0}; }
void fail_open(int nth) { st().fail_open = Armed{nth, 0}; }
void critical_error_next(uint8_t code) {
    fault::CriticalError e;
    e.code = code;
    critical_error_next(e);
}
void critical_error_next(const CriticalError& e) {
    st().critical = true;
    st().critical_error = e;
}
int host_reads() { return st().reads; }
int host_writes() { return st().writes; }
}  // namespace fault

namespace detail {

bool fault_read(unsigned& limit) {
    FaultState& s = st();
    limit = UINT_MAX;
    bool failed = fire(s.fail_read);
    if (fire(s.short_read)) limit = s.short_read.count;
    return failed;
}

bool fault_write(unsigned& limit) {
    FaultState& s = st();
    limit = UINT_MAX;
    bool failed = fire(s.fail_write);
    if (fire(s.short_write)) limit = s.short_write.count;
    if (s.disk_limited && s.disk_left < limit) limit = unsigned(s.disk_left);
    return failed;
}

// Bytes actually written count against the disk budget.
void disk_used(uint64_t n) {
    FaultState& s = st();
    if (s.disk_limited) s.disk_left = n > s.disk_left ? 0 : s.disk_left - n;
}

bool fault_seek() { return fire(st().fail_seek); }
bool fault_alloc() { return fire(st().fail_alloc); }
bool fault_open() { return fire(st().fail_open); }

bool take_critical(fault::CriticalError& e) {
    FaultState& s = st();
    if (!s.critical) return false;
    s.critical = false;
    e = s.critical_error;
    return true;
}

void count_host_read() { ++st().reads; }
void count_host_write() { ++st().writes; }
void reset_faults() { st() = FaultState{}; }

}  // namespace detail
}  // namespace dos
