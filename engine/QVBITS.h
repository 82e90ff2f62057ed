// Bit streams packed least significant bit first, as every method's stream is.
//
// Both sides keep an accumulator whose bit 0 is the next bit to leave or to be
// read. A codec copies one into a local for its loop and stores it back into
// its work area when it pauses, so a code may straddle two chunk calls.
#pragma once
#include <cstdint>

struct BitWriter {
  uint8_t* put;   // next whole byte goes here
  uint32_t hold;  // bits not yet written, from bit 0 up
  uint32_t bits;  // count of them, 0..7 between calls of BitsPut
};

// Appends the low count bits of value (count at most 24) and writes out
// every byte that is complete.
inline void BitsPut(BitWriter& w, uint32_t value, uint32_t count) {
  w.hold |= value << w.bits;
  w.bits += count;
  while (w.bits >= 8) {
    *w.put++ = static_cast<uint8_t>(w.hold);
    w.hold >>= 8;
    w.bits -= 8;
  }
}

// As BitsPut for count at most 17, without a loop: it stores 3 bytes at put
// whatever it completes, so the caller must have room for them.
inline void BitsPutShort(BitWriter& w, uint32_t value, uint32_t count) {
  w.hold |= value << w.bits;
  w.bits += count;
  w.put[0] = static_cast<uint8_t>(w.hold);
  w.put[1] = static_cast<uint8_t>(w.hold >> 8);
  w.put[2] = static_cast<uint8_t>(w.hold >> 16);
  w.put += w.bits >> 3;
  w.hold >>= w.bits & ~7u;
  w.bits &= 7;
}

// Writes the last, partly filled byte, its unused high bits 0.
inline void BitsFlush(BitWriter& w) {
  if (w.bits > 0) *w.put++ = static_cast<uint8_t>(w.hold);
  w.hold = 0;
  w.bits = 0;
}

struct BitReader {
  const uint8_t* next;  // next input byte
  const uint8_t* end;   // one past the last input byte of this call
  uint32_t hold;        // bits taken in but not used, from bit 0 up
  uint32_t bits;        // count of them
};

// Takes in whole bytes until count bits (at most 25) are held; false when the
// input runs out first, with every byte it took kept in hold.
inline bool BitsNeed(BitReader& r, uint32_t count) {
  while (r.bits < count) {
    if (r.next == r.end) return false;
    r.hold |= static_cast<uint32_t>(*r.next++) << r.bits;
    r.bits += 8;
  }
  return true;
}

// The next count bits (BitsNeed must have said they are there), then dropped.
inline uint32_t BitsTake(BitReader& r, uint32_t count) {
  uint32_t value = r.hold & ((1u << count) - 1);
  r.hold >>= count;
  r.bits -= count;
  return value;
}
