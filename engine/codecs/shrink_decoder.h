// Unshrink decoder: ZIP method 1.
#pragma once
#include <cstdint>

#include "engine/codec.h"

namespace qv {

inline constexpr uint32_t kUnshrinkWorkSize = 32792;

uint32_t UnshrinkWorkSize();
void UnshrinkInit(uint8_t* work);
// A chunk call (see engine/codec.h). Invalid data end the stream: all input is
// taken and the result is 1, so the CRC check of the caller finds it.
int UnshrinkDecode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out, uint32_t outPos,
                   uint32_t& outCount, uint8_t* work, int final);

}  // namespace qv
