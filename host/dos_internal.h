// What the pieces of the host layer share and no caller sees.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "host/dos.h"
#include "host/dos_names.h"
#include "host/listing_cache.h"
#include "host/test_hooks.h"

namespace qv {

// Files stay below 2 GiB, as a DOS file position can reach.
constexpr int64_t kLargestFile = 0x7FFFFFFF;

// ---- Fault injection: true when this call is to fail, errno then set.
bool InjectFault(HostCall call);
bool InjectFaultAt(HostCall call, const char* path);

// ---- One choke point per kind of system call, where tests can make the n-th
// call fail. Each gives what the system call gives, errno with it. Every
// call but a status one is an action (below).
int SysOpen(HostCall call, const char* path, int flags, mode_t mode);
int SysClose(int fd);
// Reads and writes at `at`, or where the descriptor stands when it is negative.
ssize_t SysRead(int fd, uint8_t* buffer, size_t count, off_t at);
ssize_t SysWrite(int fd, const uint8_t* buffer, size_t count, off_t at);
// A seek from the start or from `current`, when that is known, is worked
// out here; the others ask the kernel.
off_t SysSeek(int fd, off_t offset, int whence, off_t current);
int SysTruncate(int fd, off_t length);
int SysUnlink(const char* path);
int SysRename(const char* from, const char* to);
int SysReplace(const char* from, const char* to);
int SysCommit(int fd);
int SysMakeDir(const char* path);
int SysStat(const char* path, struct stat& st);
int SysFstat(int fd, struct stat& st);
int SysSetTime(int fd, const timespec times[2]);
int SysChmod(const char* path, mode_t mode);
int SysChmodHandle(int fd, mode_t mode);
void* SysAllocate(size_t bytes);
// The names of a host directory, "." and ".." left out.
bool HostReadDir(const std::string& dir, std::vector<std::string>& entries);

// Anything this process does that others could see (a change, a read,
// output, input): the statuses held since (HostHoldStatus) no longer serve.
void NoteAction();
// Equal marks mean nothing was done in between; 0 while nothing is held.
uint64_t HeldMark();
// The status of a path (through a symbolic link when `follow` is set), where
// no test makes it fail; held like SysStat's.
int HostStatus(const char* path, bool follow, struct stat& st);

// Set when the kernel finds a name missing or present: a kept listing may
// have said otherwise.
extern bool staleName;

// A kept listing may be stale: when the kernel contradicts it and the
// request fails, it runs once more on fresh listings.
template <class Request>
uint16_t RetryIfStale(Request request) {
  staleName = false;
  const uint16_t err = request();
  if (err == kDosOk || !staleName) return err;
  ForgetListings();
  NoteAction();  // nor does a resolution held from the first run serve
  staleName = false;
  return request();
}

// The DOS error for errno; a device error goes to the critical-error handler first.
uint16_t DosError(int err, bool writing);

// ---- Handles: the descriptors this layer opened, plus the standard three.
bool ValidHandle(uint16_t h);

// Read-only as DOS shows it: the owner may not write.
bool ReadOnly(const struct stat& st);

// Says on standard error, once per file, that a file of 2 GiB or more is left alone.
void RefuseLargeFile(const std::string& hostPath);

// ---- Names.
struct HostPath {
  std::string dir;    // host directory holding the last component
  std::string name;   // the last component as the caller spelt it (DOS)
  std::string host;   // its host spelling, when it exists
  LookupResult found = LookupResult::Missing;
  // The status of `dir`, taken as the path was resolved, when it was.
  bool dirKnown = false;
  struct stat dirStat = {};
  const struct stat* DirStatus() const { return dirKnown ? &dirStat : nullptr; }
  // The entry's own status from its lookup, when that found it exactly.
  bool entryKnown = false;
  struct stat entryStat = {};
  std::string Full() const { return JoinPath(dir, host); }
};

// Splits a DOS path into the host directory and the last component, finding
// every directory whatever its case. The last component may hold wildcards
// only when `pattern` is set.
uint16_t Resolve(const char* dosName, bool pattern, HostPath& p);
// Resolves a name that must exist.
uint16_t ResolveExisting(const char* dosName, HostPath& p);
// Resolves a name to be made: it must not exist in any case, and its base
// name must not be empty. Right after a search of the same name that found
// nothing, the search's resolution serves.
uint16_t ResolveNew(const char* dosName, HostPath& p);
// Keeps the resolution of a search that found nothing, for ResolveNew.
void KeepSearched(const char* dosName, const HostPath& p);
// The status of the entry a path resolved to, through a symbolic link: the
// lookup's own when the entry is no link.
int StatResolved(const HostPath& p, struct stat& st);
// Keeps the spelling of a name just deleted, for a file created again under it.
void RememberDeleted(const HostPath& p);

// ---- Files deleted when a signal ends the process: drops the mark of fd.
void DropTemporary(int fd);

}  // namespace qv
