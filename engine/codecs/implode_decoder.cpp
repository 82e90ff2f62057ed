#include "engine/codecs/implode_decoder.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/bit_stream.h"
#include "engine/codecs/implode_format.h"

namespace qv {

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

// Fills lookup, indexed by the next `bits` stream bits, with length << 8 |
// symbol for the codes of up to that many bits and 0 for longer ones.
template <class Table>
void FillLookup(const Table& t, uint16_t* lookup, unsigned bits) {
  std::memset(lookup, 0, sizeof *lookup << bits);
  uint16_t first = 0;  // where the symbols of this length start
  for (unsigned len = 1; len <= bits; ++len) {
    for (uint16_t k = 0; k < t.count[len]; ++k) {
      const uint16_t code = static_cast<uint16_t>(t.lowest[len] + k);
      uint16_t reversed = 0;
      for (unsigned b = 0; b < len; ++b) reversed = static_cast<uint16_t>(reversed | (((code >> b) & 1) << (len - 1 - b)));
      for (uint32_t fill = 0; fill < (1u << (bits - len)); ++fill)
        lookup[reversed | fill << len] = static_cast<uint16_t>(len << 8 | t.symbols[first + k]);
    }
    first = static_cast<uint16_t>(first + t.count[len]);
  }
}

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
  FillLookup(t, t.fast, bits);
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

// The next symbol of a code, kStarved when its bits are not all there yet
// (none are taken then), kDamaged when they match no code.
template <class Table>
int Decode(const Table& t, BitReader& r) {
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
}

// Copies n bytes of a match to op. Bytes before this call's output come from
// the history, zeros before the entry's start.
void Copy(const uint8_t* history, const uint8_t* outStart, uint8_t* op, uint16_t distance,
          uint16_t n) {
  const ptrdiff_t done = op - outStart;
  uint16_t k = 0;
  for (; k < n && distance > done + k; ++k) op[k] = history[kHistory - (distance - done - k)];
  if (distance >= n) {
    std::memcpy(op + k, op + k - distance, n - k);
  } else {
    for (; k < n; ++k) op[k] = op[k - distance];
  }
}

// The longest symbol with its match: flag, low distance bits, two codes of up
// to 16 bits and the extra length byte, 48 bits, which one word refill gives.
constexpr ptrdiff_t kFastInput = 8;
// The longest match.
constexpr ptrdiff_t kFastRoom = kImplodeLongLength + 255 + 3;

// Look-ups wider than the work area has room for, built on the stack for the
// fast loop: the distance codes whole, the others up to 11 bits.
constexpr unsigned kWideBits = 11;
struct WideLookups {
  uint16_t literals[1 << kWideBits];
  uint16_t lengths[1 << kWideBits];
  uint16_t distances[1 << kImplodeLongestDistanceCode];

  explicit WideLookups(const ExplodeState& s) {
    if (s.literalTree) FillLookup(s.literals, literals, kWideBits);
    FillLookup(s.lengths, lengths, kWideBits);
    FillLookup(s.distances, distances, kImplodeLongestDistanceCode);
  }
};

// A symbol by the wide look-up, or by Decode when its code is longer.
template <class Table>
int DecodeWide(const Table& t, const uint16_t* lookup, unsigned bits, BitReader& r) {
  const uint16_t e = lookup[BitsPeek(r, bits)];
  if (e == 0) return Decode(t, r);
  BitsDrop(r, e >> 8);
  return e & 0xFF;
}

// Decodes whole symbols and copies whole matches without a check of input or
// room. Entry: a symbol starts here (the flag bit is next), at least
// kFastInput bytes of input remain and at least kFastRoom bytes of room
// before outLimit. Leaves when either runs short, with kPause; or with the
// stop of Decode at a code that is not in its table.
int DecodeFast(ExplodeState& s, const WideLookups& wide, BitReader& r, const uint8_t* outStart,
               uint8_t*& op, const uint8_t* outLimit, uint32_t lowBits, uint16_t minMatch) {
  do {
    BitsRefillWord(r);
    if (BitsTake(r, 1)) {
      const int literal = s.literalTree ? DecodeWide(s.literals, wide.literals, kWideBits, r)
                                        : static_cast<int>(BitsTake(r, 8));
      if (literal < 0) return literal;
      *op++ = static_cast<uint8_t>(literal);
      continue;
    }
    const uint16_t low = static_cast<uint16_t>(BitsTake(r, lowBits));
    const int range = DecodeWide(s.distances, wide.distances, kImplodeLongestDistanceCode, r);
    if (range < 0) return range;
    const int symbol = DecodeWide(s.lengths, wide.lengths, kWideBits, r);
    if (symbol < 0) return symbol;
    const uint16_t distance = static_cast<uint16_t>((range << lowBits) + low + 1);
    uint16_t length = static_cast<uint16_t>(symbol + minMatch);
    if (symbol == kImplodeLongLength) length = static_cast<uint16_t>(length + BitsTake(r, 8));
    Copy(s.history, outStart, op, distance, length);
    op += length;
  } while (r.end - r.next >= kFastInput && outLimit - op >= kFastRoom);
  return kPause;
}

}  // namespace

uint32_t ExplodeWorkSize() { return kExplodeWorkSize; }

void ExplodeOptions(uint16_t literalTree, uint16_t largeWindow) {
  gLiteralTree = literalTree != 0;
  gLargeWindow = largeWindow != 0;
}

void ExplodeInit(uint8_t* work) { ExplodeInitWith(work, gLiteralTree, gLargeWindow); }

void ExplodeInitWith(uint8_t* work, uint16_t literalTree, uint16_t largeWindow) {
  auto& s = CodecState<ExplodeState>(work);
  s.mode = kStart;
  s.literalTree = literalTree != 0;
  s.lowBits = static_cast<uint8_t>(largeWindow ? kImplodeLowBitsLarge : kImplodeLowBitsSmall);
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
  std::optional<WideLookups> wide;  // built when the fast loop is first reached

  auto decode = [&](const auto& t) { return Decode(t, r); };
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
        if (r.end - r.next >= kFastInput && outLimit - op >= kFastRoom) {
          if (!wide) wide.emplace(s);
          stop = DecodeFast(s, *wide, r, outStart, op, outLimit, lowBits, minMatch);
          if (stop != kPause) goto leave;
        }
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
        const uint16_t n = static_cast<uint16_t>(std::min<ptrdiff_t>(length, outLimit - op));
        Copy(s.history, outStart, op, distance, n);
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

}  // namespace qv
