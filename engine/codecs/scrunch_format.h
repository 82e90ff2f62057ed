// The Scrunch stream (ZIP method 10), as both directions read it.
//
// A run-length stage turns runs of 4 to 255 equal bytes X into X, 90h,
// count, and a 90h of the file into 90h, 0. Its output goes through an LZW
// with no codes for single bytes: a string no code covers goes out as a
// literal, codes start at 1 with a 1-bit width and grow to 13 bits, and each
// code is added one symbol late, when the string after it shows its first
// byte. While 375 of the last 500 symbols are codes, one code space holds
// both (the plain layout: a code k as k + 256, a literal b as 255 - b);
// otherwise a flag bit tells them apart (the flagged layout: a code k as
// 2k + 1 in width + 1 bits, a literal b as 2b in 9). Code 0 is the end.
// Once every code is in use, a clock scan over ages picks the code to reuse.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace qv {

namespace scrunchformat {

inline constexpr uint32_t kCodes = 7936;  // code 0 is the end symbol
inline constexpr uint32_t kLastCode = kCodes - 1;
inline constexpr uint32_t kLastWidth = 13;
inline constexpr uint32_t kHistory = 500;  // symbols the layout is chosen on
inline constexpr uint32_t kPlainAt = 375;  // codes among them
inline constexpr uint8_t kEscape = 0x90;
inline constexpr uint32_t kShortestCodedRun = 4;
inline constexpr uint32_t kLongestRun = 255;
inline constexpr uint8_t kAgeNew = 2;   // of a code just added
inline constexpr uint8_t kAgeUsed = 4;  // of a code just used

enum Layout : uint8_t { kPlain, kFlagged };

// The width grows when the highest code reaches this. Unsigned 16 bits on
// purpose: both sides compute it so.
inline uint16_t WidthLimit(uint32_t width, uint32_t layout) {
  return static_cast<uint16_t>((1u << width) - (layout == kPlain ? 256 : 0));
}

// The clock both sides run once every code is in use, on ages of codes 1 to
// 7,935 at their own index (0 not used), followed by a 1 that stays and 7
// more bytes that the scan may read and store back unchanged: it reads and
// ages eight codes per step.
inline constexpr uint32_t kAgeBytes = kCodes + 8;

namespace ageclock {

// Eight ages as one word, the first in the low byte.
static_assert(std::endian::native == std::endian::little, "the clock loads ages little-endian");

inline uint64_t Load8(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline void Store8(uint8_t* p, uint64_t word) { std::memcpy(p, &word, sizeof word); }

inline constexpr uint64_t kOnes = 0x0101010101010101u;

// Where the byte of a word is 1, the lowest such byte's top bit; 0 for none.
inline uint64_t Ones(uint64_t word) {
  const uint64_t x = word ^ kOnes;
  return (x - kOnes) & ~x & (kOnes << 7);
}

// Ages are at least 1, so lowering the first n bytes of a word by one never
// borrows from the next (n from 1 to 8).
inline uint64_t Older(uint64_t word, uint32_t n) { return word - (kOnes >> (64 - 8 * n)); }

// The scan once it has passed the last code: ages codes 1 up to the first of
// age 1 but not beyond the scan position; 0 when it finds none.
inline uint32_t ScanFromFirst(uint8_t* age, uint32_t count) {
  for (uint8_t* a = age + 1;; a += 8) {
    const uint64_t word = Load8(a);
    const uint64_t ones = Ones(word);
    const uint32_t at = static_cast<uint32_t>(std::countr_zero(ones)) >> 3;  // 8 for none
    if (at < 8 && at < count) {
      Store8(a, Older(word, at + 1));
      return static_cast<uint32_t>(a - age) + at;
    }
    if (count <= 8) {
      Store8(a, Older(word, count));
      return 0;
    }
    Store8(a, word - kOnes);
    count -= 8;
  }
}

}  // namespace ageclock

// Once every code is in use: the first code after the scan position whose age
// runs down to 0, or after a whole turn the first one of the smallest age.
// Ages never drop below 1 between scans, so the first 1 ends the scan and is
// the one chosen; every code passed is aged by one. Eight ages at a time.
inline uint32_t ChooseReplaced(uint8_t* age, uint16_t& scanPosition) {
  // The 1 past the last code ends the first part of the scan.
  uint8_t* a = age + scanPosition + 1;
  uint64_t word, ones;
  while ((ones = ageclock::Ones(word = ageclock::Load8(a))) == 0) {
    ageclock::Store8(a, word - ageclock::kOnes);
    a += 8;
  }
  const uint32_t at = static_cast<uint32_t>(std::countr_zero(ones)) >> 3;
  ageclock::Store8(a, ageclock::Older(word, at + 1));
  uint32_t code = static_cast<uint32_t>(a - age) + at;
  if (code == kCodes) {
    ++age[kCodes];
    code = ageclock::ScanFromFirst(age, scanPosition);
    if (code == 0) {
      // A whole turn aged every code alike: the first smallest in the order met.
      uint32_t chosen = scanPosition == kLastCode ? 1 : scanPosition + 1u;
      for (uint32_t next = chosen, turn = 1; turn < kLastCode; ++turn) {
        next = next == kLastCode ? 1 : next + 1;
        if (age[next] < age[chosen]) chosen = next;
      }
      return chosen;
    }
  }
  scanPosition = static_cast<uint16_t>(code);
  return code;
}

}  // namespace scrunchformat

}  // namespace qv
