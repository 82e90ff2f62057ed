/*
 * Runs a chunked codec over a whole input in pieces and returns the joined output. RunCodec
 * prepares the work area once, and DriveChunks passes it to each call, since the codec's state
 * lives there between calls. Each call gets fresh buffers, and its counts and guard bytes are
 * checked before its output is used. A broken rule adds a test failure and returns the output so
 * far.
 */
#include "tests/codec_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace qvtest {
namespace {

constexpr size_t kGuard = 16;
constexpr uint8_t kCanary = 0xA5;

bool CanariesHold(const Bytes& buffer, size_t pad, size_t room) {
  return std::all_of(buffer.begin(), buffer.begin() + pad, [](uint8_t b) { return b == kCanary; }) &&
         std::all_of(buffer.begin() + pad + room, buffer.end(), [](uint8_t b) { return b == kCanary; });
}

}  // namespace

Bytes DriveChunks(CodecChunk chunk, uint8_t* work, const Bytes& data, ChunkSplit split, ChunkRules rules) {
  std::mt19937 random(split.seed);
  auto draw = [&](size_t low, size_t high) {
    // Seed 0 gives the largest sizes each time. The second test keeps the distribution from
    // getting an empty range.
    if (split.seed == 0 || high <= low) return high;
    return std::uniform_int_distribution<size_t>(low, high)(random);
  };
  Bytes out;
  size_t at = 0;
  for (size_t calls = 0;; ++calls) {
    // Becomes 0 once all input is taken, so later calls can drain the output.
    const size_t n = std::min(draw(1, split.inPiece), data.size() - at);
    const size_t room = draw(rules.minRoom, split.room);
    // Changing nonzero offsets show up a codec that ignores the positions it is given.
    const size_t inPad = 1 + calls % 7, outPad = 1 + calls % 5;
    Bytes piece(inPad, 0);
    piece.insert(piece.end(), data.begin() + static_cast<ptrdiff_t>(at),
                 data.begin() + static_cast<ptrdiff_t>(at + n));
    Bytes buffer(outPad + room + kGuard, kCanary);
    uint32_t inCount = static_cast<uint32_t>(n), outCount = static_cast<uint32_t>(room);
    const int final = at + n == data.size();
    const int done = chunk(piece.data(), static_cast<uint32_t>(inPad), inCount, buffer.data(),
                           static_cast<uint32_t>(outPad), outCount, work, final);
    // Must come first, as the append below trusts outCount.
    if (inCount > n || outCount > room) {
      ADD_FAILURE() << "call " << calls << " took " << inCount << " of " << n << " bytes and wrote "
                    << outCount << " into " << room;
      return out;
    }
    if (!CanariesHold(buffer, outPad, room)) {
      ADD_FAILURE() << "call " << calls << " wrote outside its room";
      return out;
    }
    out.insert(out.end(), buffer.begin() + static_cast<ptrdiff_t>(outPad),
               buffer.begin() + static_cast<ptrdiff_t>(outPad + outCount));
    at += inCount;
    if (done == 1) return out;
    // Input may be left over if too little room remains: with minRoom 4 and room 10, writing 7 is
    // accepted, writing 6 is not.
    if (!rules.mayStopEarly && !final && inCount < n && room - outCount >= rules.minRoom) {
      ADD_FAILURE() << "call " << calls << " stopped with input and room left";
      return out;
    }
    // Every call gets fresh input and room, so one that does nothing never ends.
    if (inCount == 0 && outCount == 0) {
      ADD_FAILURE() << "call " << calls << " made no progress at input " << at;
      return out;
    }
  }
}

Bytes RunCodec(CodecWorkSize size, CodecInit init, CodecChunk chunk, const Bytes& data, ChunkSplit split,
               ChunkRules rules) {
  std::vector<uint8_t> work(size());
  init(work.data());
  return DriveChunks(chunk, work.data(), data, split, rules);
}

}  // namespace qvtest
