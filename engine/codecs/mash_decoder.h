// Method 12 (Mashed): LZW in the block layout of Unix compress, without its
// header. Codes start at 9 bits and grow to 10; eight codes of n bits fill a
// block of n bytes; 256 clears the dictionary; the stream has no end code.
#pragma once
#include <cstdint>

#include "engine/codec.h"

// The format, shared with the encoder.
constexpr uint16_t kMashMinWidth = 9;
constexpr uint16_t kMashMaxWidth = 10;
constexpr uint16_t kMashCodeLimit = 1u << kMashMaxWidth;  // codes 0 .. 1,023
constexpr uint16_t kMashClear = 256;

uint32_t UnmashWorkSize();
void UnmashInit(uint8_t* work);
int UnmashDecode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                 uint32_t outPos, uint32_t& outCount, uint8_t* work, int final);
