// Scrunch decoder.
//
// An entry number is a code value from 1 to 7,935 and a literal byte b is
// held as NOT b, so that 0 stays the end. Under the dictionary, 90h 00h
// stands for one 90h and 90h n for n - 1 more copies of the byte before.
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

// The string of the current code waits on room and a code that waits on
// input waits in the bit buffer, so every call goes on alike: write what is
// pending, then read the next code. The one other mode is the end, of the
// stream or on damaged data, which waits on nothing.
enum UnscrunchMode : uint8_t { kDecoding, kDone };

struct UnscrunchState {
  uint32_t hold;        // input bits taken in but not used, from bit 0 up
  uint8_t held;         // count of them
  uint8_t size;         // code size, 1..13
  uint8_t layout;       // kFlagged or kPlain
  uint8_t escape;       // a 90h was written out, its count byte comes next
  uint16_t limit;       // size grows when top reaches it
  uint16_t top;         // highest entry in use
  int16_t prev;         // previous code value, 0 before the first code
  // The code whose string is being written, 0 for none. The entry it makes
  // is added only once that string is out, so that until then its chain
  // stands as it was and a later call can walk it again.
  int16_t current;
  uint16_t hand;        // entry where the last replacement scan stopped
  uint16_t stacked;     // bytes of the current string not yet written
  uint16_t references;  // entry references among the last kHistory codes
  uint16_t historyIndex;
  uint16_t copies;      // run copies still to write
  uint16_t lastByte;    // the byte run copies repeat, or kNoByte
  uint8_t mode;
  uint16_t parent[kCodes];  // an entry number, or a literal as NOT b in 16 bits
  uint8_t character[kCodes];
  // Each entry's length when it was added, 0 past 255. Only a guess: an
  // entry reused on the way changes the strings under it, so every use
  // checks it against the chain.
  uint8_t length[kCodes];
  // Then a 1 that stays, for the clock; it reads on into the history.
  uint8_t age[kCodes + 1];
  uint8_t history[kHistory];  // 1 where that code was an entry reference
};
QV_CODEC_STATE_FITS(UnscrunchState, kUnscrunchWorkSize);
static_assert(offsetof(UnscrunchState, history) == offsetof(UnscrunchState, age) + kCodes + 1 &&
                  kHistory >= kAgeBytes - kCodes,
              "the clock reads on from the ages into the history");

// A literal in a parent slot: at or above every entry number.
inline bool IsEntry(uint32_t link) { return link < kCodes; }

// The entry that the code after prev adds, one code behind the encoder's view.
void AddEntry(UnscrunchState& s, uint8_t* age, int32_t cur, uint8_t first) {
  uint8_t& slot = s.history[s.historyIndex];
  s.references -= slot;
  slot = cur > 0;
  s.references += slot;
  if (++s.historyIndex == kHistory) s.historyIndex = 0;

  uint8_t layout = s.references >= kPlainAt ? kPlain : kFlagged;
  if (layout != s.layout) {
    s.layout = layout;
    s.limit = WidthLimit(s.size, layout);
  }

  uint16_t entry;
  if (s.top < kLastCode) {
    entry = ++s.top;
    // At or above: a switch to the plain layout can drop the limit below top.
    if (s.top >= s.limit) s.limit = WidthLimit(++s.size, s.layout);
  } else {
    entry = static_cast<uint16_t>(ChooseReplaced(age, s.hand));
  }
  s.parent[entry] = static_cast<uint16_t>(s.prev);
  s.character[entry] = first;
  // The previous string's length as its entry holds it, checked by now.
  const uint32_t length = s.prev < 0 ? 1 : s.length[s.prev];
  s.length[entry] = static_cast<uint8_t>(length != 0 && length < 255 ? length + 1 : 0);
  age[entry] = kAgeNew;
}


// Lays the string of code cur down before end, refreshing the age of every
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

}  // namespace

uint32_t UnscrunchWorkSize() { return kUnscrunchWorkSize; }

void UnscrunchInit(uint8_t* work) {
  UnscrunchState& s = CodecState<UnscrunchState>(work);
  s.hold = 0;
  s.held = 0;
  s.size = 1;
  s.layout = kFlagged;
  s.limit = WidthLimit(s.size, s.layout);
  s.escape = 0;
  s.top = 0;
  s.prev = 0;
  s.current = 0;
  s.hand = 1;
  s.stacked = 0;
  s.references = 0;
  s.historyIndex = 0;
  s.copies = 0;
  s.lastByte = kNoByte;
  s.mode = kDecoding;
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
  uint32_t stacked = s.stacked;
  uint32_t copies = s.copies;
  uint32_t lastByte = s.lastByte;
  bool escape = s.escape;
  // From the work area itself, since the clock reads on past the ages.
  uint8_t* const age = work + offsetof(UnscrunchState, age);
  // The current string, its last byte at the end; what is not yet written is
  // the last `stacked` bytes. It lasts one call: a string still pending is
  // walked again from its code.
  uint8_t stack[kCodes];
  uint8_t* const stackEnd = stack + kCodes;
  uint8_t first = 0;            // of the current string

  uint8_t mode = s.mode;
  if (mode == kDecoding && s.current != 0) {
    const uint8_t* w = WalkString(s, age, static_cast<uint16_t>(s.current), stackEnd);
    first = *w;
  }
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
    if (s.current != 0) {
      if (s.prev != 0) AddEntry(s, age, s.current, first);
      s.prev = s.current;
      s.current = 0;
    }

    int32_t cur;
    if (s.layout == kFlagged) {
      const bool isCode = BitsNeed(r, 1) && BitsPeek(r, 1) != 0;
      const uint32_t width = 1 + (isCode ? s.size : 8u);
      if (!BitsNeed(r, width)) {
        if (final) mode = kDone;
        goto exit;
      }
      const uint32_t value = BitsTake(r, width) >> 1;
      cur = isCode ? static_cast<int32_t>(value) : -static_cast<int32_t>(value) - 1;
    } else {
      if (!BitsNeed(r, s.size)) {
        if (final) mode = kDone;
        goto exit;
      }
      cur = static_cast<int32_t>(BitsTake(r, s.size)) - 256;
    }
    if (cur == 0 || cur > s.top) {
      mode = kDone;  // the end, or damaged
      goto exit;
    }

    // Straight into the output, from the last byte back, where the entry's
    // length holds, the room is there and the run-length stage has nothing
    // to do. Writes stay between put and put + length whatever the chain.
    if (!escape) {
      uint32_t length = 0;
      if (cur < 0) {
        first = static_cast<uint8_t>(~cur);
        if (first != kEscape && put != outEnd) {
          *put++ = first;
          length = 1;
        }
      } else if ((length = s.length[cur]) != 0 && static_cast<size_t>(outEnd - put) >= length) {
        uint8_t* p = put + length;
        uint32_t link = static_cast<uint32_t>(cur);
        uint32_t escapes = 0;
        for (uint32_t n = length - 1; n != 0 && IsEntry(link); --n) {
          age[link] = kAgeUsed;
          const uint8_t c = s.character[link];
          escapes |= c == kEscape;
          *--p = c;
          link = s.parent[link];
        }
        first = static_cast<uint8_t>(~link);
        if (p == put + 1 && !IsEntry(link) && escapes == 0 && first != kEscape) {
          *put = first;
          put += length;
        } else {
          length = 0;
        }
      } else {
        length = 0;
      }
      if (length != 0) {
        lastByte = put[-1];
        if (s.prev != 0) AddEntry(s, age, cur, first);
        s.prev = static_cast<int16_t>(cur);
        continue;
      }
    }

    // Otherwise by way of the stack; its length is known from now on.
    const uint8_t* w = WalkString(s, age, static_cast<uint16_t>(cur), stackEnd);
    if (w == nullptr) {
      mode = kDone;
      goto exit;
    }
    first = *w;
    stacked = static_cast<uint32_t>(stackEnd - w);
    if (cur > 0) s.length[cur] = static_cast<uint8_t>(stacked <= 255 ? stacked : 0);
    s.current = static_cast<int16_t>(cur);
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
  }
  s.mode = mode;
  s.hold = static_cast<uint32_t>(r.hold);
  s.held = static_cast<uint8_t>(r.bits);
  s.stacked = static_cast<uint16_t>(stacked);
  s.copies = static_cast<uint16_t>(copies);
  s.lastByte = static_cast<uint16_t>(lastByte);
  s.escape = escape;
  b.Report(r.next, put, inCount, outCount);
  return result;
}

}  // namespace qv
