// File requests: open, create, close, read, write, seek, delete, rename,
// times, attributes, directories, and the host requests beside them.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "host/disk_full.h"
#include "host/dos_internal.h"
#include "host/dos_time.h"

namespace qv {

namespace {

constexpr int kMaxHandles = 4096;
bool owned[kMaxHandles];

// Writeback of what a write-behind handle has written is started a step at
// a time. The last step written is left out: what is written again (headers
// filled in afterwards) is mostly there, and a page rewritten while on its
// way to the disk waits. The steps start small, so that a small file is
// mostly on its way before the commit, and grow, so that a large one goes
// in large requests.
constexpr int64_t kFirstWritebackStep = 1 << 16;
constexpr int64_t kLargestWritebackStep = 1 << 20;
bool writeBehind[kMaxHandles];
int64_t writebackFrom[kMaxHandles];
int64_t writebackStep[kMaxHandles];

void StartWriteback(uint16_t handle, int64_t end) {
  if (handle >= kMaxHandles || !writeBehind[handle]) return;
  int64_t& step = writebackStep[handle];
  const int64_t upTo = end - step;
  if (upTo - writebackFrom[handle] < step) return;
  sync_file_range(handle, writebackFrom[handle], upTo - writebackFrom[handle], SYNC_FILE_RANGE_WRITE);
  writebackFrom[handle] = upTo;
  step = std::min(step * 2, kLargestWritebackStep);
}

// Where each handle this layer opened stands. Its reads and writes go to
// that place, so that neither a seek nor a write needs a system call to set
// or learn it. -1 for the standard handles, which other processes share.
int64_t position[kMaxHandles];

off_t Known(uint16_t handle) { return handle < kMaxHandles ? static_cast<off_t>(position[handle]) : -1; }

off_t CurrentPosition(uint16_t handle) {
  const off_t known = Known(handle);
  return known >= 0 ? known : lseek(handle, 0, SEEK_CUR);
}

// The place of the next byte a request moves: after `done` bytes from a
// known position, or wherever the descriptor stands.
off_t Next(off_t known, size_t done) { return known < 0 ? -1 : known + static_cast<off_t>(done); }

void SetPosition(uint16_t handle, int64_t at) {
  if (handle >= 3 && handle < kMaxHandles) position[handle] = at;
}

void Advance(uint16_t handle, size_t moved) {
  if (handle < kMaxHandles && position[handle] >= 0) position[handle] += static_cast<int64_t>(moved);
}

// Handles 0 to 2 that the process was started without, or that were closed,
// go to /dev/null, so no file ever gets one of them.
void EnsureStandardHandles() {
  for (int fd = 0; fd < 3; ++fd) {
    position[fd] = -1;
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
  position[fd] = 0;
  writeBehind[fd] = false;
  writebackFrom[fd] = 0;
  writebackStep[fd] = kFirstWritebackStep;
  handle = static_cast<uint16_t>(fd);
  return kDosOk;
}

// What an open of `name` finds under fd: a regular file of a size DOS can
// reach, writable by its owner when it is opened for writing.
uint16_t CheckOpened(int fd, int access, const char* name) {
  struct stat st;
  if (SysFstat(fd, st) != 0) return DosError(errno, false);
  if (!S_ISREG(st.st_mode) || (access != 0 && ReadOnly(st))) return kDosAccessDenied;  // directories and devices too
  if (st.st_size > kLargestFile) {
    RefuseLargeFile(HostFromDos(name));
    return kDosAccessDenied;
  }
  return kDosOk;
}

// Whether this process may change the file's mode: its owner, or root.
bool MayChangeMode(const struct stat& st) {
  static const uid_t user = geteuid();
  return user == 0 || st.st_uid == user;
}

// Gives a file of status st the attributes, by `change` of its mode.
template <class Change>
uint16_t SetAttributes(const struct stat& st, uint16_t attributes, Change change) {
  if (S_ISDIR(st.st_mode)) return kDosOk;  // DOS ignores read-only on a directory
  if (!S_ISREG(st.st_mode)) return kDosAccessDenied;
  // Only read-only has a host meaning: the owner's write permission.
  const mode_t old = st.st_mode & 07777;
  const mode_t mode = (attributes & kAttrReadOnly) ? old & ~mode_t(0222) : old | S_IWUSR;
  // A mode that stays as it is needs no call where the call could not be refused.
  if (mode == old && MayChangeMode(st)) return kDosOk;
  if (change(mode) != 0) return DosError(errno, true);
  return kDosOk;
}

}  // namespace

// Once per file: searches and opens may meet it several times.
void RefuseLargeFile(const std::string& hostPath) {
  static std::set<std::string> told;
  if (!told.insert(hostPath).second) return;
  NoteAction();
  std::fprintf(stderr, "File of 2 GiB or more left alone (too large for these tools): %s\n", hostPath.c_str());
}

bool ValidHandle(uint16_t h) { return h < 3 || (h < kMaxHandles && owned[h]); }

bool ReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

uint16_t DosOpen(const char* name, uint8_t mode, uint16_t& handle) {
  return RetryIfStale([&] {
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
    if (uint16_t err = CheckOpened(fd, access, name)) {
      close(fd);
      return err;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return Adopt(fd, handle);
  });
}

uint16_t HostOpenMade(uint16_t made, const char* name, uint8_t mode, uint16_t& handle) {
  if (made < 3 || !ValidHandle(made)) return kDosInvalidHandle;
  if ((mode & 7) != 2) return kDosInvalidAccess;
  if (uint16_t err = CheckOpened(made, 2, name)) return err;
  handle = made;
  return kDosOk;
}

uint16_t DosCreate(const char* name, uint16_t, uint16_t& handle) {
  return RetryIfStale([&] {
    // Reached only after a search found nothing: exclusive, and never through
    // a symbolic link, so an existing name is refused and never truncated.
    HostPath p;
    if (uint16_t err = ResolveNew(name, p)) return err;
    int fd = ChangeListed(p.dir, p.host, true, [&] {
      return SysOpen(HostCall::Create, p.Full().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    }, p.DirStatus());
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
  const off_t at = Known(handle);
  size_t got = 0;
  while (got < count) {
    ssize_t n = SysRead(handle, buffer + got, count - got, Next(at, got));
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno == EAGAIN) {
      pollfd pfd = {handle, POLLIN, 0};
      poll(&pfd, 1, -1);
    } else if (errno != EINTR) {
      Advance(handle, got);
      return errno == EBADF ? kDosAccessDenied : DosError(errno, false);  // not open for reading
    }
  }
  Advance(handle, got);
  moved = static_cast<uint16_t>(got);
  return kDosOk;
}

uint16_t DosWrite(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& moved) {
  if (!ValidHandle(handle)) return kDosInvalidHandle;
  off_t pos = CurrentPosition(handle);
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
  const off_t at = Known(handle);
  while (put < room) {
    ssize_t n = SysWrite(handle, buffer + put, room - put, Next(at, put));
    if (n > 0) {
      put += static_cast<size_t>(n);
    } else if (n == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
      if (n < 0 && errno != EFBIG) ReportDiskFull(handle);
      break;  // a full disk gives a short count
    } else if (errno == EAGAIN) {
      pollfd pfd = {handle, POLLOUT, 0};
      poll(&pfd, 1, -1);
    } else if (errno != EINTR) {
      Advance(handle, put);
      return errno == EBADF ? kDosAccessDenied : DosError(errno, true);  // not open for writing
    }
  }
  Advance(handle, put);
  if (pos >= 0) StartWriteback(handle, pos + static_cast<int64_t>(put));
  moved = static_cast<uint16_t>(put);
  return kDosOk;
}

uint16_t DosSeek(uint16_t handle, uint8_t origin, int32_t offset, int32_t& position) {
  if (!ValidHandle(handle)) return kDosInvalidHandle;
  if (origin > kSeekEnd) return kDosInvalidFunction;
  const int whence = origin == kSeekStart ? SEEK_SET : origin == kSeekCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = SysSeek(handle, offset, whence, Known(handle));
  if (pos < 0) return DosError(errno, false);
  SetPosition(handle, pos);
  if (pos > kLargestFile) return kDosInvalidFunction;
  position = static_cast<int32_t>(pos);
  return kDosOk;
}

uint16_t DosDelete(const char* name) {
  return RetryIfStale([&] {
    HostPath p;
    if (uint16_t err = ResolveExisting(name, p)) return err;
    std::string path = p.Full();
    struct stat st;
    if (p.host[0] == '.' || StatResolved(p, st) != 0) return kDosFileNotFound;
    if (!S_ISREG(st.st_mode) || ReadOnly(st)) return kDosAccessDenied;
    if (ChangeListed(p.dir, p.host, false, [&] { return SysUnlink(path.c_str()); }, p.DirStatus()) != 0) {
      return DosError(errno, true);
    }
    RememberDeleted(p);
    return kDosOk;
  });
}

uint16_t DosRename(const char* oldName, const char* newName) {
  return RetryIfStale([&] {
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
  return RetryIfStale([&] {
    HostPath p;
    if (uint16_t err = ResolveExisting(name, p)) return err;
    if (attributes & (kAttrVolume | kAttrDirectory)) return kDosAccessDenied;
    std::string path = p.Full();
    struct stat st;
    if (StatResolved(p, st) != 0) return DosError(errno, false);
    return SetAttributes(st, attributes, [&](mode_t mode) { return SysChmod(path.c_str(), mode); });
  });
}

uint16_t HostSetOpenAttributes(uint16_t handle, uint16_t attributes) {
  if (!ValidHandle(handle)) return kDosInvalidHandle;
  if (attributes & (kAttrVolume | kAttrDirectory)) return kDosAccessDenied;
  struct stat st;
  if (SysFstat(handle, st) != 0) return DosError(errno, false);
  return SetAttributes(st, attributes, [&](mode_t mode) { return SysChmodHandle(handle, mode); });
}

uint16_t DosMakeDir(const char* name) {
  return RetryIfStale([&] {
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
  return RetryIfStale([&] {
    HostPath from, to;
    if (uint16_t err = ResolveExisting(oldName, from)) return err;
    if (uint16_t err = ResolveExisting(newName, to)) return err;
    std::string source = from.Full(), target = to.Full();
    struct stat st, old;
    if (StatResolved(from, st) != 0 || StatResolved(to, old) != 0) return DosError(errno, false);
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
  if (StatResolved(p, st) != 0 || SysFstat(handle, open) != 0) return DosError(errno, false);
  same = st.st_dev == open.st_dev && st.st_ino == open.st_ino;
  return kDosOk;
}

uint16_t HostLinkTarget(const char* name, std::string& target) {
  target.clear();
  HostPath p;
  if (uint16_t err = ResolveExisting(name, p)) return err;
  struct stat st;
  if (lstat(p.Full().c_str(), &st) != 0) return DosError(errno, false);
  if (!S_ISLNK(st.st_mode)) return kDosOk;
  char* real = realpath(p.Full().c_str(), nullptr);
  if (!real) return DosError(errno, false);
  std::string path = real;
  std::free(real);
  // Relative to the current directory where it can be, as DOS names are short.
  char* here = getcwd(nullptr, 0);
  const std::string prefix = here ? std::string(here) + "/" : std::string();
  std::free(here);
  if (!prefix.empty() && path.starts_with(prefix)) path.erase(0, prefix.size());
  const bool named = DosFromHost(path, target);
  if (!named) target.clear();
  return named ? kDosOk : kDosFileNotFound;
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

}  // namespace qv
