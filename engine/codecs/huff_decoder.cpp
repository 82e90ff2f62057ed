#include "engine/codecs/huff_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/bit_stream.h"
#include "engine/codecs/huff_format.h"

namespace qv {

namespace {

constexpr uint32_t kWorkSize = 9464;
constexpr unsigned kWindow = kHuffWindow;
constexpr unsigned kMaxNodes = 2 * kHuffSymbols - 1;
constexpr unsigned kLeaf = 0x8000;  // tree entry flag: a leaf, symbol in the low bits
constexpr unsigned kLastSymbol = kHuffSymbols - 1;
constexpr unsigned kMaxPosition = 65535;

// kCountLow to kField and kMatchUpper, kMatchLow wait on input; kSymbol on
// either; kMatchRoom on output room; kDone is the end.
enum Mode : uint8_t {
  kCountLow,    // first byte of the node count
  kCountHigh,   // second byte
  kWidth,       // the field width byte
  kField,       // a tree table field
  kSymbol,      // a symbol, possibly partly walked
  kMatchRoom,   // a match waits for more output room than its length
  kMatchUpper,  // a match waits for the 8 bits of its position code
  kMatchLow,    // a match waits for its low position bits
  kDone,
};

struct UnhuffState {
  uint8_t window[kWindow];   // the last 8,192 bytes of output
  uint16_t tree[kMaxNodes];  // inner: index of the bit-0 child; leaf: kLeaf + symbol
  uint16_t nodes;            // n
  uint16_t position;         // p: 60 + bytes output, held at 65,535
  uint16_t bits;             // bits read and not yet used, at most 15
  uint16_t saved;            // the node of a partly walked symbol, or a match's upper part
  uint8_t mode;
  uint8_t bitCount;
  uint16_t fieldsLeft;  // table fields still to read
  uint8_t width;        // w
  uint8_t length;       // the length of a waiting match
};
QV_CODEC_STATE_FITS(UnhuffState, kWorkSize);

// The position code's look-up: the next 8 bits, first bit in bit 0, give c.
constexpr auto kPositionLookup = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned c = 0; c < 64; ++c)
    for (unsigned v = kHuffPositionCode[c]; v < 256; v += 1u << kHuffPositionLength[c])
      table[v] = static_cast<uint8_t>(c);
  return table;
}();

// The hot loop decodes the first kFastBits of a symbol with one look-up in a
// table built on the stack from the tree at the start of the call; deeper
// codes walk on from the node the table gives.
constexpr unsigned kFastBits = 10;
constexpr unsigned kFastSize = 1u << kFastBits;
// Room for the longest match plus the 8 bytes a word copy may run past it.
constexpr unsigned kFastRoom = kHuffMaxMatch + 8;
// Input for one refill of the 64-bit buffer.
constexpr unsigned kFastInput = 8;

struct FastEntry {
  uint16_t value;  // kLeaf + symbol, or the node to walk on from
  uint16_t bits;   // bits the entry uses
};

// Depth-first over the first kFastBits levels only, so a damaged tree with
// cycles still costs at most one visit per table entry.
void FillFast(FastEntry* table, const uint16_t* tree, unsigned node, unsigned depth,
              unsigned prefix) {
  for (unsigned b = 0; b < 2; ++b) {
    const unsigned entry = tree[node + b];
    const unsigned code = prefix | b << depth;
    if (entry & kLeaf) {
      for (unsigned i = code; i < kFastSize; i += 2u << depth)
        table[i] = {static_cast<uint16_t>(entry), static_cast<uint16_t>(depth + 1)};
    } else if (depth + 1 == kFastBits) {
      table[code] = {static_cast<uint16_t>(entry), kFastBits};
    } else {
      FillFast(table, tree, entry, depth + 1, code);
    }
  }
}

// A copy whose source starts before this call's output takes that part from the window.
void CopyMatch(uint8_t*& put, const uint8_t* outStart, const uint8_t* window, unsigned distance,
               unsigned length) {
  const unsigned produced = static_cast<unsigned>(put - outStart);
  if (distance > produced) {
    const unsigned fromWindow = std::min(length, distance - produced);
    std::memcpy(put, window + kWindow - (distance - produced), fromWindow);
    put += fromWindow;
    length -= fromWindow;
  }
  const uint8_t* from = put - distance;
  if (distance >= length) {
    std::memcpy(put, from, length);
  } else {
    for (unsigned i = 0; i < length; ++i) put[i] = from[i];
  }
  put += length;
}

// The same within this call's output, allowed to write up to 7 bytes past the match.
void CopyMatchFast(uint8_t*& put, unsigned distance, unsigned length) {
  const uint8_t* from = put - distance;
  if (distance >= 8) {
    for (unsigned i = 0; i < length; i += 8) std::memcpy(put + i, from + i, 8);
  } else if (distance == 1) {
    std::memset(put, *from, length);
  } else {
    for (unsigned i = 0; i < length; ++i) put[i] = from[i];
  }
  put += length;
}

void UpdateWindow(uint8_t* window, const uint8_t* outStart, unsigned produced) {
  if (produced >= kWindow) {
    std::memcpy(window, outStart + produced - kWindow, kWindow);
  } else {
    std::memmove(window, window + produced, kWindow - produced);
    std::memcpy(window + kWindow - produced, outStart, produced);
  }
}

// A field value v < n points at children v and v + 1, which must both be in
// the table; v >= n is a leaf for symbol v - n, which must exist.
bool FieldIsValid(unsigned value, unsigned nodes) {
  return value < nodes ? value + 1 < nodes : value - nodes <= kLastSymbol;
}

// Decodes symbols and copies matches while a whole symbol with its match fits
// without a check. Entry: a symbol starts here (the walk is at the root), at
// least kFastInput bytes of input remain and at least kFastRoom bytes of
// room. Leaves when either runs short; returns kSymbol to go on, kMatchUpper
// with length set when a match's position code is cut by the input, kDone at
// the end symbol. node is the root on return unless a damaged tree ran the
// bits out mid-walk.
unsigned DecodeFast(const UnhuffState& s, BitReader& r, uint8_t*& put, const uint8_t* outStart,
                    const uint8_t* outEnd, const FastEntry* fast, unsigned root, unsigned& node,
                    unsigned& length) {
  const uint16_t* const tree = s.tree;
  // Bits above the count are stream bits read ahead, so refilling over them is harmless.
  do {
    BitsRefillWord(r);
    const FastEntry& e = fast[BitsPeek(r, kFastBits)];
    BitsDrop(r, e.bits);
    unsigned symbol = e.value;
    if (!(symbol & kLeaf)) {
      node = symbol;
      do {
        if (r.bits == 0) return kSymbol;  // deeper than any sound tree
        symbol = tree[node + BitsTake(r, 1)];
        node = symbol;
      } while (!(symbol & kLeaf));
      node = root;
    }
    symbol -= kLeaf;
    if (symbol < 256) {
      *put++ = static_cast<uint8_t>(symbol);
      continue;
    }
    if (symbol == kHuffEndSymbol) return kDone;
    length = symbol - kHuffFirstLength;
    if (r.bits < 15) {
      if (r.end - r.next < kFastInput) return kMatchUpper;
      BitsRefillWord(r);
    }
    const unsigned upper = kPositionLookup[BitsPeek(r, 8)];
    BitsDrop(r, kHuffPositionLength[upper]);
    const uint32_t produced = static_cast<uint32_t>(put - outStart);
    const unsigned k = HuffLowBits(std::min<uint32_t>(kMaxPosition, s.position + produced));
    const unsigned distance = ((upper << k) | BitsTake(r, k)) + 1;
    if (distance > produced)
      CopyMatch(put, outStart, s.window, distance, length);
    else
      CopyMatchFast(put, distance, length);
  } while (r.end - r.next >= kFastInput && outEnd - put >= kFastRoom);
  return kSymbol;
}

}  // namespace

uint32_t UnhuffWorkSize() { return kWorkSize; }

void UnhuffInit(uint8_t* work) {
  auto& s = CodecState<UnhuffState>(work);
  std::memset(s.window, ' ', kWindow);
  s.nodes = 0;
  s.position = kHuffStartPosition;
  s.bits = 0;
  s.bitCount = 0;
  s.saved = 0;
  s.fieldsLeft = 0;
  s.width = 0;
  s.length = 0;
  s.mode = kCountLow;
}

int UnhuffDecode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                 uint32_t outPos, uint32_t& outCount, uint8_t* work, int final) {
  auto& s = CodecState<UnhuffState>(work);
  const ChunkBuffers b(in, inPos, inCount, out, outPos, outCount);
  BitReader r{b.inStart, b.inEnd, s.bits, s.bitCount};
  const uint8_t* const outStart = b.outStart;
  uint8_t* const outEnd = b.outEnd;
  uint8_t* put = b.outStart;

  unsigned mode = s.mode;
  unsigned root = s.nodes - 2u;
  unsigned node = mode == kSymbol ? s.saved : root;
  unsigned upper = s.saved;
  unsigned length = s.length;
  const uint16_t* const tree = s.tree;
  bool starved = false;  // the input ran out, which ends the stream on the last call

  FastEntry fast[kFastSize];
  bool fastReady = false;

  auto position = [&] {
    return std::min<uint32_t>(kMaxPosition, s.position + static_cast<uint32_t>(put - outStart));
  };

  for (;;) {
    switch (mode) {
      case kCountLow:
        if (r.next == r.end) {
          starved = true;
          goto leave;
        }
        s.nodes = *r.next++;
        mode = kCountHigh;
        [[fallthrough]];
      case kCountHigh:
        if (r.next == r.end) {
          starved = true;
          goto leave;
        }
        s.nodes = static_cast<uint16_t>(s.nodes | *r.next++ << 8);
        mode = kWidth;
        [[fallthrough]];
      case kWidth:
        if (r.next == r.end) {
          starved = true;
          goto leave;
        }
        s.width = *r.next++;
        if (s.nodes > kMaxNodes || s.nodes < 2 || s.width < 1 || s.width > 16) {
          mode = kDone;
          break;
        }
        s.fieldsLeft = s.nodes;
        mode = kField;
        [[fallthrough]];
      case kField: {
        if (!BitsNeed(r, s.width)) {
          starved = true;
          goto leave;
        }
        const unsigned value = BitsTake(r, s.width);
        if (!FieldIsValid(value, s.nodes)) {
          mode = kDone;
          break;
        }
        s.tree[s.nodes - s.fieldsLeft] =
            static_cast<uint16_t>(value < s.nodes ? value : kLeaf + value - s.nodes);
        if (--s.fieldsLeft > 0) break;
        root = s.nodes - 2;
        node = root;
        mode = kSymbol;
        break;
      }
      case kSymbol: {
        if (put == outEnd) goto leave;
        if (node == root && r.end - r.next >= kFastInput && outEnd - put >= kFastRoom) {
          if (!fastReady) {
            FillFast(fast, tree, root, 0, 0);
            fastReady = true;
          }
          mode = DecodeFast(s, r, put, outStart, outEnd, fast, root, node, length);
          // Whole bytes read ahead go back to the input, so that the bits kept
          // never pass 15 and a pause consumes every byte it was given.
          BitsReturn(r, b.inStart);
          break;
        }
        unsigned symbol;
        for (;;) {
          if (!BitsNeed(r, 1)) {
            starved = true;
            goto leave;
          }
          symbol = tree[node + BitsTake(r, 1)];
          if (symbol & kLeaf) break;
          node = symbol;
        }
        node = root;
        symbol -= kLeaf;
        if (symbol < 256) {
          *put++ = static_cast<uint8_t>(symbol);
          break;
        }
        if (symbol == kHuffEndSymbol) {
          mode = kDone;
          break;
        }
        length = symbol - kHuffFirstLength;
        mode = kMatchRoom;
        [[fallthrough]];
      }
      case kMatchRoom:
        if (static_cast<unsigned>(outEnd - put) <= length) goto leave;
        mode = kMatchUpper;
        [[fallthrough]];
      case kMatchUpper:
        // On the last input, bits past its end read as zeros for the look-up.
        if (!BitsNeed(r, 8) && !final) goto leave;
        upper = kPositionLookup[BitsPeek(r, 8)];
        if (kHuffPositionLength[upper] > r.bits) {
          starved = true;
          goto leave;
        }
        BitsDrop(r, kHuffPositionLength[upper]);
        mode = kMatchLow;
        [[fallthrough]];
      case kMatchLow: {
        // A call that resumes a match may have less room than the one that began it.
        if (static_cast<unsigned>(outEnd - put) <= length) goto leave;
        const unsigned k = HuffLowBits(position());
        if (!BitsNeed(r, k)) {
          starved = true;
          goto leave;
        }
        const unsigned distance = ((upper << k) | BitsTake(r, k)) + 1;
        CopyMatch(put, outStart, s.window, distance, length);
        mode = kSymbol;
        break;
      }
      case kDone:
        goto leave;
    }
  }

leave:
  if (starved && final) mode = kDone;
  s.bits = static_cast<uint16_t>(r.hold);
  s.bitCount = static_cast<uint8_t>(r.bits);
  s.mode = static_cast<uint8_t>(mode);
  s.saved = static_cast<uint16_t>(mode == kMatchLow ? upper : node);
  s.length = static_cast<uint8_t>(length);
  UpdateWindow(s.window, outStart, static_cast<unsigned>(put - outStart));
  s.position = static_cast<uint16_t>(position());
  b.Report(r.next, put, inCount, outCount);
  return mode == kDone;
}

}  // namespace qv
