// Host directories as DOS sees them, read once and kept while they stay the
// same, and the case-insensitive lookup of one path component.
#pragma once
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

struct DirName {
  std::string host;  // name in the host directory
  std::string dos;   // name searches show for it
};

// Orders names by their DOS name, then their host name; a DOS name alone
// finds them.
struct ByDosName {
  using is_transparent = void;
  bool operator()(const DirName& a, const DirName& b) const {
    const int order = a.dos.compare(b.dos);
    return order < 0 || (order == 0 && a.host < b.host);
  }
  bool operator()(const DirName& a, const std::string& b) const { return a.dos < b; }
  bool operator()(const std::string& a, const DirName& b) const { return a < b.dos; }
};

// A host directory as DOS sees it. "." and ".." are left out. A tree and a
// hash, so that a name added to or removed from a large directory costs no
// move of the rest, and a name is looked up without comparing along a path.
struct DirListing {
  std::set<DirName, ByDosName> names;                         // in the order searches give them
  std::unordered_multimap<std::string, std::string> folded;  // upper-case DOS form to host name
};

// The listing of a host directory, read once and kept while the directory's
// change time stays the same; the host layer's own changes go into it or
// drop it. A change by another process within the same tick of a file
// system's clock goes unseen: the programs assume that none comes while
// they run. Valid until the next call; null when the directory can't be
// read (errno tells why). `known` is the directory's status when the caller
// has just taken it.
const DirListing* ListDirectory(const std::string& dir, const struct stat* known = nullptr);

// Drops every kept listing.
void ForgetListings();

// Runs `change`, the host layer's own system call that adds or removes the
// entry `host` of `dir`, and keeps that directory's listing in step: a kept
// listing that held just before takes the change and the directory's new
// change time; otherwise, or when the call fails, it is dropped. Gives what
// `change` gives, errno with it.
int ChangeListed(const std::string& dir, const std::string& host, bool adding, const std::function<int()>& change,
                 const struct stat* known = nullptr);

// The name a search shows for the host entry `host` of `dir`. False when the
// directory can't be read (errno tells why).
bool DosNameOf(const std::string& dir, const std::string& host, std::string& dos);

enum class LookupResult { Found, Missing, Ambiguous, Failed };

// Finds the host entry that DOS component `dos` names in `dir`: an exact
// match first, else the one case-insensitive match, else an alias. Several
// case-insensitive matches and none exact is Ambiguous. Failed leaves errno.
// An exact match's status (not following a link) goes into `exact` when given.
LookupResult LookUp(const std::string& dir, std::string_view dos, std::string& host,
                    const struct stat* known = nullptr, struct stat* exact = nullptr);

}  // namespace qv
