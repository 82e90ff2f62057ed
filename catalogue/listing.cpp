/*
 * Turns the directory of a ZIP, ARJ or LHA archive into a printed table. ViewArchive opens the
 * file, finds its kind and has the reader for that kind fill two parallel lists, rows and names,
 * so that the printing code needs no knowledge of the formats. The table begins only when the
 * whole directory has been read and the file closed, so a failed read prints no half table. Each
 * name is then matched against the prepared specs, and the rows that pass are printed and added to
 * the totals.
 */
#include "catalogue/listing.h"

#include <array>
#include <vector>

#include "catalogue/archive_kind.h"
#include "catalogue/arj_directory.h"
#include "catalogue/messages.h"
#include "catalogue/progress.h"
#include "catalogue/file_names.h"
#include "catalogue/lha_directory.h"
#include "catalogue/zip_directory.h"
#include "engine/services.h"

namespace qv {

namespace {


constexpr std::string_view kHeading1 = " Length  Method      Size  Ratio   Date    Time   CRC-32   Attr Name";
constexpr std::string_view kHeading2 = " ------  --------    ----- ----- --------  -----  -------- ---- ------------";
constexpr std::string_view kClosing = " ------              ----- -----                                ------------";
constexpr std::string_view kNotRecognised = "Not A Recognized Archive File";
constexpr std::string_view kCommentPrefix = "Zip Comment: ";

// Method codes of the other kinds, above every ZIP method number.
constexpr uint16_t kArjMethodBase = 1000;
constexpr uint16_t kLhaMethod = 2000;

struct MethodText {
  uint16_t code;
  std::string_view text;  // 12 characters
};

constexpr std::array<MethodText, 6> kMethodTexts = {{
    {kMethodStored, "  Stored    "},
    {kMethodShrunk, "  Shrunk    "},
    {kMethodImploded, "  Imploded  "},
    {kMethodScrunched, "  Scrunched "},
    {kMethodHuffed, "  Huffed    "},
    {kMethodMashed, "  Mashed    "},
}};
constexpr std::string_view kUnknownMethod = "  Unknown   ";

// Field widths of a row and of the totals row.
constexpr size_t kSizeWidth = 7;
constexpr size_t kRatioWidth = 5;
// The two total fields add up to 26 columns, where a row's compressed size ends as well: 7 for the
// size, 12 for the method, 7 again. Ratio, percent sign, gap and count bring the line to 76, the
// end of the dashes under the names.
constexpr size_t kTotalFirstWidth = 14;
constexpr size_t kTotalCompressedWidth = 12;
constexpr size_t kTotalRatioGap = 33;
constexpr size_t kTotalCountWidth = 11;

// The values of one row, whatever kind of archive it comes from.
struct ListingRow {
  // The readers fill these fields by position in a braced list, so their order matters:
  // uncompressed before compressed, date before time. Two swapped fields of the same type would
  // still compile.
  uint32_t uncompressed = 0;
  uint32_t compressed = 0;
  uint16_t method = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint32_t crc = 0;
  uint32_t attributes = 0;
  uint16_t flags = 0;
  std::string lhaMethod{};  // the 5 method-id characters of an LHA header
};

struct SpecPattern {
  std::string directory;
  std::string pattern;
};

// Every text of the listing goes through the reporter as a plain message.
class ListingPrinter {
 public:
  ListingPrinter() { record_.mode = kProgressMessage; }
  void Print(std::string_view text) { Report(text, 0); }
  void PrintLine(std::string_view text = {}) { Report(text, 1); }

 private:
  void Report(std::string_view text, int16_t finished) {
    record_.finished = finished;
    int16_t answer = 0;
    ReportProgress(record_, text, "", answer);
  }

  ProgressRecord record_;
};

std::string TwoDigits(unsigned value) {
  // The braces make a string of these two characters; in parentheses the first would be taken as a
  // count and the second as the fill. A value above 99 would keep its last two digits.
  return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// A text longer than the field keeps its first characters.
std::string RightAligned(std::string_view text, size_t width) {
  if (text.size() >= width) return std::string(text.substr(0, width));
  return std::string(width - text.size(), ' ').append(text);
}

// A number with its leading blank (or minus sign) and without the trailing one.
std::string SignedText(int32_t number) {
  // NumberText(45) is " 45 " and this gives " 45"; with the last blank kept, the percent sign
  // would stand apart from the ratio.
  std::string text = NumberText(number);
  text.pop_back();
  return text;
}

std::string UnsignedText(uint32_t number) { return std::string(1, ' ').append(std::to_string(number)); }

std::string HexText(uint32_t value) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text(8, '0');
  // Fills from the right, the lowest four bits first: 0x1A2B becomes 00001A2B. The 16-bit CRC of
  // an LHA row therefore shows four leading zeros.
  for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 15];
  return text;
}

// ARJ method 1 arrives here as 1001 and becomes two blanks, "ARJ 1" and five blanks, the same 12
// characters as the texts of the table. The sizes that follow line up only while this width holds.
std::string MethodTextOf(const ListingRow& row) {
  for (const auto& method : kMethodTexts) {
    if (method.code == row.method) return std::string(method.text);
  }
  if (row.method >= kArjMethodBase && row.method < kLhaMethod)
    return "  ARJ " + std::to_string(row.method - kArjMethodBase) + "     ";
  if (row.method == kLhaMethod) return "  " + row.lhaMethod + "     ";
  return std::string(kUnknownMethod);
}

int16_t RatioOf(uint32_t uncompressed, uint32_t compressed) {
  return Ratio(static_cast<int32_t>(uncompressed), static_cast<int32_t>(compressed));
}

std::string RowText(const ListingRow& row) {
  std::string text = RightAligned(std::to_string(row.uncompressed), kSizeWidth);
  text += MethodTextOf(row);
  text += RightAligned(std::to_string(row.compressed), kSizeWidth);
  text += RightAligned(SignedText(RatioOf(row.uncompressed, row.compressed)), kRatioWidth) + "% ";
  text += DateText(row.date) + "  " + TimeText(row.time) + "  ";
  text += HexText(row.crc) + "  " + AttrText(row.attributes, row.flags);
  return text;
}

// The totals row up to its count, which ends the line.
std::string TotalsText(uint32_t uncompressed, uint32_t compressed) {
  std::string first = UnsignedText(uncompressed);
  // A short total is first set right in 7 columns, under the sizes of the rows, then filled with
  // blanks to 14: 1234 gives three blanks, the digits and seven blanks. The largest uint32_t takes
  // 11 characters with its leading blank, so neither total is ever cut.
  if (first.size() < kSizeWidth) first = RightAligned(first, kSizeWidth);
  if (first.size() < kTotalFirstWidth) first.resize(kTotalFirstWidth, ' ');
  return first + RightAligned(UnsignedText(compressed), kTotalCompressedWidth) +
         RightAligned(SignedText(RatioOf(uncompressed, compressed)), kRatioWidth) + "%" +
         std::string(kTotalRatioGap, ' ');
}

StatusCode ReadZipRows(FileHandle handle, std::vector<ListingRow>& rows, NameList& names, std::string& comment) {
  ZipDirectory entries;
  StatusCode status = ReadZipDirectory(handle, entries, names);
  // Read only after a good directory. A failure here becomes the status and stops the whole
  // listing.
  if (status == 0) comment = ReadZipComment(handle, status);
  for (const ZipDirEntry& entry : entries) {
    rows.push_back({entry.uncompressedSize(), entry.compressedSize(), entry.method(), entry.modDate(),
                    entry.modTime(), entry.crc32(), entry.externalAttributes(), entry.flags()});
  }
  return status;
}

StatusCode ReadArjRows(FileHandle handle, std::vector<ListingRow>& rows, NameList& names) {
  ArjDirectory records;
  const StatusCode status = ReadArjDirectory(handle, records, names);
  for (const ArjRecord& r : records) {
    // The method is one byte, so the codes run from 1000 to 1255 and stay below kLhaMethod.
    // Attributes and flags are not given and stay 0.
    rows.push_back({LoadLong(&r[20]), LoadLong(&r[16]), static_cast<uint16_t>(kArjMethodBase + r[9]),
                    LoadWord(&r[14]), LoadWord(&r[12]), LoadLong(&r[24])});
  }
  return status;
}

StatusCode ReadLhaRows(FileHandle handle, std::vector<ListingRow>& rows, NameList& names) {
  LhaDirectory records;
  const StatusCode status = ReadLhaDirectory(handle, records, names);
  for (const LhaRecord& r : records) {
    // The 0 fills the place of flags so that the method id, bytes 2 to 6 of the record, lands in
    // lhaMethod.
    rows.push_back({LoadLong(&r[11]), LoadLong(&r[7]), kLhaMethod, LoadWord(&r[17]), LoadWord(&r[15]),
                    LoadWord(&r[22]), LoadWord(&r[19]), 0, std::string(r.begin() + 2, r.begin() + 7)});
  }
  return status;
}

StatusCode ReadRows(FileHandle handle, ArchiveKind kind, std::vector<ListingRow>& rows, NameList& names,
                    std::string& comment) {
  switch (kind) {
    case kArchiveZip:
      return ReadZipRows(handle, rows, names, comment);
    case kArchiveArj:
      return ReadArjRows(handle, rows, names);
    // ViewArchive has already turned back kArchiveUnknown. A further kind would need a case of its
    // own, or it would be read as LHA.
    default:
      return ReadLhaRows(handle, rows, names);
  }
}

std::vector<SpecPattern> PrepareSpecs(std::span<std::string> specs) {
  std::vector<SpecPattern> patterns;
  patterns.reserve(specs.size());
  for (std::string& spec : specs) {
    std::string drive, directory, name;
    SplitPath(spec, drive, directory, name);
    // The drive is dropped: "C:DOCS\*.TXT" selects the same entries as "DOCS\*.TXT".
    patterns.push_back({directory, MakePattern(name)});
  }
  return patterns;
}

// Splitting turns a "/" of the stored name into "\", as the row shows it.
bool MatchesAnySpec(std::string& storedName, const std::vector<SpecPattern>& specs) {
  std::string drive, directory, name;
  SplitPath(storedName, drive, directory, name);
  const std::string form = Name83(name);
  for (const SpecPattern& spec : specs) {
    // Here -1 means a fit, not a failure. The directory only has to begin the stored one:
    // "DOCS\*.TXT" also takes "DOCS\OLD\A.TXT", and a spec without a directory takes entries at
    // any depth. An empty list of specs selects nothing.
    if (MatchPattern(form, spec.pattern) == -1 && directory.starts_with(spec.directory)) return true;
  }
  return false;
}

}  // namespace

std::string DateText(uint16_t date) {
  // The word holds the years since 1980 in its top 7 bits, then 4 bits of month and 5 of day:
  // 0x5A67 is 45, 3 and 7, shown as 03-07-25.
  const unsigned year = (date >> 9) + 1980u;
  return TwoDigits(date >> 5 & 15) + "-" + TwoDigits(date & 31) + "-" + TwoDigits(year % 100);
}

// Hours are the top 5 bits and minutes the next 6, so 0x6DA0 gives 13:45; the low 5 bits, the
// seconds, are left out.
std::string TimeText(uint16_t time) { return TwoDigits(time >> 11) + ":" + TwoDigits(time >> 5 & 63); }

StatusCode ViewArchive(std::string_view archiveName, std::span<std::string> specs) {
  if (!FileExists(archiveName)) return kStatusFileNotFound;
  FileHandle handle = 0;
  StatusCode status = FileOpenUpdate(archiveName, 0, handle);
  if (status != 0) return status;
  ListingPrinter printer;
  const ArchiveKind kind = DetectArchiveKind(handle, status);
  if (kind == kArchiveUnknown) {
    printer.PrintLine(kNotRecognised);
    FileClose(handle);
    return kStatusNotZip;
  }
  std::vector<ListingRow> rows;
  NameList names;
  std::string comment;
  status = ReadRows(handle, kind, rows, names, comment);
  // Rows, names and comment are in memory by now, so the file is closed before the status is
  // looked at and both outcomes leave no open handle.
  FileClose(handle);
  if (status != 0) return status;

  const std::vector<SpecPattern> patterns = PrepareSpecs(specs);
  printer.PrintLine(kHeading1);
  printer.PrintLine(kHeading2);
  uint32_t uncompressedTotal = 0;
  uint32_t compressedTotal = 0;
  uint32_t count = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!MatchesAnySpec(names[i], patterns)) continue;
    uncompressedTotal += rows[i].uncompressed;
    compressedTotal += rows[i].compressed;
    ++count;
    // Leaves the line open for the name, which ends it. The match above has already rewritten that
    // name, so it prints with "\".
    printer.Print(RowText(rows[i]));
    printer.PrintLine(names[i]);
  }
  printer.PrintLine(kClosing);
  printer.Print(TotalsText(uncompressedTotal, compressedTotal));
  printer.PrintLine(RightAligned(UnsignedText(count), kTotalCountWidth));
  if (kind == kArchiveZip && !comment.empty()) {
    printer.PrintLine();
    printer.PrintLine(std::string(kCommentPrefix) + comment);
  }
  return kStatusOk;
}

}  // namespace qv
