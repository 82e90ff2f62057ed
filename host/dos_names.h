// DOS names over host names: code page 437 against UTF-8, the 8.3 rules,
// short aliases for the names DOS can't show, and wildcard matching.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// dir/name; an empty dir is the current directory.
std::string JoinPath(const std::string& dir, std::string_view name);

// Most names are ASCII, which both sides spell alike.
bool IsAscii(std::string_view name);

// Host (UTF-8) spelling of a DOS name.
std::string HostFromDos(std::string_view dos);

// True when the host can take the DOS path ("\" or "/" separated) as it
// stands: no component longer than a host name may be, and the whole shorter
// than a host path may be.
bool HostCanName(std::string_view dosPath);

// DOS spelling of a host name; false when the name has no code page 437 form.
bool DosFromHost(std::string_view host, std::string& dos);

// DOS upper case: a to z only, as the system compares names.
std::string DosUpper(std::string_view name);

// A character DOS refuses in any name (wildcards aside): controls, " < > |.
inline bool IsRefusedChar(uint8_t c) { return c < 0x20 || c == '"' || c == '<' || c == '>' || c == '|'; }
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

}  // namespace qv
