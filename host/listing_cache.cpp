#include "host/listing_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "host/dos_internal.h"
#include "host/dos_names.h"

namespace qv {

namespace {

// The upper-case DOS form of a host name, or "" when it has none.
std::string FoldOf(const std::string& host) {
  std::string dos;
  return DosFromHost(host, dos) ? DosUpper(dos) : std::string();
}

// Names equal but for case share their DOS form; only an exact upper-case
// spelling keeps it, the others get aliases, so each stays reachable.
std::string ShownName(const std::string& host, const std::string& fold, size_t sharing) {
  const bool own = !fold.empty() && IsValid83(fold) && (sharing == 1 || fold == host);
  return own ? fold : AliasOf(host);
}

// Files `entries`, the host names of a directory, by their DOS form.
void FoldListing(std::vector<std::string>& entries, DirListing& listing) {
  listing.folded.clear();
  for (std::string& e : entries) listing.folded.emplace(FoldOf(e), std::move(e));
  entries.clear();
}

// Gives the names of a listing filed by their DOS form the DOS names that
// searches show.
void ShowListing(DirListing& listing) {
  listing.names.clear();
  // Names of one DOS form are neighbours in the hash.
  for (auto group = listing.folded.begin(); group != listing.folded.end();) {
    const auto end = listing.folded.equal_range(group->first).second;
    const auto sharing = static_cast<size_t>(std::distance(group, end));
    for (auto it = group; it != end; ++it) listing.names.insert({it->second, ShownName(it->second, it->first, sharing)});
    group = end;
  }
}

// The host names of a listing whose upper-case DOS form is `fold`.
auto FoldedAs(const DirListing& listing, const std::string& fold) { return listing.folded.equal_range(fold); }

// Drops the DOS names that a group of names equal but for case show, or
// puts them back, as the group's size gives them.
void ShowGroup(DirListing& listing, const std::vector<std::string>& group, const std::string& fold, bool showing) {
  for (const std::string& host : group) {
    DirName name{host, ShownName(host, fold, group.size())};
    if (showing) {
      listing.names.insert(std::move(name));
    } else {
      listing.names.erase(name);
    }
  }
}

// Adds `host` to a listing or removes it, to its DOS names too when they
// are `shown`; false when the listing did not have it as it should.
bool PatchListing(DirListing& listing, const std::string& host, bool adding, bool shown) {
  const std::string fold = FoldOf(host);
  auto [first, last] = FoldedAs(listing, fold);
  const auto at = std::find_if(first, last, [&](const auto& e) { return e.second == host; });
  const bool present = at != last;
  if (present == adding) return false;
  if (!shown) {
    if (adding) {
      listing.folded.emplace(fold, host);
    } else {
      listing.folded.erase(at);
    }
    return true;
  }
  std::vector<std::string> group;
  for (auto it = first; it != last; ++it) group.push_back(it->second);
  ShowGroup(listing, group, fold, false);
  if (adding) {
    listing.folded.emplace(fold, host);
    group.push_back(host);
  } else {
    listing.folded.erase(at);
    group.erase(std::find(group.begin(), group.end(), host));
  }
  ShowGroup(listing, group, fold, true);
  return true;
}

// A directory's names are kept bare until something needs them as DOS
// sees them: telling that one name is missing takes one pass over them,
// where filing them by DOS form costs far more. Once the passes add up to
// about what that costs, they are filed; their DOS names, which only
// searches and aliases need, are made when first needed.
constexpr unsigned kPassesBeforeBuild = 8;

struct KeptListing {
  dev_t dev;
  ino_t ino;
  timespec changed;
  DirListing listing;
  bool built = false;  // filed by DOS form
  bool shown = false;  // DOS names made
  std::vector<std::string> bare;  // host names while not filed
  unsigned passes = 0;
};
std::vector<KeptListing> kept;
constexpr size_t kKeptListings = 8;

bool DirStat(const std::string& dir, struct stat& st, const struct stat* known = nullptr) {
  if (known) {
    st = *known;
    return true;
  }
  return HostStatus(dir.empty() ? "." : dir.c_str(), true, st) == 0;
}

std::vector<KeptListing>::iterator FindKept(const struct stat& st) {
  return std::find_if(kept.begin(), kept.end(),
                      [&](const KeptListing& k) { return k.dev == st.st_dev && k.ino == st.st_ino; });
}

bool Holds(const KeptListing& k, const struct stat& st) {
  return k.changed.tv_sec == st.st_ctim.tv_sec && k.changed.tv_nsec == st.st_ctim.tv_nsec;
}

// The kept listing of `dir` when it still holds; one that no longer does is
// dropped.
std::vector<KeptListing>::iterator FindHeldListing(const std::string& dir, const struct stat* known) {
  struct stat st;
  if (!DirStat(dir, st, known)) return kept.end();
  auto it = FindKept(st);
  if (it == kept.end() || Holds(*it, st)) return it;
  kept.erase(it);
  return kept.end();
}

// The host names that the upper-case DOS name `want` may mean in a listing:
// those of that form, else, for a name with "~", those it is the alias of.
struct Matches {
  size_t count = 0;
  const std::string* first = nullptr;
  void Add(const std::string& host) {
    if (count++ == 0) first = &host;
  }
};

Matches Matching(const DirListing& listing, const std::string& want) {
  Matches m;
  auto [first, last] = FoldedAs(listing, want);
  for (auto it = first; it != last; ++it) m.Add(it->second);
  if (m.count == 0 && want.find('~') != std::string::npos) {
    auto [from, to] = listing.names.equal_range(want);
    for (auto it = from; it != to; ++it) m.Add(it->host);
  }
  return m;
}

// Whether `want` is the upper-case DOS form of `host`. An ASCII name is its
// own DOS form, so one of another length is not it.
bool FoldsTo(const std::string& host, const std::string& want) {
  const bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  return (!ascii || host.size() == want.size()) && FoldOf(host) == want;
}

void Build(KeptListing& k) {
  if (k.built) return;
  FoldListing(k.bare, k.listing);
  k.built = true;
}

void Show(KeptListing& k) {
  Build(k);
  if (k.shown) return;
  ShowListing(k.listing);
  k.shown = true;
}

// Counts a pass over the bare names of `k`; false when the passes have
// added up and the listing is built instead.
bool BarePass(KeptListing& k) {
  if (k.built || ++k.passes >= kPassesBeforeBuild) {
    Build(k);
    return false;
  }
  return true;
}

Matches MatchingIn(KeptListing& k, const std::string& want) {
  // Aliases are told by the DOS names only.
  if (want.find('~') != std::string::npos) Show(k);
  if (!BarePass(k)) return Matching(k.listing, want);
  Matches m;
  for (const std::string& host : k.bare) {
    if (FoldsTo(host, want)) m.Add(host);
  }
  return m;
}

bool Patch(KeptListing& k, const std::string& host, bool adding) {
  if (!BarePass(k)) return PatchListing(k.listing, host, adding, k.shown);
  const auto at = std::find(k.bare.begin(), k.bare.end(), host);
  if ((at != k.bare.end()) == adding) return false;
  if (adding) {
    k.bare.push_back(host);
  } else {
    *at = std::move(k.bare.back());
    k.bare.pop_back();
  }
  return true;
}

// The kept names of `dir`, read again when they no longer hold; end() when
// the directory can't be read (errno tells why).
std::vector<KeptListing>::iterator KeptNames(const std::string& dir, const struct stat* known) {
  // The time is taken before the names, so that a change while they are
  // read shows at the next call.
  struct stat st;
  if (!DirStat(dir, st, known)) return kept.end();
  auto it = FindKept(st);
  if (it != kept.end() && Holds(*it, st)) return it;
  if (it == kept.end()) {
    if (kept.size() >= kKeptListings) kept.erase(kept.begin());
    it = kept.insert(kept.end(), {st.st_dev, st.st_ino, {}, {}, false, false, {}, 0});
  }
  it->listing = {};
  it->built = false;
  it->shown = false;
  it->bare.clear();
  it->passes = 0;
  if (!HostReadDir(dir, it->bare)) {
    int err = errno;
    kept.erase(it);
    errno = err;
    return kept.end();
  }
  it->changed = st.st_ctim;
  return it;
}

}  // namespace

const DirListing* ListDirectory(const std::string& dir, const struct stat* known) {
  const auto it = KeptNames(dir, known);
  if (it == kept.end()) return nullptr;
  Show(*it);
  return &it->listing;
}

void ForgetListings() { kept.clear(); }

int ChangeListed(const std::string& dir, const std::string& host, bool adding, const std::function<int()>& change,
                 const struct stat* known) {
  auto it = FindHeldListing(dir, known);
  const int rc = change();
  const int err = errno;
  struct stat st;
  if (it != kept.end() && (rc < 0 || !Patch(*it, host, adding) || !DirStat(dir, st))) {
    kept.erase(it);
  } else if (it != kept.end()) {
    it->changed = st.st_ctim;
  }
  errno = err;
  return rc;
}

bool DosNameOf(const std::string& dir, const std::string& host, std::string& dos) {
  const std::string fold = FoldOf(host);
  // An exact upper-case 8.3 spelling is its own name whatever else is there.
  if (fold == host && IsValid83(fold)) {
    dos = fold;
    return true;
  }
  const auto it = KeptNames(dir, nullptr);
  if (it == kept.end()) return false;
  Build(*it);
  auto [first, last] = FoldedAs(it->listing, fold);
  dos = ShownName(host, fold, static_cast<size_t>(std::distance(first, last)));
  return true;
}

LookupResult LookUp(const std::string& dir, std::string_view dos, std::string& host, const struct stat* known,
                    struct stat* exactStat) {
  const std::string want = DosUpper(dos);
  // A listing that still holds has every name the directory has but "."
  // and "..": a name it lacks is there in no spelling, and the kernel need
  // not be asked.
  if (known && want != "." && want != "..") {
    auto held = FindKept(*known);
    if (held != kept.end() && Holds(*held, *known) && MatchingIn(*held, want).count == 0) {
      return LookupResult::Missing;
    }
  }
  std::string exact = HostFromDos(dos);
  struct stat st;
  if (HostStatus(JoinPath(dir, exact).c_str(), false, st) == 0) {
    if (exactStat) *exactStat = st;
    host = exact;
    return LookupResult::Found;
  }
  if (errno != ENOENT) return LookupResult::Failed;
  const auto names = KeptNames(dir, known);
  if (names == kept.end()) return LookupResult::Failed;
  const Matches matches = MatchingIn(*names, want);
  if (matches.count > 1) return LookupResult::Ambiguous;
  if (matches.count == 0) return LookupResult::Missing;
  host = *matches.first;
  return LookupResult::Found;
}

}  // namespace qv
