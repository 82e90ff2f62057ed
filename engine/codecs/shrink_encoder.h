// Shrink encoder: ZIP method 1, dynamic LZW with 9- to 13-bit codes.
#pragma once
#include <cstdint>

#include "engine/codec.h"

namespace qv {

inline constexpr uint32_t kShrinkWorkSize = 49170;

uint32_t ShrinkWorkSize();
void ShrinkInit(uint8_t* work);
// A chunk call (see engine/codec.h); the output room must be at least 7 bytes.
int ShrinkEncode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out, uint32_t outPos,
                 uint32_t& outCount, uint8_t* work, int final);

}  // namespace qv
