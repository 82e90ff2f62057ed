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
  listing.folded.Clear();
  for (std::string& e : entries) {
    std::string fold = FoldOf(e);
    listing.folded.Add(std::move(fold), std::move(e));
  }
  entries.clear();
}

// Gives the names of a listing filed by their DOS form the DOS names that
// searches show.
void ShowListing(DirListing& listing) {
  listing.names.clear();
  for (const FoldedNames::Name& n : listing.folded.names()) {
    listing.names.insert({n.host, ShownName(n.host, n.fold, listing.folded.Count(n.fold))});
  }
}

// The host names of a listing whose upper-case DOS form is `fold`.
std::vector<std::string> FoldedAs(const DirListing& listing, const std::string& fold) {
  std::vector<std::string> group;
  listing.folded.Each(fold, [&](const std::string& host) { group.push_back(host); });
  return group;
}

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
  std::string fold = FoldOf(host);
  if (!shown) {
    if (!adding) return listing.folded.Remove(fold, host);
    bool present = false;
    listing.folded.Each(fold, [&](const std::string& h) { present = present || h == host; });
    if (present) return false;
    listing.folded.Add(std::move(fold), host);
    return true;
  }
  std::vector<std::string> group = FoldedAs(listing, fold);
  const auto at = std::find(group.begin(), group.end(), host);
  if ((at != group.end()) == adding) return false;
  ShowGroup(listing, group, fold, false);
  if (adding) {
    listing.folded.Add(fold, host);
    group.push_back(host);
  } else {
    listing.folded.Remove(fold, host);
    group.erase(at);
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
  timespec changed{};
  DirListing listing{};
  bool built = false;  // filed by DOS form
  bool shown = false;  // DOS names made
  std::vector<std::string> bare{};  // host names while not filed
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
  listing.folded.Each(want, [&](const std::string& host) { m.Add(host); });
  if (m.count == 0 && want.find('~') != std::string::npos) {
    auto [from, to] = listing.names.equal_range(want);
    for (auto it = from; it != to; ++it) m.Add(it->host);
  }
  return m;
}

// Whether `want` is the upper-case DOS form of `host`. An ASCII name is its
// own DOS form, so one of another length is not it.
bool FoldsTo(const std::string& host, const std::string& want) {
  return (!IsAscii(host) || host.size() == want.size()) && FoldOf(host) == want;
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
    it = kept.insert(kept.end(), KeptListing{});
  }
  *it = KeptListing{.dev = st.st_dev, .ino = st.st_ino};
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

void FoldedNames::Clear() {
  slots_.clear();
  names_.clear();
}

size_t FoldedNames::Count(const std::string& fold) const {
  size_t count = 0;
  Each(fold, [&](const std::string&) { ++count; });
  return count;
}

size_t FoldedNames::SlotOf(size_t index) const {
  size_t at = names_[index].hash & Mask();
  while (slots_[at] != index + 1) at = (at + 1) & Mask();
  return at;
}

// Keeps at least half the slots free, so that probes stay short.
void FoldedNames::Grow() {
  if (2 * (names_.size() + 1) <= slots_.size()) return;
  slots_.assign(std::max<size_t>(16, 2 * slots_.size()), 0);
  for (size_t i = 0; i < names_.size(); ++i) {
    size_t at = names_[i].hash & Mask();
    while (slots_[at] != 0) at = (at + 1) & Mask();
    slots_[at] = static_cast<uint32_t>(i + 1);
  }
}

void FoldedNames::Add(std::string fold, std::string host) {
  Grow();
  const size_t hash = Hash(fold);
  size_t at = hash & Mask();
  while (slots_[at] != 0) at = (at + 1) & Mask();
  names_.push_back({std::move(fold), std::move(host), hash});
  slots_[at] = static_cast<uint32_t>(names_.size());
}

bool FoldedNames::Remove(const std::string& fold, const std::string& host) {
  if (slots_.empty()) return false;
  const size_t hash = Hash(fold);
  size_t at = hash & Mask();
  for (; slots_[at] != 0; at = (at + 1) & Mask()) {
    const Name& n = names_[slots_[at] - 1];
    if (n.hash == hash && n.fold == fold && n.host == host) break;
  }
  if (slots_[at] == 0) return false;
  const size_t index = slots_[at] - 1;
  // The slots after it that its place cut off from their home move up.
  for (size_t next = (at + 1) & Mask(); slots_[next] != 0; next = (next + 1) & Mask()) {
    const size_t home = names_[slots_[next] - 1].hash & Mask();
    const bool reachable = at <= next ? (home > at && home <= next) : (home > at || home <= next);
    if (reachable) continue;
    slots_[at] = slots_[next];
    at = next;
  }
  slots_[at] = 0;
  // The last name takes the place of the one removed.
  const size_t last = names_.size() - 1;
  if (index != last) {
    slots_[SlotOf(last)] = static_cast<uint32_t>(index + 1);
    names_[index] = std::move(names_[last]);
  }
  names_.pop_back();
  return true;
}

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
  dos = ShownName(host, fold, it->listing.folded.Count(fold));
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
