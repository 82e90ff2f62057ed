// Method 1 throughput: our encoder against compress -b 13 (LZW of the same family) and
// our decoder against unzip -p on the same Shrunk entry, on text and on binary.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/benchutil.h"
#include "engine/crc32.h"
#include "engine/codecs/shrink_encoder.h"
#include "engine/codecs/shrink_decoder.h"
#include "tests/zipwrap.h"

using namespace qv;

namespace {

using qvbench::Bytes;
// Encodes and decodes a sample in memory with one shared loop, Run, and times compress and unzip
// on files made from the same data. Measure needs the encoder's stream first: the decoder reads
// it, and it is wrapped into the zip entry that unzip extracts. Crc supplies the checksum for that
// entry.
constexpr size_t kChunk = 32752;
constexpr size_t kSize = 4 << 20;

// Drives a codec through chunk-sized input and output halves, as the entry drivers do.
Bytes Run(CodecWorkSize size, CodecInit init, CodecChunk chunk, const Bytes& data) {
  std::vector<uint8_t> work(size()), half(kChunk);
  init(work.data());
  Bytes out;
  out.reserve(data.size() * 2);
  size_t pos = 0;
  for (;;) {
    size_t n = std::min(kChunk, data.size() - pos);
    uint32_t inCount = static_cast<uint32_t>(n), outCount = kChunk;
    // inCount and outCount return the bytes taken and written. The last argument stays true on
    // later calls once the end is in reach, while the codec still has output to deliver.
    int done = chunk(data.data() + pos, 0, inCount, half.data(), 0, outCount, work.data(), pos + n == data.size());
    out.insert(out.end(), half.begin(), half.begin() + outCount);
    pos += inCount;
    if (done) return out;
  }
}

uint32_t Crc(const Bytes& data) {
  uint32_t crc = 0xFFFFFFFF;
  // The length is passed as 16 bits, so slices must stay below 65536 bytes. For 4194304 bytes this
  // makes 128 slices of 32752 and a last one of 2048, with crc carried from each to the next.
  for (size_t pos = 0; pos < data.size(); pos += kChunk)
    crc = Crc32Update(data.data() + pos, static_cast<uint16_t>(std::min(kChunk, data.size() - pos)), crc);
  return crc ^ 0xFFFFFFFF;
}

void Measure(const std::string& what, const Bytes& data) {
  Bytes stream;
  double encode = qvbench::BestSeconds([&] { stream = Run(ShrinkWorkSize, ShrinkInit, ShrinkEncode, data); });
  Bytes back;
  double decode = qvbench::BestSeconds([&] { back = Run(UnshrinkWorkSize, UnshrinkInit, UnshrinkDecode, stream); });
  if (back != data) std::printf("%s: the round trip differs\n", what.c_str());

  std::string file = what + ".dat", zip = what + ".zip";
  qvbench::WriteFile(file, data);
  // unzip checks size and CRC against what it extracts, and a mismatch makes it exit with an
  // error, so CommandSeconds would return -1.
  qvtest::ZipWrapEntry entry{file, 1, 0, Crc(data), static_cast<uint32_t>(data.size()), stream};
  qvbench::WriteFile(zip, qvtest::ZipWrap({entry}));
  // Output goes to /dev/null, so writing a result to disk is not part of the peer's time.
  double compress = qvbench::HaveCommand("compress")
                        ? qvbench::CommandSeconds("compress -b 13 -c " + file + " >/dev/null")
                        : -1;
  double unzip = qvbench::HaveCommand("unzip") ? qvbench::CommandSeconds("unzip -p " + zip + " >/dev/null") : -1;

  std::printf("%s: %zu bytes, Shrunk to %zu (%.1f%%)\n", what.c_str(), data.size(), stream.size(),
              100.0 * stream.size() / data.size());
  qvbench::Row("Shrink encode, " + what, qvbench::MBps(data.size(), encode), "compress -b 13",
               qvbench::MBps(data.size(), compress));
  qvbench::Row("Unshrink decode, " + what, qvbench::MBps(data.size(), decode), "unzip -p",
               qvbench::MBps(data.size(), unzip));
}

}  // namespace

int main() {
  Measure("text", qvbench::BenchText(kSize));
  Measure("binary", qvbench::BenchBinary(kSize));
  return 0;
}
