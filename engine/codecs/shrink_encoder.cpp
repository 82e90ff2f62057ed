// Shrink encoder: the longest string the dictionary holds goes out as its
// code, and that string plus the byte after it becomes a new string.
#include "engine/codecs/shrink_encoder.h"

#include "engine/bit_stream.h"
#include "engine/codecs/shrink_format.h"

namespace qv {

namespace {

using namespace shrinkformat;

constexpr uint32_t kBuckets = 8192;

// Inside the dictionary a code goes by its number times an odd constant,
// modulo 8192: the hash of a string is then its prefix's number XOR its
// byte, one operation between one look-up and the next, and strings made
// one after another, which have neighbouring codes, land apart.
constexpr uint32_t kSpread = 5063;
constexpr uint32_t kUnspread = 7671;  // kSpread x kUnspread = 1 modulo 8192
static_assert(kSpread * kUnspread % kCodes == 1);

inline uint32_t NumberOf(uint32_t code) { return code * kSpread % kCodes; }
inline uint32_t CodeOf(uint32_t number) { return number * kUnspread % kCodes; }

// The byte comes in by XOR alone, so a bucket holds each prefix with one
// byte only, and a string is known by its bucket and its prefix. Numbers are
// below 8192, so the hash needs no mask.
inline uint32_t Hash(uint32_t prefix, uint32_t next) { return prefix ^ next; }

constexpr uint32_t kNoFree = kCodes;  // the end of the free list

// Where a chunk call goes on. kStart and kExtend wait on input; kGrow, kSend
// and kClearPair wait on room for a code or a control pair; kAdd and kDone
// wait on nothing.
enum ShrinkMode : uint16_t {
  kStart,      // before the first byte
  kExtend,     // before reading the next byte of the string
  kGrow,       // before a width-growth pair
  kSend,       // before sending the current code
  kClearPair,  // after a partial clearing, before its pair
  kAdd,        // the code sent, before adding the string it ends
  kDone,       // the last code sent, its partial byte not yet written
};

// A code, or a control pair, goes out only while room - 4 - written >= 3.
constexpr uint32_t kRoomPerCode = 7;

// The dictionary, by numbers: a chain from each bucket's head through the
// strings in use, the string found or made last first; number 0 ends every
// chain, and no string has its prefix. A free string is in no chain.
struct ShrinkState {
  uint16_t current;  // the number of the string being extended
  int16_t nextByte;  // -1 once the input has ended
  uint16_t codeWidth;
  uint16_t codeLimit;
  uint16_t bitPosition;
  uint16_t freeHead;
  uint16_t mode;
  uint16_t pendingByte;
  uint16_t heads[kBuckets];
  uint16_t links[kCodes];
  uint16_t prefix[kCodes];  // of a free string: the next free one
};
QV_CODEC_STATE_FITS(ShrinkState, kShrinkWorkSize);

constexpr uint16_t kNoPrefix = 0xFFFF;  // the prefix of number 0

inline void Add(ShrinkState& s, uint32_t number, uint32_t prefix, uint32_t bucket) {
  s.prefix[number] = static_cast<uint16_t>(prefix);
  s.links[number] = s.heads[bucket];
  s.heads[bucket] = static_cast<uint16_t>(number);
}

// The string found past the second of its chain moves to the front, since
// the strings just used are the likely next; 0 when the pair is not there.
[[gnu::noinline]] uint32_t FindPastSecond(ShrinkState& s, uint32_t second, uint32_t prefix, uint32_t bucket) {
  for (uint32_t before = second, number; (number = s.links[before]) != 0; before = number) {
    if (s.prefix[number] == prefix) {
      s.links[before] = s.links[number];
      s.links[number] = s.heads[bucket];
      s.heads[bucket] = static_cast<uint16_t>(number);
      return number;
    }
  }
  return 0;
}

// a where mask is all ones, b where it is 0. Whether a string stays is as
// good as random, so the clearing chooses so rather than by a branch.
inline uint32_t Pick(uint32_t mask, uint32_t a, uint32_t b) { return (a & mask) | (b & ~mask); }

// Frees every string that no string extends, the table being full. Each
// chain keeps its extended strings in their order. Most chains hold two
// strings or fewer, and those are mended by conditional moves, without a
// branch; number 0, the end, links to itself, so a longer chain's first two
// strings are gone through whatever its length. What would go to the link of
// a string not kept goes to the link of byte 1's number, which is in no
// chain. The free list is built from the top code down, so it runs in
// ascending order of codes.
[[gnu::noinline]] uint32_t ClearPartially(ShrinkState& s) {
  uint8_t extended[kCodes] = {};
  for (uint32_t code = kFirstString; code < kCodes; ++code) extended[s.prefix[NumberOf(code)]] = 1;
  extended[0] = 0;
  const uint32_t spare = NumberOf(1);
  for (uint16_t& head : s.heads) {
    const uint32_t one = head;
    const uint32_t two = s.links[one];
    if (s.links[two] == 0) [[likely]] {
      const uint32_t second = extended[two] ? two : 0;
      const bool keepOne = extended[one];
      head = static_cast<uint16_t>(keepOne ? one : second);
      s.links[keepOne ? one : spare] = static_cast<uint16_t>(second);
      continue;
    }
    uint32_t last = spare;
    uint32_t first = 0;
    uint32_t number = head;
    auto step = [&] {
      const uint32_t kept = 0u - extended[number];
      s.links[last] = static_cast<uint16_t>(number);
      first |= number & kept & (0u - (first == 0));
      last = Pick(kept, number, last);
      number = s.links[number];
    };
    step();
    step();
    while (number != 0) step();
    s.links[last] = 0;
    head = static_cast<uint16_t>(first);
  }
  // The free list is built from its two halves at once, each a chain of
  // choices of its own, and the upper half's list is then put after the
  // lower one's.
  constexpr uint32_t kSplit = kFirstString + (kCodes - kFirstString) / 2;
  constexpr uint32_t kApart = kCodes - kSplit;  // from a code of the upper half to its pair
  uint32_t free = kNoFree;
  uint32_t lower = kNoFree;
  auto push = [&](uint32_t number, uint32_t& list) {
    const uint32_t keep = 0u - extended[number];
    s.prefix[number] = static_cast<uint16_t>(Pick(keep, s.prefix[number], list));
    list = Pick(keep, list, number);
  };
  uint32_t code = kCodes - 1;
  for (; code - kApart >= kFirstString; --code) {
    push(NumberOf(code), free);
    push(NumberOf(code - kApart), lower);
  }
  for (; code >= kSplit; --code) push(NumberOf(code), free);
  if (lower == kNoFree) return free;
  code = kSplit - 1;
  while (extended[NumberOf(code)]) --code;
  s.prefix[NumberOf(code)] = static_cast<uint16_t>(free);
  return lower;
}

}  // namespace

uint32_t ShrinkWorkSize() { return kShrinkWorkSize; }

void ShrinkInit(uint8_t* work) {
  ShrinkState& s = CodecState<ShrinkState>(work);
  s.current = 0;
  s.nextByte = 0;
  s.codeWidth = kFirstWidth;
  s.codeLimit = 1u << kFirstWidth;
  s.bitPosition = 0;
  s.pendingByte = 0;
  s.mode = kStart;
  for (uint16_t& head : s.heads) head = 0;
  // Every string is free, in ascending order of codes. The byte codes and
  // 256 are in no chain; their links stay 0.
  for (uint16_t& link : s.links) link = 0;
  for (uint32_t code = kFirstString; code < kCodes - 1; ++code) s.prefix[NumberOf(code)] = static_cast<uint16_t>(NumberOf(code + 1));
  s.prefix[NumberOf(kCodes - 1)] = kNoFree;
  s.prefix[0] = kNoPrefix;
  s.freeHead = static_cast<uint16_t>(NumberOf(kFirstString));
}

int ShrinkEncode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out, uint32_t outPos,
                 uint32_t& outCount, uint8_t* work, int final) {
  ShrinkState& s = CodecState<ShrinkState>(work);
  const ChunkBuffers b(in, inPos, inCount, out, outPos, outCount);
  const uint8_t* next = b.inStart;
  BitWriter w{b.outStart, s.pendingByte, s.bitPosition};
  auto full = [&] { return w.put + kRoomPerCode > b.outEnd; };

  uint32_t current = s.current;
  int32_t nextByte = s.nextByte;
  uint32_t width = s.codeWidth;
  uint32_t limit = s.codeLimit;
  uint32_t head = s.freeHead;
  // Through pointers of their own, the loads of a head and of the prefixes
  // compared take their numbers as indexes, with no address computed before
  // them. One for the links too would not stay in a register.
  const uint16_t* const heads = s.heads;
  const uint16_t* const prefixes = s.prefix;
  uint16_t mode = s.mode;
  int result = 0;

  for (;;) {
    switch (mode) {
      case kStart:
        if (next == b.inEnd) {
          if (!final) goto exit;
          mode = kDone;
          break;
        }
        current = NumberOf(*next++);
        mode = kExtend;
        [[fallthrough]];
      case kExtend:
        // The fast loop, a byte at a time while input is left. A string not
        // in the dictionary goes out here too while its code fits the width,
        // there is room for it and a free string to add.
        for (;;) {
          if (next == b.inEnd) {
            if (!final) goto exit;
            nextByte = -1;
            break;
          }
          nextByte = *next++;
          const uint32_t bucket = Hash(current, static_cast<uint32_t>(nextByte));
          const uint32_t first = heads[bucket];
          if (prefixes[first] == current) [[likely]] {
            current = first;
            continue;
          }
          const uint32_t second = s.links[first];
          if (second != 0) {
            if (prefixes[second] == current) {
              s.links[first] = s.links[second];
              s.links[second] = static_cast<uint16_t>(first);
              s.heads[bucket] = static_cast<uint16_t>(second);
              current = second;
              continue;
            }
            const uint32_t longer = FindPastSecond(s, second, current, bucket);
            if (longer != 0) {
              current = longer;
              continue;
            }
          }
          const uint32_t code = CodeOf(current);
          if (code >= limit || head == kNoFree || full()) break;
          BitsPutShort(w, code, width);
          const uint32_t added = head;
          head = s.prefix[added];
          Add(s, added, current, bucket);
          current = NumberOf(static_cast<uint32_t>(nextByte));
        }
        mode = kGrow;
        [[fallthrough]];
      case kGrow:
        while (CodeOf(current) >= limit) {
          if (full()) goto exit;
          BitsPutShort(w, kControl, width);
          BitsPutShort(w, kWiden, width);
          ++width;
          limit = 1u << width;
        }
        mode = kSend;
        [[fallthrough]];
      case kSend:
        if (full()) goto exit;
        BitsPutShort(w, CodeOf(current), width);
        mode = kAdd;
        if (head != kNoFree) break;
        head = ClearPartially(s);
        mode = kClearPair;
        [[fallthrough]];
      case kClearPair:
        if (full()) goto exit;
        BitsPutShort(w, kControl, width);
        BitsPutShort(w, kClear, width);
        mode = kAdd;
        [[fallthrough]];
      case kAdd:
        // The string the end would add is never used, so it is left out. A
        // clearing that freed nothing (every string extended by another)
        // leaves no string to add.
        if (nextByte < 0) {
          mode = kDone;
          break;
        }
        if (head != kNoFree) {
          const uint32_t added = head;
          head = s.prefix[added];
          Add(s, added, current, Hash(current, static_cast<uint32_t>(nextByte)));
        }
        current = NumberOf(static_cast<uint32_t>(nextByte));
        mode = kExtend;
        break;
      case kDone:
        BitsFlush(w);
        result = 1;
        goto exit;
    }
  }

exit:
  s.current = static_cast<uint16_t>(current);
  s.nextByte = static_cast<int16_t>(nextByte);
  s.codeWidth = static_cast<uint16_t>(width);
  s.codeLimit = static_cast<uint16_t>(limit);
  s.bitPosition = static_cast<uint16_t>(w.bits);
  s.pendingByte = static_cast<uint16_t>(w.hold);
  s.freeHead = static_cast<uint16_t>(head);
  s.mode = mode;
  b.Report(next, w.put, inCount, outCount);
  return result;
}

}  // namespace qv
