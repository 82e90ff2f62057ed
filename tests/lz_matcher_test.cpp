#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/lz_matcher.h"
#include "tests/support.h"

namespace {

// The buckets as the format's encoders keep them: each one a chain from its
// oldest to its newest entry, walked in full, "at least as long" replacing.
struct ReferenceMatcher {
  int n, ahead, runDistance, runMax;
  std::vector<uint8_t> window;
  std::vector<int> next, head, tail;

  ReferenceMatcher(int positions, int k, int rd, int rm, uint8_t fill)
      : n(positions), ahead(k), runDistance(rd), runMax(rm), window(positions + k, fill),
        next(positions, -1), head(4096, -1), tail(4096, -1) {}
  int Hash(int p) const { return ((window[p] * 4) ^ window[p + 1]) * 4 ^ window[p + 2]; }
  void Put(int p, uint8_t b) {
    window[p] = b;
    if (p < ahead) window[p + n] = b;
  }
  void Enter(int p) {
    int h = Hash(p);
    next[p] = -1;
    if (tail[h] < 0) head[h] = p; else next[tail[h]] = p;
    tail[h] = p;
  }
  void Remove(int p) {
    int h = Hash(p);
    if (head[h] != p) return;
    head[h] = next[p];
    if (head[h] < 0) tail[h] = -1;
  }
  int Find(int p, int* where) const {
    const uint8_t b0 = window[p];
    if (b0 == window[p + 1] && b0 == window[p + 2]) {
      bool behind = true, continues = true;
      for (int k = 1; k <= runDistance; ++k) behind = behind && window[(p - k + n) % n] == b0;
      for (int k = 3; k < 3 + runDistance; ++k) continues = continues && window[p + k] == b0;
      if (behind) {
        int len = 0;
        while (len < runMax && window[p + len] == b0) ++len;
        *where = (p - runDistance + n) % n;
        return len;
      }
      if (continues) return 1;
    }
    int best = 0;
    for (int q = head[Hash(p)]; q >= 0; q = next[q]) {
      if (window[q] != b0 || window[q + 1] != window[p + 1] || window[q + 2] != window[p + 2]) continue;
      int len = 0;
      while (len < ahead && window[q + len] == window[p + len]) ++len;
      if (len >= best) best = len, *where = q;
    }
    return best ? best : 1;
  }
};

struct Sizes {
  uint16_t positions, ahead, runDistance, runMax;
  uint8_t fill;
  bool enterBeforeSearch;  // method 6 enters p - 2 before the search, method 11 p after it
};

// Drives both matchers through the scan loop of a two-pass encoder and
// compares every search.
void ScanBoth(const Sizes& s, const qvtest::Bytes& data) {
  auto m = std::make_unique<QvMatcher>();
  MatchInit(*m, s.positions, s.ahead, s.runDistance, s.runMax, s.fill);
  ReferenceMatcher ref(s.positions, s.ahead, s.runDistance, s.runMax, s.fill);
  const int n = s.positions;
  size_t next = 0;
  int p = n - s.ahead, wpos = 0;
  int lookahead = 0;
  for (; lookahead < s.ahead && next < data.size(); ++lookahead) {
    MatchPut(*m, static_cast<uint16_t>(p + lookahead), data[next]);
    ref.Put(p + lookahead, data[next++]);
  }
  auto enter = [&](int q) {
    q = (q + n) % n;
    MatchEnter(*m, static_cast<uint16_t>(q));
    ref.Enter(q);
  };
  auto advance = [&](int count) {
    for (int k = 0; k < count; ++k) {
      MatchRemove(*m, static_cast<uint16_t>(wpos));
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
  const Sizes sizes[] = {{8251, 64, 2, 63, 0x00, true}, {8247, 60, 1, 60, 0x20, false}};
  for (const Sizes& s : sizes) {
    SCOPED_TRACE(s.positions);
    ScanBoth(s, mixed);
    ScanBoth(s, qvtest::Bytes(5, 0));
  }
}

}  // namespace
