// DOS paths to host paths, whatever the case of each directory.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "host/dos_internal.h"
#include "host/resolved_dirs.h"

namespace qv {

namespace {

// Spellings of names deleted lately: a file created again under the same
// name (the rebuilt archive) keeps the spelling it had on disk.
struct Spelling {
  std::string dir, upper, host;
};
std::vector<Spelling> deleted;

// The resolution of a search that found nothing, for a create of the same
// name that comes next; any other resolution drops it.
struct KeptResolution {
  bool held = false;
  std::string dos;
  HostPath path;
} lastSearch;

// Where the walk of `dos` (the root, then the DOS path) may start: after the
// longest remembered directory it lies in that is still the same directory,
// whose host path goes into `dir`; else at the start.
size_t RecalledStart(const std::string& dos, size_t rootLength, HostPath& p) {
  while (const ResolvedDir* known = RecallDir(dos)) {
    struct stat& st = p.dirStat;
    if (SysStat(known->host.c_str(), st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == known->dev &&
        st.st_ino == known->ino) {
      p.dir = known->host;
      p.dirKnown = true;
      return known->dos.size() - rootLength + 1;
    }
    ForgetDir(known);
  }
  return 0;
}

// The last resolution made while statuses were held, which serves the same
// name again until something is done.
struct HeldResolution {
  uint64_t mark = 0;
  std::string dos;
  bool pattern = false;
  bool stale = false;  // it found a name missing or present
  HostPath path;
} lastResolved;

uint16_t ResolveAfresh(const char* dosName, bool pattern, HostPath& p) {
  std::string path(dosName);
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.size() >= 2 && path[1] == ':') {
    char drive = static_cast<char>(path[0] | 0x20);
    if (drive < 'a' || drive > 'z') return kDosPathNotFound;
    path.erase(0, 2);
  }
  p.dir.clear();
  // What an earlier resolution into this path knew is no longer known.
  p.dirKnown = false;
  p.entryKnown = false;
  if (!path.empty() && path[0] == '\\') {
    p.dir.assign(1, '/');
    path.erase(0, 1);
  }
  for (char c : path) {
    if (IsRefusedChar(static_cast<uint8_t>(c)) || c == ':') return kDosPathNotFound;
  }
  const std::string root = p.dir;
  size_t start = RecalledStart(root + path, root.size(), p);
  for (size_t cut; (cut = path.find('\\', start)) != std::string::npos; start = cut + 1) {
    std::string comp = path.substr(start, cut - start);
    if (comp.empty() || HasWildcard(comp)) return kDosPathNotFound;
    std::string host;
    switch (LookUp(p.dir, comp, host, p.DirStatus())) {
      case LookupResult::Found: break;
      case LookupResult::Ambiguous: return kDosAccessDenied;
      case LookupResult::Missing: return kDosPathNotFound;
      case LookupResult::Failed: return errno == ENOENT ? kDosPathNotFound : DosError(errno, false);
    }
    p.dir = JoinPath(p.dir, host);
    struct stat& st = p.dirStat;
    if (SysStat(p.dir.c_str(), st) != 0) return errno == ENOENT ? kDosPathNotFound : DosError(errno, false);
    if (!S_ISDIR(st.st_mode)) return kDosPathNotFound;
    p.dirKnown = true;
    RememberDir({root + path.substr(0, cut), p.dir, st.st_dev, st.st_ino});
  }
  p.name = path.substr(start);
  if (p.name.empty()) return kDosPathNotFound;
  if (HasWildcard(p.name)) {
    if (!pattern) return kDosPathNotFound;
    p.found = LookupResult::Missing;
    return kDosOk;
  }
  p.entryStat = {};  // a lookup that finds no exact spelling gives none
  p.found = LookUp(p.dir, p.name, p.host, p.DirStatus(), &p.entryStat);
  p.entryKnown = p.found == LookupResult::Found && p.entryStat.st_mode != 0 && !S_ISLNK(p.entryStat.st_mode);
  if (p.found == LookupResult::Failed) return errno == ENOENT ? kDosPathNotFound : DosError(errno, false);
  return kDosOk;
}

}  // namespace

uint16_t Resolve(const char* dosName, bool pattern, HostPath& p) {
  lastSearch.held = false;
  const uint64_t mark = HeldMark();
  HeldResolution& last = lastResolved;
  // The pattern switch changes nothing for a name without wildcards.
  if (mark != 0 && last.mark == mark && last.dos == dosName &&
      (last.pattern == pattern || !HasWildcard(last.path.name))) {
    p = last.path;
    staleName = staleName || last.stale;
    return kDosOk;
  }
  const bool staleBefore = staleName;
  staleName = false;
  const uint16_t err = ResolveAfresh(dosName, pattern, p);
  // Failures are not kept: some tell the critical-error handler as they are made.
  if (mark != 0 && err == kDosOk) last = {mark, dosName, pattern, staleName, p};
  staleName = staleName || staleBefore;
  return err;
}

int StatResolved(const HostPath& p, struct stat& st) {
  if (!p.entryKnown) return SysStat(p.Full().c_str(), st);
  st = p.entryStat;
  return 0;
}

// Resolves a name that must exist.
uint16_t ResolveExisting(const char* dosName, HostPath& p) {
  if (uint16_t err = Resolve(dosName, false, p)) return err;
  if (p.found == LookupResult::Ambiguous) return kDosAccessDenied;
  return p.found == LookupResult::Found ? kDosOk : kDosFileNotFound;
}

void KeepSearched(const char* dosName, const HostPath& p) {
  lastSearch.held = true;
  lastSearch.dos = dosName;
  lastSearch.path = p;
}

// Resolves a name to be made: it must not exist in any case, and its base
// name must not be empty.
uint16_t ResolveNew(const char* dosName, HostPath& p) {
  if (lastSearch.held && lastSearch.dos == dosName) {
    lastSearch.held = false;
    p = std::move(lastSearch.path);
  } else if (uint16_t err = Resolve(dosName, false, p)) {
    return err;
  }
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

void RememberDeleted(const HostPath& p) {
  if (deleted.size() >= 16) deleted.erase(deleted.begin());
  deleted.push_back({p.dir, DosUpper(p.name), p.host});
}

}  // namespace qv
