// The host run time's side of the engine's lifetime: the list of routines run
// at a normal end, and the heap hook.
#pragma once
#include <cstdint>

namespace qv {

// Registers a routine to run at the normal end of the process.
void HostAtExit(void (*routine)());

// Asked to give memory back (bytes < 0) or invited to take some back
// (bytes > 0). The heap needs neither, so it does nothing.
void HostHeapHook(int32_t bytes);

}  // namespace qv
