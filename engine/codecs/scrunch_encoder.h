// Scrunch encoder: ZIP method 10, run-length coding under an adaptive LZW
// whose full dictionary recycles codes by age.
#pragma once
#include <cstdint>

#include "engine/codec.h"

namespace qv {

inline constexpr uint32_t kScrunchWorkSize = 56607;

uint32_t ScrunchWorkSize();
void ScrunchInit(uint8_t* work);
// A chunk call (see engine/codec.h); a call with less than 3 bytes of output room
// (4 for the end) makes no progress.
int ScrunchEncode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                  uint32_t outPos, uint32_t& outCount, uint8_t* work, int final);

}  // namespace qv
