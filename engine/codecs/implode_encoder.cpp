#include "engine/codecs/implode_encoder.h"

#include <algorithm>
#include <cstring>

#include "engine/bit_stream.h"
#include "engine/codecs/implode_format.h"
#include "engine/lz_matcher.h"

namespace qv {

namespace {

constexpr uint16_t kPositions = 8251;
constexpr uint16_t kAhead = 64;
constexpr uint16_t kFileStart = kPositions - kAhead;  // window position of the file's first byte
constexpr uint16_t kRunDistance = 2;
constexpr uint16_t kRunMax = 63;
constexpr uint8_t kEscape = 0x90;
constexpr uint8_t kEndMark = 0xFF;
constexpr uint16_t kHalveAt = 32768;
constexpr uint32_t kReserve = 6;
constexpr uint16_t kLiterals = kImplodeLiterals;
constexpr uint16_t kLengths = kImplodeLengths;
constexpr uint16_t kDistances = kImplodeDistances;
constexpr uint32_t kKraftOne = 65536;

// kEncodeTrees waits on output room; kEncodeToken on input and room;
// kEncodeEscape, kEncodeLow and kEncodeHigh on input.
enum EncodeMode : uint8_t {
  kEncodeStart,
  kEncodeTrees,   // the descriptions still to copy out
  kEncodeToken,   // the first byte of a token
  kEncodeEscape,  // the byte after 90h
  kEncodeLow,     // a match's low distance byte
  kEncodeHigh,    // and its high one
  kEncodeDone,
};

struct Code {
  uint16_t bits;   // bit-reversed, so that its first bit goes out first
  uint8_t length;
};

struct EncodeState {
  uint8_t encodeMode;
  uint8_t bitCount;
  uint16_t bitBuffer;
  uint16_t treeSize, treeNext;
  uint8_t tokenLength, tokenLow;
  Code literalCode[kLiterals], lengthCode[kLengths], distanceCode[kDistances];
  uint8_t trees[3 + kLiterals + kLengths + kDistances];
};

struct ImplodeState {
  uint16_t literalCount[kLiterals];
  uint16_t literalTotal;
  uint16_t lengthCount[kLengths];
  uint16_t lengthTotal;
  uint16_t distanceCount[kDistances];
  uint16_t distanceTotal;
  uint16_t longFloor;
  uint16_t scanMode;
  uint16_t writePos, pos, matchPos, matchLength, toCopy, lookahead;
  // The second pass takes over the matcher's room; the counts above go on.
  union {
    QvMatcher matcher;
    EncodeState encode;
  };
};
QV_CODEC_STATE_FITS(ImplodeState, kImplodeWorkSize);

// A window position from one at most a window's length off either way.
uint16_t Wrap(int p) {
  return static_cast<uint16_t>(p < 0 ? p + kPositions : p >= kPositions ? p - kPositions : p);
}

void Count(uint16_t* counts, uint16_t n, uint16_t& total, uint16_t symbol) {
  ++counts[symbol];
  if (++total < kHalveAt) return;
  total = 0;
  for (uint16_t i = 0; i < n; ++i) {
    counts[i] = static_cast<uint16_t>((counts[i] + 1) / 2);
    total = static_cast<uint16_t>(total + counts[i]);
  }
}

// --- Code building -------------------------------------------------------

struct Leaf {
  uint16_t id;  // symbol, or node number from n up
  uint32_t count;
};

// The order of equal counts this quicksort leaves is part of the format's
// output, so it is kept exactly, swaps of equal counts skipped included.
void SortByCount(Leaf* e, int lo, int hi) {
  if (lo >= hi) return;
  const uint32_t pivot = e[lo + (hi - lo) / 2].count;
  int i = lo, j = hi;
  do {
    while (e[i].count < pivot) ++i;
    while (e[j].count > pivot) --j;
    if (i > j) break;
    if (e[i].count != e[j].count) std::swap(e[i], e[j]);
    ++i;
    --j;
  } while (i < j);
  SortByCount(e, lo, j);
  SortByCount(e, i, hi);
}

// Depth of each symbol in the tree of repeated merges of the two smallest,
// taken from the front of a list sorted by count, where a merged node goes in
// front of every entry of its count. Merged counts never fall, so that list is
// the sorted leaves beside the merged nodes, which stay in order of count with
// the newest first among equal ones: two queues, of which only the newest
// count's nodes ever move.
void TreeDepths(const uint16_t* counts, uint16_t n, uint16_t* depth) {
  Leaf leaves[kLiterals];
  Leaf merged[kLiterals];
  uint16_t parent[2 * kLiterals - 1];
  uint16_t nodeDepth[2 * kLiterals - 1];
  for (uint16_t i = 0; i < n; ++i) leaves[i] = {i, counts[i]};
  SortByCount(leaves, 0, n - 1);
  int leaf = 0, front = 0, back = 0;
  int newest = 0;  // where the merged nodes of the highest count begin
  auto take = [&]() {
    if (front < back && (leaf == n || merged[front].count <= leaves[leaf].count)) return merged[front++];
    return leaves[leaf++];
  };
  for (uint16_t node = n; node < 2 * n - 1; ++node) {
    const Leaf a = take();
    const Leaf b = take();
    parent[a.id] = parent[b.id] = node;
    const Leaf m = {node, a.count + b.count};
    if (front < back && merged[back - 1].count == m.count) {
      const int at = std::max(newest, front);
      std::memmove(merged + at + 1, merged + at, (back - at) * sizeof(Leaf));
      merged[at] = m;
    } else {
      newest = back;
      merged[back] = m;
    }
    ++back;
  }
  // Parents are numbered above their children, so one downward sweep suffices.
  const uint16_t root = static_cast<uint16_t>(2 * n - 2);
  nodeDepth[root] = 0;
  for (int x = root - 1; x >= 0; --x) nodeDepth[x] = static_cast<uint16_t>(nodeDepth[parent[x]] + 1);
  for (uint16_t i = 0; i < n; ++i) depth[i] = nodeDepth[i];
}

uint32_t Share(uint8_t length) { return 1u << (16 - length); }

// Symbols ordered by code length, then by symbol: a counting sort, as no
// length exceeds kImplodeLongestCode.
void OrderByLength(const uint8_t* lengths, uint16_t n, uint16_t* order) {
  uint16_t start[kImplodeLongestCode + 2] = {};
  for (uint16_t i = 0; i < n; ++i) ++start[lengths[i] + 1];
  for (uint8_t len = 1; len <= kImplodeLongestCode; ++len) start[len] = static_cast<uint16_t>(start[len] + start[len - 1]);
  for (uint16_t i = 0; i < n; ++i) order[start[lengths[i]]++] = i;
}

struct Budgets {
  uint32_t s9 = 0, s13 = 0, s15 = 0;
  void Add(uint8_t length, int sign) {
    const uint32_t share = Share(length) * static_cast<uint32_t>(sign);
    if (length >= 9) s9 += share;
    if (length >= 13) s13 += share;
    if (length >= 15) s15 += share;
  }
  bool Hold() const { return s9 <= 4096 && s13 <= 1024 && s15 <= 256; }
};

// Lengthens codes until the Kraft sum is at most 1, then shortens codes until
// it is exactly 1, in place. False when there is no way out: a pass over a
// deficit that shortens nothing repeats forever.
bool CompleteCode(uint8_t* lengths, uint16_t n, uint8_t maxLength, uint16_t floorSymbol,
                  bool* again) {
  uint16_t order[kLiterals];
  uint32_t kraft = 0;
  for (uint16_t i = 0; i < n; ++i) kraft += Share(lengths[i]);
  *again = false;
  if (kraft == kKraftOne) return true;
  OrderByLength(lengths, n, order);
  if (kraft > kKraftOne) {
    uint32_t excess = kraft - kKraftOne;
    for (;;) {
      bool changed = false;
      for (uint16_t k = 0; k < n && excess; ++k) {
        uint8_t& len = lengths[order[k]];
        if (len < maxLength && excess >= Share(len) / 2) {
          excess -= Share(len) / 2;
          ++len;
          changed = true;
        }
      }
      if (!excess) return true;
      if (!changed) {
        int k = n - 1;
        while (lengths[order[k]] == maxLength) --k;
        ++lengths[order[k]];
        *again = true;
        return true;
      }
    }
  }
  uint32_t deficit = kKraftOne - kraft;
  for (;;) {
    bool changed = false;
    for (uint16_t k = 0; k < n && deficit; ++k) {
      const uint16_t symbol = order[k];
      uint8_t& len = lengths[symbol];
      const uint8_t shortest = symbol >= floorSymbol ? 9 : 1;
      if (len > shortest && deficit >= Share(len)) {
        deficit -= Share(len);
        --len;
        changed = true;
      }
    }
    if (!deficit) return true;
    if (!changed) return false;
  }
}

// True when the codes of 9 bits and more, of 13 and more and of 15 and more
// keep within their shares of the code space; otherwise lengthens or moves
// codes as the format's encoder does, and the code must be completed again.
bool KeepBudgets(uint8_t* lengths, uint16_t n, uint8_t maxLength) {
  uint16_t order[kLiterals];
  OrderByLength(lengths, n, order);
  Budgets b;
  for (uint16_t i = 0; i < n; ++i) b.Add(lengths[i], 1);
  if (b.Hold()) return true;
  uint16_t shorter = 0;
  while (shorter < n && lengths[order[shorter]] < 9) ++shorter;
  if (shorter >= 4 && lengths[order[shorter - 1]] > 1) --lengths[order[shorter - 1]];
  for (uint16_t k = shorter; k < n && !b.Hold(); ++k) {
    const uint16_t symbol = order[k];
    const uint8_t len = lengths[symbol];
    if (len == maxLength) continue;
    if (!(b.s9 > 4096 || (len >= 13 && b.s13 > 1024) || (len == 15 && b.s15 > 256))) continue;
    b.Add(len, -1);
    if (shorter < 4 && symbol < maxLength) {
      lengths[symbol] = 8;
      ++shorter;
    } else {
      lengths[symbol] = static_cast<uint8_t>(len + 1);
      b.Add(lengths[symbol], 1);
    }
  }
  return false;
}

// The format's procedure from the tree depths; false when it would not end,
// which shows as a state of the lengths that comes round again (found with
// Brent's doubling: one saved state, renewed at powers of two) or as a stuck deficit.
bool BuildFromCounts(const uint16_t* counts, uint16_t n, uint8_t maxLength, uint16_t floorSymbol,
                     uint8_t* lengths) {
  uint16_t depth[kLiterals];
  TreeDepths(counts, n, depth);
  for (uint16_t i = 0; i < n; ++i) {
    lengths[i] = static_cast<uint8_t>(std::min<uint16_t>(depth[i], maxLength));
    if (i >= floorSymbol && lengths[i] < 9) lengths[i] = 9;
  }
  uint8_t seen[kLiterals];
  uint32_t steps = 0, power = 1;
  bool saved = false;
  for (;;) {
    if (saved && std::memcmp(seen, lengths, n) == 0) return false;
    if (++steps == power) {
      std::memcpy(seen, lengths, n);
      saved = true;
      power *= 2;
      steps = 0;
    }
    bool again = false;
    if (!CompleteCode(lengths, n, maxLength, floorSymbol, &again)) return false;
    if (again) continue;
    if (KeepBudgets(lengths, n, maxLength)) return true;
  }
}

// Last resort when even the coarsest counts do not end: every code equally
// long; for the literals, byte FFh and the least frequent other byte one bit
// longer and the most frequent one bit shorter, which keeps the code complete.
void FlatLengths(const uint16_t* counts, uint16_t n, uint16_t floorSymbol, uint8_t* lengths) {
  uint8_t bits = 0;
  while ((1u << bits) < n) ++bits;
  std::memset(lengths, bits, n);
  if (floorSymbol >= n) return;
  uint16_t rarest = floorSymbol == 0 ? 1 : 0;
  for (uint16_t i = 0; i < n; ++i)
    if (i != floorSymbol && counts[i] <= counts[rarest]) rarest = i;
  uint16_t commonest = 0;
  while (commonest == floorSymbol || commonest == rarest) ++commonest;
  for (uint16_t i = 0; i < n; ++i)
    if (i != floorSymbol && i != rarest && counts[i] > counts[commonest]) commonest = i;
  lengths[floorSymbol] = lengths[rarest] = static_cast<uint8_t>(bits + 1);
  lengths[commonest] = static_cast<uint8_t>(bits - 1);
}

void AssignCodes(const uint8_t* lengths, uint16_t n, Code* codes) {
  uint16_t order[kLiterals];
  OrderByLength(lengths, n, order);
  uint16_t reg = 0;
  for (int k = n - 1; k >= 0; --k) {
    const uint16_t symbol = order[k];
    const uint8_t len = lengths[symbol];
    const uint16_t code = static_cast<uint16_t>(reg >> (16 - len));
    uint16_t reversed = 0;
    for (uint8_t b = 0; b < len; ++b) reversed = static_cast<uint16_t>(reversed | (((code >> b) & 1) << (len - 1 - b)));
    codes[symbol] = {reversed, len};
    reg = static_cast<uint16_t>(reg + Share(len));
  }
}

// One byte (bytes that follow - 1), then one byte per run of up to 16 equal lengths.
uint16_t Describe(const uint8_t* lengths, uint16_t n, uint8_t* out) {
  uint16_t k = 1;
  for (uint16_t i = 0; i < n;) {
    uint16_t run = 1;
    while (i + run < n && run < 16 && lengths[i + run] == lengths[i]) ++run;
    out[k++] = static_cast<uint8_t>((run - 1) * 16 + (lengths[i] - 1));
    i = static_cast<uint16_t>(i + run);
  }
  out[0] = static_cast<uint8_t>(k - 2);
  return k;
}

uint16_t BuildTable(const uint16_t* counts, uint16_t n, uint8_t maxLength, uint16_t floorSymbol,
                    Code* codes, uint8_t* description) {
  uint8_t lengths[kLiterals];
  ImplodeBuildLengths(counts, n, maxLength, floorSymbol, lengths);
  AssignCodes(lengths, n, codes);
  return Describe(lengths, n, description);
}

}  // namespace

void ImplodeBuildLengths(const uint16_t* counts, uint16_t n, uint8_t maxLength,
                         uint16_t floorSymbol, uint8_t* lengths) {
  // Where the procedure would not end, the same procedure on coarser counts
  // (halved, rounding up, so no symbol's count drops to 0) usually does.
  uint16_t coarse[kLiterals];
  std::memcpy(coarse, counts, n * sizeof *counts);
  for (;;) {
    if (BuildFromCounts(coarse, n, maxLength, floorSymbol, lengths)) return;
    bool changed = false;
    for (uint16_t i = 0; i < n; ++i) {
      const uint16_t half = static_cast<uint16_t>((coarse[i] + 1) / 2);
      changed = changed || half != coarse[i];
      coarse[i] = half;
    }
    if (!changed) return FlatLengths(counts, n, floorSymbol, lengths);
  }
}

uint32_t ImplodeWorkSize() { return kImplodeWorkSize; }

void ImplodeInit(uint8_t* work) {
  auto& s = CodecState<ImplodeState>(work);
  s.scanMode = kScanStart;
  s.longFloor = 255;
}

int ImplodeScan(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                uint32_t outPos, uint32_t& outCount, uint8_t* work, int final) {
  auto& s = CodecState<ImplodeState>(work);
  QvMatcher& m = s.matcher;
  const ChunkBuffers b(in, inPos, inCount, out, outPos, outCount);
  const uint8_t* ip = b.inStart;
  const uint8_t* const inEnd = b.inEnd;
  uint8_t* op = b.outStart;
  uint8_t* const outLimit = b.outEnd - std::min<ptrdiff_t>(kReserve, b.outEnd - b.outStart);
  uint16_t p = s.pos, w = s.writePos, q = s.matchPos, len = s.matchLength, lookahead = s.lookahead;
  uint16_t toCopy = s.toCopy;
  uint16_t mode = s.scanMode;

  for (;;) {
    switch (mode) {
      case kScanStart:
        std::memset(s.literalCount, 0, sizeof s.literalCount);
        std::memset(s.lengthCount, 0, sizeof s.lengthCount);
        std::memset(s.distanceCount, 0, sizeof s.distanceCount);
        s.literalTotal = s.lengthTotal = s.distanceTotal = 0;
        MatchInit(m, kPositions, kAhead, kRunDistance, kRunMax, 0, kFileStart - kAhead);
        lookahead = 0;
        mode = kScanFill;
        [[fallthrough]];
      case kScanFill:
        while (lookahead < kAhead && ip < inEnd) MatchPut(m, kFileStart + lookahead++, *ip++);
        if (lookahead < kAhead && !final) goto leave;
        if (lookahead == 0) {
          mode = kScanEnd;
          break;
        }
        // The 64 zero bytes before the file are dictionary content too.
        MatchEnterUntil(m, kFileStart - 2);
        w = 0;
        p = kFileStart;
        mode = kScanSearch;
        [[fallthrough]];
      case kScanSearch:
        MatchEnter(m);  // enters p - 2
        len = MatchFind(m, p, &q);
        if (len > lookahead) len = lookahead;
        mode = kScanRoom;
        [[fallthrough]];
      case kScanRoom:
        if (op >= outLimit) goto leave;
        if (len >= 3) {
          const uint16_t d1 = static_cast<uint16_t>((p - q + kPositions) % kPositions - 1);
          op[0] = kEscape;
          op[1] = static_cast<uint8_t>(len - 3);
          op[2] = static_cast<uint8_t>(d1);
          op[3] = static_cast<uint8_t>(d1 >> 8);
          op += 4;
          Count(s.distanceCount, kDistances, s.distanceTotal, d1 / 128);
          Count(s.lengthCount, kLengths, s.lengthTotal, static_cast<uint16_t>(len - 3));
          toCopy = len;
          mode = kScanMatch;
          break;
        }
        {
          const uint8_t byte = m.window[p];
          *op++ = byte;
          if (byte == kEscape) *op++ = kEscape;
          Count(s.literalCount, kLiterals, s.literalTotal, byte);
        }
        mode = kScanLiteral;
        [[fallthrough]];
      case kScanLiteral: {
        const MatchFeed fed = MatchFeedLiteral(m, w, ip, inEnd, final, lookahead);
        if (fed == MatchFeed::kWaitInput) goto leave;
        if (fed == MatchFeed::kDrained) {
          mode = kScanEnd;
          break;
        }
        p = Wrap(p + 1);
        mode = kScanSearch;
        break;
      }
      case kScanMatch: {
        const MatchFeed fed = MatchFeedMatch(m, w, ip, inEnd, final, toCopy, lookahead);
        if (fed == MatchFeed::kWaitInput) goto leave;
        if (fed == MatchFeed::kDrained) {
          mode = kScanEnd;
          break;
        }
        MatchEnterUntil(m, Wrap(p + len - 2));
        p = Wrap(p + len);
        mode = kScanSearch;
        break;
      }
      case kScanEnd:
        *op++ = kEscape;
        *op++ = kEndMark;
        s.encode.encodeMode = kEncodeStart;
        mode = kScanDone;
        [[fallthrough]];
      case kScanDone:
        goto leave;
    }
  }

leave:
  s.pos = p;
  s.writePos = w;
  s.matchPos = q;
  s.matchLength = len;
  s.lookahead = lookahead;
  s.toCopy = toCopy;
  s.scanMode = mode;
  b.Report(ip, op, inCount, outCount);
  return mode == kScanDone;
}

int ImplodeEncode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                  uint32_t outPos, uint32_t& outCount, uint8_t* work, int) {
  auto& s = CodecState<ImplodeState>(work);
  EncodeState& e = s.encode;
  const ChunkBuffers b(in, inPos, inCount, out, outPos, outCount);
  const uint8_t* ip = b.inStart;
  const uint8_t* const inEnd = b.inEnd;
  uint8_t* const outLimit = b.outEnd - std::min<ptrdiff_t>(kReserve, b.outEnd - b.outStart);
  BitWriter w{b.outStart, e.bitBuffer, e.bitCount};
  uint8_t length = e.tokenLength, low = e.tokenLow;
  unsigned mode = e.encodeMode;

  // A token's codes are added and then written out together.
  auto putCode = [&](const Code& c) { BitsAdd(w, c.bits, c.length); };

  for (;;) {
    switch (mode) {
      case kEncodeStart: {
        // Byte FFh is coded long whatever its count (the long-code floor).
        s.literalCount[255] = 0;
        uint16_t size = BuildTable(s.literalCount, kLiterals, kImplodeLongestCode, s.longFloor,
                                   e.literalCode, e.trees);
        size = static_cast<uint16_t>(size + BuildTable(s.lengthCount, kLengths, kImplodeLongestCode,
                                                       s.longFloor, e.lengthCode, e.trees + size));
        size = static_cast<uint16_t>(size + BuildTable(s.distanceCount, kDistances,
                                                       kImplodeLongestDistanceCode, s.longFloor,
                                                       e.distanceCode, e.trees + size));
        e.treeSize = size;
        e.treeNext = 0;
        w.hold = 0;
        w.bits = 0;
        mode = kEncodeTrees;
        [[fallthrough]];
      }
      case kEncodeTrees:
        while (e.treeNext < e.treeSize && w.put < outLimit) *w.put++ = e.trees[e.treeNext++];
        if (e.treeNext < e.treeSize) goto leave;
        mode = kEncodeToken;
        [[fallthrough]];
      case kEncodeToken:
        // Literals run on here; a match's bytes may straddle calls.
        for (;;) {
          if (w.put >= outLimit || ip == inEnd) goto leave;
          if (*ip == kEscape) break;
          BitsAdd(w, 1, 1);
          putCode(e.literalCode[*ip++]);
          BitsEmit(w);
        }
        ++ip;
        mode = kEncodeEscape;
        [[fallthrough]];
      case kEncodeEscape:
        if (ip == inEnd) goto leave;
        length = *ip++;
        if (length == kEscape) {
          BitsAdd(w, 1, 1);
          putCode(e.literalCode[kEscape]);
          BitsEmit(w);
          mode = kEncodeToken;
          break;
        }
        if (length == kEndMark) {
          // The end mark: a single 1 bit just above the pending bits closes the last byte.
          BitsAdd(w, 1, 1);
          BitsFlush(w);
          mode = kEncodeDone;
          break;
        }
        mode = kEncodeLow;
        [[fallthrough]];
      case kEncodeLow:
        if (ip == inEnd) goto leave;
        low = *ip++;
        mode = kEncodeHigh;
        [[fallthrough]];
      case kEncodeHigh: {
        if (ip == inEnd) goto leave;
        const uint16_t d1 = static_cast<uint16_t>(low | (*ip++ << 8));
        BitsAdd(w, 0, 1);
        BitsAdd(w, d1 & 0x7F, kImplodeLowBitsLarge);
        // Masks change nothing for the first pass's tokens; they keep a damaged
        // work file inside the tables.
        putCode(e.distanceCode[(d1 >> kImplodeLowBitsLarge) & (kDistances - 1)]);
        putCode(e.lengthCode[length & (kLengths - 1)]);
        BitsEmit(w);
        mode = kEncodeToken;
        break;
      }
      case kEncodeDone:
        goto leave;
    }
  }

leave:
  e.encodeMode = static_cast<uint8_t>(mode);
  e.bitBuffer = static_cast<uint16_t>(w.hold);
  e.bitCount = static_cast<uint8_t>(w.bits);
  e.tokenLength = length;
  e.tokenLow = low;
  b.Report(ip, w.put, inCount, outCount);
  return mode == kEncodeDone;
}

}  // namespace qv
