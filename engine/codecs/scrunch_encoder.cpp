// Scrunch encoder: the run-length stage feeds the LZW, which extends each
// string as far as the dictionary holds it and sends its code or literal.
#include "engine/codecs/scrunch_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/bit_stream.h"
#include "engine/codecs/scrunch_format.h"

namespace qv {

namespace {

using namespace scrunchformat;

// A string's key takes 8,192 values and each byte moves its pairs by an
// offset of its own, so the buckets are the keys plus the widest offset: as
// many as the work area holds, which spreads the pairs of different bytes
// over half as many buckets again as the keys alone.
constexpr uint32_t kKeys = 8192;
constexpr uint32_t kBuckets = 12156;
constexpr uint32_t kFirstHead = kCodes;  // bucket b's link is links[kFirstHead + b]
constexpr int kEnd = -1;    // the run-length stage's end of the input
constexpr int kPause = -2;  // it needs more input first
// The widest symbol is 14 bits: with 7 bits pending it touches 3 bytes.
constexpr uint32_t kRoomPerSymbol = 3;
constexpr uint32_t kRoomForEnd = 4;

// Where a chunk call goes on. kFirstNext and kExtend wait on input, kSend
// and kEndSymbol on room, kStart on either; kNewString and kDone wait on
// nothing.
enum ScrunchMode : uint16_t {
  kStart,       // before the first byte
  kFirstNext,   // the first byte sent, before the byte after it
  kNewString,   // a byte read that no string extends, the next string's first
  kExtend,      // before reading the next byte of the string
  kSend,        // before sending the current string
  kEndSymbol,   // before the end symbol
  kDone,
};

struct RunStage {
  int16_t last;      // the byte runs are compared with, -1 none
  uint16_t count;    // length of the run being counted, 0 when none is
  uint16_t queued;   // bytes waiting in the queue
  int16_t queue[2];  // handed out from the higher slot down

  // Nothing waits: the next file byte, unless it repeats the last one, goes
  // out as it is.
  bool Quiet() const { return (queued | count) == 0 && last != kEscape; }

  // The next byte for the dictionary, kEnd, or kPause.
  int Next(const uint8_t*& next, const uint8_t* end, int final) {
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
  uint16_t codeCount;   // codes among the last kHistory symbols
  uint16_t layout;      // kFlagged or kPlain
  uint16_t ringIndex;
  int16_t current;      // a code, or a literal c as -(c + 1)
  int16_t nextByte;     // the byte after the current string, or kEnd
  int16_t previous;     // the string sent before the current one
  uint16_t firstByte;   // of the current string
  uint16_t width;       // 1..13, without the flag bit
  uint16_t highest;     // highest code assigned
  uint16_t scanPosition;
  uint16_t widthLimit;  // the width grows when the highest code reaches it
  uint16_t mode;
  RunStage run;
  uint8_t ring[kHistory];  // 1 where that symbol was a code
  uint8_t age[kAgeBytes];
  uint8_t suffix[kCodes];
  // Each chain is a ring through its head: codes link to codes, the last one
  // back to the head, a head to its first code or to itself. A code is thus
  // taken out without knowing its chain, and needs no prefix kept.
  uint16_t links[kFirstHead + kBuckets];
};
QV_CODEC_STATE_FITS(ScrunchState, kScrunchWorkSize);

// A string as the plain layout sends it: a code plus 256, or a literal c as 255 - c.
inline uint32_t Key(int32_t string) { return static_cast<uint32_t>(string + 256); }

// A string as the buckets take it: a code as itself, so that a lookup goes
// from the code it found to the next head with one add, or a literal c as
// 7,936 + c.
inline uint32_t BucketKey(int32_t string) {
  return static_cast<uint32_t>(string > 0 ? string : static_cast<int32_t>(kCodes - 1) - string);
}

// Per byte, where its pairs start in links: the first head plus an offset
// spread over the buckets beyond a key's range.
constexpr auto kOffset = [] {
  std::array<uint16_t, 256> offset{};
  for (uint32_t b = 0; b < 256; ++b)
    offset[b] = static_cast<uint16_t>(kFirstHead + (((b * 0x9E3779B1u) >> 16) * (kBuckets - kKeys + 1) >> 16));
  return offset;
}();
static_assert(*std::max_element(kOffset.begin(), kOffset.end()) + kKeys <= kFirstHead + kBuckets,
              "a pair's head lies past the buckets");

// The head of the pair's chain. For each byte, the strings map one to one
// onto the buckets, so two codes of one chain with the same suffix have the
// same prefix: a lookup compares suffixes only.
inline uint32_t Head(uint32_t key, uint32_t byte) { return key + kOffset[byte]; }

// The newest code for the pair, 0 when there is none. A code found further
// down its chain goes to the front: it stays ahead of its pair's older codes,
// the only order a lookup depends on, and is soon found again.
inline uint32_t FindString(ScrunchState& s, uint32_t head, uint32_t byte) {
  uint16_t* const links = s.links;
  uint32_t code = links[head];
  if (code >= kFirstHead) return 0;
  if (s.suffix[code] == byte) return code;
  for (uint32_t before = code; (code = links[before]) < kFirstHead; before = code) {
    if (s.suffix[code] != byte) continue;
    links[before] = links[code];
    links[code] = links[head];
    links[head] = static_cast<uint16_t>(code);
    return code;
  }
  return 0;
}

// b where a is x, else c, without a branch.
inline uint32_t Pick(uint32_t a, uint32_t x, uint32_t b, uint32_t c) {
  const uint32_t mask = 0u - static_cast<uint32_t>(a == x);
  return (b & mask) | (c & ~mask);
}

// Takes code out of its ring. The walk to the code before it would end at a
// branch that fails to predict once per replacement; most chains hold at most
// three codes, so their rings are followed that far without one.
void Unchain(uint16_t* links, uint32_t code) {
  const uint32_t a = links[code], b = links[a], c = links[b], d = links[c];
  uint32_t before = Pick(b, code, a, Pick(c, code, b, c));
  const uint64_t further = uint64_t{b ^ code} * (c ^ code) * (d ^ code);  // 0 once one is code
  if (further != 0) [[unlikely]] {
    while (links[before] != code) before = links[before];
  }
  links[before] = static_cast<uint16_t>(a);
}

}  // namespace

uint32_t ScrunchWorkSize() { return kScrunchWorkSize; }

void ScrunchInit(uint8_t* work) {
  ScrunchState& s = CodecState<ScrunchState>(work);
  s.hold = 0;
  s.held = 0;
  s.codeCount = 0;
  s.layout = kFlagged;
  s.ringIndex = 0;
  s.width = 1;
  s.highest = 0;
  s.scanPosition = 1;
  s.widthLimit = WidthLimit(s.width, s.layout);
  s.mode = kStart;
  s.run = RunStage{-1, 0, 0, {0, 0}};
  std::memset(s.ring, 0, sizeof s.ring);
  std::memset(s.age + kCodes, 0, kAgeBytes - kCodes);
  s.age[kCodes] = 1;
  for (uint32_t head = kFirstHead; head < kFirstHead + kBuckets; ++head) s.links[head] = static_cast<uint16_t>(head);
}

int ScrunchEncode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                  uint32_t outPos, uint32_t& outCount, uint8_t* work, int final) {
  ScrunchState& s = CodecState<ScrunchState>(work);
  const ChunkBuffers b(in, inPos, inCount, out, outPos, outCount);
  const uint8_t* next = b.inStart;
  const uint8_t* const inEnd = b.inEnd;

  BitWriter w{b.outStart, s.hold, s.held};
  int32_t current = s.current;
  int32_t nextByte = s.nextByte;
  int32_t previous = s.previous;
  uint32_t firstByte = s.firstByte;
  uint32_t codeCount = s.codeCount;
  uint8_t* ringAt = s.ring + s.ringIndex;
  uint32_t layout = s.layout;
  uint32_t width = s.width;
  uint32_t widthLimit = s.widthLimit;
  uint32_t highest = s.highest;
  uint16_t mode = s.mode;
  RunStage& run = s.run;
  // The run-length stage's common case, a file byte unlike the one before,
  // runs on locals: it holds while the input is before quietEnd.
  int32_t last = run.last;
  const uint8_t* quietEnd = run.Quiet() ? inEnd : next;
  auto stage = [&] {
    run.last = static_cast<int16_t>(last);
    int byte = run.Next(next, inEnd, final);
    last = run.last;
    quietEnd = run.Quiet() ? inEnd : next;
    return byte;
  };
  uint8_t* const age = s.age;
  // At most 14 bits on at most 7 held: 3 bytes are stored, whatever they
  // complete, so every symbol needs the room for 3.
  auto room = [&] { return static_cast<uint32_t>(b.outEnd - w.put); };

  int result = 0;
  uint32_t key;  // of the current string, for the lookups that extend it
  for (;;) {
    switch (mode) {
      case kStart: {
        if (next == inEnd) {
          if (!final) goto exit;
          mode = kEndSymbol;  // an empty file: the end symbol alone
          break;
        }
        if (room() < kRoomPerSymbol) goto exit;
        // The first byte bypasses the run-length stage but starts its runs.
        int first = *next++;
        last = first;
        BitsPutShort(w, static_cast<uint32_t>(first) << 1, 9);
        current = -(first + 1);
        mode = kFirstNext;
      }
        [[fallthrough]];
      case kFirstNext:
        nextByte = stage();
        if (nextByte == kPause) goto exit;
        mode = kNewString;
        [[fallthrough]];
      case kNewString:
        if (nextByte == kEnd) {
          mode = kEndSymbol;
          break;
        }
        previous = current;
        firstByte = static_cast<uint32_t>(nextByte);
        current = -(nextByte + 1);
        mode = kExtend;
        [[fallthrough]];
      case kExtend:
        key = BucketKey(current);
        for (;;) {
          if (next != quietEnd && *next != last) {
            nextByte = last = *next++;
            if (nextByte == kEscape) quietEnd = next;
          } else {
            nextByte = stage();
            if (nextByte < 0) {
              if (nextByte == kEnd) break;
              goto exit;
            }
          }
          const uint32_t byte = static_cast<uint32_t>(nextByte);
          const uint32_t code = FindString(s, Head(key, byte), byte);
          if (code == 0) break;
          current = static_cast<int32_t>(code);
          key = code;
          age[code] = kAgeUsed;
        }
        mode = kSend;
        [[fallthrough]];
      case kSend: {
        if (room() < kRoomPerSymbol) [[unlikely]]
          goto exit;
        // The kind ring notes whether the symbol going out is a code.
        const uint32_t isCode = current > 0;
        codeCount += isCode - *ringAt;
        *ringAt = static_cast<uint8_t>(isCode);
        if (++ringAt == s.ring + kHistory) ringAt = s.ring;
        if (layout == kPlain)
          BitsPutShort(w, Key(current), width);
        else  // a code k as 2k + 1 in width + 1 bits, a literal c as 2c in 9, without a branch
          BitsPutShort(w, (2u * static_cast<uint32_t>(current) + 1) ^ (isCode - 1), 9 + isCode * (width - 8));

        // A new code for the string sent before this one, extended by this
        // one's first byte.
        uint32_t newLayout = codeCount >= kPlainAt ? kPlain : kFlagged;
        if (newLayout != layout) [[unlikely]] {
          layout = newLayout;
          widthLimit = WidthLimit(width, layout);
        }
        uint32_t code;
        if (highest < kLastCode) {
          code = ++highest;
          // At or above: a switch to one code space can drop the limit below it.
          if (highest >= widthLimit) widthLimit = WidthLimit(++width, layout);
        } else {
          code = ChooseReplaced(age, s.scanPosition);
          Unchain(s.links, code);
        }
        uint16_t& head = s.links[Head(BucketKey(previous), firstByte)];
        s.links[code] = head;
        head = static_cast<uint16_t>(code);
        s.suffix[code] = static_cast<uint8_t>(firstByte);
        age[code] = kAgeNew;
        mode = kNewString;
        break;
      }
      case kEndSymbol:
        if (room() < kRoomForEnd) goto exit;
        if (layout == kPlain)
          BitsPutShort(w, 256, width);
        else
          BitsPutShort(w, 1, width + 1);
        BitsFlush(w);
        mode = kDone;
        [[fallthrough]];
      case kDone:
        result = 1;
        goto exit;
    }
  }

exit:
  s.hold = static_cast<uint32_t>(w.hold);
  s.held = static_cast<uint16_t>(w.bits);
  s.current = static_cast<int16_t>(current);
  s.nextByte = static_cast<int16_t>(nextByte);
  s.previous = static_cast<int16_t>(previous);
  s.firstByte = static_cast<uint16_t>(firstByte);
  s.codeCount = static_cast<uint16_t>(codeCount);
  s.ringIndex = static_cast<uint16_t>(ringAt - s.ring);
  s.layout = static_cast<uint16_t>(layout);
  s.width = static_cast<uint16_t>(width);
  s.widthLimit = static_cast<uint16_t>(widthLimit);
  s.highest = static_cast<uint16_t>(highest);
  s.mode = mode;
  run.last = static_cast<int16_t>(last);
  b.Report(next, w.put, inCount, outCount);
  return result;
}

}  // namespace qv
