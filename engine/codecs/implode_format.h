// Method 6 (Imploded): what the encoder and the decoder both hold to.
//
// Three Shannon-Fano codes (literals, match lengths, distance ranges), each
// sent as a description: one byte (bytes that follow - 1), then one byte per
// run of up to 16 equal code lengths, (run - 1) * 16 + (length - 1). Codes are
// assigned from the longest lengths up.
#pragma once
#include <cstdint>

namespace qv {

inline constexpr uint16_t kImplodeLiterals = 256;
inline constexpr uint16_t kImplodeLengths = 64;
inline constexpr uint16_t kImplodeDistances = 64;
inline constexpr uint8_t kImplodeLongestCode = 16;
inline constexpr uint8_t kImplodeLongestDistanceCode = 8;
// Raw low distance bits before the distance range's code: 7 with the 8 KB
// window, 6 with the 4 KB one.
inline constexpr unsigned kImplodeLowBitsLarge = 7;
inline constexpr unsigned kImplodeLowBitsSmall = 6;
// The last length symbol is followed by a byte that adds to it.
inline constexpr uint16_t kImplodeLongLength = 63;
inline constexpr uint16_t kImplodeHistory = 8192;

}  // namespace qv
