// The backend's input script as Windows input: key names, mouse lines and the answers for message
// boxes and the file-open dialog.
#include "platform/pc/machine.h"
#include "platform/win/internal.h"

namespace win::detail {

void script_input() {}

}  // namespace win::detail
