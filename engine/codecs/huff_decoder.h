// Method 11 (Huffed) decoder: LZ77 over an 8 KB window that starts as spaces,
// literals, lengths and the end mark in one static Huffman tree carried in
// the stream's header, match positions in a fixed prefix code plus a growing
// number of raw low bits.
#pragma once
#include <cstdint>

#include "engine/codec.h"

namespace qv {

// A match is copied only into more room than its length, so a call needs
// at least 61 bytes of room to get through every match.
uint32_t UnhuffWorkSize();
void UnhuffInit(uint8_t* work);
int UnhuffDecode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                 uint32_t outPos, uint32_t& outCount, uint8_t* work, int final);

}  // namespace qv
