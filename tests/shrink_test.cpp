// Method 1: the Shrink encoder and the Unshrink decoder, alone and against real peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "engine/crc32.h"
#include "engine/codecs/shrink_encoder.h"
#include "engine/codecs/shrink_decoder.h"
#include "tests/codec_driver.h"
#include "tests/support.h"
#include "tests/zipwrap.h"

using namespace qv;

using qvtest::Bytes;

namespace {

constexpr size_t kChunk = 32752;

Bytes Shrink(const Bytes& data, size_t inPiece = kChunk, size_t room = kChunk) {
  return qvtest::RunCodec(ShrinkWorkSize, ShrinkInit, ShrinkEncode, data, {inPiece, room}, {7, false});
}

Bytes Unshrink(const Bytes& stream, size_t inPiece = kChunk, size_t room = kChunk) {
  return qvtest::RunCodec(UnshrinkWorkSize, UnshrinkInit, UnshrinkDecode, stream, {inPiece, room}, {1, false});
}

// The control codes of a stream, read with the widths they set.
struct Controls {
  int widenings = 0;
  int clearings = 0;
  bool widenedEarly = false;  // a code after 256,1 that would have fitted the old width
  std::vector<uint16_t> codes;
};

Controls ScanControls(const Bytes& stream) {
  Controls c;
  uint32_t width = 9, hold = 0, bits = 0;
  size_t pos = 0;
  bool escape = false, checkNext = false;
  for (;;) {
    while (bits < width && pos < stream.size()) {
      hold |= static_cast<uint32_t>(stream[pos++]) << bits;
      bits += 8;
    }
    if (bits < width) return c;
    uint16_t code = hold & ((1u << width) - 1);
    hold >>= width;
    bits -= width;
    c.codes.push_back(code);
    if (escape) {
      escape = false;
      if (code == 1) {
        ++c.widenings;
        ++width;
        checkNext = true;
      } else {
        ++c.clearings;
      }
    } else if (code == 256) {
      escape = true;
    } else if (checkNext) {
      checkNext = false;
      if (code < (1u << (width - 1))) c.widenedEarly = true;
    }
  }
}

// Packs codes LSB first, widening after every 256,1 as a stream does.
Bytes PackCodes(const std::vector<uint16_t>& codes) {
  Bytes out;
  uint32_t width = 9, hold = 0, bits = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    hold |= static_cast<uint32_t>(codes[i]) << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(hold));
      hold >>= 8;
      bits -= 8;
    }
    if (i > 0 && codes[i - 1] == 256 && codes[i] == 1 && width < 13) ++width;
  }
  if (bits > 0) out.push_back(static_cast<uint8_t>(hold));
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Runs(size_t n) {
  Bytes out;
  std::mt19937 rng(3);
  while (out.size() < n) out.insert(out.end(), 1 + rng() % 3000, static_cast<uint8_t>(rng() % 4));
  out.resize(n);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Right after the partial clearing the encoder gives the lowest freed code
// (257) the string "code 258 just sent + 4" and then reuses 258, the next
// freed one, for "4 4"; the input goes on 4 4 4 at once, so it sends 257,
// whose chain passes through 258 before the decoder has filled 258.
Bytes ChainThroughHead() {
  std::mt19937 rng(1);
  Bytes data = {1, 2, 3};  // 257 = 1 2 and 258 = 2 3, leaves to the end
  for (int i = 0; i < 8466; ++i) data.push_back(static_cast<uint8_t>(16 + rng() % 240));
  for (uint8_t b : {2, 3, 4, 4, 4, 4, 5}) data.push_back(b);
  return data;
}

struct Sample {
  const char* name;
  Bytes data;
};

std::vector<Sample> Samples() {
  return {
      {"empty", {}},
      {"one byte", {'A'}},
      {"text", qvtest::SampleText(20000)},
      {"binary", qvtest::SampleBinary(150000)},
      {"runs", Runs(200000)},
      {"random", qvtest::SampleRandom(40000)},
      {"text and random", Concat({qvtest::SampleText(50000, 2), qvtest::SampleRandom(30000, 2),
                                  qvtest::SampleText(50000, 3)})},
      {"chain through the head", ChainThroughHead()},
  };
}

Bytes FixtureEntry(uint32_t* crc, uint32_t* size) {
  Bytes zip = qvtest::ReadFileBytes(std::string(QV_FIXTURE_DIR) + "/period-zip/SHRINK.ZIP");
  auto at16 = [&](size_t i) -> uint32_t { return zip[i] | zip[i + 1] << 8; };
  auto at32 = [&](size_t i) { return at16(i) | at16(i + 2) << 16; };
  EXPECT_EQ(at32(0), 0x04034b50u);
  EXPECT_EQ(at16(8), 1u);
  *crc = at32(14);
  *size = at32(22);
  size_t start = 30 + at16(26) + at16(28);
  return Bytes(zip.begin() + start, zip.begin() + start + at32(18));
}

}  // namespace

TEST(Shrink, WorkSizes) {
  EXPECT_EQ(ShrinkWorkSize(), 49170u);
  EXPECT_EQ(UnshrinkWorkSize(), 32792u);
}

TEST(Shrink, PeriodArchiveBothWays) {
  uint32_t crc, size;
  Bytes stream = FixtureEntry(&crc, &size);
  ASSERT_EQ(stream.size(), 709u);
  Bytes text = Unshrink(stream);
  EXPECT_EQ(text.size(), size);
  EXPECT_EQ(qvtest::Crc32Of(text), 0x22957A6Eu);
  EXPECT_EQ(crc, 0x22957A6Eu);
  EXPECT_EQ(Shrink(text), stream);
}

TEST(Shrink, SmallStreams) {
  EXPECT_TRUE(Shrink({}).empty());
  EXPECT_EQ(Shrink({'A'}), (Bytes{0x41, 0x00}));
  EXPECT_EQ(Shrink(Text("AB")), PackCodes({'A', 'B'}));
  // "ABABABA": A B 257(AB) 259(ABA, the code not yet known to the decoder)
  EXPECT_EQ(Shrink(Text("ABABABA")), PackCodes({'A', 'B', 257, 259}));
  EXPECT_EQ(Unshrink(PackCodes({'A', 'B', 257, 259})), Text("ABABABA"));
}

TEST(Shrink, RoundTrips) {
  for (const Sample& s : Samples()) {
    Bytes stream = Shrink(s.data);
    EXPECT_EQ(Unshrink(stream), s.data) << s.name;
    Controls c = ScanControls(stream);
    EXPECT_FALSE(c.widenedEarly) << s.name;
    EXPECT_LE(c.widenings, 4) << s.name;
  }
}

TEST(Shrink, LargeInputReachesThirteenBitsAndClearsOften) {
  Bytes data = Concat({qvtest::SampleText(2000000), qvtest::SampleBinary(1000000), Runs(500000)});
  Bytes stream = Shrink(data);
  Controls c = ScanControls(stream);
  EXPECT_EQ(c.widenings, 4);
  EXPECT_FALSE(c.widenedEarly);
  EXPECT_GE(c.clearings, 5);
  EXPECT_LT(stream.size(), data.size() / 2);
  EXPECT_EQ(Unshrink(stream), data);
}

// The clearing follows every code, the last one too, so a table that is full
// as the input ends gives a stream ending in 256, 2.
TEST(Shrink, TableFullAtTheEnd) {
  Bytes data = qvtest::SampleRandom(20000, 5);
  Bytes stream = Shrink(data);
  Controls c = ScanControls(stream);
  ASSERT_GE(c.clearings, 1);
  // The bytes before the first clearing: decode up to the byte that ends its pair.
  size_t bit = 0, width = 9, i = 0;
  for (; !(i >= 2 && c.codes[i - 2] == 256 && c.codes[i - 1] == 2); ++i) {
    bit += width;
    if (i > 0 && c.codes[i - 1] == 256 && c.codes[i] == 1) ++width;
  }
  size_t n = Unshrink(Bytes(stream.begin(), stream.begin() + (bit + 7) / 8)).size();
  Bytes head(data.begin(), data.begin() + n);
  Controls h = ScanControls(Shrink(head));
  ASSERT_GE(h.codes.size(), 2u);
  EXPECT_EQ(h.codes[h.codes.size() - 2], 256);
  EXPECT_EQ(h.codes.back(), 2);
  EXPECT_EQ(Unshrink(Shrink(head)), head);
}

// The stream that the decoder's chain rule is for, as the encoder sends it.
TEST(Shrink, ChainThroughTheHead) {
  Bytes data = ChainThroughHead();
  Bytes stream = Shrink(data);
  std::vector<uint16_t> codes = ScanControls(stream).codes;
  ASSERT_GE(codes.size(), 6u);
  EXPECT_EQ(std::vector<uint16_t>(codes.end() - 6, codes.end()), (std::vector<uint16_t>{258, 256, 2, 4, 257, 5}));
  EXPECT_EQ(Unshrink(stream), data);
}

// The stream the encoder writes today, pinned by its CRC-32 and length: work
// on its speed must not change one byte of it.
TEST(Shrink, StreamIsPinned) {
  const Bytes stream = Shrink(qvtest::SampleVaried());
  EXPECT_EQ(stream.size(), 150785u);
  EXPECT_EQ(qvtest::Crc32Of(stream), 0xC7F23692u);
}

// A slow, plain encoder to hold the fast one to:
// (prefix x 8 + byte) mod 4096 chains that match on prefix and suffix, the
// clearing by mark bits, the entry the end adds.
Bytes ReferenceShrink(const Bytes& data, int* clearings) {
  constexpr int kMark = 0x8000;
  std::vector<int> heads(4096), links(8192), prefix(8193), suffix(8192);
  for (int k = 256; k < 8192; ++k) prefix[k] = k + 1;
  for (int k = 0; k < 256; ++k) suffix[k] = k;
  int width = 9, limit = 512, head = 257;
  Bytes out;
  uint32_t hold = 0, held = 0;
  auto send = [&](uint32_t code) {
    hold |= code << held;
    held += width;
    for (; held >= 8; held -= 8, hold >>= 8) out.push_back(static_cast<uint8_t>(hold));
  };
  auto chain = [&](int code, int hash) {
    links[code] = heads[hash];
    heads[hash] = code;
  };
  size_t pos = 0;
  int next = pos < data.size() ? data[pos++] : -1;
  while (next != -1) {
    int current = next;
    for (;;) {
      next = pos < data.size() ? data[pos++] : -1;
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
    while (current >= limit) {
      send(256);
      send(1);
      limit = 1 << ++width;
    }
    send(static_cast<uint32_t>(current));
    if (head == 8192) {
      ++*clearings;
      for (int k = 257; k < 8192; ++k) prefix[k] |= kMark;
      for (int k = 8191; k >= 257; --k) prefix[prefix[k] & ~kMark] &= ~kMark;
      std::fill(heads.begin(), heads.end(), 0);
      for (int k = 8191; k >= 257; --k) {
        if (prefix[k] & kMark) {
          prefix[k] = head;
          head = k;
        } else {
          chain(k, (prefix[k] * 8 + suffix[k]) % 4096);
        }
      }
      send(256);
      send(2);
    }
    int code = head;
    head = prefix[code];
    prefix[code] = current;
    suffix[code] = next & 0xFF;
    chain(code, (current * 8 + static_cast<uint16_t>(next)) % 4096);
  }
  if (held > 0) out.push_back(static_cast<uint8_t>(hold));
  return out;
}

// The fast encoder (another hash, chains that move a found string to the
// front, the end's entry left out) against the plain one, through many
// clearings and each kind of input.
TEST(Shrink, EncoderMatchesThePlainEncoder) {
  int clearings = 0;
  std::vector<Sample> samples = Samples();
  samples.push_back({"varied", qvtest::SampleVaried()});
  samples.push_back({"large", Concat({qvtest::SampleText(600000, 7), qvtest::SampleBinary(300000, 7), Runs(200000),
                                      qvtest::SampleRandom(100000, 7), qvtest::SampleText(300000, 8)})});
  for (const Sample& s : samples) EXPECT_EQ(Shrink(s.data), ReferenceShrink(s.data, &clearings)) << s.name;
  EXPECT_GE(clearings, 10);
  // Short files, the table full as they end among them.
  std::mt19937 rng(4);
  for (int round = 0; round < 300; ++round) {
    Bytes data = qvtest::SampleRandom(9000 + rng() % 3000, round);
    data.resize(data.size() - rng() % 50);
    ASSERT_EQ(Shrink(data, 1 + rng() % 5000, 7 + rng() % 100), ReferenceShrink(data, &clearings)) << round;
  }
}

// The driver's work area comes from the heap: set-up must leave nothing of
// what it held (filler, or the whole state of the entry before) to be read.
TEST(Shrink, EncoderIgnoresWhatTheWorkAreaHeld) {
  Bytes data = Concat({qvtest::SampleText(200000, 9), qvtest::SampleBinary(100000, 9)});
  Bytes whole = Shrink(data);
  ASSERT_GE(ScanControls(whole).clearings, 2);
  std::vector<uint8_t> work(ShrinkWorkSize(), 0xA5);
  for (const char* before : {"filler", "the last stream"}) {
    ShrinkInit(work.data());
    EXPECT_EQ(qvtest::DriveChunks(ShrinkEncode, work.data(), data, {}, {7, false}), whole) << before;
  }
}

TEST(Shrink, EncoderSplitsGiveTheSameStream) {
  Bytes data = Concat({qvtest::SampleText(30000), qvtest::SampleRandom(5000), qvtest::SampleBinary(20000),
                       qvtest::SampleText(20000, 4)});
  Bytes whole = Shrink(data);
  ASSERT_GE(ScanControls(whole).clearings, 2);
  for (size_t in : {size_t{1}, size_t{2}, size_t{7}, size_t{1000}, kChunk})
    for (size_t room : {size_t{7}, size_t{8}, size_t{9}, size_t{64}, kChunk})
      EXPECT_EQ(Shrink(data, in, room), whole) << "input " << in << " room " << room;
}

TEST(Shrink, DecoderSplitsGiveTheSameBytes) {
  Bytes data = Concat({qvtest::SampleText(30000), qvtest::SampleRandom(5000), Runs(60000),
                       ChainThroughHead()});
  Bytes stream = Shrink(data);
  ASSERT_GE(ScanControls(stream).clearings, 2);
  for (size_t in : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}, kChunk})
    for (size_t room : {size_t{1}, size_t{2}, size_t{5}, size_t{100}, kChunk})
      EXPECT_EQ(Unshrink(stream, in, room), data) << "input " << in << " room " << room;
}

// Streams made by hand for what the decoder must accept and refuse.
TEST(Shrink, DecoderRules) {
  struct Case {
    const char* what;
    std::vector<uint16_t> codes;
    std::string out;
  };
  const Case cases[] = {
      // after the clearing, 257 = 258 + 'x' and 258 = "x" + 'x': 257 is sent
      // while 258 is the free-list head
      {"chain through the head", {'a', 'b', 'c', 258, 256, 2, 'x', 257}, "abcbcxxxx"},
      {"any value but 1 clears", {'a', 'b', 'c', 258, 256, 3, 'x', 257}, "abcbcxxxx"},
      {"free entry in a chain", {'a', 'b', 'c', 'd', 259, 256, 2, 'x', 257, 'y'}, "abcdcdx"},
      {"code above the head", {'a', 'b', 300, 'c'}, "ab"},
      {"first code not a byte", {257, 'a'}, ""},
      {"chain that loops", {'a', 'b', 257, 256, 2, 'x', 257, 'y'}, "ababx"},
      {"widening stops at 13 bits",
       {'a', 256, 1, 256, 1, 256, 1, 256, 1, 256, 1, 'b', 257},
       "abab"},
      {"clearing before any code", {256, 2, 'a', 'b', 257}, "abab"},
  };
  for (const Case& c : cases) {
    Bytes stream = PackCodes(c.codes);
    EXPECT_EQ(Unshrink(stream), Text(c.out)) << c.what;
    EXPECT_EQ(Unshrink(stream, 1, 1), Text(c.out)) << c.what;
  }
}

TEST(Shrink, DecoderTakesAllInputOnInvalidData) {
  Bytes stream = PackCodes({'a', 'b', 300, 'c', 'd', 'e', 'f'});
  std::vector<uint8_t> work(UnshrinkWorkSize());
  UnshrinkInit(work.data());
  uint8_t out[64];
  uint32_t inCount = static_cast<uint32_t>(stream.size()), outCount = sizeof out;
  EXPECT_EQ(UnshrinkDecode(stream.data(), 0, inCount, out, 0, outCount, work.data(), 0), 1);
  EXPECT_EQ(inCount, stream.size());
  EXPECT_EQ(outCount, 2u);
}

TEST(Shrink, DamagedStreamsEndCleanly) {
  Bytes data = Concat({qvtest::SampleText(40000), qvtest::SampleBinary(20000)});
  Bytes stream = Shrink(data);
  // Cut short: what comes out is the start of the original.
  for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 3) {
    Bytes part = Unshrink(Bytes(stream.begin(), stream.begin() + cut));
    ASSERT_LE(part.size(), data.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin())) << "cut at " << cut;
  }
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    Bytes bad = stream;
    for (int flips = 1 + round % 8; flips > 0; --flips) bad[rng() % bad.size()] ^= 1u << (rng() % 8);
    Unshrink(bad, 1 + rng() % 5000, 1 + rng() % 5000);
    Unshrink(qvtest::SampleRandom(1 + rng() % 20000, round), 1 + rng() % 5000, 1 + rng() % 5000);
  }
}

// Real peers. 7zz is the authority on every input; unzip 6.0 goes wrong after
// a clearing that leaves codes in use at the top of the table (runs), so it
// judges only text and text with random data.
TEST(Shrink, PeersAcceptTheStreams) {
  QV_REQUIRE_PEER(sevenZip, "7zz");
  std::string unzip = qvtest::FindPeer("unzip");
  qvtest::TempDir dir;
  for (const Sample& s : Samples()) {
    std::string name = std::string(s.name);
    std::replace(name.begin(), name.end(), ' ', '_');
    qvtest::ZipWrapEntry e{name + ".bin", 1, 0, qvtest::Crc32Of(s.data), static_cast<uint32_t>(s.data.size()),
                           Shrink(s.data)};
    qvtest::WriteFileBytes(dir / "t.zip", qvtest::ZipWrap({e}));
    auto test = qvtest::RunProcess({sevenZip, "t", "t.zip"}, dir.path());
    EXPECT_EQ(test.exitCode, 0) << s.name << "\n" << test.out << test.err;
    auto extract = qvtest::RunProcess({sevenZip, "x", "-so", "t.zip"}, dir.path());
    EXPECT_TRUE(extract.out == std::string(s.data.begin(), s.data.end())) << s.name;
    bool unzipJudges = name.rfind("text", 0) == 0 || name == "one_byte" || name == "empty";
    if (unzip.empty() || !unzipJudges) continue;
    auto check = qvtest::RunProcess({unzip, "-t", "t.zip"}, dir.path());
    EXPECT_EQ(check.exitCode, 0) << s.name << "\n" << check.out << check.err;
    auto pipe = qvtest::RunProcess({unzip, "-p", "t.zip"}, dir.path());
    EXPECT_TRUE(pipe.out == std::string(s.data.begin(), s.data.end())) << s.name;
  }
  if (unzip.empty()) GTEST_SKIP() << "peer 'unzip' is not installed; 7zz alone judged";
}
