#include "host/exit_routines.h"

#include <cstdlib>

void HostAtExit(void (*routine)()) { std::atexit(routine); }

void HostHeapHook(int32_t) {}
