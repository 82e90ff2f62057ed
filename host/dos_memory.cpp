// Conventional memory: allocations from the host heap under an optional limit.

#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "host/dos_internal.h"

namespace qv {

namespace {

int64_t conventionalLimit = -1;
int64_t conventionalUsed = 0;

}  // namespace

void HostSetConventionalFree(int64_t bytes) { conventionalLimit = bytes < 0 ? -1 : conventionalUsed + bytes; }

uint16_t DosAllocate(uint16_t paragraphs, uint8_t*& block, uint16_t& largest) {
  int64_t bytes = int64_t{paragraphs} * 16;
  auto fail = [&](int64_t left) {
    largest = static_cast<uint16_t>(std::clamp<int64_t>(left / 16, 0, 0xFFFF));
    return kDosNoMemory;
  };
  if (conventionalLimit >= 0 && conventionalUsed + bytes > conventionalLimit) {
    return fail(conventionalLimit - conventionalUsed);
  }
  // A paragraph in front of the block keeps its size.
  auto* raw = static_cast<uint8_t*>(SysAllocate(static_cast<size_t>(bytes) + 16));
  if (!raw) return fail(0);
  std::memcpy(raw, &bytes, sizeof bytes);
  conventionalUsed += bytes;
  block = raw + 16;
  return kDosOk;
}

uint16_t DosFreeMemory(uint8_t* block) {
  if (!block) return kDosInvalidBlock;
  uint8_t* raw = block - 16;
  int64_t bytes;
  std::memcpy(&bytes, raw, sizeof bytes);
  conventionalUsed -= bytes;
  // free() is not safe inside a signal handler; the memory goes with the process.
  if (!HostInSignal()) std::free(raw);
  return kDosOk;
}

void DosSetStrategy(uint8_t) {}

}  // namespace qv
