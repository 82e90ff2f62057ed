// Method 6 (Imploded) encoder: 8 KB dictionary, three Shannon-Fano trees.
//
// Two passes through the caller's work file. ImplodeScan turns the file into
// the token stream and counts literals, lengths and distance ranges in the
// work area; ImplodeEncode reads the token stream back, builds the three codes
// from those counts, writes their descriptions and codes the tokens. The work
// area must not be touched between the passes. Every call of either pass must
// offer at least 7 bytes of output room.
//
// Token stream: b (not 90h) a literal; 90h 90h the literal 90h;
// 90h L d0 d1 (L 0..61) a match of L + 3 at distance d0 + 256 d1 + 1; 90h FFh the end.
#pragma once
#include <cstdint>

#include "engine/codec.h"

namespace qv {

constexpr uint32_t kImplodeWorkSize = 42008;

uint32_t ImplodeWorkSize();
void ImplodeInit(uint8_t* work);
int ImplodeScan(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                uint32_t outPos, uint32_t& outCount, uint8_t* work, int final);
int ImplodeEncode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                  uint32_t outPos, uint32_t& outCount, uint8_t* work, int final);

// The code lengths of one table, built from its counts exactly as the encoder
// does (n symbols, longest length maxLength, symbols from floorSymbol up get
// at least 9 bits). Exposed for tests.
void ImplodeBuildLengths(const uint16_t* counts, uint16_t n, uint8_t maxLength,
                         uint16_t floorSymbol, uint8_t* lengths);

}  // namespace qv
