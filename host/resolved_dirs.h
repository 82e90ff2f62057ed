// The host directories that DOS directory paths led to lately. A path
// resolves from its longest remembered directory rather than from its first
// component, so the levels of a deep path cost one lookup each, not one per
// level for every prefix of it.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

namespace qv {

struct ResolvedDir {
  std::string dos;   // the DOS path, "\" separated, no trailing "\"
  std::string host;  // the host directory it led to
  dev_t dev;         // which directory that was: a later one under the same
  ino_t ino;         // host path (another current directory) is not it
};

// The longest remembered directory that the DOS path lies in (the path
// starts with its DOS name and a "\"), or null. Valid until the next call.
const ResolvedDir* RecallDir(std::string_view dos);

// Remembers one more, dropping the least recently used beyond a few.
void RememberDir(ResolvedDir dir);

// Drops one that no longer holds.
void ForgetDir(const ResolvedDir* dir);

}  // namespace qv
