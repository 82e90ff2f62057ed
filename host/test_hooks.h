// Switches for tests only: nothing on a command line reaches them.
#pragma once
#include <cstdint>

namespace qv {

// Limits the conventional memory that allocations may take in all (bytes);
// a negative value lifts the limit again.
void HostSetConventionalFree(int64_t bytes);

// Turns the emulated expanded-memory manager on with the given pages and
// version (BCD, 32h is 3.2), or off. Turning it on or off drops every page.
void HostEmsEmulate(bool on, uint16_t pages = 64, uint8_t version = 0x40);

// The system calls the host layer makes, one choke point each.
enum class HostCall { Open, Create, Close, Read, Write, Seek, Truncate, Delete, Rename,
                      MakeDir, Stat, SetTime, SetMode, Allocate, Commit, ReadDir, Count };

// Makes the n-th call (1 = the next) of that kind fail with errno err; n = 0
// clears it.
void HostFailCall(HostCall call, int n, int err);
// The same for the n-th call and every later one, until cleared (n = 0).
void HostFailCallsFrom(HostCall call, int n, int err);

// Makes every call of that kind on a host path ending in `pathEnd` fail with
// errno err (open, create, delete and rename); an empty pathEnd clears it.
void HostFailPath(HostCall call, const char* pathEnd, int err);

// True while the n-th call that HostFailCall or HostFailCallsFrom named has
// not come yet.
bool HostFailPending(HostCall call);

// Raises the signal at the n-th call (1 = the next) of that kind, before the
// call is made; n = 0 clears it.
void HostSignalAtCall(HostCall call, int n, int sig);

}  // namespace qv
