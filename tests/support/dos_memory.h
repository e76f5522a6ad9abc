// The size of the largest free DOS memory block, asked of DOS as a program asks it (48h with
// FFFFh paragraphs, which fails and reports the largest block in BX).
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

namespace dostest {

inline uint32_t largest_free_block() {
    pc::Regs r;
    r.ax = 0x4800;
    r.bx = 0xFFFF;
    pc::int86(0x21, r);
    return uint32_t(r.bx) * 16;
}

}  // namespace dostest
