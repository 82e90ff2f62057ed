// DOS names over host names: code page 437 against UTF-8, the 8.3 rules,
// short aliases for the names DOS can't show, wildcard matching, and the
// case-insensitive lookup of one path component.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// dir/name; an empty dir is the current directory.
std::string JoinPath(const std::string& dir, std::string_view name);

// Host (UTF-8) spelling of a DOS name.
std::string HostFromDos(std::string_view dos);

// DOS spelling of a host name; false when the name has no code page 437 form.
bool DosFromHost(std::string_view host, std::string& dos);

// DOS upper case: a to z only, as the system compares names.
std::string DosUpper(std::string_view name);

// A character DOS refuses in any name (wildcards aside): controls, " < > |.
bool IsRefusedChar(uint8_t c);
bool HasWildcard(std::string_view name);

// True when the upper-case name is a valid DOS 8.3 name as it stands.
bool IsValid83(std::string_view upper);

// The short name a host name appears under when it can't appear as itself:
// a few characters of the name, "~", a hash of the whole host name, and the
// first three characters of its extension. It depends on the name alone.
std::string AliasOf(std::string_view host);

// DOS wildcard match in the 8.3 form: "*" fills its part with "?", "?"
// matches any character, a filler blank included.
bool MatchesDosPattern(std::string_view dosName, std::string_view pattern);

struct DirName {
  std::string host;  // name in the host directory
  std::string dos;   // name searches show for it
};

// Orders names by their DOS name alone; a DOS name alone finds them.
struct ByDosName {
  using is_transparent = void;
  bool operator()(const DirName& a, const DirName& b) const { return a.dos < b.dos; }
  bool operator()(const DirName& a, const std::string& b) const { return a.dos < b; }
  bool operator()(const std::string& a, const DirName& b) const { return a < b.dos; }
};

// Orders the case-insensitive index whole; its upper-case form alone finds
// an entry.
struct ByFold {
  using Folded = std::pair<std::string, std::string>;
  using is_transparent = void;
  bool operator()(const Folded& a, const Folded& b) const { return a < b; }
  bool operator()(const Folded& a, const std::string& b) const { return a.first < b; }
  bool operator()(const std::string& a, const Folded& b) const { return a < b.first; }
};

// A host directory as DOS sees it. "." and ".." are left out. Trees, so that
// a name added to or removed from a large directory costs no move of the rest.
struct DirListing {
  std::multiset<DirName, ByDosName> names;
  std::set<std::pair<std::string, std::string>, ByFold> folded;  // upper-case DOS form and host name
};

// The listing of a host directory, read once and kept while the directory's
// change time stays the same; the host layer's own changes go into it or
// drop it. A change by another process within the same tick of a file
// system's clock goes unseen: the programs assume that none comes while
// they run. Valid until the next call; null when the directory can't be
// read (errno tells why).
const DirListing* ListDirectory(const std::string& dir);

// Drops every kept listing.
void ForgetListings();

// Runs `change`, the host layer's own system call that adds or removes the
// entry `host` of `dir`, and keeps that directory's listing in step: a kept
// listing that held just before takes the change and the directory's new
// change time; otherwise, or when the call fails, it is dropped. Gives what
// `change` gives, errno with it.
int ChangeListed(const std::string& dir, const std::string& host, bool adding, const std::function<int()>& change);

// The name a search shows for the host entry `host` of `dir`. False when the
// directory can't be read (errno tells why).
bool DosNameOf(const std::string& dir, const std::string& host, std::string& dos);

enum class LookupResult { Found, Missing, Ambiguous, Failed };

// Finds the host entry that DOS component `dos` names in `dir`: an exact
// match first, else the one case-insensitive match, else an alias. Several
// case-insensitive matches and none exact is Ambiguous. Failed leaves errno.
LookupResult LookUp(const std::string& dir, std::string_view dos, std::string& host);

// Reads the names of a host directory; the host layer's choke point for it.
bool HostReadDir(const std::string& dir, std::vector<std::string>& entries);
