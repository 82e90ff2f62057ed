// Method 11 (Huffed) encoder, in two passes through the driver's work file.
// HuffScan: file bytes in, token stream out, symbols counted in the work area.
// HuffEncode: the token stream read back in, the tree and the coded tokens out.
//
// Token stream: b (not 90h) a literal; 90h 90h the literal 90h; 90h L d0 d1
// (L = 3..60) a match of length L at distance d0 + 256 x d1 + 1; 90h 00h the end.
//
// Both passes keep 6 bytes of the room free behind each token, so every call
// must offer at least 7 bytes of room; the first HuffEncode call at least 10
// (the 3-byte header comes first). The counts live in the work area from the
// first pass into the second.
#pragma once
#include <cstdint>

#include "engine/codec.h"

namespace qv {

uint32_t HuffWorkSize();
void HuffInit(uint8_t* work);
int HuffScan(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out, uint32_t outPos,
             uint32_t& outCount, uint8_t* work, int final);
int HuffEncode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
               uint32_t outPos, uint32_t& outCount, uint8_t* work, int final);

}  // namespace qv
