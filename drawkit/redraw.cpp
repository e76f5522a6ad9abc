// The screen-redraw hook (see redraw.h).
#include "drawkit/redraw.h"

#include "platform/pc/machine.h"

// Holds one process-wide routine pointer, which set_redraw swaps and a machine reset, hooked
// during static initialisation, puts back to null.
REDRAW_CALLBACK _redraw = nullptr;

namespace {
[[maybe_unused]] const bool registered = (pc::Machine::on_reset([] { _redraw = nullptr; }), true);
}  // namespace

REDRAW_CALLBACK set_redraw(REDRAW_CALLBACK fn) {
    REDRAW_CALLBACK old = _redraw;
    _redraw = fn;
    return old;
}
