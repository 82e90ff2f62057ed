// Shrink encoder.
//
// Codes 0..255 are the bytes, 256 is the control code (256,1 widens the codes
// by a bit, 256,2 frees every string that no other string extends), and
// 257..8191 name strings, each a (prefix code, suffix byte) pair. There is no
// end code: the stream ends with the last code's partial byte.
#include "engine/codecs/shrink_encoder.h"

#include "engine/bit_stream.h"

namespace {

constexpr uint16_t kControl = 256;
constexpr uint16_t kFirstString = 257;
constexpr uint16_t kCodes = 8192;  // also the end of the free list
constexpr uint16_t kWiden = 1;
constexpr uint16_t kClear = 2;
constexpr uint32_t kHashSize = 4096;

// Where the next call goes on.
enum : uint16_t {
  kStart = 0,      // before the first byte
  kExtend = 1,     // before reading the next byte of the string
  kGrow = 2,       // before a width-growth pair
  kSend = 3,       // before sending the current code
  kClearPair = 4,  // after a partial clearing, before its pair
};

// A code, or a control pair, goes out only while room - 4 - written >= 3.
constexpr uint32_t kRoomPerCode = 7;

// The dictionary: a hash of (prefix, byte) with chains through the codes in
// use; a free code is in no chain.
struct ShrinkState {
  uint16_t currentCode;
  int16_t nextByte;  // -1 once the input has ended
  uint16_t codeWidth;
  uint16_t codeLimit;
  uint16_t bitPosition;
  uint16_t freeHead;
  uint16_t resumePoint;
  uint16_t pendingByte;
  uint16_t hashHeads[kHashSize];
  uint16_t chainLinks[kCodes];
  uint16_t prefix[kCodes];  // of a free code: the next free code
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

inline void Chain(ShrinkState& s, uint16_t code, uint32_t hash) {
  s.chainLinks[code] = s.hashHeads[hash];
  s.hashHeads[hash] = code;
}

// 0 when the pair is not in the dictionary. A string found further down its
// chain moves to the front, since the strings just used are the likely next.
inline uint16_t FindString(ShrinkState& s, uint16_t prefix, uint8_t next) {
  uint16_t* head = &s.hashHeads[Hash(prefix, next)];
  uint16_t code = *head;
  if (code == 0 || s.prefix[code] == prefix) return code;
  for (uint16_t before = code; (code = s.chainLinks[before]) != 0; before = code) {
    if (s.prefix[code] == prefix) {
      s.chainLinks[before] = s.chainLinks[code];
      s.chainLinks[code] = *head;
      *head = code;
      return code;
    }
  }
  return 0;
}

// Frees every string that no string extends, the table being full. The free
// list is built from the top down, so it runs in ascending order.
void ClearPartially(ShrinkState& s) {
  uint8_t extended[kCodes] = {};
  for (uint32_t code = kFirstString; code < kCodes; ++code) extended[s.prefix[code]] = 1;
  for (uint16_t& head : s.hashHeads) head = 0;
  for (uint16_t code = kCodes - 1; code >= kFirstString; --code) {
    if (!extended[code]) {
      s.prefix[code] = s.freeHead;
      s.freeHead = code;
    } else {
      Chain(s, code, Hash(s.prefix[code], s.suffix[code]));
    }
  }
}

}  // namespace

uint32_t ShrinkWorkSize() { return kShrinkWorkSize; }

void ShrinkInit(uint8_t* work) {
  ShrinkState& s = *reinterpret_cast<ShrinkState*>(work);
  s.currentCode = 0;
  s.nextByte = 0;
  s.codeWidth = 9;
  s.codeLimit = 1u << 9;
  s.bitPosition = 0;
  s.pendingByte = 0;
  s.resumePoint = kStart;
  for (uint16_t& head : s.hashHeads) head = 0;
  // Every string code is free, in ascending order. The byte codes and 256 are
  // in no chain, and their entries are never read.
  for (uint32_t code = kFirstString; code < kCodes; ++code) s.prefix[code] = static_cast<uint16_t>(code + 1);
  s.freeHead = kFirstString;
}

int ShrinkEncode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out, uint32_t outPos,
                 uint32_t& outCount, uint8_t* work, int final) {
  ShrinkState& s = *reinterpret_cast<ShrinkState*>(work);
  const uint8_t* const inStart = in + (inPos & 0xFFFF);
  const uint8_t* next = inStart;
  const uint8_t* const inEnd = inStart + (inCount & 0xFFFF);
  uint8_t* const outStart = out + (outPos & 0xFFFF);
  const uint32_t room = outCount & 0xFFFF;
  BitWriter w{outStart, s.pendingByte, s.bitPosition};
  auto full = [&] { return static_cast<uint32_t>(w.put - outStart) + kRoomPerCode > room; };

  uint16_t code = s.currentCode;
  int16_t nextByte = s.nextByte;
  uint32_t width = s.codeWidth;
  uint32_t limit = s.codeLimit;
  uint16_t head = s.freeHead;
  uint16_t resume = s.resumePoint;

  for (;;) {
    switch (resume) {
      case kStart:
        if (next == inEnd) {
          if (!final) goto pause;
          goto finish;
        }
        code = *next++;
        [[fallthrough]];
      case kExtend:
        for (;;) {
          if (next == inEnd) {
            if (!final) {
              resume = kExtend;
              goto pause;
            }
            nextByte = -1;
            break;
          }
          nextByte = *next++;
          uint16_t longer = FindString(s, code, static_cast<uint8_t>(nextByte));
          if (longer == 0) break;
          code = longer;
        }
        [[fallthrough]];
      case kGrow:
        while (code >= limit) {
          if (full()) {
            resume = kGrow;
            goto pause;
          }
          BitsPutShort(w, kControl, width);
          BitsPutShort(w, kWiden, width);
          ++width;
          limit = 1u << width;
        }
        [[fallthrough]];
      case kSend:
        if (full()) {
          resume = kSend;
          goto pause;
        }
        BitsPutShort(w, code, width);
        if (head != kCodes) break;
        s.freeHead = head;
        ClearPartially(s);
        head = s.freeHead;
        [[fallthrough]];
      case kClearPair:
        if (full()) {
          resume = kClearPair;
          goto pause;
        }
        BitsPutShort(w, kControl, width);
        BitsPutShort(w, kClear, width);
        break;
    }
    // The string the end would add is never used, so it is left out. A
    // clearing that freed nothing (every string extended by another) leaves
    // no code to give.
    if (nextByte < 0) goto finish;
    if (head != kCodes) {
      uint16_t added = head;
      head = s.prefix[added];
      s.prefix[added] = code;
      s.suffix[added] = static_cast<uint8_t>(nextByte);
      Chain(s, added, Hash(code, static_cast<uint32_t>(nextByte)));
    }
    code = static_cast<uint16_t>(nextByte);
    resume = kExtend;
  }

finish:
  BitsFlush(w);
  inCount = static_cast<uint32_t>(next - inStart);
  outCount = static_cast<uint32_t>(w.put - outStart);
  return 1;

pause:
  s.currentCode = code;
  s.nextByte = nextByte;
  s.codeWidth = static_cast<uint16_t>(width);
  s.codeLimit = static_cast<uint16_t>(limit);
  s.bitPosition = static_cast<uint16_t>(w.bits);
  s.pendingByte = static_cast<uint16_t>(w.hold);
  s.freeHead = head;
  s.resumePoint = resume;
  inCount = static_cast<uint32_t>(next - inStart);
  outCount = static_cast<uint32_t>(w.put - outStart);
  return 0;
}
