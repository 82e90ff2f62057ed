// Method 0 (Stored) as a chunk call, so that stored entries go through the
// same loops as the others: the bytes are copied as they come, and the
// stream ends with the copy of the last chunk. It needs no work area.
#pragma once
#include <cstdint>

namespace qv {

int CopyStored(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out, uint32_t outPos,
               uint32_t& outCount, uint8_t* work, int final);

}  // namespace qv
