// Each method's entry points in both directions, looked up by method number:
// what the entry drivers of both programs call.
#pragma once
#include <cstdint>

#include "engine/codec.h"
#include "engine/types.h"

// The two-pass methods send the first pass into a work file and read it back
// in the second.
struct MethodEncoder {
  CodecWorkSize workSize;  // none: no work area
  CodecInit init;
  CodecChunk firstPass;
  CodecChunk secondPass;  // none: one pass
};

struct MethodDecoder {
  CodecWorkSize workSize;                                       // none: no work area
  void (*options)(uint16_t literalTree, uint16_t largeWindow);  // before the set-up
  CodecInit init;
  CodecChunk decode;
};

// Null for a method the programs cannot write or read.
const MethodEncoder* FindEncoder(MethodId method);
const MethodDecoder* FindDecoder(MethodId method);
