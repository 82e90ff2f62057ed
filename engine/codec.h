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

using CodecWorkSize = uint32_t (*)();
using CodecInit = void (*)(uint8_t* work);
using CodecChunk = int (*)(const uint8_t* in, uint32_t inPos, uint32_t& inCount,
                           uint8_t* out, uint32_t outPos, uint32_t& outCount,
                           uint8_t* work, int final);

// Each codec's state struct must fit the work area its size query names.
#define QV_CODEC_STATE_FITS(State, size)                                    \
  static_assert(sizeof(State) <= (size), #State " does not fit its work area"); \
  static_assert(alignof(State) <= 16, #State " needs more alignment than a block gives")
