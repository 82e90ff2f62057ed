// Method 12 (Mashed) decoder; the format is in mash_format.h.
#pragma once
#include <cstdint>

#include "engine/codec.h"

namespace qv {

uint32_t UnmashWorkSize();
void UnmashInit(uint8_t* work);
int UnmashDecode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                 uint32_t outPos, uint32_t& outCount, uint8_t* work, int final);

}  // namespace qv
