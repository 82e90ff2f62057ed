// Code page 437, the character set of every DOS text, against the host's
// Unicode (UTF-8) texts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// The character a code page 437 byte shows as, control bytes included.
char32_t Cp437Glyph(uint8_t byte);

// Appends a character below U+10000 in UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// Code page 437 form of a UTF-8 text. A character that code page 437 lacks
// becomes `unmappable`; bytes that are not UTF-8 are kept as they are.
std::string Cp437FromUtf8(std::string_view text, char unmappable);

}  // namespace qv
