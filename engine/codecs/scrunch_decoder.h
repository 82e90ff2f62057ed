// Scrunch decoder: ZIP method 10, run-length coding under an adaptive LZW
// whose full dictionary recycles entries by age.
#pragma once
#include <cstdint>

#include "engine/codec.h"

namespace qv {

inline constexpr uint32_t kUnscrunchWorkSize = 40214;

uint32_t UnscrunchWorkSize();
void UnscrunchInit(uint8_t* work);
// A chunk call (see engine/codec.h); any input and output split is accepted.
// Damaged input ends the stream (result 1); the CRC of the entry tells.
int UnscrunchDecode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                    uint32_t outPos, uint32_t& outCount, uint8_t* work, int final);

}  // namespace qv
