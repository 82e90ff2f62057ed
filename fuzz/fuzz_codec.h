// Drives a codec through the chunk protocol with the input and the output
// room split where the fuzzer says, every buffer of exactly the size handed
// over, so that the sanitizers see any access outside it.
#pragma once
#include <algorithm>
#include <initializer_list>
#include <cstring>
#include <memory>
#include <new>

#include "engine/codec.h"
#include "fuzz/fuzz_target.h"

using namespace qv;

namespace qvfuzz {

constexpr uint32_t kChunk = 32752;  // a half of the shared I/O buffer

// Sizes of successive calls: whole chunks, or random sizes of up to 16, 512
// or a whole chunk, never below the least the codec needs.
class Splits {
 public:
  Splits(uint8_t mode, uint32_t seed, uint32_t least) : mode_(mode & 3), state_(seed | 1), least_(least) {}
  static Splits Whole() { return Splits(0, 1, 1); }
  void AtLeast(uint32_t least) { least_ = std::max(least_, least); }

  uint32_t Next() {
    static constexpr uint32_t kLimits[] = {kChunk, 16, 512, kChunk};
    uint32_t size = mode_ == 0 ? kChunk : 1 + Random() % kLimits[mode_];
    return std::max(size, least_);
  }
  // Where the buffers start within their blocks: the positions matter too.
  uint32_t Position() { return mode_ == 0 ? 0 : Random() % 8; }

 private:
  uint32_t Random() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  uint8_t mode_;
  uint32_t state_;
  uint32_t least_;
};

// Splits from three control bytes: mode, then a seed.
inline Splits ReadSplits(Input& input, uint32_t least = 1) {
  uint8_t mode = input.Byte();
  uint32_t seed = input.Word() * 2654435761u + mode;
  return Splits(mode, seed, least);
}

// A work area of exactly the size the codec asks for.
class WorkArea {
 public:
  explicit WorkArea(uint32_t size)
      : bytes_(static_cast<uint8_t*>(::operator new(size, std::align_val_t{16}))) {}
  ~WorkArea() { ::operator delete(bytes_, std::align_val_t{16}); }
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  uint8_t* get() const { return bytes_; }

 private:
  uint8_t* bytes_;
};

struct Driven {
  Bytes out;
  bool ended = false;  // the codec returned 1
};

// Chunk calls over the whole input until the codec returns 1, or, for a
// decoder of damaged data, until callLimit calls or outLimit bytes out. A
// call that does nothing is answered with all the input left and a whole
// chunk of room; doing nothing then too is a hang in any driver.
inline Driven Drive(CodecChunk chunk, uint8_t* work, const Bytes& in, Splits inSplits, Splits outSplits,
                    size_t callLimit = SIZE_MAX, size_t outLimit = SIZE_MAX) {
  Driven result;
  size_t at = 0;
  bool stalled = false;
  for (size_t calls = 0; calls < callLimit && result.out.size() < outLimit; ++calls) {
    const uint32_t avail = static_cast<uint32_t>(
        std::min<size_t>(stalled ? kChunk : inSplits.Next(), in.size() - at));
    const uint32_t room = stalled ? kChunk : outSplits.Next();
    const uint32_t inPos = inSplits.Position();
    const uint32_t outPos = outSplits.Position();
    std::unique_ptr<uint8_t[]> inBlock(new uint8_t[inPos + avail]);
    std::unique_ptr<uint8_t[]> outBlock(new uint8_t[outPos + room]);
    if (avail != 0) std::memcpy(inBlock.get() + inPos, in.data() + at, avail);
    uint32_t inCount = avail;
    uint32_t outCount = room;
    const int final = at + avail == in.size();
    const int done = chunk(inBlock.get(), inPos, inCount, outBlock.get(), outPos, outCount, work, final);
    Check(done == 0 || done == 1, "a chunk call returned neither 0 nor 1");
    Check(inCount <= avail, "a chunk call consumed more than it was given");
    Check(outCount <= room, "a chunk call wrote more than its room");
    result.out.insert(result.out.end(), outBlock.get() + outPos, outBlock.get() + outPos + outCount);
    at += inCount;
    if (done == 1) {
      result.ended = true;
      break;
    }
    const bool idle = inCount == 0 && outCount == 0;
    Check(!(idle && stalled), "no progress with all the input and a whole chunk of room");
    stalled = idle;
  }
  return result;
}

// The first n bytes of both agree, n the shorter length; when both streams
// ended they agree whole.
inline void CheckSameOutput(const Driven& a, const Driven& b, const char* what) {
  const size_t n = std::min(a.out.size(), b.out.size());
  Check(std::equal(a.out.begin(), a.out.begin() + static_cast<std::ptrdiff_t>(n), b.out.begin()), what);
  if (a.ended && b.ended) Check(a.out.size() == b.out.size(), what);
}

// Bounds for decoding damaged data, which may expand without end.
constexpr size_t kDecodeCalls = 20000;
constexpr size_t kDecodeOutput = 4u << 20;

// One decoder run over a stream with the given splits.
template <typename Setup>
Driven Decode(CodecWorkSize workSize, Setup setup, CodecChunk decode, const Bytes& stream, Splits in,
              Splits out, size_t callLimit = SIZE_MAX, size_t outLimit = SIZE_MAX) {
  WorkArea work(workSize());
  setup(work.get());
  return Drive(decode, work.get(), stream, in, out, callLimit, outLimit);
}

// A decoder on arbitrary data: the fuzzer's split against whole chunks, which
// must give the same bytes.
template <typename Setup>
void FuzzDecoder(const uint8_t* data, size_t size, CodecWorkSize workSize, Setup setup, CodecChunk decode) {
  Input input(data, size);
  Splits in = ReadSplits(input);
  Splits out = ReadSplits(input);
  const Bytes stream = input.Rest();
  const Driven split = Decode(workSize, setup, decode, stream, in, out, kDecodeCalls, kDecodeOutput);
  const Driven whole =
      Decode(workSize, setup, decode, stream, Splits::Whole(), Splits::Whole(), kDecodeCalls, kDecodeOutput);
  CheckSameOutput(split, whole, "the split changed the decoder's output");
}

// One encoder pass over the input; every pass of an encoder must end.
inline Bytes EncodePass(CodecChunk pass, uint8_t* work, const Bytes& in, Splits inSplits, Splits outSplits) {
  Driven d = Drive(pass, work, in, inSplits, outSplits);
  Check(d.ended, "an encoder pass did not end");
  return std::move(d.out);
}

constexpr size_t kLargestFile = 1u << 16;

// One pass of an encoder and the least output room its calls need.
struct Pass {
  CodecChunk chunk;
  uint32_t leastRoom;
};

inline Bytes Encode(CodecWorkSize workSize, CodecInit init, std::initializer_list<Pass> passes, Bytes data,
                    Splits in, Splits out) {
  WorkArea work(workSize());
  init(work.get());
  for (const Pass& pass : passes) {
    out.AtLeast(pass.leastRoom);
    data = EncodePass(pass.chunk, work.get(), data, in, out);
  }
  return data;
}

// An encoder on arbitrary data, its passes one after the other through an
// in-memory stream: the fuzzer's split must give the bytes whole chunks give,
// and the decoder must give the data back, whole and split.
template <typename Setup>
void FuzzEncoder(const uint8_t* data, size_t size, CodecWorkSize encodeWorkSize, CodecInit encodeInit,
                 std::initializer_list<Pass> passes, CodecWorkSize decodeWorkSize, Setup decodeSetup,
                 CodecChunk decode) {
  Input input(data, size);
  const Splits in = ReadSplits(input);
  const Splits out = ReadSplits(input);
  // Repeats reach the long matches and full dictionaries that short inputs miss.
  const int copies = 1 + (input.Byte() & 7);
  const Bytes once = input.Rest();
  Bytes file;
  for (int i = 0; i < copies && (i == 0 || file.size() + once.size() <= kLargestFile); ++i)
    file.insert(file.end(), once.begin(), once.end());

  const Bytes split = Encode(encodeWorkSize, encodeInit, passes, file, in, out);
  const Bytes whole = Encode(encodeWorkSize, encodeInit, passes, file, Splits::Whole(), Splits::Whole());
  Check(split == whole, "the split changed the encoder's output");
  for (const Driven& back : {Decode(decodeWorkSize, decodeSetup, decode, whole, Splits::Whole(), Splits::Whole()),
                             Decode(decodeWorkSize, decodeSetup, decode, whole, in, out)}) {
    Check(back.ended, "the decoder did not end the encoder's stream");
    Check(back.out == file, "the round trip did not give the data back");
  }
}

}  // namespace qvfuzz
