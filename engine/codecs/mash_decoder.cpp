#include "engine/codecs/mash_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/codecs/mash_format.h"

namespace qv {

namespace {

constexpr uint32_t kWorkSize = 32831;
constexpr uint16_t kStackSize = 8192;
constexpr uint16_t kBlockRoom = 13;
// "No previous code" is never below the next free code, and has a table
// entry of its own (length 0) so that the entry made after it needs no test.
constexpr uint16_t kNoCode = kMashCodeLimit;
constexpr uint16_t kTableSize = kNoCode + 1;

// A string this long or shorter goes out as one 16-byte copy of its entry's
// first bytes; the room the copy needs, with the repeated byte past it.
constexpr uint16_t kShort = 16;
constexpr ptrdiff_t kShortRoom = kShort + 1;
// The room for a whole block of short strings: a string moves the output on
// by kShortRoom at most.
constexpr ptrdiff_t kBlockOut = 8 * kShortRoom;

// A code starts at a multiple of n within its block, so at 9 or 10 bits it
// never reaches a third byte: two bytes always hold it.
static_assert(kMashMaxWidth <= 10, "codes are read from two bytes");

// kCode waits on input (a whole block, or the last of the stream); kOutput
// waits on output room. Pending output goes first on every call.
enum Mode : uint16_t {
  kCode,    // read and decode the next code
  kOutput,  // the string on the stack is still to be written
  kDone,
};

struct UnmashState {
  uint16_t stackTop;   // the pending string is stack[stackTop .. kStackSize)
  uint16_t firstByte;  // first byte of the last string
  uint16_t prev;       // previous code, kNoCode at the start
  uint16_t bitOffset;  // of the next code within the block
  uint16_t width;
  uint16_t highest;    // highest code at this width
  uint16_t nextFree;
  uint16_t usable;     // bit positions of the block where a code can start
  uint16_t held;       // bytes of the next block gathered so far
  uint16_t mode;
  uint16_t parent[kTableSize];
  // Of each entry's string, to write it straight out; 0 when its walk need
  // not end where its length says, which only damaged data can make.
  uint16_t length[kTableSize];
  uint8_t character[kTableSize];
  // The first kShort bytes of each entry's string, kShort bytes an entry. An
  // entry made from a string of kShort or more puts its last byte into the
  // next entry's, which are copied in whole when that entry is made, or
  // into kNoCode's.
  uint8_t start[kTableSize * kShort];
  uint8_t stack[kStackSize];
  // The block being read once a call has returned, or the start of the next
  // one: input reported consumed is not looked at again.
  uint8_t block[kBlockRoom];
};
QV_CODEC_STATE_FITS(UnmashState, kWorkSize);

inline uint8_t* StartOf(UnmashState& st, unsigned code) { return st.start + code * kShort; }
inline const uint8_t* StartOf(const UnmashState& st, unsigned code) { return st.start + code * kShort; }

// Writing the string of code, and the first byte of the last string after it
// when repeat is set, straight to op: each gives the end of what it wrote and
// makes firstByte the string's.

// A string of n bytes, n from 1 to kShort, with kShortRoom bytes of room.
inline uint8_t* WriteShort(const UnmashState& st, unsigned code, uint16_t n, bool repeat, uint16_t& firstByte,
                           uint8_t* op) {
  std::memcpy(op, StartOf(st, code), kShort);
  op[n] = static_cast<uint8_t>(firstByte);
  firstByte = *StartOf(st, code);
  return op + n + repeat;
}

// Any string by its walk, when it fits room; else nullptr, as for a walk that
// damaged data make end where its length does not say.
inline uint8_t* WriteWalk(const UnmashState& st, unsigned code, uint16_t n, bool repeat, uint16_t& firstByte,
                          uint8_t* op, ptrdiff_t room) {
  const ptrdiff_t total = n + repeat;
  if (n == 0 || total > std::min<ptrdiff_t>(room, kStackSize)) return nullptr;
  uint8_t* q = op + n - 1;
  if (repeat) op[n] = static_cast<uint8_t>(firstByte);
  while (code >= 256 && q > op) {
    *q-- = st.character[code];
    code = st.parent[code];
  }
  if (code >= 256 || q != op) return nullptr;
  *op = static_cast<uint8_t>(code);
  firstByte = static_cast<uint16_t>(code);
  return op + total;
}

// Either way, as room allows; nullptr when the string has to go through the stack.
inline uint8_t* WriteString(const UnmashState& st, unsigned code, bool repeat, uint16_t& firstByte, uint8_t* op,
                            const uint8_t* outEnd) {
  const uint16_t n = st.length[code];
  if (n - 1u < kShort && outEnd - op >= kShortRoom) return WriteShort(st, code, n, repeat, firstByte, op);
  return WriteWalk(st, code, n, repeat, firstByte, op, outEnd - op);
}

// Makes the entry at code: prev's string and firstByte. An entry made after
// one not made in this dictionary (only damaged data does that) has no
// length, and so none of its successors.
inline void AddEntry(UnmashState& st, unsigned code, unsigned prev, unsigned firstByte) {
  const uint16_t before = prev < code ? st.length[prev] : 0;
  st.parent[code] = static_cast<uint16_t>(prev);
  st.length[code] = static_cast<uint16_t>(before + (before != 0));
  st.character[code] = static_cast<uint8_t>(firstByte);
  std::memcpy(StartOf(st, code), StartOf(st, prev), kShort);
  StartOf(st, code)[std::min<uint16_t>(before, kShort)] = static_cast<uint8_t>(firstByte);
}

// The highest code once the width has grown to width.
constexpr uint16_t HighestAt(unsigned width) {
  return width == kMashMaxWidth ? kMashCodeLimit : static_cast<uint16_t>((1u << width) - 1);
}

// The hot values of a call, for the fast loop.
struct Hot {
  const uint8_t* ip;
  uint8_t* op;
  const uint8_t* block;
  uint16_t firstByte;
  unsigned prev;
  unsigned bitOffset;
  unsigned width;
  unsigned highest;
  unsigned nextFree;
  unsigned usable;
};

// Decodes code after code at the width given for as long as the input holds
// the next block whole and each string can be written straight out. Entry:
// no string is pending and no block is partly gathered. It returns true when
// a clear or the dictionary's growth changes the width, else false before
// the first code it cannot finish that way (a block split by the end of the
// input, too little room, damaged data), which the caller's loop then takes,
// as it takes the rest of a block that was gathered or is the last.
// Each block starts with room for its eight codes' short strings, which a
// longer string leaves for the codes after it.
template <unsigned width>
bool DecodeAt(UnmashState& st, Hot& hot, const uint8_t* inEnd, const uint8_t* outEnd) {
  constexpr unsigned mask = (1u << width) - 1;
  constexpr unsigned whole = 8 * width - (width - 1);  // bit positions of a whole block
  unsigned bitOffset = hot.bitOffset;
  if (bitOffset >= hot.usable) {
    bitOffset = whole;
  } else if (hot.block == st.block || hot.usable != whole) {
    return false;
  }
  // The block being read is the one just before ip.
  const uint8_t* ip = hot.ip;
  uint8_t* op = hot.op;
  uint16_t firstByte = hot.firstByte;
  unsigned prev = hot.prev;
  unsigned nextFree = hot.nextFree;
  bool widthChanged = false;
  if (outEnd - op >= kBlockOut) {
    for (;;) {
      if (bitOffset >= whole) {
        if (inEnd - ip < width || outEnd - op < kBlockOut) break;
        ip += width;
        bitOffset = 0;
      }
      const uint8_t* p = ip - width + (bitOffset >> 3);
      const unsigned code = ((p[0] | p[1] << 8) >> (bitOffset & 7)) & mask;
      if (code == kMashClear) {
        nextFree = kMashClear;
        bitOffset = whole;
        if (width == kMashMinWidth) continue;
        widthChanged = true;
        break;
      }
      const bool repeat = code >= nextFree;
      const unsigned from = repeat ? prev : code;
      if (from >= nextFree) break;
      const uint16_t n = st.length[from];
      uint8_t* const end = n - 1u < kShort
                               ? WriteShort(st, from, n, repeat, firstByte, op)
                               : WriteWalk(st, from, n, repeat, firstByte, op, outEnd - op - (kBlockOut - kShortRoom));
      if (end == nullptr) break;
      op = end;
      bitOffset += width;
      if (width == kMashMinWidth || nextFree < kMashCodeLimit) AddEntry(st, nextFree++, prev, firstByte);
      prev = code;
      // The width is the least exactly while the next free code is below
      // the first code that needs more, so that is where it grows.
      if (width == kMashMinWidth && nextFree == 1u << kMashMinWidth) {
        bitOffset = whole;
        widthChanged = true;
        break;
      }
    }
  }
  const unsigned now = widthChanged ? kMashMinWidth + kMashMaxWidth - width : width;
  const uint8_t* const block = bitOffset < whole ? ip - width : hot.block;
  hot = {ip, op, block, firstByte, prev, bitOffset, now, HighestAt(now), nextFree, whole};
  return widthChanged;
}

// Kept out of line, so that the hot values have the registers to themselves.
[[gnu::noinline]] void DecodeFast(UnmashState& st, Hot& hot, const uint8_t* inEnd, const uint8_t* outEnd) {
  while (hot.width == kMashMinWidth ? DecodeAt<kMashMinWidth>(st, hot, inEnd, outEnd)
                                    : DecodeAt<kMashMaxWidth>(st, hot, inEnd, outEnd)) {
  }
}

}  // namespace

uint32_t UnmashWorkSize() { return kWorkSize; }

void UnmashInit(uint8_t* work) {
  // The whole table is cleared, not just the byte codes, so that damaged data
  // walking into entries never made still give the same output every time.
  UnmashState& st = *::new (static_cast<void*>(work)) UnmashState();
  for (uint16_t c = 0; c < 256; ++c) {
    st.character[c] = static_cast<uint8_t>(c);
    st.length[c] = 1;
    *StartOf(st, c) = static_cast<uint8_t>(c);
  }
  st.stackTop = kStackSize;
  st.prev = kNoCode;
  // Decoding starts as after a clear code, with no block at hand.
  st.width = kMashMinWidth;
  st.highest = (1u << kMashMinWidth) - 1;
  st.nextFree = kMashClear;
  st.mode = kCode;
}

int UnmashDecode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                 uint32_t outPos, uint32_t& outCount, uint8_t* work, int final) {
  const ChunkBuffers buffers(in, inPos, inCount, out, outPos, outCount);
  UnmashState& st = CodecState<UnmashState>(work);
  const uint8_t* ip = buffers.inStart;
  const uint8_t* const inEnd = buffers.inEnd;
  uint8_t* op = buffers.outStart;
  uint8_t* const outEnd = buffers.outEnd;

  // The tables by name, reached from the one state address.
  auto& parent = st.parent;
  auto& character = st.character;
  auto& stack = st.stack;
  uint16_t top = st.stackTop;
  uint16_t firstByte = st.firstByte;
  uint16_t prev = st.prev;
  uint16_t bitOffset = st.bitOffset;
  uint16_t width = st.width;
  uint16_t highest = st.highest;
  uint16_t nextFree = st.nextFree;
  uint16_t usable = st.usable;
  uint16_t held = st.held;
  uint16_t mode = st.mode;
  const uint8_t* block = st.block;
  int result = 0;

  for (;;) {
    if (mode == kOutput) {
      uint16_t n = static_cast<uint16_t>(std::min<ptrdiff_t>(kStackSize - top, outEnd - op));
      op = std::copy_n(stack + top, n, op);
      top = static_cast<uint16_t>(top + n);
      if (top < kStackSize) break;
      mode = kCode;
    }
    if (mode == kDone) {
      result = 1;
      break;
    }
    if (held == 0) {
      Hot hot{ip, op, block, firstByte, prev, bitOffset, width, highest, nextFree, usable};
      DecodeFast(st, hot, inEnd, outEnd);
      ip = hot.ip, op = hot.op, block = hot.block, firstByte = hot.firstByte, prev = static_cast<uint16_t>(hot.prev);
      bitOffset = static_cast<uint16_t>(hot.bitOffset), width = static_cast<uint16_t>(hot.width);
      highest = static_cast<uint16_t>(hot.highest), nextFree = static_cast<uint16_t>(hot.nextFree);
      usable = static_cast<uint16_t>(hot.usable);
    }

    if (bitOffset >= usable) {
      // A new block: in place when the input holds it whole, else gathered here.
      if (held == 0 && inEnd - ip >= width) {
        block = ip;
        ip += width;
        held = width;
      } else {
        uint16_t take = static_cast<uint16_t>(std::min<ptrdiff_t>(width - held, inEnd - ip));
        std::copy_n(ip, take, st.block + held);
        ip += take;
        held = static_cast<uint16_t>(held + take);
        if (held < width && !final) break;
        if (held < 2) {
          mode = kDone;
          continue;
        }
        block = st.block;
      }
      usable = static_cast<uint16_t>(8 * held - (width - 1));
      bitOffset = 0;
      held = 0;
    }

    const uint8_t* p = block + (bitOffset >> 3);
    uint16_t code = static_cast<uint16_t>(((p[0] | p[1] << 8) >> (bitOffset & 7)) & ((1u << width) - 1));
    bitOffset = static_cast<uint16_t>(bitOffset + width);

    if (code == kMashClear) {
      nextFree = kMashClear;
      width = kMashMinWidth;
      highest = HighestAt(kMashMinWidth);
      bitOffset = usable;
      continue;
    }

    const uint16_t incode = code;
    bool repeat = code >= nextFree;  // the previous string and its first byte
    if (repeat) {
      if (prev >= nextFree) {
        mode = kDone;
        continue;
      }
      code = prev;
    }
    if (uint8_t* const end = WriteString(st, code, repeat, firstByte, op, outEnd)) {
      op = end;
    } else {
      top = kStackSize;
      if (repeat) stack[--top] = static_cast<uint8_t>(firstByte);
      while (code >= 256 && top > 0) {
        stack[--top] = character[code];
        code = parent[code];
      }
      if (top == 0) {
        // Only a loop in a damaged dictionary makes a string this long.
        top = kStackSize;
        mode = kDone;
        continue;
      }
      firstByte = code;
      stack[--top] = static_cast<uint8_t>(code);
      mode = kOutput;
    }

    if (nextFree < kMashCodeLimit) {
      AddEntry(st, nextFree, prev, firstByte);
      if (++nextFree > highest) {
        ++width;
        bitOffset = usable;
        highest = HighestAt(width);
      }
    }
    prev = incode;
  }

  if (mode == kDone) ip = inEnd;
  if (bitOffset < usable && block != st.block)
    std::memcpy(st.block, block, (usable + width - 1) >> 3);
  st.stackTop = top;
  st.firstByte = firstByte;
  st.prev = prev;
  st.bitOffset = bitOffset;
  st.width = width;
  st.highest = highest;
  st.nextFree = nextFree;
  st.usable = usable;
  st.held = held;
  st.mode = mode;
  buffers.Report(ip, op, inCount, outCount);
  return result;
}

}  // namespace qv
