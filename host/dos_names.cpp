#include "host/dos_names.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "host/codepage437.h"

namespace qv {

namespace {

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

}  // namespace

bool IsAscii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

std::string JoinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

std::string HostFromDos(std::string_view dos) {
  if (IsAscii(dos)) return std::string(dos);
  std::string host;
  host.reserve(dos.size());
  for (char ch : dos) {
    auto c = static_cast<uint8_t>(ch);
    AppendUtf8(host, c < 0x80 ? c : Cp437Glyph(c));
  }
  return host;
}

bool HostCanName(std::string_view dosPath) {
  // An ASCII path is spelt alike on the host, so its lengths are its own.
  const bool ascii = IsAscii(dosPath);
  auto hostLength = [&](std::string_view part) { return ascii ? part.size() : HostFromDos(part).size(); };
  size_t start = 0;
  for (size_t k = 0; k <= dosPath.size(); ++k) {
    if (k < dosPath.size() && dosPath[k] != '\\' && dosPath[k] != '/') continue;
    if (hostLength(dosPath.substr(start, k - start)) > NAME_MAX) return false;
    start = k + 1;
  }
  return hostLength(dosPath) < PATH_MAX;
}

bool DosFromHost(std::string_view host, std::string& dos) {
  if (IsAscii(host)) {
    dos = host;
    return true;
  }
  // Only a form that leads back to the same host name is one; bytes that are
  // not UTF-8 and characters outside the code page fail that.
  dos = Cp437FromUtf8(host, '\0');
  return HostFromDos(dos) == host;
}

std::string DosUpper(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool HasWildcard(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return c == '*' || c == '?'; });
}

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

std::string AliasOf(std::string_view host) {
  std::string dos;
  std::string shown = DosFromHost(host, dos) ? DosUpper(dos) : DosUpper(host);
  size_t dot = shown.rfind('.');
  // Plain ASCII name characters only, so the alias reads the same anywhere.
  auto keep = [](char c) { return static_cast<uint8_t>(c) < 0x80 && IsNameChar(static_cast<uint8_t>(c)); };
  std::string prefix, ext;
  for (size_t k = 0; k < shown.size() && k != dot && prefix.size() < 3; ++k) {
    if (keep(shown[k])) prefix += shown[k];
  }
  for (size_t k = dot + 1; dot != std::string::npos && k < shown.size() && ext.size() < 3; ++k) {
    if (keep(shown[k])) ext += shown[k];
  }
  if (prefix.empty()) prefix.push_back('_');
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

bool MatchesDosPattern(std::string_view dosName, std::string_view pattern) {
  std::string name = FcbForm(dosName), pat = FcbForm(pattern);
  for (size_t k = 0; k < 11; ++k) {
    if (pat[k] != '?' && pat[k] != name[k]) return false;
  }
  return true;
}

}  // namespace qv
