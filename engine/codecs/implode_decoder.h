// Method 6 (Imploded) decoder: both dictionary sizes, with or without the literal tree.
//
// ExplodeOptions takes the entry's flag bits (bit 2: literal tree, bit 1: 8 KB
// window) before ExplodeInit, which copies them into the work area. Damaged
// data (descriptions that do not give a code, a code that is not in its
// table) ends the stream: the call consumes its input and returns 1, and the
// CRC check of the driver reports the damage.
#pragma once
#include <cstdint>

#include "engine/codec.h"

namespace qv {

constexpr uint32_t kExplodeWorkSize = 9757;

uint32_t ExplodeWorkSize();
void ExplodeOptions(uint16_t literalTree, uint16_t largeWindow);
void ExplodeInit(uint8_t* work);
// The same set-up with the options given here, for callers that keep them per stream.
void ExplodeInitWith(uint8_t* work, uint16_t literalTree, uint16_t largeWindow);
int ExplodeDecode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                  uint32_t outPos, uint32_t& outCount, uint8_t* work, int final);

}  // namespace qv
