// Host directories as DOS sees them, read once and kept while they stay the
// same, and the case-insensitive lookup of one path component.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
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

// Host names filed by their upper-case DOS form; most forms have one name.
// Open addressing over a power of two of slots, each the place of a name
// plus one (0 when free): a look-up costs a mask where a prime-sized table
// costs a division, and probes neighbouring slots, not a list of nodes.
class FoldedNames {
 public:
  struct Name {
    std::string fold;
    std::string host;
    size_t hash;
  };
  void Clear();
  void Add(std::string fold, std::string host);
  // Removes the name `host` of that form; false when it is not there.
  bool Remove(const std::string& fold, const std::string& host);
  // Calls f(host) for each name of that form.
  template <class F>
  void Each(const std::string& fold, F f) const {
    if (slots_.empty()) return;
    const size_t hash = Hash(fold);
    for (size_t at = hash & Mask(); slots_[at] != 0; at = (at + 1) & Mask()) {
      const Name& n = names_[slots_[at] - 1];
      if (n.hash == hash && n.fold == fold) f(n.host);
    }
  }
  size_t Count(const std::string& fold) const;
  const std::vector<Name>& names() const { return names_; }

 private:
  static size_t Hash(const std::string& fold) { return std::hash<std::string>{}(fold); }
  size_t Mask() const { return slots_.size() - 1; }
  // The slot that holds name number `index`.
  size_t SlotOf(size_t index) const;
  void Grow();
  std::vector<uint32_t> slots_;
  std::vector<Name> names_;
};

// A host directory as DOS sees it. "." and ".." are left out. A tree and a
// hash, so that a name added to or removed from a large directory costs no
// move of the rest, and a name is looked up without comparing along a path.
struct DirListing {
  std::set<DirName, ByDosName> names;  // in the order searches give them
  FoldedNames folded;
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
