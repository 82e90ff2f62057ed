// Shrink encoder: the longest string the dictionary holds goes out as its
// code, and that string plus the byte after it becomes a new string.
#include "engine/codecs/shrink_encoder.h"

#include "engine/bit_stream.h"
#include "engine/codecs/shrink_format.h"

namespace qv {

namespace {

using namespace shrinkformat;

constexpr uint32_t kHashSize = 4096;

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
// use; a free code is in no chain.
struct ShrinkState {
  uint16_t currentCode;
  int16_t nextByte;  // -1 once the input has ended
  uint16_t codeWidth;
  uint16_t codeLimit;
  uint16_t bitPosition;
  uint16_t freeHead;
  uint16_t mode;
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
  ShrinkState& s = CodecState<ShrinkState>(work);
  s.currentCode = 0;
  s.nextByte = 0;
  s.codeWidth = kFirstWidth;
  s.codeLimit = 1u << kFirstWidth;
  s.bitPosition = 0;
  s.pendingByte = 0;
  s.mode = kStart;
  for (uint16_t& head : s.hashHeads) head = 0;
  // Every string code is free, in ascending order. The byte codes and 256 are
  // in no chain, and their entries are never read.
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
  uint32_t limit = s.codeLimit;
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
        for (;;) {
          if (next == b.inEnd) {
            if (!final) goto exit;
            nextByte = -1;
            break;
          }
          nextByte = *next++;
          uint16_t longer = FindString(s, code, static_cast<uint8_t>(nextByte));
          if (longer == 0) break;
          code = longer;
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
          uint16_t added = head;
          head = s.prefix[added];
          s.prefix[added] = code;
          s.suffix[added] = static_cast<uint8_t>(nextByte);
          Chain(s, added, Hash(code, static_cast<uint32_t>(nextByte)));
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
  s.codeLimit = static_cast<uint16_t>(limit);
  s.bitPosition = static_cast<uint16_t>(w.bits);
  s.pendingByte = static_cast<uint16_t>(w.hold);
  s.freeHead = head;
  s.mode = mode;
  b.Report(next, w.put, inCount, outCount);
  return result;
}

}  // namespace qv
