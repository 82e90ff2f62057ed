#include "engine/lz_matcher.h"

#include <algorithm>

namespace qv {

void MatchInit(QvMatcher& m, uint16_t positions, uint16_t ahead, uint16_t runDistance,
               uint16_t runMax, uint8_t fill, uint16_t firstEntered) {
  m.positions = positions;
  m.ahead = ahead;
  m.runDistance = runDistance;
  m.runMax = runMax;
  m.enterPos = firstEntered;
  m.enterStamp = kStampStart;
  std::memset(m.newest, 0, sizeof m.newest);
  std::memset(m.older, 0, sizeof m.older);
  std::memset(m.noteLow, 0, sizeof m.noteLow);
  std::memset(m.window, fill, sizeof m.window);
}

uint16_t MatchPutBytes(QvMatcher& m, uint16_t pos, const uint8_t* bytes, uint16_t count) {
  while (count > 0) {
    const uint16_t piece = std::min<uint16_t>(count, static_cast<uint16_t>(m.positions - pos));
    std::memcpy(m.window + pos, bytes, piece);
    if (pos < m.ahead)
      std::memcpy(m.window + m.positions + pos, bytes, std::min<uint16_t>(piece, m.ahead - pos));
    bytes += piece;
    count = static_cast<uint16_t>(count - piece);
    pos = static_cast<uint16_t>(pos + piece == m.positions ? 0 : pos + piece);
  }
  return pos;
}

void MatchRebase(QvMatcher& m) {
  auto drop = [](uint16_t& stamp) {
    stamp = static_cast<uint16_t>(stamp >= kStampRebase ? stamp - kStampRebase : 0);
  };
  std::for_each(m.newest, m.newest + kMatchBuckets, drop);
  m.enterStamp = static_cast<uint16_t>(m.enterStamp - kStampRebase);
}

void MatchEnterUntil(QvMatcher& m, uint16_t end) {
  // The hot state in locals, the entries one after another without a call.
  uint16_t pos = m.enterPos, stamp = m.enterStamp;
  const uint16_t n = m.positions;
  while (pos != end) {
    MatchLinkEntry(m, pos, stamp);
    pos = static_cast<uint16_t>(pos + 1 == n ? 0 : pos + 1);
    if (++stamp == kStampLimit) {
      m.enterStamp = stamp;
      MatchRebase(m);
      stamp = m.enterStamp;
    }
  }
  m.enterPos = pos;
  m.enterStamp = stamp;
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

uint16_t Found(uint16_t best, uint16_t bestPos, uint16_t* where) {
  if (best < 3) return 1;
  *where = bestPos;
  return best;
}

}  // namespace

uint16_t MatchFind(QvMatcher& m, uint16_t p, uint16_t* where) {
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
  // candidate of each length is the newest one of it.
  const uint16_t lead = static_cast<uint16_t>(p >= m.enterPos ? p - m.enterPos : p + n - m.enterPos);
  const uint16_t stampHere = static_cast<uint16_t>(m.enterStamp + lead);
  const uint16_t farthest = static_cast<uint16_t>(n - m.ahead);
  const uint16_t limit = m.ahead;
  const uint8_t* here = w + p;
  const uint32_t head = Load8(here) & 0xFFFFFF;
  uint16_t* const older = m.older;
  uint16_t best = 2, bestPos = 0;
  const uint16_t newest = m.newest[MatchHash(m, p)];
  uint16_t d = static_cast<uint16_t>(stampHere - newest);
  unsigned slot = newest & kMatchLinkMask;
  for (unsigned steps = 0;; ++steps) {
    if (d > farthest) return Found(best, bestPos, where);
    const unsigned next = older[slot] & kMatchLinkMask;
    const uint16_t q = static_cast<uint16_t>(p >= d ? p - d : p + n - d);
    const uint8_t* there = w + q;
    if (there[best] == here[best] && (Load8(there) & 0xFFFFFF) == head) {
      const uint16_t len = Agree(here, there, limit);
      if (len > best) {
        best = len;
        bestPos = q;
        if (len == limit) return Found(best, bestPos, where);
      }
      if (len >= kMatchLong && steps >= kMatchWalkBeforeNotes) break;
    }
    const unsigned back = (slot - next) & kMatchLinkMask;
    if (back == 0) return Found(best, bestPos, where);
    slot = next;
    d = static_cast<uint16_t>(d + back);
  }

  // From the entry at d on, only entries that begin with the same kMatchLong
  // bytes: by the notes, or down the bucket where a note is missing.
  const uint64_t lead8 = Load8(here);
  for (;;) {
    const unsigned top = older[slot] >> 13;
    uint16_t back = static_cast<uint16_t>(top << 8 | m.noteLow[slot]);
    const unsigned from = slot;
    if (top == kNoteUnknown) {
      // Down the bucket to the next entry with those bytes, leaving the note.
      const uint16_t start = d;
      for (;;) {
        const unsigned next = older[slot] & kMatchLinkMask;
        const unsigned step = (slot - next) & kMatchLinkMask;
        d = static_cast<uint16_t>(d + step);
        if (step == 0 || d > farthest) {
          back = 0;
          break;
        }
        slot = next;
        if (Load8(w + (p >= d ? p - d : p + n - d)) == lead8) {
          back = static_cast<uint16_t>(d - start);
          break;
        }
      }
      if (back < kNoteFar) {
        older[from] = static_cast<uint16_t>((older[from] & kMatchLinkMask) | (back >> 8) << 13);
        m.noteLow[from] = static_cast<uint8_t>(back);
      }
      if (back == 0) break;
    } else {
      if (back == 0) break;
      d = static_cast<uint16_t>(d + back);
      if (d > farthest) break;
      slot = (slot - back) & kMatchLinkMask;
    }
    const uint16_t q = static_cast<uint16_t>(p >= d ? p - d : p + n - d);
    const uint8_t* there = w + q;
    if (there[best] != here[best]) continue;
    const uint16_t len = Agree(here, there, limit);
    if (len > best) {
      best = len;
      bestPos = q;
      if (len == limit) break;
    }
  }
  return Found(best, bestPos, where);
}

}  // namespace qv
