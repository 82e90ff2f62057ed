// Method 10: the encoder against fields worked out by hand, the decoder
// against streams written code by code, round trips, chunking and damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/crc32.h"
#include "engine/codecs/scrunch_encoder.h"
#include "engine/codecs/scrunch_decoder.h"
#include "tests/codec_driver.h"
#include "tests/support.h"

using namespace qv;

namespace {

using qvtest::Bytes;

struct Field {
  uint32_t value;
  uint32_t bits;
};

Bytes Pack(const std::vector<Field>& fields) {
  Bytes out;
  uint32_t hold = 0, held = 0;
  for (const Field& f : fields) {
    hold |= f.value << held;
    held += f.bits;
    for (; held >= 8; held -= 8, hold >>= 8) out.push_back(static_cast<uint8_t>(hold));
  }
  if (held > 0) out.push_back(static_cast<uint8_t>(hold));
  return out;
}

// Without a seed, the chunks the entry drivers hand over; with one, input
// pieces and output room cut at random points.
Bytes Encode(const Bytes& data, uint32_t seed = 0) {
  const qvtest::ChunkSplit split = seed ? qvtest::ChunkSplit{700, 300, seed} : qvtest::ChunkSplit{};
  return qvtest::RunCodec(ScrunchWorkSize, ScrunchInit, ScrunchEncode, data, split, {3, false});
}

// Decodes until result 1; a stream that never ends fails the test.
Bytes Decode(const Bytes& stream, uint32_t seed = 0) {
  const qvtest::ChunkSplit split = seed ? qvtest::ChunkSplit{300, 400, seed} : qvtest::ChunkSplit{};
  return qvtest::RunCodec(UnscrunchWorkSize, UnscrunchInit, UnscrunchDecode, stream, split, {1, false});
}

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes Repeat(Bytes head, size_t n, uint8_t x) {
  head.insert(head.end(), n, x);
  return head;
}

// A stream written code by code, keeping the layout as the reader will:
// values are entries (positive), literals as NOT b, 0 the end.
class CodeWriter {
 public:
  void Code(int32_t cur) {
    if (mode_ == 0)
      fields_.push_back({static_cast<uint32_t>(cur + 256), size_});
    else if (cur >= 0)
      fields_.push_back({2u * static_cast<uint32_t>(cur) + 1, size_ + 1});
    else
      fields_.push_back({2u * static_cast<uint32_t>(~cur), 9});
    if (cur == 0 || codes_++ == 0) return;
    references_ += (cur > 0) - history_[codes_ % 500];
    history_[codes_ % 500] = cur > 0;
    unsigned mode = references_ >= 375 ? 0 : 1;
    if (mode != mode_) switches_++;
    mode_ = mode;
    if (top_ < 7935 && ++top_ >= (1u << size_) - (mode_ ? 0 : 256)) ++size_;
  }
  void Literals(const char* s) {
    while (*s) Code(~static_cast<int32_t>(static_cast<uint8_t>(*s++)));
  }
  Bytes Stream() const { return Pack(fields_); }
  uint32_t top() const { return top_; }
  unsigned mode() const { return mode_; }
  int switches() const { return switches_; }

 private:
  std::vector<Field> fields_;
  unsigned size_ = 1, mode_ = 1, top_ = 0, codes_ = 0, references_ = 0;
  int switches_ = 0;
  uint8_t history_[500] = {};
};

TEST(Scrunch, EncodesHandWorkedStreams) {
  const Bytes y300x = Repeat(Text("Y"), 300, 'X');
  struct Case {
    const char* what;
    Bytes data;
    std::vector<Field> fields;
  } cases[] = {
      {"empty: the end symbol alone", {}, {{1, 2}}},
      {"one byte", Text("A"), {{0x82, 9}, {1, 2}}},
      {"90h gets a 0 after it", {0x90}, {{0x120, 9}, {0, 9}, {1, 2}}},
      {"two 90h never form a run", {0x90, 0x90}, {{0x120, 9}, {0, 9}, {3, 2}, {1, 3}}},
      {"a code needs one symbol more", Text("ABAB"), {{0x82, 9}, {0x84, 9}, {3, 2}, {1, 3}}},
      {"a run of 3 stays", Text("AAA"), {{0x82, 9}, {0x82, 9}, {0x82, 9}, {1, 3}}},
      {"a run of 4 is coded", Text("AAAA"), {{0x82, 9}, {0x120, 9}, {0x08, 9}, {1, 3}}},
      // Y X 90h FFh X 90h 2Dh: the 256th X starts a run of 45.
      {"300 X after Y",
       y300x,
       {{0xB2, 9}, {0xB0, 9}, {0x120, 9}, {0x1FE, 9}, {5, 3}, {0x5A, 9}, {1, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = Pack(c.fields);
    EXPECT_EQ(Encode(c.data), stream);
    EXPECT_EQ(Decode(stream), c.data);
  }
  EXPECT_EQ(Encode({}), Bytes{0x01});
  EXPECT_EQ(Encode(Text("b")).size(), 2u);
  EXPECT_EQ(Encode(Bytes{0x90}).size(), 3u);
}

TEST(Scrunch, DecodesTheRunLengthStage) {
  struct Case {
    const char* what;
    Bytes literals;
    Bytes data;
  } cases[] = {
      {"90h 00h is one 90h", {'A', 0x90, 0x00, 'B'}, {'A', 0x90, 'B'}},
      {"90h 05h is four more copies", {'A', 0x90, 0x05}, Bytes(5, 'A')},
      {"90h 01h adds nothing", {'A', 0x90, 0x01}, Text("A")},
      {"90h 00h keeps the byte that runs repeat", {'A', 0x90, 0x00, 0x90, 0x03}, {'A', 0x90, 'A', 'A'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeWriter w;
    for (uint8_t b : c.literals) w.Code(~static_cast<int32_t>(b));
    w.Code(0);
    EXPECT_EQ(Decode(w.Stream()), c.data);
  }

  // An escape that ends one string takes its count from the next string:
  // entry 1 is A 90h and entry 2 is 90h 03h.
  CodeWriter w;
  w.Literals("A\x90\x03");
  w.Code(1);
  w.Code(2);
  w.Code(0);
  Bytes data(148, 'A');
  data.back() = 3;
  EXPECT_EQ(Decode(w.Stream()), data);
}

// Entries referenced at random, so that the share of references moves the
// layout back and forth; no 90h occurs, so the output is the strings.
TEST(Scrunch, DecoderFollowsTheLayoutSwitches) {
  std::mt19937 rng(5);
  CodeWriter w;
  std::vector<Bytes> strings(1);
  Bytes expected;
  int32_t prev = 0;
  const int referencePercent[] = {90, 10, 95, 5, 100};
  for (int phase : referencePercent) {
    for (int i = 0; i < 700; ++i) {
      int32_t cur;
      Bytes s;
      if (w.top() > 0 && static_cast<int>(rng() % 100) < phase) {
        cur = static_cast<int32_t>(1 + rng() % w.top());
        s = strings[cur];
      } else {
        uint8_t b = static_cast<uint8_t>('a' + rng() % 26);
        cur = ~static_cast<int32_t>(b);
        s = {b};
      }
      if (prev != 0) {
        Bytes entry = prev > 0 ? strings[prev] : Bytes{static_cast<uint8_t>(~prev)};
        entry.push_back(s[0]);
        strings.push_back(entry);
      }
      w.Code(cur);
      expected.insert(expected.end(), s.begin(), s.end());
      prev = cur;
    }
  }
  ASSERT_EQ(w.mode(), 0u);
  ASSERT_GE(w.switches(), 4);
  w.Code(0);
  Bytes stream = w.Stream();
  EXPECT_EQ(Decode(stream), expected);
  EXPECT_EQ(Decode(stream, 6), expected);
  // Bytes after the end code in the plain layout are ignored.
  stream.insert(stream.end(), {0xFF, 0x12, 0x34});
  EXPECT_EQ(Decode(stream), expected);
}

Bytes Mixed(size_t n) {
  Bytes data;
  for (uint32_t seed = 1; data.size() < n; ++seed) {
    Bytes part;
    switch (seed % 4) {
      case 0: part = qvtest::SampleText(40000, seed); break;
      case 1: part = qvtest::SampleBinary(30000, seed); break;
      case 2: part = qvtest::SampleRandom(9000, seed); break;
      default:
        for (uint32_t k = 1; k < 600; k += 37) part.insert(part.end(), k, static_cast<uint8_t>(k % 3 ? k : 0x90));
    }
    data.insert(data.end(), part.begin(), part.end());
  }
  return data;
}

TEST(Scrunch, RoundTrips) {
  Bytes runs;
  for (int b : {0x00, 0x41, 0x90, 0xFF})
    for (size_t n : {1, 2, 3, 4, 5, 254, 255, 256, 257, 258, 509, 510, 511, 600})
      runs = Repeat(Repeat(runs, n, static_cast<uint8_t>(b)), 1, 0x90);
  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {
      {"runs of every length class, of 90h too", runs},
      {"a run that opens the file", Repeat({}, 1000, 'Z')},
      {"text, mostly codes", qvtest::SampleText(200000)},
      {"random, mostly literals", qvtest::SampleRandom(60000)},
      {"all byte values", [] { Bytes b; for (int i = 0; i < 256 * 8; ++i) b.push_back(static_cast<uint8_t>(i * 7)); return b; }()},
      {"several hundred KB, the dictionary full", Mixed(600000)},
      {"long strings with a 90h deep inside", [] {
         const Bytes line = Text("GET /index.html HTTP/1.0 200 \x90\x90 1234\r\n");
         Bytes b;
         for (int i = 0; i < 3000; ++i) b.insert(b.end(), line.begin(), line.end() - i % 3);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = Encode(c.data);
    EXPECT_EQ(Decode(stream), c.data);
  }
}

TEST(Scrunch, AnySplitGivesTheSameStream) {
  const Bytes data = Mixed(300000);
  const Bytes stream = Encode(data);
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    EXPECT_EQ(Encode(data, seed), stream);
    EXPECT_EQ(Decode(stream, seed), data);
  }
  // Room for a few bytes at a time: nearly every string is cut and walked
  // again by the next call, long after the dictionary has filled.
  const Bytes text = qvtest::SampleText(400000, 4);
  EXPECT_EQ(qvtest::RunCodec(UnscrunchWorkSize, UnscrunchInit, UnscrunchDecode, Encode(text),
                             {3000, 7, 5}, {1, false}),
            text);
}

// The stream the encoder writes today, pinned by its CRC-32 and length: work
// on its speed must not change one byte of it.
TEST(Scrunch, StreamIsPinned) {
  const Bytes stream = Encode(qvtest::SampleVaried());
  EXPECT_EQ(stream.size(), 116335u);
  EXPECT_EQ(qvtest::Crc32Of(stream), 0x373B6BF7u);
}

// A slow, plain encoder to hold the fast one to:
// prefix and suffix tables with (prefix x 8 + byte) mod 4096 chains, the run
// stage with its two-slot queue, the replacement scan one code at a time.
// It counts what the input made happen, so a test can see it reached them.
struct Reference {
  int switches = 0, replacements = 0, fullTurns = 0;

  Bytes Encode(const Bytes& file) {
    Bytes out;
    uint32_t hold = 0, held = 0;
    auto send = [&](uint32_t value, uint32_t bits) {
      hold |= value << held;
      held += bits;
      for (; held >= 8; held -= 8, hold >>= 8) out.push_back(static_cast<uint8_t>(hold));
    };
    size_t pos = 0;
    int last = -1, queue[2] = {}, queued = 0;
    auto runStage = [&]() -> int {
      if (queued > 0) return queue[--queued];
      if (last == 0x90) {
        last = -1;
        return 0;
      }
      if (pos == file.size()) return -1;
      int b = file[pos++];
      if (b != last) return last = b;
      int x = b, count = 2, n;
      for (;;) {
        n = pos == file.size() ? -1 : file[pos++];
        if (n != x || count == 255) break;
        ++count;
      }
      last = n;
      queue[0] = n;
      if (count >= 4) {
        queue[1] = count;
        queued = 2;
        return 0x90;
      }
      queue[1] = x;
      queued = count == 3 ? 2 : 1;
      return x;
    };

    std::vector<uint16_t> heads(4096), links(7936);
    std::vector<int16_t> prefix(7936);
    std::vector<uint8_t> suffix(7936), ring(500);
    std::vector<int> age(7936);
    auto hash = [](int p, int b) { return static_cast<uint16_t>(p * 8 + b) % 4096; };
    uint32_t codeCount = 0, mode = 1, ringIndex = 0, width = 1, highest = 0, scan = 1, limit = 2;
    auto widthLimit = [&] { return static_cast<uint16_t>((1u << width) - (mode ? 0 : 256)); };

    if (file.empty()) {
      send(1, width + 1);
    } else {
      int c0 = file[pos++];
      last = c0;
      send(2u * c0, 9);
      int current = -(c0 + 1), previous, first;
      int next = runStage();
      while (next != -1) {
        previous = current;
        current = -(next + 1);
        first = next;
        for (;;) {
          next = runStage();
          if (next == -1) break;
          int found = 0;
          for (int k = heads[hash(current, next)]; k != 0; k = links[k])
            if (prefix[k] == current && suffix[k] == next) {
              found = k;
              break;
            }
          if (found == 0) break;
          current = found;
          age[found] = 4;
        }
        if (ring[ringIndex] == 1) --codeCount;
        ring[ringIndex] = current > 0;
        codeCount += current > 0;
        ringIndex = (ringIndex + 1) % 500;
        if (mode == 1)
          current > 0 ? send(2u * current + 1, width + 1) : send(2u * (-current - 1), 9);
        else
          current > 0 ? send(current + 256, width) : send(255 - (-current - 1), width);
        uint32_t newMode = codeCount < 375 ? 1 : 0;
        if (newMode != mode) {
          mode = newMode;
          limit = widthLimit();
          ++switches;
        }
        int code;
        if (highest < 7935) {
          code = ++highest;
          if (highest >= limit) {
            ++width;
            limit = widthLimit();
          }
        } else {
          ++replacements;
          uint32_t at = scan;
          int smallest = 257;
          code = 0;
          for (;;) {
            at = at == 7935 ? 1 : at + 1;
            if (age[at] < smallest) {
              code = static_cast<int>(at);
              smallest = age[at];
            }
            if (--age[at] == 0) break;
            if (at == scan) {
              ++fullTurns;
              break;
            }
          }
          scan = at;
          uint16_t* link = &heads[hash(prefix[code], suffix[code])];
          while (*link != code) link = &links[*link];
          *link = links[code];
        }
        prefix[code] = static_cast<int16_t>(previous);
        suffix[code] = static_cast<uint8_t>(first);
        age[code] = 2;
        uint16_t& head = heads[hash(previous, first)];
        links[code] = head;
        head = static_cast<uint16_t>(code);
      }
      mode == 1 ? send(1, width + 1) : send(256, width);
    }
    if (held > 0) out.push_back(static_cast<uint8_t>(hold));
    return out;
  }
};

// The fast encoder (its own chains, a scan eight ages at a time) against the
// plain one, on input that fills the dictionary, recycles codes for a long
// time and moves the layout back and forth.
TEST(Scrunch, EncoderMatchesThePlainEncoder) {
  Bytes cycles;
  for (int round = 0; round < 6; ++round) {
    for (const Bytes& part : {qvtest::SampleText(60000, 20 + round), qvtest::SampleRandom(15000, 30 + round),
                              qvtest::SampleBinary(30000, 40 + round)})
      cycles.insert(cycles.end(), part.begin(), part.end());
  }
  // Few distinct strings used over and over keep every age high: the scans
  // go all the way round.
  Bytes aged;
  std::mt19937 rng(9);
  while (aged.size() < 400000) aged.push_back(static_cast<uint8_t>('a' + rng() % 3));
  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {
      {"hand-worked streams and runs", Repeat(Text("Y\x90\x90" "AAAA"), 700, 'X')},
      {"varied", qvtest::SampleVaried()},
      {"mixed", Mixed(700000)},
      {"cycles of text, random and binary", cycles},
      {"three letters", aged},
  };
  Reference ref;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes expected = ref.Encode(c.data);
    EXPECT_EQ(Encode(c.data), expected);
    EXPECT_EQ(Decode(expected), c.data);
  }
  // Short files of runs of every length, of 90h too, ending anywhere.
  for (int round = 0; round < 1500; ++round) {
    Bytes data;
    const size_t size = rng() % 700;
    while (data.size() < size) data.insert(data.end(), rng() % 300 + 1, "\x90" "AB"[rng() % 3]);
    data.resize(size);
    SCOPED_TRACE(round);
    ASSERT_EQ(Encode(data, rng() | 1), ref.Encode(data));
  }
  EXPECT_GE(ref.switches, 20);
  EXPECT_GE(ref.replacements, 100000);
  EXPECT_GE(ref.fullTurns, 4);  // the first replacement of a stream is one
}

// Damage ends the stream after the output that came before it.
TEST(Scrunch, DamagedStreamsEnd) {
  struct Case {
    const char* what;
    void (*write)(CodeWriter&);
    Bytes data;
  } cases[] = {
      {"a code above top, flagged layout", [](CodeWriter& w) { w.Literals("AB"); w.Code(2); }, Text("AB")},
      {"a run before any byte", [](CodeWriter& w) { w.Literals("\x90\x05" "A"); }, {}},
      {"a run after 90h 00h alone", [](CodeWriter& w) { w.Literals("\x90"); w.Code(~0); w.Literals("\x90\x05"); }, {0x90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeWriter w;
    c.write(w);
    w.Literals("more");
    w.Code(0);
    EXPECT_EQ(Decode(w.Stream()), c.data);
  }

  // A code above top in the plain layout: references only, until it is in force.
  CodeWriter w;
  w.Literals("ab");
  while (w.mode() != 0) w.Code(static_cast<int32_t>(w.top()));
  CodeWriter cut = w;
  cut.Code(0);
  const Bytes before = Decode(cut.Stream());
  w.Code(static_cast<int32_t>(w.top() + 1));
  w.Literals("more");
  w.Code(0);
  EXPECT_EQ(Decode(w.Stream()), before);
}

// Each code names the newest entry, so entry i extends entry i - 2 and every
// entry is used when the dictionary fills. The first replacement's full turn
// then picks entry 2, an ancestor of the previous code, and gives it that
// code as its prefix: a chain that loops.
TEST(Scrunch, ChainThatLoopsEnds) {
  CodeWriter w;
  w.Literals("ab");
  while (w.top() < 7935) w.Code(static_cast<int32_t>(w.top()));
  w.Code(7935);
  CodeWriter cut = w;
  cut.Code(0);
  const Bytes before = Decode(cut.Stream());
  w.Code(2);
  w.Literals("more");
  w.Code(0);
  EXPECT_EQ(Decode(w.Stream()), before);
}

TEST(Scrunch, DecoderSurvivesGarbage) {
  std::mt19937 rng(11);
  const Bytes good = Encode(Mixed(120000));
  for (int round = 0; round < 60; ++round) {
    Bytes stream = round % 2 ? qvtest::SampleRandom(2000 + rng() % 20000, round) : good;
    if (round % 2 == 0)
      for (int flips = 0; flips < 4; ++flips) stream[rng() % stream.size()] ^= static_cast<uint8_t>(1 << rng() % 8);
    if (round % 3 == 0) stream.resize(rng() % stream.size());
    Decode(stream, rng() | 1);
  }
}

}  // namespace
