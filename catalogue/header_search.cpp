/*
 * Scans a file block by block for a signature and lets the caller's check decide which hit is a
 * real header. A refused hit moves the scan on by one byte within the block still in memory. A
 * failing seek or read ends the search with its own status.
 */
#include "catalogue/header_search.h"

#include <algorithm>
#include <vector>

#include "engine/types.h"

namespace qv {

namespace {

constexpr uint16_t kScanBlock = 32768;

}  // namespace

StatusCode FindCheckedHeader(FileHandle handle, std::string_view signature, int32_t before,
                             const std::function<bool(int32_t candidate)>& accept, int32_t& start) {
  const int32_t length = FileLength(handle);
  if (length < 0) return static_cast<StatusCode>(-length);
  std::vector<uint8_t> block(kScanBlock);
  const auto width = static_cast<int32_t>(signature.size());
  // Blocks overlap by the signature's length less one, so no hit falls between them.
  for (int32_t from = 0; from + width <= length;) {
    // The check may have left the file position anywhere, so each block sets it anew.
    if (StatusCode status = FileSeek(handle, from)) return status;
    uint16_t count = kScanBlock;
    StatusCode status = FileRead(handle, block.data(), count);
    if (status != 0 && status != kStatusShort) return status;
    const auto end = block.begin() + count;
    const auto same = [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); };
    for (auto hit = std::search(block.begin(), end, signature.begin(), signature.end(), same); hit != end;
         hit = std::search(hit + 1, end, signature.begin(), signature.end(), same)) {
      // With before at 2, a hit at file offset 100 gives 98, while one at 1 gives -1 and is
      // skipped.
      const int32_t candidate = from + static_cast<int32_t>(hit - block.begin()) - before;
      if (candidate >= 0 && accept(candidate)) {
        start = candidate;
        return 0;
      }
    }
    if (count < kScanBlock) break;
    from += kScanBlock - (width - 1);
  }
  return kStatusNotZip;
}

}  // namespace qv
