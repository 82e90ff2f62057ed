// Timing helpers the benchmarks share: wall time of a callable or of a peer command,
// sample inputs, and one printed row per figure.
#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace qvbench {

using Bytes = std::vector<uint8_t>;

// Best of several runs, in seconds.
template <class F>
double BestSeconds(F&& f, int runs = 5) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

// Best wall time of a shell command, in seconds; negative when it fails.
inline double CommandSeconds(const std::string& command, int runs = 5) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

inline bool HaveCommand(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The first n bytes of the file the environment variable names, when it has
// that many; bench/run.sh names its real inputs so.
inline bool FromInput(const char* variable, size_t n, Bytes& out) {
  const char* path = std::getenv(variable);
  if (!path) return false;
  std::ifstream in(path, std::ios::binary);
  out.resize(n);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount()) == n;
}

// Text: run.sh's headers; run alone, a generated stand-in drawn from 25 words,
// which keeps an LZW dictionary small and flatters the LZW methods.
inline Bytes BenchText(size_t n) {
  Bytes real;
  if (FromInput("QV_BENCH_TEXT", n, real)) return real;
  static const char* const words[] = {"the ", "archive ", "of ", "DOS ", "files ", "and ", "a ",
                                      "compressed ", "entry ", "is ", "written ", "to ", "disk. ",
                                      "Every ", "table ", "code ", "\r\n", "method ", "in ", "1990 ",
                                      "program ", "memory ", "segment ", "window ", "buffer "};
  std::mt19937 rng(7);
  Bytes out;
  while (out.size() < n) {
    const char* w = words[rng() % (sizeof words / sizeof *words)];
    for (const char* p = w; *p && out.size() < n; ++p) out.push_back(static_cast<uint8_t>(*p));
  }
  return out;
}

inline Bytes BenchBinary(size_t n) {
  Bytes real;
  if (FromInput("QV_BENCH_BINARY", n, real)) return real;
  // The machine's own programs are real binary data; fall back to a generator.
  std::ifstream in("/usr/bin/cmake", std::ios::binary);
  Bytes out(n);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  if (static_cast<size_t>(in.gcount()) == n) return out;
  std::mt19937 rng(9);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((rng() % 7 == 0) ? rng() : i % 61);
  return out;
}

inline void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline double MBps(size_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

// One figure: what, ours in MB/s, the peer's in MB/s, and our speed as a ratio of the peer's.
inline void Row(const std::string& what, double ours, const std::string& peer, double theirs) {
  if (theirs > 0)
    std::printf("%-40s %9.1f MB/s   %-22s %9.1f MB/s   ratio %5.2f\n", what.c_str(), ours,
                peer.c_str(), theirs, ours / theirs);
  else
    std::printf("%-40s %9.1f MB/s   %-22s %14s\n", what.c_str(), ours, peer.c_str(), "(missing)");
}

}  // namespace qvbench
