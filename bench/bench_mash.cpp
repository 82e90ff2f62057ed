// Method 12 against compress -b 10, which writes the same stream behind a
// three-byte header: encoder and decoder in the drivers' chunk sizes.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/benchutil.h"
#include "engine/codecs/mash_encoder.h"
#include "engine/codecs/mash_decoder.h"

using namespace qv;

using qvbench::Bytes;

namespace {

constexpr size_t kHalf = 32752;
constexpr int kRuns = 9;  // best of, for us and for the peer alike

// Appends to out, whose room is kept from run to run as a driver keeps its file.
void RunCodec(CodecWorkSize size, CodecInit init, CodecChunk chunk, const Bytes& in, Bytes& out) {
  std::vector<uint8_t> work(size());
  init(work.data());
  out.clear();
  std::vector<uint8_t> half(kHalf);
  size_t at = 0;
  for (;;) {
    uint32_t inCount = static_cast<uint32_t>(std::min(kHalf, in.size() - at));
    uint32_t outCount = kHalf;
    int final = at + inCount == in.size();
    int done = chunk(in.data() + at, 0, inCount, half.data(), 0, outCount, work.data(), final);
    at += inCount;
    out.insert(out.end(), half.begin(), half.begin() + outCount);
    if (done) return;
  }
}

void Measure(const char* name, const Bytes& plain) {
  const std::string file = std::string(name) + ".dat";
  qvbench::WriteFile(file, plain);
  Bytes stream;
  double enc = qvbench::BestSeconds([&] { RunCodec(MashWorkSize, MashInit, MashEncode, plain, stream); }, kRuns);
  Bytes back;
  double dec = qvbench::BestSeconds([&] { RunCodec(UnmashWorkSize, UnmashInit, UnmashDecode, stream, back); }, kRuns);
  if (back != plain) std::printf("%s: round trip FAILED\n", name);

  double peerEnc = -1, peerDec = -1;
  if (qvbench::HaveCommand("compress")) {
    peerEnc = qvbench::CommandSeconds("compress -b 10 -c " + file + " > " + file + ".Z", kRuns);
    peerDec = qvbench::CommandSeconds("compress -d -c " + file + ".Z > /dev/null", kRuns);
  }
  const std::string what = std::string("mash ") + name;
  qvbench::Row(what + " encode", qvbench::MBps(plain.size(), enc), "compress -b 10",
               qvbench::MBps(plain.size(), peerEnc));
  qvbench::Row(what + " decode", qvbench::MBps(plain.size(), dec), "compress -d",
               qvbench::MBps(plain.size(), peerDec));
  // compress clears only when its ratio falls, so on steady data it keeps a
  // full dictionary and sends fewer codes than this format, which clears when full.
  std::error_code error;
  const auto peerSize = std::filesystem::file_size(file + ".Z", error);
  std::printf("%-40s %9zu -> %zu bytes (%.1f%%), compress -b 10: %lld\n", (what + " size").c_str(),
              plain.size(), stream.size(),
              100.0 * static_cast<double>(stream.size()) / static_cast<double>(plain.size()),
              error ? -1LL : static_cast<long long>(peerSize));
}

}  // namespace

int main() {
  Measure("text", qvbench::BenchText(8 << 20));
  Measure("binary", qvbench::BenchBinary(8 << 20));
}
