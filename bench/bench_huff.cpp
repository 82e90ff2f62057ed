// Method 11 (Huffed): both encoder passes against gzip -6, the decoder against
// gzip -d on gzip's own output of the same file.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "engine/codecs/huff_encoder.h"
#include "engine/codecs/huff_decoder.h"

using namespace qv;

namespace {

using qvbench::Bytes;

// Times the two-pass encoder and the decoder on data held in memory, and gzip through shell
// commands on a file with the same content. Measure writes that file, runs Compress and
// Decompress, checks that the round trip restores the input, and prints speed and size rows. Both
// go through Drive, which offers a codec successive slices and gathers its output until it returns
// 1.
constexpr size_t kChunk = 32752;  // the drivers' chunk size

// Runs one chunk call over all of in the way the drivers do, in chunks.
Bytes Drive(CodecChunk chunk, uint8_t* work, const Bytes& in) {
  Bytes out;
  out.reserve(in.size() / 2);
  std::vector<uint8_t> room(kChunk);
  size_t at = 0;
  for (;;) {
    const size_t avail = std::min(kChunk, in.size() - at);
    // Both counts go in as limits and come back as bytes taken and bytes written. Input the codec
    // did not take is offered again on the next turn.
    uint32_t inCount = static_cast<uint32_t>(avail), outCount = kChunk;
    const int final = at + avail == in.size();
    const int r = chunk(in.data() + at, 0, inCount, room.data(), 0, outCount, work, final);
    out.insert(out.end(), room.begin(), room.begin() + outCount);
    at += inCount;
    if (r == 1) return out;
  }
}

Bytes Compress(const Bytes& file) {
  std::vector<uint8_t> work(HuffWorkSize());
  HuffInit(work.data());
  // The scan must cover the whole file before encoding starts: the passes share one work area, and
  // HuffEncode reads the scan's output instead of the file.
  const Bytes tokens = Drive(HuffScan, work.data(), file);
  return Drive(HuffEncode, work.data(), tokens);
}

Bytes Decompress(const Bytes& data) {
  std::vector<uint8_t> work(UnhuffWorkSize());
  UnhuffInit(work.data());
  return Drive(UnhuffDecode, work.data(), data);
}

void Measure(const std::string& name, const Bytes& file) {
  const std::string path = "huff_" + name + ".bin";
  qvbench::WriteFile(path, file);
  Bytes data;
  const double encode = qvbench::BestSeconds([&] { data = Compress(file); });
  Bytes back;
  const double decode = qvbench::BestSeconds([&] { back = Decompress(data); });
  if (back != file) std::printf("%s: round trip FAILED\n", name.c_str());

  // The .gz file this command leaves is the input of the gzip -d run below.
  const double gzip = qvbench::CommandSeconds("gzip -6 -c " + path + " > " + path + ".gz");
  const double gunzip = qvbench::CommandSeconds("gzip -d -c " + path + ".gz > /dev/null");
  qvbench::Row("huff encode " + name, qvbench::MBps(file.size(), encode), "gzip -6",
               qvbench::MBps(file.size(), gzip));
  qvbench::Row("huff decode " + name, qvbench::MBps(file.size(), decode), "gzip -d",
               qvbench::MBps(file.size(), gunzip));
  std::printf("%-40s %9zu bytes -> %zu (%.1f%%)\n", ("huff size " + name).c_str(), file.size(),
              data.size(), 100.0 * data.size() / file.size());
}

}  // namespace

int main() {
  Measure("text", qvbench::BenchText(8 << 20));
  Measure("binary", qvbench::BenchBinary(8 << 20));
  return 0;
}
