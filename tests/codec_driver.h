// The one way codec tests drive a chunk call: as the entry drivers do, with
// every call watched for writes outside its room and for calls that stall.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/codec.h"
#include "tests/support.h"

using namespace qv;

namespace qvtest {

constexpr size_t kDriverChunk = 32752;  // what the entry drivers hand over

// How a pass is cut: each call gets up to inPiece unconsumed bytes and room
// bytes of output. With a seed, each call's piece and room are drawn afresh
// from 1..inPiece and minRoom..room, so the cuts fall at random points.
struct ChunkSplit {
  size_t inPiece = kDriverChunk;
  size_t room = kDriverChunk;
  uint32_t seed = 0;
};

// The smallest room a codec is promised, and whether a call may stop while
// it still has input and at least that much room (a decoder waiting for room
// enough for a whole match may; an encoder may not).
struct ChunkRules {
  size_t minRoom = 1;
  bool mayStopEarly = true;
};

// One pass over data. Every call gets a fresh heap copy of its input at a
// non-zero position (so the sanitizer sees a read past it) and a fresh output
// buffer with canaries before and after the room; the final flag is set once
// the last input byte is handed over. A test failure is added, and what came
// so far returned, when a call writes outside its room, consumes or produces
// more than it was given, stops early against the rules, or makes no progress.
Bytes DriveChunks(CodecChunk chunk, uint8_t* work, const Bytes& data, ChunkSplit split = {},
                  ChunkRules rules = {});

// A whole one-pass stream: size query, set-up on a fresh work area, one pass.
Bytes RunCodec(CodecWorkSize size, CodecInit init, CodecChunk chunk, const Bytes& data,
               ChunkSplit split = {}, ChunkRules rules = {});

}  // namespace qvtest
