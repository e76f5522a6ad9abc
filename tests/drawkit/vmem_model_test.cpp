// Random sequences of virtual-memory calls checked against a shadow copy of every block.
//
// The shadow keeps each block's committed contents (what its store holds) and, for a block with a
// window, the window's contents and dirty state. Changes made without VmemMakeDirty are lost when an
// XMS, EMS or evicted swap window goes away, kept for conventional blocks and for a kept swap window
// that is mapped again. Byte values never written are unknown and not compared.
#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "tests/drawkit/vmem_sandbox.h"

namespace {

using vmemtest::Sandbox;

constexpr int16_t kUnknown = -1;

struct Shadow {
    VMEM* v = nullptr;
    uint16_t lines = 0, rs = 0, kind = 0;
    std::vector<int16_t> store;
    bool present = false;   // a window buffer exists (non-conventional blocks)
    bool mapped = false;
    bool dirty = false;
    uint16_t line = 0;
    uint32_t exact = 0;
    std::vector<int16_t> win;
    uint8_t* ptr = nullptr;
};

class Model {
public:
    Model(uint32_t seed, int ops) : rng_(seed), ops_(ops) {}

    void run() {
        for (step_ = 0; step_ < ops_ && !::testing::Test::HasFatalFailure(); ++step_) {
            int r = pick(100);
            if (r < 10 || blocks_.empty()) op_alloc();
            else if (r < 35) op_map();
            else if (r < 55) op_write();
            else if (r < 63) op_dirty();
            else if (r < 75) op_map_out();
            else if (r < 82) op_copy();
            else if (r < 86) op_free();
            else if (r < 89) op_release();
            else if (r < 91) op_available();
            else if (r < 93) check_swap_file();
            else op_map_same();
            detect_evictions();
        }
        verify_all();
        check_swap_file();
        for (auto& s : blocks_) VmemFree(s.v);
        blocks_.clear();
        vmemtest::expect_swap_layout();
        EXPECT_GT(allocs_, 0);
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    Shadow& any() { return blocks_[size_t(pick(int(blocks_.size())))]; }
    std::string where() const { return "step " + std::to_string(step_); }

    void apply(Shadow& s) {
        for (uint32_t i = 0; i < s.exact; ++i) s.store[s.line * uint32_t(s.rs) + i] = s.win[i];
    }
    void end_window(Shadow& s) {
        if (s.present && s.dirty) apply(s);
        s.present = s.mapped = s.dirty = false;
    }

    void op_alloc() {
        if (blocks_.size() >= 12) return;
        static const uint16_t kRows[] = {1, 2, 3, 5, 64, 333, 640, 1281, 4096, 4097};
        uint16_t rs = kRows[pick(10)];
        uint16_t lines = uint16_t(1 + pick(rs >= 4096 ? 12 : 120));
        uint16_t allowed = uint16_t(pick(16));
        VMEM* v = VmemAlloc(lines, rs, allowed);
        if (allowed == 0) {
            EXPECT_EQ(v, nullptr) << where();
            return;
        }
        if ((allowed & VMEM_MAIN) && (v == nullptr || (v->type & VMEM_KIND) == VMEM_DISK)) {
            // Conventional memory was tried and found short only after every kept window was given up.
            detect_evictions();
            expect_nothing_kept(v);
        }
        if (v == nullptr) return;   // every allowed store full
        ++allocs_;
        Shadow s;
        s.v = v;
        s.lines = lines;
        s.rs = rs;
        s.kind = uint16_t(v->type & VMEM_KIND);
        EXPECT_NE(s.kind & allowed, 0) << where() << " store " << s.kind << " mask " << allowed;
        s.store.assign(size_t(lines) * rs, kUnknown);
        blocks_.push_back(std::move(s));
        vmemtest::expect_swap_layout();
    }

    void map(Shadow& s, uint16_t line, uint16_t count) {
        SCOPED_TRACE(where());
        int32_t alloc_before = s.v->alloc_size;
        void* p = VmemMapIn(s.v, line, count);
        if (line >= s.lines || count == 0) {
            EXPECT_EQ(p, nullptr);
            return;
        }
        uint32_t c = std::min<uint32_t>(count, s.lines - line);
        uint32_t exact = c * s.rs;
        uint32_t size = exact + (exact & 1);
        if (s.kind == VMEM_MAIN) {
            ASSERT_NE(p, nullptr);
            s.mapped = true;
            s.line = line;
            s.exact = exact;
            s.ptr = static_cast<uint8_t*>(p);
            expect_bytes(s.ptr, &s.store[line * uint32_t(s.rs)], exact);
            return;
        }
        if (s.present && (s.line != line || uint32_t(alloc_before) != size) && s.dirty) {
            apply(s);
            s.dirty = false;
        }
        if (uint32_t(alloc_before) < size) s.present = s.dirty = false;
        if (p == nullptr) {   // no conventional memory left for the window, even after evictions
            s.present = s.mapped = s.dirty = false;
            detect_evictions();
            expect_nothing_kept(s.v);
            return;
        }
        if (!s.present || s.line != line || s.exact != exact) {
            s.win.assign(s.store.begin() + line * s.rs, s.store.begin() + line * s.rs + exact);
            s.present = true;
            s.line = line;
            s.exact = exact;
        }
        s.mapped = true;
        s.ptr = static_cast<uint8_t*>(p);
        expect_bytes(s.ptr, s.win.data(), exact);
    }

    void expect_bytes(const uint8_t* got, const int16_t* want, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            if (want[i] != kUnknown && got[i] != uint8_t(want[i])) {
                ADD_FAILURE() << where() << ": byte " << i << " is " << int(got[i]) << ", expected " << want[i];
                return;
            }
        }
    }

    void op_map() {
        Shadow& s = any();
        int r = pick(20);
        uint16_t line = r == 0 ? uint16_t(s.lines + pick(3)) : uint16_t(pick(s.lines));
        uint16_t count = r == 1 ? 0 : r == 2 ? 0xFFFF : uint16_t(1 + pick(std::max(1, s.lines / 2)));
        map(s, line, count);
    }

    // Maps the range of the last mapping again: exercises window reuse and kept swap windows.
    void op_map_same() {
        Shadow& s = any();
        if (s.exact == 0) return op_map();
        map(s, s.line, uint16_t(s.exact / s.rs));
    }

    void op_write() {
        Shadow& s = any();
        if (!s.mapped) return;
        int n = 1 + pick(40);
        for (int i = 0; i < n; ++i) {
            uint32_t at = uint32_t(pick(int(s.exact)));
            uint8_t value = uint8_t(pick(256));
            s.ptr[at] = value;
            (s.kind == VMEM_MAIN ? s.store[s.line * uint32_t(s.rs) + at] : s.win[at]) = value;
        }
        // The padding byte of an odd window belongs to no line: writing it must not reach the store.
        if (s.kind != VMEM_MAIN && (s.exact & 1) && pick(3) == 0) s.ptr[s.exact] = uint8_t(pick(256));
    }

    void op_dirty() {
        Shadow& s = any();
        VmemMakeDirty(s.v);
        if (s.present) s.dirty = true;
    }

    void op_map_out() {
        Shadow& s = any();
        VmemMapOut(s.v);
        if (s.kind == VMEM_MAIN) {
            s.mapped = false;
        } else if (s.kind == VMEM_DISK && s.present) {
            s.mapped = false;   // kept, with its dirty state
        } else {
            end_window(s);
        }
    }

    void op_copy() {
        size_t di = size_t(pick(int(blocks_.size()))), si = size_t(pick(int(blocks_.size())));
        Shadow& d = blocks_[di];
        Shadow& s = blocks_[si];
        int rc = VmemCopy(d.v, s.v);
        if (d.rs != s.rs) {
            EXPECT_EQ(rc, VMEM_COPY_ROW_SIZE) << where();
            return;
        }
        end_window(s);
        end_window(d);
        if (rc == VMEM_COPY_NO_WINDOW) {   // partly copied: forget the destination
            EXPECT_NE(s.kind, VMEM_MAIN) << where();
            VmemFree(d.v);
            blocks_.erase(blocks_.begin() + long(di));
            return;
        }
        ASSERT_EQ(rc, VMEM_COPY_OK) << where();
        uint32_t bytes = uint32_t(std::min(d.lines, s.lines)) * d.rs;
        std::copy(s.store.begin(), s.store.begin() + bytes, d.store.begin());
        vmemtest::expect_swap_layout();
    }

    void op_free() {
        size_t i = size_t(pick(int(blocks_.size())));
        VmemFree(blocks_[i].v);
        blocks_.erase(blocks_.begin() + long(i));
        VmemFree(nullptr);
        vmemtest::expect_swap_layout();
    }

    void release_kept() {
        for (auto& s : blocks_)
            if (s.kind == VMEM_DISK && s.present && !s.mapped) end_window(s);
    }

    void op_release() {
        VmemRelease();
        release_kept();
    }

    void op_available() {
        VMEM_AVAILABLE a{};
        VmemAvailable(&a);
        release_kept();
        for (auto& s : blocks_)
            if (s.kind == VMEM_DISK && !s.mapped) {
                EXPECT_EQ(s.v->local_ptr, nullptr) << where();
            }
    }

    void expect_nothing_kept(const VMEM* except) {
        for (auto& o : blocks_)
            if (o.v != except) {
                EXPECT_EQ(o.v->type & VMEM_CACHED, 0) << where() << ": a kept window was not evicted";
            }
    }

    // A kept swap window that vanished was evicted for another allocation (written back if dirty).
    void detect_evictions() {
        for (auto& s : blocks_)
            if (s.kind == VMEM_DISK && s.present && !s.mapped && s.v->local_ptr == nullptr) end_window(s);
    }

    // The committed contents of every swap block, read from the file at the places the layout gives.
    void check_swap_file() {
        vmemtest::expect_swap_layout();
        std::vector<uint8_t> image = vmemtest::swap_image();
        for (auto& s : blocks_) {
            if (s.kind != VMEM_DISK) continue;
            for (uint32_t p = 0; p < s.store.size(); ++p) {
                if (s.store[p] == kUnknown) continue;
                int64_t off = vmemtest::swap_offset(s.v, p);
                ASSERT_GE(off, 0) << where();
                ASSERT_LT(size_t(off), image.size()) << where();
                if (image[size_t(off)] != uint8_t(s.store[p])) {
                    ADD_FAILURE() << where() << ": swap byte " << p << " of a block at file offset " << off;
                    return;
                }
            }
        }
    }

    // Maps every line of every block and compares it with the shadow.
    void verify_all() {
        for (auto& s : blocks_) {
            VmemMapOut(s.v);
            if (s.kind == VMEM_DISK && s.present) s.mapped = false;
            else if (s.kind != VMEM_MAIN) end_window(s);
            for (uint16_t line = 0; line < s.lines; ++line) {
                map(s, line, 1);
                VmemMapOut(s.v);
                if (s.kind == VMEM_DISK) s.mapped = false;
                else if (s.kind != VMEM_MAIN) end_window(s);
                detect_evictions();
            }
        }
    }

    std::mt19937 rng_;
    int ops_;
    int step_ = 0;
    int allocs_ = 0;
    std::vector<Shadow> blocks_;
};

struct ModelCase {
    const char* machine;
    uint32_t seed;
};

class VmemModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(VmemModel, MatchesShadowCopy) {
    Sandbox box(GetParam().machine);
    for (uint32_t seed = GetParam().seed; seed < GetParam().seed + 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Model(seed, 600).run();
        if (HasFatalFailure()) return;
    }
}

// Small stores so that every store fills up and allocations fall through to the next one; a small
// conventional memory so that kept swap windows are evicted.
INSTANTIATE_TEST_SUITE_P(Machines, VmemModel,
                         ::testing::Values(ModelCase{"xms=256,ems=256,conv=128", 1},
                                           ModelCase{"xms=0,ems=256,conv=128", 11},
                                           ModelCase{"xms=256,ems=0,conv=128", 21},
                                           ModelCase{"xms=0,ems=0,conv=128", 31},
                                           ModelCase{"xms=0,ems=0,conv=96", 41},
                                           ModelCase{"xms=16384,ems=4096,conv=640", 51}),
                         [](const auto& info) {
                             std::string n = info.param.machine;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
