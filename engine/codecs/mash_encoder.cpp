#include "engine/codecs/mash_encoder.h"

#include <cstring>
#include <new>

#include "engine/bit_stream.h"
#include "engine/codecs/mash_decoder.h"

namespace {

constexpr uint32_t kWorkSize = 49205;
constexpr uint16_t kSlots = 4096;
constexpr uint16_t kFirstCode = 257;
// The largest group and the byte past its last code, with room to spare;
// a call needs more room than this to do anything.
constexpr uint16_t kCarry = 13;

// Each used slot holds (prefix code << 8 | last byte) << 10 | the pair's
// code; 0 is a free slot.
constexpr unsigned kCodeBits = kMashMaxWidth;
static_assert(kCodeBits + 8 + kCodeBits <= 32, "a slot holds a pair and its code");

enum Mode : uint16_t {
  kStart,          // the first byte
  kExtend,         // reading the bytes that extend the current string
  kOpenThenSend,   // a full group closed before a code; the next waits for room
  kOpenThenClear,  // the same before the clear code
  kOpenThenLoop,   // a group closed after a clear or a width change
  kDone,
};

struct MashState {
  uint16_t code;  // the code being sent or extended
  int16_t next;   // the byte just read, -1 at the end
  uint16_t width;
  uint16_t nextCode;
  uint16_t groupOffset;  // bits used in the current group
  uint16_t slot;         // where the last search for a pair ended
  uint16_t mode;
  uint32_t slots[kSlots];  // the dictionary, open addressed
  uint8_t carry[kCarry];  // the current group, between calls
};
QV_CODEC_STATE_FITS(MashState, kWorkSize);

MashState& StateOf(uint8_t* work) { return *std::launder(reinterpret_cast<MashState*>(work)); }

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
  std::memcpy(outStart, st.carry, kCarry);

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
  BitWriter w{outStart + (st.groupOffset >> 3), 0, st.groupOffset & 7u};
  w.hold = *w.put & ((1u << w.bits) - 1);
  uint8_t* groupEnd = outStart + width;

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

  // Resume where the last call stopped; the steps below follow each other
  // by goto, the shape of the coding loop itself.
  switch (mode) {
    case kStart: goto start;
    case kExtend: goto extend;
    case kOpenThenSend: goto openThenSend;
    case kOpenThenClear: goto openThenClear;
    case kOpenThenLoop: goto openThenLoop;
  }

start:
  if (ip == inEnd) {
    if (!final) goto pause;
    goto finish;
  }
  next = *ip++;

loop:
  if (nextCode == kMashCodeLimit) goto clear;
  code = static_cast<unsigned>(next);

extend:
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
    const uint32_t pair = code << 8 | static_cast<unsigned>(next);
    slot = Hash(code, static_cast<unsigned>(next));
    uint32_t e;
    while ((e = slots[slot]) != 0 && e >> kCodeBits != pair) slot = (slot + 1) & (kSlots - 1);
    if (e == 0) break;
    code = e & (kMashCodeLimit - 1);
  }

send:
  if (w.put == groupEnd) {
    closeGroup();
    goto openThenSend;
  }
  sendCode(code);
  // The pair just missed goes in the free slot its search ended on. At the
  // end the pair holds no byte; its code is counted but never stored.
  if (next >= 0) slots[slot] = (code << 8 | static_cast<unsigned>(next)) << kCodeBits | nextCode;
  if (nextCode++ >> width) {
    closeGroup();
    ++width;
    goto openThenLoop;
  }
  if (next < 0) goto finish;
  goto loop;

clear:
  // All codes are in use: the clear code, then a fresh dictionary in a new group.
  if (w.put == groupEnd) {
    closeGroup();
    goto openThenClear;
  }
  sendCode(kMashClear);
  closeGroup();
  width = kMashMinWidth;
  nextCode = kFirstCode;
  std::memset(slots, 0, sizeof st.slots);
  goto openThenLoop;

openThenSend:
  mode = kOpenThenSend;
  if (!roomForGroup()) goto pause;
  goto send;

openThenClear:
  mode = kOpenThenClear;
  if (!roomForGroup()) goto pause;
  goto clear;

openThenLoop:
  mode = kOpenThenLoop;
  if (!roomForGroup()) goto pause;
  if (next < 0) goto finish;
  goto loop;

finish:
  mode = kDone;
  result = 1;
  outCount = static_cast<uint32_t>(w.put - outStart) + (w.bits != 0);
  st.groupOffset = 0;
  goto save;

pause:
  {
    // A group not yet opened may lie at the very end of the room; its bytes
    // are set when it is opened, so nothing of it is carried.
    const bool open = mode != kOpenThenSend && mode != kOpenThenClear && mode != kOpenThenLoop;
    uint8_t* group = open ? groupEnd - width : w.put;
    if (open) std::memcpy(st.carry, group, kCarry);
    st.groupOffset = static_cast<uint16_t>((w.put - group) * 8 + w.bits);
    outCount = static_cast<uint32_t>(group - outStart);
  }

save:
  st.code = static_cast<uint16_t>(code);
  st.next = static_cast<int16_t>(next);
  st.width = static_cast<uint16_t>(width);
  st.nextCode = static_cast<uint16_t>(nextCode);
  st.slot = static_cast<uint16_t>(slot);
  st.mode = mode;
  inCount = static_cast<uint32_t>(ip - inStart);
  return result;
}
