// DOS file names and wildcards: paths split into drive, directory and name,
// the fixed 12-character 8.3 form, patterns and their matching, and the
// directories of a path.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/types.h"

namespace qv {

// Turns every "/" of the caller's path into "\" and gives the drive ("C:"),
// the directory part (up to and including the last "\" or ":", the drive
// removed) and the name, all three in upper case.
void SplitPath(std::string& path, std::string& drive, std::string& directory, std::string& name);

// The 8.3 form: base cut or padded to 8, ".", extension cut or padded to 3.
// The case is kept.
std::string Name83(std::string_view name);

// The 8.3 form of a spec name with "*" and all after it in its part turned
// into "?".
std::string MakePattern(std::string_view specName);

// -1 when the 12-character name fits the pattern ("?" fits any character),
// else 0. Case is ignored.
int16_t MatchPattern(std::string_view name, std::string_view pattern);

// Trailing blanks off; a "\" appended unless empty or ending in ":", "\" or "/".
void AddBackslash(std::string& directory);

// Creates every missing directory before each "\" of the path; the part after
// the last "\" is left alone. The status of the last directory made.
StatusCode CreatePathDirs(std::string_view path);

}  // namespace qv
