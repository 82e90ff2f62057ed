#include "host/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/console.h"
#include "host/exit_routines.h"
#include "host/test_hooks.h"
#include "host/dos_names.h"

namespace {

constexpr uint16_t kDosInvalidAccess = 12;
constexpr uint16_t kDosInvalidBlock = 9;
constexpr int64_t kLargestFile = 0x7FFFFFFF;

// ---- One choke point per kind of system call, where tests can make the n-th
// call fail.

struct Fault {
  int n = 0;
  int err = 0;
  bool sticky = false;  // every call from the n-th on fails
  bool fired = false;
};
Fault faults[static_cast<int>(HostCall::Count)];
Fault signalsAt[static_cast<int>(HostCall::Count)];  // err holds the signal

bool Due(Fault& f) {
  if (f.n == 0) return false;
  if (f.n > 1) {
    --f.n;
    return false;
  }
  f.fired = true;
  if (!f.sticky) f.n = 0;
  return true;
}

bool Injected(HostCall call) {
  Fault& signalled = signalsAt[static_cast<int>(call)];
  if (Due(signalled)) raise(signalled.err);
  Fault& f = faults[static_cast<int>(call)];
  if (!Due(f)) return false;
  errno = f.err;
  return true;
}

// Calls on paths with a given ending that fail, for as long as it is set.
struct PathFault {
  std::string end;
  int err = 0;
};
PathFault pathFaults[static_cast<int>(HostCall::Count)];

bool InjectedAt(HostCall call, const char* path) {
  if (Injected(call)) return true;
  const PathFault& f = pathFaults[static_cast<int>(call)];
  const size_t length = std::strlen(path);
  if (f.end.empty() || length < f.end.size() || f.end.compare(0, f.end.size(), path + length - f.end.size()) != 0)
    return false;
  errno = f.err;
  return true;
}

// Set when the kernel finds a name missing or present: a kept listing may
// have said otherwise.
bool staleName = false;

int NoteStale(int rc) {
  if (rc < 0 && (errno == ENOENT || errno == EEXIST)) staleName = true;
  return rc;
}

// A changed directory: the listings kept of it no longer hold.
int Changed(int rc) {
  int err = errno;
  ForgetListings();
  errno = err;
  return NoteStale(rc);
}

int SysOpen(HostCall call, const char* path, int flags, mode_t mode) {
  if (InjectedAt(call, path)) return -1;
  int fd;
  do fd = open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  while (fd < 0 && errno == EINTR);
  return NoteStale(fd);
}

// A close that fails still frees the descriptor, as Linux does.
int SysClose(int fd) {
  if (Injected(HostCall::Close)) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return close(fd);
}

ssize_t SysRead(int fd, uint8_t* buffer, size_t count) {
  if (Injected(HostCall::Read)) return -1;
  return read(fd, buffer, count);
}

ssize_t SysWrite(int fd, const uint8_t* buffer, size_t count) {
  if (Injected(HostCall::Write)) return -1;
  return write(fd, buffer, count);
}

off_t SysSeek(int fd, off_t offset, int whence) {
  if (Injected(HostCall::Seek)) return -1;
  return lseek(fd, offset, whence);
}

int SysTruncate(int fd, off_t length) {
  if (Injected(HostCall::Truncate)) return -1;
  return ftruncate(fd, length);
}

int SysUnlink(const char* path) {
  if (InjectedAt(HostCall::Delete, path)) return -1;
  return NoteStale(unlink(path));
}

// Never replaces an existing target.
int SysRename(const char* from, const char* to) {
  if (InjectedAt(HostCall::Rename, from)) return -1;
  int rc = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (rc == 0 || (errno != EINVAL && errno != ENOSYS)) return Changed(rc);
  // A file system without RENAME_NOREPLACE.
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return NoteStale(-1);
  }
  return Changed(rename(from, to));
}

// Replaces an existing target.
int SysReplace(const char* from, const char* to) {
  if (InjectedAt(HostCall::Rename, from)) return -1;
  return Changed(rename(from, to));
}

int SysCommit(int fd) {
  if (Injected(HostCall::Commit)) return -1;
  return fsync(fd);
}

int SysMakeDir(const char* path) {
  if (Injected(HostCall::MakeDir)) return -1;
  return Changed(mkdir(path, 0777));
}

int SysStat(const char* path, struct stat& st) {
  if (Injected(HostCall::Stat)) return -1;
  return NoteStale(stat(path, &st));
}

int SysFstat(int fd, struct stat& st) {
  if (Injected(HostCall::Stat)) return -1;
  return fstat(fd, &st);
}

int SysSetTime(int fd, const timespec times[2]) {
  if (Injected(HostCall::SetTime)) return -1;
  return futimens(fd, times);
}

int SysChmod(const char* path, mode_t mode) {
  if (Injected(HostCall::SetMode)) return -1;
  return chmod(path, mode);
}

// A kept listing may be stale: when the kernel contradicts it and the
// request fails, it runs once more on fresh listings.
template <class Request>
uint16_t Retried(Request request) {
  staleName = false;
  const uint16_t err = request();
  if (err == kDosOk || !staleName) return err;
  ForgetListings();
  staleName = false;
  return request();
}

void* SysAllocate(size_t bytes) {
  if (Injected(HostCall::Allocate)) return nullptr;
  return std::aligned_alloc(16, bytes);
}

// ---- Handles: the descriptors this layer opened, plus the standard three.

constexpr int kMaxHandles = 4096;
bool owned[kMaxHandles];

bool ValidHandle(uint16_t h) { return h < 3 || (h < kMaxHandles && owned[h]); }

// Writeback of what a write-behind handle has written is started a step at
// a time. The last step written is left out: what is written again (headers
// filled in afterwards) is mostly there, and a page rewritten while on its
// way to the disk waits.
constexpr int64_t kWritebackStep = 1 << 20;
bool writeBehind[kMaxHandles];
int64_t writebackFrom[kMaxHandles];

void StartWriteback(uint16_t handle, int64_t end) {
  const int64_t upTo = end - kWritebackStep;
  if (handle >= kMaxHandles || !writeBehind[handle] || upTo - writebackFrom[handle] < kWritebackStep) return;
  sync_file_range(handle, writebackFrom[handle], upTo - writebackFrom[handle], SYNC_FILE_RANGE_WRITE);
  writebackFrom[handle] = upTo;
}

// Handles 0 to 2 that the process was started without, or that were closed,
// go to /dev/null, so no file ever gets one of them.
void EnsureStandardHandles() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int nul = open("/dev/null", O_RDWR);
    if (nul >= 0 && nul != fd) {
      dup2(nul, fd);
      close(nul);
    }
  }
}

struct StandardHandles {
  StandardHandles() { EnsureStandardHandles(); }
} standardHandles;

uint16_t Adopt(int fd, uint16_t& handle) {
  if (fd >= kMaxHandles) {
    close(fd);
    return kDosTooManyOpen;
  }
  owned[fd] = true;
  writeBehind[fd] = false;
  writebackFrom[fd] = 0;
  handle = static_cast<uint16_t>(fd);
  return kDosOk;
}

// ---- Errors.

uint8_t FailEverything(uint8_t) { return 3; }
DosCriticalHandler criticalHandler = FailEverything;

uint16_t DeviceError(uint8_t code) {
  criticalHandler(code);
  return kDosFailOnCritical;
}

uint16_t DosError(int err, bool writing) {
  switch (err) {
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyOpen;
    case EBADF: return kDosInvalidHandle;
    case ENOMEM: return kDosNoMemory;
    case EXDEV: return kDosNotSameDevice;
    case EINVAL:
    case ESPIPE: return kDosInvalidFunction;
    case EROFS: return DeviceError(0);
    case EIO: return DeviceError(writing ? 10 : 11);
    default: return kDosAccessDenied;  // EACCES, EPERM, EISDIR, EEXIST, ELOOP, ENOSPC ...
  }
}

// ---- Names.

struct HostPath {
  std::string dir;    // host directory holding the last component
  std::string name;   // the last component as the caller spelt it (DOS)
  std::string host;   // its host spelling, when it exists
  LookupResult found = LookupResult::Missing;
  std::string Full() const { return JoinPath(dir, host); }
};

// Spellings of names deleted lately: a file created again under the same
// name (the rebuilt archive) keeps the spelling it had on disk.
struct Spelling {
  std::string dir, upper, host;
};
std::vector<Spelling> deleted;

// Splits a DOS path into the host directory and the last component, finding
// every directory whatever its case. The last component may hold wildcards
// only when `pattern` is set.
uint16_t Resolve(const char* dosName, bool pattern, HostPath& p) {
  std::string path(dosName);
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.size() >= 2 && path[1] == ':') {
    char drive = static_cast<char>(path[0] | 0x20);
    if (drive < 'a' || drive > 'z') return kDosPathNotFound;
    path.erase(0, 2);
  }
  p.dir.clear();
  if (!path.empty() && path[0] == '\\') {
    p.dir.assign(1, '/');
    path.erase(0, 1);
  }
  for (char c : path) {
    if (IsRefusedChar(static_cast<uint8_t>(c)) || c == ':') return kDosPathNotFound;
  }
  size_t start = 0;
  for (size_t cut; (cut = path.find('\\', start)) != std::string::npos; start = cut + 1) {
    std::string comp = path.substr(start, cut - start);
    if (comp.empty() || HasWildcard(comp)) return kDosPathNotFound;
    std::string host;
    switch (LookUp(p.dir, comp, host)) {
      case LookupResult::Found: break;
      case LookupResult::Ambiguous: return kDosAccessDenied;
      case LookupResult::Missing: return kDosPathNotFound;
      case LookupResult::Failed: return errno == ENOENT ? kDosPathNotFound : DosError(errno, false);
    }
    p.dir = JoinPath(p.dir, host);
    struct stat st;
    if (SysStat(p.dir.c_str(), st) != 0) return errno == ENOENT ? kDosPathNotFound : DosError(errno, false);
    if (!S_ISDIR(st.st_mode)) return kDosPathNotFound;
  }
  p.name = path.substr(start);
  if (p.name.empty()) return kDosPathNotFound;
  if (HasWildcard(p.name)) {
    if (!pattern) return kDosPathNotFound;
    p.found = LookupResult::Missing;
    return kDosOk;
  }
  p.found = LookUp(p.dir, p.name, p.host);
  if (p.found == LookupResult::Failed) return errno == ENOENT ? kDosPathNotFound : DosError(errno, false);
  return kDosOk;
}

// Resolves a name that must exist.
uint16_t ResolveExisting(const char* dosName, HostPath& p) {
  if (uint16_t err = Resolve(dosName, false, p)) return err;
  if (p.found == LookupResult::Ambiguous) return kDosAccessDenied;
  return p.found == LookupResult::Found ? kDosOk : kDosFileNotFound;
}

// Resolves a name to be made: it must not exist in any case, and its base
// name must not be empty.
uint16_t ResolveNew(const char* dosName, HostPath& p) {
  if (uint16_t err = Resolve(dosName, false, p)) return err;
  if (p.name[0] == '.') return kDosPathNotFound;
  if (p.found != LookupResult::Missing) return kDosAccessDenied;
  std::string upper = DosUpper(p.name);
  p.host = HostFromDos(upper);
  for (auto it = deleted.begin(); it != deleted.end(); ++it) {
    if (it->dir == p.dir && it->upper == upper) {
      p.host = it->host;
      deleted.erase(it);
      break;
    }
  }
  return kDosOk;
}

bool ReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

void RefuseLargeFile(const char* dosName) {
  std::fprintf(stderr, "File of 2 GiB or more left alone (too large for these tools): %s\n",
               HostFromDos(dosName).c_str());
}

// ---- Times: DOS packed date and time words in local time, clamped to
// 1980..2107.

void PackTime(int64_t seconds, uint16_t& date, uint16_t& time) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm = {};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) {
    tm = {};
    tm.tm_year = 80;
    tm.tm_mday = 1;
  } else if (tm.tm_year > 207) {
    tm = {};
    tm.tm_year = 207;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
  }
  date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

int64_t UnpackTime(uint16_t date, uint16_t time) {
  struct tm tm = {};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// ---- Search.

DosDta defaultDta;
DosDta* currentDta = &defaultDta;

// What a search with these attributes shows of an entry: only regular files,
// and directories when asked for; names starting with "." are hidden. An
// entry that can't be examined, other than one gone meanwhile, fails the
// search (err), so that no file is silently left out.
bool Visible(const std::string& dir, const std::string& host, uint16_t attributes, DosDta& entry, uint16_t& err) {
  if (host[0] == '.') return false;
  struct stat st;
  if (SysStat(JoinPath(dir, host).c_str(), st) != 0) {
    if (errno != ENOENT) err = DosError(errno, false);
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    entry.attribute = kAttrArchive | (ReadOnly(st) ? kAttrReadOnly : 0);
    entry.size = static_cast<uint32_t>(std::min<int64_t>(st.st_size, 0xFFFFFFFF));
  } else if (S_ISDIR(st.st_mode) && (attributes & kAttrDirectory)) {
    entry.attribute = kAttrDirectory;
    entry.size = 0;
  } else {
    return false;
  }
  PackTime(st.st_mtime, entry.date, entry.time);
  return true;
}

void SetName(DosDta& entry, const std::string& dos) {
  std::memset(entry.name, 0, sizeof entry.name);
  std::memcpy(entry.name, dos.data(), std::min<size_t>(dos.size(), 12));
}

// ---- Memory.

int64_t conventionalLimit = -1;
int64_t conventionalUsed = 0;

// ---- Files deleted when a signal ends the process. The path is taken when
// a file is marked, so that the handler only unlinks; the descriptor is
// set last, so that a handler never sees half a path.

struct Temporary {
  volatile sig_atomic_t fd = -1;
  char path[PATH_MAX] = {};
};
Temporary temporaries[4];

void DropTemporary(int fd) {
  for (Temporary& t : temporaries) {
    if (t.fd == fd) t.fd = -1;
  }
}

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

bool HostInSignal() { return inSignal != 0; }

bool HostReadDir(const std::string& dir, std::vector<std::string>& entries) {
  if (Injected(HostCall::ReadDir)) return false;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  errno = 0;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") entries.emplace_back(n);
  }
  int err = errno;
  closedir(d);
  errno = err;
  return err == 0;
}

void HostSetConventionalFree(int64_t bytes) { conventionalLimit = bytes < 0 ? -1 : conventionalUsed + bytes; }

void HostFailCall(HostCall call, int n, int err) { faults[static_cast<int>(call)] = {n, err, false, false}; }

void HostFailCallsFrom(HostCall call, int n, int err) { faults[static_cast<int>(call)] = {n, err, true, false}; }

void HostFailPath(HostCall call, const char* pathEnd, int err) { pathFaults[static_cast<int>(call)] = {pathEnd, err}; }

bool HostFailPending(HostCall call) {
  const Fault& f = faults[static_cast<int>(call)];
  return f.n != 0 && !f.fired;
}

void HostSignalAtCall(HostCall call, int n, int sig) { signalsAt[static_cast<int>(call)] = {n, sig, false, false}; }

DosCriticalHandler DosGetCriticalHandler() { return criticalHandler; }
void DosSetCriticalHandler(DosCriticalHandler handler) { criticalHandler = handler; }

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

uint16_t DosOpen(const char* name, uint8_t mode, uint16_t& handle) {
  return Retried([&] {
    HostPath p;
    if (uint16_t err = ResolveExisting(name, p)) return err;
    int access = mode & 7;
    if (access > 2) return kDosInvalidAccess;
    std::string path = p.Full();
    // Non-blocking, so that a FIFO planted under the name can't stall the
    // open; for writing never through a symbolic link.
    int flags = access == 0 ? O_RDONLY : (access == 1 ? O_WRONLY : O_RDWR) | O_NOFOLLOW;
    int fd = SysOpen(HostCall::Open, path.c_str(), flags | O_NONBLOCK, 0);
    if (fd < 0) return DosError(errno, false);
    struct stat st;
    uint16_t err = kDosOk;
    if (SysFstat(fd, st) != 0) {
      err = DosError(errno, false);
    } else if (!S_ISREG(st.st_mode) || (access != 0 && ReadOnly(st))) {
      err = kDosAccessDenied;  // directories and devices too
    } else if (st.st_size > kLargestFile) {
      RefuseLargeFile(name);
      err = kDosAccessDenied;
    }
    if (err) {
      close(fd);
      return err;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return Adopt(fd, handle);
  });
}

uint16_t DosCreate(const char* name, uint16_t, uint16_t& handle) {
  return Retried([&] {
    // Reached only after a search found nothing: exclusive, and never through
    // a symbolic link, so an existing name is refused and never truncated.
    HostPath p;
    if (uint16_t err = ResolveNew(name, p)) return err;
    int fd = ChangeListed(p.dir, p.host, true, [&] {
      return SysOpen(HostCall::Create, p.Full().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    });
    if (fd < 0) return DosError(errno, true);
    return Adopt(fd, handle);
  });
}

uint16_t DosClose(uint16_t handle) {
  if (!ValidHandle(handle)) return kDosInvalidHandle;
  int rc = SysClose(handle);
  int err = errno;
  // Only once the file is closed: a signal during the close still takes it away.
  DropTemporary(handle);
  if (handle < kMaxHandles) owned[handle] = false;
  if (handle < 3) EnsureStandardHandles();
  return rc == 0 ? kDosOk : DosError(err, true);
}

uint16_t DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& moved) {
  if (!ValidHandle(handle)) return kDosInvalidHandle;
  size_t got = 0;
  while (got < count) {
    ssize_t n = SysRead(handle, buffer + got, count - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno == EAGAIN) {
      pollfd pfd = {handle, POLLIN, 0};
      poll(&pfd, 1, -1);
    } else if (errno != EINTR) {
      return errno == EBADF ? kDosAccessDenied : DosError(errno, false);  // not open for reading
    }
  }
  moved = static_cast<uint16_t>(got);
  return kDosOk;
}

uint16_t DosWrite(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& moved) {
  if (!ValidHandle(handle)) return kDosInvalidHandle;
  off_t pos = lseek(handle, 0, SEEK_CUR);
  if (count == 0) {
    // A write of nothing sets the file's length to the position.
    if (pos < 0 || SysTruncate(handle, pos) != 0) {
      return errno == EBADF || errno == EINVAL ? kDosAccessDenied : DosError(errno, true);
    }
    moved = 0;
    return kDosOk;
  }
  // Files stay below 2 GiB: a write that would pass it comes up short.
  size_t room = count;
  if (pos >= 0) room = static_cast<size_t>(std::clamp<int64_t>(kLargestFile - pos, 0, count));
  size_t put = 0;
  while (put < room) {
    ssize_t n = SysWrite(handle, buffer + put, room - put);
    if (n > 0) {
      put += static_cast<size_t>(n);
    } else if (n == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
      break;  // a full disk gives a short count
    } else if (errno == EAGAIN) {
      pollfd pfd = {handle, POLLOUT, 0};
      poll(&pfd, 1, -1);
    } else if (errno != EINTR) {
      return errno == EBADF ? kDosAccessDenied : DosError(errno, true);  // not open for writing
    }
  }
  if (pos >= 0) StartWriteback(handle, pos + static_cast<int64_t>(put));
  moved = static_cast<uint16_t>(put);
  return kDosOk;
}

uint16_t DosSeek(uint16_t handle, uint8_t origin, int32_t offset, int32_t& position) {
  if (!ValidHandle(handle)) return kDosInvalidHandle;
  if (origin > kSeekEnd) return kDosInvalidFunction;
  off_t pos = SysSeek(handle, offset, origin == kSeekStart ? SEEK_SET : origin == kSeekCurrent ? SEEK_CUR : SEEK_END);
  if (pos < 0) return DosError(errno, false);
  if (pos > kLargestFile) return kDosInvalidFunction;
  position = static_cast<int32_t>(pos);
  return kDosOk;
}

uint16_t DosDelete(const char* name) {
  return Retried([&] {
    HostPath p;
    if (uint16_t err = ResolveExisting(name, p)) return err;
    std::string path = p.Full();
    struct stat st;
    if (p.host[0] == '.' || SysStat(path.c_str(), st) != 0) return kDosFileNotFound;
    if (!S_ISREG(st.st_mode) || ReadOnly(st)) return kDosAccessDenied;
    if (ChangeListed(p.dir, p.host, false, [&] { return SysUnlink(path.c_str()); }) != 0) return DosError(errno, true);
    if (deleted.size() >= 16) deleted.erase(deleted.begin());
    deleted.push_back({p.dir, DosUpper(p.name), p.host});
    return kDosOk;
  });
}

uint16_t DosRename(const char* oldName, const char* newName) {
  return Retried([&] {
    HostPath from, to;
    if (uint16_t err = ResolveExisting(oldName, from)) return err;
    std::string source = from.Full();
    struct stat st;
    if (from.host[0] == '.' || SysStat(source.c_str(), st) != 0) return kDosFileNotFound;
    if (!(S_ISREG(st.st_mode) && !ReadOnly(st)) && !S_ISDIR(st.st_mode)) return kDosAccessDenied;
    if (uint16_t err = ResolveNew(newName, to)) return err;
    if (SysRename(source.c_str(), to.Full().c_str()) != 0) return DosError(errno, true);
    return kDosOk;
  });
}

uint16_t DosGetFileTime(uint16_t handle, uint16_t& date, uint16_t& time) {
  if (!ValidHandle(handle)) return kDosInvalidHandle;
  struct stat st;
  if (SysFstat(handle, st) != 0) return DosError(errno, false);
  PackTime(st.st_mtime, date, time);
  return kDosOk;
}

uint16_t DosSetFileTime(uint16_t handle, uint16_t date, uint16_t time) {
  if (!ValidHandle(handle)) return kDosInvalidHandle;
  // Every write has reached the kernel already (nothing is buffered here),
  // so no later write moves the time again.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(UnpackTime(date, time)), 0}};
  if (SysSetTime(handle, times) != 0) return DosError(errno, true);
  return kDosOk;
}

uint16_t DosSetAttributes(const char* name, uint16_t attributes) {
  return Retried([&] {
    HostPath p;
    if (uint16_t err = ResolveExisting(name, p)) return err;
    if (attributes & (kAttrVolume | kAttrDirectory)) return kDosAccessDenied;
    std::string path = p.Full();
    struct stat st;
    if (SysStat(path.c_str(), st) != 0) return DosError(errno, false);
    if (S_ISDIR(st.st_mode)) return kDosOk;  // DOS ignores read-only on a directory
    if (!S_ISREG(st.st_mode)) return kDosAccessDenied;
    // Only read-only has a host meaning: the owner's write permission.
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & kAttrReadOnly) ? mode & ~mode_t(0222) : mode | S_IWUSR;
    if (SysChmod(path.c_str(), mode) != 0) return DosError(errno, true);
    return kDosOk;
  });
}

uint16_t DosMakeDir(const char* name) {
  return Retried([&] {
    HostPath p;
    if (uint16_t err = ResolveNew(name, p)) return err;
    if (SysMakeDir(p.Full().c_str()) != 0) return DosError(errno, true);
    return kDosOk;
  });
}

uint16_t DosCommit(uint16_t handle) {
  if (!ValidHandle(handle)) return kDosInvalidHandle;
  if (SysCommit(handle) != 0) return DosError(errno, true);
  return kDosOk;
}

uint16_t DosDeviceInfo(uint16_t handle, uint16_t& info) {
  if (!ValidHandle(handle)) return kDosInvalidHandle;
  struct stat st;
  if (fstat(handle, &st) != 0) return DosError(errno, false);
  constexpr uint16_t kDevice = 0x80, kConsoleIn = 0x01, kConsoleOut = 0x02, kSpecial = 0x10;
  if (isatty(handle)) {
    info = kDevice | kSpecial | kConsoleIn | kConsoleOut;
  } else {
    info = S_ISCHR(st.st_mode) ? kDevice : 0;
  }
  return kDosOk;
}

uint16_t HostReplace(const char* oldName, const char* newName) {
  return Retried([&] {
    HostPath from, to;
    if (uint16_t err = ResolveExisting(oldName, from)) return err;
    if (uint16_t err = ResolveExisting(newName, to)) return err;
    std::string source = from.Full(), target = to.Full();
    struct stat st, old;
    if (SysStat(source.c_str(), st) != 0 || SysStat(target.c_str(), old) != 0) return DosError(errno, false);
    if (!S_ISREG(st.st_mode) || !S_ISREG(old.st_mode) || ReadOnly(old)) return kDosAccessDenied;
    if (SysChmod(source.c_str(), old.st_mode & 07777) != 0) return DosError(errno, true);
    if (SysReplace(source.c_str(), target.c_str()) != 0) return DosError(errno, true);
    return kDosOk;
  });
}

uint16_t HostSameFile(const char* name, uint16_t handle, bool& same) {
  same = false;
  if (!ValidHandle(handle)) return kDosInvalidHandle;
  HostPath p;
  if (uint16_t err = ResolveExisting(name, p)) return err;
  struct stat st, open;
  if (SysStat(p.Full().c_str(), st) != 0 || SysFstat(handle, open) != 0) return DosError(errno, false);
  same = st.st_dev == open.st_dev && st.st_ino == open.st_ino;
  return kDosOk;
}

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

void HostWriteBehind(uint16_t handle) {
  if (handle < kMaxHandles && ValidHandle(handle)) writeBehind[handle] = true;
}

void DosFreeSpace(uint8_t drive, uint16_t& sectorsPerCluster, uint16_t& freeClusters, uint16_t& bytesPerSector) {
  struct statvfs vfs;
  if (drive > 26 || statvfs(".", &vfs) != 0) {
    sectorsPerCluster = 0xFFFF;
    return;
  }
  // Clusters of 32 KB, at most 65,535 of them, as the largest DOS disks have.
  bytesPerSector = 512;
  sectorsPerCluster = 64;
  uint64_t bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  freeClusters = static_cast<uint16_t>(std::min<uint64_t>(bytes / 32768, 0xFFFF));
}

DosDta* DosGetDta() { return currentDta; }
void DosSetDta(DosDta* dta) { currentDta = dta; }

uint16_t DosFindFirst(const char* pattern, uint16_t attributes) {
  DosDta& dta = *currentDta;
  dta.pending.clear();
  HostPath p;
  if (uint16_t err = Resolve(pattern, true, p)) return err;
  std::vector<DosDta> found;
  DosDta entry;
  struct stat st;
  if (p.name == "." || p.name == "..") {
    // Named outright, the directory itself and its parent are found.
    if ((attributes & kAttrDirectory) && SysStat(JoinPath(p.dir, p.name).c_str(), st) == 0) {
      entry.attribute = kAttrDirectory;
      PackTime(st.st_mtime, entry.date, entry.time);
      SetName(entry, p.name);
      found.push_back(entry);
    }
  } else if (p.found == LookupResult::Found) {
    std::string dos;
    if (!DosNameOf(p.dir, p.host, dos)) return DosError(errno, false);
    uint16_t err = kDosOk;
    if (Visible(p.dir, p.host, attributes, entry, err)) {
      SetName(entry, dos);
      found.push_back(entry);
    }
    if (err != kDosOk) return err;
  } else if (HasWildcard(p.name)) {
    const DirListing* listing = ListDirectory(p.dir);
    if (!listing) return DosError(errno, false);
    for (const DirName& n : listing->names) {
      uint16_t err = kDosOk;
      if (MatchesDosPattern(n.dos, p.name) && Visible(p.dir, n.host, attributes, entry, err)) {
        SetName(entry, n.dos);
        found.push_back(entry);
      }
      if (err != kDosOk) return err;
    }
  }
  if (found.empty()) return HasWildcard(p.name) ? kDosNoMoreFiles : kDosFileNotFound;
  std::reverse(found.begin() + 1, found.end());
  DosDta first = found.front();
  found.erase(found.begin());
  dta.attribute = first.attribute;
  dta.time = first.time;
  dta.date = first.date;
  dta.size = first.size;
  std::memcpy(dta.name, first.name, sizeof dta.name);
  dta.pending = std::move(found);
  return kDosOk;
}

uint16_t DosFindNext() {
  DosDta& dta = *currentDta;
  if (dta.pending.empty()) return kDosNoMoreFiles;
  DosDta next = std::move(dta.pending.back());
  dta.pending.pop_back();
  dta.attribute = next.attribute;
  dta.time = next.time;
  dta.date = next.date;
  dta.size = next.size;
  std::memcpy(dta.name, next.name, sizeof dta.name);
  return kDosOk;
}

uint16_t DosAllocate(uint16_t paragraphs, uint8_t*& block, uint16_t& largest) {
  int64_t bytes = int64_t{paragraphs} * 16;
  auto fail = [&](int64_t left) {
    largest = static_cast<uint16_t>(std::clamp<int64_t>(left / 16, 0, 0xFFFF));
    return kDosNoMemory;
  };
  if (conventionalLimit >= 0 && conventionalUsed + bytes > conventionalLimit) {
    return fail(conventionalLimit - conventionalUsed);
  }
  // A paragraph in front of the block keeps its size.
  auto* raw = static_cast<uint8_t*>(SysAllocate(static_cast<size_t>(bytes) + 16));
  if (!raw) return fail(0);
  std::memcpy(raw, &bytes, sizeof bytes);
  conventionalUsed += bytes;
  block = raw + 16;
  return kDosOk;
}

uint16_t DosFreeMemory(uint8_t* block) {
  if (!block) return kDosInvalidBlock;
  uint8_t* raw = block - 16;
  int64_t bytes;
  std::memcpy(&bytes, raw, sizeof bytes);
  conventionalUsed -= bytes;
  // free() is not safe inside a signal handler; the memory goes with the process.
  if (!inSignal) std::free(raw);
  return kDosOk;
}

void DosSetStrategy(uint8_t) {}
