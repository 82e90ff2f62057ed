// Scrunch decoder.
//
// A code value is an entry number (1..7935), a literal byte b held as NOT b,
// or 0 for the end. The flagged layout sends a flag bit, then the value in
// size bits (flag 1) or b in 8 bits (flag 0); the plain layout sends the value
// plus 256 in size bits. The plain layout is in force while 375 of the last
// 500 codes were entry references. Under the dictionary, 90h 00h stands for
// one 90h and 90h n for n - 1 more copies of the byte before.
#include "engine/codecs/scrunch_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/bit_stream.h"

namespace {

constexpr uint16_t kEntries = kScrunchCodes;  // entry 0 is not used
constexpr uint16_t kLastEntry = kEntries - 1;
constexpr uint16_t kHistory = 500;
constexpr uint16_t kPlainAt = 375;  // references among the last kHistory codes
constexpr uint8_t kEscape = 0x90;
constexpr uint16_t kNoByte = 0x100;  // nothing written yet to repeat
constexpr uint8_t kAgeNew = 2;
constexpr uint8_t kAgeUsed = 4;

enum : uint8_t { kPlain = 0, kFlagged = 1 };

struct UnscrunchState {
  uint32_t hold;        // input bits taken in but not used, from bit 0 up
  uint8_t held;         // count of them
  uint8_t size;         // code size, 1..13
  uint8_t mode;         // kFlagged or kPlain
  uint8_t escape;       // a 90h was written out, its count byte comes next
  uint16_t limit;       // size grows when top reaches it
  uint16_t top;         // highest entry in use
  int16_t prev;         // previous code value, 0 before the first code
  uint16_t hand;        // entry where the last replacement scan stopped
  uint16_t stacked;     // bytes of the current string not yet written
  uint16_t references;  // entry references among the last kHistory codes
  uint16_t historyIndex;
  uint16_t copies;    // run copies still to write
  uint16_t lastByte;  // the byte run copies repeat, or kNoByte
  uint8_t finished;
  int16_t parent[kEntries];  // an entry number, or a literal as NOT b
  uint8_t stack[kEntries];   // the current string, its last byte at the bottom
  uint8_t character[kEntries];
  // Then a 1 that stays, for the clock; it reads on into the history.
  uint8_t age[kEntries + 1];
  uint8_t history[kHistory];  // 1 where that code was an entry reference
};
QV_CODEC_STATE_FITS(UnscrunchState, kUnscrunchWorkSize);
static_assert(offsetof(UnscrunchState, history) == offsetof(UnscrunchState, age) + kEntries + 1 &&
                  kHistory >= kScrunchAgeBytes - kEntries,
              "the clock reads on from the ages into the history");

// Unsigned 16 bits on purpose, as the encoder computes it.
inline uint16_t CodeLimit(uint32_t size, uint32_t mode) {
  return static_cast<uint16_t>((1u << size) - (mode == kPlain ? 256 : 0));
}

// The entry that the code after prev adds, one code behind the encoder's view.
void AddEntry(UnscrunchState& s, uint8_t* age, int32_t cur, uint8_t first) {
  uint8_t& slot = s.history[s.historyIndex];
  s.references -= slot;
  slot = cur > 0;
  s.references += slot;
  if (++s.historyIndex == kHistory) s.historyIndex = 0;

  uint8_t mode = s.references >= kPlainAt ? kPlain : kFlagged;
  if (mode != s.mode) {
    s.mode = mode;
    s.limit = CodeLimit(s.size, mode);
  }

  uint16_t entry;
  if (s.top < kLastEntry) {
    entry = ++s.top;
    // At or above: a switch to the plain layout can drop the limit below top.
    if (s.top >= s.limit) s.limit = CodeLimit(++s.size, s.mode);
  } else {
    entry = static_cast<uint16_t>(ScrunchChooseReplaced(age, s.hand));
  }
  s.parent[entry] = s.prev;
  s.character[entry] = first;
  age[entry] = kAgeNew;
}

}  // namespace

uint32_t UnscrunchWorkSize() { return kUnscrunchWorkSize; }

void UnscrunchInit(uint8_t* work) {
  UnscrunchState& s = *reinterpret_cast<UnscrunchState*>(work);
  s.hold = 0;
  s.held = 0;
  s.size = 1;
  s.mode = kFlagged;
  s.limit = CodeLimit(s.size, s.mode);
  s.escape = 0;
  s.top = 0;
  s.prev = 0;
  s.hand = 1;
  s.stacked = 0;
  s.references = 0;
  s.historyIndex = 0;
  s.copies = 0;
  s.lastByte = kNoByte;
  s.finished = 0;
  s.age[kEntries] = 1;
  std::memset(s.history, 0, sizeof s.history);
}

int UnscrunchDecode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                    uint32_t outPos, uint32_t& outCount, uint8_t* work, int final) {
  UnscrunchState& s = *reinterpret_cast<UnscrunchState*>(work);
  const uint8_t* const inStart = in + (inPos & 0xFFFF);
  const uint8_t* const inEnd = inStart + (inCount & 0xFFFF);
  uint8_t* const outStart = out + (outPos & 0xFFFF);
  uint8_t* put = outStart;
  uint8_t* const outEnd = outStart + (outCount & 0xFFFF);
  if (s.finished) {
    outCount = 0;
    return 1;
  }

  BitReader r{inStart, inEnd, s.hold, s.held};
  uint32_t stacked = s.stacked;
  uint32_t copies = s.copies;
  uint32_t lastByte = s.lastByte;
  bool escape = s.escape;
  const uint8_t* const stack = s.stack;
  // From the work area itself, since the clock reads on past the ages.
  uint8_t* const age = work + offsetof(UnscrunchState, age);

  int result = 0;
  for (;;) {
    // The string of the last code, through the run-length stage.
    for (;;) {
      if (copies != 0) {
        if (put == outEnd) break;
        uint32_t n = std::min<uint32_t>(copies, static_cast<uint32_t>(outEnd - put));
        std::memset(put, static_cast<int>(lastByte), n);
        put += n;
        copies -= n;
        if (copies != 0) break;
      }
      if (stacked == 0 || put == outEnd) break;
      if (!escape) {
        uint32_t n = std::min<uint32_t>(stacked, static_cast<uint32_t>(outEnd - put));
        const uint8_t* top = stack + stacked;
        const uint8_t* stop = top - n;
        while (top != stop && top[-1] != kEscape) *put++ = *--top;
        if (top != stack + stacked) lastByte = top[0];
        stacked = static_cast<uint32_t>(top - stack);
        if (stacked == 0 || top[-1] != kEscape) continue;
        --stacked;
        escape = true;
        continue;
      }
      uint8_t count = stack[--stacked];
      escape = false;
      if (count == 0) {
        *put++ = kEscape;
      } else if (lastByte == kNoByte) {
        goto finish;  // a run before any byte: damaged
      } else {
        copies = count - 1u;
      }
    }
    if (copies != 0 || stacked != 0) break;  // out of room

    int32_t cur;
    if (s.mode == kFlagged) {
      if (!BitsNeed(r, 1)) goto inputEnd;
      const bool isCode = BitsPeek(r, 1) != 0;
      uint32_t width = isCode ? s.size : 8;
      if (!BitsNeed(r, 1 + width)) goto inputEnd;
      uint32_t value = BitsTake(r, 1 + width) >> 1;
      cur = isCode ? static_cast<int32_t>(value) : -static_cast<int32_t>(value) - 1;
    } else {
      if (!BitsNeed(r, s.size)) goto inputEnd;
      cur = static_cast<int32_t>(BitsTake(r, s.size)) - 256;
    }
    if (cur == 0 || cur > s.top) goto finish;  // the end, or damaged

    // Every entry on the way is used: its age is refreshed.
    int32_t value = cur;
    uint32_t depth = 0;
    while (value > 0) {
      // More entries than exist: the chain loops, damaged.
      if (depth == kLastEntry) goto finish;
      age[value] = kAgeUsed;
      s.stack[depth++] = s.character[value];
      value = s.parent[value];
    }
    uint8_t first = static_cast<uint8_t>(~value);
    s.stack[depth++] = first;
    stacked = depth;

    if (s.prev != 0) AddEntry(s, age, cur, first);
    s.prev = static_cast<int16_t>(cur);
  }
  goto save;

inputEnd:
  if (!final) goto save;
finish:
  s.finished = 1;
  r.next = inEnd;
  result = 1;
save:
  s.hold = static_cast<uint32_t>(r.hold);
  s.held = static_cast<uint8_t>(r.bits);
  s.stacked = static_cast<uint16_t>(stacked);
  s.copies = static_cast<uint16_t>(copies);
  s.lastByte = static_cast<uint16_t>(lastByte);
  s.escape = escape;
  inCount = static_cast<uint32_t>(r.next - inStart);
  outCount = static_cast<uint32_t>(put - outStart);
  return result;
}
