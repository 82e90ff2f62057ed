// The file-name routines on arbitrary text.
#include "catalogue/file_names.h"
#include "fuzz/fuzz_target.h"
#include "host/dos_names.h"

using namespace qv;

namespace names_fuzz {

// Changes only a to z; bytes above 127 pass through unchanged.
std::string Upper(std::string text) {
  for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

void SplitWhole(const std::string& text) {
  std::string path = text;
  std::string drive, directory, name;
  SplitPath(path, drive, directory, name);
  qvfuzz::Check(path.find('/') == std::string::npos, "a slash left in the path");
  // SplitPath may rewrite path, so the parts are compared with path after the call, not with text,
  // and in capitals.
  qvfuzz::Check(drive + directory + name == Upper(path), "the parts do not make the path");
}

void Patterns(const std::string& text) {
  const std::string name = Name83(text);
  const std::string pattern = MakePattern(text);
  qvfuzz::Check(name.size() == 12 && name[8] == '.', "an 8.3 form that is not 12 characters");
  qvfuzz::Check(pattern.size() == 12 && pattern[8] == '.', "a pattern that is not 12 characters");
  // A match is -1 here, not 0 or 1.
  qvfuzz::Check(MatchPattern(name, pattern) == -1, "a name does not fit its own pattern");
  // Raw text against a formed name has no expected answer; the call only has to return.
  MatchPattern(text, name);
}

// Adding must be idempotent: what the first call leaves, the second may not change.
void Backslash(const std::string& text) {
  std::string once = text;
  AddBackslash(once);
  std::string twice = once;
  AddBackslash(twice);
  qvfuzz::Check(once == twice, "a second backslash added");
}

void HostNames(const std::string& text) {
  std::string dos;
  // The round trip is compared only when DosFromHost accepts the name.
  if (DosFromHost(HostFromDos(text), dos)) {
    qvfuzz::Check(dos == text, "code page 437 does not come back");
  }
  // These results are ignored, since arbitrary text has no known answer; the calls only have to
  // survive it.
  IsValid83(DosUpper(text));
  AliasOf(text);
  MatchesDosPattern(text, text);
}

}  // namespace names_fuzz

QV_FUZZ_TARGET(names) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  names_fuzz::SplitWhole(text);
  names_fuzz::Patterns(text);
  names_fuzz::Backslash(text);
  names_fuzz::HostNames(text);
  return 0;
}
