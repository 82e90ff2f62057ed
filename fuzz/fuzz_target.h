// What every fuzz target shares. A target is written once as
//   QV_FUZZ_TARGET(name) { ... data, size ... }
// and built two ways: as the libFuzzer entry point (fuzz/CMakeLists.txt), or,
// with QV_FUZZ_REPLAY defined, as a function the regression test replays the
// saved inputs through (tests/fuzz_regress_test.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvfuzz {

using Bytes = std::vector<uint8_t>;
using Target = int (*)(const uint8_t* data, size_t size);

#ifdef QV_FUZZ_REPLAY
// What a broken property throws in the regression test, which reports it.
struct CheckFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Registered {
  const char* name;
  Target target;
};
inline std::vector<Registered>& Targets() {
  static std::vector<Registered> targets;
  return targets;
}
struct Register {
  Register(const char* name, Target target) { Targets().push_back({name, target}); }
};
#endif

// A broken property: the fuzzer must see it as a crash.
[[noreturn]] inline void Fail(const char* what) {
#ifdef QV_FUZZ_REPLAY
  throw CheckFailure(what);
#else
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
#endif
}

inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// Takes control values from the front of the input, then hands out the rest.
// Past the end every value reads 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() {
    uint16_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  Bytes Rest() {
    Bytes rest(data_ + at_, data_ + size_);
    at_ = size_;
    return rest;
  }
  std::string RestText() {
    std::string rest(reinterpret_cast<const char*>(data_) + at_, size_ - at_);
    at_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace qvfuzz

#ifdef QV_FUZZ_REPLAY
#define QV_FUZZ_TARGET(name)                                                \
  static int Fuzz_##name(const uint8_t* data, size_t size);                 \
  static const ::qvfuzz::Register register_##name(#name, Fuzz_##name);      \
  static int Fuzz_##name([[maybe_unused]] const uint8_t* data, [[maybe_unused]] size_t size)
#else
#define QV_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#endif
