// The Shrink stream (ZIP method 1), as both directions read it.
//
// Codes 0..255 are the bytes, 256 is the control code (256,1 widens the codes
// by a bit, 256,2 frees every string that no other string extends), and
// 257..8191 name strings, each a (prefix code, suffix byte) pair. Codes start
// 9 bits wide and grow to 13. There is no end code: the stream ends with the
// last code's partial byte.
#pragma once
#include <cstdint>

namespace qv {

namespace shrinkformat {

inline constexpr uint16_t kControl = 256;
inline constexpr uint16_t kWiden = 1;  // after kControl
inline constexpr uint16_t kClear = 2;  // after kControl
inline constexpr uint16_t kFirstString = 257;
inline constexpr uint16_t kCodes = 8192;  // also the end of the free list
inline constexpr uint32_t kFirstWidth = 9;
inline constexpr uint32_t kLastWidth = 13;

}  // namespace shrinkformat

}  // namespace qv
