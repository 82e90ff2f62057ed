#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/codecs/huff_decoder.h"
#include "engine/codecs/huff_encoder.h"
#include "engine/codecs/huff_format.h"
#include "tests/codec_driver.h"
#include "tests/reference_matcher.h"
#include "tests/support.h"

using namespace qv;

namespace {

using qvtest::Bytes;

Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

using Split = qvtest::ChunkSplit;
constexpr Split kWhole{};

// Both passes are promised 7 bytes of room and stop only short of it; a
// decoder call may stop for a match longer than its room.
constexpr qvtest::ChunkRules kEncoderRules{7, false};
constexpr qvtest::ChunkRules kDecoderRules{61, true};

struct Encoded {
  Bytes tokens, data;
};

Encoded Compress(const Bytes& file, Split scan = kWhole, Split encode = kWhole) {
  std::vector<uint8_t> work(HuffWorkSize());
  HuffInit(work.data());
  Encoded e;
  e.tokens = qvtest::DriveChunks(HuffScan, work.data(), file, scan, kEncoderRules);
  e.data = qvtest::DriveChunks(HuffEncode, work.data(), e.tokens, encode, kEncoderRules);
  return e;
}

Bytes Decompress(const Bytes& data, Split split = kWhole) {
  return qvtest::RunCodec(UnhuffWorkSize, UnhuffInit, UnhuffDecode, data, split, kDecoderRules);
}

// Code length of every symbol, read from a stream's tree the way a decoder walks it.
std::vector<int> CodeLengths(const Bytes& data) {
  std::vector<int> lengths(315, 0);
  const unsigned n = data[0] | data[1] << 8, w = data[2];
  std::vector<unsigned> entry(n);
  for (unsigned i = 0, bit = 24; i < n; ++i)
    for (unsigned b = 0; b < w; ++b, ++bit) entry[i] |= ((data[bit / 8] >> bit % 8) & 1u) << b;
  std::vector<std::pair<unsigned, int>> stack{{n - 2, 1}, {n - 1, 1}};
  while (!stack.empty()) {
    auto [i, depth] = stack.back();
    stack.pop_back();
    if (entry[i] >= n) {
      lengths[entry[i] - n] = depth;
    } else {
      stack.push_back({entry[i], depth + 1});
      stack.push_back({entry[i] + 1, depth + 1});
    }
  }
  return lengths;
}

// Bits of a stream from bit `from` on, as '0' and '1' in the order sent.
std::string BitsFrom(const Bytes& data, size_t from) {
  std::string s;
  for (size_t bit = from; bit < data.size() * 8; ++bit) s += (data[bit / 8] >> bit % 8) & 1 ? '1' : '0';
  return s;
}

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- The fixed position code ----

TEST(HuffPositionCode, EachLengthHasItsSetOfCodes) {
  const std::vector<std::pair<int, std::set<int>>> rows = {
      {3, {0x00}},
      {4, {0x02, 0x04, 0x0C}},
      {5, {0x01, 0x06, 0x0A, 0x0E, 0x11, 0x16, 0x1A, 0x1E}},
      {6, {0x05, 0x09, 0x0D, 0x15, 0x19, 0x1D, 0x25, 0x29, 0x2D, 0x35, 0x39, 0x3D}},
      {7, {0x03, 0x07, 0x0B, 0x13, 0x17, 0x1B, 0x23, 0x27, 0x2B, 0x33, 0x37, 0x3B,
           0x43, 0x47, 0x4B, 0x53, 0x57, 0x5B, 0x63, 0x67, 0x6B, 0x73, 0x77, 0x7B}},
      {8, {0x0F, 0x1F, 0x2F, 0x3F, 0x4F, 0x5F, 0x6F, 0x7F, 0x8F, 0x9F, 0xAF, 0xBF, 0xCF,
           0xDF, 0xEF, 0xFF}},
  };
  int c = 0;
  for (const auto& [length, values] : rows) {
    std::set<int> row;
    for (size_t i = 0; i < values.size(); ++i, ++c) {
      EXPECT_EQ(kHuffPositionLength[c], length) << "c " << c;
      row.insert(kHuffPositionCode[c]);
    }
    EXPECT_EQ(row, values) << "length " << length;
  }
  EXPECT_EQ(c, 64);
}

TEST(HuffPositionCode, IsPrefixFreeAndCanonical) {
  for (int a = 0; a < 64; ++a)
    for (int b = 0; b < 64; ++b) {
      if (a == b || kHuffPositionLength[a] > kHuffPositionLength[b]) continue;
      const unsigned mask = (1u << kHuffPositionLength[a]) - 1;
      EXPECT_NE(kHuffPositionCode[a], kHuffPositionCode[b] & mask) << a << " prefixes " << b;
    }
  // Read first bit first, the codes of c = 0..63 count upwards.
  auto msbFirst = [](int c) {
    unsigned v = 0;
    for (int i = 0; i < kHuffPositionLength[c]; ++i) v = v << 1 | ((kHuffPositionCode[c] >> i) & 1);
    return v << (8 - kHuffPositionLength[c]);
  };
  for (int c = 1; c < 64; ++c) EXPECT_LT(msbFirst(c - 1), msbFirst(c)) << c;
}

TEST(HuffPositionCode, LowBitsGrowWithThePosition) {
  const std::vector<std::pair<uint32_t, unsigned>> cases = {
      {60, 0},   {63, 0},   {64, 1},   {127, 1},  {128, 2},  {255, 2},  {256, 3},   {511, 3},
      {512, 4},  {1023, 4}, {1024, 5}, {2047, 5}, {2048, 6}, {4095, 6}, {4096, 7}, {8191, 7},
      {65535, 7}};
  for (auto [p, k] : cases) EXPECT_EQ(HuffLowBits(p), k) << "p " << p;
}

// ---- Exact streams ----

struct Exact {
  const char* name;
  Bytes file, tokens, data;  // data empty and file non-empty: not checked
};

TEST(Huff, ExactExamples) {
  const std::vector<Exact> cases = {
      {"empty file", {}, B({0x90, 0x00}), {}},
      // M = 2, W = 9; entries 65 + 2 and 256 + 2 in 9 bits; 'A' is 0, the end 1.
      {"one byte", Text("A"), B({'A', 0x90, 0x00}), B({0x02, 0x00, 0x09, 0x43, 0x04, 0x0A})},
      {"the literal 90h", B({0x90}), B({0x90, 0x90, 0x90, 0x00}), {}},
      // The run reaches into the spaces before the file, at distance 1.
      {"leading spaces", Cat({Repeat(' ', 10), Text("x")}), B({0x90, 10, 0, 0, 'x', 0x90, 0}), {}},
      // One literal, one more (the run goes on past p + 3), then distance 1 up to 60.
      {"run after another byte", Cat({Text("x"), Repeat('a', 130)}),
       B({'x', 'a', 0x90, 60, 0, 0, 0x90, 60, 0, 0, 0x90, 9, 0, 0, 0x90, 0}), {}},
      // Three equal bytes with nothing behind them are literals; with one behind, a match.
      {"three equal bytes", Text("bbbc"), B({'b', 'b', 'b', 'c', 0x90, 0}), {}},
      {"four equal bytes", Text("bbbbc"), B({'b', 0x90, 3, 0, 0, 'c', 0x90, 0}), {}},
      {"repeat at distance 3", Text("abcabc"), B({'a', 'b', 'c', 0x90, 3, 2, 0, 0x90, 0}), {}},
      // At the last "xyz" the older candidate agrees on one more byte (0 against
      // the 0 past the end), so it wins although both are cut to 3.
      {"past the end of a short file", B({'x', 'y', 'z', 0, 'x', 'y', 'z', 'Q', 'x', 'y', 'z'}),
       B({'x', 'y', 'z', 0, 0x90, 3, 3, 0, 'Q', 0x90, 3, 7, 0, 0x90, 0}), {}},
  };
  for (const Exact& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = Compress(c.file);
    EXPECT_EQ(e.tokens, c.tokens);
    if (!c.data.empty() || c.file.empty()) {
      EXPECT_EQ(e.data, c.data);
    }
    EXPECT_EQ(Decompress(e.data), c.file);
  }
}

// Small files whose streams are worked out by hand.
struct HandStream {
  const char* file;
  unsigned entries;                // M; W is 9 for both
  std::vector<unsigned> table;     // the M entries in list order
  std::string codes;               // the coded tokens, root end first, then padding
};

TEST(Huff, TreesOfEqualCountsFollowTheSortAndMerge) {
  const std::vector<HandStream> cases = {
      // a, b, c, the end and length 3 once each: the sort keeps symbol order;
      // the merges give c = 00, end = 01, length 3 = 10, a = 110, b = 111.
      // The match at p = 63 has no low bits: c = 2 (0011).
      {"abcabc", 8, {8 + 'a', 8 + 'b', 8 + 'c', 8 + 256, 8 + 257, 0, 2, 4},
       "110" "111" "00" "10" "0011" "01"},
      // Six symbols once each: end = 00, length 4 = 01, a..d = 100..111. At
      // p = 64 one low bit: distance 4 is c = 1 (0010) and low bit 1.
      {"abcdabcd", 10, {10 + 'a', 10 + 'b', 10 + 'c', 10 + 'd', 10 + 256, 10 + 258, 0, 2, 4, 6},
       "100" "101" "110" "111" "01" "0010" "1" "00"},
      // a and c twice, b and the end once: the sort's carrying puts the end
      // before b among the ones; end = 00, b = 01, a = 10, c = 11.
      {"acabc", 6, {6 + 256, 6 + 'b', 6 + 'a', 6 + 'c', 0, 2}, "10" "11" "10" "01" "11" "00"},
  };
  for (const HandStream& c : cases) {
    SCOPED_TRACE(c.file);
    const Encoded e = Compress(Text(c.file));
    ASSERT_GE(e.data.size(), 3u);
    EXPECT_EQ(e.data[0] | e.data[1] << 8, static_cast<int>(c.entries));
    EXPECT_EQ(e.data[2], 9);
    std::string expect;
    for (unsigned v : c.table)
      for (int b = 0; b < 9; ++b) expect += (v >> b) & 1 ? '1' : '0';
    expect += c.codes;
    while (expect.size() % 8) expect += '0';
    EXPECT_EQ(BitsFrom(e.data, 24), expect);
  }
}

// Runs of 'a' and 'b' in turn, each a literal and a match at distance 1 of
// length L, with the counts of L = 3, 4, ... growing as 1, 2, 3, 5, 8: with
// the end symbol's 1 in front, the Fibonacci counts build a 19-level tree.
Bytes DeepTreeFile() {
  std::vector<int> lengths;
  for (unsigned i = 0, a = 1, b = 2; i < 18; ++i, b += a, a = b - a)
    lengths.insert(lengths.end(), a, 3 + static_cast<int>(i));
  Bytes file;
  for (size_t i = 0; i < lengths.size(); ++i)
    file.insert(file.end(), lengths[i * 7919 % lengths.size()] + 1, i % 2 ? 'b' : 'a');
  return file;
}

TEST(Huff, CodesDeeperThan16BitsAreSentAtFullDepth) {
  const Bytes file = DeepTreeFile();
  const Encoded e = Compress(file);
  const std::vector<int> lengths = CodeLengths(e.data);
  EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 19);
  EXPECT_EQ(Decompress(e.data), file);
  EXPECT_EQ(Decompress(e.data, {1, 61}), file);
}

// Distances reach 8,187: the oldest position leaves its bucket only after the search.
TEST(Huff, LongestDistanceIs8187) {
  const Bytes repeat = qvtest::SampleRandom(60, 5);
  for (size_t gap : {8127u, 8128u}) {
    const Bytes file = Cat({repeat, qvtest::SampleRandom(gap, 6), repeat});
    const Bytes tokens = Compress(file).tokens;
    const Bytes farthest = B({0x90, 60, 0xFA, 0x1F});  // distance 8,187
    const bool found = std::search(tokens.begin(), tokens.end(), farthest.begin(), farthest.end()) !=
                       tokens.end();
    EXPECT_EQ(found, gap == 8127) << "gap " << gap;
  }
}

std::vector<std::pair<std::string, Bytes>> RoundTripFiles() {
  Bytes allBytes;
  for (int i = 0; i < 256 * 40; ++i) allBytes.push_back(static_cast<uint8_t>(i * 7 % 256 ^ i / 256));
  Bytes escapes = Cat({Repeat(0x90, 500), Text("x\x90"), Repeat(0x90, 2)});
  return {
      {"text", qvtest::SampleText(300000)},
      {"binary", qvtest::SampleBinary(200000)},
      // Random bytes are all literals: the counts are halved several times.
      {"random", qvtest::SampleRandom(120000)},
      {"all byte values", allBytes},
      {"escape bytes", escapes},
      {"spaces", Repeat(' ', 20000)},
      {"59 bytes", qvtest::SampleText(59, 3)},
      {"60 bytes", qvtest::SampleText(60, 3)},
      {"61 bytes", qvtest::SampleText(61, 3)},
      {"window and one", qvtest::SampleText(8248, 4)},
  };
}

TEST(Huff, RoundTrips) {
  for (const auto& [name, file] : RoundTripFiles()) {
    SCOPED_TRACE(name);
    const Encoded e = Compress(file);
    EXPECT_EQ(Decompress(e.data), file);
    if (file.size() > 1000) {
      EXPECT_LT(e.data.size(), file.size() * 9 / 8 + 100);
    }
  }
  for (size_t n = 1; n <= 70; ++n) {
    const Bytes file = qvtest::SampleBinary(n, static_cast<uint32_t>(n));
    EXPECT_EQ(Decompress(Compress(file).data), file) << "size " << n;
  }
}

TEST(Huff, AnySplitGivesTheSameStreams) {
  const std::vector<Bytes> files = {Cat({qvtest::SampleText(40000, 8), qvtest::SampleBinary(30000, 8)}),
                                    DeepTreeFile()};
  // Output room of at least 7 bytes, 10 on the first call of the second pass.
  const std::vector<Split> scans = {{1, 7}, {3, 11}, {5000, 7}, {7, 40000}};
  const std::vector<Split> encodes = {{1, 10}, {13, 10}, {32752, 10}, {1, 32752}};
  const std::vector<Split> decodes = {{1, 61}, {2, 61}, {7, 100}, {64, 65}, {32752, 61}, {1, 32752}, {9, 4096}};
  for (const Bytes& file : files) {
    const Encoded whole = Compress(file);
    for (const Split& s : scans)
      EXPECT_EQ(Compress(file, s).tokens, whole.tokens) << "scan " << s.inPiece << "/" << s.room;
    for (const Split& s : encodes)
      EXPECT_EQ(Compress(file, kWhole, s).data, whole.data) << "encode " << s.inPiece << "/" << s.room;
    for (const Split& s : decodes)
      EXPECT_EQ(Decompress(whole.data, s), file) << "decode " << s.inPiece << "/" << s.room;
  }
}

// ---- A slow reference encoder: both passes ----

// The first pass on the reference matcher.
struct ReferenceScan {
  static constexpr int kN = 8247, kAhead = 60;
  qvtest::ReferenceMatcher m{kN, kAhead, 1, 60, ' '};

  ReferenceScan() {
    for (int q = 8187; q < kN; ++q) m.Put(q, 0);  // never set: the work area's zeros
  }
  Bytes Tokens(const Bytes& file) {
    Bytes out;
    size_t in = 0;
    int lookahead = 0;
    while (lookahead < kAhead && in < file.size()) m.Put(8187 + lookahead++, file[in++]);
    if (lookahead > 0) {
      for (int q = 8127; q <= 8184; ++q) m.Enter(q);
      m.Enter(8185), m.Enter(8186);
    }
    int w = 0, p = 8187;
    while (lookahead > 0) {
      int q = 0, len = m.Find(p, &q);
      m.Enter(p);
      len = std::min(len, lookahead);
      if (len <= 2) {
        out.push_back(m.window[p]);
        if (m.window[p] == 0x90) out.push_back(0x90);
        m.Remove(w);
        if (in < file.size()) m.Put(w, file[in++]); else --lookahead;
        w = (w + 1) % kN;
        p = (p + 1) % kN;
        continue;
      }
      const int d = (p - q + kN) % kN;
      out.insert(out.end(), {0x90, static_cast<uint8_t>(len), static_cast<uint8_t>(d - 1), static_cast<uint8_t>((d - 1) >> 8)});
      for (int k = 0; k < len; ++k) m.Remove((w + k) % kN);
      for (int k = 0; k < len; ++k, w = (w + 1) % kN) {
        if (in < file.size()) m.Put(w, file[in++]); else --lookahead;
      }
      if (lookahead <= 0) break;
      for (int k = p + 1; k <= p + len - 1; ++k) m.Enter(k);
      p = (p + len) % kN;
    }
    out.insert(out.end(), {0x90, 0x00});
    return out;
  }
};

// The second pass from the token stream, the counts taken again from it.
Bytes ReferenceEncode(const Bytes& tokens) {
  std::vector<int> counts(315);
  int total = 0;
  auto count = [&](int s) {
    ++counts[s];
    if (++total < 32768) return;
    total = 0;
    for (int& c : counts) c = (c + 1) / 2, total += c;
  };
  for (size_t i = 0; tokens[i] != 0x90 || tokens[i + 1] != 0;) {
    if (tokens[i] != 0x90) count(tokens[i++]);
    else if (tokens[i + 1] == 0x90) count(0x90), i += 2;
    else count(254 + tokens[i + 1]), i += 4;
  }
  ++counts[256];
  // Sort by carrying, move the nonzero ones to the front, merge.
  std::vector<int> c(counts), id(315);
  for (int s = 0; s < 315; ++s) id[s] = 629 + s;
  for (int j = 314; j >= 1; --j) {
    int cc = c[j], ci = id[j];
    for (int i = j - 1; i >= 0; --i)
      if (c[i] > cc) std::swap(c[i], cc), std::swap(id[i], ci);
    c[j] = cc, id[j] = ci;
  }
  const int zeros = static_cast<int>(std::count(c.begin(), c.end(), 0));
  c.erase(c.begin(), c.begin() + zeros), id.erase(id.begin(), id.begin() + zeros);
  const int n = 315 - zeros;
  for (int k = 0; k + 1 < n; ++k) {
    const int sum = c[2 * k] + c[2 * k + 1];
    int at = 2 * k + 2;
    for (int i = static_cast<int>(c.size()) - 1; i >= 2 * k + 2; --i)
      if (c[i] <= sum) {
        at = i + 1;
        break;
      }
    c.insert(c.begin() + at, sum), id.insert(id.begin() + at, 2 * k);
  }
  std::vector<int> table(944, 0);
  for (int i = 0; i <= 2 * n - 2; ++i) {
    const int v = i == 2 * n - 2 ? -1 : i;
    table[id[i]] = v;
    if (id[i] < 629) table[id[i] + 1] = v;
  }
  std::vector<std::string> code(315);  // root end first
  for (int s = 0; s < 315; ++s)
    if (counts[s])
      for (int i = table[629 + s]; i != -1; i = table[i]) code[s].insert(code[s].begin(), static_cast<char>('0' + i % 2));
  // The fixed position code: canonical for its lengths, shorter codes first.
  std::vector<std::string> position;
  const int rows[][2] = {{3, 1}, {4, 3}, {5, 8}, {6, 12}, {7, 24}, {8, 16}};
  unsigned next = 0, last = 3;
  for (const auto& [length, many] : rows) {
    next <<= length - last, last = length;
    for (int k = 0; k < many; ++k, ++next) {
      std::string bits;
      for (int b = length - 1; b >= 0; --b) bits += static_cast<char>('0' + (next >> b & 1));
      position.push_back(bits);
    }
  }
  std::string bits;
  auto field = [&](unsigned v, int w) {
    for (int b = 0; b < w; ++b) bits += static_cast<char>('0' + (v >> b & 1));
  };
  Bytes out;
  if (n >= 2) {
    const unsigned m = 2 * n - 2;
    int w = 0;
    while ((m + 315) >> w) ++w;
    out = {static_cast<uint8_t>(m), static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(w)};
    for (unsigned i = 0; i < m; ++i) field(id[i] >= 629 ? m + id[i] - 629 : id[i], w);
  }
  unsigned pos = 60, low = 0, limit = 64;
  auto advance = [&](unsigned by) {
    if (pos + by >= 8192) return;
    pos += by;
    while (pos >= limit) ++low, limit = 64u << low;
  };
  for (size_t i = 0;;) {
    if (tokens[i] != 0x90 || tokens[i + 1] == 0x90) {
      bits += code[tokens[i]];
      i += tokens[i] == 0x90 ? 2 : 1;
      advance(1);
      continue;
    }
    if (tokens[i + 1] == 0) break;
    const unsigned length = tokens[i + 1], back = tokens[i + 2] | tokens[i + 3] << 8;
    bits += code[254 + length];
    bits += position.at(back >> low);
    field(back, static_cast<int>(low));
    advance(length);
    i += 4;
  }
  bits += code[256];
  for (size_t at = 0; at < bits.size(); at += 8) {
    uint8_t byte = 0;
    for (size_t b = 0; b < 8 && at + b < bits.size(); ++b) byte |= static_cast<uint8_t>((bits[at + b] - '0') << b);
    out.push_back(byte);
  }
  return out;
}

TEST(Huff, BothPassesMatchTheReferenceEncoder) {
  std::vector<std::pair<std::string, Bytes>> files = RoundTripFiles();
  files.push_back({"deep tree", DeepTreeFile()});
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 58u, 59u, 60u, 61u, 62u, 8186u, 8187u, 8188u, 8246u, 8247u, 8248u, 8307u})
    files.push_back({"binary " + std::to_string(n), qvtest::SampleBinary(n, static_cast<uint32_t>(n))});
  Bytes repeats = qvtest::SampleRandom(60, 3);
  for (size_t gap : {8124u, 8125u, 8126u, 8127u, 8128u}) {
    const Bytes middle = qvtest::SampleRandom(gap, static_cast<uint32_t>(gap));
    repeats.insert(repeats.end(), middle.begin(), middle.end());
    repeats.insert(repeats.end(), repeats.begin(), repeats.begin() + 60);
  }
  files.push_back({"farthest repeats", repeats});
  Bytes runs = Repeat(' ', 3);
  for (int i = 0; i < 3000; ++i) runs.insert(runs.end(), 1 + i % 66, static_cast<uint8_t>(i % 5 ? 'r' : i));
  files.push_back({"runs", runs});
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    const Encoded e = Compress(file);
    EXPECT_EQ(e.tokens, ReferenceScan().Tokens(file));
    EXPECT_EQ(e.data, ReferenceEncode(e.tokens));
  }
}

// ---- The decoder on its own ----

struct Decoded {
  int result;
  Bytes out;
};

Decoded DecodeOnce(const Bytes& data, size_t room = 70000) {
  std::vector<uint8_t> work(UnhuffWorkSize());
  UnhuffInit(work.data());
  Bytes out(room);
  uint32_t inCount = static_cast<uint32_t>(data.size()), outCount = static_cast<uint32_t>(room);
  const int r = UnhuffDecode(data.data(), 0, inCount, out.data(), 0, outCount, work.data(), 1);
  out.resize(outCount);
  return {r, out};
}

// A stream: the header, n fields of width w, then the bits of `codes` ('0'
// and '1' in the order sent) in the same bit stream.
Bytes Stream(unsigned n, unsigned w, const std::vector<unsigned>& fields, const std::string& codes = {}) {
  Bytes out = B({static_cast<int>(n & 0xFF), static_cast<int>(n >> 8), static_cast<int>(w)});
  std::string bits;
  for (unsigned f : fields)
    for (unsigned b = 0; b < w; ++b) bits += (f >> b) & 1 ? '1' : '0';
  bits += codes;
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t byte = 0;
    for (size_t b = 0; b < 8 && i + b < bits.size(); ++b) byte |= (bits[i + b] == '1') << b;
    out.push_back(byte);
  }
  return out;
}

TEST(Unhuff, EmptyStreamEndsAtOnce) {
  const Decoded d = DecodeOnce({});
  EXPECT_EQ(d.result, 1);
  EXPECT_TRUE(d.out.empty());
}

TEST(Unhuff, MatchIntoTheSpacesRightAfterAnOddTable) {
  // Entries: the end, length 3, 'A', a node over entries 0 and 1; the root's
  // children are 'A' (0) and the node (1): 'A' = 0, end = 10, length 3 = 11.
  // 4 fields of 9 bits end mid-byte. After 'A', p = 61 gives no low bits, and
  // c = 63 (11111111) is distance 64: three of the spaces before the data.
  const std::vector<unsigned> fields = {4 + 256, 4 + 257, 4 + 'A', 0};
  const Decoded d = DecodeOnce(Stream(4, 9, fields, "0" "11" "11111111" "10"));
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.out, Text("A   "));
  // The end symbol ends the stream with input left.
  EXPECT_EQ(DecodeOnce(Stream(4, 9, fields, "0" "10" "0000000000000000")).out, Text("A"));
}

TEST(Unhuff, MatchWaitsForMoreRoomThanItsLength) {
  // "x", "a", then matches of 60 at distance 1.
  const Bytes data = Compress(Cat({Text("x"), Repeat('a', 121)})).data;
  std::vector<uint8_t> work(UnhuffWorkSize());
  UnhuffInit(work.data());
  Bytes out(200);
  uint32_t at = 0;
  auto call = [&](uint32_t room) {
    uint32_t inCount = static_cast<uint32_t>(data.size()) - at, outCount = room;
    const int r = UnhuffDecode(data.data(), at, inCount, out.data(), 0, outCount, work.data(), 1);
    at += inCount;
    return std::pair<int, uint32_t>{r, outCount};
  };
  EXPECT_EQ(call(62), (std::pair<int, uint32_t>{0, 2}));   // 60 left: not larger than 60
  EXPECT_EQ(call(61), (std::pair<int, uint32_t>{0, 60}));
  EXPECT_EQ(call(1), (std::pair<int, uint32_t>{0, 0}));
  EXPECT_EQ(call(100), (std::pair<int, uint32_t>{1, 60}));
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 60, [](uint8_t b) { return b == 'a'; }));
}

TEST(Unhuff, RefusesHeadersAndTreesOutsideTheFormat) {
  const std::string codes(160, '0');
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"more than 629 entries", Stream(630, 10, {}, codes)},
      {"no entries", Stream(0, 10, {}, codes)},
      {"one entry", Stream(1, 10, {1}, codes)},
      {"width 0", Stream(2, 0, {}, codes)},
      {"width 17", Stream(2, 17, {2 + 'a', 2 + 256}, codes)},
      {"children outside the table", Stream(4, 10, {2, 4 + 'a', 3, 4 + 256}, codes)},
      {"a symbol above 314", Stream(2, 10, {2 + 'a', 2 + 315}, codes)},
  };
  for (const auto& [name, data] : cases) {
    const Decoded d = DecodeOnce(data);
    EXPECT_EQ(d.result, 1) << name;
    EXPECT_TRUE(d.out.empty()) << name;
  }
}

TEST(Unhuff, DamagedStreamsEndWithinTheirBuffers) {
  const Bytes file = qvtest::SampleText(20000, 9);
  const Bytes data = Compress(file).data;
  // Cut anywhere: the output is a prefix of the file.
  for (size_t cut = 0; cut < data.size(); cut += 1 + cut / 16) {
    const Decoded d = DecodeOnce(Bytes(data.begin(), data.begin() + cut), file.size() + 100);
    EXPECT_EQ(d.result, 1);
    ASSERT_LE(d.out.size(), file.size());
    EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), file.begin())) << "cut " << cut;
  }
  // A tree whose entries lead back to themselves consumes its input and ends.
  EXPECT_EQ(DecodeOnce(Stream(4, 3, {0, 0, 0, 0}, std::string(24000, '1'))).out.size(), 0u);
  // Flipped bytes, split finely: the driver's guards see no write outside the room.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 40; ++trial) {
    Bytes bad = data;
    for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    Decompress(bad, {1 + rng() % 50, 61 + rng() % 300});
    Decompress(bad);
  }
}

}  // namespace
