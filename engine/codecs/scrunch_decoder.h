// Scrunch decoder: ZIP method 10, run-length coding under an adaptive LZW
// whose full dictionary recycles entries by age.
#pragma once
#include <bit>
#include <cstdint>

#include "engine/codec.h"

inline constexpr uint32_t kUnscrunchWorkSize = 40214;

uint32_t UnscrunchWorkSize();
void UnscrunchInit(uint8_t* work);
// A chunk call (see engine/codec.h); any input and output split is accepted.
// Damaged input ends the stream (result 1); the CRC of the entry tells.
int UnscrunchDecode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                    uint32_t outPos, uint32_t& outCount, uint8_t* work, int final);

// The clock both sides run once every code is in use, on ages of codes 1 to
// 7,935 at their own index (0 not used), followed by a 1 that stays and 7
// more bytes that the scan may read and store back unchanged: it reads and
// ages eight codes per step.
inline constexpr uint32_t kScrunchCodes = 7936;  // code 0 is the end symbol
inline constexpr uint32_t kScrunchAgeBytes = kScrunchCodes + 8;

namespace scrunchclock {

// Eight ages as one word, the first in the low byte on any machine.
inline uint64_t Load8(const uint8_t* p) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = word << 8 | p[i];
  return word;
}

inline void Store8(uint8_t* p, uint64_t word) {
  for (int i = 0; i < 8; ++i, word >>= 8) p[i] = static_cast<uint8_t>(word);
}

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

}  // namespace scrunchclock

// Once every code is in use: the first code after the scan position whose age
// runs down to 0, or after a whole turn the first one of the smallest age.
// Ages never drop below 1 between scans, so the first 1 ends the scan and is
// the one chosen; every code passed is aged by one. Eight ages at a time.
inline uint32_t ScrunchChooseReplaced(uint8_t* age, uint16_t& scanPosition) {
  // The 1 past the last code ends the first part of the scan.
  uint8_t* a = age + scanPosition + 1;
  uint64_t word, ones;
  while ((ones = scrunchclock::Ones(word = scrunchclock::Load8(a))) == 0) {
    scrunchclock::Store8(a, word - scrunchclock::kOnes);
    a += 8;
  }
  const uint32_t at = static_cast<uint32_t>(std::countr_zero(ones)) >> 3;
  scrunchclock::Store8(a, scrunchclock::Older(word, at + 1));
  uint32_t code = static_cast<uint32_t>(a - age) + at;
  if (code == kScrunchCodes) {
    ++age[kScrunchCodes];
    code = scrunchclock::ScanFromFirst(age, scanPosition);
    if (code == 0) {
      // A whole turn aged every code alike: the first smallest in the order met.
      uint32_t chosen = scanPosition == (kScrunchCodes - 1) ? 1 : scanPosition + 1u;
      for (uint32_t next = chosen, turn = 1; turn < (kScrunchCodes - 1); ++turn) {
        next = next == (kScrunchCodes - 1) ? 1 : next + 1;
        if (age[next] < age[chosen]) chosen = next;
      }
      return chosen;
    }
  }
  scanPosition = static_cast<uint16_t>(code);
  return code;
}

