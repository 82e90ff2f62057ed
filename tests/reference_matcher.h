// The buckets as the two-pass LZ encoders were first written: each one a
// chain from its oldest to its newest entry, walked in full, "at least as
// long" replacing. Slow and plain, for comparing the matcher's every answer.
#pragma once
#include <cstdint>
#include <vector>

namespace qvtest {

struct ReferenceMatcher {
  int n, ahead, runDistance, runMax;
  std::vector<uint8_t> window;
  std::vector<int> next, head, tail;

  // The arguments of MatchInit.
  ReferenceMatcher(int positions, int k, int rd, int rm, uint8_t fill)
      : n(positions), ahead(k), runDistance(rd), runMax(rm), window(positions + k, fill),
        next(positions, -1), head(4096, -1), tail(4096, -1) {}
  int Hash(int p) const { return ((window[p] * 4) ^ window[p + 1]) * 4 ^ window[p + 2]; }
  void Put(int p, uint8_t b) {
    window[p] = b;
    if (p < ahead) window[p + n] = b;
  }
  // Enters position p, taken round the window.
  void Enter(int p) {
    p = (p % n + n) % n;
    const int h = Hash(p);
    next[p] = -1;
    if (tail[h] < 0) head[h] = p; else next[tail[h]] = p;
    tail[h] = p;
  }
  void Remove(int p) {
    const int h = Hash(p);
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

}  // namespace qvtest
