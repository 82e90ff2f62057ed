// Scrunch decoder.
//
// A code is held as a link: an entry number from 1 to 7,935, or a literal
// byte b as NOT b in 16 bits, above every entry number; 0 is the end. Under
// the dictionary, 90h 00h stands for one 90h and 90h n for n - 1 more copies
// of the byte before.
#include "engine/codecs/scrunch_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/bit_stream.h"
#include "engine/codecs/scrunch_format.h"

namespace qv {

namespace {

using namespace scrunchformat;

constexpr uint16_t kNoByte = 0x100;  // nothing written yet to repeat
constexpr uint32_t kLongestKept = 255;  // longest string length an entry keeps

constexpr bool IsEntry(uint32_t link) { return link < kCodes; }
constexpr uint32_t LiteralLink(uint32_t byte) { return 0xFFFFu - byte; }
// Below this a link read from the stream is an entry number, in use or not.
constexpr uint32_t kLiteralLinks = LiteralLink(0xFF);
// A value of the plain layout as a link: a code k as k + 256, a literal b as 255 - b.
constexpr uint32_t PlainLink(uint32_t value) { return value >= 256 ? value - 256 : LiteralLink(255 - value); }
// The end code, or an entry not yet in use, which only damaged data names.
constexpr bool EndsStream(uint32_t link, uint32_t top) { return link - 1 >= top && link < kLiteralLinks; }

// The string of the current code waits on room and a code that waits on
// input waits in the bit buffer, so every call goes on alike: write what is
// pending, then read the next code. The one other mode is the end, of the
// stream or on damaged data, which waits on nothing.
enum UnscrunchMode : uint8_t { kDecoding, kDone };

// What every code moves besides its entry; a call keeps it in a local.
struct Coder {
  uint16_t limit;  // size grows when top reaches it
  uint16_t top;    // highest entry in use
  uint16_t prev;   // link of the previous code, 0 before the first code
  uint16_t hand;   // entry where the last replacement scan stopped
  uint16_t references;  // entry references among the last kHistory codes
  uint16_t historyIndex;
  uint8_t size;    // code size, 1..13
  uint8_t layout;  // kFlagged or kPlain
};

struct UnscrunchState {
  uint32_t hold;  // input bits taken in but not used, from bit 0 up
  uint8_t held;   // count of them
  uint8_t escape;  // a 90h was written out, its count byte comes next
  uint8_t mode;
  Coder coder;
  // The link whose string is being written, 0 for none. The entry it makes
  // is added only once that string is out, so that until then its chain
  // stands as it was and a later call can walk it again.
  uint16_t current;
  uint16_t stacked;   // bytes of the current string not yet written
  uint16_t copies;    // run copies still to write
  uint16_t lastByte;  // the byte run copies repeat, or kNoByte
  uint16_t parent[kCodes];  // a link
  uint8_t character[kCodes];
  // Each entry's length when it was added, 0 past kLongestKept; at 0 the
  // length of every literal. Only a guess: an entry reused on the way changes
  // the strings under it, so every use checks it against the chain.
  uint8_t length[kCodes];
  // Then a 1 that stays, for the clock; it reads on into the history.
  uint8_t age[kCodes + 1];
  uint8_t history[kHistory];  // 1 where that code was an entry reference
};
QV_CODEC_STATE_FITS(UnscrunchState, kUnscrunchWorkSize);
static_assert(offsetof(UnscrunchState, history) == offsetof(UnscrunchState, age) + kCodes + 1 &&
                  kHistory >= kAgeBytes - kCodes,
              "the clock reads on from the ages into the history");

// The entry that the code cur after k.prev adds, one code behind the
// encoder's view; first is the first byte of cur's string. kFull: every code
// is in use, as it stays once it is, so the size and its limit no longer move.
template <bool kFull = false>
inline void AddEntry(UnscrunchState& s, Coder& k, uint8_t* age, uint32_t cur, uint8_t first) {
  uint8_t& slot = s.history[k.historyIndex];
  k.references = static_cast<uint16_t>(k.references - slot);
  slot = IsEntry(cur);
  k.references = static_cast<uint16_t>(k.references + slot);
  if (++k.historyIndex == kHistory) k.historyIndex = 0;

  const uint8_t layout = k.references >= kPlainAt ? kPlain : kFlagged;
  if (layout != k.layout) {
    k.layout = layout;
    if (!kFull) k.limit = WidthLimit(k.size, layout);
  }

  uint32_t entry;
  if (!kFull && k.top < kLastCode) {
    entry = ++k.top;
    // At or above: a switch to the plain layout can drop the limit below top.
    if (k.top >= k.limit) k.limit = WidthLimit(++k.size, k.layout);
  } else {
    entry = ChooseReplaced(age, k.hand);
  }
  // The previous string's length as its entry holds it, checked by now.
  const uint32_t length = s.length[IsEntry(k.prev) ? k.prev : 0];
  s.parent[entry] = k.prev;
  s.character[entry] = first;
  s.length[entry] = static_cast<uint8_t>(length != 0 && length < kLongestKept ? length + 1 : 0);
  age[entry] = kAgeNew;
}

// Lays the string of link cur down before end, refreshing the age of every
// entry on the way; its first byte, or null when the chain loops (damaged).
uint8_t* WalkString(const UnscrunchState& s, uint8_t* age, uint32_t cur, uint8_t* end) {
  uint32_t link = cur;
  uint8_t* w = end;
  while (IsEntry(link)) {
    if (w == end - kLastCode) return nullptr;  // more entries than exist
    age[link] = kAgeUsed;
    *--w = s.character[link];
    link = s.parent[link];
  }
  *--w = static_cast<uint8_t>(~link);
  return w;
}

// The string of cur straight into the output, from its last byte back, when
// the length its entry keeps holds and no byte of it is 90h; its length, or 0
// when it must go by way of the stack. The caller has room for
// kLongestKept bytes; writes stay within the string's kept length whatever
// the chain.
inline uint32_t WriteString(const UnscrunchState& s, uint8_t* age, uint32_t cur, uint8_t* put,
                            uint8_t& first) {
  const uint32_t length = s.length[IsEntry(cur) ? cur : 0];
  if (length == 0) return 0;
  uint8_t* p = put + length;
  uint32_t link = cur;
  uint32_t escapes = 0;
  for (uint32_t n = length - 1; n != 0 && IsEntry(link); --n) {
    age[link] = kAgeUsed;
    const uint8_t c = s.character[link];
    escapes |= c == kEscape;
    *--p = c;
    link = s.parent[link];
  }
  first = static_cast<uint8_t>(~link);
  *put = first;
  const bool holds = p == put + 1 && !IsEntry(link);
  return holds && escapes == 0 && first != kEscape ? length : 0;
}

// What a run of the fast loop ends on; kStacked leaves the code in cur.
enum FastEnd : uint8_t { kBound, kStacked, kStreamEnd };

// Fast loop: while 8 input bytes are left, so that one load tops up the bits
// for a code, there is room for the longest string an entry keeps and no
// run-length count is due (the caller's part). It ends on a bound, on the end
// code (or damage), on a code whose string must go by way of the stack, or,
// not kFull, when the last free code is taken. Apart, with its own copies of
// the coder and the bits, which then stay in registers; once every code is in
// use (kFull) it drops the checks that only growth needs.
template <bool kFull>
FastEnd DecodeFast(UnscrunchState& s, BitReader& reader, Coder& coder, uint8_t*& out,
                   uint8_t* outEnd, uint32_t& cur, uint8_t& firstByte) {
  // The ages by way of the same base as the other tables.
  uint8_t* const age = reinterpret_cast<uint8_t*>(&s) + offsetof(UnscrunchState, age);
  Coder k = coder;
  BitReader r = reader;
  uint8_t first = firstByte;
  uint8_t* put = out;
  if (r.end - r.next < 8 || outEnd - put < static_cast<ptrdiff_t>(kLongestKept)) return kBound;
  const uint8_t* const inLast = r.end - 8;
  const uint8_t* const outLast = outEnd - kLongestKept;
  FastEnd end = kBound;
  do {
    BitsRefillWord(r);
    const uint32_t size = kFull ? kLastWidth : k.size;
    uint32_t link;
    if (k.layout == kFlagged) {
      const bool isCode = BitsPeek(r, 1) != 0;
      const uint32_t value = BitsTake(r, isCode ? size + 1u : 9u) >> 1;
      link = isCode ? value : LiteralLink(value);
    } else {
      link = PlainLink(BitsTake(r, size));
    }
    if (EndsStream(link, kFull ? kLastCode : k.top)) {
      end = kStreamEnd;  // the end, or damaged
      break;
    }
    const uint32_t length = WriteString(s, age, link, put, first);
    if (length == 0) {
      cur = link;
      end = kStacked;
      break;
    }
    put += length;
    // Once every code is in use there has been a previous code.
    if (kFull || k.prev != 0) AddEntry<kFull>(s, k, age, link, first);
    k.prev = static_cast<uint16_t>(link);
    if (!kFull && k.top == kLastCode) break;
  } while (r.next <= inLast && put <= outLast);
  coder = k;
  reader = r;
  firstByte = first;
  out = put;
  return end;
}

}  // namespace

uint32_t UnscrunchWorkSize() { return kUnscrunchWorkSize; }

void UnscrunchInit(uint8_t* work) {
  UnscrunchState& s = CodecState<UnscrunchState>(work);
  s.hold = 0;
  s.held = 0;
  s.escape = 0;
  s.mode = kDecoding;
  Coder& k = s.coder;
  k.size = 1;
  k.layout = kFlagged;
  k.limit = WidthLimit(k.size, k.layout);
  k.top = 0;
  k.prev = 0;
  k.hand = 1;
  k.references = 0;
  k.historyIndex = 0;
  s.current = 0;
  s.stacked = 0;
  s.copies = 0;
  s.lastByte = kNoByte;
  s.length[0] = 1;
  s.age[kCodes] = 1;
  std::memset(s.history, 0, sizeof s.history);
}

int UnscrunchDecode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                    uint32_t outPos, uint32_t& outCount, uint8_t* work, int final) {
  UnscrunchState& s = CodecState<UnscrunchState>(work);
  const ChunkBuffers b(in, inPos, inCount, out, outPos, outCount);
  uint8_t* put = b.outStart;
  uint8_t* const outEnd = b.outEnd;
  BitReader r{b.inStart, b.inEnd, s.hold, s.held};
  Coder k = s.coder;
  uint32_t current = s.current;
  uint32_t stacked = s.stacked;
  uint32_t copies = s.copies;
  uint32_t lastByte = s.lastByte;
  bool escape = s.escape;
  // From the work area itself, since the clock reads on past the ages.
  uint8_t* const age = work + offsetof(UnscrunchState, age);
  // The current string, its last byte at the end; what is not yet written is
  // the last `stacked` bytes. It lasts one call: a string still pending is
  // walked again from its link.
  uint8_t stack[kCodes];
  uint8_t* const stackEnd = stack + kCodes;
  uint8_t first = 0;  // of the current string

  uint8_t mode = s.mode;
  if (mode == kDecoding && current != 0) first = *WalkString(s, age, current, stackEnd);
  while (mode == kDecoding) {
    // The string of the current code, through the run-length stage.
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
        const uint8_t* from = stackEnd - stacked;
        const uint8_t* at = from;
        const uint8_t* stop = from + n;
        while (at != stop && *at != kEscape) *put++ = *at++;
        if (at != from) lastByte = at[-1];
        stacked = static_cast<uint32_t>(stackEnd - at);
        if (stacked == 0 || *at != kEscape) continue;
        --stacked;
        escape = true;
        continue;
      }
      uint8_t count = stackEnd[-static_cast<int32_t>(stacked)];
      --stacked;
      escape = false;
      if (count == 0) {
        *put++ = kEscape;
      } else if (lastByte == kNoByte) {
        mode = kDone;  // a run before any byte: damaged
        goto exit;
      } else {
        copies = count - 1u;
      }
    }
    if (copies != 0 || stacked != 0) goto exit;  // out of room
    if (current != 0) {
      if (k.prev != 0) AddEntry(s, k, age, current, first);
      k.prev = static_cast<uint16_t>(current);
      current = 0;
    }

    uint32_t cur = 0;
    uint8_t* const fastFrom = put;
    if (!escape) {
      FastEnd end = kBound;
      if (k.top != kLastCode) end = DecodeFast<false>(s, r, k, put, outEnd, cur, first);
      if (k.top == kLastCode && end == kBound) {
        end = DecodeFast<true>(s, r, k, put, outEnd, cur, first);
      }
      if (end == kStreamEnd) {
        mode = kDone;
        goto exit;
      }
    }
    if (put != fastFrom) lastByte = put[-1];

    if (cur == 0) {
      if (k.layout == kFlagged) {
        const bool isCode = BitsNeed(r, 1) && BitsPeek(r, 1) != 0;
        const uint32_t width = 1 + (isCode ? k.size : 8u);
        if (!BitsNeed(r, width)) {
          if (final) mode = kDone;
          goto exit;
        }
        const uint32_t value = BitsTake(r, width) >> 1;
        cur = isCode ? value : LiteralLink(value);
      } else {
        if (!BitsNeed(r, k.size)) {
          if (final) mode = kDone;
          goto exit;
        }
        cur = PlainLink(BitsTake(r, k.size));
      }
      if (EndsStream(cur, k.top)) {
        mode = kDone;  // the end, or damaged
        goto exit;
      }
    }

    // By way of the stack; the entry keeps the length found.
    const uint8_t* w = WalkString(s, age, cur, stackEnd);
    if (w == nullptr) {
      mode = kDone;
      goto exit;
    }
    first = *w;
    stacked = static_cast<uint32_t>(stackEnd - w);
    if (IsEntry(cur)) s.length[cur] = static_cast<uint8_t>(stacked <= kLongestKept ? stacked : 0);
    current = cur;
    if (!escape && static_cast<size_t>(outEnd - put) >= stacked && !std::memchr(w, kEscape, stacked)) {
      std::memcpy(put, w, stacked);
      put += stacked;
      lastByte = put[-1];
      stacked = 0;
    }
  }

exit:
  int result = 0;
  if (mode == kDone) {
    r.next = b.inEnd;
    result = 1;
  } else if (r.bits > 32) {
    BitsReturn(r, b.inStart);  // what the state holds
  }
  s.mode = mode;
  s.hold = static_cast<uint32_t>(r.hold);
  s.held = static_cast<uint8_t>(r.bits);
  s.coder = k;
  s.current = static_cast<uint16_t>(current);
  s.stacked = static_cast<uint16_t>(stacked);
  s.copies = static_cast<uint16_t>(copies);
  s.lastByte = static_cast<uint16_t>(lastByte);
  s.escape = escape;
  b.Report(r.next, put, inCount, outCount);
  return result;
}

}  // namespace qv
