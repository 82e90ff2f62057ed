// Unshrink decoder.
//
// The decoder's table lags the encoder's by one string: the string a code
// adds is known only once the next code gives its last byte. So a code may
// name the one entry not yet filled, the free-list head, either as the code
// itself or inside its chain (after a partial clearing the encoder may reuse
// a just-freed code and at once send a string that passes through it). Both
// are the previous string plus its own first byte.
#include "engine/codecs/shrink_decoder.h"

#include <cstring>

#include "engine/bit_stream.h"
#include "engine/codecs/shrink_format.h"

namespace qv {

namespace {

using namespace shrinkformat;

constexpr uint16_t kFree = 0x8000;  // in a parent word: a free entry
constexpr uint16_t kNoCode = 0xFFFF;
constexpr uint32_t kStackSize = 8192;

// A code that waits on input waits in the bit buffer and a string that waits
// on room on the stack, so every call goes on alike: write what is pending,
// then read the next code. The one other mode is the end on invalid data,
// which waits on nothing.
enum UnshrinkMode : uint16_t {
  kDecoding,
  kInvalid,
};

struct UnshrinkState {
  uint16_t mode;
  uint16_t escapePending;
  uint16_t freeHead;
  uint16_t firstChar;     // first byte of the string decoded last
  uint16_t previousCode;  // kNoCode before the first
  uint16_t codeSize;
  uint16_t pendingOutput;  // bytes at the top of the stack not yet written
  uint16_t bits;
  uint32_t hold;
  uint8_t stack[kStackSize];  // a string is built from its last byte down
  uint16_t parent[kCodes];    // of a free entry: kFree | the next free code
  uint8_t character[kCodes];
};
QV_CODEC_STATE_FITS(UnshrinkState, kUnshrinkWorkSize);

// Frees the entries below the head (all in use, as the free list ascends
// from the head) that no entry names as its parent. Walking down leaves the
// lowest freed code first. A free entry that a damaged stream names is not
// looked at, so it stays free.
uint16_t ClearPartially(UnshrinkState& s, uint16_t head) {
  uint8_t named[kCodes] = {};
  for (uint32_t code = kFirstString; code < head; ++code) named[s.parent[code]] = 1;
  for (uint16_t code = head - 1u; code >= kFirstString; --code) {
    if (!named[code]) {
      s.parent[code] = kFree | head;
      head = code;
    }
  }
  return head;
}

// Builds the string of code on the stack, from its last byte down; the start
// of the string, or nullptr when the data are invalid.
uint8_t* Expand(UnshrinkState& s, uint16_t code, uint16_t head, uint16_t prev, uint16_t firstChar) {
  uint8_t* sp = s.stack + kStackSize;
  uint16_t c = code;
  while (c >= 256) {
    if (sp == s.stack) return nullptr;  // a chain longer than any string: a loop
    uint16_t parent = s.parent[c];
    if (parent & kFree) {
      // Only the head may be met, and the string before it must exist.
      if (c != head || (s.parent[prev] & kFree)) return nullptr;
      *--sp = static_cast<uint8_t>(firstChar);
      c = prev;
    } else {
      *--sp = s.character[c];
      c = parent;
    }
  }
  if (sp == s.stack) return nullptr;
  *--sp = static_cast<uint8_t>(c);
  return sp;
}

}  // namespace

uint32_t UnshrinkWorkSize() { return kUnshrinkWorkSize; }

void UnshrinkInit(uint8_t* work) {
  UnshrinkState& s = CodecState<UnshrinkState>(work);
  for (uint32_t code = kControl; code < kCodes; ++code) s.parent[code] = static_cast<uint16_t>(kFree | (code + 1));
  for (uint32_t code = 0; code < 256; ++code) {
    s.parent[code] = 0;
    s.character[code] = static_cast<uint8_t>(code);
  }
  s.mode = kDecoding;
  s.escapePending = 0;
  s.freeHead = kControl;
  s.firstChar = 0;
  s.previousCode = kNoCode;
  s.codeSize = kFirstWidth;
  s.pendingOutput = 0;
  s.bits = 0;
  s.hold = 0;
}

int UnshrinkDecode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out, uint32_t outPos,
                   uint32_t& outCount, uint8_t* work, int final) {
  UnshrinkState& s = CodecState<UnshrinkState>(work);
  const ChunkBuffers b(in, inPos, inCount, out, outPos, outCount);
  BitReader r{b.inStart, b.inEnd, s.hold, s.bits};
  uint8_t* put = b.outStart;
  uint8_t* const stackEnd = s.stack + kStackSize;

  uint16_t head = s.freeHead;
  uint16_t prev = s.previousCode;
  uint16_t firstChar = s.firstChar;
  uint32_t codeSize = s.codeSize;
  bool escape = s.escapePending != 0;
  uint32_t pending = s.pendingOutput;
  uint16_t mode = s.mode;
  int result = 0;

  while (mode == kDecoding) {
    if (pending > 0) {
      uint32_t n = pending;
      if (n > static_cast<uint32_t>(b.outEnd - put)) n = static_cast<uint32_t>(b.outEnd - put);
      std::memcpy(put, stackEnd - pending, n);
      put += n;
      pending -= n;
      if (pending > 0) goto exit;
    }
    if (!BitsNeed(r, codeSize)) {
      result = final ? 1 : 0;
      goto exit;
    }
    uint16_t code = static_cast<uint16_t>(BitsTake(r, codeSize));
    if (escape) {
      escape = false;
      if (code == kWiden) {
        if (codeSize < kLastWidth) ++codeSize;
      } else {
        head = ClearPartially(s, head);
      }
      continue;
    }
    if (code == kControl) {
      escape = true;
      continue;
    }
    if (prev == kNoCode && code >= 256) {
      mode = kInvalid;
      break;
    }

    uint8_t* sp = Expand(s, code, head, prev, firstChar);
    if (sp == nullptr) {
      mode = kInvalid;
      break;
    }
    firstChar = *sp;
    if (head < kCodes) {
      uint16_t nextFree = s.parent[head] & ~kFree;
      s.parent[head] = prev == kNoCode ? 0 : prev;
      s.character[head] = static_cast<uint8_t>(firstChar);
      head = nextFree;
    }
    prev = code;
    pending = static_cast<uint32_t>(stackEnd - sp);
  }
  // Invalid data: the stream ends here, all its input taken.
  pending = 0;
  r.next = b.inEnd;
  result = 1;

exit:
  s.mode = mode;
  s.escapePending = escape;
  s.freeHead = head;
  s.firstChar = firstChar;
  s.previousCode = prev;
  s.codeSize = static_cast<uint16_t>(codeSize);
  s.pendingOutput = static_cast<uint16_t>(pending);
  s.bits = static_cast<uint16_t>(r.bits);
  s.hold = static_cast<uint32_t>(r.hold);
  b.Report(r.next, put, inCount, outCount);
  return result;
}

}  // namespace qv
