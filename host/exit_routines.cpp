/*
 * Passes routines to atexit, so the last registered runs first.
 */
#include "host/exit_routines.h"

#include <cstdlib>

namespace qv {

void HostAtExit(void (*routine)()) { std::atexit(routine); }

void HostHeapHook(int32_t) {}

}  // namespace qv
