#include "engine/codecs/mash_encoder.h"

#include <cstring>
#include <new>

#include "engine/bit_stream.h"
#include "engine/codecs/mash_format.h"

namespace {

constexpr uint32_t kWorkSize = 49205;
constexpr uint16_t kSlots = 4096;
// The largest group and the byte past its last code, with room to spare;
// a call needs more room than this to do anything.
constexpr uint16_t kCarry = 13;

// Each used slot holds (prefix code << 8 | last byte) << 10 | the pair's
// code; 0 is a free slot.
constexpr unsigned kCodeBits = kMashMaxWidth;
static_assert(kCodeBits + 8 + kCodeBits <= 32, "a slot holds a pair and its code");

// kStart and kExtend wait on input; the two kOpen states wait on output room
// for a new group, each naming what follows once it is open. The others
// never pause.
enum Mode : uint16_t {
  kStart,           // the first byte
  kString,          // a string starts with the byte just read
  kExtend,          // reading the bytes that extend the current string
  kSend,            // the current code, or the clear code, goes out
  kOpenThenSend,    // a full group closed before a code
  kOpenThenString,  // a group closed after a clear or a width change
  kEnd,             // the last code has gone out
  kDone,
};

struct MashState {
  uint16_t code;  // the code being sent or extended, or the clear code
  int16_t next;   // the byte just read, -1 at the end
  uint16_t width;
  uint16_t nextCode;
  uint16_t groupOffset;  // bits used in the current group
  uint16_t slot;         // where the last search for a pair ended
  uint16_t mode;
  uint32_t slots[kSlots];  // the dictionary, open addressed
  uint8_t carry[kCarry];   // the current group, between calls
};
QV_CODEC_STATE_FITS(MashState, kWorkSize);

// The byte's part is spread so that neighbouring bytes do not fill runs of
// neighbouring slots; it is worked out apart from the code, off the chain.
inline unsigned Hash(unsigned code, unsigned byte) {
  return (code * 8 + ((byte * 0x9E3779B1u) >> 20)) & (kSlots - 1);
}

}  // namespace

uint32_t MashWorkSize() { return kWorkSize; }

void MashInit(uint8_t* work) {
  MashState& st = *::new (static_cast<void*>(work)) MashState();
  st.width = kMashMinWidth;
  st.nextCode = kMashFirstCode;
  st.mode = kStart;
}

int MashEncode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
               uint32_t outPos, uint32_t& outCount, uint8_t* work, int final) {
  const ChunkBuffers buffers(in, inPos, inCount, out, outPos, outCount);
  if (buffers.outEnd - buffers.outStart <= kCarry) {
    inCount = 0;
    outCount = 0;
    return 0;
  }
  MashState& st = CodecState<MashState>(work);
  // The current group starts at the output position.
  std::memcpy(buffers.outStart, st.carry, kCarry);

  const uint8_t* ip = buffers.inStart;
  const uint8_t* const inEnd = buffers.inEnd;
  uint8_t* const outEnd = buffers.outEnd;
  uint32_t* const slots = st.slots;
  unsigned code = st.code;
  int next = st.next;
  unsigned width = st.width;
  unsigned nextCode = st.nextCode;
  unsigned slot = st.slot;
  uint16_t mode = st.mode;
  int result = 0;
  // The group's bits not yet in whole bytes and the byte they start in; the
  // group is full when that byte is the group's end.
  BitWriter w{buffers.outStart + (st.groupOffset >> 3), 0, st.groupOffset & 7u};
  w.hold = *w.put & ((1u << w.bits) - 1);
  uint8_t* groupEnd = buffers.outStart + width;

  // Every code stores the bytes its bits reach, so the bytes before the
  // group's end are always written; the third byte may lie past it.
  auto sendCode = [&](unsigned c) { BitsPutShort(w, c, width); };
  // Moves on by a full group however many codes it holds; the bytes a group
  // closed early leaves unused are zeros. The next group is opened, at the
  // width then in force, once there is room for it.
  auto closeGroup = [&] {
    uint8_t* used = w.put + (w.bits != 0);
    if (used < groupEnd) std::memset(used, 0, static_cast<size_t>(groupEnd - used));
    w.put = groupEnd;
    w.hold = 0;
    w.bits = 0;
  };
  auto roomForGroup = [&] {
    if (outEnd - w.put <= kCarry) return false;
    w.put[0] = 0;
    groupEnd = w.put + width;
    return true;
  };

  for (;;) {
    switch (mode) {
      case kStart:
        if (ip == inEnd) {
          if (!final) goto leave;
          mode = kEnd;
          break;
        }
        next = *ip++;
        mode = kString;
        [[fallthrough]];
      case kString:
        if (nextCode == kMashCodeLimit) {
          code = kMashClear;
          mode = kSend;
          break;
        }
        code = static_cast<unsigned>(next);
        mode = kExtend;
        [[fallthrough]];
      case kExtend:
        for (;;) {
          if (ip == inEnd) {
            if (!final) goto leave;
            next = -1;
            break;
          }
          next = *ip++;
          const uint32_t pair = code << 8 | static_cast<unsigned>(next);
          slot = Hash(code, static_cast<unsigned>(next));
          uint32_t e;
          while ((e = slots[slot]) != 0 && e >> kCodeBits != pair) slot = (slot + 1) & (kSlots - 1);
          if (e == 0) break;
          code = e & (kMashCodeLimit - 1);
        }
        mode = kSend;
        [[fallthrough]];
      case kSend:
        if (w.put == groupEnd) {
          closeGroup();
          mode = kOpenThenSend;
          break;
        }
        sendCode(code);
        if (code == kMashClear) {
          // A fresh dictionary, in a new group.
          closeGroup();
          width = kMashMinWidth;
          nextCode = kMashFirstCode;
          std::memset(slots, 0, sizeof st.slots);
          mode = kOpenThenString;
          break;
        }
        // The pair just missed goes in the free slot its search ended on. At
        // the end the pair holds no byte; its code is counted but never stored.
        if (next >= 0) slots[slot] = (code << 8 | static_cast<unsigned>(next)) << kCodeBits | nextCode;
        if (nextCode++ >> width) {
          closeGroup();
          ++width;
          mode = kOpenThenString;
        } else {
          mode = next < 0 ? kEnd : kString;
        }
        break;
      case kOpenThenSend:
      case kOpenThenString:
        if (!roomForGroup()) goto leave;
        mode = mode == kOpenThenSend ? kSend : next < 0 ? kEnd : kString;
        break;
      case kEnd:
        mode = kDone;
        [[fallthrough]];
      case kDone:
        result = 1;
        goto leave;
    }
  }

leave:
  uint8_t* reported;  // the end of the bytes that are final
  if (mode == kDone) {
    reported = w.put + (w.bits != 0);
    st.groupOffset = 0;
  } else {
    // A group not yet opened may lie at the very end of the room; its bytes
    // are set when it is opened, so nothing of it is carried.
    const bool open = mode != kOpenThenSend && mode != kOpenThenString;
    reported = open ? groupEnd - width : w.put;
    if (open) std::memcpy(st.carry, reported, kCarry);
    st.groupOffset = static_cast<uint16_t>((w.put - reported) * 8 + w.bits);
  }
  st.code = static_cast<uint16_t>(code);
  st.next = static_cast<int16_t>(next);
  st.width = static_cast<uint16_t>(width);
  st.nextCode = static_cast<uint16_t>(nextCode);
  st.slot = static_cast<uint16_t>(slot);
  st.mode = mode;
  buffers.Report(ip, reported, inCount, outCount);
  return result;
}
