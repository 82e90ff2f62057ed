#include "engine/codecs/huff_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/bit_stream.h"
#include "engine/codecs/huff_format.h"
#include "engine/lz_matcher.h"

namespace qv {

namespace {

constexpr uint32_t kWorkSize = 42463;
constexpr unsigned kSymbols = kHuffSymbols;
constexpr unsigned kMaxMatch = kHuffMaxMatch;  // also the look-ahead and the spaces before the file
constexpr uint16_t kPositions = 8247;
constexpr uint16_t kFirstByte = kPositions - kMaxMatch;  // where the file's first byte goes
constexpr unsigned kHalveAt = 32768;
constexpr uint8_t kEscape = 0x90;
constexpr uint8_t kEndToken = 0x00;
constexpr unsigned kReserve = 6;  // output room a token may need
constexpr unsigned kListSize = 2 * kSymbols - 1;  // 315 leaves and 314 merged nodes
constexpr unsigned kLeafId = kListSize;           // a leaf's id is 629 + symbol
constexpr unsigned kCounterLimit = kHuffWindow;

// kEncodeTree waits on output room; kEncodeToken, kEncodeEscape and
// kEncodeDistance on input and room.
enum EncodeMode : uint8_t {
  kEncodeStart,
  kEncodeTree,      // tree entries still to send
  kEncodeToken,     // the first byte of a token
  kEncodeEscape,    // the byte after 90h
  kEncodeDistance,  // the two distance bytes of a match
  kEncodeDone,
};

struct Scan {
  QvMatcher m;
  uint16_t write;    // position that receives the next input byte
  uint16_t current;  // the position being coded
  uint16_t length;   // the token found there
  uint16_t where;    // its match position
  uint16_t toRead;   // bytes of a match still to read into the window
  uint8_t lookahead;  // bytes from the current position on that hold file data
};

struct Encode {
  uint32_t code[kSymbols];  // root end first, in bit 0
  uint8_t codeLength[kSymbols];
  uint16_t listCount[kListSize];
  uint16_t listId[kListSize];  // 629 + symbol for a leaf; for a node its first child's list position
  int16_t parent[kListSize + kSymbols];  // per list position, then per leaf id: parent's list position
  uint16_t leaves;    // N
  uint16_t sendNext;  // next list position of the tree to send
  uint16_t counter;   // P: 60 + bytes coded, while below 8,192
  uint8_t pending;    // fewer than 8 bits not yet written
  uint8_t pendingCount;
  uint8_t length;          // the length of a match whose distance is cut
  uint8_t distanceBytes;   // how many of its two distance bytes are in
  uint8_t distanceLow;     // and the first of them
};

struct HuffState {
  uint16_t counts[kSymbols];
  uint16_t total;  // of the counts, for halving
  uint8_t scanMode;
  uint8_t encodeMode;
  union {
    Scan scan;
    Encode encode;
  };
};
QV_CODEC_STATE_FITS(HuffState, kWorkSize);

// Halving keeps the sum below 32,768 and a count once seen stays nonzero.
void CountSymbol(HuffState& s, unsigned symbol) {
  ++s.counts[symbol];
  if (++s.total < kHalveAt) return;
  s.total = 0;
  for (uint16_t& c : s.counts) {
    c = static_cast<uint16_t>((c + 1) / 2);
    s.total = static_cast<uint16_t>(s.total + c);
  }
}

// Sorts (count, id) pairs by count; the order of equal counts is part of the
// format, so this is exactly the procedure the format was made with.
void SortByCount(uint16_t* count, uint16_t* id, unsigned n) {
  for (unsigned j = n - 1; j >= 1; --j) {
    uint16_t carryCount = count[j], carryId = id[j];
    for (unsigned i = j; i-- > 0;) {
      if (count[i] > carryCount) {
        std::swap(count[i], carryCount);
        std::swap(id[i], carryId);
      }
    }
    count[j] = carryCount;
    id[j] = carryId;
  }
}

// The tree as the format builds it, without a depth limit: codes may pass 16
// bits and are sent at their full depth.
void BuildTree(HuffState& s) {
  Encode& e = s.encode;
  uint16_t* count = e.listCount;
  uint16_t* id = e.listId;
  for (unsigned sym = 0; sym < kSymbols; ++sym) {
    count[sym] = s.counts[sym];
    id[sym] = static_cast<uint16_t>(kLeafId + sym);
  }
  SortByCount(count, id, kSymbols);
  unsigned unused = 0;
  while (count[unused] == 0) ++unused;  // the end symbol always counts
  const unsigned leaves = kSymbols - unused;
  std::memmove(count, count + unused, leaves * sizeof *count);
  std::memmove(id, id + unused, leaves * sizeof *id);

  // Merge the two first elements; the node goes after every element of a count up to its own.
  unsigned size = leaves;
  for (unsigned k = 0; k + 1 < leaves; ++k) {
    const unsigned sum = count[2 * k] + count[2 * k + 1];
    unsigned at = size;
    while (at > 2 * k + 2 && count[at - 1] > sum) --at;
    std::memmove(count + at + 1, count + at, (size - at) * sizeof *count);
    std::memmove(id + at + 1, id + at, (size - at) * sizeof *id);
    count[at] = static_cast<uint16_t>(sum);
    id[at] = static_cast<uint16_t>(2 * k);
    ++size;
  }

  const unsigned root = 2 * leaves - 2;
  for (unsigned i = 0; i <= root; ++i) {
    const int16_t parent = i == root ? int16_t{-1} : static_cast<int16_t>(i);
    e.parent[id[i]] = parent;
    if (id[i] < kLeafId) e.parent[id[i] + 1] = parent;
  }

  // A code is its leaf's path read from the leaf up: the bit nearest the root ends in bit 0.
  for (unsigned sym = 0; sym < kSymbols; ++sym) {
    uint32_t code = 0;
    unsigned length = 0;
    if (s.counts[sym] != 0) {
      for (int i = e.parent[kLeafId + sym]; i != -1; i = e.parent[i]) {
        code = code << 1 | (i & 1);
        ++length;
      }
    }
    e.code[sym] = code;
    e.codeLength[sym] = static_cast<uint8_t>(length);
  }
  e.leaves = static_cast<uint16_t>(leaves);
}

}  // namespace

uint32_t HuffWorkSize() { return kWorkSize; }

void HuffInit(uint8_t* work) {
  std::memset(work, 0, sizeof(HuffState));
  HuffState& s = CodecState<HuffState>(work);
  s.scanMode = kScanStart;
  s.encodeMode = kEncodeStart;
}

int HuffScan(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out, uint32_t outPos,
             uint32_t& outCount, uint8_t* work, int final) {
  HuffState& s = CodecState<HuffState>(work);
  Scan& c = s.scan;
  QvMatcher& m = c.m;
  const ChunkBuffers b(in, inPos, inCount, out, outPos, outCount);
  const uint8_t* next = b.inStart;
  const uint8_t* const inEnd = b.inEnd;
  uint8_t* put = b.outStart;
  uint8_t* const outEnd = b.outEnd;

  unsigned mode = s.scanMode;
  uint16_t p = c.current;
  uint16_t write = c.write;
  uint16_t length = c.length;
  uint16_t where = c.where;
  uint16_t toRead = c.toRead;
  uint16_t lookahead = c.lookahead;

  // A window position from one at most a window's length past the end.
  auto wrap = [](unsigned pos) { return static_cast<uint16_t>(pos >= kPositions ? pos - kPositions : pos); };

  for (;;) {
    switch (mode) {
      case kScanStart:
        std::memset(s.counts, 0, sizeof s.counts);
        s.total = 0;
        MatchInit(m, kPositions, kMaxMatch, 1, kMaxMatch, ' ', kFirstByte - kMaxMatch);
        write = kFirstByte;
        mode = kScanFill;
        [[fallthrough]];
      case kScanFill:
        while (write < kPositions && next < inEnd) MatchPut(m, write++, *next++);
        if (write < kPositions && !final) goto leave;
        lookahead = static_cast<uint16_t>(write - kFirstByte);
        if (lookahead == 0) {
          mode = kScanEnd;
          break;
        }
        // Past the end of a file under 60 bytes the window reads as 0.
        while (write < kPositions) MatchPut(m, write++, 0);
        // The 60 spaces before the file are dictionary content.
        MatchEnterUntil(m, kFirstByte);
        write = 0;
        p = kFirstByte;
        mode = kScanSearch;
        [[fallthrough]];
      case kScanSearch:
        // p enters only after its own search, so distance 1 is possible.
        length = MatchFind(m, p, &where);
        MatchEnter(m);  // enters p
        if (length > lookahead) length = static_cast<uint16_t>(lookahead);
        mode = kScanRoom;
        [[fallthrough]];
      case kScanRoom:
        if (outEnd - put <= static_cast<ptrdiff_t>(kReserve)) goto leave;
        if (length < kHuffMinMatch) {
          const uint8_t byte = m.window[p];
          *put++ = byte;
          if (byte == kEscape) *put++ = kEscape;
          CountSymbol(s, byte);
          mode = kScanLiteral;
        } else {
          const unsigned distance = p >= where ? p - where : p + kPositions - where;
          *put++ = kEscape;
          *put++ = static_cast<uint8_t>(length);
          *put++ = static_cast<uint8_t>(distance - 1);
          *put++ = static_cast<uint8_t>((distance - 1) >> 8);
          CountSymbol(s, kHuffFirstLength + length);
          toRead = length;
          mode = kScanMatch;
          break;
        }
        [[fallthrough]];
      case kScanLiteral: {
        const MatchFeed fed = MatchFeedLiteral(m, write, next, inEnd, final, lookahead);
        if (fed == MatchFeed::kWaitInput) goto leave;
        if (fed == MatchFeed::kDrained) {
          mode = kScanEnd;
          break;
        }
        p = wrap(p + 1u);
        mode = kScanSearch;
        break;
      }
      case kScanMatch: {
        const MatchFeed fed = MatchFeedMatch(m, write, next, inEnd, final, toRead, lookahead);
        if (fed == MatchFeed::kWaitInput) goto leave;
        if (fed == MatchFeed::kDrained) {
          mode = kScanEnd;
          break;
        }
        MatchEnterUntil(m, wrap(p + length));
        p = wrap(p + length);
        mode = kScanSearch;
        break;
      }
      case kScanEnd:
        // The end symbol is counted once, outside the total.
        ++s.counts[kHuffEndSymbol];
        *put++ = kEscape;
        *put++ = kEndToken;
        mode = kScanDone;
        [[fallthrough]];
      case kScanDone:
        goto leave;
    }
  }

leave:
  s.scanMode = static_cast<uint8_t>(mode);
  c.current = p;
  c.write = write;
  c.length = length;
  c.where = where;
  c.toRead = toRead;
  c.lookahead = static_cast<uint8_t>(lookahead);
  b.Report(next, put, inCount, outCount);
  return mode == kScanDone;
}

int HuffEncode(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
               uint32_t outPos, uint32_t& outCount, uint8_t* work, int) {
  HuffState& s = CodecState<HuffState>(work);
  Encode& e = s.encode;
  const ChunkBuffers b(in, inPos, inCount, out, outPos, outCount);
  const uint8_t* next = b.inStart;
  const uint8_t* const inEnd = b.inEnd;
  uint8_t* const outEnd = b.outEnd;

  unsigned mode = s.encodeMode;
  BitWriter w{b.outStart, e.pending, e.pendingCount};
  unsigned counter = e.counter;

  // A token's codes are added and then written out together.
  auto sendSymbol = [&](unsigned symbol) { BitsAdd(w, e.code[symbol], e.codeLength[symbol]); };
  // The position counter stops short of 8,192; the low distance bits stay at 7 from there.
  auto advance = [&](unsigned bytes) {
    if (counter + bytes < kCounterLimit) counter += bytes;
  };
  // A token byte is taken only with input there and the token's room free.
  auto canTake = [&] { return next < inEnd && outEnd - w.put > static_cast<ptrdiff_t>(kReserve); };

  for (;;) {
    switch (mode) {
      case kEncodeStart: {
        BuildTree(s);
        counter = kHuffStartPosition;
        w.hold = 0;
        w.bits = 0;
        e.sendNext = 0;
        mode = kEncodeToken;
        // A single symbol (the end of an empty file) needs no tree and no bits.
        if (e.leaves < 2) break;
        const unsigned entries = 2u * e.leaves - 2;
        *w.put++ = static_cast<uint8_t>(entries);
        *w.put++ = static_cast<uint8_t>(entries >> 8);
        *w.put++ = static_cast<uint8_t>(std::bit_width(entries + kSymbols));
        mode = kEncodeTree;
        [[fallthrough]];
      }
      case kEncodeTree: {
        // The root is not sent; a leaf goes as M + symbol, a node as its first child's position.
        const unsigned entries = 2u * e.leaves - 2;
        const unsigned width = static_cast<unsigned>(std::bit_width(entries + kSymbols));
        for (; e.sendNext < entries; ++e.sendNext) {
          if (outEnd - w.put <= static_cast<ptrdiff_t>(kReserve)) goto leave;
          const unsigned id = e.listId[e.sendNext];
          BitsPut(w, id >= kLeafId ? entries + id - kLeafId : id, width);
        }
        mode = kEncodeToken;
        [[fallthrough]];
      }
      case kEncodeToken:
        while (canTake()) {
          const uint8_t byte = *next++;
          if (byte == kEscape) {
            mode = kEncodeEscape;
            break;
          }
          sendSymbol(byte);
          BitsEmit(w);
          advance(1);
        }
        if (mode == kEncodeToken) goto leave;
        [[fallthrough]];
      case kEncodeEscape: {
        if (!canTake()) goto leave;
        const uint8_t byte = *next++;
        if (byte == kEscape) {
          sendSymbol(kEscape);
          BitsEmit(w);
          advance(1);
          mode = kEncodeToken;
          break;
        }
        if (byte < kHuffMinMatch || byte > kMaxMatch) {
          // 00h is the end; a length the first pass never writes ends the stream as well.
          sendSymbol(kHuffEndSymbol);
          BitsEmit(w);
          BitsFlush(w);
          mode = kEncodeDone;
          break;
        }
        e.length = byte;
        e.distanceBytes = 0;
        mode = kEncodeDistance;
        [[fallthrough]];
      }
      case kEncodeDistance: {
        if (e.distanceBytes == 0) {
          if (!canTake()) goto leave;
          e.distanceLow = *next++;
          e.distanceBytes = 1;
        }
        if (!canTake()) goto leave;
        const unsigned back = e.distanceLow | unsigned{*next++} << 8;  // distance - 1
        const unsigned k = HuffLowBits(counter);
        const unsigned upper = (back >> k) & 63;  // below 64 in every stream of the first pass
        sendSymbol(kHuffFirstLength + e.length);
        BitsAdd(w, kHuffPositionCode[upper], kHuffPositionLength[upper]);
        BitsAdd(w, back & ((1u << k) - 1), k);
        BitsEmit(w);
        advance(e.length);
        mode = kEncodeToken;
        break;
      }
      case kEncodeDone:
        goto leave;
    }
  }

leave:
  s.encodeMode = static_cast<uint8_t>(mode);
  e.pending = static_cast<uint8_t>(w.hold);
  e.pendingCount = static_cast<uint8_t>(w.bits);
  e.counter = static_cast<uint16_t>(counter);
  b.Report(next, w.put, inCount, outCount);
  return mode == kEncodeDone;
}

}  // namespace qv
