// Bit streams packed least significant bit first, as every method's stream is.
//
// Both sides keep an accumulator whose bit 0 is the next bit to leave or to be
// read. A codec copies one into a local for its loop and stores it back into
// its work area when it pauses, so a code may straddle two chunk calls. The
// accumulator is 64 bits wide so that one word load or one token of several
// codes fits in it.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace qv {

static_assert(std::endian::native == std::endian::little, "the bit reader loads words little-endian");

struct BitWriter {
  uint8_t* put;   // next whole byte goes here
  uint64_t hold;  // bits not yet written, from bit 0 up
  uint32_t bits;  // count of them, 0..7 after BitsPut or BitsEmit
};

// Appends the low count bits of value (count at most 32) without writing
// anything; the bits held must stay at most 64.
inline void BitsAdd(BitWriter& w, uint32_t value, uint32_t count) {
  w.hold |= static_cast<uint64_t>(value) << w.bits;
  w.bits += count;
}

// Writes out every byte that is complete.
inline void BitsEmit(BitWriter& w) {
  while (w.bits >= 8) {
    *w.put++ = static_cast<uint8_t>(w.hold);
    w.hold >>= 8;
    w.bits -= 8;
  }
}

// Appends the low count bits of value (count at most 32) and writes out
// every byte that is complete.
inline void BitsPut(BitWriter& w, uint32_t value, uint32_t count) {
  BitsAdd(w, value, count);
  BitsEmit(w);
}

// As BitsPut for count at most 17, without a loop: it stores 3 bytes at put
// whatever it completes, so the caller must have room for them.
inline void BitsPutShort(BitWriter& w, uint32_t value, uint32_t count) {
  BitsAdd(w, value, count);
  w.put[0] = static_cast<uint8_t>(w.hold);
  w.put[1] = static_cast<uint8_t>(w.hold >> 8);
  w.put[2] = static_cast<uint8_t>(w.hold >> 16);
  w.put += w.bits >> 3;
  w.hold >>= w.bits & ~7u;
  w.bits &= 7;
}

// As BitsPutShort for count at most 32, with one 8-byte store at put, so the
// caller must have room for 8 bytes. A count of 0 stores the held bits again.
inline void BitsPutWord(BitWriter& w, uint32_t value, uint32_t count) {
  BitsAdd(w, value, count);
  std::memcpy(w.put, &w.hold, sizeof w.hold);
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

// Bits of hold above bits are 0, except after BitsRefill or BitsRefillWord,
// which may leave there the start of the next input byte: reading that byte
// in again ORs the same bits over them.
struct BitReader {
  const uint8_t* next;  // next input byte
  const uint8_t* end;   // one past the last input byte of this call
  uint64_t hold;        // bits taken in but not used, from bit 0 up
  uint32_t bits;        // count of them
};

// Takes in whole bytes until count bits (at most 57) are held; false when the
// input runs out first, with every byte it took kept in hold.
inline bool BitsNeed(BitReader& r, uint32_t count) {
  while (r.bits < count) {
    if (r.next == r.end) return false;
    r.hold |= static_cast<uint64_t>(*r.next++) << r.bits;
    r.bits += 8;
  }
  return true;
}

// Tops hold up to at least 56 bits with one 8-byte load; the caller must
// have 8 input bytes left. Only the bytes that fit are counted as taken.
inline void BitsRefillWord(BitReader& r) {
  uint64_t word;
  std::memcpy(&word, r.next, sizeof word);
  r.hold |= word << r.bits;
  // 7 - bits/8 whole bytes fit above those held, making the count 56 + bits%8, that is bits | 56;
  // 63 rather than 64 keeps the count below 64, so that the next shift by it is defined.
  r.next += (63 - r.bits) >> 3;
  r.bits |= 56;
}

// Tops hold up to at least 56 bits, or takes in all the input there is.
inline void BitsRefill(BitReader& r) {
  if (r.end - r.next >= 8) return BitsRefillWord(r);
  while (r.bits <= 56 && r.next != r.end) {
    r.hold |= static_cast<uint64_t>(*r.next++) << r.bits;
    r.bits += 8;
  }
}

// The next count bits (at most 31), left in hold. Past bits they are
// whatever hold has there.
inline uint32_t BitsPeek(const BitReader& r, uint32_t count) {
  return static_cast<uint32_t>(r.hold) & ((1u << count) - 1);
}

// The one bit at place at (below 64) of those held, for codes read a bit at a time.
inline uint32_t BitsAt(const BitReader& r, uint32_t at) { return static_cast<uint32_t>(r.hold >> at) & 1; }

inline void BitsDrop(BitReader& r, uint32_t count) {
  r.hold >>= count;
  r.bits -= count;
}

// The next count bits (BitsNeed must have said they are there), then dropped.
inline uint32_t BitsTake(BitReader& r, uint32_t count) {
  uint32_t value = BitsPeek(r, count);
  BitsDrop(r, count);
  return value;
}

// Gives whole bytes held back to the input, down to start at most, so that a
// pause keeps fewer than 8 bits; the bits above those kept are cleared.
inline void BitsReturn(BitReader& r, const uint8_t* start) {
  uint32_t back = r.bits / 8;
  if (back > static_cast<uint32_t>(r.next - start)) back = static_cast<uint32_t>(r.next - start);
  r.next -= back;
  r.bits -= 8 * back;
  r.hold &= (uint64_t{1} << r.bits) - 1;
}

}  // namespace qv
