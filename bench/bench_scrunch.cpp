// Method 10: encoder and decoder speed against compress -b 13 compressing
// the same file.
#include <cstdio>
#include <vector>

#include "bench/benchutil.h"
#include "engine/codecs/scrunch_encoder.h"
#include "engine/codecs/scrunch_decoder.h"

using namespace qv;

namespace {

using qvbench::Bytes;

// Chunks the size of the drivers' buffer halves.
constexpr uint32_t kHalf = 32752;

// Feeds at most kHalf bytes a call and reuses one output buffer from its start, appending what was
// written to stream. The work area is made and initialised here, so every timed run includes that
// cost.
Bytes Encode(const Bytes& data) {
  std::vector<uint8_t> work(ScrunchWorkSize());
  ScrunchInit(work.data());
  Bytes stream, out(kHalf);
  stream.reserve(data.size());
  size_t pos = 0;
  for (;;) {
    uint32_t count = static_cast<uint32_t>(std::min<size_t>(kHalf, data.size() - pos));
    uint32_t room = kHalf;
    // The end flag is computed before the call changes count, so it says whether the slice on
    // offer reaches the end of the data, not whether all of it was taken.
    int done = ScrunchEncode(data.data() + pos, 0, count, out.data(), 0, room, work.data(),
                             pos + count == data.size());
    pos += count;
    stream.insert(stream.end(), out.begin(), out.begin() + room);
    if (done) return stream;
  }
}

Bytes Decode(const Bytes& stream) {
  std::vector<uint8_t> work(UnscrunchWorkSize());
  UnscrunchInit(work.data());
  Bytes data, out(kHalf);
  // The factor 8 is only a guess that saves regrowth; longer output still fits, as insert enlarges
  // the vector.
  data.reserve(stream.size() * 8);
  size_t pos = 0;
  for (;;) {
    // Once the stream is used up, count is 0 and the end flag stays set, so the decoder can go on
    // delivering output until it reports done.
    uint32_t count = static_cast<uint32_t>(std::min<size_t>(kHalf, stream.size() - pos));
    uint32_t room = kHalf;
    int done = UnscrunchDecode(stream.data() + pos, 0, count, out.data(), 0, room, work.data(),
                               pos + count == stream.size());
    pos += count;
    data.insert(data.end(), out.begin(), out.begin() + room);
    if (done) return data;
  }
}

void Measure(const char* name, const Bytes& data) {
  const std::string file = std::string("scrunch_") + name + ".bin";
  qvbench::WriteFile(file, data);
  double peer = -1;
  if (qvbench::HaveCommand("compress"))
    peer = qvbench::CommandSeconds("compress -b 13 -c " + file + " > " + file + ".Z");
  // A missing or failed compress gives 0 here, which Row shows as "(missing)".
  double theirs = peer > 0 ? qvbench::MBps(data.size(), peer) : 0;

  Bytes stream;
  double encode = qvbench::BestSeconds([&] { stream = Encode(data); });
  Bytes back;
  double decode = qvbench::BestSeconds([&] { back = Decode(stream); });
  if (back != data) std::printf("%s: round trip FAILED\n", name);

  qvbench::Row(std::string("scrunch encode ") + name, qvbench::MBps(data.size(), encode),
               "compress -b 13", theirs);
  // The peer figure is again compress's compression speed, so this ratio does not compare two
  // decoders.
  qvbench::Row(std::string("scrunch decode ") + name, qvbench::MBps(data.size(), decode),
               "compress -b 13", theirs);
  std::printf("%-40s %9.1f %% of %zu bytes\n", (std::string("scrunch size ") + name).c_str(),
              100.0 * stream.size() / data.size(), data.size());
}

}  // namespace

int main() {
  Measure("text", qvbench::BenchText(4 << 20));
  Measure("binary", qvbench::BenchBinary(4 << 20));
  return 0;
}
