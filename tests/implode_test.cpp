/*
 * Checks an implode compressor and its explode decompressor against round trips, hand-built
 * streams, a zip archive, outside unpackers and a slow reference encoder. Compression runs in two
 * passes over one work area: the scan turns the file into a token stream, and the encode pass
 * turns tokens into three code tables followed by a bit stream. Helpers drive both passes and the
 * decoder in chunks of chosen size, so the same data can be cut at many places. The reference
 * encoder follows the same two steps with plain vectors, which lets tokens, code lengths and final
 * bytes be compared separately. The tables must come first in the output, so the scan has to
 * finish before encoding begins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "engine/codecs/implode_decoder.h"
#include "engine/codecs/implode_encoder.h"
#include "tests/codec_driver.h"
#include "tests/reference_matcher.h"
#include "tests/support.h"
#include "tests/zipwrap.h"

using namespace qv;

namespace {

using qvtest::Bytes;

// Explode keeps the last 3 bytes of every call's room free.
int ExplodeKeepingItsMargin(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out,
                            uint32_t outPos, uint32_t& outCount, uint8_t* work, int final) {
  // outCount carries the room in and the number of bytes written out, so the room has to be saved
  // before the call.
  const uint32_t room = outCount;
  const int done = ExplodeDecode(in, inPos, inCount, out, outPos, outCount, work, final);
  // With a room of 4 at most 1 byte may be written; with a room of 3 or less, none, which is what
  // the max with 3 expresses.
  EXPECT_LE(outCount + 3, std::max(room, 3u));
  return done;
}

// In tokens a plain byte stands for itself, 90h 90h is the literal 90h, 90h FFh is the end, and
// 90h followed by length - 3 and a two-byte distance - 1 is a match.
struct Imploded {
  Bytes tokens, data;
};

// Both passes may be handed as little as 7 bytes of room and stop only short of it.
constexpr qvtest::ChunkRules kEncoderRules{7, false};

Imploded Implode(const Bytes& file, size_t scanIn = 1 << 15, size_t scanOut = 1 << 15,
                 size_t encodeIn = 1 << 15, size_t encodeOut = 1 << 15) {
  std::vector<uint8_t> work(ImplodeWorkSize());
  ImplodeInit(work.data());
  Imploded r;
  r.tokens = qvtest::DriveChunks(ImplodeScan, work.data(), file, {scanIn, scanOut}, kEncoderRules);
  // The work area is not initialised again: this pass runs on what the scan left there and takes
  // the scan's tokens as its input.
  r.data = qvtest::DriveChunks(ImplodeEncode, work.data(), r.tokens, {encodeIn, encodeOut}, kEncoderRules);
  return r;
}

// With a seed, each call's input and room are drawn up to inStep and outRoom
// (the room from 4 up: Explode writes nothing into less).
Bytes Explode(const Bytes& data, bool literalTree = true, bool largeWindow = true,
              size_t inStep = 1 << 15, size_t outRoom = 1 << 15, uint32_t seed = 0) {
  std::vector<uint8_t> work(ExplodeWorkSize());
  // The two options are not passed with the work area, so they are set anew before each decode;
  // they must agree with how the stream was made, since they decide the number of tables and the
  // low distance bits.
  ExplodeOptions(literalTree, largeWindow);
  ExplodeInit(work.data());
  return qvtest::DriveChunks(ExplodeKeepingItsMargin, work.data(), data, {inStep, outRoom, seed}, {4, true});
}

// The lengths a description gives, or empty when it is malformed.
std::vector<int> Lengths(const Bytes& data, size_t& at, size_t n) {
  // A description is a byte holding the number of run bytes less one, then the run bytes: high
  // nibble repeat - 1, low nibble length - 1. F7h stands for sixteen lengths of 8. On return at is
  // past the description, ready for the next table.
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
    // Sums are in units of 1/65536 of the code space, so a code of 8 bits takes 256 and 256 such
    // codes fill it exactly. The budgets for codes of 9, 13 and 15 bits or more are then 1/16,
    // 1/64 and 1/256 of the space.
    uint32_t kraft = 0, s9 = 0, s13 = 0, s15 = 0;
    for (int len : lengths) {
      // Checked before the shift below, which needs a length of at most 16.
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
    // Only the literal table has 256 symbols, so this picks out the one table that has a symbol
    // FFh.
    if (n == 256) {
      EXPECT_GE(lengths[255], 9);
    }
  }
}

void ExpectValidTables(const Bytes& data) {
  size_t at = 0;
  // Tables stand in the order literals, match lengths, distance ranges. They are read with one
  // running position, so a bad one ends the walk.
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
    // The three cases are the three table kinds: 256 symbols up to 16 bits, 64 up to 16, and 64 up
    // to 8. As 3 and 7 have no common factor, every kind meets every shape within 21 rounds.
    const int n = round % 3 ? 64 : 256, longest = round % 3 == 2 ? 8 : 16;
    std::vector<uint16_t> counts(n);
    const int shape = round % 7;
    for (int i = 0; i < n; ++i) {
      const uint32_t r = rng();
      // Shape 0 gives all symbols one count, including all zeros when round % 5 is 0. Shape 2 uses
      // powers of two up to 16384, which pull the tree deep and force lengths to be cut.
      counts[i] = static_cast<uint16_t>(shape == 0   ? round % 5
                                        : shape == 1 ? (r % 4 == 0 ? r % 3 : 0)
                                        : shape == 2 ? (i < 30 ? 1u << (i % 15) : r % 2)
                                        : shape == 3 ? r % 32768 / (1 + i * i)
                                                     : r % (1u << (r % 15)));
    }
    uint8_t lengths[256];
    // 255 is the first symbol held to 9 bits or more, so it has an effect only in tables of 256
    // symbols.
    ImplodeBuildLengths(counts.data(), static_cast<uint16_t>(n), static_cast<uint8_t>(longest), 255, lengths);
    SCOPED_TRACE(round);
    ExpectValidCode(std::vector<int>(lengths, lengths + n), n, longest);
    // An ASSERT in the helper returns from the helper only, so the loop has to stop itself after
    // the first bad round.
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
      // The first 64 runs are each followed by a byte value not used before, 100 to 163; later
      // runs touch each other. Neighbouring runs never share a letter, since D is followed by A.
      if (runs++ < 64) file.push_back(static_cast<uint8_t>(fresh++));
    }
  return file;
}

// One byte value nearly everywhere and every other one a few times: the
// long codes exceed their budgets.
Bytes Skewed() {
  Bytes file = qvtest::SampleRandom(40000, 9);
  // Every 97th byte keeps its random value, 413 of the 40000, with 96 bytes of 'e' between them.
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
    // The default options of Explode fit here, because the encoder writes a literal table and 7
    // low distance bits.
    EXPECT_EQ(Explode(r.data), file);
    ExpectValidTables(r.data);
  }
}

// Chunk sizes must not show in either stream. The 90h bytes at the end produce two-byte and
// four-byte tokens, which input steps of 1 to 3 bytes cut in the middle.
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
  // With 3 bytes kept free, rooms of 4 and 5 allow one or two bytes per call, so matches are
  // spread over many calls. A room of 8195 leaves exactly 8192 bytes, the size of the large
  // window.
  for (const auto& [in, room] : {std::pair<size_t, size_t>{1, 4}, {1, 5}, {2, 1000}, {7, 9000}, {1000, 8195}}) {
    SCOPED_TRACE(in * 100000 + room);
    EXPECT_EQ(Explode(whole.data, true, true, in, room), file);
  }
  // Cuts at random points, so that the decoder goes in and out of its fast loop anywhere.
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    EXPECT_EQ(Explode(whole.data, true, true, 3000, 2000, seed), file);
  }
}

TEST(Implode, TokensAtTheStartOfTheFile) {
  // Three zero bytes match the zero dictionary before the file at distance 2.
  EXPECT_EQ(Bytes(Implode(Bytes(3, 0)).tokens), (Bytes{0x90, 0, 1, 0, 0x90, 0xFF}));
  // A run of another byte: two literals, then distance 2 with at most 63 bytes.
  const Bytes run = Implode(Bytes(200, 'A')).tokens;
  // The match bytes 60 and 6 are lengths 63 and 9, so the file adds up as 2 + 3 * 63 + 9 = 200.
  // The 1, 0 after them is distance - 1, hence distance 2.
  const Bytes expected = {'A', 'A', 0x90, 60, 1, 0, 0x90, 60, 1, 0, 0x90, 60, 1, 0, 0x90, 6, 1, 0, 0x90, 0xFF};
  EXPECT_EQ(run, expected);
  // An empty file: the end token, then three tables built from zero counts and the lone end byte.
  const Imploded empty = Implode({});
  EXPECT_EQ(empty.tokens, (Bytes{0x90, 0xFF}));
  // No token leaves any bits pending, so the closing 1 bit starts a byte of its own.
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
  // Plain values go out lowest bit first, each into the lowest free bit of the current byte.
  void Put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      bits |= ((value >> i) & 1u) << count;
      if (++count == 8) data.push_back(static_cast<uint8_t>(bits)), bits = 0, count = 0;
    }
  }
  // Codes go out highest bit first, the reverse of Put, because the decoder has to tell a prefix
  // from its leading bits.
  void PutCode(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) Put(code >> i, 1);
  }
  // Descriptions are whole bytes ahead of the bit stream. Sixteen F7h give 256 lengths of 8, and
  // four F5h give 64 lengths of 6. Without a literal tree the first table is left out altogether.
  HandStream(bool lit, bool large) : literalTree(lit), largeWindow(large) {
    if (literalTree) data.insert(data.end(), {15, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7});
    for (int table = 0; table < 2; ++table) data.insert(data.end(), {3, 0xF5, 0xF5, 0xF5, 0xF5});
  }
  void Literal(uint8_t b) {
    Put(1, 1);
    if (literalTree) PutCode(255 - b, 8); else Put(b, 8);
  }
  // Takes distances from 1 to 64 << low and lengths from 2, or 3 with a literal tree. Distance
  // 8192 in the large window is low bits 127 and range 63, whose code is 0.
  void Match(int distance, int length) {
    const int low = largeWindow ? 7 : 6;
    Put(0, 1);
    Put((distance - 1) & ((1 << low) - 1), low);
    PutCode(63 - ((distance - 1) >> low), 6);
    const int symbol = length - 2 - literalTree;
    PutCode(63 - std::min(symbol, 63), 6);
    // Length symbol 63 means that one more byte follows. With a literal tree, length 321 gives
    // 318, sent as symbol 63 and an extra 255, the largest that fits.
    if (symbol >= 63) Put(symbol - 63, 8);
  }
  Bytes Finish() {
    // There is no end mark. At most 7 zero bits of padding remain, and a match takes at least 19
    // bits, so the padding cannot decode to anything.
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
      // Both lambdas write the stream and extend a plain model of the output together, so the
      // expected bytes never depend on the decoder.
      auto literal = [&](uint8_t b) { h.Literal(b); expected.push_back(b); };
      auto match = [&](int distance, int length) {
        h.Match(distance, length);
        // Copies one byte at a time, so a match longer than its distance repeats bytes it has just
        // produced. Sources before the start of the output count as zero.
        for (int k = 0; k < length; ++k)
          expected.push_back(distance > static_cast<int>(expected.size()) ? 0 : expected[expected.size() - distance]);
      };
      literal('a');
      match(1, minMatch);                    // the shortest match repeats the byte
      literal(0xFF);
      match(farthest, 63 + 255 + minMatch);  // longest and farthest, into the zeros before the entry
      for (int i = 0; i < 5000; ++i) literal(static_cast<uint8_t>(i * 7));
      // In the 4096 window this source lies among the 5000 literals; in the 8192 window it is
      // still before the start, so 100 zeros are expected.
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
  // 256 lengths of 7 need twice the code space there is.
  const Bytes oversubscribed = {15, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6, 0xF6};
  for (Bytes data : {shortTable, oversubscribed}) {
    data.insert(data.end(), {3, 0xF5, 0xF5, 0xF5, 0xF5, 3, 0xF5, 0xF5, 0xF5, 0xF5, 0xFF, 0xFF, 0xFF});
    // The 1 bits at the end would begin literals, so an empty result shows that decoding stopped
    // at the tables.
    EXPECT_TRUE(Explode(data, true, true, 1 << 15, 100).empty());
  }
  // Random bytes and mangled streams end without reading or writing out of bounds.
  const Bytes good = Implode(qvtest::SampleText(5000)).data;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    Bytes data = seed % 2 ? qvtest::SampleRandom(2000, seed) : good;
    // Even seeds change one byte of a good stream at the position of the seed. The output is not
    // compared with anything; the margin check in ExplodeKeepingItsMargin still runs on every
    // call.
    if (seed % 2 == 0) data[seed % 400] ^= static_cast<uint8_t>(seed);
    for (const bool literalTree : {false, true})
      for (const size_t room : {size_t{100}, size_t{1} << 15}) Explode(data, literalTree, seed % 3 == 0, 1 << 15, room);
  }
}

// Zip header fields are little-endian. The index is not checked here, so the caller has to have
// tested the size.
uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16; }

TEST(Explode, DecodesThePeriodArchive) {
  const Bytes zip = qvtest::ReadFileBytes(std::string(QV_FIXTURE_DIR) + "/period-zip/IMPLODE.ZIP");
  ASSERT_GE(zip.size(), 30u);
  ASSERT_EQ(Get32(zip, 0), 0x04034b50u);
  const uint16_t flags = Get16(zip, 6);
  ASSERT_EQ(Get16(zip, 8), 6);
  const uint32_t size = Get32(zip, 18);
  // The data follows the 30 fixed bytes of the local header, the file name and the extra field,
  // whose lengths are at 26 and 28.
  const size_t start = 30 + Get16(zip, 26) + Get16(zip, 28);
  const Bytes data(zip.begin() + start, zip.begin() + start + size);
  const std::pair<size_t, size_t> splits[] = {{1 << 15, 100}, {1, 4}, {7, 100}, {1 << 15, 1 << 15}};
  for (const auto& [step, room] : splits) {
    // Flag bit 2 tells of a literal tree and bit 1 of the 8192-byte window, so the archive itself
    // chooses the options.
    const Bytes text = Explode(data, flags & 4, flags & 2, step, room);
    EXPECT_EQ(text.size(), Get32(zip, 22));
    EXPECT_EQ(qvtest::Crc32Of(text), 0x22957A6Eu);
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
    // The sixes are method 6, imploding, and flags 4 | 2: literal tree and large window, as the
    // encoder writes them.
    qvtest::WriteFileBytes(dir / "T.ZIP", qvtest::ZipWrap({{name, 6, 6, qvtest::Crc32Of(file), static_cast<uint32_t>(file.size()), r.data}}));
    const auto info = qvtest::RunProcess({unzip, "-t", "T.ZIP"}, dir.path());
    const auto seven = qvtest::RunProcess({sevenZip, "t", "T.ZIP"}, dir.path());
    // A stream whose end mark is a byte of its own decodes completely one
    // byte before its end, which these peers take as a fault.
    const bool loneEndByte = r.data.back() == 0x01;
    // The last byte is the pending bits with a 1 put above them, so it equals 01h only when no
    // bits were pending.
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
    // The extracted bytes are compared in both cases, as the complaint about the size does not
    // affect the content.
    const std::string unzipOut = qvtest::RunProcess({unzip, "-p", "T.ZIP"}, dir.path()).out;
    EXPECT_EQ(Bytes(unzipOut.begin(), unzipOut.end()), file);
    const std::string sevenOut = qvtest::RunProcess({sevenZip, "e", "-so", "T.ZIP"}, dir.path()).out;
    EXPECT_EQ(Bytes(sevenOut.begin(), sevenOut.end()), file);
  }
  // Both outcomes have to occur, or one branch above would go untested. The empty file always ends
  // in a lone byte.
  EXPECT_GT(lone, 0);
  EXPECT_LT(lone, static_cast<int>(files.size()));
}

// ---- A slow reference encoder: both passes ----

// The first pass on the reference matcher.
struct ReferenceScan {
  // The ring has 8251 slots and 64 of them are lookahead, which leaves 8187 as the farthest
  // distance.
  static constexpr int kN = 8251, kAhead = 64;
  qvtest::ReferenceMatcher m{kN, kAhead, 2, 63, 0};

  Bytes Tokens(const Bytes& file) {
    Bytes out;
    size_t in = 0;
    int lookahead = 0;
    while (lookahead < kAhead && in < file.size()) m.Put(kN - kAhead + lookahead++, file[in++]);
    // Enters the strings just before the file, up to p - 3, so the first bytes can match the
    // dictionary. The loop enters p - 2 itself.
    for (int q = kN - 2 * kAhead; q <= kN - kAhead - 3 && lookahead > 0; ++q) m.Enter(q);
    // w is the slot to be written next and stays 64 slots past p in the ring. Both move by the
    // same amount, even when input has run out and only lookahead shrinks.
    int w = 0, p = kN - kAhead;
    while (lookahead > 0) {
      // Strings are entered only up to p - 2 before the search, so distance 1 is never found.
      m.Enter(p - 2);
      int q = 0, len = m.Find(p, &q);
      // Near the end of the file the slots past the lookahead hold old bytes, so a match must not
      // run into them.
      len = std::min(len, lookahead);
      if (len < 3) {
        out.push_back(m.window[p]);
        if (m.window[p] == 0x90) out.push_back(0x90);
        m.Remove(w);
        if (in < file.size()) m.Put(w, file[in++]); else --lookahead;
        w = (w + 1) % kN;
        p = (p + 1) % kN;
        continue;
      }
      // The distance is taken round the ring: p = 5 and q = 8248 give 8.
      const int d = (p - q + kN) % kN;
      // Lengths are at most 64, so the length byte is at most 61 and cannot be mistaken for the
      // 90h or FFh that may also follow an escape.
      out.insert(out.end(), {0x90, static_cast<uint8_t>(len - 3), static_cast<uint8_t>(d - 1), static_cast<uint8_t>((d - 1) >> 8)});
      for (int k = 0; k < len; ++k) m.Remove((w + k) % kN);
      for (int k = 0; k < len; ++k, w = (w + 1) % kN) {
        if (in < file.size()) m.Put(w, file[in++]); else --lookahead;
      }
      if (lookahead <= 0) break;
      // Catches up on the strings the match skipped. It stops at p + len - 3, because the next
      // turn enters the new p - 2, so no string is missed or entered twice.
      for (int k = p - 1; k <= p + len - 3; ++k) m.Enter(k);
      p = (p + len) % kN;
    }
    out.insert(out.end(), {0x90, 0xFF});
    return out;
  }
};

struct RefPair {
  int id, count;
};

// Written out in full because the order it leaves among equal counts decides which nodes are
// merged, and so the code lengths. A library sort could order ties differently.
void ReferenceQuicksort(std::vector<RefPair>& e, int lo, int hi) {
  if (lo >= hi) return;
  const int pivot = e[lo + (hi - lo) / 2].count;
  int i = lo, j = hi;
  for (;;) {
    while (e[i].count < pivot) ++i;
    while (e[j].count > pivot) --j;
    if (i > j) break;
    if (e[i].count != e[j].count) std::swap(e[i], e[j]);
    ++i, --j;
    // When i and j meet, that slot belongs to both halves. Each half is still smaller than the
    // whole, so the recursion ends.
    if (i >= j) break;
  }
  ReferenceQuicksort(e, lo, j);
  ReferenceQuicksort(e, i, hi);
}

std::vector<int> ByLengthThenSymbol(const std::vector<int>& len) {
  std::vector<int> order(len.size());
  for (size_t i = 0; i < len.size(); ++i) order[i] = static_cast<int>(i);
  // The sort is stable and starts from ascending symbols, so equal lengths stay in symbol order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return len[a] < len[b]; });
  return order;
}

// The code lengths from the counts: tree depths from repeated merges of the
// two smallest, cut to the longest length, then rounds of completing the code
// (Kraft sum exactly 1) and keeping the long codes within their budgets;
// empty when the procedure would not end (a deficit pass that changes
// nothing, or far more rounds than any real code needs).
std::vector<int> ReferenceLengths(const std::vector<int>& counts, int maxLength, int floor) {
  const int n = static_cast<int>(counts.size());
  std::vector<RefPair> list;
  for (int i = 0; i < n; ++i) list.push_back({i, counts[i]});
  ReferenceQuicksort(list, 0, n - 1);
  // Nodes below n are symbols and the rest are merges; the root alone keeps parent -1. Symbols
  // with a zero count take part too, so each one gets a code.
  std::vector<int> parent(2 * n - 1, -1);
  for (int node = n; node < 2 * n - 1; ++node) {
    const RefPair merged{node, list[0].count + list[1].count};
    parent[list[0].id] = parent[list[1].id] = node;
    list.erase(list.begin(), list.begin() + 2);
    // A merged node goes ahead of entries with an equal count. With all counts zero it is
    // therefore merged again at once, and the tree becomes a chain 63 deep for 64 symbols, cut to
    // the limit below.
    auto at = list.begin();
    while (at != list.end() && at->count < merged.count) ++at;
    list.insert(at, merged);
  }
  std::vector<int> len(n);
  for (int i = 0; i < n; ++i) {
    for (int x = i; parent[x] >= 0; x = parent[x]) ++len[i];
    len[i] = std::min(len[i], maxLength);
    if (i >= floor && len[i] < 9) len[i] = 9;
  }
  auto share = [](int l) { return 1 << (16 - l); };
  for (int round = 0; round < 100000; ++round) {
    int kraft = 0;
    for (int l : len) kraft += share(l);
    std::vector<int> order = ByLengthThenSymbol(len);
    bool again = false;
    if (kraft > 65536) {
      int excess = kraft - 65536;
      while (excess > 0 && !again) {
        bool changed = false;
        for (int s : order) {
          if (excess == 0) break;
          // One bit more frees half of a code's share, 128 for a length of 8. It is done only when
          // the excess is at least that large, so the sum never falls below full here.
          if (len[s] < maxLength && excess >= share(len[s]) / 2) excess -= share(len[s]) / 2, ++len[s], changed = true;
        }
        // No code can give up a small enough share, so the last one in order with room to grow is
        // lengthened anyway. That leaves a deficit for the next round to fill.
        if (excess > 0 && !changed) {
          int k = n - 1;
          while (len[order[k]] == maxLength) --k;
          ++len[order[k]];
          again = true;
        }
      }
    } else if (kraft < 65536) {
      int deficit = 65536 - kraft;
      while (deficit > 0) {
        bool changed = false;
        for (int s : order) {
          if (deficit == 0) break;
          // One bit less doubles the share, so a code of 9 bits needs a deficit of 128. Symbols
          // from floor up stay at 9 or more.
          if (len[s] > (s >= floor ? 9 : 1) && deficit >= share(len[s])) deficit -= share(len[s]), --len[s], changed = true;
        }
        if (deficit > 0 && !changed) return {};
      }
    }
    // The budgets are judged only on a complete code.
    if (again) continue;
    order = ByLengthThenSymbol(len);
    int s9 = 0, s13 = 0, s15 = 0;
    for (int l : len) {
      if (l >= 9) s9 += share(l);
      if (l >= 13) s13 += share(l);
      if (l >= 15) s15 += share(l);
    }
    auto hold = [&] { return s9 <= 4096 && s13 <= 1024 && s15 <= 256; };
    if (hold()) return len;
    // c becomes the number of codes shorter than 9 bits, which is also the place in order where
    // the long ones start.
    int c = 0;
    while (c < n && len[order[c]] < 9) ++c;
    // Shortening a short code and lengthening long ones both upset the Kraft sum; the next round
    // restores it before testing the budgets again.
    if (c >= 4 && len[order[c - 1]] > 1) --len[order[c - 1]];
    for (int k = c; k < n && !hold(); ++k) {
      const int s = order[k], l = len[s];
      if (l == maxLength) continue;
      if (!(s9 > 4096 || (l >= 13 && s13 > 1024) || (l == 15 && s15 > 256))) continue;
      if (l >= 9) s9 -= share(l);
      if (l >= 13) s13 -= share(l);
      if (l >= 15) s15 -= share(l);
      if (c < 4 && s < maxLength) {
        len[s] = 8, ++c;
      } else {
        // Going from 12 to 13 bits halves the share from 16 to 8, but those 8 now count against
        // the 13-bit budget as well.
        len[s] = l + 1;
        if (l + 1 >= 9) s9 += share(l + 1);
        if (l + 1 >= 13) s13 += share(l + 1);
        if (l + 1 >= 15) s15 += share(l + 1);
      }
    }
  }
  return {};
}

struct RefBits {
  Bytes out;
  int bits = 0, count = 0;
  void Put(int bit) {
    bits |= (bit & 1) << count;
    if (++count == 8) out.push_back(static_cast<uint8_t>(bits)), bits = 0, count = 0;
  }
};

struct RefTable {
  std::vector<int> len, code;
  // The code is held right-aligned and sent from its top bit, as in HandStream.
  void Send(RefBits& b, int s) const {
    for (int i = len[s] - 1; i >= 0; --i) b.Put(code[s] >> i);
  }
};

// The codes, assigned from the longest up, and the table's description;
// false when the building would not end.
bool ReferenceTable(const std::vector<int>& counts, int maxLength, RefTable& t, Bytes& description) {
  t.len = ReferenceLengths(counts, maxLength, 255);
  if (t.len.empty()) return false;
  t.code.assign(t.len.size(), 0);
  const std::vector<int> order = ByLengthThenSymbol(t.len);
  unsigned c = 0;
  // Walks from the longest code to the shortest, last symbol first, adding up shares, so each
  // start is a multiple of the share being assigned. With flat 8-bit lengths symbol 255 gets code
  // 0 and symbol 254 gets 1.
  for (size_t k = order.size(); k-- > 0;) {
    t.code[order[k]] = static_cast<int>((c & 0xFFFF) >> (16 - t.len[order[k]]));
    c += 1u << (16 - t.len[order[k]]);
  }
  Bytes runs;
  for (size_t i = 0; i < t.len.size();) {
    size_t run = 1;
    while (i + run < t.len.size() && run < 16 && t.len[i + run] == t.len[i]) ++run;
    // A run covers at most 16 equal lengths, since repeat - 1 has to fit in four bits.
    runs.push_back(static_cast<uint8_t>((run - 1) * 16 + t.len[i] - 1));
    i += run;
  }
  description.push_back(static_cast<uint8_t>(runs.size() - 1));
  description.insert(description.end(), runs.begin(), runs.end());
  return true;
}

// The second pass from the token stream, the counts taken again from it as
// the first pass takes them; false when a code building would not end.
bool ReferenceEncode(const Bytes& tokens, Bytes& data) {
  std::vector<int> literals(256), lengths(64), distances(64);
  auto count = [](std::vector<int>& c, int s) {
    ++c[s];
    int total = 0;
    for (int x : c) total += x;
    if (total < 32768) return;
    // Halving rounds up, so a symbol that has occurred never falls back to zero.
    for (int& x : c) x = (x + 1) / 2;
  };
  for (size_t i = 0; tokens[i] != 0x90 || tokens[i + 1] != 0xFF;) {
    if (tokens[i] != 0x90) {
      count(literals, tokens[i++]);
    } else if (tokens[i + 1] == 0x90) {
      count(literals, 0x90), i += 2;
    } else {
      count(distances, (tokens[i + 2] | tokens[i + 3] << 8) / 128);
      count(lengths, tokens[i + 1]);
      i += 4;
    }
  }
  // Cleared after the counting, so bytes FFh still add to the totals that trigger halving. The
  // floor of 255 then keeps their code at 9 bits or more.
  literals[255] = 0;
  RefTable lit, len, dist;
  data.clear();
  // The length table is written before the distance table, although in a match the distance code
  // comes before the length code.
  if (!ReferenceTable(literals, 16, lit, data) || !ReferenceTable(lengths, 16, len, data) ||
      !ReferenceTable(distances, 8, dist, data))
    return false;
  RefBits b;
  b.out = data;
  for (size_t i = 0; tokens[i] != 0x90 || tokens[i + 1] != 0xFF;) {
    if (tokens[i] != 0x90 || tokens[i + 1] == 0x90) {
      b.Put(1);
      lit.Send(b, tokens[i]);
      i += tokens[i] == 0x90 ? 2 : 1;
      continue;
    }
    const int d1 = tokens[i + 2] | tokens[i + 3] << 8;
    b.Put(0);
    for (int k = 0; k < 7; ++k) b.Put(d1 >> k);
    dist.Send(b, d1 >> 7);
    // The length byte is at most 61, so symbol 63 with its extra byte does not arise.
    len.Send(b, tokens[i + 1]);
    i += 4;
  }
  // The end mark is a 1 bit above the pending ones. With none pending it becomes a separate 01h
  // byte.
  b.out.push_back(static_cast<uint8_t>(b.bits | 1 << b.count));
  data = b.out;
  return true;
}

TEST(Implode, BothPassesMatchTheReferenceEncoder) {
  std::vector<std::pair<std::string, Bytes>> files = {
      {"text", qvtest::SampleText(60000, 7)},
      {"binary", qvtest::SampleBinary(50000, 8)},
      {"random", qvtest::SampleRandom(40000, 9)},
      {"zeros", Bytes(20000, 0)},
      {"ff", Bytes(5000, 0xFF)},
      {"escape", Bytes(700, 0x90)},
      {"skewed", Skewed()},
  };
  // The window's edges: under 64 bytes, a window and a few, runs across the wrap.
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 62u, 63u, 64u, 65u, 66u, 8186u, 8187u, 8188u, 8250u, 8251u, 8252u, 8315u})
    files.push_back({"binary " + std::to_string(n), qvtest::SampleBinary(n, static_cast<uint32_t>(n))});
  Bytes repeats = qvtest::SampleRandom(64, 3);
  // Each copy lies gap + 64 bytes after the previous one: 8123 gives the farthest distance, 8187,
  // and 8124 is one byte out of reach.
  for (size_t gap : {8120u, 8121u, 8122u, 8123u, 8124u}) {
    const Bytes middle = qvtest::SampleRandom(gap, static_cast<uint32_t>(gap));
    repeats.insert(repeats.end(), middle.begin(), middle.end());
    repeats.insert(repeats.end(), repeats.begin(), repeats.begin() + 64);
  }
  files.push_back({"farthest repeats", repeats});
  Bytes runs;
  for (int i = 0; i < 3000; ++i) runs.insert(runs.end(), 1 + i % 70, static_cast<uint8_t>(i % 5 ? 'r' : i));
  files.push_back({"runs", runs});
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    const Imploded r = Implode(file);
    EXPECT_EQ(r.tokens, ReferenceScan().Tokens(file));
    if (name == "farthest repeats") {
      const Bytes farthest = {0x90, 61, 0xFA, 0x1F};  // 64 bytes at distance 8,187
      EXPECT_NE(std::search(r.tokens.begin(), r.tokens.end(), farthest.begin(), farthest.end()), r.tokens.end());
    }
    Bytes data;
    // The reference building has to end for each file, so an input such as CyclingRuns has no
    // place in this list.
    ASSERT_TRUE(ReferenceEncode(r.tokens, data));
    EXPECT_EQ(r.data, data);
  }
}

TEST(Implode, CodeBuildingMatchesTheReferenceProcedure) {
  std::mt19937 rng(23);
  int compared = 0;
  for (int round = 0; round < 4000; ++round) {
    const int n = round % 3 ? 64 : 256, longest = round % 3 == 2 ? 8 : 16;
    std::vector<int> counts(n);
    const int shape = round % 7;
    for (int i = 0; i < n; ++i) {
      const uint32_t r = rng();
      counts[i] = static_cast<int>(shape == 0   ? round % 5
                                   : shape == 1 ? (r % 4 == 0 ? r % 3 : 0)
                                   : shape == 2 ? (i < 30 ? 1u << (i % 15) : r % 2)
                                   : shape == 3 ? r % 32768 / (1 + i * i)
                                   : shape == 4 ? (i % 17 == 0 ? 4000 + r % 100 : r % 3)
                                                : r % (1u << (r % 15)));
    }
    int total = 0;
    for (int& c : counts) total += c;
    // In a round of 256 symbols shape 4 has sixteen counts of 4000 or more and is passed over;
    // with 64 symbols it has four and is compared.
    if (total >= 32768) continue;  // halving keeps every table below this
    const std::vector<int> expected = ReferenceLengths(counts, longest, 255);
    if (expected.empty()) continue;
    std::vector<uint16_t> counts16(counts.begin(), counts.end());
    uint8_t lengths[256];
    ImplodeBuildLengths(counts16.data(), static_cast<uint16_t>(n), static_cast<uint8_t>(longest), 255, lengths);
    ++compared;
    SCOPED_TRACE(round);
    ASSERT_EQ(std::vector<int>(lengths, lengths + n), expected);
  }
  // Guards against a test that passes because nearly every round was skipped.
  EXPECT_GT(compared, 1500);
}

}  // namespace
