// Method 11 (Huffed): what the encoder and the decoder both hold to.
//
// Literals, lengths and the end mark share one Huffman tree; a match's
// position is a fixed prefix code for its upper 6 bits plus a number of raw
// low bits that grows with the stream position.
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>

namespace qv {

// Symbols: 0-255 literals, 256 the end, 257-314 match lengths 3-60.
inline constexpr unsigned kHuffSymbols = 315;
inline constexpr unsigned kHuffEndSymbol = 256;
inline constexpr unsigned kHuffFirstLength = 254;  // symbol = 254 + match length
inline constexpr unsigned kHuffMinMatch = 3;
inline constexpr unsigned kHuffMaxMatch = 60;
inline constexpr unsigned kHuffWindow = 8192;
// The stream position starts at 60: the spaces before the data count as output.
inline constexpr unsigned kHuffStartPosition = 60;

// The fixed code of a match position's upper 6 bits. It is the canonical
// code for these lengths: c = 0 gets 000, c = 1 to 3 get 0010, 0011, 0100,
// and so on, shorter codes first and consecutive within a length. Each value
// is its code bit-reversed, because the first bit goes out in bit 0.
inline constexpr uint8_t kHuffPositionLength[64] = {
    3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
inline constexpr uint8_t kHuffPositionCode[64] = {
    0x00, 0x04, 0x0C, 0x02, 0x0A, 0x1A, 0x06, 0x16, 0x0E, 0x1E, 0x01, 0x11, 0x09,
    0x29, 0x19, 0x39, 0x05, 0x25, 0x15, 0x35, 0x0D, 0x2D, 0x1D, 0x3D, 0x03, 0x43,
    0x23, 0x63, 0x13, 0x53, 0x33, 0x73, 0x0B, 0x4B, 0x2B, 0x6B, 0x1B, 0x5B, 0x3B,
    0x7B, 0x07, 0x47, 0x27, 0x67, 0x17, 0x57, 0x37, 0x77, 0x0F, 0x8F, 0x4F, 0xCF,
    0x2F, 0xAF, 0x6F, 0xEF, 0x1F, 0x9F, 0x5F, 0xDF, 0x3F, 0xBF, 0x7F, 0xFF};

// Number of raw low position bits at stream position p (60 + bytes so far).
constexpr unsigned HuffLowBits(uint32_t p) {
  return p < 64 ? 0u : std::min(7u, static_cast<unsigned>(std::bit_width(p)) - 6u);
}

}  // namespace qv
