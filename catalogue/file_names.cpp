#include "catalogue/file_names.h"

#include <algorithm>
#include <vector>

#include "engine/services.h"
#include "host/dos_names.h"

namespace qv {

namespace {

constexpr size_t kBaseLength = 8;
constexpr size_t kExtensionLength = 3;
constexpr size_t kName83Length = kBaseLength + 1 + kExtensionLength;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Fitted(std::string_view part, size_t length) {
  std::string out(part.substr(0, length));
  out.resize(length, ' ');
  return out;
}

// From the first "*" on, the part matches anything.
void ExpandStar(std::string& pattern, size_t from, size_t length) {
  size_t star = pattern.find('*', from);
  if (star == std::string::npos || star >= from + length) return;
  std::fill(pattern.begin() + static_cast<std::ptrdiff_t>(star),
            pattern.begin() + static_cast<std::ptrdiff_t>(from + length), '?');
}

}  // namespace

void SplitPath(std::string& path, std::string& drive, std::string& directory, std::string& name) {
  std::replace(path.begin(), path.end(), '/', '\\');
  size_t last = path.find_last_of("\\:");
  if (last == std::string::npos) {
    directory.clear();
    name = DosUpper(path);
  } else {
    directory = DosUpper(std::string_view(path).substr(0, last + 1));
    name = DosUpper(std::string_view(path).substr(last + 1));
  }
  size_t colon = directory.find(':');
  if (colon == std::string::npos) {
    drive.clear();
  } else {
    drive = directory.substr(0, colon + 1);
    directory.erase(0, colon + 1);
  }
}

std::string Name83(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  return Fitted(base, kBaseLength) + "." + Fitted(extension, kExtensionLength);
}

std::string MakePattern(std::string_view specName) {
  std::string pattern = Name83(specName);
  ExpandStar(pattern, 0, kBaseLength);
  ExpandStar(pattern, kBaseLength + 1, kExtensionLength);
  return pattern;
}

int16_t MatchPattern(std::string_view name, std::string_view pattern) {
  // A text shorter than 12 characters has nothing at the missing positions.
  auto at = [](std::string_view text, size_t i) { return i < text.size() ? Upper(text[i]) : '\0'; };
  for (size_t i = 0; i < kName83Length; ++i) {
    char p = at(pattern, i);
    if (p != '?' && p != at(name, i)) return 0;
  }
  return -1;
}

void AddBackslash(std::string& directory) {
  size_t end = directory.find_last_not_of(' ');
  directory.erase(end == std::string::npos ? 0 : end + 1);
  // "/" separates as a backslash does: OUT/ must not get one more.
  if (!directory.empty() && directory.back() != ':' && directory.back() != '\\' && directory.back() != '/') {
    directory += '\\';
  }
}

StatusCode CreatePathDirs(std::string_view path) {
  std::vector<size_t> levels;  // where each directory of the path ends
  for (size_t i = 1; i < path.size(); ++i) {
    if ((path[i] == '\\' || path[i] == '/') && path[i - 1] != ':') levels.push_back(i);
  }
  // A directory that exists holds every level above it: looking from the
  // deepest up costs one lookup when they all exist, as they do for every
  // entry after the first of a directory.
  size_t missing = levels.size();
  while (missing > 0 && !DirExists(path.substr(0, levels[missing - 1]))) --missing;
  StatusCode status = kStatusOk;
  for (; missing < levels.size(); ++missing) status = MakeDir(path.substr(0, levels[missing]));
  return status;
}

}  // namespace qv
