// Method 6: encoder (both passes, through a work file as the driver runs them)
// against gzip -6, decoder against unzip -p on the same Imploded entry, and
// the encoder's peak memory for two file sizes.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "engine/codecs/implode_decoder.h"
#include "engine/codecs/implode_encoder.h"
#include "engine/crc32.h"
#include "tests/zipwrap.h"

using namespace qv;

namespace {

using qvbench::Bytes;
constexpr size_t kChunk = 32752;

// One pass from file to file in the driver's chunks; the output half is
// written out once nearly full or when the codec is done.
void Pass(CodecChunk call, uint8_t* work, FILE* in, long size, FILE* out) {
  std::vector<uint8_t> inBuf(kChunk), outBuf(kChunk);
  size_t fill = 0;
  long remaining = size;
  for (int done = 0; !done;) {
    const size_t n = std::fread(inBuf.data(), 1, remaining < static_cast<long>(kChunk) ? remaining : kChunk, in);
    remaining -= static_cast<long>(n);
    const int final = remaining <= 0;
    size_t at = 0;
    do {
      uint32_t inCount = static_cast<uint32_t>(n - at), outCount = static_cast<uint32_t>(kChunk - fill);
      done = call(inBuf.data(), static_cast<uint32_t>(at), inCount, outBuf.data(), static_cast<uint32_t>(fill), outCount, work, final);
      at += inCount;
      fill += outCount;
      if (fill >= kChunk - 100 || done) {
        std::fwrite(outBuf.data(), 1, fill, out);
        fill = 0;
      }
    } while (at < n && !done);
  }
}

long FileSize(FILE* f) {
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  return size;
}

void ImplodeFile(const std::string& from, const std::string& to) {
  std::vector<uint8_t> work(ImplodeWorkSize());
  ImplodeInit(work.data());
  FILE* in = std::fopen(from.c_str(), "rb");
  FILE* tokens = std::fopen("QVCMPRS.$$$", "w+b");
  FILE* out = std::fopen(to.c_str(), "wb");
  Pass(ImplodeScan, work.data(), in, FileSize(in), tokens);
  Pass(ImplodeEncode, work.data(), tokens, FileSize(tokens), out);
  std::fclose(in);
  std::fclose(tokens);
  std::fclose(out);
  std::remove("QVCMPRS.$$$");
}

double ExplodeSeconds(const Bytes& data) {
  std::vector<uint8_t> work(ExplodeWorkSize()), outBuf(kChunk);
  return qvbench::BestSeconds([&] {
    ExplodeOptions(1, 1);
    ExplodeInit(work.data());
    size_t at = 0;
    for (int done = 0; !done;) {
      const size_t n = std::min(kChunk, data.size() - at);
      uint32_t inCount = static_cast<uint32_t>(n), outCount = static_cast<uint32_t>(kChunk);
      done = ExplodeDecode(data.data(), static_cast<uint32_t>(at), inCount, outBuf.data(), 0, outCount,
                           work.data(), at + n == data.size());
      at += inCount;
    }
  });
}

uint32_t Crc(const Bytes& b) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t at = 0; at < b.size(); at += kChunk)
    crc = Crc32Update(b.data() + at, static_cast<uint16_t>(std::min(kChunk, b.size() - at)), crc);
  return crc ^ 0xFFFFFFFFu;
}

Bytes ReadAll(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  Bytes b(static_cast<size_t>(FileSize(f)));
  if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
  std::fclose(f);
  return b;
}

// Peak resident memory of a child that implodes the file, in KB.
long EncoderPeakKb(const std::string& file) {
  const pid_t child = fork();
  if (child == 0) {
    ImplodeFile(file, file + ".imp");
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  // First, while the process holds no sample data that a child would inherit.
  qvbench::WriteFile("implode-small", qvbench::BenchText(1u << 20));
  qvbench::WriteFile("implode-large", qvbench::BenchText(32u << 20));
  const long smallKb = EncoderPeakKb("implode-small"), largeKb = EncoderPeakKb("implode-large");

  const size_t size = 4u << 20;
  const std::pair<const char*, Bytes> inputs[] = {{"text", qvbench::BenchText(size)},
                                                  {"binary", qvbench::BenchBinary(size)}};
  for (const auto& [name, file] : inputs) {
    const std::string path = std::string("implode-") + name;
    qvbench::WriteFile(path, file);
    const double encode = qvbench::BestSeconds([&] { ImplodeFile(path, path + ".imp"); }, 3);
    const double gzip = qvbench::HaveCommand("gzip")
                            ? qvbench::CommandSeconds("gzip -6 -c " + path + " > " + path + ".gz", 3)
                            : -1;
    const Bytes data = ReadAll(path + ".imp");
    std::printf("%s: %zu bytes imploded to %zu (%.1f%%)\n", name, file.size(), data.size(),
                100.0 * data.size() / file.size());
    qvbench::Row(std::string("implode encode ") + name, qvbench::MBps(file.size(), encode), "gzip -6",
                 qvbench::MBps(file.size(), gzip));

    const double decode = ExplodeSeconds(data);
    qvbench::WriteFile(path + ".zip", qvtest::ZipWrap({{"FILE", 6, 6, Crc(file), static_cast<uint32_t>(file.size()), data}}));
    // A stream whose end mark is a lone byte makes unzip warn (exit 1); only the time counts here.
    const double unzip = qvbench::HaveCommand("unzip")
                             ? qvbench::CommandSeconds("unzip -p " + path + ".zip > /dev/null 2>&1; true")
                             : -1;
    qvbench::Row(std::string("explode decode ") + name, qvbench::MBps(file.size(), decode), "unzip -p",
                 qvbench::MBps(file.size(), unzip));
  }

  std::printf("implode encoder peak memory: %ld KB for 1 MB, %ld KB for 32 MB\n", smallKb, largeKb);
  return 0;
}
