// The DOS memory chain in the 1 MB block: memory-control blocks from the arena start up to the
// conventional-memory size of the machine description. Each block is a 16-byte header paragraph
// (written as DOS writes it, then poisoned as a guard zone) and its data; free blocks are poisoned.
// First fit; neighbouring free blocks merge when freed.
#include <map>

#include "platform/dos/internal.h"

namespace dos::detail {

namespace {

struct Block {
    uint16_t paras = 0;  // data paragraphs after the header
    bool used = false;
};

struct Chain {
    std::map<uint16_t, Block> blocks;  // by header segment
};
Chain& ch() {
    static Chain c;
    return c;
}

uint32_t at(uint16_t seg) { return uint32_t(seg) << 4; }

void write_header(uint16_t seg, const Block& b, bool last) {
    uint32_t a = at(seg);
    pc::detail::unpoison(a, 16);
    pc::detail::poke8(a, last ? 'Z' : 'M');
    pc::detail::poke16(a + 1, b.used ? pc::detail::kPspSeg : 0);
    pc::detail::poke16(a + 3, b.paras);
    pc::detail::poison(a, 16);
}

void sync(std::map<uint16_t, Block>::iterator it) {
    auto next = std::next(it);
    write_header(it->first, it->second, next == ch().blocks.end());
    uint32_t data = at(uint16_t(it->first + 1));
    uint32_t len = uint32_t(it->second.paras) << 4;
    if (it->second.used) pc::detail::unpoison(data, len);
    else pc::detail::poison(data, len);
}

// Merges a free block with the free blocks after it.
void merge_forward(std::map<uint16_t, Block>::iterator it) {
    auto& m = ch().blocks;
    for (;;) {
        auto next = std::next(it);
        if (next == m.end() || next->second.used || it->second.used) return;
        it->second.paras = uint16_t(it->second.paras + 1 + next->second.paras);
        m.erase(next);
    }
}

// Splits `it` so that it keeps `paras` and the rest becomes a free block.
void split(std::map<uint16_t, Block>::iterator it, uint16_t paras) {
    if (it->second.paras <= paras) return;
    uint16_t rest = uint16_t(it->second.paras - paras);
    it->second.paras = paras;
    auto nb = ch().blocks.emplace(uint16_t(it->first + 1 + paras), Block{uint16_t(rest - 1), false}).first;
    merge_forward(nb);
    sync(nb);
}

std::map<uint16_t, Block>::iterator find_data(uint16_t seg) {
    if (seg == 0) return ch().blocks.end();
    return ch().blocks.find(uint16_t(seg - 1));
}

}  // namespace

uint16_t mem_largest() {
    uint16_t best = 0;
    for (auto& [seg, b] : ch().blocks)
        if (!b.used && b.paras > best) best = b.paras;
    return best;
}

uint16_t mem_alloc(uint16_t paras, uint16_t& seg, uint16_t& largest) {
    largest = 0;
    if (fault_alloc()) {
        largest = mem_largest();
        return kErrNoMemory;
    }
    for (auto it = ch().blocks.begin(); it != ch().blocks.end(); ++it) {
        if (it->second.used) continue;
        merge_forward(it);
        if (it->second.paras < paras || (paras == 0 && it->second.paras == 0)) continue;
        // A remainder of a single paragraph could hold only a header: give it to this block.
        if (it->second.paras > paras + 1) split(it, paras);
        it->second.used = true;
        sync(it);
        seg = uint16_t(it->first + 1);
        return 0;
    }
    largest = mem_largest();
    return kErrNoMemory;
}

uint16_t mem_free(uint16_t seg) {
    auto it = find_data(seg);
    if (it == ch().blocks.end() || !it->second.used) return kErrBadBlock;
    it->second.used = false;
    merge_forward(it);
    if (it != ch().blocks.begin()) {
        auto prev = std::prev(it);
        if (!prev->second.used) {
            merge_forward(prev);
            it = prev;
        }
    }
    sync(it);
    return 0;
}

uint16_t mem_resize(uint16_t seg, uint16_t paras, uint16_t& largest) {
    largest = 0;
    auto it = find_data(seg);
    if (it == ch().blocks.end() || !it->second.used) return kErrBadBlock;
    if (paras <= it->second.paras) {
        if (it->second.paras > paras + 1) split(it, paras);
        sync(it);
        return 0;
    }
    auto next = std::next(it);
    uint32_t room = it->second.paras;
    if (next != ch().blocks.end() && !next->second.used) {
        merge_forward(next);
        room += 1 + next->second.paras;
    }
    if (room < paras) {
        largest = uint16_t(room);
        return kErrNoMemory;
    }
    if (next != ch().blocks.end() && !next->second.used) {
        it->second.paras = uint16_t(room);
        ch().blocks.erase(next);
    }
    if (it->second.paras > paras + 1) split(it, paras);
    sync(it);
    return 0;
}

bool mem_block_size(uint16_t seg, uint32_t& bytes) {
    auto it = find_data(seg);
    if (it == ch().blocks.end() || !it->second.used) return false;
    bytes = uint32_t(it->second.paras) << 4;
    return true;
}

void reset_memory_chain() {
    Chain& c = ch();
    c.blocks.clear();
    uint32_t top = std::min(pc::Machine::desc().conv_kb, 640u) * 64u;
    if (top <= uint32_t(pc::detail::kArenaSeg) + 2) return;
    uint16_t paras = uint16_t(top - pc::detail::kArenaSeg - 1);
    auto it = c.blocks.emplace(pc::detail::kArenaSeg, Block{paras, false}).first;
    sync(it);
}

}  // namespace dos::detail
