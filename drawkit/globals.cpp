// The library globals (see globals.h). Every machine reset puts them back to their start values.
#include "drawkit/globals.h"

#include "platform/pc/machine.h"

GrEntry gr_library = nullptr;
GR_INFO info = {};
FONT_INFO* fonts = nullptr;
GR_SYSTEM_COLORS* scolors = nullptr;
int16_t fatal_error = 0;
int16_t* fatal_error_ptr = &fatal_error;

namespace {

[[maybe_unused]] const bool registered = [] {
    pc::Machine::on_reset([] {
        gr_library = nullptr;
        info = GR_INFO{};
        fonts = nullptr;
        scolors = nullptr;
        fatal_error = 0;
        fatal_error_ptr = &fatal_error;
    });
    return true;
}();

}  // namespace
