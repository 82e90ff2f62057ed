// Advisory locks (flock) by which runs of the programs keep off each other's
// files: the archive a run rebuilds, the temporary archive and the work file
// while they are written, and the extraction target's probe. DOS had nothing
// of the kind; every lock is tried without waiting, so no run ever hangs.
#pragma once
#include <cstdint>

namespace qv {

// Locks the file open under handle. taken is false, with status 0, when
// another process holds a lock on it. The lock goes with the handle's close
// unless keep is set, when it holds until HostReleaseLocks.
uint16_t HostLockFile(uint16_t handle, bool keep, bool& taken);

// Drops every lock kept past its handle.
void HostReleaseLocks();

}  // namespace qv
