// Method 12 (Mashed) encoder: plain LZW, 9 growing to 10 bits, the whole
// dictionary cleared with code 256 when it is full. Codes go out in groups of
// eight that fill n bytes; the unfinished group is carried between calls.
#pragma once
#include <cstdint>

#include "engine/codec.h"

namespace qv {

uint32_t MashWorkSize();
void MashInit(uint8_t* work);
int MashEncode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
               uint32_t outPos, uint32_t& outCount, uint8_t* work, int final);

}  // namespace qv
