#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/bit_stream.h"

using namespace qv;

namespace {

// Codes of varied widths, the first bit of each in bit 0 of its value.
struct Field {
  uint32_t value, width;
};

std::vector<Field> Fields() {
  std::vector<Field> fields;
  uint32_t x = 12345;
  for (int i = 0; i < 400; ++i) {
    x = x * 1103515245u + 12345u;
    const uint32_t width = 1 + (x >> 8) % 28;
    fields.push_back({(x >> 3) & ((1u << width) - 1), width});
  }
  return fields;
}

// The reference packing: bit k of the stream is bit k % 8 of byte k / 8.
std::vector<uint8_t> Pack(const std::vector<Field>& fields) {
  std::vector<uint8_t> out;
  uint64_t at = 0;
  for (const Field& f : fields)
    for (uint32_t b = 0; b < f.width; ++b, ++at) {
      if (at % 8 == 0) out.push_back(0);
      out.back() = static_cast<uint8_t>(out.back() | ((f.value >> b) & 1) << (at % 8));
    }
  return out;
}

// BitsPutWord also stores a count of 0, which must leave the stream as it was.
TEST(Bits, AddAndEmitAndWordStoresPackAsPutDoes) {
  const std::vector<Field> fields = Fields();
  std::vector<uint8_t> a(2000), b(2000), c(2000);
  BitWriter wa{a.data(), 0, 0}, wb{b.data(), 0, 0}, wc{c.data(), 0, 0};
  for (size_t i = 0; i < fields.size(); ++i) {
    BitsPut(wa, fields[i].value, fields[i].width);
    BitsAdd(wb, fields[i].value, fields[i].width);
    if (i % 2 == 1) BitsEmit(wb);  // two fields of up to 28 bits on 7 held fit
    BitsPutWord(wc, fields[i].value, fields[i].width);
    BitsPutWord(wc, 0, 0);
  }
  BitsEmit(wb);
  BitsFlush(wa);
  BitsFlush(wb);
  BitsFlush(wc);
  const std::vector<uint8_t> expected = Pack(fields);
  a.resize(static_cast<size_t>(wa.put - a.data()));
  b.resize(static_cast<size_t>(wb.put - b.data()));
  c.resize(static_cast<size_t>(wc.put - c.data()));
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);
  EXPECT_EQ(c, expected);
}

// Word refills, peeks, single bits and byte returns, split at every input
// length, read back what was packed.
TEST(Bits, RefillPeekAndReturnReadEveryField) {
  const std::vector<Field> fields = Fields();
  const std::vector<uint8_t> stream = Pack(fields);
  for (size_t cut = 0; cut <= stream.size(); cut += 7) {
    BitReader r{stream.data(), stream.data() + cut, 0, 0};
    size_t i = 0;
    for (; i < fields.size(); ++i) {
      BitsRefill(r);
      if (r.bits < fields[i].width) break;
      uint32_t bitwise = 0;
      for (uint32_t b = 0; b < fields[i].width; ++b) bitwise |= BitsAt(r, b) << b;
      ASSERT_EQ(BitsPeek(r, fields[i].width), fields[i].value);
      ASSERT_EQ(bitwise, fields[i].value);
      BitsDrop(r, fields[i].width);
    }
    BitsReturn(r, stream.data());
    ASSERT_LT(r.bits, 8u);
    ASSERT_EQ(r.hold >> r.bits, 0u);
    // The rest from where the reader paused, the bits kept first.
    BitReader rest{r.next, stream.data() + stream.size(), r.hold, r.bits};
    for (; i < fields.size(); ++i) {
      ASSERT_TRUE(BitsNeed(rest, fields[i].width));
      ASSERT_EQ(BitsTake(rest, fields[i].width), fields[i].value);
    }
  }
}

}  // namespace
