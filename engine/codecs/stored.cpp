#include "engine/codecs/stored.h"

#include <algorithm>
#include <cstring>

int CopyStored(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out, uint32_t outPos,
               uint32_t& outCount, uint8_t*, int final) {
  auto count = static_cast<uint16_t>(std::min(inCount, outCount));
  std::memcpy(out + outPos, in + inPos, count);
  const bool all = count == inCount;
  inCount = outCount = count;
  return final && all ? 1 : 0;
}
