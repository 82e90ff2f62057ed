#include "extractor/local_spans.h"

#include <algorithm>

namespace qvunzip {
namespace {

struct Span {
  int64_t start;
  int64_t end;
  size_t owner;  // the entry's index; the central directory's is the entry count
};

// An entry without a readable local header spans what its central record says.
Span LocalSpan(FileHandle archive, const ZipDirEntry& entry, size_t owner) {
  const int64_t offset = entry.localHeaderOffset();
  int32_t start = 0;
  const int64_t data = LocalDataStart(archive, entry, start) == kStatusOk
                           ? start
                           : offset + kLocalHeaderSize + entry.nameLength() + entry.extraLength();
  return {offset, data + entry.compressedSize(), owner};
}

}  // namespace

StatusCode LocalDataStart(FileHandle archive, const ZipDirEntry& entry, int32_t& start) {
  const auto offset = static_cast<int32_t>(entry.localHeaderOffset());
  int32_t headerLength = 0;
  if (StatusCode status = ReadLocalHeaderLength(archive, offset, headerLength)) return status;
  start = offset + headerLength;
  return kStatusOk;
}

std::vector<bool> OverlappingEntries(FileHandle archive, const ZipDirectory& entries, int32_t directoryOffset) {
  // A span that runs past the end of the archive is damage, not overlap:
  // reading it ends the extraction as a cut archive does.
  const int64_t length = FileLength(archive);
  std::vector<Span> spans;
  spans.reserve(entries.size() + 1);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Span span = LocalSpan(archive, entries[i], i);
    if (span.end <= length) spans.push_back(span);
  }
  spans.push_back({directoryOffset, length, entries.size()});
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  // In the order of their starts, a span overlaps an earlier one exactly
  // when it starts before the furthest end so far; the span of that end
  // overlaps it too, and any other it overlaps is caught at its own turn.
  std::vector<bool> overlapping(entries.size() + 1, false);
  const Span* furthest = nullptr;
  for (const Span& span : spans) {
    if (furthest && span.start < furthest->end) overlapping[span.owner] = overlapping[furthest->owner] = true;
    if (!furthest || span.end > furthest->end) furthest = &span;
  }
  overlapping.pop_back();
  return overlapping;
}

}  // namespace qvunzip
