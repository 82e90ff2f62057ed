/*
 * Decodes data of the ZIP implode method piece by piece, stopping wherever input or output room
 * runs out. Options are set first, then the work area is initialised, then the decoder is called
 * until it returns 1. It first gathers the code length descriptions and builds the trees from
 * them; after that, each symbol is a literal or a match copied from earlier output. Unread bits, a
 * partial tree walk and the last 8192 output bytes stay in the work area, so a call does not need
 * the previous call's output buffer.
 */
#include "engine/EXPLODE.h"

#include <algorithm>
#include <cstring>

namespace {

// The largest distance is (63 << 7) + 127 + 1 = 8192, so this history covers every match.
constexpr uint16_t kHistory = 8192;
// This value has the kLeaf bit set too, so it must be tested for before kLeaf.
constexpr uint16_t kEmpty = 0xFFFF;
constexpr uint16_t kLeaf = 0x8000;
// Output room held back: with 100 bytes offered, the main loop stops at 97.
constexpr uint32_t kRoomKept = 3;

enum Resume : uint8_t {
  kStart, kDescriptions, kSymbol, kRawLiteral, kLiteralWalk, kLowBits, kDistanceWalk,
  kLengthWalk, kExtraLength, kCopy, kEnded
};

struct ExplodeState {
  // While the descriptions are read, the start of the history holds them.
  uint8_t history[kHistory];
  // Slots 2i and 2i + 1 are the children of node i. A complete code of 256 symbols has 255 inner
  // nodes, which fits.
  uint16_t literalTree[512];
  uint16_t distanceTree[128];
  uint16_t lengthTree[128];
  uint32_t bitBuffer;
  uint16_t node;      // partial code walk
  uint16_t distance;  // low distance bits, then the whole distance
  uint16_t length;    // match length still to copy
  uint16_t described, descriptionStart;
  uint8_t resume, bitCount, literalTree3, lowBits, descriptionsRead;
};
QV_CODEC_STATE_FITS(ExplodeState, kExplodeWorkSize);

// The option call's values, held until the set-up takes them.
uint8_t gLiteralTree, gLargeWindow;

// Builds one tree from its description; false when the description does not
// give exactly n lengths or the lengths do not form a prefix code that fits.
bool BuildTree(const uint8_t* description, uint16_t n, uint16_t* tree, uint16_t entries) {
  uint8_t lengths[256];
  uint16_t count = 0;
  // The first byte is the number of run bytes less one. Each run byte holds a repeat count less
  // one above a code length less one, so 0x35 gives four codes of length 6.
  for (uint16_t k = 1; k <= description[0] + 1; ++k) {
    const uint16_t run = static_cast<uint16_t>((description[k] >> 4) + 1);
    if (count + run > n) return false;
    std::memset(lengths + count, (description[k] & 0x0F) + 1, run);
    count = static_cast<uint16_t>(count + run);
  }
  if (count != n) return false;
  uint16_t order[256];
  for (uint16_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order, order + n, [&lengths](uint16_t a, uint16_t b) {
    return lengths[a] != lengths[b] ? lengths[a] < lengths[b] : a < b;
  });
  std::fill(tree, tree + entries, kEmpty);
  uint32_t reg = 0;
  uint16_t nodes = 1;
  // Codes are handed out from the longest to the shortest, counting up in a register aligned to 16
  // bits. For lengths 1, 2, 2 the last symbol gets 00, the middle one 01 and the first 1. Reaching
  // 0x10000 with symbols left means the lengths claim more codes than exist.
  for (int k = n - 1; k >= 0; --k) {
    const uint16_t symbol = order[k];
    const uint8_t len = lengths[symbol];
    if (reg >= 0x10000) return false;
    const uint16_t code = static_cast<uint16_t>(reg >> (16 - len));
    reg += 1u << (16 - len);
    uint16_t node = 0;
    for (int bit = len - 1; bit > 0; --bit) {
      uint16_t& e = tree[2 * node + ((code >> bit) & 1)];
      if (e == kEmpty) {
        if (nodes * 2 >= entries) return false;
        e = nodes++;
      } else if (e & kLeaf) {
        return false;
      }
      node = e;
    }
    uint16_t& leaf = tree[2 * node + (code & 1)];
    if (leaf != kEmpty) return false;
    leaf = static_cast<uint16_t>(kLeaf | symbol);
  }
  return true;
}

// The descriptions lie back to back in the order literal (if present), length, distance; each
// takes its first byte's value plus 2 bytes.
bool BuildTrees(ExplodeState& s) {
  const uint8_t* d = s.history;
  if (s.literalTree3) {
    if (!BuildTree(d, 256, s.literalTree, 512)) return false;
    d += d[0] + 2;
  }
  if (!BuildTree(d, 64, s.lengthTree, 128)) return false;
  d += d[0] + 2;
  return BuildTree(d, 64, s.distanceTree, 128);
}

}  // namespace

uint32_t ExplodeWorkSize() { return kExplodeWorkSize; }

// Call this before ExplodeInit, which copies the values; later changes do not affect a work area
// already set up.
void ExplodeOptions(uint16_t literalTree, uint16_t largeWindow) {
  gLiteralTree = literalTree != 0;
  gLargeWindow = largeWindow != 0;
}

void ExplodeInit(uint8_t* work) {
  auto& s = *reinterpret_cast<ExplodeState*>(work);
  s.resume = kStart;
  s.literalTree3 = gLiteralTree;
  s.lowBits = static_cast<uint8_t>(6 + gLargeWindow);
}

int ExplodeDecode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                  uint32_t outPos, uint32_t& outCount, uint8_t* work, int final) {
  auto& s = *reinterpret_cast<ExplodeState*>(work);
  const uint8_t* const inStart = in + inPos;
  const uint8_t* ip = inStart;
  const uint8_t* const inEnd = ip + inCount;
  uint8_t* const outStart = out + outPos;
  uint8_t* op = outStart;
  uint8_t* const outLimit = outStart + (outCount > kRoomKept ? outCount - kRoomKept : 0);
  uint32_t bits = s.bitBuffer;
  uint32_t bitCount = s.bitCount;
  uint16_t node = s.node, distance = s.distance, length = s.length;
  const uint32_t lowBits = s.lowBits;
  const uint16_t minMatch = static_cast<uint16_t>(2 + s.literalTree3);
  uint8_t resume = s.resume;
  int symbol = 0;

  auto refill = [&] {
    // Stopping above 24 bits keeps a whole byte from overflowing the 32-bit buffer. Bytes taken
    // ahead count as consumed and are carried over in the state.
    while (bitCount <= 24 && ip < inEnd) {
      bits |= static_cast<uint32_t>(*ip++) << bitCount;
      bitCount += 8;
    }
  };
  auto take = [&](uint32_t n) {
    const uint32_t v = bits & ((1u << n) - 1);
    bits >>= n;
    bitCount -= n;
    return v;
  };
  // One bit per step from node; the symbol, -1 when the bits ran out, -2 on an empty entry.
  auto walk = [&](const uint16_t* tree) -> int {
    for (;;) {
      if (bitCount == 0) {
        refill();
        if (bitCount == 0) return -1;
      }
      const uint16_t e = tree[2 * node + (bits & 1)];
      bits >>= 1;
      --bitCount;
      if (e == kEmpty) return -2;
      if (e & kLeaf) return e & 0xFF;
      node = e;
    }
  };

  switch (resume) {
    case kStart:
      s.described = s.descriptionStart = 0;
      s.descriptionsRead = 0;
      bits = bitCount = 0;
      [[fallthrough]];
    case kDescriptions:
      while (s.descriptionsRead < 2 + s.literalTree3) {
        refill();
        if (bitCount < 8) {
          resume = kDescriptions;
          goto starved;
        }
        s.history[s.described++] = static_cast<uint8_t>(take(8));
        if (s.described == s.descriptionStart + s.history[s.descriptionStart] + 2) {
          ++s.descriptionsRead;
          s.descriptionStart = s.described;
        }
      }
      if (!BuildTrees(s)) goto damaged;
      // Clears the descriptions, so that distances reaching before the start of the output read
      // zeros.
      std::memset(s.history, 0, kHistory);
      goto next;
    case kSymbol:
      goto next;
    case kRawLiteral:
      goto rawLiteral;
    case kLiteralWalk:
      goto literalWalk;
    case kLowBits:
      goto lowDistance;
    case kDistanceWalk:
      goto distanceWalk;
    case kLengthWalk:
      goto lengthWalk;
    case kExtraLength:
      goto extraLength;
    case kCopy:
      goto copy;
    default:
      goto ended;
  }

next:
  for (;;) {
    // Room is checked before a symbol is begun, so a full buffer stops decoding between symbols.
    if (op >= outLimit) {
      resume = kSymbol;
      goto save;
    }
    refill();
    if (bitCount == 0) {
      resume = kSymbol;
      goto starved;
    }
    if (take(1)) {
      if (!s.literalTree3) {
      rawLiteral:
        refill();
        if (bitCount < 8) {
          resume = kRawLiteral;
          goto starved;
        }
        *op++ = static_cast<uint8_t>(take(8));
        continue;
      }
      node = 0;
    literalWalk:
      symbol = walk(s.literalTree);
      if (symbol < 0) {
        resume = kLiteralWalk;
        goto starvedOrDamaged;
      }
      *op++ = static_cast<uint8_t>(symbol);
      continue;
    }
  lowDistance:
    refill();
    if (bitCount < lowBits) {
      resume = kLowBits;
      goto starved;
    }
    distance = static_cast<uint16_t>(take(lowBits));
    node = 0;
  distanceWalk:
    symbol = walk(s.distanceTree);
    if (symbol < 0) {
      resume = kDistanceWalk;
      goto starvedOrDamaged;
    }
    // With 6 low bits of value 5 and symbol 2, the distance is 128 + 5 + 1 = 134.
    distance = static_cast<uint16_t>((symbol << lowBits) + distance + 1);
    node = 0;
  lengthWalk:
    symbol = walk(s.lengthTree);
    if (symbol < 0) {
      resume = kLengthWalk;
      goto starvedOrDamaged;
    }
    length = static_cast<uint16_t>(symbol);
    if (length == 63) {
    extraLength:
      refill();
      if (bitCount < 8) {
        length = 63;
        resume = kExtraLength;
        goto starved;
      }
      // The longest match is 63 + 255 + 3 = 321 bytes.
      length = static_cast<uint16_t>(length + take(8));
    }
    length = static_cast<uint16_t>(length + minMatch);
  copy:
    {
      // Bytes before this call's output come from the history, zeros before the entry's start.
      const uint16_t n = static_cast<uint16_t>(std::min<ptrdiff_t>(length, outLimit - op));
      const ptrdiff_t done = op - outStart;
      uint16_t k = 0;
      // At distance 10 with 4 bytes already produced, the first 6 bytes come from the end of the
      // history and the rest from this call's output.
      for (; k < n && distance > done + k; ++k) op[k] = s.history[kHistory - (distance - done - k)];
      // Source and target cannot overlap when the distance is at least n. A shorter distance must
      // go byte by byte, as the match repeats bytes it has just written.
      if (distance >= n) {
        std::memcpy(op + k, op + k - distance, n - k);
      } else {
        for (; k < n; ++k) op[k] = op[k - distance];
      }
      op += n;
      length = static_cast<uint16_t>(length - n);
      if (length > 0) {
        resume = kCopy;
        goto save;
      }
    }
  }

starvedOrDamaged:
  if (symbol == -2) goto damaged;
starved:
  // The data has no end marker, so running dry on the final input is the end. Up to seven zero
  // padding bits cannot form a match, which needs at least 1 + 6 + 1 + 1 = 9 bits.
  if (!final) goto save;
ended:
  s.resume = kEnded;
  inCount = static_cast<uint32_t>(ip - inStart);
  outCount = static_cast<uint32_t>(op - outStart);
  return 1;

damaged:
  // Damage reports all input as consumed and returns 1, the same value as a normal end.
  ip = inEnd;
  goto ended;

save: {
  const uint32_t produced = static_cast<uint32_t>(op - outStart);
  // Keeps the newest 8192 bytes at the end of the history, so a match cut short resumes with its
  // distance unchanged. With no output the history stays untouched, which preserves partly read
  // descriptions.
  if (produced >= kHistory) {
    std::memcpy(s.history, op - kHistory, kHistory);
  } else if (produced > 0) {
    std::memmove(s.history, s.history + produced, kHistory - produced);
    std::memcpy(s.history + kHistory - produced, outStart, produced);
  }
}
  s.bitBuffer = bits;
  s.bitCount = static_cast<uint8_t>(bitCount);
  s.node = node;
  s.distance = distance;
  s.length = length;
  s.resume = resume;
  inCount = static_cast<uint32_t>(ip - inStart);
  outCount = static_cast<uint32_t>(op - outStart);
  return 0;
}
