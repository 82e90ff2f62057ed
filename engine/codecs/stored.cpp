/*
 * Copies a chunk of input straight to the output, as far as both buffers reach, and reports how
 * much of each was used.
 */
#include "engine/codecs/stored.h"

#include <algorithm>
#include <cstring>

#include "engine/codec.h"

namespace qv {

int CopyStored(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out, uint32_t outPos,
               uint32_t& outCount, uint8_t*, int final) {
  const ChunkBuffers buffers(in, inPos, inCount, out, outPos, outCount);
  const auto offered = static_cast<size_t>(buffers.inEnd - buffers.inStart);
  const size_t count = std::min(offered, static_cast<size_t>(buffers.outEnd - buffers.outStart));
  // An empty piece may come without a buffer at all.
  if (count > 0) std::memcpy(buffers.outStart, buffers.inStart, count);
  buffers.Report(buffers.inStart + count, buffers.outStart + count, inCount, outCount);
  // Output room may run out first, so a final chunk ends the stream only once all of it is copied.
  return final && count == offered ? 1 : 0;
}

}  // namespace qv
