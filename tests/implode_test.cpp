#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "engine/EXPLODE.h"
#include "engine/QVCRC32.h"
#include "engine/IMPLODE.h"
#include "tests/support.h"
#include "tests/zipwrap.h"

namespace {

using qvtest::Bytes;

// Runs one chunk call over the whole input, in pieces of inStep bytes and
// output room of outRoom bytes, until it returns 1; no call may use the last
// kept bytes of its room.
Bytes Drive(CodecChunk call, const Bytes& input, uint8_t* work, size_t inStep, size_t outRoom,
            size_t kept = 0) {
  Bytes out;
  std::vector<uint8_t> buffer(outRoom);
  size_t at = 0;
  for (int guard = 0; guard < 10000000; ++guard) {
    const size_t n = std::min(inStep, input.size() - at);
    const int final = at + n == input.size();
    uint32_t inCount = static_cast<uint32_t>(n), outCount = static_cast<uint32_t>(outRoom);
    const int done = call(input.data(), static_cast<uint32_t>(at), inCount, buffer.data(), 0, outCount, work, final);
    EXPECT_LE(inCount, n);
    EXPECT_LE(outCount + kept, std::max(outRoom, kept));
    at += inCount;
    out.insert(out.end(), buffer.begin(), buffer.begin() + outCount);
    if (done) return out;
  }
  ADD_FAILURE() << "the codec never finished";
  return out;
}

struct Imploded {
  Bytes tokens, data;
};

Imploded Implode(const Bytes& file, size_t scanIn = 1 << 15, size_t scanOut = 1 << 15,
                 size_t encodeIn = 1 << 15, size_t encodeOut = 1 << 15) {
  std::vector<uint8_t> work(ImplodeWorkSize());
  ImplodeInit(work.data());
  Imploded r;
  r.tokens = Drive(ImplodeScan, file, work.data(), scanIn, scanOut);
  r.data = Drive(ImplodeEncode, r.tokens, work.data(), encodeIn, encodeOut);
  return r;
}

Bytes Explode(const Bytes& data, bool literalTree = true, bool largeWindow = true,
              size_t inStep = 1 << 15, size_t outRoom = 1 << 15) {
  std::vector<uint8_t> work(ExplodeWorkSize());
  ExplodeOptions(literalTree, largeWindow);
  ExplodeInit(work.data());
  return Drive(ExplodeDecode, data, work.data(), inStep, outRoom, 3);
}

// The lengths a description gives, or empty when it is malformed.
std::vector<int> Lengths(const Bytes& data, size_t& at, size_t n) {
  std::vector<int> lengths;
  const size_t count = data.at(at++) + 1u;
  for (size_t k = 0; k < count; ++k, ++at) lengths.insert(lengths.end(), (data.at(at) >> 4) + 1, (data.at(at) & 15) + 1);
  if (lengths.size() != n) lengths.clear();
  return lengths;
}

// A table complete, within its longest length, byte FFh at 9 bits or more,
// and the long codes within their budgets.
void ExpectValidCode(const std::vector<int>& lengths, int n, int longest) {
  {
    uint32_t kraft = 0, s9 = 0, s13 = 0, s15 = 0;
    for (int len : lengths) {
      ASSERT_LE(len, longest);
      const uint32_t share = 1u << (16 - len);
      kraft += share;
      if (len >= 9) s9 += share;
      if (len >= 13) s13 += share;
      if (len >= 15) s15 += share;
    }
    EXPECT_EQ(kraft, 65536u);
    EXPECT_LE(s9, 4096u);
    EXPECT_LE(s13, 1024u);
    EXPECT_LE(s15, 256u);
    if (n == 256) {
      EXPECT_GE(lengths[255], 9);
    }
  }
}

void ExpectValidTables(const Bytes& data) {
  size_t at = 0;
  for (const auto& [n, longest] : {std::pair{256, 16}, {64, 16}, {64, 8}}) {
    const std::vector<int> lengths = Lengths(data, at, n);
    ASSERT_EQ(lengths.size(), static_cast<size_t>(n));
    ExpectValidCode(lengths, n, longest);
  }
}

TEST(Implode, EveryCountsGiveAValidCode) {
  // Flat, sparse, steep and random counts, as halving can leave them.
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    const int n = round % 3 ? 64 : 256, longest = round % 3 == 2 ? 8 : 16;
    std::vector<uint16_t> counts(n);
    const int shape = round % 7;
    for (int i = 0; i < n; ++i) {
      const uint32_t r = rng();
      counts[i] = static_cast<uint16_t>(shape == 0   ? round % 5
                                        : shape == 1 ? (r % 4 == 0 ? r % 3 : 0)
                                        : shape == 2 ? (i < 30 ? 1u << (i % 15) : r % 2)
                                        : shape == 3 ? r % 32768 / (1 + i * i)
                                                     : r % (1u << (r % 15)));
    }
    uint8_t lengths[256];
    ImplodeBuildLengths(counts.data(), static_cast<uint16_t>(n), static_cast<uint8_t>(longest), 255, lengths);
    SCOPED_TRACE(round);
    ExpectValidCode(std::vector<int>(lengths, lengths + n), n, longest);
    if (HasFailure()) break;
  }
}

// Runs of 10 bytes on which the code building of the format never ends.
Bytes CyclingRuns() {
  Bytes file;
  int fresh = 100, runs = 0;
  for (int group = 0; group < 20; ++group)
    for (const char* order = "ABCABCABCD"; *order; ++order) {
      file.insert(file.end(), 10, static_cast<uint8_t>(*order));
      if (runs++ < 64) file.push_back(static_cast<uint8_t>(fresh++));
    }
  return file;
}

// One byte value nearly everywhere and every other one a few times: the
// long codes exceed their budgets.
Bytes Skewed() {
  Bytes file = qvtest::SampleRandom(40000, 9);
  for (size_t i = 0; i < file.size(); ++i)
    if (i % 97 != 0) file[i] = 'e';
  return file;
}

TEST(Implode, RoundTrips) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"text", qvtest::SampleText(100000)},
      {"binary", qvtest::SampleBinary(70000)},
      {"random", qvtest::SampleRandom(20000)},
      {"zeros", Bytes(50000, 0)},
      {"ff", Bytes(3000, 0xFF)},
      {"escape", Bytes(3000, 0x90)},
      {"cycling", CyclingRuns()},
      {"skewed", Skewed()},
  };
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    const Imploded r = Implode(file);
    EXPECT_EQ(Explode(r.data), file);
    ExpectValidTables(r.data);
  }
}

TEST(Implode, AnySplitGivesTheSameStreams) {
  Bytes file = qvtest::SampleText(9000, 5);
  const Bytes bin = qvtest::SampleBinary(9000, 6);
  file.insert(file.end(), bin.begin(), bin.end());
  file.insert(file.end(), 300, 0x90);
  const Imploded whole = Implode(file);
  const struct { size_t scanIn, scanOut, encodeIn, encodeOut; } splits[] = {
      {1, 7, 1, 7}, {3, 8, 2, 9}, {64, 11, 5, 7}, {65, 100, 3, 13}, {4095, 7, 4096, 8}};
  for (const auto& sp : splits) {
    SCOPED_TRACE(sp.scanIn);
    const Imploded split = Implode(file, sp.scanIn, sp.scanOut, sp.encodeIn, sp.encodeOut);
    EXPECT_EQ(split.tokens, whole.tokens);
    EXPECT_EQ(split.data, whole.data);
  }
  for (const auto& [in, room] : {std::pair<size_t, size_t>{1, 4}, {1, 5}, {2, 1000}, {7, 9000}, {1000, 8195}}) {
    SCOPED_TRACE(in * 100000 + room);
    EXPECT_EQ(Explode(whole.data, true, true, in, room), file);
  }
}

TEST(Implode, TokensAtTheStartOfTheFile) {
  // Three zero bytes match the zero dictionary before the file at distance 2.
  EXPECT_EQ(Bytes(Implode(Bytes(3, 0)).tokens), (Bytes{0x90, 0, 1, 0, 0x90, 0xFF}));
  // A run of another byte: two literals, then distance 2 with at most 63 bytes.
  const Bytes run = Implode(Bytes(200, 'A')).tokens;
  const Bytes expected = {'A', 'A', 0x90, 60, 1, 0, 0x90, 60, 1, 0, 0x90, 60, 1, 0, 0x90, 6, 1, 0, 0x90, 0xFF};
  EXPECT_EQ(run, expected);
  // An empty file: the end token, then three tables built from zero counts and the lone end byte.
  const Imploded empty = Implode({});
  EXPECT_EQ(empty.tokens, (Bytes{0x90, 0xFF}));
  EXPECT_EQ(empty.data.back(), 0x01);
  ExpectValidTables(empty.data);
}

// Streams built by hand with flat codes: 8-bit literals, 6-bit lengths and
// distance ranges. Flat codes are assigned from the last symbol, so symbol s
// of an n-symbol table has code n - 1 - s.
struct HandStream {
  bool literalTree, largeWindow;
  Bytes data;
  uint32_t bits = 0;
  int count = 0;
  void Put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      bits |= ((value >> i) & 1u) << count;
      if (++count == 8) data.push_back(static_cast<uint8_t>(bits)), bits = 0, count = 0;
    }
  }
  void PutCode(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) Put(code >> i, 1);
  }
  HandStream(bool lit, bool large) : literalTree(lit), largeWindow(large) {
    if (literalTree) data.insert(data.end(), {15, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7});
    for (int table = 0; table < 2; ++table) data.insert(data.end(), {3, 0xF5, 0xF5, 0xF5, 0xF5});
  }
  void Literal(uint8_t b) {
    Put(1, 1);
    if (literalTree) PutCode(255 - b, 8); else Put(b, 8);
  }
  void Match(int distance, int length) {
    const int low = largeWindow ? 7 : 6;
    Put(0, 1);
    Put((distance - 1) & ((1 << low) - 1), low);
    PutCode(63 - ((distance - 1) >> low), 6);
    const int symbol = length - 2 - literalTree;
    PutCode(63 - std::min(symbol, 63), 6);
    if (symbol >= 63) Put(symbol - 63, 8);
  }
  Bytes Finish() {
    if (count) data.push_back(static_cast<uint8_t>(bits));
    return data;
  }
};

TEST(Explode, BothWindowsWithAndWithoutTheLiteralTree) {
  for (const bool literalTree : {false, true})
    for (const bool largeWindow : {false, true}) {
      SCOPED_TRACE(literalTree * 2 + largeWindow);
      const int minMatch = 2 + literalTree, farthest = largeWindow ? 8192 : 4096;
      HandStream h(literalTree, largeWindow);
      Bytes expected;
      auto literal = [&](uint8_t b) { h.Literal(b); expected.push_back(b); };
      auto match = [&](int distance, int length) {
        h.Match(distance, length);
        for (int k = 0; k < length; ++k)
          expected.push_back(distance > static_cast<int>(expected.size()) ? 0 : expected[expected.size() - distance]);
      };
      literal('a');
      match(1, minMatch);                    // the shortest match repeats the byte
      literal(0xFF);
      match(farthest, 63 + 255 + minMatch);  // longest and farthest, into the zeros before the entry
      for (int i = 0; i < 5000; ++i) literal(static_cast<uint8_t>(i * 7));
      match(farthest, 100);
      match(3, 40);
      const Bytes data = h.Finish();
      for (const auto& [in, room] : {std::pair<size_t, size_t>{1 << 15, 1 << 15}, {1, 4}, {3, 50}}) {
        EXPECT_EQ(Explode(data, literalTree, largeWindow, in, room), expected);
      }
    }
}

TEST(Explode, DamagedStreamsEndTheStream) {
  // Descriptions that give 255 literal lengths, or lengths of no prefix code.
  const Bytes shortTable = {14, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xE7};
  const Bytes oversubscribed = {15, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6};
  for (Bytes data : {shortTable, oversubscribed}) {
    data.insert(data.end(), {3, 0xF5, 0xF5, 0xF5, 0xF5, 3, 0xF5, 0xF5, 0xF5, 0xF5, 0xFF, 0xFF, 0xFF});
    EXPECT_TRUE(Explode(data, true, true, 1 << 15, 100).empty());
  }
  // Random bytes and mangled streams end without reading or writing out of bounds.
  const Bytes good = Implode(qvtest::SampleText(5000)).data;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    Bytes data = seed % 2 ? qvtest::SampleRandom(2000, seed) : good;
    if (seed % 2 == 0) data[seed % 400] ^= static_cast<uint8_t>(seed);
    for (const bool literalTree : {false, true}) Explode(data, literalTree, seed % 3 == 0, 1 << 15, 100);
  }
}

uint32_t Crc(const Bytes& b) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t at = 0; at < b.size(); at += 32768) {
    const size_t n = std::min<size_t>(32768, b.size() - at);
    crc = Crc32Update(b.data() + at, static_cast<uint16_t>(n), crc);
  }
  return crc ^ 0xFFFFFFFFu;
}

uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16; }

TEST(Explode, DecodesThePeriodArchive) {
  const Bytes zip = qvtest::ReadFileBytes(std::string(QV_FIXTURE_DIR) + "/period-zip/IMPLODE.ZIP");
  ASSERT_GE(zip.size(), 30u);
  ASSERT_EQ(Get32(zip, 0), 0x04034b50u);
  const uint16_t flags = Get16(zip, 6);
  ASSERT_EQ(Get16(zip, 8), 6);
  const uint32_t size = Get32(zip, 18);
  const size_t start = 30 + Get16(zip, 26) + Get16(zip, 28);
  const Bytes data(zip.begin() + start, zip.begin() + start + size);
  for (size_t step : {size_t{1} << 15, size_t{1}, size_t{7}}) {
    const Bytes text = Explode(data, flags & 4, flags & 2, step, step == 1 ? 4 : 100);
    EXPECT_EQ(text.size(), Get32(zip, 22));
    EXPECT_EQ(Crc(text), 0x22957A6Eu);
  }
}

TEST(Implode, PeersAcceptTheStreams) {
  QV_REQUIRE_PEER(unzip, "unzip");
  QV_REQUIRE_PEER(sevenZip, "7zz");
  qvtest::TempDir dir;
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"TEXT.TXT", qvtest::SampleText(60000, 2)},
      {"BINARY.BIN", qvtest::SampleBinary(40000, 3)},
      {"RANDOM.BIN", qvtest::SampleRandom(9000, 4)},
      {"ZEROS.BIN", Bytes(20000, 0)},
      {"EMPTY.TXT", {}},
  };
  int lone = 0;
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    const Imploded r = Implode(file);
    qvtest::WriteFileBytes(dir / "T.ZIP", qvtest::ZipWrap({{name, 6, 6, Crc(file), static_cast<uint32_t>(file.size()), r.data}}));
    const auto info = qvtest::RunProcess({unzip, "-t", "T.ZIP"}, dir.path());
    const auto seven = qvtest::RunProcess({sevenZip, "t", "T.ZIP"}, dir.path());
    // A stream whose end mark is a byte of its own decodes completely one
    // byte before its end, which these peers take as a fault.
    const bool loneEndByte = r.data.back() == 0x01;
    lone += loneEndByte;
    if (loneEndByte) {
      EXPECT_EQ(info.exitCode, 1) << info.out;
      EXPECT_NE(info.out.find("supposed to require " + std::to_string(r.data.size()) + " bytes"),
                std::string::npos) << info.out;
      EXPECT_EQ(seven.exitCode, 2) << seven.out << seven.err;
      EXPECT_NE((seven.out + seven.err).find("Data Error"), std::string::npos) << seven.out << seven.err;
    } else {
      EXPECT_EQ(info.exitCode, 0) << info.out;
      EXPECT_EQ(seven.exitCode, 0) << seven.out << seven.err;
    }
    const std::string unzipOut = qvtest::RunProcess({unzip, "-p", "T.ZIP"}, dir.path()).out;
    EXPECT_EQ(Bytes(unzipOut.begin(), unzipOut.end()), file);
    const std::string sevenOut = qvtest::RunProcess({sevenZip, "e", "-so", "T.ZIP"}, dir.path()).out;
    EXPECT_EQ(Bytes(sevenOut.begin(), sevenOut.end()), file);
  }
  EXPECT_GT(lone, 0);
  EXPECT_LT(lone, static_cast<int>(files.size()));
}

}  // namespace
