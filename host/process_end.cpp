// The end of the process: the terminate requests through the dispatcher, the
// ending signals, and the files deleted when a signal ends the run.

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "host/console.h"
#include "host/dos_internal.h"
#include "host/exit_routines.h"

namespace qv {

namespace {

// ---- Files deleted when a signal ends the process. The path is taken when
// a file is marked, so that the handler only unlinks; the descriptor is
// set last, so that a handler never sees half a path.

struct Temporary {
  volatile sig_atomic_t fd = -1;
  char path[PATH_MAX] = {};
};
Temporary temporaries[4];

void DeleteTemporaries() {
  for (Temporary& t : temporaries) {
    if (t.fd >= 0) unlink(t.path);
  }
}

// ---- Ending.

void PassOn(uint16_t) {}
DosDispatcher dispatcher = PassOn;
volatile sig_atomic_t inSignal = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void FinalTerminate() { dispatcher(0x4C00); }

void OnEndingSignal(int sig) {
  inSignal = 1;
  DeleteTemporaries();
  dispatcher(static_cast<uint16_t>(0x4C00 | ((128 + sig) & 0xFF)));
  // The signal bypasses the console's exit routine: a hidden cursor or a raw
  // terminal would outlive the run.
  ConsoleRestore();
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallEndingHandlers() {
  HostAtExit(FinalTerminate);
  for (int sig : kEndingSignals) {
    struct sigaction old;
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // as nohup left it
    struct sigaction sa = {};
    sa.sa_handler = OnEndingSignal;
    sigemptyset(&sa.sa_mask);
    for (int other : kEndingSignals) sigaddset(&sa.sa_mask, other);
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

void DropTemporary(int fd) {
  for (Temporary& t : temporaries) {
    if (t.fd == fd) t.fd = -1;
  }
}

bool HostInSignal() { return inSignal != 0; }

DosDispatcher DosGetDispatcher() { return dispatcher; }

void DosSetDispatcher(DosDispatcher d) {
  static bool installed = false;
  if (!installed) {
    installed = true;
    InstallEndingHandlers();
  }
  dispatcher = d;
}

int32_t DosGetProcessId() { return static_cast<int32_t>(getpid()); }

void HostDeleteOnSignal(uint16_t handle, bool on) {
  DropTemporary(handle);
  if (!on || !ValidHandle(handle)) return;
  for (Temporary& t : temporaries) {
    if (t.fd >= 0) continue;
    const std::string link = "/proc/self/fd/" + std::to_string(handle);
    ssize_t n = readlink(link.c_str(), t.path, sizeof t.path - 1);
    if (n <= 0) return;
    t.path[n] = '\0';
    t.fd = handle;
    return;
  }
}

}  // namespace qv
