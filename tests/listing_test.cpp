/*
 * Checks the text and status that ViewArchive gives for ZIP, ARJ and LHA archives, and the date
 * and time fields of its rows. Tests on archives built in memory capture the console and compare
 * it with literal lines or column positions. The last three tests have zip, arj and jlha pack one
 * set of dated files, cut our rows at their columns and compare them field by field with what
 * unzip, arj and lhasa print. The row helpers count on a fixed frame of two heading lines and two
 * closing lines, so an archive comment has to be removed before they are used.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "catalogue/progress.h"
#include "catalogue/listing.h"
#include "catalogue/zip_directory.h"
#include "engine/crc32.h"
#include "tests/catalogue_support.h"
#include "tests/console_capture.h"

using namespace qv;

using namespace qvtest;

namespace {

constexpr uint16_t kDate = (13 << 9) | (3 << 5) | 2;  // 2 March 1993
constexpr uint16_t kTime = (14 << 11) | (30 << 5);    // 14:30

const std::string kHeading =
    " Length  Method      Size  Ratio   Date    Time   CRC-32   Attr Name\n"
    " ------  --------    ----- ----- --------  -----  -------- ---- ------------\n";
const std::string kClosing = " ------              ----- -----                                ------------\n";

// One central record of a test archive; the entries' data is not needed to list them.
struct ZipRow {
  std::string name;
  uint16_t method = kMethodStored;
  // Nothing ties these to real data, so a case can claim 9000000 bytes while its archive stays
  // tiny.
  uint32_t size = 0, packed = 0, crc = 0;
  uint16_t date = kDate, time = kTime;
  // The low three bits show up in the attribute text: 0 gives "--w" and 7 gives "shr".
  uint32_t attributes = 0;
  // Bit 0 marks an encrypted entry, which the listing shows as "*" right before the name.
  uint16_t flags = 0;
};

Bytes ZipOf(const std::vector<ZipRow>& rows, const std::string& comment = "") {
  // Four bytes stand in front of the directory, so its offset is 4 and a reader cannot get by with
  // assuming 0.
  Bytes out = {'d', 'a', 't', 'a'};
  const auto directory = static_cast<uint32_t>(out.size());
  for (const ZipRow& r : rows) {
    Put32(out, kCentralSignature);
    Put16(out, 20);
    Put16(out, 20);
    Put16(out, r.flags);
    Put16(out, r.method);
    Put16(out, r.time);
    Put16(out, r.date);
    Put32(out, r.crc);
    Put32(out, r.packed);
    Put32(out, r.size);
    Put16(out, static_cast<uint32_t>(r.name.size()));
    // Eight bytes for four 16-bit fields: extra length, comment length, starting disk and internal
    // attributes. The two lengths must be 0, because the next record is expected right after the
    // name. With them the fixed part comes to 46 bytes, so a record for A.TXT takes 51.
    PutFill(out, 8);
    Put32(out, r.attributes);
    Put32(out, 0);
    PutText(out, r.name);
  }
  // Taken before the end record is appended, since the size covers the central records and nothing
  // after them.
  const auto size = static_cast<uint32_t>(out.size()) - directory;
  Put32(out, kEndRecordSignature);
  // Two 16-bit disk numbers, written as one 32-bit zero. The two counts that follow are the
  // entries on this disk and in total, equal in an archive of one part.
  Put32(out, 0);
  Put16(out, static_cast<uint32_t>(rows.size()));
  Put16(out, static_cast<uint32_t>(rows.size()));
  Put32(out, size);
  Put32(out, directory);
  Put16(out, static_cast<uint32_t>(comment.size()));
  PutText(out, comment);
  return out;
}

struct Listing {
  StatusCode status;
  std::string text;
};

// The specs are taken by value because ViewArchive changes the vector it is given. The console is
// redirected before the call and closed after the status is known, so the text is complete, also
// for a call that fails.
Listing List(const std::filesystem::path& archive, std::vector<std::string> specs = {"*.*"}) {
  RedirectedConsole console;
  ProgressOn();
  const StatusCode status = ViewArchive(archive.string(), specs);
  return {status, console.Close()};
}

// A newline at the end adds no line, but an empty line in between is kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The entry rows of a listing without a comment: between the heading and the closing line.
std::vector<std::string> Rows(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  // Two heading lines, the closing dashes and the totals make four. With fewer, as after a
  // failure, the two iterators would cross, so the result is empty.
  if (lines.size() < 4) return {};
  return {lines.begin() + 2, lines.end() - 2};
}

TEST(DateAndTimeText, Fields) {
  // The fields are shown as they are stored, without a check for real dates. The year is the field
  // plus 1980, cut to two digits: 20 gives 00 and 127 gives 07, while a month of 15 or a day of 0
  // comes out unchanged.
  const struct {
    uint16_t date;
    const char* text;
  } dates[] = {
      {kDate, "03-02-93"},
      {(20 << 9) | (1 << 5) | 1, "01-01-00"},
      {(64 << 9) | (12 << 5) | 31, "12-31-44"},  // the top bit set: the day must still show
      {(127 << 9) | (7 << 5) | 9, "07-09-07"},
      {0, "00-00-80"},
      {(15 << 5) | 0, "15-00-80"},
  };
  for (const auto& d : dates) EXPECT_EQ(DateText(d.date), d.text) << d.date;
  // Seconds are not shown, so the 29 in the low bits leaves 23:59 as it is. The last case fills
  // each field with its largest value, and neither hour nor minute is brought back into range.
  const struct {
    uint16_t time;
    const char* text;
  } times[] = {
      {kTime, "14:30"},
      {(23 << 11) | (59 << 5) | 29, "23:59"},
      {0, "00:00"},
      {(31 << 11) | (63 << 5) | 31, "31:63"},
  };
  for (const auto& t : times) EXPECT_EQ(TimeText(t.time), t.text) << t.time;
}

TEST(ViewArchive, RowColumnsUnderTheHeading) {
  TempDir dir;
  WriteFileBytes(dir / "t.zip", ZipOf({{.name = "A.TXT", .size = 100, .packed = 100, .crc = 0xABCD}}));
  const Listing listing = List(dir / "t.zip");
  ASSERT_EQ(listing.status, 0);
  const auto lines = Lines(listing.text);
  // Two heading lines, one row, the closing dashes and the totals.
  ASSERT_EQ(lines.size(), 5u);
  const std::string& heading = lines[0];
  const std::string& row = lines[2];
  // The positions from find count from 0 and the columns from 1, so a three-digit number found at
  // 4 fills columns 5 to 7.
  EXPECT_EQ(row.find("100"), 4u);              // uncompressed size ends in column 7
  EXPECT_EQ(row.find("Stored"), 9u);           // method text in columns 8 to 19
  // Both sizes are 100, so the search runs from the end to reach the compressed one.
  EXPECT_EQ(row.rfind("100 "), 23u);           // compressed size ends in column 26
  EXPECT_EQ(row.find('%'), 31u);               // ratio ends in 31, "%" in 32
  EXPECT_EQ(row.find("03-02-93"), 33u);        // date from column 34
  EXPECT_EQ(row.find("14:30"), 43u);           // time from column 44
  EXPECT_EQ(row.find("0000ABCD"), 50u);        // CRC from column 51
  EXPECT_EQ(row.find("--w "), 60u);            // attribute text in columns 61 to 64
  EXPECT_EQ(row.find("A.TXT"), 64u);           // name from column 65
  EXPECT_EQ(heading.find("CRC-32"), 50u);
  EXPECT_EQ(heading.find("Name"), 64u);
  EXPECT_EQ(lines[4].size(), lines[3].size());  // the count ends under the closing dashes
}

TEST(ViewArchive, RowTexts) {
  // The percentages agree with taking the packed share in whole thousandths from 1000 and then
  // dropping the last digit. For 333 of 1000 that is 667, shown as 66%. For 1000 of 123456789 the
  // share is 0, which leaves 1000 and shows 100%. For 105 of 100 it is -50, shown as -5%. An entry
  // of size 0 shows 0%, so it must not reach a division by its size.
  const struct {
    const char* what;
    ZipRow entry;
    const char* row;
  } cases[] = {
      {"stored: 0 saved", {.name = "A.TXT", .size = 100, .packed = 100, .crc = 0xABCD},
       "    100  Stored        100    0% 03-02-93  14:30  0000ABCD  --w A.TXT"},
      {"grown: negative", {.name = "B", .method = kMethodShrunk, .size = 100, .packed = 105, .crc = 0x12345678},
       "    100  Shrunk        105   -5% 03-02-93  14:30  12345678  --w B"},
      {"empty", {.name = "E", .crc = 0}, "      0  Stored          0    0% 03-02-93  14:30  00000000  --w E"},
      {"above 2,147,483 bytes", {.name = "BIG", .method = kMethodImploded, .size = 9000000, .packed = 2250000},
       "9000000  Imploded  2250000   75% 03-02-93  14:30  00000000  --w BIG"},
      {"nine digits keep their first seven", {.name = "N", .method = kMethodScrunched, .size = 123456789, .packed = 1000},
       "1234567  Scrunched    1000  100% 03-02-93  14:30  00000000  --w N"},
      {"year field 64",
       {.name = "Y", .method = kMethodHuffed, .size = 1000, .packed = 333, .date = (64 << 9) | (12 << 5) | 31,
        .time = (23 << 11) | (59 << 5) | 29},
       "   1000  Huffed        333   66% 12-31-44  23:59  00000000  --w Y"},
      {"attributes and encryption",
       {.name = "S", .method = kMethodMashed, .size = 10, .packed = 5, .crc = 0xFFFFFFFF, .attributes = 7, .flags = 1},
       "     10  Mashed          5   50% 03-02-93  14:30  FFFFFFFF  shr*S"},
      {"a method of no text", {.name = "D", .method = 8, .size = 10, .packed = 4},
       "     10  Unknown         4   60% 03-02-93  14:30  00000000  --w D"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One entry per archive puts the row under test at index 2, below the two heading lines.
    WriteFileBytes(dir / "t.zip", ZipOf({c.entry}));
    const Listing listing = List(dir / "t.zip");
    EXPECT_EQ(listing.status, 0);
    const auto lines = Lines(listing.text);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], c.row);
  }
}

TEST(ViewArchive, WholeListingWithTotalsAndComment) {
  TempDir dir;
  const std::vector<ZipRow> rows = {
      {.name = "README.TXT", .method = kMethodImploded, .size = 9000000, .packed = 2250000, .crc = 0x1234},
      {.name = "src/MAIN.C", .method = kMethodShrunk, .size = 3400000, .packed = 1000000, .crc = 0xBEEF},
  };
  WriteFileBytes(dir / "c.zip", ZipOf(rows, "Made for the test"));
  WriteFileBytes(dir / "n.zip", ZipOf(rows));
  // The slash in src/MAIN.C is shown as a backslash, whichever of the two the archive holds.
  const std::string body =
      "9000000  Imploded  2250000   75% 03-02-93  14:30  00001234  --w README.TXT\n"
      "3400000  Shrunk    1000000   70% 03-02-93  14:30  0000BEEF  --w src\\MAIN.C\n";
  // The sums are 9000000 + 3400000 and 2250000 + 1000000. Unlike a size in a row, which is cut to
  // seven digits, the total keeps all eight. The ratio comes from the sums and is not an average
  // of the rows: 262 thousandths packed leave 738, shown as 73%.
  const std::string totals = " 12400000          3250000   73%                                           2\n";
  Listing listing = List(dir / "c.zip");
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.text, kHeading + body + kClosing + totals + "\nZip Comment: Made for the test\n");
  listing = List(dir / "n.zip");
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.text, kHeading + body + kClosing + totals);
  // A spec that matches nothing is no error: the frame is printed with zero totals and the status
  // stays 0.
  listing = List(dir / "n.zip", {"*.H"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.text, kHeading + kClosing +
                              "      0                  0    0%                                           0\n");
}

TEST(ViewArchive, SelectionBySpecs) {
  TempDir dir;
  std::vector<ZipRow> entries;
  for (const char* name : {"A.C", "SUB\\A.C", "SUB/DEEP/B.C", "MAIN.CPP", "readme", "dir/", "SUBWAY\\X.C"})
    entries.push_back({.name = name});
  WriteFileBytes(dir / "t.zip", ZipOf(entries));
  const struct {
    std::vector<std::string> specs;
    std::vector<std::string> names;
  } cases[] = {
      {{"*.*"}, {"A.C", "SUB\\A.C", "SUB\\DEEP\\B.C", "MAIN.CPP", "readme", "dir\\", "SUBWAY\\X.C"}},
      {{"*.C"}, {"A.C", "SUB\\A.C", "SUB\\DEEP\\B.C", "SUBWAY\\X.C"}},
      {{"SUB\\*.*"}, {"SUB\\A.C", "SUB\\DEEP\\B.C"}},
      {{"sub/*.*"}, {"SUB\\A.C", "SUB\\DEEP\\B.C"}},
      {{"SUB*.*"}, {}},  // a pattern of the name part only
      {{"READ*"}, {"readme"}},
      {{"\\SUB\\*.*"}, {}},
      {{"C:SUB\\DEEP\\*.C"}, {"SUB\\DEEP\\B.C"}},  // the drive is not used
      {{"a.c"}, {"A.C", "SUB\\A.C"}},
      {{"*"}, {"readme", "dir\\"}},
      {{""}, {"dir\\"}},
      {{"*.CPP", ""}, {"MAIN.CPP", "dir\\"}},
      {{"A.C", "*.C"}, {"A.C", "SUB\\A.C", "SUB\\DEEP\\B.C", "SUBWAY\\X.C"}},  // each listed once
      {{"X.Y"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.specs));
    const Listing listing = List(dir / "t.zip", c.specs);
    EXPECT_EQ(listing.status, 0);
    std::vector<std::string> names;
    for (const std::string& row : Rows(listing.text)) names.push_back(row.substr(64));
    EXPECT_EQ(names, c.names);
    // The entry count is the last number of the totals line. It is compared with the rows
    // expected, so a row that is shown but not counted would fail here.
    const std::string totals = Lines(listing.text).back();
    EXPECT_EQ(std::stoi(totals.substr(totals.rfind(' '))), static_cast<int>(c.names.size()));
  }
}

TEST(ViewArchive, SpecsAreSplitInPlace) {
  TempDir dir;
  WriteFileBytes(dir / "t.zip", ZipOf({{.name = "A.C"}}));
  // ViewArchive works on the caller's own strings: the slash is a backslash afterwards. A caller
  // that needs its specs as typed must keep a copy.
  std::vector<std::string> specs = {"sub/*.c", "*.*"};
  RedirectedConsole console;
  EXPECT_EQ(ViewArchive((dir / "t.zip").string(), specs), 0);
  EXPECT_EQ(specs[0], "sub\\*.c");
  EXPECT_EQ(specs[1], "*.*");
}

TEST(ViewArchive, Failures) {
  TempDir dir;
  const Bytes zip = ZipOf({{.name = "A.TXT"}});
  WriteFileBytes(dir / "ro.zip", zip);
  // Without further options this replaces the whole mode, so the owner's read permission is all
  // that remains. The expected 105 shows that a listing is refused for a file that cannot be
  // written.
  std::filesystem::permissions(dir / "ro.zip", std::filesystem::perms::owner_read);
  WriteFileText(dir / "plain.txt", "nothing archived in here, no signature either, just enough text to search");
  WriteFileBytes(dir / "empty.zip", ZipOf({}));
  Bytes broken = ZipOf({{.name = "A.TXT"}, {.name = "B.TXT"}});
  // The index skips the 4 leading bytes, the fixed part of the first record and the 5 letters of
  // A.TXT, which leads to the first byte of the second record.
  broken[4 + kCentralRecordSize + 5] = 'X';  // the second record's signature
  WriteFileBytes(dir / "broken.zip", broken);
  // Of these failures, -1 prints a message and the others print nothing. For broken.zip that means
  // not even a heading or the intact first entry, so the directory has to be read before output
  // starts.
  const struct {
    const char* archive;
    StatusCode status;
    std::string text;
  } cases[] = {
      {"missing.zip", 102, ""},
      {"ro.zip", 105, ""},
      {"plain.txt", -1, "Not A Recognized Archive File\n"},
      {"empty.zip", -1, "Not A Recognized Archive File\n"},  // no central record to find
      {"broken.zip", -2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const Listing listing = List(dir / c.archive);
    EXPECT_EQ(listing.status, c.status);
    EXPECT_EQ(listing.text, c.text);
  }
  // The refused archive must still hold the same bytes.
  EXPECT_EQ(ReadFileBytes(dir / "ro.zip"), zip);
}

TEST(ViewArchive, ArjAndLhaRows) {
  TempDir dir;
  const uint16_t date = (41 << 9) | (3 << 5) | 4, time = (5 << 11) | (6 << 5) | 4;
  // The first header describes the archive itself, so it gives no row and is not counted in the
  // totals.
  WriteFileBytes(dir / "t.arj",
                 Concat({ArjHeader({.name = "T.ARJ", .withData = false}),
                         ArjHeader({.name = "SUB/A.TXT", .method = 1, .time = time, .date = date, .compressed = 60,
                                    .original = 200, .crc = 0xCAFEF00D}),
                         ArjHeader({.name = "B.BIN", .method = 0, .time = time, .date = date, .compressed = 7,
                                    .original = 7, .crc = 0x0BADBEEF}),
                         ArjEnd()}));
  Listing listing = List(dir / "t.arj");
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.text, kHeading +
                              "    200  ARJ 1          60   70% 03-04-21  05:06  CAFEF00D  --w SUB\\A.TXT\n"
                              "      7  ARJ 0           7    0% 03-04-21  05:06  0BADBEEF  --w B.BIN\n" +
                              kClosing + "    207                 67   67%                                           2\n");
  // The 16-bit CRC of LHA is padded to the eight digits of the column. Attribute 0x20, the archive
  // bit, has no letter of its own, so B.TXT shows the same "--w" as an entry with no attributes.
  WriteFileBytes(dir / "t.lzh",
                 Concat({LhaHeader({.name = "A.TXT", .data = 50, .original = 100, .time = time, .date = date,
                                    .crc = 0x9ABC, .attribute = 0x07}),
                         LhaHeader({.name = "B.TXT", .level = 1, .method = "-lh0-", .data = 3, .original = 3,
                                    .time = time, .date = date, .crc = 0x0001, .attribute = 0x20}),
                         Bytes{0}}));
  listing = List(dir / "t.lzh");
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.text, kHeading +
                              "    100  -lh5-          50   50% 03-04-21  05:06  00009ABC  shr A.TXT\n"
                              "      3  -lh0-           3    0% 03-04-21  05:06  00000001  --w B.TXT\n" +
                              kClosing + "    103                 53   48%                                           2\n");
  listing = List(dir / "t.lzh", {"B.*"});
  EXPECT_EQ(Rows(listing.text).size(), 1u);
}

// --- Archives of the real programs -------------------------------------------

// A row of our listing, cut at its columns.
struct ShownRow {
  uint32_t size = 0, packed = 0;
  std::string method, date, time, crc, attributes, name;
};

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  // Text of nothing but spaces has no first character to start from and becomes empty.
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<ShownRow> ShownRows(const std::string& listing) {
  std::vector<ShownRow> rows;
  for (const std::string& line : Rows(listing)) {
    // The offsets are the columns of the heading counted from 0, and the values must stay in the
    // order of the fields in ShownRow. The number conversion skips the spaces on the left, while
    // the method is padded and needs trimming. A row shorter than 64 characters would make substr
    // throw.
    rows.push_back({static_cast<uint32_t>(std::stoul(line.substr(0, 7))),
                    static_cast<uint32_t>(std::stoul(line.substr(19, 7))), Trimmed(line.substr(7, 12)),
                    line.substr(33, 8), line.substr(43, 5), line.substr(50, 8), line.substr(60, 4), line.substr(64)});
  }
  return rows;
}

std::string SlashName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

std::string FileCrcText(const std::filesystem::path& file) {
  const Bytes data = ReadFileBytes(file);
  uint32_t crc = 0xFFFFFFFF;
  // Crc32Update takes a 16-bit length, so a file goes in by pieces of 32768 bytes, with the
  // running value passed from one call to the next. The inversion is done once, after the last
  // piece.
  for (size_t at = 0; at < data.size(); at += 32768)
    crc = Crc32Update(data.data() + at, static_cast<uint16_t>(std::min<size_t>(32768, data.size() - at)), crc);
  char text[9];
  std::snprintf(text, sizeof text, "%08X", crc ^ 0xFFFFFFFF);
  return text;
}

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Files of every test below, dated 4 March 2021, 05:06:08.
void MakeFiles(const TempDir& dir) {
  // All files are written before touch runs, since a later write would replace the file's time and
  // a new file would change that of its directory.
  std::filesystem::create_directories(dir / "sub/deeper");
  WriteFileBytes(dir / "text.txt", SampleText(30000));
  WriteFileBytes(dir / "bin.dat", SampleBinary(5000));
  WriteFileText(dir / "sub/inner.txt", "a file in a subdirectory, long enough to be packed packed packed");
  WriteFileText(dir / "sub/deeper/tiny.txt", "tiny");
  // The directories too: zip rounds an odd second up into the DOS time while
  // unzip -v shows the exact time, so a directory made at :59 would differ.
  RunProcess({"touch", "-d", "2021-03-04 05:06:08", "text.txt", "bin.dat", "sub/inner.txt", "sub/deeper/tiny.txt",
              "sub/deeper", "sub"},
             dir.path());
}

// "unzip -v": length, method, size, ratio, date, time, CRC-32, name.
TEST(ViewArchive, ArchivesOfZip) {
  QV_REQUIRE_PEER(zip, "zip");
  QV_REQUIRE_PEER(unzip, "unzip");
  TempDir dir;
  MakeFiles(dir);
  // Here just the owner's write permission is taken away, which zip records as read-only, so this
  // one row must show "--r".
  std::filesystem::permissions(dir / "bin.dat", std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  // With -n, files ending in .dat are stored without compression, so the archive has both methods.
  // With -r, the two directories become entries as well.
  ASSERT_EQ(RunProcess({zip, "-q", "-r", "-n", ".dat", "t.zip", "text.txt", "bin.dat", "sub"}, dir.path()).exitCode, 0);
  ASSERT_EQ(RunProcess({zip, "-q", "-z", "t.zip"}, dir.path(), "a comment from zip\n").exitCode, 0);
  std::istringstream peer(RunProcess({unzip, "-v", "t.zip"}, dir.path()).out);
  const Listing listing = List(dir / "t.zip");
  ASSERT_EQ(listing.status, 0);
  const auto lines = Lines(listing.text);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), "Zip Comment: a comment from zip");
  // Removes the comment line, its newline and that of the blank line before it, which is the 2.
  // What is left ends with the totals, as Rows expects.
  const std::string withoutComment = listing.text.substr(0, listing.text.size() - lines.back().size() - 2);
  const auto rows = ShownRows(withoutComment);
  size_t i = 0;
  for (std::string line; std::getline(peer, line);) {
    std::istringstream words(line);
    uint32_t size = 0, packed = 0;
    std::string method, ratio, date, time, crc, name;
    // A date of ten characters, as in 2021-03-04, tells entries from other lines that happen to
    // convert.
    if (!(words >> size >> method >> packed >> ratio >> date >> time >> crc >> name) || date.size() != 10) continue;
    SCOPED_TRACE(name);
    // Stops the test before rows is read past its end, should unzip print more entries than we do.
    ASSERT_LT(i, rows.size());
    const ShownRow& row = rows[i++];
    EXPECT_EQ(SlashName(row.name), name);
    EXPECT_EQ(row.size, size);
    EXPECT_EQ(row.packed, packed);
    // The listing has no text for deflate, so whatever unzip does not call Stored must appear as
    // Unknown.
    EXPECT_EQ(row.method, method == "Stored" ? "Stored" : "Unknown");
    EXPECT_EQ(row.date, date.substr(5, 2) + "-" + date.substr(8, 2) + "-" + date.substr(2, 2));
    EXPECT_EQ(row.time, time);
    EXPECT_EQ(row.crc, Upper(crc));
    EXPECT_EQ(row.attributes, name == "bin.dat" ? "--r " : "--w ");
  }
  EXPECT_EQ(i, 6u);  // four files and two directories
  EXPECT_EQ(rows.size(), i);
}

// "arj v": "001) name", then revision, host, original, compressed, ratio, date,
// time, attributes, GUA and BPMGS, whose last digit is the method.
TEST(ViewArchive, ArchivesOfArj) {
  QV_REQUIRE_PEER(arj, "arj");
  TempDir dir;
  MakeFiles(dir);
  const std::vector<std::string> files = {"text.txt", "bin.dat", "sub/inner.txt", "sub/deeper/tiny.txt"};
  std::vector<std::string> add = {arj, "a", "packed.arj"};
  add.insert(add.end(), files.begin(), files.end());
  ASSERT_EQ(RunProcess(add, dir.path()).exitCode, 0);
  // The same command is used again for the second archive: its name is replaced and -m0, which
  // stores without packing, goes in right behind it.
  add[2] = "stored.arj";
  add.insert(add.begin() + 3, "-m0");
  ASSERT_EQ(RunProcess(add, dir.path()).exitCode, 0);
  for (const std::string archive : {"packed.arj", "stored.arj"}) {
    SCOPED_TRACE(archive);
    std::istringstream peer(RunProcess({arj, "v", archive}, dir.path()).out);
    const Listing listing = List(dir / archive);
    ASSERT_EQ(listing.status, 0);
    const auto rows = ShownRows(listing.text);
    std::set<std::string> methods;
    size_t i = 0;
    for (std::string line; std::getline(peer, line);) {
      if (line.size() < 6 || line.compare(3, 2, ") ") != 0 || !std::isdigit(static_cast<unsigned char>(line[0])))
        continue;
      // The name must be copied out now, because the next getline reads the details into the same
      // string.
      const std::string name = line.substr(5);
      SCOPED_TRACE(name);
      std::getline(peer, line);
      std::istringstream words(line);
      std::string revision, host, ratio, date, time, attributes, gua, bpmgs;
      uint32_t size = 0, packed = 0;
      words >> revision >> host >> size >> packed >> ratio >> date >> time >> attributes >> gua >> bpmgs;
      ASSERT_LT(i, rows.size());
      const ShownRow& row = rows[i++];
      EXPECT_EQ(SlashName(row.name), name);
      EXPECT_EQ(row.size, size);
      EXPECT_EQ(row.packed, packed);
      EXPECT_EQ(row.method, std::string("ARJ ") + bpmgs.back());
      methods.insert(row.method);
      // arj prints year, month, day, so 21-03-04 has to become 03-04-21.
      EXPECT_EQ(row.date, date.substr(3, 2) + "-" + date.substr(6, 2) + "-" + date.substr(0, 2));
      EXPECT_EQ(row.time, time.substr(0, 5));
      // The CRC is worked out from the file on disk, as the columns of "arj v" have none to
      // compare with.
      EXPECT_EQ(row.crc, FileCrcText(dir / name));
      EXPECT_EQ(row.attributes, "--w ");
    }
    EXPECT_EQ(i, files.size());
    // Catches rows of ours that the peer did not print, which the loop above would not notice.
    EXPECT_EQ(rows.size(), i);
    // The packed archive stores its tiny file.
    const std::set<std::string> expected = archive == "stored.arj" ? std::set<std::string>{"ARJ 0"}
                                                                  : std::set<std::string>{"ARJ 0", "ARJ 1"};
    EXPECT_EQ(methods, expected);
  }
}

// "lhasa v": permissions, packed, size, ratio, method, CRC, date, name.
TEST(ViewArchive, ArchivesOfJlha) {
  QV_REQUIRE_PEER(jlha, "jlha");
  QV_REQUIRE_PEER(lhasa, "lhasa");
  TempDir dir;
  MakeFiles(dir);
  for (const std::string level : {"0", "1", "2"}) {
    SCOPED_TRACE("level " + level);
    const std::string archive = "t" + level + ".lzh";
    ASSERT_EQ(RunProcess({jlha, "a" + level, archive, "text.txt", "bin.dat", "sub/inner.txt", "sub/deeper/tiny.txt"},
                         dir.path())
                  .exitCode,
              0);
    std::istringstream peer(RunProcess({lhasa, "v", archive}, dir.path()).out);
    const Listing listing = List(dir / archive);
    ASSERT_EQ(listing.status, 0);
    const auto rows = ShownRows(listing.text);
    size_t i = 0;
    for (std::string line; std::getline(peer, line);) {
      std::istringstream words(line);
      std::string permissions, ratio, method, crc, month, day, year, name;
      uint32_t packed = 0, size = 0;
      if (!(words >> permissions >> packed >> size >> ratio >> method >> crc >> month >> day >> year >> name)) continue;
      SCOPED_TRACE(name);
      ASSERT_LT(i, rows.size());
      const ShownRow& row = rows[i++];
      EXPECT_EQ(SlashName(row.name), name);
      EXPECT_EQ(row.size, size);
      EXPECT_EQ(row.packed, packed);
      EXPECT_EQ(row.method, method);
      // Date and time are compared with the values given to touch, not with lhasa's columns, which
      // have no time of day here.
      EXPECT_EQ(row.date, "03-04-21");
      EXPECT_EQ(row.time, "05:06");
      EXPECT_EQ(row.crc, "0000" + Upper(crc));
      EXPECT_EQ(row.attributes, "--w ");
    }
    // Four and not six as with zip, because the files are named one by one and no directory is
    // added.
    EXPECT_EQ(i, 4u);
    EXPECT_EQ(rows.size(), i);
  }
}

}  // namespace
