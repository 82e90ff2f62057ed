#include "engine/lz_matcher.h"

#include <cstring>

void MatchInit(QvMatcher& m, uint16_t positions, uint16_t ahead, uint16_t runDistance,
               uint16_t runMax, uint8_t fill) {
  m.positions = positions;
  m.ahead = ahead;
  m.runDistance = runDistance;
  m.runMax = runMax;
  std::memset(m.newest, 0xFF, sizeof m.newest);
  std::memset(m.older, 0xFF, sizeof m.older);
  std::memset(m.window, fill, sizeof m.window);
}

namespace {

uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Bytes from a and b on that agree, at most limit (limit <= kMatchAheadMax).
// Reads whole words past the limit, which the window's spare bytes allow.
uint16_t Agree(const uint8_t* a, const uint8_t* b, uint16_t limit) {
  for (uint16_t n = 0; n < limit; n += 8) {
    const uint64_t x = Load8(a + n) ^ Load8(b + n);
    if (x != 0) {
      const uint16_t k = static_cast<uint16_t>(n + (__builtin_ctzll(x) >> 3));
      return k < limit ? k : limit;
    }
  }
  return limit;
}

}  // namespace

uint16_t MatchFind(const QvMatcher& m, uint16_t p, uint16_t* where) {
  const uint8_t* w = m.window;
  const uint16_t n = m.positions;
  const uint8_t b0 = w[p];
  if (b0 == w[p + 1] && b0 == w[p + 2]) {
    // A run is matched just behind itself without walking its bucket, which
    // holds every position of every run of that byte.
    bool behind = true;
    for (uint16_t k = 1; k <= m.runDistance; ++k)
      behind = behind && w[(p + n - k) % n] == b0;
    if (behind) {
      uint16_t len = 3;
      while (len < m.runMax && w[p + len] == b0) ++len;
      *where = static_cast<uint16_t>((p + n - m.runDistance) % n);
      return len;
    }
    bool continues = true;
    for (uint16_t k = 3; k < 3 + m.runDistance; ++k) continues = continues && w[p + k] == b0;
    if (continues) return 1;
  }

  // Newest first, replacing only on a strictly longer match: the first
  // candidate of each length is the newest one of it. A link to a position
  // that has left the window is seen by its distance, which no longer grows.
  const uint16_t farthest = static_cast<uint16_t>(n - m.ahead);
  const uint16_t limit = m.ahead;
  const uint8_t* here = w + p;
  uint16_t best = 2, bestPos = kMatchNone, lastDistance = 0;
  for (uint16_t q = m.newest[MatchHash(m, p)]; q != kMatchNone; q = m.older[q]) {
    const uint16_t d = static_cast<uint16_t>(q < p ? p - q : p + n - q);
    if (d <= lastDistance || d > farthest) break;
    lastDistance = d;
    const uint8_t* there = w + q;
    if (there[best] != here[best] || there[0] != here[0] || there[1] != here[1] ||
        there[2] != here[2])
      continue;
    const uint16_t len = Agree(here, there, limit);
    if (len > best) {
      best = len;
      bestPos = q;
      if (len == limit) break;
    }
  }
  if (bestPos == kMatchNone) return 1;
  *where = bestPos;
  return best;
}
