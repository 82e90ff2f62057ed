// Sliding-window matcher of the two-pass LZ encoders (methods 6 and 11).
//
// The window is a circular dictionary of `positions` bytes followed by a copy
// of its first `ahead` bytes, so every 3-byte hash and every comparison of up
// to `ahead` bytes runs without a wrap test. The caller owns the write
// position; positions enter the buckets one after another, in window order,
// from the one MatchInit names.
//
// Using it with other sizes: embed a QvMatcher in the codec's state and call
//   MatchInit(m, positions, ahead, runDistance, runMax, fill, firstEntered)
// with positions <= kMatchPositionsMax, ahead <= kMatchAheadMax and
// positions - ahead < kMatchLinks.
//   method 6:  MatchInit(m, 8251, 64, 2, 63, 0x00, 8123)
//   method 11: MatchInit(m, 8247, 60, 1, 60, 0x20, 8127)
// `ahead` is both the look-ahead (the write position runs `ahead` positions in
// front of the searched position) and the longest match; runDistance and
// runMax set the run test (a run is matched at that distance, counted at most
// to runMax, or sent as a literal when the runDistance bytes after the three
// searched ones continue it). Then MatchPut or MatchPutBytes to store input
// at the write position, MatchEnter or MatchEnterUntil as positions become
// candidates, MatchFind to search. A candidate is an entered position at
// most positions - ahead behind the searched one, whose byte the write
// position has not yet overwritten.
//
// The search finds the same match as walking each bucket from its oldest
// entry with "at least as long replaces": the longest, and the newest of
// equal length. Which bucket a position goes to does not change that, since
// only positions whose first three bytes agree are compared.
//
// Searches leave notes that spare later ones the walk: an entry's note names
// the next older entry whose first kMatchLong bytes are the same as its own,
// or says there is none. That stays true while the entry lives, since
// entries only ever come in newer and bytes change only once every entry
// that reads them has left. Why going by the notes finds the same match:
// once a search holds a best of kMatchLong bytes or more and stands at an
// entry c that agrees with the searched bytes that far, only a longer match
// further on replaces the best, and it begins with the same kMatchLong bytes
// as the searched ones, so as c; those entries are c's note's entry, that
// one's note's, and so on, newest first. Where a note is not yet made, the
// walk goes on down the bucket (c is in it), meets the next such entry first
// of them, and leaves the note.
#pragma once
#include <cstdint>
#include <cstring>

namespace qv {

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
// The links are kept by stamp: with positions - ahead below this, live
// entries are fewer, so the low 13 bits of a stamp tell them apart and
// following a link takes no arithmetic. A link is only made to a live entry;
// an entry that is the oldest of its bucket links to itself.
constexpr uint16_t kMatchLinks = 8192;
constexpr uint16_t kMatchLinkMask = kMatchLinks - 1;
constexpr uint16_t kMatchLong = 8;  // bytes the notes compare
// A note is the distance back to the entry it names, 0 for none, in the 3
// bits above an entry's link and the 8 of noteLow; kNoteUnknown in the 3 bits
// is a note not made, or one too far to keep.
constexpr uint16_t kNoteUnknown = 7;
constexpr uint16_t kNoteFar = kNoteUnknown << 8;
// Bucket entries a search walks before it goes by the notes: on a short
// walk the notes' upkeep costs more than they save.
constexpr unsigned kMatchWalkBeforeNotes = 16;

// Entries are kept by stamp, a count of the positions entered, so that the
// distance of an entry is the difference of two stamps and an entry that has
// left the window shows as too far, whatever has become of its position
// since. Stamps start at kStampStart; when they reach kStampLimit, which
// leaves room above for the searched position's, all of them drop by
// kStampRebase (those older than that to 0), so that they never wrap: a live
// entry is far less than kStampRebase old.
constexpr uint16_t kStampStart = 32768;
constexpr uint16_t kStampRebase = 32768;
constexpr uint16_t kStampLimit = kStampStart + kStampRebase - kMatchPositionsMax;

struct QvMatcher {
  uint16_t positions;
  uint16_t ahead;
  uint16_t runDistance;
  uint16_t runMax;
  uint16_t enterPos;    // the next position to enter
  uint16_t enterStamp;  // and the stamp it will get
  uint16_t newest[kMatchBuckets];  // stamp of the newest entry per bucket, 0 when none
  // Per entry, by stamp: the low 13 bits of the next older one's stamp in its
  // bucket, and above them the top of its note.
  uint16_t older[kMatchLinks];
  uint8_t noteLow[kMatchLinks];
  uint8_t window[kMatchPositionsMax + kMatchAheadMax + 8];  // +8: room for 8-byte compares
};

// Fills the whole window and its copy with `fill` and empties every bucket;
// firstEntered is the position that MatchEnter enters first.
void MatchInit(QvMatcher& m, uint16_t positions, uint16_t ahead, uint16_t runDistance,
               uint16_t runMax, uint8_t fill, uint16_t firstEntered);

// Any function of the three bytes alone serves; this one spreads the bytes of
// text, which sit in a few bits each, over every bucket.
inline uint16_t MatchHash(const QvMatcher& m, uint16_t pos) {
  uint32_t v;
  std::memcpy(&v, m.window + pos, sizeof v);
  return static_cast<uint16_t>(((v << 8) * 2654435761u) >> 20);
}

// Stores byte b at pos, keeping the copy behind the window's end up to date.
inline void MatchPut(QvMatcher& m, uint16_t pos, uint8_t b) {
  m.window[pos] = b;
  if (pos < m.ahead) m.window[pos + m.positions] = b;
}

// Stores count bytes from pos on, round the window; returns the position after them.
uint16_t MatchPutBytes(QvMatcher& m, uint16_t pos, const uint8_t* bytes, uint16_t count);

// How the window was fed while a scan passes over a token: fed, waiting for
// more input, or the file's data in the look-ahead used up.
enum class MatchFeed : uint8_t { kFed, kWaitInput, kDrained };

// After a literal: the next input byte goes in at write; once the input has
// ended, the look-ahead shrinks instead. write moves on unless the result is
// kWaitInput or kDrained.
inline MatchFeed MatchFeedLiteral(QvMatcher& m, uint16_t& write, const uint8_t*& ip, const uint8_t* inEnd,
                                  bool final, uint16_t& lookahead) {
  if (ip < inEnd) {
    MatchPut(m, write, *ip++);
  } else if (!final) {
    return MatchFeed::kWaitInput;
  } else if (--lookahead == 0) {
    return MatchFeed::kDrained;
  }
  write = static_cast<uint16_t>(write + 1 == m.positions ? 0 : write + 1);
  return MatchFeed::kFed;
}

// After a match: as many of the `owed` bytes it covers as the input holds go
// in at write; once the input has ended, the rest are passed over and leave
// the look-ahead.
inline MatchFeed MatchFeedMatch(QvMatcher& m, uint16_t& write, const uint8_t*& ip, const uint8_t* inEnd,
                                bool final, uint16_t& owed, uint16_t& lookahead) {
  const auto piece = static_cast<uint16_t>(owed < inEnd - ip ? owed : inEnd - ip);
  write = MatchPutBytes(m, write, ip, piece);
  ip += piece;
  owed = static_cast<uint16_t>(owed - piece);
  if (owed == 0) return MatchFeed::kFed;
  if (!final) return MatchFeed::kWaitInput;
  write = static_cast<uint16_t>(write + owed >= m.positions ? write + owed - m.positions : write + owed);
  lookahead = static_cast<uint16_t>(lookahead - owed);
  owed = 0;
  return lookahead == 0 ? MatchFeed::kDrained : MatchFeed::kFed;
}

// Drops every stamp by kStampRebase.
void MatchRebase(QvMatcher& m);

// Makes the entry with the given stamp at pos the newest of its bucket, with
// no note yet.
inline void MatchLinkEntry(QvMatcher& m, uint16_t pos, uint16_t stamp) {
  uint16_t& newest = m.newest[MatchHash(m, pos)];
  const unsigned slot = stamp & kMatchLinkMask;
  const bool live = static_cast<uint16_t>(stamp - newest) <= m.positions - m.ahead;
  m.older[slot] = static_cast<uint16_t>((live ? newest & kMatchLinkMask : slot) | kNoteUnknown << 13);
  newest = stamp;
}

// Enters the next position as the newest entry of its bucket.
inline void MatchEnter(QvMatcher& m) {
  const uint16_t pos = m.enterPos;
  MatchLinkEntry(m, pos, m.enterStamp);
  m.enterPos = static_cast<uint16_t>(pos + 1 == m.positions ? 0 : pos + 1);
  if (++m.enterStamp == kStampLimit) MatchRebase(m);
}

// Enters every position up to, not including, end.
void MatchEnterUntil(QvMatcher& m, uint16_t end);

// Longest match for the bytes at p (length 1 when there is none); *where gets
// the match position. p is the next position to enter or the one after it.
uint16_t MatchFind(QvMatcher& m, uint16_t p, uint16_t* where);

}  // namespace qv
