// Expanded memory (int 67h) and the extended-memory driver (int 2Fh 4300h/4310h), sized from the
// machine description. The system's code uses them through their register protocols; these calls
// are for tests.
#pragma once

namespace mem {

int ems_live_handles();   // allocated EMS handles (the system handle 0 not counted)
int xms_live_handles();
unsigned ems_free_pages();
unsigned xms_free_kb();

}  // namespace mem
