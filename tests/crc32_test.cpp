/*
 * Compares Crc32Update with a known check value, tries it on empty input, and feeds it one buffer
 * in pieces, passing the running value on from call to call.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/crc32.h"
#include "tests/support.h"

using namespace qv;

namespace {

// The running value starts as all ones and is inverted at the end; the 16-bit length limits n to
// 65535.
uint32_t Crc(const uint8_t* data, size_t n) {
  return Crc32Update(data, static_cast<uint16_t>(n), 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

TEST(Crc32, CheckValueAndEmpty) {
  const std::string digits = "123456789";
  EXPECT_EQ(Crc(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0xCBF43926u);
  EXPECT_EQ(Crc(nullptr, 0), 0u);
  EXPECT_EQ(Crc32Update(nullptr, 0, 0x12345678u), 0x12345678u);
}

TEST(Crc32, AnySplitGivesTheSameCrc) {
  const qvtest::Bytes data = qvtest::SampleBinary(5000);
  const uint32_t whole = Crc(data.data(), data.size());
  // With 4999, the 5000 bytes split into 4999 and 1.
  for (size_t step : {1u, 7u, 512u, 4999u}) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t at = 0; at < data.size(); at += step) {
      size_t n = std::min(step, data.size() - at);
      crc = Crc32Update(data.data() + at, static_cast<uint16_t>(n), crc);
    }
    EXPECT_EQ(crc ^ 0xFFFFFFFFu, whole) << "step " << step;
  }
}

}  // namespace
