// Each method's entry points in both directions, looked up by method number:
// what the entry drivers of both programs call.
#pragma once
#include <cstdint>

#include "engine/codec.h"
#include "engine/types.h"

namespace qv {

// The two-pass methods send the first pass into a work file and read it back
// in the second.
struct MethodEncoder {
  CodecWorkSize workSize;  // none: no work area
  CodecInit init;
  CodecChunk firstPass;
  CodecChunk secondPass;  // none: one pass
};

// The set-up of a decoder takes the entry's Imploded options (the literal
// tree, the 8 KB window), which only Imploded streams use, so that they stay
// with the stream.
using DecoderInit = void (*)(uint8_t* work, uint16_t literalTree, uint16_t largeWindow);

struct MethodDecoder {
  CodecWorkSize workSize;  // none: no work area
  DecoderInit init;        // none: no set-up
  CodecChunk decode;
};

// Null for a method the programs cannot write or read.
const MethodEncoder* FindEncoder(MethodId method);
const MethodDecoder* FindDecoder(MethodId method);

}  // namespace qv
