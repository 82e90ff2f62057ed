#include "engine/codecs/mash_encoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>

#include "engine/bit_stream.h"
#include "engine/codecs/mash_format.h"

namespace qv {

namespace {

constexpr uint32_t kWorkSize = 49205;
// At most 767 pairs in 12,288 slots, so that few pairs find their first slot
// taken; with the pairs' keys (4 KB) the table (24 KB) still leaves room in
// a 32 KB cache. 8,192 and 16,384 slots were slower.
constexpr uint16_t kSlots = 12288;
// The largest group and the byte past its last code, with room to spare;
// a call needs more room than this to do anything.
constexpr uint16_t kCarry = 13;

// A used slot holds the pair's code x 4, which is the byte offset both of the
// code's part of its pairs' addresses and of the code's key; a free slot is 0,
// which a fresh dictionary is filled with at the speed of a memset. The next
// address needs only the slot, so the key is checked off that chain.
constexpr unsigned kCodeShift = 2;
// A key is the prefix code << 8 | last byte, below kKeyLimit. Byte codes have
// no pair, so the key under code 0, which a free slot names, is set to one
// that no pair matches.
constexpr uint32_t kKeyLimit = 1u << (kMashMaxWidth + 8);
constexpr uint32_t kNoPair = ~0u;
constexpr uint16_t kFree = 0;
// The room the fast loop needs past the bit position: an 8-byte store, and a
// group carry's worth past any group it opens.
constexpr uint16_t kFastRoom = 2 * kCarry + 8;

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
  uint16_t slots[kSlots];  // the dictionary, open addressed
  // Each code's pair, under the code; the prefix is also the code sent when
  // the pair was missed.
  uint32_t keys[kMashCodeLimit];
  uint8_t carry[kCarry];          // the current group, between calls
};
QV_CODEC_STATE_FITS(MashState, kWorkSize);

// The byte's part is spread so that neighbouring bytes do not fill runs of
// neighbouring slots; it is worked out apart from the code, off the chain,
// and the sum needs no wrapping.
constexpr uint32_t kSpreadRange = kSlots - 2 * (kMashCodeLimit - 1);
constexpr uint16_t SpreadOf(unsigned byte) {
  return static_cast<uint16_t>((uint64_t{byte * 0x9E3779B1u} * kSpreadRange) >> 32);
}
// Looked up, not worked out: the fast loop is short of issue slots.
constexpr auto kSpreads = [] {
  std::array<uint16_t, 256> spreads{};
  for (unsigned byte = 0; byte < 256; ++byte) spreads[byte] = SpreadOf(byte);
  return spreads;
}();
inline size_t Spread(unsigned byte) { return kSpreads[byte]; }
inline size_t Hash(unsigned code, unsigned byte) { return code * 2 + Spread(byte); }
inline size_t After(size_t slot) { return slot + 1 == kSlots ? 0 : slot + 1; }
static_assert((1u << kCodeShift) == 2 * sizeof(uint16_t), "a code's offset is the bytes of 2 slots a code");
static_assert((1u << kCodeShift) == sizeof(uint32_t), "a code's offset is the bytes of its key");

inline uint32_t PairKey(unsigned code, unsigned byte) { return code << 8 | byte; }
inline uint32_t KeyAt(const uint32_t* keys, size_t slot) {
  return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(keys) + slot);
}
// Against the pair, a free slot's key leaves bits at kKeyLimit and above and
// another pair's only bits below it: one test finds a slot of another pair.
inline bool HoldsAnother(uint32_t key, uint32_t pair) { return ((key ^ pair) - 1) < kKeyLimit - 1; }

// The slot at row + offset, the sum made by the load itself: it is on the
// chain from one turn to the next, and a compiler would add it apart.
inline size_t LoadSlot(const uint8_t* row, size_t offset) {
#if defined(__x86_64__)
  size_t e;
  asm("movzwl (%1,%2), %k0"
      : "=r"(e)
      : "r"(row), "r"(offset), "m"(*reinterpret_cast<const uint16_t*>(row + offset)));
  return e;
#else
  return *reinterpret_cast<const uint16_t*>(row + offset);
#endif
}

// After a turn's search: a used slot is both the string's offset and what
// the slot keeps; a free one takes the code made, which is counted, and the
// string starts again from the byte. Conditional moves, since which it is can
// be foreseen no better than a miss, and a compiler may make jumps of them.
inline void Settle(size_t e, size_t& offset, size_t& kept, size_t& nextCode) {
#if defined(__x86_64__)
  asm("cmp $1, %[e]\n\t"
      "cmovae %[e], %[offset]\n\t"
      "cmovae %[e], %[kept]\n\t"
      "adc $0, %[next]"
      : [offset] "+r"(offset), [kept] "+r"(kept), [next] "+r"(nextCode)
      : [e] "r"(e)
      : "cc");
#else
  const bool used = e != kFree;
  offset = used ? e : offset;
  kept = used ? e : kept;
  nextCode += !used;
#endif
}

// One past the code whose making changes the width (at 9 bits) or fills the
// dictionary (at 10).
constexpr unsigned StopAfter(unsigned width) {
  return width == kMashMinWidth ? (1u << kMashMinWidth) + 1 : kMashCodeLimit;
}

// The hot values of a call, for the fast loop.
struct Run {
  const uint8_t* ip;
  BitWriter w;
  unsigned code;
  unsigned nextCode;
  unsigned last;     // the byte read last
  unsigned inGroup;  // codes already in the current group
};

// Eight codes of the width, from their keys, into the whole group at put. A
// group starts on a byte, so its stores carry no bits over from the one
// before and do not wait on it. The bytes past the group that they write are
// the next group's.
template <unsigned width>
inline void PutGroup(uint8_t* put, const uint32_t* keys) {
  auto codes = [&](unsigned from, unsigned count) {
    uint64_t v = 0;
    for (unsigned i = 0; i < count; ++i) v |= uint64_t{keys[from + i] >> 8} << (i * width);
    return v;
  };
  if constexpr (width % 2 == 0) {
    // Four codes fill width / 2 whole bytes.
    const uint64_t low = codes(0, 4), high = codes(4, 4);
    std::memcpy(put, &low, sizeof low);
    std::memcpy(put + width / 2, &high, sizeof high);
  } else {
    // Seven codes and the low bits of the eighth fill 8 bytes, the rest of it one more.
    static_assert(7 * width < 64 && 8 * width - 64 <= 8, "a group of 8 bytes and one");
    const uint64_t last = keys[7] >> 8;
    const uint64_t low = codes(0, 7) | last << (7 * width);
    std::memcpy(put, &low, sizeof low);
    put[8] = static_cast<uint8_t>(last >> (64 - 7 * width));
  }
}

// Extends strings a byte a turn with no branch on whether the string goes on:
// every turn stores a slot (rewritten as it was when the pair is there) and
// the pair's key under the code that a miss makes, and keeps the string's
// code or starts a new one from the byte. The codes are packed from the keys
// once the turns end.
// Entry: a string is being extended at the width given, nextCode is below
// StopAfter(width), and put leaves more than kFastRoom bytes of room. It
// returns at the end of the input, when the room left falls to kFastRoom, and
// once nextCode reaches StopAfter(width). Kept out of line, so that its hot
// values have the registers to themselves.
template <unsigned width>
[[gnu::noinline]] void ExtendFast(Run& run, const uint8_t* inEnd, const uint8_t* putEnd, uint16_t* slots,
                                  uint32_t* keys) {
  constexpr unsigned stop = StopAfter(width);
  const uint8_t* ip = run.ip;
  // Kept at the width of an address, since each goes into one.
  size_t nextCode = run.nextCode;
  const uint8_t* const first = ip;
  const size_t firstSent = nextCode;
  // The string's code is kept as its offset, code x 4 bytes, which is what a
  // slot holds: from one slot's load to the next the chain is a select and
  // an address.
  size_t offset = size_t{run.code} << kCodeShift;
  // Every code moves put on by 2 bytes at most, so these turns need not look
  // at the ends.
  const auto turns = std::min<ptrdiff_t>(inEnd - ip, (putEnd - run.w.put) / 2);
  const uint8_t* const last = ip + turns;
  auto turn = [&] {
    const size_t c = *ip++;
    // The byte's part of the address is ready long before the code's.
    uint8_t* row = reinterpret_cast<uint8_t*>(slots + Spread(c));
    asm("" : "+r"(row));  // kept whole, so that the code's part is added last
    uint16_t* slot = reinterpret_cast<uint16_t*>(row + offset);
    size_t e = LoadSlot(row, offset);
    const uint32_t pair = static_cast<uint32_t>(offset << (8 - kCodeShift) | c);
    if (HoldsAnother(KeyAt(keys, e), pair)) [[unlikely]] {
      uint16_t* const home = slot;
      do {
        slot = slots + After(static_cast<size_t>(slot - slots));
        e = *slot;
      } while (HoldsAnother(KeyAt(keys, e), pair));
      // A pair found past its home takes the home slot, so that the next
      // time it is found at once; the pair it displaces is still found,
      // since every slot from that pair's home to here is in use. Whether
      // the pair is there is as hard to foresee as a miss: no branch. (A
      // free slot is 0, and stays so.)
      const uint32_t found = 0u - (e != kFree);
      *slot = static_cast<uint16_t>(*home & found);
      const auto at = static_cast<size_t>(slot - slots), from = static_cast<size_t>(home - slots);
      slot = slots + (at ^ ((at ^ from) & found));
    }
    // e is now the pair's slot, or the free one where it goes.
    keys[nextCode] = pair;
    size_t kept = nextCode << kCodeShift;
    offset = c << kCodeShift;
    Settle(e, offset, kept, nextCode);
    *slot = static_cast<uint16_t>(kept);
  };
  // A turn makes one code at most, so while kBatch more fit, kBatch turns go
  // without a look at the dictionary's fill or the end: a count the branch
  // foresees, where a stretch of varying length would end in a miss.
  constexpr unsigned kBatch = 16;
  while (ip != last && nextCode != stop) {
    if (stop - nextCode >= kBatch && last - ip >= kBatch) {
      for (unsigned i = 0; i < kBatch; ++i) turn();
    } else {
      turn();
    }
  }
  // Code by code to the end of the group, whole groups, then code by code.
  BitWriter w = run.w;
  size_t k = firstSent;
  for (unsigned j = run.inGroup % 8; j % 8 != 0 && k != nextCode; ++j, ++k) BitsPutWord(w, keys[k] >> 8, width);
  for (; nextCode - k >= 8; k += 8, w.put += width) PutGroup<width>(w.put, keys + k);
  for (; k != nextCode; ++k) BitsPutWord(w, keys[k] >> 8, width);
  run.ip = ip;
  run.w = w;
  run.code = static_cast<unsigned>(offset >> kCodeShift);
  run.nextCode = static_cast<unsigned>(nextCode);
  if (ip != first) run.last = ip[-1];
}

}  // namespace

uint32_t MashWorkSize() { return kWorkSize; }

void MashInit(uint8_t* work) {
  // Value-initialized, every slot is free.
  MashState& st = *::new (static_cast<void*>(work)) MashState();
  st.keys[0] = kNoPair;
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
  uint16_t* const slots = st.slots;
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
        if (ip != inEnd && outEnd - w.put > kFastRoom) {
          // The fast loop moves on through whole groups; where it stops, the
          // group it is in is found from the codes it sent.
          uint8_t* const groupStart = groupEnd - width;
          const unsigned before = static_cast<unsigned>((w.put - groupStart) * 8 + w.bits) / width;
          const unsigned stop = StopAfter(width);
          Run run{ip, w, code, nextCode, static_cast<unsigned>(next), before};
          if (width == kMashMinWidth) {
            ExtendFast<kMashMinWidth>(run, inEnd, outEnd - kFastRoom, slots, st.keys);
          } else {
            ExtendFast<kMashMaxWidth>(run, inEnd, outEnd - kFastRoom, slots, st.keys);
          }
          const unsigned groups = (before + run.nextCode - nextCode + 7) / 8;
          groupEnd = groupStart + width * (groups > 1 ? groups : 1);
          ip = run.ip;
          w = run.w;
          code = run.code;
          nextCode = run.nextCode;
          if (nextCode == stop) {
            // The code just made changes the width or is the last there is
            // room for; the string starts with the byte that ended the last.
            next = static_cast<int>(run.last);
            if (width == kMashMinWidth) {
              closeGroup();
              ++width;
              mode = kOpenThenString;
            } else {
              mode = kString;
            }
            break;
          }
        }
        for (;;) {
          if (ip == inEnd) {
            if (!final) goto leave;
            next = -1;
            break;
          }
          next = *ip++;
          const uint32_t pair = PairKey(code, static_cast<unsigned>(next));
          slot = Hash(code, static_cast<unsigned>(next));
          uint32_t e;
          while ((e = slots[slot]) != kFree && st.keys[e >> kCodeShift] != pair) slot = static_cast<unsigned>(After(slot));
          if (e == kFree) break;
          code = e >> kCodeShift;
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
        if (next >= 0) {
          slots[slot] = static_cast<uint16_t>(nextCode << kCodeShift);
          st.keys[nextCode] = PairKey(code, static_cast<unsigned>(next));
        }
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

}  // namespace qv
