// The system calls of the host layer, one choke point per kind, and what a
// failed call means to DOS.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/dos_internal.h"

namespace qv {

bool staleName = false;

namespace {

int NoteStale(int rc) {
  if (rc < 0 && (errno == ENOENT || errno == EEXIST)) staleName = true;
  return rc;
}

// A changed directory: the listings kept of it no longer hold.
int NoteDirectoryChange(int rc) {
  int err = errno;
  ForgetListings();
  errno = err;
  return NoteStale(rc);
}

// The statuses taken since this process last did anything that others
// could see, while the caller holds them. A status asked for again with
// nothing done in between is what the first call saw: the other processes'
// changes may as well have come a moment after the second.
struct Taken {
  std::string path;
  bool follow;
  int err;  // 0 when the call succeeded
  struct stat st;
};
bool holding = false;
std::vector<Taken> taken;
uint64_t actions = 0;  // counts the actions while held

const Taken* TakenBefore(const char* path, bool follow) {
  if (!holding) return nullptr;
  for (const Taken& t : taken) {
    if (t.follow == follow && t.path == path) return &t;
  }
  return nullptr;
}

int Answer(const Taken& t, struct stat& st) {
  if (t.err != 0) {
    errno = t.err;
    return -1;
  }
  st = t.st;
  return 0;
}

int Take(const char* path, bool follow, struct stat& st) {
  const int rc = follow ? stat(path, &st) : lstat(path, &st);
  if (holding) taken.push_back({path, follow, rc == 0 ? 0 : errno, st});
  return rc;
}

uint8_t FailEverything(uint8_t) { return 3; }
DosCriticalHandler criticalHandler = FailEverything;

uint16_t DeviceError(uint8_t code) {
  criticalHandler(code);
  return kDosFailOnCritical;
}

}  // namespace

void HostHoldStatus(bool on) {
  holding = on;
  taken.clear();
  ++actions;
}

void NoteAction() {
  if (!holding) return;
  taken.clear();
  ++actions;
}

uint64_t HeldMark() { return holding ? actions : 0; }

int SysOpen(HostCall call, const char* path, int flags, mode_t mode) {
  NoteAction();
  if (InjectFaultAt(call, path)) return -1;
  int fd;
  do fd = open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  while (fd < 0 && errno == EINTR);
  return NoteStale(fd);
}

// A close that fails still frees the descriptor, as Linux does.
int SysClose(int fd) {
  NoteAction();
  if (InjectFault(HostCall::Close)) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return close(fd);
}

ssize_t SysRead(int fd, uint8_t* buffer, size_t count, off_t at) {
  NoteAction();
  if (InjectFault(HostCall::Read)) return -1;
  return at < 0 ? read(fd, buffer, count) : pread(fd, buffer, count, at);
}

ssize_t SysWrite(int fd, const uint8_t* buffer, size_t count, off_t at) {
  NoteAction();
  if (InjectFault(HostCall::Write)) return -1;
  return at < 0 ? write(fd, buffer, count) : pwrite(fd, buffer, count, at);
}

off_t SysSeek(int fd, off_t offset, int whence, off_t current) {
  if (InjectFault(HostCall::Seek)) return -1;
  if (whence == SEEK_END || (whence == SEEK_CUR && current < 0)) return lseek(fd, offset, whence);
  const off_t to = whence == SEEK_SET ? offset : current + offset;
  if (to < 0) {
    errno = EINVAL;
    return -1;
  }
  return to;
}

int SysTruncate(int fd, off_t length) {
  NoteAction();
  if (InjectFault(HostCall::Truncate)) return -1;
  return ftruncate(fd, length);
}

int SysUnlink(const char* path) {
  NoteAction();
  if (InjectFaultAt(HostCall::Delete, path)) return -1;
  return NoteStale(unlink(path));
}

// Never replaces an existing target.
int SysRename(const char* from, const char* to) {
  NoteAction();
  if (InjectFaultAt(HostCall::Rename, from)) return -1;
  int rc = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (rc == 0 || (errno != EINVAL && errno != ENOSYS)) return NoteDirectoryChange(rc);
  // A file system without RENAME_NOREPLACE.
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return NoteStale(-1);
  }
  return NoteDirectoryChange(rename(from, to));
}

// Replaces an existing target.
int SysReplace(const char* from, const char* to) {
  NoteAction();
  if (InjectFaultAt(HostCall::Rename, from)) return -1;
  return NoteDirectoryChange(rename(from, to));
}

int SysCommit(int fd) {
  NoteAction();
  if (InjectFault(HostCall::Commit)) return -1;
  return fsync(fd);
}

int SysMakeDir(const char* path) {
  NoteAction();
  if (InjectFault(HostCall::MakeDir)) return -1;
  return NoteDirectoryChange(mkdir(path, 0777));
}

int SysStat(const char* path, struct stat& st) {
  if (const Taken* t = TakenBefore(path, true)) return NoteStale(Answer(*t, st));
  if (InjectFault(HostCall::Stat)) return -1;
  return NoteStale(Take(path, true, st));
}

int HostStatus(const char* path, bool follow, struct stat& st) {
  if (const Taken* t = TakenBefore(path, follow)) return Answer(*t, st);
  return Take(path, follow, st);
}

int SysFstat(int fd, struct stat& st) {
  if (InjectFault(HostCall::Stat)) return -1;
  return fstat(fd, &st);
}

int SysSetTime(int fd, const timespec times[2]) {
  NoteAction();
  if (InjectFault(HostCall::SetTime)) return -1;
  return futimens(fd, times);
}

int SysChmod(const char* path, mode_t mode) {
  NoteAction();
  if (InjectFault(HostCall::SetMode)) return -1;
  return chmod(path, mode);
}

int SysChmodHandle(int fd, mode_t mode) {
  NoteAction();
  if (InjectFault(HostCall::SetMode)) return -1;
  return fchmod(fd, mode);
}

void* SysAllocate(size_t bytes) {
  if (InjectFault(HostCall::Allocate)) return nullptr;
  return std::aligned_alloc(16, bytes);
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

bool HostReadDir(const std::string& dir, std::vector<std::string>& entries) {
  NoteAction();
  if (InjectFault(HostCall::ReadDir)) return false;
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

DosCriticalHandler DosGetCriticalHandler() { return criticalHandler; }
void DosSetCriticalHandler(DosCriticalHandler handler) { criticalHandler = handler; }

}  // namespace qv
