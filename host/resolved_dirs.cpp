/*
 * Keeps up to eight resolved directories in one list ordered by last use, which both recalling and
 * remembering reorder.
 */
#include "host/resolved_dirs.h"

#include <algorithm>
#include <vector>

namespace qv {

namespace {

constexpr size_t kRemembered = 8;
std::vector<ResolvedDir> remembered;  // the most recently used last

}  // namespace

const ResolvedDir* RecallDir(std::string_view dos) {
  auto best = remembered.end();
  for (auto it = remembered.begin(); it != remembered.end(); ++it) {
    // The size test keeps the index in range; the separator test keeps "\AB" from matching a
    // remembered "\A".
    const bool inside = dos.size() > it->dos.size() && dos[it->dos.size()] == '\\' && dos.starts_with(it->dos);
    if (inside && (best == remembered.end() || it->dos.size() > best->dos.size())) best = it;
  }
  if (best == remembered.end()) return nullptr;
  std::rotate(best, best + 1, remembered.end());
  return &remembered.back();
}

void RememberDir(ResolvedDir dir) {
  // Goes before the size check, so that renewing a path in a full list pushes out no other.
  std::erase_if(remembered, [&](const ResolvedDir& r) { return r.dos == dir.dos; });
  if (remembered.size() >= kRemembered) remembered.erase(remembered.begin());
  remembered.push_back(std::move(dir));
}

void ForgetDir(const ResolvedDir* dir) {
  // Matches by address: after another recall the same pointer may name a different entry.
  std::erase_if(remembered, [&](const ResolvedDir& r) { return &r == dir; });
}

}  // namespace qv
