#include "engine/codecs/implode_decoder.h"

#include <algorithm>
#include <cstring>

#include "engine/bit_stream.h"
#include "engine/codecs/implode_format.h"

namespace {

constexpr uint16_t kHistory = kImplodeHistory;
constexpr uint32_t kRoomKept = 3;

// kDescriptions and kRawLiteral to kExtraLength wait on input; kSymbol on
// output room, then input; kCopy on output room; kEnded is the end.
enum Mode : uint8_t {
  kStart,
  kDescriptions,  // the code descriptions, into the start of the history
  kSymbol,        // the flag bit of the next literal or match
  kRawLiteral,    // 8 bits of a literal without the literal tree
  kLiteralCode,
  kLowBits,       // a match's raw low distance bits
  kDistanceCode,
  kLengthCode,
  kExtraLength,   // the byte after the longest length code
  kCopy,          // a match's bytes still to copy
  kEnded,
};

// Why a chunk call stops.
enum Stop : int { kPause = 0, kStarved = -1, kDamaged = -2 };

// A code of the format, assigned from its longest lengths up: per length, the
// lowest code value and how many codes have it, the symbols in code order, and
// a first-level table for the codes of up to fastBits bits.
template <uint16_t kSymbols, uint8_t kFastBits>
struct CodeTable {
  static constexpr uint8_t fastBits = kFastBits;
  uint16_t fast[1 << kFastBits];  // indexed by the next stream bits: length << 8 | symbol, 0 when longer
  uint16_t lowest[17];
  uint16_t count[17];
  uint8_t symbols[kSymbols];
};

struct ExplodeState {
  // While the descriptions are read, the start of the history holds them.
  uint8_t history[kHistory];
  CodeTable<kImplodeLiterals, 8> literals;
  CodeTable<kImplodeLengths, 6> lengths;
  CodeTable<kImplodeDistances, 6> distances;
  uint8_t bitBuffer[8];
  uint16_t distance;  // low distance bits, then the whole distance
  uint16_t length;    // match length still to copy
  uint16_t described, descriptionStart;
  uint8_t mode, bitCount, literalTree, lowBits, descriptionsRead;
};
QV_CODEC_STATE_FITS(ExplodeState, kExplodeWorkSize);

// The option call's values, held until the set-up takes them.
uint8_t gLiteralTree, gLargeWindow;

// Builds one code from its description; false when the description does not
// give exactly n lengths or the lengths do not form a prefix code.
template <uint16_t n, uint8_t bits>
bool BuildCode(const uint8_t* description, CodeTable<n, bits>& t) {
  uint8_t lengths[n];
  uint16_t count = 0;
  for (uint16_t k = 1; k <= description[0] + 1; ++k) {
    const uint16_t run = static_cast<uint16_t>((description[k] >> 4) + 1);
    if (count + run > n) return false;
    std::memset(lengths + count, (description[k] & 0x0F) + 1, run);
    count = static_cast<uint16_t>(count + run);
  }
  if (count != n) return false;
  std::memset(t.count, 0, sizeof t.count);
  for (uint16_t i = 0; i < n; ++i) ++t.count[lengths[i]];
  // Codes go out from the longest lengths up, highest symbol first within a
  // length; the symbols are kept by length, shortest first, as decoding meets them.
  uint16_t first[17], at = 0;
  for (int len = 1; len <= kImplodeLongestCode; ++len) {
    first[len] = at;
    at = static_cast<uint16_t>(at + t.count[len]);
  }
  uint32_t reg = 0;
  for (int len = 16; len >= 1; --len) {
    const uint32_t unit = 1u << (16 - len);
    if (t.count[len] && (reg % unit != 0 || reg + t.count[len] * unit > 0x10000)) return false;
    t.lowest[len] = static_cast<uint16_t>(reg / unit);
    reg += t.count[len] * unit;
  }
  uint16_t next[17];
  std::memcpy(next, first, sizeof next);
  for (int i = n - 1; i >= 0; --i) t.symbols[next[lengths[i]]++] = static_cast<uint8_t>(i);
  std::memset(t.fast, 0, sizeof t.fast);
  for (int len = 1; len <= bits; ++len)
    for (uint16_t k = 0; k < t.count[len]; ++k) {
      const uint16_t code = static_cast<uint16_t>(t.lowest[len] + k);
      uint16_t reversed = 0;
      for (int b = 0; b < len; ++b) reversed = static_cast<uint16_t>(reversed | (((code >> b) & 1) << (len - 1 - b)));
      for (uint16_t fill = 0; fill < (1u << (bits - len)); ++fill)
        t.fast[reversed | fill << len] = static_cast<uint16_t>(len << 8 | t.symbols[first[len] + k]);
    }
  return true;
}

bool BuildTrees(ExplodeState& s) {
  const uint8_t* d = s.history;
  if (s.literalTree) {
    if (!BuildCode(d, s.literals)) return false;
    d += d[0] + 2;
  }
  if (!BuildCode(d, s.lengths)) return false;
  d += d[0] + 2;
  return BuildCode(d, s.distances);
}

}  // namespace

uint32_t ExplodeWorkSize() { return kExplodeWorkSize; }

void ExplodeOptions(uint16_t literalTree, uint16_t largeWindow) {
  gLiteralTree = literalTree != 0;
  gLargeWindow = largeWindow != 0;
}

void ExplodeInit(uint8_t* work) {
  auto& s = CodecState<ExplodeState>(work);
  s.mode = kStart;
  s.literalTree = gLiteralTree;
  s.lowBits = static_cast<uint8_t>(gLargeWindow ? kImplodeLowBitsLarge : kImplodeLowBitsSmall);
}

int ExplodeDecode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                  uint32_t outPos, uint32_t& outCount, uint8_t* work, int final) {
  auto& s = CodecState<ExplodeState>(work);
  const ChunkBuffers b(in, inPos, inCount, out, outPos, outCount);
  BitReader r{b.inStart, b.inEnd, 0, s.bitCount};
  std::memcpy(&r.hold, s.bitBuffer, sizeof r.hold);
  uint8_t* const outStart = b.outStart;
  uint8_t* op = outStart;
  uint8_t* const outLimit = b.outEnd - std::min<ptrdiff_t>(kRoomKept, b.outEnd - outStart);
  uint16_t distance = s.distance, length = s.length;
  const uint32_t lowBits = s.lowBits;
  const uint16_t minMatch = static_cast<uint16_t>(2 + s.literalTree);
  unsigned mode = s.mode;
  int symbol = 0;
  int stop = kPause;

  // The next symbol of a code, kStarved when its bits are not all there yet
  // (none are taken then), kDamaged when they match no code.
  auto decode = [&](const auto& t) -> int {
    if (r.bits < 16) BitsRefill(r);
    const uint16_t e = t.fast[BitsPeek(r, t.fastBits)];
    if (e && (e >> 8) <= r.bits) {
      BitsDrop(r, e >> 8);
      return e & 0xFF;
    }
    uint32_t value = 0, at = 0;
    for (uint32_t len = 1; len <= kImplodeLongestCode; ++len) {
      if (len > r.bits) return kStarved;
      value = value << 1 | BitsAt(r, len - 1);
      if (value - t.lowest[len] < t.count[len]) {
        BitsDrop(r, len);
        return t.symbols[at + value - t.lowest[len]];
      }
      at += t.count[len];
    }
    return kDamaged;
  };
  // Takes count raw bits into value; false, with stop set, when they are not there.
  auto take = [&](uint32_t count, uint16_t& value) {
    BitsRefill(r);
    if (r.bits < count) {
      stop = kStarved;
      return false;
    }
    value = static_cast<uint16_t>(BitsTake(r, count));
    return true;
  };

  for (;;) {
    switch (mode) {
      case kStart:
        s.described = s.descriptionStart = 0;
        s.descriptionsRead = 0;
        r.hold = 0;
        r.bits = 0;
        mode = kDescriptions;
        [[fallthrough]];
      case kDescriptions:
        while (s.descriptionsRead < 2 + s.literalTree) {
          uint16_t byte;
          if (!take(8, byte)) goto leave;
          s.history[s.described++] = static_cast<uint8_t>(byte);
          if (s.described == s.descriptionStart + s.history[s.descriptionStart] + 2) {
            ++s.descriptionsRead;
            s.descriptionStart = s.described;
          }
        }
        if (!BuildTrees(s)) {
          stop = kDamaged;
          goto leave;
        }
        std::memset(s.history, 0, kHistory);
        mode = kSymbol;
        [[fallthrough]];
      case kSymbol:
        if (op >= outLimit) goto leave;
        BitsRefill(r);
        if (r.bits == 0) {
          stop = kStarved;
          goto leave;
        }
        if (!BitsTake(r, 1)) {
          mode = kLowBits;
          break;
        }
        if (s.literalTree) {
          mode = kLiteralCode;
          break;
        }
        mode = kRawLiteral;
        [[fallthrough]];
      case kRawLiteral: {
        uint16_t byte;
        if (!take(8, byte)) goto leave;
        *op++ = static_cast<uint8_t>(byte);
        mode = kSymbol;
        break;
      }
      case kLiteralCode:
        symbol = decode(s.literals);
        if (symbol < 0) {
          stop = symbol;
          goto leave;
        }
        *op++ = static_cast<uint8_t>(symbol);
        mode = kSymbol;
        break;
      case kLowBits:
        if (!take(lowBits, distance)) goto leave;
        mode = kDistanceCode;
        [[fallthrough]];
      case kDistanceCode:
        symbol = decode(s.distances);
        if (symbol < 0) {
          stop = symbol;
          goto leave;
        }
        distance = static_cast<uint16_t>((symbol << lowBits) + distance + 1);
        mode = kLengthCode;
        [[fallthrough]];
      case kLengthCode:
        symbol = decode(s.lengths);
        if (symbol < 0) {
          stop = symbol;
          goto leave;
        }
        length = static_cast<uint16_t>(symbol + minMatch);
        if (symbol != kImplodeLongLength) {
          mode = kCopy;
          break;
        }
        mode = kExtraLength;
        [[fallthrough]];
      case kExtraLength: {
        uint16_t extra;
        if (!take(8, extra)) goto leave;
        length = static_cast<uint16_t>(length + extra);
        mode = kCopy;
        [[fallthrough]];
      }
      case kCopy: {
        // Bytes before this call's output come from the history, zeros before the entry's start.
        const uint16_t n = static_cast<uint16_t>(std::min<ptrdiff_t>(length, outLimit - op));
        const ptrdiff_t done = op - outStart;
        uint16_t k = 0;
        for (; k < n && distance > done + k; ++k) op[k] = s.history[kHistory - (distance - done - k)];
        if (distance >= n) {
          std::memcpy(op + k, op + k - distance, n - k);
        } else {
          for (; k < n; ++k) op[k] = op[k - distance];
        }
        op += n;
        length = static_cast<uint16_t>(length - n);
        if (length > 0) goto leave;
        mode = kSymbol;
        break;
      }
      case kEnded:
        goto leave;
    }
  }

leave:
  // A code that matches nothing ends the stream at once, input that runs
  // out ends it on the last call.
  if (stop == kDamaged) r.next = r.end;
  if (stop == kDamaged || (stop == kStarved && final)) mode = kEnded;
  const uint32_t produced = static_cast<uint32_t>(op - outStart);
  if (produced >= kHistory) {
    std::memcpy(s.history, op - kHistory, kHistory);
  } else if (produced > 0) {
    std::memmove(s.history, s.history + produced, kHistory - produced);
    std::memcpy(s.history + kHistory - produced, outStart, produced);
  }
  std::memcpy(s.bitBuffer, &r.hold, sizeof r.hold);
  s.bitCount = static_cast<uint8_t>(r.bits);
  s.distance = distance;
  s.length = length;
  s.mode = static_cast<uint8_t>(mode);
  b.Report(r.next, op, inCount, outCount);
  return mode == kEnded;
}
