// Shrink encoder: the longest string the dictionary holds goes out as its
// code, and that string plus the byte after it becomes a new string.
#include "engine/codecs/shrink_encoder.h"

#include <cstring>

#include "engine/bit_stream.h"
#include "engine/codecs/shrink_format.h"

namespace {

using namespace shrinkformat;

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

// The dictionary: a hash of (prefix, byte) with chains through the codes in
// use; a free code is in no chain. What the lookup of a byte touches, the
// chain heads and the prefix words, is 24 KB, so it stays in a 32 KB cache.
constexpr uint32_t kHashSize = 4096;

// A prefix word holds a prefix code, or of a free code the next free code,
// in its low 14 bits. Of the two bits above, one marks a string that another
// string extends; which one it is alternates at each partial clearing, so
// that the clearing can mark for the next one as it goes.
constexpr uint16_t kCodeBits = 0x3FFF;
constexpr uint16_t kFirstMark = 0x4000;
constexpr uint16_t kMarks = 0xC000;
// The prefix word of byte 0, which an empty chain names: it matches no
// string, and byte 0's link ends the chain.
constexpr uint16_t kNoString = kCodeBits;

struct ShrinkState {
  uint16_t currentCode;
  int16_t nextByte;  // -1 once the input has ended
  uint16_t codeWidth;
  uint16_t extendedMark;  // which of the marks is in force
  uint16_t bitPosition;
  uint16_t freeHead;
  uint16_t mode;
  uint16_t pendingByte;
  uint16_t hashHeads[kHashSize];
  uint16_t prefix[kCodes];
  uint16_t chainLinks[kCodes];
  uint8_t suffix[kCodes];
};
QV_CODEC_STATE_FITS(ShrinkState, kShrinkWorkSize);

// Keeps neighbouring prefixes apart: prefix x 8 + byte would chain (p, b)
// with (p + 1, b - 8), and strings made one after another have neighbouring
// codes. The byte comes in by XOR alone, so one chain holds each prefix with
// one byte only and an entry matches on its prefix.
inline uint32_t Hash(uint32_t prefix, uint32_t next) {
  return ((prefix << 4) ^ (prefix >> 8) ^ next) % kHashSize;
}

inline bool Names(const ShrinkState& s, uint32_t code, uint32_t prefix) {
  return (s.prefix[code] & kCodeBits) == prefix;
}

inline void Chain(ShrinkState& s, uint16_t code, uint32_t hash) {
  s.chainLinks[code] = s.hashHeads[hash];
  s.hashHeads[hash] = code;
}

// Past the head of the chain: a string found there moves to the front, since
// the strings just used are the likely next.
inline uint16_t FindFurther(ShrinkState& s, uint32_t hash, uint32_t prefix) {
  uint16_t* head = &s.hashHeads[hash];
  for (uint16_t before = *head, code; (code = s.chainLinks[before]) != 0; before = code) {
    if (Names(s, code, prefix)) {
      s.chainLinks[before] = s.chainLinks[code];
      s.chainLinks[code] = *head;
      *head = code;
      return code;
    }
  }
  return 0;
}

// 0 when the pair is not in the dictionary. An empty chain names code 0,
// whose prefix word matches nothing, so the head costs one branch.
inline uint16_t FindString(ShrinkState& s, uint32_t hash, uint32_t prefix) {
  const uint16_t code = s.hashHeads[hash];
  if (Names(s, code, prefix)) [[likely]]
    return code;
  return FindFurther(s, hash, prefix);
}

// Gives the free-list head the string (prefix, byte); the new head. Right
// after a clearing the prefix may itself be free, even the head: the mark
// it gets there stays with the code when it is given.
inline uint16_t AddString(ShrinkState& s, uint16_t head, uint16_t prefix, uint8_t byte, uint32_t hash) {
  const uint16_t word = s.prefix[head];
  const uint16_t next = word & kCodeBits;
  s.prefix[head] = prefix | (word & kMarks);
  s.suffix[head] = byte;
  s.prefix[prefix] |= s.extendedMark;
  Chain(s, head, hash);
  return next;
}

// Frees every string that no string extends, the table being full, in one
// pass from the top down, so the free list runs in ascending order. A freed
// string extends none, so the strings kept are marked for the next clearing
// on the way.
void ClearPartially(ShrinkState& s) {
  const uint16_t extended = s.extendedMark;
  const uint16_t nextMark = extended ^ kMarks;
  std::memset(s.hashHeads, 0, sizeof s.hashHeads);
  uint16_t head = kCodes;
  for (uint16_t code = kCodes - 1; code >= kFirstString; --code) {
    const uint16_t word = s.prefix[code];
    if (!(word & extended)) {
      s.prefix[code] = head;
      head = code;
      continue;
    }
    const uint16_t prefix = word & kCodeBits;
    s.prefix[code] = word & ~extended;
    s.prefix[prefix] |= nextMark;
    Chain(s, code, Hash(prefix, s.suffix[code]));
  }
  for (uint32_t byte = 0; byte < 256; ++byte) s.prefix[byte] &= ~extended;
  s.freeHead = head;
  s.extendedMark = nextMark;
}

}  // namespace

uint32_t ShrinkWorkSize() { return kShrinkWorkSize; }

void ShrinkInit(uint8_t* work) {
  ShrinkState& s = CodecState<ShrinkState>(work);
  s.currentCode = 0;
  s.nextByte = 0;
  s.codeWidth = kFirstWidth;
  s.extendedMark = kFirstMark;
  s.bitPosition = 0;
  s.pendingByte = 0;
  s.mode = kStart;
  std::memset(s.hashHeads, 0, sizeof s.hashHeads);
  s.chainLinks[0] = 0;
  // Every string code is free, in ascending order. The prefix words of the
  // byte codes hold only marks, and byte 0's the word that matches nothing.
  std::memset(s.prefix, 0, sizeof s.prefix);
  s.prefix[0] = kNoString;
  for (uint32_t code = kFirstString; code < kCodes; ++code) s.prefix[code] = static_cast<uint16_t>(code + 1);
  s.freeHead = kFirstString;
}

int ShrinkEncode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out, uint32_t outPos,
                 uint32_t& outCount, uint8_t* work, int final) {
  ShrinkState& s = CodecState<ShrinkState>(work);
  const ChunkBuffers b(in, inPos, inCount, out, outPos, outCount);
  const uint8_t* next = b.inStart;
  BitWriter w{b.outStart, s.pendingByte, s.bitPosition};
  auto full = [&] { return w.put + kRoomPerCode > b.outEnd; };

  uint16_t code = s.currentCode;
  int16_t nextByte = s.nextByte;
  uint32_t width = s.codeWidth;
  uint32_t limit = 1u << width;
  uint16_t head = s.freeHead;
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
        code = *next++;
        mode = kExtend;
        [[fallthrough]];
      case kExtend:
        // The fast loop: a string that ends goes out and its successor is
        // added right here while the code fits the width, the room holds a
        // code and a free code is left; otherwise the states below take it.
        for (;;) {
          if (next == b.inEnd) {
            if (!final) goto exit;
            nextByte = -1;
            break;
          }
          const uint8_t byte = *next++;
          const uint32_t hash = Hash(code, byte);
          const uint16_t longer = FindString(s, hash, code);
          if (longer != 0) {
            code = longer;
            continue;
          }
          nextByte = byte;
          if (code >= limit || head == kCodes || full()) [[unlikely]]
            break;
          BitsPutShort(w, code, width);
          head = AddString(s, head, code, byte, hash);
          code = byte;
        }
        mode = kGrow;
        [[fallthrough]];
      case kGrow:
        while (code >= limit) {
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
        BitsPutShort(w, code, width);
        mode = kAdd;
        if (head != kCodes) break;
        s.freeHead = head;
        ClearPartially(s);
        head = s.freeHead;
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
        // leaves no code to give.
        if (nextByte < 0) {
          mode = kDone;
          break;
        }
        if (head != kCodes) {
          const uint8_t byte = static_cast<uint8_t>(nextByte);
          head = AddString(s, head, code, byte, Hash(code, byte));
        }
        code = static_cast<uint16_t>(nextByte);
        mode = kExtend;
        break;
      case kDone:
        BitsFlush(w);
        result = 1;
        goto exit;
    }
  }

exit:
  s.currentCode = code;
  s.nextByte = nextByte;
  s.codeWidth = static_cast<uint16_t>(width);
  s.bitPosition = static_cast<uint16_t>(w.bits);
  s.pendingByte = static_cast<uint16_t>(w.hold);
  s.freeHead = head;
  s.mode = mode;
  b.Report(next, w.put, inCount, outCount);
  return result;
}
