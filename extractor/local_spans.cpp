#include "extractor/local_spans.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qvunzip {
namespace {

struct Span {
  int64_t start;
  int64_t end;
  size_t owner;  // the entry's index; the central directory's is the entry count
};

// Local headers read a window at a time: in most archives they follow one
// another, so one read serves many small entries.
class HeaderReader {
 public:
  explicit HeaderReader(FileHandle archive) : archive_(archive) {}

  StatusCode Read(int32_t position, std::array<uint8_t, kLocalHeaderSize>& header) {
    if (!Holds(position)) {
      if (StatusCode status = FileSeek(archive_, position)) return status;
      uint16_t count = static_cast<uint16_t>(window_.size());
      const StatusCode status = FileRead(archive_, window_.data(), count);
      if (status != kStatusOk && status != kStatusShort) return status;
      start_ = position;
      length_ = count;
    }
    const int64_t at = int64_t{position} - start_;
    if (length_ - at < kLocalHeaderSize) return kStatusShort;
    std::memcpy(header.data(), window_.data() + at, kLocalHeaderSize);
    return kStatusOk;
  }

 private:
  // A header that a short window ends in is there only when the window
  // reached the end of the archive.
  bool Holds(int32_t position) const {
    if (length_ == 0 || position < start_ || position >= start_ + length_) return false;
    return position + int64_t{kLocalHeaderSize} <= start_ + length_ || length_ < static_cast<int64_t>(window_.size());
  }

  FileHandle archive_;
  std::array<uint8_t, 32768> window_{};
  int64_t start_ = 0;
  int64_t length_ = 0;
};

DataStart ReadDataStart(HeaderReader& reader, const ZipDirEntry& entry) {
  const auto offset = static_cast<int32_t>(entry.localHeaderOffset());
  std::array<uint8_t, kLocalHeaderSize> header;
  DataStart data;
  int32_t headerLength = 0;
  data.status = reader.Read(offset, header);
  if (data.status == kStatusOk) data.status = LocalHeaderLength(header.data(), headerLength);
  if (data.status == kStatusOk) data.start = offset + headerLength;
  return data;
}

// An entry without a readable local header spans what its central record says.
Span LocalSpan(const ZipDirEntry& entry, const DataStart& data, size_t owner) {
  const int64_t offset = entry.localHeaderOffset();
  const int64_t start = data.status == kStatusOk ? data.start
                                                  : offset + kLocalHeaderSize + entry.nameLength() + entry.extraLength();
  return {offset, start + entry.compressedSize(), owner};
}

}  // namespace

LocalParts ReadLocalParts(FileHandle archive, const ZipDirectory& entries, int32_t directoryOffset) {
  const int64_t length = FileLength(archive);
  LocalParts parts;
  parts.starts.reserve(entries.size());
  std::vector<Span> spans;
  spans.reserve(entries.size() + 1);
  HeaderReader reader(archive);
  for (size_t i = 0; i < entries.size(); ++i) {
    parts.starts.push_back(ReadDataStart(reader, entries[i]));
    const Span span = LocalSpan(entries[i], parts.starts.back(), i);
    if (span.end <= length) spans.push_back(span);
  }
  spans.push_back({directoryOffset, length, entries.size()});
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  // In the order of their starts, a span overlaps an earlier one exactly
  // when it starts before the furthest end so far; the span of that end
  // overlaps it too, and any other it overlaps is caught at its own turn.
  parts.overlapping.assign(entries.size() + 1, false);
  const Span* furthest = nullptr;
  for (const Span& span : spans) {
    if (furthest && span.start < furthest->end) parts.overlapping[span.owner] = parts.overlapping[furthest->owner] = true;
    if (!furthest || span.end > furthest->end) furthest = &span;
  }
  parts.overlapping.pop_back();
  return parts;
}

}  // namespace qvunzip
