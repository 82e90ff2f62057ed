// Sliding-window matcher of the two-pass LZ encoders (methods 6 and 11).
//
// The window is a circular dictionary of `positions` bytes followed by a copy
// of its first `ahead` bytes, so every 3-byte hash and every comparison of up
// to `ahead` bytes runs without a wrap test. The caller owns the write
// position and decides when positions enter the buckets; the matcher only
// keeps the buckets and finds the match.
//
// Using it with other sizes: embed a QvMatcher in the codec's state and call
//   MatchInit(m, positions, ahead, runDistance, runMax, fill)
// with positions <= kMatchPositionsMax and ahead <= kMatchAheadMax.
//   method 6:  MatchInit(m, 8251, 64, 2, 63, 0x00)
//   method 11: MatchInit(m, 8247, 60, 1, 60, 0x20)
// `ahead` is both the look-ahead (the write position runs `ahead` positions in
// front of the searched position) and the longest match; runDistance and
// runMax set the run test (a run is matched at that distance, counted at most
// to runMax, or sent as a literal when the runDistance bytes after the three
// searched ones continue it). Then per byte: MatchPut to store input at the
// write position, MatchRemove on the write position before it is overwritten,
// MatchEnter for each position that becomes a candidate, MatchFind to search.
//
// Buckets are kept newest first here and the search stops at the longest
// possible match, which finds the same match as walking each bucket from its
// oldest entry with "at least as long replaces": the longest, and the newest
// of equal length.
#pragma once
#include <cstdint>

// The states of the first pass of both two-pass encoders, which runs the
// matcher over the file and writes the token stream. kScanFill, kScanLiteral
// and kScanMatch wait on input, kScanRoom on output room; kScanSearch and
// kScanEnd never pause.
enum LzScanMode : uint8_t {
  kScanStart,
  kScanFill,     // the first `ahead` file bytes go in at the end of the window
  kScanSearch,   // a token at the current position
  kScanRoom,     // the token found waits for output room
  kScanLiteral,  // a literal's replacement byte is still to read
  kScanMatch,    // a match's replacement bytes are still to read
  kScanEnd,      // the end token, into the room the last token left
  kScanDone,
};

constexpr uint16_t kMatchPositionsMax = 8251;
constexpr uint16_t kMatchAheadMax = 64;
constexpr uint16_t kMatchBuckets = 4096;
constexpr uint16_t kMatchNone = 0xFFFF;

struct QvMatcher {
  uint16_t positions;
  uint16_t ahead;
  uint16_t runDistance;
  uint16_t runMax;
  uint16_t newest[kMatchBuckets];     // newest position per bucket, kMatchNone when empty
  uint16_t older[kMatchPositionsMax]; // next older position in the same bucket
  uint8_t window[kMatchPositionsMax + kMatchAheadMax + 8];  // +8: room for 8-byte compares
};

// Fills the whole window and its copy with `fill` and empties every bucket.
void MatchInit(QvMatcher& m, uint16_t positions, uint16_t ahead, uint16_t runDistance,
               uint16_t runMax, uint8_t fill);

inline uint16_t MatchHash(const QvMatcher& m, uint16_t pos) {
  const uint8_t* w = m.window + pos;
  return static_cast<uint16_t>((((w[0] << 2) ^ w[1]) << 2) ^ w[2]);
}

// Stores byte b at pos, keeping the copy behind the window's end up to date.
inline void MatchPut(QvMatcher& m, uint16_t pos, uint8_t b) {
  m.window[pos] = b;
  if (pos < m.ahead) m.window[pos + m.positions] = b;
}

// Appends pos as the newest entry of its bucket.
inline void MatchEnter(QvMatcher& m, uint16_t pos) {
  const uint16_t h = MatchHash(m, pos);
  m.older[pos] = m.newest[h];
  m.newest[h] = pos;
}

// Takes the oldest position of the window out of the buckets. Entries leave in
// the order they came in, so only a bucket that pos alone still holds changes;
// older links into pos go stale and the search recognises them by distance.
inline void MatchRemove(QvMatcher& m, uint16_t pos) {
  const uint16_t h = MatchHash(m, pos);
  if (m.newest[h] == pos) m.newest[h] = kMatchNone;
}

// Longest match for the bytes at p (length 1 when there is none); *where gets
// the match position. Candidates are the entered positions up to
// positions - ahead behind p.
uint16_t MatchFind(const QvMatcher& m, uint16_t p, uint16_t* where);
