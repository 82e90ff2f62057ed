// Calls that tests make fail, or raise a signal at.

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/dos_internal.h"

namespace qv {

namespace {

struct Fault {
  int n = 0;
  int err = 0;
  bool sticky = false;  // every call from the n-th on fails
  bool fired = false;
};
Fault faults[static_cast<int>(HostCall::Count)];
Fault signalsAt[static_cast<int>(HostCall::Count)];  // err holds the signal

bool ComesDue(Fault& f) {
  if (f.n == 0) return false;
  if (f.n > 1) {
    --f.n;
    return false;
  }
  f.fired = true;
  if (!f.sticky) f.n = 0;
  return true;
}

// Calls on paths with a given ending that fail, for as long as it is set.
struct PathFault {
  std::string end;
  int err = 0;
};
PathFault pathFaults[static_cast<int>(HostCall::Count)];

}  // namespace

bool InjectFault(HostCall call) {
  Fault& signalled = signalsAt[static_cast<int>(call)];
  if (ComesDue(signalled)) raise(signalled.err);
  Fault& f = faults[static_cast<int>(call)];
  if (!ComesDue(f)) return false;
  errno = f.err;
  return true;
}

bool InjectFaultAt(HostCall call, const char* path) {
  if (InjectFault(call)) return true;
  const PathFault& f = pathFaults[static_cast<int>(call)];
  const size_t length = std::strlen(path);
  if (f.end.empty() || length < f.end.size() || f.end.compare(0, f.end.size(), path + length - f.end.size()) != 0)
    return false;
  errno = f.err;
  return true;
}

void HostFailCall(HostCall call, int n, int err) { faults[static_cast<int>(call)] = {n, err, false, false}; }

void HostFailCallsFrom(HostCall call, int n, int err) { faults[static_cast<int>(call)] = {n, err, true, false}; }

void HostFailPath(HostCall call, const char* pathEnd, int err) { pathFaults[static_cast<int>(call)] = {pathEnd, err}; }

bool HostFailPending(HostCall call) {
  const Fault& f = faults[static_cast<int>(call)];
  return f.n != 0 && !f.fired;
}

void HostSignalAtCall(HostCall call, int n, int sig) { signalsAt[static_cast<int>(call)] = {n, sig, false, false}; }

}  // namespace qv
