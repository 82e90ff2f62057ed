// Scrunch encoder.
//
// The run-length stage turns runs of 4 to 255 equal bytes X into X, 90h,
// count, and a 90h of the file into 90h, 0. Its output goes through an LZW
// with no codes for single bytes: a string no code covers goes out as a
// literal, codes start at 1 with a 1-bit width, and each code is added one
// symbol late, when the string after it shows its first byte, so the decoder
// never meets a code it does not have yet. While 375 of the last 500 symbols
// are codes, one code space holds literals and codes; otherwise a flag bit
// tells them apart. Once 7,935 codes exist, a clock scan over ages picks the
// code to reuse.
#include "engine/SCRUNCH.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr uint16_t kCodes = 7936;  // code 0 is the end symbol
constexpr uint16_t kLastCode = kCodes - 1;
constexpr uint16_t kRing = 500;
constexpr uint16_t kPlainAt = 375;  // codes among the last kRing symbols
constexpr uint32_t kHashSize = 4096;
constexpr int kEscape = 0x90;
constexpr uint16_t kLongestRun = 255;
constexpr uint16_t kShortestCodedRun = 4;
constexpr int kEnd = -1;    // the run-length stage's end of the input
constexpr int kPause = -2;  // it needs more input first
constexpr uint8_t kAgeNew = 2;
constexpr uint8_t kAgeUsed = 4;
// The widest symbol is 14 bits: with 7 bits pending it touches 3 bytes.
constexpr uint32_t kRoomPerSymbol = 3;
constexpr uint32_t kRoomForEnd = 4;

enum : uint16_t { kPlain = 0, kFlagged = 1 };

// Where the next call goes on.
enum : uint16_t {
  kStart = 0,      // before the first byte
  kFirstNext = 1,  // the first byte sent, before the byte after it
  kNewString = 2,  // before starting a string with the next byte
  kExtend = 3,     // before reading the next byte of the string
  kSend = 4,       // before sending the current string
  kEndSymbol = 5,  // before the end symbol
  kDone = 6,
};

struct RunStage {
  int16_t last;      // the byte runs are compared with, -1 none
  uint16_t count;    // length of the run being counted, 0 when none is
  uint16_t queued;   // bytes waiting in the queue
  int16_t queue[2];  // handed out from the higher slot down

  // The next byte for the dictionary, kEnd, or kPause.
  inline int Next(const uint8_t*& next, const uint8_t* end, int final) {
    if (queued != 0) return queue[--queued];
    if (count == 0) {
      if (last == kEscape) {
        // Keeps a 90h of the file from being read as an escape or a run.
        last = -1;
        return 0;
      }
      if (next == end) return final ? kEnd : kPause;
      int b = *next++;
      if (b != last) {
        last = static_cast<int16_t>(b);
        return b;
      }
      count = 2;
    }
    return EndRun(next, end, final);
  }

  // Counts the run whose first two bytes are in; the byte that ends it is
  // taken too, even when it is the 256th X.
  int EndRun(const uint8_t*& next, const uint8_t* end, int final) {
    int ender;
    for (;;) {
      if (next == end) {
        if (!final) return kPause;
        ender = kEnd;
        break;
      }
      int b = *next++;
      if (b != last || count == kLongestRun) {
        ender = b;
        break;
      }
      ++count;
    }
    int16_t x = last;
    uint16_t length = count;
    count = 0;
    last = static_cast<int16_t>(ender);
    queue[0] = static_cast<int16_t>(ender);
    if (length >= kShortestCodedRun) {
      queue[1] = static_cast<int16_t>(length);
      queued = 2;
      return kEscape;
    }
    queue[1] = x;
    queued = length == 3 ? 2 : 1;
    return x;
  }
};

struct ScrunchState {
  uint32_t hold;        // output bits not yet written, from bit 0 up
  uint16_t held;        // count of them, 0..7 between calls
  uint16_t codeCount;   // codes among the last kRing symbols
  uint16_t mode;        // kFlagged or kPlain
  uint16_t ringIndex;
  int16_t current;      // a code, or a literal c as -(c + 1)
  int16_t nextByte;     // the byte after the current string, or kEnd
  int16_t previous;     // the string sent before the current one
  uint16_t firstByte;   // of the current string
  uint16_t width;       // 1..13, without the flag bit
  uint16_t highest;     // highest code assigned
  uint16_t scanPosition;
  uint16_t widthLimit;  // the width grows when the highest code reaches it
  uint16_t resume;
  RunStage run;
  uint8_t ring[kRing];  // 1 where that symbol was a code
  uint8_t age[kCodes];
  uint16_t heads[kHashSize];
  uint16_t links[kCodes];
  int16_t prefix[kCodes];  // a code, or a single byte c as -(c + 1)
  uint8_t suffix[kCodes];
};
QV_CODEC_STATE_FITS(ScrunchState, kScrunchWorkSize);

// Unsigned 16 bits on purpose: the decoder computes it the same way.
inline uint16_t WidthLimit(uint32_t width, uint32_t mode) {
  return static_cast<uint16_t>((1u << width) - (mode == kPlain ? 256 : 0));
}

// Negative prefixes hash as their two's complement.
inline uint32_t Hash(int32_t prefix, uint32_t byte) {
  return (static_cast<uint32_t>(prefix) * 8 + byte) & (kHashSize - 1);
}

// The newest code for the pair, 0 when there is none. A code found goes to
// the front of its chain: it stays ahead of its pair's older codes, the only
// order a lookup depends on, and is soon found again.
inline uint16_t FindString(ScrunchState& s, int32_t prefix, uint32_t byte) {
  uint16_t* link = &s.heads[Hash(prefix, byte)];
  uint16_t* const head = link;
  for (uint16_t code = *link; code != 0; link = &s.links[code], code = *link) {
    if (s.prefix[code] != prefix || s.suffix[code] != byte) continue;
    if (link != head) {
      *link = s.links[code];
      s.links[code] = *head;
      *head = code;
    }
    return code;
  }
  return 0;
}

void Unchain(ScrunchState& s, uint16_t code) {
  uint16_t* link = &s.heads[Hash(s.prefix[code], s.suffix[code])];
  while (*link != code) link = &s.links[*link];
  *link = s.links[code];
}

// Once every code is in use: the first code after the scan position whose age
// runs down to 0, or after a whole turn the first one of the smallest age.
// Ages never drop below 1 between scans, so the first 1 ends the scan and is
// the one chosen; every code passed is aged by one.
uint16_t ChooseReplaced(uint8_t* age, uint16_t& scanPosition) {
  const uint32_t ranges[2][2] = {{scanPosition + 1u, kLastCode}, {1u, scanPosition}};
  for (const auto& range : ranges) {
    if (range[0] > range[1]) continue;
    uint8_t* a = age + range[0];
    uint8_t* const end = age + range[1] + 1;
    // Most scans end within a few steps; a long one goes by memchr.
    uint8_t* const quick = a + std::min<ptrdiff_t>(end - a, 8);
    while (a != quick && *a != 1) --*a++;
    if (a == quick) {
      auto* one = static_cast<uint8_t*>(std::memchr(a, 1, static_cast<size_t>(end - a)));
      for (uint8_t* stop = one ? one : end; a != stop; ++a) --*a;
    }
    if (a != end) {
      *a = 0;
      scanPosition = static_cast<uint16_t>(a - age);
      return scanPosition;
    }
  }
  // A whole turn aged every code alike: the first smallest in the order met.
  uint32_t chosen = scanPosition == kLastCode ? 1 : scanPosition + 1u;
  for (uint32_t code = chosen, turn = 1; turn < kLastCode; ++turn) {
    code = code == kLastCode ? 1 : code + 1;
    if (age[code] < age[chosen]) chosen = code;
  }
  return static_cast<uint16_t>(chosen);
}

// Notes in the ring whether the symbol about to go out is a code.
void CountSymbol(ScrunchState& s, int32_t current) {
  uint8_t& slot = s.ring[s.ringIndex];
  s.codeCount -= slot;
  slot = current > 0;
  s.codeCount += slot;
  if (++s.ringIndex == kRing) s.ringIndex = 0;
}

// The string sent before the current one, extended by the current one's
// first byte.
void AddCode(ScrunchState& s) {
  uint16_t mode = s.codeCount >= kPlainAt ? kPlain : kFlagged;
  if (mode != s.mode) {
    s.mode = mode;
    s.widthLimit = WidthLimit(s.width, mode);
  }
  uint16_t code;
  if (s.highest < kLastCode) {
    code = ++s.highest;
    // At or above: a switch to one code space can drop the limit below it.
    if (s.highest >= s.widthLimit) s.widthLimit = WidthLimit(++s.width, s.mode);
  } else {
    code = ChooseReplaced(s.age, s.scanPosition);
    Unchain(s, code);
  }
  s.prefix[code] = s.previous;
  s.suffix[code] = static_cast<uint8_t>(s.firstByte);
  s.age[code] = kAgeNew;
  uint32_t hash = Hash(s.previous, s.firstByte);
  s.links[code] = s.heads[hash];
  s.heads[hash] = code;
}

}  // namespace

uint32_t ScrunchWorkSize() { return kScrunchWorkSize; }

void ScrunchInit(uint8_t* work) {
  ScrunchState& s = *reinterpret_cast<ScrunchState*>(work);
  s.hold = 0;
  s.held = 0;
  s.codeCount = 0;
  s.mode = kFlagged;
  s.ringIndex = 0;
  s.width = 1;
  s.highest = 0;
  s.scanPosition = 1;
  s.widthLimit = WidthLimit(s.width, s.mode);
  s.resume = kStart;
  s.run = RunStage{-1, 0, 0, {0, 0}};
  std::memset(s.ring, 0, sizeof s.ring);
  std::memset(s.heads, 0, sizeof s.heads);
}

int ScrunchEncode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                  uint32_t outPos, uint32_t& outCount, uint8_t* work, int final) {
  ScrunchState& s = *reinterpret_cast<ScrunchState*>(work);
  const uint8_t* const inStart = in + (inPos & 0xFFFF);
  const uint8_t* next = inStart;
  const uint8_t* const inEnd = inStart + (inCount & 0xFFFF);
  uint8_t* const outStart = out + (outPos & 0xFFFF);
  uint8_t* put = outStart;
  uint8_t* const outEnd = outStart + (outCount & 0xFFFF);

  uint32_t hold = s.hold;
  uint32_t held = s.held;
  int32_t current = s.current;
  int32_t nextByte = s.nextByte;
  RunStage run = s.run;
  auto room = [&] { return static_cast<uint32_t>(outEnd - put); };
  auto send = [&](uint32_t value, uint32_t bits) {
    hold |= value << held;
    held += bits;
    while (held >= 8) {
      *put++ = static_cast<uint8_t>(hold);
      hold >>= 8;
      held -= 8;
    }
  };

  int result = 0;
  for (;;) {
    switch (s.resume) {
      case kStart: {
        if (next == inEnd) {
          if (!final) goto pause;
          s.resume = kEndSymbol;  // an empty file: the end symbol alone
          break;
        }
        if (room() < kRoomPerSymbol) goto pause;
        // The first byte bypasses the run-length stage but starts its runs.
        int first = *next++;
        run.last = static_cast<int16_t>(first);
        send(static_cast<uint32_t>(first) << 1, 9);
        current = -(first + 1);
        s.resume = kFirstNext;
      }
        [[fallthrough]];
      case kFirstNext:
        nextByte = run.Next(next, inEnd, final);
        if (nextByte == kPause) goto pause;
        s.resume = kNewString;
        [[fallthrough]];
      case kNewString:
        if (nextByte == kEnd) {
          s.resume = kEndSymbol;
          break;
        }
        s.previous = static_cast<int16_t>(current);
        s.firstByte = static_cast<uint16_t>(nextByte);
        current = -(nextByte + 1);
        s.resume = kExtend;
        [[fallthrough]];
      case kExtend:
        for (;;) {
          nextByte = run.Next(next, inEnd, final);
          if (nextByte == kPause) goto pause;
          if (nextByte == kEnd) break;
          uint16_t code = FindString(s, current, static_cast<uint32_t>(nextByte));
          if (code == 0) break;
          current = code;
          s.age[code] = kAgeUsed;
        }
        s.resume = kSend;
        [[fallthrough]];
      case kSend:
        if (room() < kRoomPerSymbol) goto pause;
        CountSymbol(s, current);
        if (s.mode == kPlain)
          send(static_cast<uint32_t>(current + 256), s.width);
        else if (current > 0)
          send(2u * static_cast<uint32_t>(current) + 1, s.width + 1u);
        else
          send(2u * static_cast<uint32_t>(-current - 1), 9);
        AddCode(s);
        s.resume = kNewString;
        break;
      case kEndSymbol:
        if (room() < kRoomForEnd) goto pause;
        if (s.mode == kPlain)
          send(256, s.width);
        else
          send(1, s.width + 1u);
        if (held > 0) *put++ = static_cast<uint8_t>(hold);
        hold = 0;
        held = 0;
        s.resume = kDone;
        [[fallthrough]];
      case kDone:
        result = 1;
        goto pause;
    }
  }

pause:
  s.hold = hold;
  s.held = static_cast<uint16_t>(held);
  s.current = static_cast<int16_t>(current);
  s.nextByte = static_cast<int16_t>(nextByte);
  s.run = run;
  inCount = static_cast<uint32_t>(next - inStart);
  outCount = static_cast<uint32_t>(put - outStart);
  return result;
}
