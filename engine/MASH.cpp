#include "engine/MASH.h"

#include <cstring>
#include <new>

#include "engine/UNMASH.h"

namespace {

constexpr uint32_t kWorkSize = 49205;
constexpr uint16_t kTableSize = 8192;
constexpr uint16_t kHashSize = 4096;
constexpr uint16_t kFirstCode = 257;
// The largest group and the byte past its last code, with room to spare;
// a call needs more room than this to do anything.
constexpr uint16_t kCarry = 13;

enum Mode : uint16_t {
  kStart,         // the first byte
  kCode,          // the top of the loop: a clear, or a new string
  kExtend,        // reading the bytes that extend the current string
  kSend,          // sending the current code
  kOpenThenSend,  // a group closed before a code; the next one waits for room
  kOpenThenLoop,  // a group closed after a clear or a width change
  kDone,
};

struct MashState {
  uint16_t code;  // the code being sent or extended
  int16_t next;   // the byte just read, -1 at the end
  uint16_t width;
  uint16_t mask;  // a code assigned above it makes the width grow
  uint16_t nextCode;
  uint16_t groupOffset;  // bits used in the current group
  uint16_t mode;
  uint16_t prefix[kTableSize];
  uint8_t suffix[kTableSize];
  uint16_t chain[kTableSize];  // next code in the same hash chain, 0 ends it
  uint16_t heads[kHashSize];
  uint8_t carry[kCarry];  // the current group, between calls
};
QV_CODEC_STATE_FITS(MashState, kWorkSize);

MashState& StateOf(uint8_t* work) { return *std::launder(reinterpret_cast<MashState*>(work)); }

inline unsigned Hash(unsigned code, unsigned byte) { return (code * 8 + byte) & (kHashSize - 1); }

}  // namespace

uint32_t MashWorkSize() { return kWorkSize; }

void MashInit(uint8_t* work) {
  MashState& st = *::new (static_cast<void*>(work)) MashState();
  for (uint16_t c = 0; c < 256; ++c) st.suffix[c] = static_cast<uint8_t>(c);
  st.width = kMashMinWidth;
  st.mask = (1u << kMashMinWidth) - 1;
  st.nextCode = kFirstCode;
  st.mode = kStart;
}

int MashEncode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
               uint32_t outPos, uint32_t& outCount, uint8_t* work, int final) {
  if (static_cast<uint16_t>(outCount) <= kCarry) {
    inCount = 0;
    outCount = 0;
    return 0;
  }
  MashState& st = StateOf(work);
  if (st.mode == kDone) {
    inCount = 0;
    outCount = 0;
    return 1;
  }
  const uint8_t* const inStart = in + static_cast<uint16_t>(inPos);
  const uint8_t* ip = inStart;
  const uint8_t* const inEnd = ip + static_cast<uint16_t>(inCount);
  uint8_t* const outStart = out + static_cast<uint16_t>(outPos);
  uint8_t* const outEnd = outStart + static_cast<uint16_t>(outCount);
  // The current group starts at the output position.
  uint8_t* group = outStart;
  std::memcpy(group, st.carry, kCarry);

  uint16_t* const prefix = st.prefix;
  uint8_t* const suffix = st.suffix;
  uint16_t* const chain = st.chain;
  uint16_t* const heads = st.heads;
  unsigned code = st.code;
  int next = st.next;
  unsigned width = st.width;
  unsigned mask = st.mask;
  unsigned nextCode = st.nextCode;
  unsigned groupOffset = st.groupOffset;
  uint16_t mode = st.mode;
  int result = 0;
  bool groupOpen = true;

  // Moves on by a full group however many codes it holds; the bytes a group
  // closed early leaves unused are zeros.
  auto closeGroup = [&] {
    unsigned used = (groupOffset + 7) >> 3;
    if (used < width) std::memset(group + used, 0, width - used);
    group += width;
    groupOffset = 0;
  };

  for (;;) {
    switch (mode) {
      case kStart:
        if (ip == inEnd) {
          if (!final) goto pause;
          goto finish;
        }
        next = *ip++;
        [[fallthrough]];
      case kCode:
        if (nextCode == kMashCodeLimit) {
          code = kMashClear;
          mode = kSend;
          break;
        }
        code = static_cast<unsigned>(next);
        [[fallthrough]];
      case kExtend:
        for (;;) {
          if (ip == inEnd) {
            if (!final) {
              mode = kExtend;
              goto pause;
            }
            next = -1;
            break;
          }
          next = *ip++;
          unsigned c = heads[Hash(code, static_cast<unsigned>(next))];
          while (c != 0 && (prefix[c] != code || suffix[c] != next)) c = chain[c];
          if (c == 0) break;
          code = c;
        }
        [[fallthrough]];
      case kSend: {
        if (groupOffset == 8 * width) {
          closeGroup();
          mode = kOpenThenSend;
          break;
        }
        uint8_t* p = group + (groupOffset >> 3);
        uint32_t v = static_cast<uint32_t>(code) << (groupOffset & 7);
        // Writes one byte past the code's last bit; the next code ORs into it.
        p[0] = static_cast<uint8_t>(p[0] | v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        groupOffset += width;

        if (code == kMashClear) {
          closeGroup();
          width = kMashMinWidth;
          mask = (1u << kMashMinWidth) - 1;
          nextCode = kFirstCode;
          std::memset(heads, 0, sizeof st.heads);
          mode = kOpenThenLoop;
          break;
        }
        if (nextCode < kMashCodeLimit) {
          // At the end the pair holds the byte -1; that entry is never used.
          unsigned byte = static_cast<unsigned>(next) & 0xFF;
          unsigned h = Hash(code, byte);
          prefix[nextCode] = static_cast<uint16_t>(code);
          suffix[nextCode] = static_cast<uint8_t>(byte);
          chain[nextCode] = heads[h];
          heads[h] = static_cast<uint16_t>(nextCode);
          if (nextCode++ > mask) {
            closeGroup();
            ++width;
            mask = (1u << width) - 1;
            mode = kOpenThenLoop;
            break;
          }
        }
        if (next < 0) goto finish;
        mode = kCode;
        break;
      }
      case kOpenThenSend:
      case kOpenThenLoop:
        if (outEnd - group <= kCarry) {
          groupOpen = false;
          goto pause;
        }
        group[0] = 0;
        if (mode == kOpenThenSend) {
          mode = kSend;
        } else if (next < 0) {
          goto finish;
        } else {
          mode = kCode;
        }
        break;
    }
  }

finish:
  mode = kDone;
  result = 1;
  outCount = static_cast<uint32_t>(group - outStart) + ((groupOffset + 7) >> 3);
  goto save;

pause:
  // A group not yet opened may lie at the very end of the room; its bytes are
  // set when it is opened.
  if (groupOpen) std::memcpy(st.carry, group, kCarry);
  outCount = static_cast<uint32_t>(group - outStart);

save:
  st.code = static_cast<uint16_t>(code);
  st.next = static_cast<int16_t>(next);
  st.width = static_cast<uint16_t>(width);
  st.mask = static_cast<uint16_t>(mask);
  st.nextCode = static_cast<uint16_t>(nextCode);
  st.groupOffset = static_cast<uint16_t>(groupOffset);
  st.mode = mode;
  inCount = static_cast<uint32_t>(ip - inStart);
  return result;
}
