// The one calling protocol of every encoder and decoder.
//
// A stream is a size query, a set-up on a caller-owned work area of that size,
// then chunk calls until one returns 1. A chunk call works on
//   in + inPos  .. with *inCount bytes available (returned: bytes consumed)
//   out + outPos .. with *outCount bytes of room  (returned: bytes written)
// and keeps every bit of its state in the work area, so any split of the
// input and of the output room gives the same stream. final is 1 when the
// bytes handed over include the last of the stream. Only the low 16 bits of
// positions and counts matter: one call never sees more than 64 KB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

namespace qv {

using CodecWorkSize = uint32_t (*)();
using CodecInit = void (*)(uint8_t* work);
using CodecChunk = int (*)(const uint8_t* in, uint32_t inPos, uint32_t& inCount,
                           uint8_t* out, uint32_t outPos, uint32_t& outCount,
                           uint8_t* work, int final);

// Each codec's state struct must fit the work area its size query names.
#define QV_CODEC_STATE_FITS(State, size)                                    \
  static_assert(sizeof(State) <= (size), #State " does not fit its work area"); \
  static_assert(alignof(State) <= 16, #State " needs more alignment than a block gives")

// What every chunk call does on entry and on its way out: the positions and
// counts cut to their low 16 bits once, and the counts written back from the
// pointers the call moved.
struct ChunkBuffers {
  const uint8_t* inStart;
  const uint8_t* inEnd;
  uint8_t* outStart;
  uint8_t* outEnd;

  ChunkBuffers(const uint8_t* in, uint32_t inPos, uint32_t inCount, uint8_t* out, uint32_t outPos,
               uint32_t outCount)
      : inStart(in + (inPos & 0xFFFF)),
        inEnd(inStart + (inCount & 0xFFFF)),
        outStart(out + (outPos & 0xFFFF)),
        outEnd(outStart + (outCount & 0xFFFF)) {}

  void Report(const uint8_t* next, const uint8_t* put, uint32_t& inCount, uint32_t& outCount) const {
    inCount = static_cast<uint32_t>(next - inStart);
    outCount = static_cast<uint32_t>(put - outStart);
  }
};

// A codec's state, which lives at the start of its work area.
template <class State>
State& CodecState(uint8_t* work) {
  return *std::launder(reinterpret_cast<State*>(work));
}

}  // namespace qv
