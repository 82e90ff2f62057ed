// Find first and find next over the disk transfer area.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/dos_internal.h"
#include "host/dos_time.h"

namespace qv {

namespace {

DosDta defaultDta;
DosDta* currentDta = &defaultDta;

// What a search with these attributes shows of an entry: only regular files,
// and directories when asked for; names starting with "." are hidden. An
// entry that can't be examined, other than one gone meanwhile, fails the
// search (err), so that no file is silently left out.
bool ExamineEntry(const std::string& dir, const std::string& host, uint16_t attributes, DosDta& entry, uint16_t& err,
                  const HostPath* resolved = nullptr) {
  if (host[0] == '.') return false;
  struct stat st;
  if ((resolved ? StatResolved(*resolved, st) : SysStat(JoinPath(dir, host).c_str(), st)) != 0) {
    if (errno != ENOENT) err = DosError(errno, false);
    return false;
  }
  if (S_ISREG(st.st_mode) && st.st_size > kLargestFile) {
    RefuseLargeFile(JoinPath(dir, host));  // it could never be added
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

}  // namespace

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
    if (ExamineEntry(p.dir, p.host, attributes, entry, err, &p)) {
      SetName(entry, dos);
      found.push_back(entry);
    }
    if (err != kDosOk) return err;
  } else if (HasWildcard(p.name)) {
    const DirListing* listing = ListDirectory(p.dir, p.DirStatus());
    if (!listing) return DosError(errno, false);
    for (const DirName& n : listing->names) {
      uint16_t err = kDosOk;
      if (MatchesDosPattern(n.dos, p.name) && ExamineEntry(p.dir, n.host, attributes, entry, err)) {
        SetName(entry, n.dos);
        found.push_back(entry);
      }
      if (err != kDosOk) return err;
    }
  }
  if (found.empty()) {
    if (HasWildcard(p.name)) return kDosNoMoreFiles;
    KeepSearched(pattern, p);
    return kDosFileNotFound;
  }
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

}  // namespace qv
