// Method 12 (Mashed): LZW in the block layout of Unix compress, without its
// header. Codes start at 9 bits and grow to 10; while the width is n, eight
// codes fill a block of n bytes, and a width change or a clear moves on to
// the next block. 256 clears the dictionary; the stream has no end code.
#pragma once
#include <cstdint>

namespace qv {

constexpr uint16_t kMashMinWidth = 9;
constexpr uint16_t kMashMaxWidth = 10;
constexpr uint16_t kMashCodeLimit = 1u << kMashMaxWidth;  // codes 0 .. 1,023
constexpr uint16_t kMashClear = 256;
constexpr uint16_t kMashFirstCode = 257;  // the first string's code after a start or a clear

}  // namespace qv
