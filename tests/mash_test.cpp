#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/codecs/mash_decoder.h"
#include "engine/codecs/mash_encoder.h"
#include "tests/codec_driver.h"
#include "tests/support.h"

using namespace qv;

namespace {

using qvtest::Bytes;

// What the driver does not keep: the input the codec reported consumed over
// a pass, and the result of its last call.
struct Calls {
  Bytes out;
  int result = 0;
  size_t consumed = 0;
};

Calls counted;

template <CodecChunk chunk>
int Counting(const uint8_t* in, uint32_t inPos, uint32_t& inCount, uint8_t* out, uint32_t outPos,
             uint32_t& outCount, uint8_t* work, int final) {
  counted.result = chunk(in, inPos, inCount, out, outPos, outCount, work, final);
  counted.consumed += inCount;
  return counted.result;
}

// Groups are carried between calls in 13 bytes, so an encoder call needs room
// for more; neither direction stops while it has input and room.
constexpr qvtest::ChunkRules kEncoderRules{14, false};
constexpr qvtest::ChunkRules kDecoderRules{1, false};

Calls Encode(const Bytes& in, qvtest::ChunkSplit split = {}) {
  counted = {};
  counted.out = qvtest::RunCodec(MashWorkSize, MashInit, Counting<MashEncode>, in, split, kEncoderRules);
  return counted;
}

Calls Decode(const Bytes& in, qvtest::ChunkSplit split = {}) {
  counted = {};
  counted.out = qvtest::RunCodec(UnmashWorkSize, UnmashInit, Counting<UnmashDecode>, in, split, kDecoderRules);
  return counted;
}

// Packs 9-bit codes into blocks of nine bytes, the last one cut after its
// last code; kNewBlock moves on to the next block.
constexpr int kNewBlock = -1;
Bytes Pack9(const std::vector<int>& codes) {
  Bytes out;
  size_t bit = 72;
  for (int c : codes) {
    if (c == kNewBlock) {
      bit = 72;
      continue;
    }
    if (bit == 72) {
      out.resize(out.size() + 9, 0);
      bit = 0;
    }
    const size_t base = out.size() - 9;
    for (int i = 0; i < 9; ++i, ++bit)
      if (c >> i & 1) out[base + bit / 8] |= static_cast<uint8_t>(1 << (bit % 8));
  }
  if (bit < 72) out.resize(out.size() - 9 + (bit + 7) / 8);
  return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every adjacent pair of bytes distinct, so the coder sends each byte as its own code.
Bytes DistinctPairs(size_t n) {
  Bytes s;
  for (int i = 0; i < 256 && s.size() < n; ++i)
    for (int j = i + 1; j < 256 && s.size() < n; ++j) s.insert(s.end(), {uint8_t(i), uint8_t(j)});
  s.resize(n);
  return s;
}

Bytes Counting(size_t n) {
  Bytes s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<uint8_t>(i);
  return s;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Exact {
  const char* name;
  Bytes plain;
  size_t size;  // of the stream
  size_t at;    // where the stream holds `bytes`
  Bytes bytes;
};

TEST(Mash, ExactExamples) {
  const Exact cases[] = {
      {"empty file", {}, 0, 0, {}},
      {"one byte", Text("A"), 2, 0, {0x41, 0x00}},
      // 0..255 are sent as 256 9-bit codes, the last assigning 512: the group
      // closes at 288 and 0, 512 and 7 follow at 10 bits.
      {"width change at 512", Concat(Counting(256), {0, 255, 0, 7}), 292, 0,
       {0x00, 0x02, 0x08, 0x18, 0x40, 0xA0, 0x80, 0x81, 0x03}},
      {"width change at 512 (10-bit group)", Concat(Counting(256), {0, 255, 0, 7}), 292, 288,
       {0x00, 0x00, 0x78, 0x00}},
      // 767 codes fill the dictionary; the clear is the last code of the 64th
      // 10-bit group, and the waiting byte 130 starts a 9-bit group at 928.
      {"clear after code 1,023", DistinctPairs(769), 931, 920,
       {0x11, 0x00, 0x20, 0x01, 0x04, 0x12, 0x00, 0x40, 0x82, 0x02, 0x00}},
  };
  for (const Exact& c : cases) {
    SCOPED_TRACE(c.name);
    Calls enc = Encode(c.plain);
    EXPECT_EQ(enc.consumed, c.plain.size());
    ASSERT_EQ(enc.out.size(), c.size);
    ASSERT_LE(c.at + c.bytes.size(), enc.out.size());
    EXPECT_EQ(Bytes(enc.out.begin() + c.at, enc.out.begin() + c.at + c.bytes.size()), c.bytes);
    EXPECT_EQ(Decode(enc.out).out, c.plain);
  }
}

struct DecodeCase {
  const char* name;
  Bytes stream;
  size_t inStep;
  Bytes plain;
};

TEST(Unmash, ExactExamples) {
  const Bytes block = Pack9({'M', 'A', 'S', 'H', 'E', 'D', '!', '!'});
  const DecodeCase cases[] = {
      {"empty stream", {}, 100, {}},
      {"one byte: no code", {0x41}, 100, {}},
      {"final block of one byte ignored", Concat(block, {0xFF}), 100, Text("MASHED!!")},
      {"block split between calls", Concat(block, Pack9({'x', 'y'})), 4, Text("MASHED!!xy")},
      {"block split one byte at a time", Concat(block, Pack9({'x', 'y'})), 1, Text("MASHED!!xy")},
      {"clear starts a new block", Pack9({'A', 256, 'C', kNewBlock, 'B'}), 100, Text("AB")},
      // The clear leaves the previous code as it was.
      {"code after a clear", Pack9({'A', 'B', 256, kNewBlock, 'C', 257}), 100, Text("ABCCC")},
      {"code equal to the next free code", Pack9({'A', 257, 258}), 100, Text("AAAAAA")},
      {"entries are made one code late", Pack9({'a', 'b', 257, 258}), 100, Text("ababba")},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Calls run = Decode(c.stream, {c.inStep, 3});
    EXPECT_EQ(run.out, c.plain);
    EXPECT_EQ(run.consumed, c.stream.size());
  }
}

Bytes Runs(size_t n) {
  Bytes s;
  std::mt19937 rng(3);
  while (s.size() < n) s.insert(s.end(), rng() % 3000, static_cast<uint8_t>(rng() % 4 + 'a'));
  s.resize(n);
  return s;
}

TEST(Mash, RoundTripsAcrossWidthChangesAndClears) {
  const std::pair<const char*, Bytes> inputs[] = {
      {"text", qvtest::SampleText(400'000)},
      {"binary", qvtest::SampleBinary(300'000)},
      {"random", qvtest::SampleRandom(200'000)},
      {"runs", Runs(300'000)},
      {"distinct pairs", DistinctPairs(65'280)},
  };
  for (const auto& [name, plain] : inputs) {
    SCOPED_TRACE(name);
    Calls enc = Encode(plain);
    EXPECT_EQ(enc.consumed, plain.size());
    Calls dec = Decode(enc.out);
    EXPECT_EQ(dec.consumed, enc.out.size());
    EXPECT_TRUE(dec.out == plain);
  }
}

TEST(Mash, OutputIndependentOfSplitsWithRoomAbove13) {
  const Bytes plain = Concat(Concat(qvtest::SampleText(60'000), qvtest::SampleRandom(20'000)),
                             Runs(40'000));
  const Bytes whole = Encode(plain).out;
  // Pieces and rooms drawn at random up to the sizes given, or fixed at them.
  const qvtest::ChunkSplit splits[] = {
      {1, 14, 0}, {3000, 40, 1}, {20'000, 65'535, 2}, {65'535, 200, 3}, {7, 20, 4}, {65'535, 14, 0},
  };
  for (const qvtest::ChunkSplit& s : splits) {
    SCOPED_TRACE(testing::Message() << "input " << s.inPiece << ", room " << s.room << ", seed " << s.seed);
    Calls run = Encode(plain, s);
    EXPECT_TRUE(run.out == whole);
  }
}

// The stream the encoder writes today, pinned by its CRC-32 and length: work
// on its speed must not change one byte of it.
TEST(Mash, StreamIsPinned) {
  const Bytes stream = Encode(qvtest::SampleVaried()).out;
  EXPECT_EQ(stream.size(), 158318u);
  EXPECT_EQ(qvtest::Crc32Of(stream), 0x535DCA63u);
}

// The encoder written plainly and slowly: (code x 8 + byte) mod 4096 chains,
// a group offset and a group start that moves on by the width, byte-wise
// stores, the entry the end adds.
Bytes ReferenceMash(const Bytes& data, int* clears) {
  std::vector<int> heads(4096), links(8192), prefix(8192), suffix(8192);
  for (int k = 0; k < 256; ++k) suffix[k] = k;
  int width = 9, mask = 511, nextCode = 257, groupBits = 72, groupOffset = 0;
  size_t groupStart = 0;
  Bytes out(2 * data.size() + 64);
  auto closeGroup = [&] {
    groupStart += static_cast<size_t>(width);
    groupOffset = 0;
    out[groupStart] = 0;
  };
  auto send = [&](int code) {
    if (groupOffset == groupBits) closeGroup();
    const size_t i = groupStart + static_cast<size_t>(groupOffset / 8);
    const int b = groupOffset % 8;
    out[i] = static_cast<uint8_t>(out[i] | code << b);
    out[i + 1] = static_cast<uint8_t>(code >> (8 - b));
    if (width + b >= 16) out[i + 2] = static_cast<uint8_t>(code >> (16 - b));
    groupOffset += width;
  };
  size_t pos = 0;
  auto read = [&] { return pos < data.size() ? data[pos++] : -1; };
  int next = read();
  while (next != -1) {
    if (nextCode == 1024) {
      ++*clears;
      send(256);
      closeGroup();
      width = 9;
      mask = 511;
      groupBits = 72;
      nextCode = 257;
      std::fill(heads.begin(), heads.end(), 0);
      continue;
    }
    int current = next;
    for (;;) {
      next = read();
      int found = 0;
      if (next != -1)
        for (int k = heads[(current * 8 + next) % 4096]; k != 0; k = links[k])
          if (prefix[k] == current && suffix[k] == next) {
            found = k;
            break;
          }
      if (found == 0) break;
      current = found;
    }
    send(current);
    if (nextCode < 1024) {
      const int code = nextCode++;
      prefix[code] = current;
      suffix[code] = next & 0xFF;
      const int hash = (current * 8 + static_cast<uint16_t>(next)) % 4096;
      links[code] = heads[hash];
      heads[hash] = code;
      if (code > mask) {
        closeGroup();
        ++width;
        mask = (1 << width) - 1;
        groupBits = 8 * width;
      }
    }
  }
  out.resize(groupStart + static_cast<size_t>(groupOffset + 7) / 8);
  return out;
}

// The fast encoder (an open-addressed table, whole-group stores) against the
// plain one, through many clears, and with the input ending at every point of
// a group and of the dictionary's growth.
TEST(Mash, EncoderMatchesAPlainOne) {
  int clears = 0;
  const std::pair<const char*, Bytes> inputs[] = {
      {"varied", qvtest::SampleVaried()},
      {"distinct pairs", DistinctPairs(65'280)},
      {"runs", Runs(300'000)},
      {"text and random", Concat(qvtest::SampleText(200'000, 3), qvtest::SampleRandom(100'000, 3))},
  };
  for (const auto& [name, plain] : inputs) EXPECT_TRUE(Encode(plain).out == ReferenceMash(plain, &clears)) << name;
  EXPECT_GE(clears, 100);
  const Bytes pairs = DistinctPairs(1600);
  for (size_t size = 0; size <= pairs.size(); ++size) {
    const Bytes head(pairs.begin(), pairs.begin() + static_cast<ptrdiff_t>(size));
    ASSERT_EQ(Encode(head, {700, 60, static_cast<uint32_t>(size + 1)}).out, ReferenceMash(head, &clears)) << size;
  }
}

TEST(Mash, RoomOf13OrLessDoesNothing) {
  std::vector<uint8_t> work(MashWorkSize());
  MashInit(work.data());
  const Bytes plain = qvtest::SampleText(100);
  Bytes out(13, 0x5A);
  uint32_t inCount = 100, outCount = 13;
  EXPECT_EQ(MashEncode(plain.data(), 0, inCount, out.data(), 0, outCount, work.data(), 1), 0);
  EXPECT_EQ(inCount, 0u);
  EXPECT_EQ(outCount, 0u);
  EXPECT_EQ(out, Bytes(13, 0x5A));
}

TEST(Unmash, OutputIndependentOfSplits) {
  const Bytes plain = Concat(qvtest::SampleBinary(80'000), Runs(60'000));
  const Bytes stream = Encode(plain).out;
  // Pieces and rooms drawn at random up to the sizes given, or fixed at them.
  const qvtest::ChunkSplit splits[] = {
      {1, 1, 0}, {40, 40, 1}, {11, 5000, 2}, {9, 65'535, 0}, {10, 2, 0},
  };
  for (const qvtest::ChunkSplit& s : splits) {
    SCOPED_TRACE(testing::Message() << "input " << s.inPiece << ", room " << s.room << ", seed " << s.seed);
    Calls run = Decode(stream, s);
    EXPECT_EQ(run.consumed, stream.size());
    EXPECT_TRUE(run.out == plain);
  }
}

TEST(Unmash, DamagedStreamsEndTheStream) {
  // Entry 258 gets the unmade 300 as its prefix; once 300 is made with 258 as
  // its prefix the two loop, and decoding 258 overflows the string stack.
  std::vector<int> loop = {'A', 300, 257, 'B'};
  loop.insert(loop.end(), 39, 'C');
  loop.insert(loop.end(), {258, 'D', 258, 'E'});
  Bytes loopOut = Text("AAAAAB" + std::string(39, 'C'));
  loopOut.insert(loopOut.end(), {0, 0, 'A', 'D'});

  const DecodeCase cases[] = {
      {"first code above 255", Pack9({300, 'A'}), 100, {}},
      {"code beyond the next free code twice", Pack9({'A', 'B', 300, 301, 'C'}), 100,
       Text("ABBB")},
      {"a loop in the dictionary", Pack9(loop), 7, loopOut},
      // 269 is ABL from before the clear; once 257 is made again as XY, the
      // entry made after 269 spells XYL and Z, whatever 269 once held.
      {"an entry made after one from before a clear",
       Pack9({'A', 'B', 257, 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 257, 'L', 256, kNewBlock, 'X', 'Y', 269,
              'Z', 259}),
       7, Text("ABABCDEFGHIJKABLXYYYZXYLZ")},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Calls run = Decode(c.stream, {c.inStep, 50});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.out, c.plain);
    Calls whole = Decode(c.stream, {c.stream.size(), qvtest::kDriverChunk});
    EXPECT_EQ(whole.consumed, c.stream.size()) << "the damaged call takes all its input";
  }
}

TEST(Unmash, TruncatedStreamsGiveAPrefix) {
  const Bytes plain = qvtest::SampleText(20'000);
  const Bytes stream = Encode(plain).out;
  for (size_t cut : {size_t{1}, size_t{5}, size_t{288}, size_t{300}, size_t{3001}, stream.size() - 1}) {
    Calls run = Decode(Bytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut)));
    EXPECT_EQ(run.result, 1);
    ASSERT_LE(run.out.size(), plain.size());
    EXPECT_TRUE(std::equal(run.out.begin(), run.out.end(), plain.begin())) << "cut " << cut;
  }
}

TEST(Unmash, CorruptedStreamsEndWithinBounds) {
  const Bytes plain = Concat(qvtest::SampleText(30'000), qvtest::SampleBinary(30'000));
  const Bytes stream = Encode(plain).out;
  std::mt19937 rng(5);
  for (int trial = 0; trial < 60; ++trial) {
    Bytes bad = trial < 10 ? qvtest::SampleRandom(2000, trial + 1) : stream;
    for (int flips = 0; flips < 1 + trial % 5; ++flips) bad[rng() % bad.size()] ^= 1 << (rng() % 8);
    Calls run = Decode(bad, {700, 900, static_cast<uint32_t>(trial + 1)});
    EXPECT_EQ(run.result, 1) << "trial " << trial;
  }
}

// The stream is compress's with maxbits 10, less its three-byte header, so
// the peer reads ours once the header is put back, and we read its own.
TEST(Mash, AgreesWithCompressAtTenBits) {
  QV_REQUIRE_PEER(compress, "compress");
  qvtest::TempDir dir;
  const std::string header = "\x1f\x9d\x8a";
  const std::pair<const char*, Bytes> inputs[] = {
      {"text", qvtest::SampleText(300'000)},
      {"binary", qvtest::SampleBinary(200'000)},
      {"runs", Runs(200'000)},
  };
  for (const auto& [name, plain] : inputs) {
    SCOPED_TRACE(name);
    const Bytes ours = Encode(plain).out;
    qvtest::WriteFileBytes(dir / "ours.Z", Concat(Bytes(header.begin(), header.end()), ours));
    qvtest::WriteFileBytes(dir / "plain", plain);
    auto peer = qvtest::RunProcess({compress, "-d", "-c", "ours.Z"}, dir.path());
    ASSERT_EQ(peer.exitCode, 0) << peer.err;
    EXPECT_TRUE(Bytes(peer.out.begin(), peer.out.end()) == plain);

    peer = qvtest::RunProcess({compress, "-b", "10", "-c", "plain"}, dir.path());
    ASSERT_EQ(peer.exitCode, 0) << peer.err;
    ASSERT_EQ(peer.out.compare(0, 3, header), 0);
    const Bytes theirs(peer.out.begin() + 3, peer.out.end());
    Calls dec = Decode(theirs, {5000, 5000, 7});
    EXPECT_TRUE(dec.out == plain);
  }
}

}  // namespace
