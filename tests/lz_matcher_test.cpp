#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/lz_matcher.h"
#include "tests/reference_matcher.h"
#include "tests/support.h"

using namespace qv;

namespace {

struct Sizes {
  uint16_t positions, ahead, runDistance, runMax;
  uint8_t fill;
  bool enterBeforeSearch;  // method 6 enters p - 2 before the search, method 11 p after it
};

// Drives both matchers through the scan loop of a two-pass encoder and
// compares every search.
void ScanBoth(const Sizes& s, const qvtest::Bytes& data) {
  auto m = std::make_unique<QvMatcher>();
  const int n = s.positions;
  MatchInit(*m, s.positions, s.ahead, s.runDistance, s.runMax, s.fill,
            static_cast<uint16_t>(n - 2 * s.ahead));
  qvtest::ReferenceMatcher ref(s.positions, s.ahead, s.runDistance, s.runMax, s.fill);
  size_t next = 0;
  int p = n - s.ahead, wpos = 0;
  int lookahead = 0;
  for (; lookahead < s.ahead && next < data.size(); ++lookahead) {
    MatchPut(*m, static_cast<uint16_t>(p + lookahead), data[next]);
    ref.Put(p + lookahead, data[next++]);
  }
  // Both encoders enter positions one after another, in window order.
  auto enter = [&](int q) {
    ASSERT_EQ(m->enterPos, (q + n) % n);
    MatchEnter(*m);
    ref.Enter(q);
  };
  auto advance = [&](int count) {
    for (int k = 0; k < count; ++k) {
      ref.Remove(wpos);
      if (next < data.size()) {
        MatchPut(*m, static_cast<uint16_t>(wpos), data[next]);
        ref.Put(wpos, data[next++]);
      } else {
        --lookahead;
      }
      wpos = (wpos + 1) % n;
    }
  };
  for (int q = p - s.ahead; q <= p - 3; ++q) enter(q);
  if (!s.enterBeforeSearch) enter(p - 2), enter(p - 1);
  while (lookahead > 0) {
    if (s.enterBeforeSearch) enter(p - 2);
    uint16_t where = 0;
    int refWhere = 0;
    int len = MatchFind(*m, static_cast<uint16_t>(p), &where);
    int refLen = ref.Find(p, &refWhere);
    ASSERT_EQ(len, refLen) << "at byte " << next;
    if (len >= 3) {
      ASSERT_EQ(where, refWhere) << "at byte " << next;
    }
    if (!s.enterBeforeSearch) enter(p);
    if (len > lookahead) len = lookahead;
    if (len < 3) len = 1;
    advance(len);
    if (len >= 3) {
      const int first = s.enterBeforeSearch ? p - 1 : p + 1;
      const int last = s.enterBeforeSearch ? p + len - 3 : p + len - 1;
      for (int q = first; q <= last; ++q) enter(q);
    }
    p = (p + len) % n;
  }
}

TEST(Matcher, FindsTheLongestNewestMatchOfTheFullBucketWalk) {
  qvtest::Bytes mixed = qvtest::SampleText(30000, 3);
  const qvtest::Bytes bin = qvtest::SampleBinary(30000, 4);
  mixed.insert(mixed.end(), bin.begin(), bin.end());
  mixed.insert(mixed.end(), 300, 'a');
  for (int i = 0; i < 2000; ++i) mixed.push_back(static_cast<uint8_t>(i % 3 ? 'x' : "ab"[i % 2]));
  const qvtest::Bytes random = qvtest::SampleRandom(20000, 5);
  mixed.insert(mixed.end(), random.begin(), random.end());
  // Text again after more than 64 K positions of two byte values only: the
  // buckets of text last touched that long ago must read as empty.
  for (uint8_t b : qvtest::SampleRandom(70000, 6)) mixed.push_back(static_cast<uint8_t>(1 + (b & 1)));
  const qvtest::Bytes again = qvtest::SampleText(10000, 3);
  mixed.insert(mixed.end(), again.begin(), again.end());
  // One phrase with a counter in binary digits: long buckets of near
  // repeats that agree for more than 8 bytes but rarely reach the longest.
  for (int i = 0; i < 1500; ++i) {
    std::string line = "phrase ";
    for (int bit = 13; bit >= 0; --bit) line += static_cast<char>('0' + ((i >> bit) & 1));
    mixed.insert(mixed.end(), line.begin(), line.end());
    mixed.push_back('\n');
  }
  // Random bytes with "ABC" every 40 and a longer phrase at distances of 1,000
  // and 2,500 by turns: entries whose next one of the same 8 bytes is near,
  // and far.
  const qvtest::Bytes noise = qvtest::SampleRandom(60000, 7);
  for (size_t i = 0; i < noise.size(); ++i) {
    if (i % 3500 == 0 || i % 3500 == 1000) {
      for (char c : std::string("ABCDEFGHIJ")) mixed.push_back(static_cast<uint8_t>(c));
    } else if (i % 40 == 0) {
      for (char c : std::string("ABC")) mixed.push_back(static_cast<uint8_t>(c));
    }
    mixed.push_back(noise[i]);
  }
  const Sizes sizes[] = {{8251, 64, 2, 63, 0x00, true}, {8247, 60, 1, 60, 0x20, false}};
  for (const Sizes& s : sizes) {
    SCOPED_TRACE(s.positions);
    ScanBoth(s, mixed);
    ScanBoth(s, qvtest::Bytes(5, 0));
  }
}

}  // namespace
