/*
 * Hands exit routines to std::atexit; the heap hook does nothing.
 */
#include "host/QVEXIT.h"

#include <cstdlib>

void HostAtExit(void (*routine)()) { std::atexit(routine); }

void HostHeapHook(int32_t) {}
