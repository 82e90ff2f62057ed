/*
 * Converts names between DOS code page 437 and the host's UTF-8, and finds the host file that a
 * DOS name stands for. ListDosNames gives an entry its own upper-case 8.3 form, or an alias from
 * AliasOf where that form is missing or shared. LookUp tries the exact spelling first, then a
 * comparison that ignores ASCII case, and last the aliases. Aliases are stored nowhere but
 * computed again from the host name, so changing AliasOf changes which names LookUp accepts.
 */
#include "host/QVNAMES.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace {

// Unicode of the code page 437 bytes 80h to FFh.
constexpr char16_t kHighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Three bytes are the longest form written, so c must be below 10000h; the largest value in
// kHighHalf is 25A0h. For example C7h becomes C3 87.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 character at text[i] and steps past it; false when the
// bytes there are not UTF-8.
bool NextUtf8(std::string_view text, size_t& i, char32_t& c) {
  auto lead = static_cast<uint8_t>(text[i]);
  // Continuation bytes and the leads C0h and C1h, which could only start overlong forms, give -1,
  // as do leads from F5h up.
  int more = lead < 0x80 ? 0 : lead >= 0xF5 ? -1 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
  if (more < 0 || i + more >= text.size()) return false;
  // The mask keeps the lead's payload bits: 1Fh, 0Fh or 07h for one, two or three following bytes.
  char32_t value = more == 0 ? lead : lead & (0x3F >> more);
  for (int k = 1; k <= more; ++k) {
    auto next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  c = value;
  i += more + 1;
  return true;
}

// Lower-case ASCII is refused, so callers pass names through DosUpper first. The dot is refused
// too, which is how IsValid83 rejects a second one.
bool IsNameChar(uint8_t c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The fixed 11-character form of a name or pattern: base and extension
// padded with blanks, "*" (patterns) spread to "?" over the rest of its part.
std::string FcbForm(std::string_view name) {
  std::string form(11, ' ');
  size_t dot = name.find('.');
  std::string_view parts[2] = {name.substr(0, dot),
                               dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1)};
  const size_t start[2] = {0, 8}, width[2] = {8, 3};
  for (int p = 0; p < 2; ++p) {
    for (size_t k = 0; k < width[p] && k < parts[p].size(); ++k) {
      if (parts[p][k] == '*') {
        std::fill(form.begin() + static_cast<long>(start[p] + k),
                  form.begin() + static_cast<long>(start[p] + width[p]), '?');
        break;
      }
      form[start[p] + k] = parts[p][k];
    }
  }
  return DosUpper(form);
}

bool ReadDirectory(const std::string& dir, std::vector<std::string>& entries) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  // readdir returns null both at the end and on an error; only errno tells them apart.
  errno = 0;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") entries.emplace_back(n);
  }
  // closedir may change errno, so the readdir result is saved and put back for the caller.
  int err = errno;
  closedir(d);
  errno = err;
  return err == 0;
}

}  // namespace

std::string JoinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

std::string HostFromDos(std::string_view dos) {
  std::string host;
  host.reserve(dos.size());
  for (char ch : dos) {
    auto c = static_cast<uint8_t>(ch);
    AppendUtf8(host, c < 0x80 ? c : kHighHalf[c - 0x80]);
  }
  return host;
}

// Fails on the first character that is not UTF-8 or has no code page 437 byte, leaving the part
// converted so far in dos. U+00E9 is entry 2 of the table and gives 82h.
bool DosFromHost(std::string_view host, std::string& dos) {
  dos.clear();
  size_t i = 0;
  while (i < host.size()) {
    char32_t c;
    if (!NextUtf8(host, i, c)) return false;
    if (c < 0x80) {
      dos += static_cast<char>(c);
      continue;
    }
    const char16_t* hit = std::find(std::begin(kHighHalf), std::end(kHighHalf), c);
    if (hit == std::end(kHighHalf)) return false;
    dos += static_cast<char>(0x80 + (hit - kHighHalf));
  }
  return true;
}

// Only ASCII letters are folded; accented code page 437 letters stay as they are, so names
// differing in their case remain different.
std::string DosUpper(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool IsRefusedChar(uint8_t c) {
  return c < 0x20 || c == '"' || c == '<' || c == '>' || c == '|';
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// Expects a name already in upper case. "A" passes, but "A." fails for its empty extension and
// ".A" for its empty base.
bool IsValid83(std::string_view upper) {
  size_t dot = upper.find('.');
  std::string_view base = upper.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : upper.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  auto valid = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return IsNameChar(static_cast<uint8_t>(c)); });
  };
  return valid(base) && valid(ext);
}

// Three characters, "~" and four digits fill the eight of the base: "my long name.text" gives
// "MYL~", four digits and ".TEX". The hash takes the host bytes before case folding, so names that
// differ only in case normally get different digits. Two names can still share an alias.
std::string AliasOf(std::string_view host) {
  std::string dos;
  std::string shown = DosFromHost(host, dos) ? DosUpper(dos) : DosUpper(host);
  size_t dot = shown.rfind('.');
  std::string prefix, ext;
  for (size_t k = 0; k < shown.size() && k != dot && prefix.size() < 3; ++k) {
    if (IsNameChar(static_cast<uint8_t>(shown[k])) && static_cast<uint8_t>(shown[k]) < 0x80) prefix += shown[k];
  }
  if (dot != std::string::npos) {
    for (size_t k = dot + 1; k < shown.size() && ext.size() < 3; ++k) {
      if (IsNameChar(static_cast<uint8_t>(shown[k])) && static_cast<uint8_t>(shown[k]) < 0x80) ext += shown[k];
    }
  }
  // Reached by names such as ".profile", where nothing stands before the last dot.
  if (prefix.empty()) prefix = "_";
  // FNV-1a over the host bytes, shown as four base-36 digits.
  uint32_t hash = 2166136261u;
  for (char c : host) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  hash %= 36u * 36u * 36u * 36u;
  std::string digits(4, '0');
  for (int k = 3; k >= 0; --k, hash /= 36) digits[k] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[hash % 36];
  std::string alias = prefix + "~" + digits;
  if (!ext.empty()) alias += "." + ext;
  return alias;
}

// Blanks of the padding count as characters, so "A?" matches "A", while "*" without a dot matches
// only names that have no extension.
bool MatchesDosPattern(std::string_view dosName, std::string_view pattern) {
  std::string name = FcbForm(dosName), pat = FcbForm(pattern);
  for (size_t k = 0; k < 11; ++k) {
    if (pat[k] != '?' && pat[k] != name[k]) return false;
  }
  return true;
}

bool ListDosNames(const std::string& dir, std::vector<DirName>& names) {
  std::vector<std::string> entries;
  if (!ReadDirectory(dir, entries)) return false;
  // Names equal but for case share their DOS form; only an exact upper-case
  // spelling keeps it, the others get aliases, so each stays reachable.
  std::vector<std::string> upper(entries.size());
  std::map<std::string, int> sharing;
  for (size_t k = 0; k < entries.size(); ++k) {
    std::string dos;
    // An empty upper[k] marks an entry with no valid 8.3 form, which later gets an alias.
    if (DosFromHost(entries[k], dos) && IsValid83(DosUpper(dos))) {
      upper[k] = DosUpper(dos);
      ++sharing[upper[k]];
    }
  }
  names.clear();
  for (size_t k = 0; k < entries.size(); ++k) {
    // With "README" and "readme" present, the first keeps README and the second gets an alias;
    // with "Readme" and "readme" both get aliases.
    bool own = !upper[k].empty() && (sharing[upper[k]] == 1 || upper[k] == entries[k]);
    names.push_back({entries[k], own ? upper[k] : AliasOf(entries[k])});
  }
  std::sort(names.begin(), names.end(), [](const DirName& a, const DirName& b) { return a.dos < b.dos; });
  return true;
}

LookupResult LookUp(const std::string& dir, std::string_view dos, std::string& host) {
  std::string exact = HostFromDos(dos);
  struct stat st;
  // lstat doesn't follow links, so a link whose target is gone still counts as found.
  if (lstat(JoinPath(dir, exact).c_str(), &st) == 0) {
    host = exact;
    return LookupResult::Found;
  }
  // Only a missing name is worth searching for under another spelling; other errors end the
  // lookup.
  if (errno != ENOENT) return LookupResult::Failed;
  std::vector<std::string> entries;
  if (!ReadDirectory(dir, entries)) return LookupResult::Failed;
  std::string want = DosUpper(dos);
  int matches = 0;
  for (const std::string& e : entries) {
    std::string form;
    // No 8.3 check is made here, so a long host name is also found by its full spelling in any
    // ASCII case.
    if (DosFromHost(e, form) && DosUpper(form) == want) {
      host = e;
      ++matches;
    }
  }
  // Every alias contains "~", so other names skip this second reading of the directory.
  if (matches == 0 && want.find('~') != std::string::npos) {
    std::vector<DirName> names;
    if (!ListDosNames(dir, names)) return LookupResult::Failed;
    for (const DirName& n : names) {
      if (n.dos == want) {
        host = n.host;
        ++matches;
      }
    }
  }
  // host then holds the last match seen, so callers must go by the result and not by host.
  if (matches > 1) return LookupResult::Ambiguous;
  return matches == 1 ? LookupResult::Found : LookupResult::Missing;
}
