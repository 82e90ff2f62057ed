#include "host/file_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/dos_internal.h"

namespace qv {

namespace {

std::vector<int> kept;  // descriptors that hold a lock past their handle

}  // namespace

uint16_t HostLockFile(uint16_t handle, bool keep, bool& taken) {
  taken = false;
  NoteAction();
  if (flock(handle, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EBADF) return kDosInvalidHandle;
    // A file system without locks (ENOLCK, EOPNOTSUPP) still takes the job,
    // as it did before there were locks.
    taken = errno != EWOULDBLOCK;
    return kDosOk;
  }
  taken = true;
  if (!keep) return kDosOk;
  // A second descriptor of the same open file holds the lock past the close
  // of the handle; it is no handle of the engine's.
  const int fd = fcntl(handle, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return kDosTooManyOpen;
  kept.push_back(fd);
  return kDosOk;
}

void HostReleaseLocks() {
  for (int fd : kept) close(fd);
  kept.clear();
}

}  // namespace qv
